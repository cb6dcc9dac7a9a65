/*
 * Fits a slide into a space and draws it there by scaling the context and handing over to the
 * shared slide renderer.
 */
#include "presentation/presentation_rendering/slide_canvas.h"

#include <algorithm>
#include <cmath>

namespace quillary::layout {

LayoutSize SlideCanvas::fittedSize(const LayoutSize& available) const {
    auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    const LayoutSize& size = slide_.size;
    if (!usable(size.width) || !usable(size.height) || !usable(available.width) || !usable(available.height)) {
        return {};
    }
    // The tighter side decides: a slide of 960 by 540 in a space of 800 by 800 becomes 800 by 450.
    double scale = std::min(available.width / size.width, available.height / size.height);
    return {size.width * scale, size.height * scale};
}

std::string SlideCanvas::accessibleLabel() const { return slide_.name.empty() ? "スライド" : slide_.name; }

std::vector<RenderNotice> SlideCanvas::draw(GraphicsContext& context, const LayoutSize& viewSize) const {
    double sx = viewSize.width / slide_.size.width;
    double sy = viewSize.height / slide_.size.height;
    GraphicsStateSaver state(context);
    if (!context.scale(sx, sy)) return {};
    // The transform gives shadows the view's scale alone, whatever else the context carries; the
    // final false casts them on the context.
    return SlideRenderer::drawSlide(slide_, assets_, context, showBounds_, options_.textLayoutPolicy,
                                    LayoutTransform{sx, 0, 0, sy, 0, 0}, false);
}

}  // namespace quillary::layout
