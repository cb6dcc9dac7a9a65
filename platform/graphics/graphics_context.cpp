/*
 * Draws paths, rectangles, images, gradients, shadows and groups through cairo. An error stays in
 * a cairo context for good, so the drawing calls test their values first and return without
 * drawing, rather than let a bad matrix, dash or pattern reach it. A fill or stroke replaces
 * cairo's current path with the given one, sets its source and then paints. frames_ mirrors
 * cairo's stack of saved states and groups, so a mismatched end is caught before cairo sees it.
 * cairo's drawing calls return no status, so a caller learns of a failure from checkStatus after
 * drawing.
 */
#include "platform/graphics/graphics_context.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "platform/graphics/graphics_error.h"
#include "platform/graphics/image_surface.h"
#include "platform/graphics/page_image.h"

namespace quillary {

namespace {

template <class... T>
bool allFinite(T... values) {
    return (std::isfinite(values) && ...);
}

// Infinity passes, since cairo clamps a solid colour into 0…1; a NaN would slip through the
// comparisons of such a clamp.
bool hasNaN(const GraphicsColor& color) {
    return std::isnan(color.red) || std::isnan(color.green) || std::isnan(color.blue) || std::isnan(color.alpha);
}

// cairo takes xx, yx, xy, yy, x0, y0, so a and b form the image of the x axis; transform() reads
// the fields back in the same order.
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
    // A scale of 1e-200 both ways has the determinant 1e-400, which a double holds as 0, so it is
    // refused.
    if (!std::isfinite(determinant) || determinant == 0) return false;
    // The inversion overwrites its argument, so it is tried on a copy.
    cairo_matrix_t copy = m;
    return cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

// How much of the pixel column or row [i, i + 1) a box [from, to) blurred by a Gaussian of
// standard deviation sigma covers, taken at the pixel's centre (exactly, without blur).
double blurredBoxCoverage(double i, double from, double to, double sigma) {
    // For a box from 10.25 to 12, column 10 gives min(11, 12) - max(10, 10.25) = 0.75; a column
    // outside the box gives a negative difference, clamped to 0.
    if (sigma <= 0) return std::clamp(std::min(i + 1, to) - std::max(i, from), 0.0, 1.0);
    const double centre = i + 0.5;
    const double scale = 1 / (sigma * std::sqrt(2.0));
    // On the edge of a wide box, with from = 10.5 and i = 10, the second term is erf(0) = 0 and
    // the first nears 1, so half the shadow shows there.
    return 0.5 * (std::erf((to - centre) * scale) - std::erf((from - centre) * scale));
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
    // cairo returns an error object rather than null, and the destructor does not run after a
    // throwing constructor, so the pattern is released here.
    if (cairo_pattern_status(pattern_) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern_);
        throw std::bad_alloc();
    }
    cairo_pattern_set_extend(pattern_, CAIRO_EXTEND_PAD);
}

LinearGradient::~LinearGradient() { cairo_pattern_destroy(pattern_); }

// A bad stop never reaches cairo and clears valid_ for good: good stops added later do not make
// the gradient drawable again.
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

// The destructor drops just this reference, so the caller's own one stays valid.
GraphicsContext::GraphicsContext(cairo_t* context) : context_(cairo_reference(context)) {}

GraphicsContext::~GraphicsContext() {
    // Unwind what an exception left open, so that a borrowed context is handed back as it came.
    while (!frames_.empty()) {
        // Frames close innermost first, as cairo demands. The layer of an abandoned group is
        // popped and released without being painted.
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

// Must run before the matching cairo call: an unmatched cairo_restore or cairo_pop_group would put
// the context in error, while throwing here leaves both cairo and frames_ as they were.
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
    // The new transformation comes first and the current one second, so points pass through m
    // before the existing mapping.
    cairo_matrix_multiply(&product, &m, &current);
    // Two usable matrices can have an unusable product: scales of 1e-100 are accepted one by one,
    // but together they make 1e-200, whose determinant underflows to 0.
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

// Replaces cairo's current path rather than adding to it. cairo transforms the points as they are
// added, so the transformation must be in place before this call.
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
    // Tested before anything touches the context, so a refused fill leaves its path and source
    // alone.
    if (path.isEmpty() || !path.isFinite() || hasNaN(color)) return;
    appendPath(path);
    setSource(color);
    // Winding is cairo's default, but a borrowed context may arrive with another rule.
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

void GraphicsContext::fillRect(const GraphicsRect& rect, const GraphicsColor& color, BlendMode blend) {
    if (blend == BlendMode::normal) return fillRect(rect, color);
    cairo_set_operator(context_, CAIRO_OPERATOR_MULTIPLY);
    fillRect(rect, color);
    // The other drawing methods do not set an operator, so leaving MULTIPLY behind would change
    // whatever they draw next. This line is reached even when the fill was refused.
    cairo_set_operator(context_, CAIRO_OPERATOR_OVER);
}

void GraphicsContext::fillRect(const GraphicsRect& rect, const GraphicsColor& color, const GraphicsShadow& shadow) {
    const bool castable =
        allFinite(rect.x, rect.y, rect.width, rect.height, shadow.offset.x, shadow.offset.y, shadow.blur,
                  shadow.color.red, shadow.color.green, shadow.color.blue, shadow.color.alpha) &&
        shadow.blur >= 0 && rect.width > 0 && rect.height > 0 && shadow.color.alpha > 0;
    // The shadow goes first so that the fill lands on top. A colour with a NaN paints no fill, so
    // it must not count as covering, or a hole would show in the shadow.
    if (castable) drawRectShadow(rect, shadow, !hasNaN(color) && color.alpha >= 1);
    fillRect(rect, color);
}

// Computes the blur directly instead of filtering an image: a Gaussian blur of a rectangle is the
// product of a horizontal and a vertical profile, so one array per axis is enough. The mask holds
// one pixel per unit of user space, whatever the scale.
void GraphicsContext::drawRectShadow(const GraphicsRect& rect, const GraphicsShadow& shadow, bool coveredByFill) {
    const double sigma = shadow.blur / 2;
    // Three deviations out, about 0.00135 of the shadow is left; times 255 that is 0.34, which
    // rounds to 0 in the mask. A blur of 10 gives sigma 5 and a reach of 15.
    const double reach = 3 * sigma;
    const double left = rect.x + shadow.offset.x;
    const double top = rect.y + shadow.offset.y;
    const double right = left + rect.width;
    const double bottom = top + rect.height;
    // Whole units of user space where the shadow shows, within the clip.
    double clipLeft, clipTop, clipRight, clipBottom;
    cairo_clip_extents(context_, &clipLeft, &clipTop, &clipRight, &clipBottom);
    const double x0 = std::max(std::floor(left - reach), std::floor(clipLeft));
    const double y0 = std::max(std::floor(top - reach), std::floor(clipTop));
    const double x1 = std::min(std::ceil(right + reach), std::ceil(clipRight));
    const double y1 = std::min(std::ceil(bottom + reach), std::ceil(clipBottom));
    // The negated test also returns on NaN, which an overflowing sum can produce, and on an empty
    // clip. The edge limit bounds the arrays and keeps the casts to int in range; a larger shadow
    // is left out.
    if (!(x1 > x0 && y1 > y0) || x1 - x0 > ImageSurface::maximumEdge || y1 - y0 > ImageSurface::maximumEdge) return;
    const int width = static_cast<int>(x1 - x0);
    const int height = static_cast<int>(y1 - y0);

    std::vector<double> columns(static_cast<std::size_t>(width));
    std::vector<double> rows(static_cast<std::size_t>(height));
    for (int i = 0; i < width; ++i) columns[std::size_t(i)] = blurredBoxCoverage(x0 + i, left, right, sigma);
    for (int j = 0; j < height; ++j) rows[std::size_t(j)] = blurredBoxCoverage(y0 + j, top, bottom, sigma);

    // An opaque fill hides the shadow under the whole units it covers: only the band around
    // them is drawn.
    int holeLeft = 0, holeTop = 0, holeRight = 0, holeBottom = 0;
    if (coveredByFill) {
        // Rounded inwards, so partly covered units keep their shadow. With x0 = 5 and a rectangle
        // from 10.3 to 20.2, the hole runs from 11 - 5 = 6 to 20 - 5 = 15. Clamping comes before
        // the cast, since a double outside the range of int must not be converted.
        holeLeft = static_cast<int>(std::clamp(std::ceil(rect.x) - x0, 0.0, double(width)));
        holeTop = static_cast<int>(std::clamp(std::ceil(rect.y) - y0, 0.0, double(height)));
        holeRight = static_cast<int>(std::clamp(std::floor(rect.maxX()) - x0, 0.0, double(width)));
        holeBottom = static_cast<int>(std::clamp(std::floor(rect.maxY()) - y0, 0.0, double(height)));
        if (holeRight <= holeLeft || holeBottom <= holeTop) holeLeft = holeTop = holeRight = holeBottom = 0;
    }
    struct Band {
        int x, y, width, height;
    };
    std::vector<Band> bands;
    if (holeRight > holeLeft) {
        // Top and bottom bands take the full width and the side bands only the hole's height, so
        // none overlap and no shadow is painted twice. For 20 by 20 with a hole from 5 to 15 both
        // ways, the areas are 100 + 100 + 50 + 50 = 300, which is 400 less the hole's 100.
        bands = {{0, 0, width, holeTop},
                 {0, holeBottom, width, height - holeBottom},
                 {0, holeTop, holeLeft, holeBottom - holeTop},
                 {holeRight, holeTop, width - holeRight, holeBottom - holeTop}};
    } else {
        bands = {{0, 0, width, height}};
    }

    cairo_save(context_);
    cairo_set_source_rgba(context_, shadow.color.red, shadow.color.green, shadow.color.blue, shadow.color.alpha);
    for (const Band& band : bands) {
        // A hole that touches the edge of the area leaves an empty band there.
        if (band.width <= 0 || band.height <= 0) continue;
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, band.width, band.height);
        // A mask that cannot be made costs only its own band and does not put the context in
        // error.
        if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
            unsigned char* data = cairo_image_surface_get_data(mask);
            const int stride = cairo_image_surface_get_stride(mask);
            for (int j = 0; j < band.height; ++j) {
                const double row = rows[std::size_t(band.y + j)] * 255;
                unsigned char* out = data + static_cast<std::ptrdiff_t>(j) * stride;
                for (int i = 0; i < band.width; ++i) {
                    // Adding 0.5 makes the cast round to nearest: coverages of 0.5 and 0.5 give
                    // 127.5 * 0.5 + 0.5 = 64.25, stored as 64.
                    out[i] = static_cast<unsigned char>(
                        std::clamp(row * columns[std::size_t(band.x + i)] + 0.5, 0.0, 255.0));
                }
            }
            // cairo has to be told that the pixels were written behind its back before it reads
            // the mask.
            cairo_surface_mark_dirty(mask);
            cairo_mask_surface(context_, mask, x0 + band.x, y0 + band.y);
        }
        cairo_surface_destroy(mask);
    }
    cairo_restore(context_);
}

void GraphicsContext::drawImage(const PageImage& image, const GraphicsRect& rect, double alpha) {
    // Written as a negated test of positive sizes, which also keeps the divisions below away from
    // zero.
    if (!allFinite(rect.x, rect.y, rect.width, rect.height) || !(rect.width > 0 && rect.height > 0)) return;
    if (std::isnan(alpha) || alpha <= 0) return;
    // A pattern matrix maps user space to the image, not the other way round. For an image 200
    // pixels wide over x = 10 and width 100, the scale is 2, and x = 60 maps to (60 - 10) * 2 =
    // 100, the middle.
    cairo_matrix_t toImage;
    cairo_matrix_init_scale(&toImage, image.width() / rect.width, image.height() / rect.height);
    cairo_matrix_translate(&toImage, -rect.x, -rect.y);
    // A tiny rectangle can push the scale to infinity. A singular matrix would put the pattern in
    // error, and the context with it once the pattern became its source.
    if (!isUsable(toImage)) return;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image.cairoSurface());
    cairo_pattern_set_matrix(pattern, &toImage);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    cairo_save(context_);
    cairo_set_source(context_, pattern);
    cairo_new_path(context_);
    cairo_rectangle(context_, rect.x, rect.y, rect.width, rect.height);
    if (alpha >= 1) {
        cairo_fill(context_);
    } else {
        // cairo_fill takes no opacity and painting covers the whole clip, so the clip is narrowed
        // to the rectangle first; the restore below widens it again.
        cairo_clip(context_);
        cairo_paint_with_alpha(context_, alpha);
    }
    cairo_restore(context_);
    cairo_pattern_destroy(pattern);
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
    // A limit below 1 or not finite falls back to 10, which is also the default of StrokeStyle.
    cairo_set_miter_limit(context_, std::isfinite(style.miterLimit) && style.miterLimit >= 1 ? style.miterLimit : 10);

