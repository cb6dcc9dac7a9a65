#include "platform/graphics/graphics_context.h"

#include <cairo.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "platform/graphics/graphics_error.h"
#include "platform/graphics/image_surface.h"

namespace quillary {

namespace {

template <class... T>
bool allFinite(T... values) {
    return (std::isfinite(values) && ...);
}

bool hasNaN(const GraphicsColor& color) {
    return std::isnan(color.red) || std::isnan(color.green) || std::isnan(color.blue) || std::isnan(color.alpha);
}

cairo_matrix_t cairoMatrix(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

// What cairo itself demands of a transformation, plus a finite translation it does not check.
bool isUsable(const cairo_matrix_t& m) {
    if (!allFinite(m.xx, m.yx, m.xy, m.yy, m.x0, m.y0)) return false;
    // cairo refuses a determinant that underflows to zero even where it could invert a pure scale.
    double determinant = m.xx * m.yy - m.yx * m.xy;
    if (!std::isfinite(determinant) || determinant == 0) return false;
    cairo_matrix_t copy = m;
    return cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

[[noreturn]] void throwStatus(cairo_status_t status) {
    if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    throw GraphicsError::drawingFailed(cairo_status_to_string(status));
}

}  // namespace

// ---- LinearGradient -----------------------------------------------------------------------------

LinearGradient::LinearGradient(GraphicsPoint start, GraphicsPoint end) {
    valid_ = allFinite(start.x, start.y, end.x, end.y);
    // A pattern with non-finite ends would be in error and pass its error on to the context.
    pattern_ =
        valid_ ? cairo_pattern_create_linear(start.x, start.y, end.x, end.y) : cairo_pattern_create_linear(0, 0, 1, 0);
    if (cairo_pattern_status(pattern_) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern_);
        throw std::bad_alloc();
    }
    cairo_pattern_set_extend(pattern_, CAIRO_EXTEND_PAD);
}

LinearGradient::~LinearGradient() { cairo_pattern_destroy(pattern_); }

void LinearGradient::addStop(double offset, const GraphicsColor& color) {
    if (!allFinite(offset, color.red, color.green, color.blue, color.alpha)) {
        valid_ = false;
        return;
    }
    cairo_pattern_add_color_stop_rgba(pattern_, offset, color.red, color.green, color.blue, color.alpha);
    ++stopCount_;
}

// ---- GraphicsContext ----------------------------------------------------------------------------

GraphicsContext::GraphicsContext(ImageSurface& surface) {
    context_ = cairo_create(surface.cairoSurface());
    cairo_status_t status = cairo_status(context_);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(context_);
        throwStatus(status);
    }
}

GraphicsContext::GraphicsContext(cairo_t* context) : context_(cairo_reference(context)) {}

GraphicsContext::~GraphicsContext() {
    // Unwind what an exception left open, so that a borrowed context is handed back as it came.
    while (!frames_.empty()) {
        if (frames_.back() == Frame::group) {
            cairo_pattern_destroy(cairo_pop_group(context_));
        } else {
            cairo_restore(context_);
        }
        frames_.pop_back();
    }
    cairo_destroy(context_);
}

void GraphicsContext::saveState() {
    cairo_save(context_);
    frames_.push_back(Frame::state);
}

void GraphicsContext::pop(Frame frame) {
    if (frames_.empty() || frames_.back() != frame) {
        throw std::logic_error(frame == Frame::state ? "restoreState without a matching saveState"
                                                     : "endGroup without a matching beginGroup");
    }
    frames_.pop_back();
}

void GraphicsContext::restoreState() {
    pop(Frame::state);
    cairo_restore(context_);
}

bool GraphicsContext::concatenate(const AffineTransform& transform) {
    cairo_matrix_t m = cairoMatrix(transform);
    if (!isUsable(m)) return false;
    cairo_matrix_t current;
    cairo_get_matrix(context_, &current);
    cairo_matrix_t product;
    cairo_matrix_multiply(&product, &m, &current);
    if (!isUsable(product)) return false;
    cairo_transform(context_, &m);
    return true;
}

bool GraphicsContext::translate(double x, double y) { return concatenate({1, 0, 0, 1, x, y}); }

bool GraphicsContext::scale(double sx, double sy) { return concatenate({sx, 0, 0, sy, 0, 0}); }

AffineTransform GraphicsContext::transform() const {
    cairo_matrix_t m;
    cairo_get_matrix(context_, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void GraphicsContext::setSource(const GraphicsColor& color) {
    cairo_set_source_rgba(context_, color.red, color.green, color.blue, color.alpha);
}

void GraphicsContext::appendPath(const GraphicsPath& path) {
    cairo_new_path(context_);
    for (const auto& element : path.elements()) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, GraphicsPath::Move>) {
                    cairo_move_to(context_, e.point.x, e.point.y);
                } else if constexpr (std::is_same_v<E, GraphicsPath::Line>) {
                    cairo_line_to(context_, e.point.x, e.point.y);
                } else if constexpr (std::is_same_v<E, GraphicsPath::Cubic>) {
                    cairo_curve_to(context_, e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.end.x, e.end.y);
                } else {
                    cairo_close_path(context_);
                }
            },
            element);
    }
}

