#pragma once

// A slide shown live: what a host's canvas widget needs to show one laid-out slide scaled into the
// space it is given at the slide's proportions, named for assistive technology, drawn through the
// same slide drawing as the exports with shadows cast on the view itself. The GTK widget over it
// is in canvas/, so that this library does not link GTK.

#include <string>
#include <vector>

#include "platform/graphics/graphics_context.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_rendering/render_options.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

class SlideCanvas {
public:
    SlideCanvas(LayoutSlide slide, SlideAssets assets, bool showBounds, RenderOptions options)
        : slide_(std::move(slide)), assets_(std::move(assets)), showBounds_(showBounds), options_(options) {}

    const LayoutSlide& slide() const { return slide_; }
    const SlideAssets& assets() const { return assets_; }
    bool showBounds() const { return showBounds_; }
    const RenderOptions& options() const { return options_; }

    // The largest size of the slide's proportions within `available`; empty when either has no
    // area or a size that is not finite.
    LayoutSize fittedSize(const LayoutSize& available) const;

    // The slide's name, or "スライド" when it has none.
    std::string accessibleLabel() const;
    // The slide's extracted text.
    const std::string& accessibleValue() const { return slide_.extractedText; }

    // Draws the slide over (0, 0) to `viewSize` on a context in view units, scaled by view size /
    // slide size each way, shadows scaled likewise. Images are decoded again for every draw.
    std::vector<RenderNotice> draw(GraphicsContext& context, const LayoutSize& viewSize) const;

private:
    LayoutSlide slide_;
    SlideAssets assets_;
    bool showBounds_ = false;
    RenderOptions options_;
};

}  // namespace quillary::layout
