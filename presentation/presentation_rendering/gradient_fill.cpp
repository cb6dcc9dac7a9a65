#include <cmath>
#include <numbers>

#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/render_color.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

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
                                 GraphicsContext& context, const GraphicsRect& reference) {
    if (!(reference.width > 0) || !(reference.height > 0) || gradient.stops.empty()) return;
    GraphicsPath outline = graphicsPath(path);
    if (gradient.stops.size() == 1) {
        context.fill(outline, srgbColor(gradient.stops.front().color));
        return;
    }
    auto ramp = GradientRamp::create(gradient.stops);
    if (!ramp) return;
    auto axis = gradientAxis(gradient, reference);
    if (!axis) return;
    // cairo blends straight colours between stops; the expanded stops keep that within a hair of
    // the ramp's premultiplied blending.
    LinearGradient pattern(graphicsPoint(axis->start), graphicsPoint(axis->end));
    for (const auto& stop : ramp->linearizedStops()) pattern.addStop(stop.position, srgbColor(stop.color));
    context.fill(outline, pattern);
}

}  // namespace quillary::layout