void GraphicsContext::fill(const GraphicsPath& path, const GraphicsColor& color) {
    if (path.isEmpty() || !path.isFinite() || hasNaN(color)) return;
    appendPath(path);
    setSource(color);
    cairo_set_fill_rule(context_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(context_);
}

void GraphicsContext::fill(const GraphicsPath& path, const LinearGradient& gradient) {
    if (path.isEmpty() || !path.isFinite() || !gradient.isDrawable()) return;
    appendPath(path);
    cairo_set_source(context_, gradient.cairoPattern());
    cairo_set_fill_rule(context_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(context_);
}

void GraphicsContext::fillRect(const GraphicsRect& rect, const GraphicsColor& color) {
    GraphicsPath path;
    path.addRectangle(rect);
    fill(path, color);
}

void GraphicsContext::stroke(const GraphicsPath& path, const StrokeStyle& style, const GraphicsColor& color) {
    if (path.isEmpty() || !path.isFinite() || hasNaN(color)) return;
    if (!std::isfinite(style.width) || style.width < 0) return;
    appendPath(path);
    setSource(color);
    cairo_set_line_width(context_, style.width);
    cairo_set_line_cap(context_, style.cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                                 : style.cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(context_, style.join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                                  : style.join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                  : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(context_, std::isfinite(style.miterLimit) && style.miterLimit >= 1 ? style.miterLimit : 10);

    double period = 0;
    bool dashed = !style.dashes.empty();
    for (double length : style.dashes) {
        if (!std::isfinite(length) || length < 0) dashed = false;
        period += length;
    }
    // cairo doubles an odd pattern when it walks it; the phase wraps at that length.
    if (style.dashes.size() % 2 == 1) period *= 2;
    if (dashed && std::isfinite(period) && period > 0) {
        double phase = std::isfinite(style.dashPhase) ? std::fmod(style.dashPhase, period) : 0;
        if (phase < 0) phase += period;
        cairo_set_dash(context_, style.dashes.data(), static_cast<int>(style.dashes.size()), phase);
    } else {
        cairo_set_dash(context_, nullptr, 0, 0);
    }
    cairo_stroke(context_);
}

void GraphicsContext::clip(const GraphicsPath& path) {
    if (path.isFinite()) {
        appendPath(path);
    } else {
        cairo_new_path(context_);
    }
    cairo_set_fill_rule(context_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(context_);
}

void GraphicsContext::clipRect(const GraphicsRect& rect) {
    GraphicsPath path;
    path.addRectangle(rect);
    clip(path);
}

void GraphicsContext::beginGroup() {
    cairo_push_group(context_);
    frames_.push_back(Frame::group);
}

void GraphicsContext::endGroup(double alpha) {
    pop(Frame::group);
    cairo_pop_group_to_source(context_);
    if (!std::isnan(alpha)) cairo_paint_with_alpha(context_, alpha);
    // Leave no pattern behind as the source.
    cairo_set_source_rgba(context_, 0, 0, 0, 1);
}

void GraphicsContext::checkStatus() const {
    cairo_status_t status = cairo_status(context_);
    if (status != CAIRO_STATUS_SUCCESS) throwStatus(status);
    status = cairo_surface_status(cairo_get_target(context_));
    if (status != CAIRO_STATUS_SUCCESS) throwStatus(status);
}

}  // namespace quillary
