#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/render_color.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

namespace {

// A rectangle placed against `box` by fractions of its width and height.
GraphicsRect gradientPlacedRect(const GraphicsRect& box, const LayoutRelativeRect& rect) {
    return {box.x + rect.left * box.width, box.y + rect.top * box.height, box.width * (1 - rect.left - rect.right),
            box.height * (1 - rect.top - rect.bottom)};
}

bool gradientFiniteRect(const GraphicsRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// An owned cairo pattern.
struct GradientPattern {
    cairo_pattern_t* pattern;
    explicit GradientPattern(cairo_pattern_t* made) : pattern(made) {}
    ~GradientPattern() { cairo_pattern_destroy(pattern); }
    GradientPattern(const GradientPattern&) = delete;
    GradientPattern& operator=(const GradientPattern&) = delete;
    bool usable() const { return cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS; }
};

// Fills the path (already clipped to) with the pattern, inside the saved state.
void gradientPaintClipped(GraphicsContext& context, std::span<const LayoutPathCommand> path, cairo_pattern_t* pattern) {
    GraphicsPath outline = graphicsPath(path);
    if (outline.isEmpty() || !outline.isFinite()) return;
    GraphicsStateSaver state(context);
    context.clip(outline);
    cairo_t* cr = context.cairoContext();
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
}

void gradientAddStops(cairo_pattern_t* pattern, const std::vector<LayoutGradientStop>& stops) {
    for (const auto& stop : stops) {
        cairo_pattern_add_color_stop_rgba(pattern, stop.position, stop.color.red, stop.color.green, stop.color.blue,
                                          stop.color.alpha);
    }
}

// Circles about the focus's centre, from a circle inside the focus to one through the tile's
// farthest corner; for the shape path the same in the space where the tile is a square, so the
// rings follow the box's proportions out to its edges.
void gradientRadial(const LayoutGradient& gradient, const std::vector<LayoutGradientStop>& stops,
                    std::span<const LayoutPathCommand> path, GraphicsContext& context, const GraphicsRect& tile,
                    const GraphicsRect& focus) {
    const double cx = focus.x + focus.width / 2;
    const double cy = focus.y + focus.height / 2;
    double sx = 1;
    double sy = 1;
    if (*gradient.path == LayoutGradientPath::shape) {
        sx = std::max(cx - tile.x, tile.x + tile.width - cx);
        sy = std::max(cy - tile.y, tile.y + tile.height - cy);
        if (!(sx > 0) || !(sy > 0)) return;
    }
    // In the scaled space: the inner circle fits the focus, the outer reaches every corner.
    const double inner = std::min(std::abs(focus.width) / sx, std::abs(focus.height) / sy) / 2;
    double outer = 0;
    for (double x : {tile.x, tile.x + tile.width}) {
        for (double y : {tile.y, tile.y + tile.height})
            outer = std::max(outer, std::hypot((x - cx) / sx, (y - cy) / sy));
    }
    if (*gradient.path == LayoutGradientPath::shape) outer = 1;
    if (!(outer > inner) || !std::isfinite(outer)) return;
    GradientPattern pattern(cairo_pattern_create_radial(0, 0, inner, 0, 0, outer));
    if (!pattern.usable()) return;
    gradientAddStops(pattern.pattern, stops);
    cairo_pattern_set_extend(pattern.pattern, CAIRO_EXTEND_PAD);
    // The pattern's space maps to user space by scaling and moving to the centre; cairo takes the
    // inverse.
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, sx, 0, 0, sy, cx, cy);
    if (cairo_matrix_invert(&matrix) != CAIRO_STATUS_SUCCESS) return;
    cairo_pattern_set_matrix(pattern.pattern, &matrix);
    gradientPaintClipped(context, path, pattern.pattern);
}

// Rectangles growing from the focus to the tile: four trapezoids a ring, one patch of a mesh each,
// so the rings meet without seams.
void gradientRectangular(const std::vector<LayoutGradientStop>& stops, std::span<const LayoutPathCommand> path,
                         GraphicsContext& context, const GraphicsRect& tile, const GraphicsRect& focus) {
    auto ring = [&](double t) {
        return GraphicsRect{focus.x + t * (tile.x - focus.x), focus.y + t * (tile.y - focus.y),
                            focus.width + t * (tile.width - focus.width),
                            focus.height + t * (tile.height - focus.height)};
    };
    GradientPattern mesh(cairo_pattern_create_mesh());
    if (!mesh.usable()) return;
    auto patch = [&](const GraphicsPoint* corners, const LayoutColor& innerColor, const LayoutColor& outerColor) {
        cairo_mesh_pattern_begin_patch(mesh.pattern);
        cairo_mesh_pattern_move_to(mesh.pattern, corners[0].x, corners[0].y);
        for (int i = 1; i < 4; ++i) cairo_mesh_pattern_line_to(mesh.pattern, corners[i].x, corners[i].y);
        // Corners 0 and 1 on the inner ring, 2 and 3 on the outer.
        for (int i = 0; i < 4; ++i) {
            const LayoutColor& c = i < 2 ? innerColor : outerColor;
            cairo_mesh_pattern_set_corner_color_rgba(mesh.pattern, static_cast<unsigned>(i), c.red, c.green, c.blue,
                                                     c.alpha);
        }
        cairo_mesh_pattern_end_patch(mesh.pattern);
    };
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        if (!(stops[i + 1].position > stops[i].position)) continue;
        const GraphicsRect a = ring(stops[i].position);
        const GraphicsRect b = ring(stops[i + 1].position);
        const GraphicsPoint ai[4] = {
            {a.x, a.y}, {a.x + a.width, a.y}, {a.x + a.width, a.y + a.height}, {a.x, a.y + a.height}};
        const GraphicsPoint bo[4] = {
            {b.x, b.y}, {b.x + b.width, b.y}, {b.x + b.width, b.y + b.height}, {b.x, b.y + b.height}};
        for (int side = 0; side < 4; ++side) {
            const int next = (side + 1) % 4;
            const GraphicsPoint corners[4] = {ai[side], ai[next], bo[next], bo[side]};
            patch(corners, stops[i].color, stops[i + 1].color);
        }
    }
    GraphicsPath outline = graphicsPath(path);
    if (outline.isEmpty() || !outline.isFinite()) return;
    GraphicsStateSaver state(context);
    context.clip(outline);
    // Beyond the last ring the last colour, inside the first the first colour.
    context.fillRect({-1e6, -1e6, 2e6, 2e6}, srgbColor(stops.back().color));
    const GraphicsRect first = ring(stops.front().position);
    context.fillRect(first, srgbColor(stops.front().color));
    if (cairo_mesh_pattern_get_patch_count(mesh.pattern, nullptr) != CAIRO_STATUS_SUCCESS) return;
    cairo_t* cr = context.cairoContext();
    cairo_set_source(cr, mesh.pattern);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
}

}  // namespace