    // Dashes of 3, 2 and 1 add up to 6, doubled to 12 because their number is odd. A phase of -4
    // then becomes 8, two units into the second round.
    double period = 0;
    bool dashed = !style.dashes.empty();
    for (double length : style.dashes) {
        if (!std::isfinite(length) || length < 0) dashed = false;
        period += length;
    }
    // cairo doubles an odd pattern when it walks it; the phase wraps at that length.
    if (style.dashes.size() % 2 == 1) period *= 2;
    // A negative length or an all-zero pattern would put the context in error, so such dashes give
    // a solid line.
    if (dashed && std::isfinite(period) && period > 0) {
        double phase = std::isfinite(style.dashPhase) ? std::fmod(style.dashPhase, period) : 0;
        if (phase < 0) phase += period;
        cairo_set_dash(context_, style.dashes.data(), static_cast<int>(style.dashes.size()), phase);
    } else {
        // The dash setting persists in the context, so a solid stroke has to clear what an earlier
        // one left.
        cairo_set_dash(context_, nullptr, 0, 0);
    }
    cairo_stroke(context_);
}

void GraphicsContext::clip(const GraphicsPath& path) {
    if (path.isFinite()) {
        appendPath(path);
    } else {
        // Clipping to an empty path leaves an empty clip, so nothing shows until the state is
        // restored. A finite path without elements does the same.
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

// cairo_push_group also saves the graphics state, so clips and transformations set inside the
// group end with it.
void GraphicsContext::beginGroup() {
    cairo_push_group(context_);
    frames_.push_back(Frame::group);
}

void GraphicsContext::endGroup(double alpha) {
    pop(Frame::group);
    // Popped even when alpha is NaN, so that cairo's stack stays level with frames_.
    cairo_pop_group_to_source(context_);
    if (!std::isnan(alpha)) cairo_paint_with_alpha(context_, alpha);
    // Leave no pattern behind as the source.
    cairo_set_source_rgba(context_, 0, 0, 0, 1);
}

void GraphicsContext::checkStatus() const {
    cairo_status_t status = cairo_status(context_);
    if (status != CAIRO_STATUS_SUCCESS) throwStatus(status);
    // A surface can fail on its own without the context showing it, so both are asked.
    status = cairo_surface_status(cairo_get_target(context_));
    if (status != CAIRO_STATUS_SUCCESS) throwStatus(status);
}

}  // namespace quillary
