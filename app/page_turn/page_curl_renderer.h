#pragma once

// The still frames of a page turn between two page images for a progress from 0 to 1: a single
// page curls away (or, turning back, the previous page uncurls over the current one); a two-page
// spread turns its outer half over the spine (SpreadTurnRenderer).

#include <memory>
#include <optional>

#include "app/page_turn/page_curl_filter.h"
#include "app/page_turn/spread_turn_renderer.h"
#include "core/catalog/book.h"
#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"

namespace quillary::page_turn {

class PageCurlRenderer {
public:
    // `paperRect` is the paper in pixels of `from`, y from the top; none stands for the whole of
    // `from`. Throws std::invalid_argument for a missing image.
    PageCurlRenderer(SharedPageImage from, SharedPageImage to, catalog::ReadingDirection direction, bool forward,
                     bool spread, std::optional<GraphicsRect> paperRect);

    // `from` itself at a progress of 0 or below (or not a number), `to` itself at 1 or above;
    // between them a new image of `from`'s size, or none when it cannot be rendered (a bitmap
    // that cannot be made).
    SharedPageImage frame(double progress) const;

    // The filter's time at a progress: 0.1 at the start of the curl, 0.96 at its end, run
    // backwards when the turn goes back.
    float filterTime(double progress) const;

    // (0, 0, width, height) of `from`.
    const GraphicsRect& extent() const { return extent_; }
    // The paper in the filter's coordinates (origin bottom-left), within the extent; empty when
    // the paper lies outside the image.
    const GraphicsRect& paperExtent() const { return paperExtent_; }
    // None when an image could not be prepared for it (no memory for a rescaled copy); the curl
    // then gives no frames.
    const std::optional<PageCurlFilter>& filter() const { return filter_; }
    const SharedPageImage& fromImage() const { return fromImage_; }
    const SharedPageImage& toImage() const { return toImage_; }
    bool forward() const { return forward_; }
    // Present for two-page spreads; it then makes every frame.
    const std::optional<SpreadTurnRenderer>& spreadRenderer() const { return spreadRenderer_; }

private:
    std::optional<PageCurlFilter> filter_;
    GraphicsRect extent_;
    GraphicsRect paperExtent_;
    SharedPageImage fromImage_;
    SharedPageImage toImage_;
    bool forward_;
    std::optional<SpreadTurnRenderer> spreadRenderer_;
};

}  // namespace quillary::page_turn