std::optional<SlideRenderer::GradientAxis> SlideRenderer::gradientAxis(const LayoutGradient& gradient,
                                                                       const GraphicsRect& reference) {
    double w = reference.width;
    double h = reference.height;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(reference.x) ||
        !std::isfinite(reference.y)) {
        return std::nullopt;
    }
    double theta = gradient.angle * std::numbers::pi / 180;
    double dx = std::cos(theta);
    double dy = std::sin(theta);
    if (gradient.scaled) {
        dx /= w;
        dy /= h;
    }
    double length = std::hypot(dx, dy);
    if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
    dx /= length;
    dy /= length;
    double half = (w * std::abs(dx) + h * std::abs(dy)) / 2;
    GraphicsPoint mid = reference.center();
    return GradientAxis{{mid.x - dx * half, mid.y - dy * half}, {mid.x + dx * half, mid.y + dy * half}};
}

void SlideRenderer::fillGradient(const LayoutGradient& gradient, std::span<const LayoutPathCommand> path,
                                 GraphicsContext& context, const GraphicsRect& box) {
    if (!(box.width > 0) || !(box.height > 0) || gradient.stops.empty()) return;
    GraphicsRect reference = box;
    if (gradient.tile) {
        if (!gradient.tile->hasArea()) return;
        reference = gradientPlacedRect(box, *gradient.tile);
        if (!gradientFiniteRect(reference)) return;
    }
    GraphicsPath outline = graphicsPath(path);
    if (gradient.stops.size() == 1) {
        context.fill(outline, srgbColor(gradient.stops.front().color));
        return;
    }
    auto ramp = GradientRamp::create(gradient.stops);
    if (!ramp) return;
    // cairo blends straight colours between stops; the expanded stops keep that within a hair of
    // the ramp's premultiplied blending.
    const std::vector<LayoutGradientStop> stops = ramp->linearizedStops();
    if (gradient.path) {
        const LayoutRelativeRect focusRect = gradient.focus.value_or(LayoutRelativeRect{0.5, 0.5, 0.5, 0.5});
        if (!focusRect.isValid()) return;
        // The focus lies against the box; the tile, when there is one, only carries the outline
        // the last stop reaches (a tile twice the box from a corner spreads from that corner).
        const GraphicsRect focus = gradientPlacedRect(box, focusRect);
        if (!gradientFiniteRect(focus)) return;
        if (*gradient.path == LayoutGradientPath::rect) {
            gradientRectangular(stops, path, context, reference, focus);
        } else {
            gradientRadial(gradient, stops, path, context, reference, focus);
        }
        return;
    }
    auto axis = gradientAxis(gradient, reference);
    if (!axis) return;
    LinearGradient pattern(graphicsPoint(axis->start), graphicsPoint(axis->end));
    for (const auto& stop : stops) pattern.addStop(stop.position, srgbColor(stop.color));
    context.fill(outline, pattern);
}

}  // namespace quillary::layout
