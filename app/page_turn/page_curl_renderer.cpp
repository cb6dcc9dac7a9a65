#include "app/page_turn/page_curl_renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>

#include "base/async/thread_pool.h"
#include "platform/graphics/graphics_context.h"
#include "platform/graphics/graphics_error.h"
#include "platform/graphics/image_surface.h"

namespace quillary::page_turn {

namespace {

using catalog::ReadingDirection;

// The direction the curl comes from, for each reading direction, in the filter's coordinates.
float curlAngle(ReadingDirection direction) {
    constexpr float pi = std::numbers::pi_v<float>;
    switch (direction) {
        case ReadingDirection::vertical: return -3 * pi / 5;
        case ReadingDirection::rightToLeft: return 8 * pi / 7;
        case ReadingDirection::leftToRight: break;
    }
    return -pi / 7;
}

// The overlap of two rectangles of positive size; empty (all zero) when they do not overlap.
GraphicsRect curlIntersection(const GraphicsRect& a, const GraphicsRect& b) {
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.maxX(), b.maxX());
    const double bottom = std::min(a.maxY(), b.maxY());
    if (!(right > left && bottom > top)) return {};
    return {left, top, right - left, bottom - top};
}

// An image as the filter takes it: stretched to the extent's pixels (the filter itself keeps to
// the paper). None when the stretched copy cannot be made.
SharedPageImage preparedForCurl(const SharedPageImage& image, int width, int height) {
    if (image->width() == width && image->height() == height) return image;
    return PageImage::drawn(width, height, [&](GraphicsContext& context) {
        context.drawImage(*image, {0, 0, static_cast<double>(width), static_cast<double>(height)});
    });
}

// A white sheet with the page showing through it mirrored, as the back of a printed page; the
// page itself when that bitmap cannot be made.
SharedPageImage curlBackside(const SharedPageImage& page, bool vertical) {
    const double width = page->width();
    const double height = page->height();
    SharedPageImage back = PageImage::drawn(page->width(), page->height(), [&](GraphicsContext& context) {
        context.fillRect({0, 0, width, height}, GraphicsColor{1, 1, 1, 1});
        if (vertical) {
            context.translate(0, height);
            context.scale(1, -1);
        } else {
            context.translate(width, 0);
            context.scale(-1, 1);
        }
        context.drawImage(*page, {0, 0, width, height}, 0.16);
    });
    return back ? back : page;
}

CurlRect curlRectOf(const GraphicsRect& rect) {
    return {static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
            static_cast<float>(rect.height)};
}

}  // namespace

PageCurlRenderer::PageCurlRenderer(SharedPageImage from, SharedPageImage to, ReadingDirection direction, bool forward,
                                   bool spread, std::optional<GraphicsRect> paperRect)
    : fromImage_(std::move(from)), toImage_(std::move(to)), forward_(forward) {
    if (!fromImage_ || !toImage_) throw std::invalid_argument("a page curl needs both page images");
    const int width = fromImage_->width();
    const int height = fromImage_->height();
    extent_ = {0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (spread) {
        spreadRenderer_.emplace(fromImage_, toImage_, direction == ReadingDirection::rightToLeft, forward_,
                                paperRect.value_or(extent_));
    }

    if (!paperRect) {
        paperExtent_ = extent_;
    } else {
        GraphicsRect paper = *paperRect;
        if (paper.width < 0) paper = {paper.x + paper.width, paper.y, -paper.width, paper.height};
        if (paper.height < 0) paper = {paper.x, paper.y + paper.height, paper.width, -paper.height};
        // From the top-left origin of the images to the filter's bottom-left one.
        paperExtent_ = curlIntersection(extent_, {paper.x, extent_.height - paper.maxY(), paper.width, paper.height});
    }

    const SharedPageImage& page = forward_ ? fromImage_ : toImage_;
    const SharedPageImage& uncovered = forward_ ? toImage_ : fromImage_;
    SharedPageImage input = preparedForCurl(page, width, height);
    SharedPageImage target = preparedForCurl(uncovered, width, height);
    // Spreads never curl through the filter: their back is the page itself, no bitmap made.
    SharedPageImage backside =
        spread ? input : preparedForCurl(curlBackside(page, direction == ReadingDirection::vertical), width, height);
    if (!input || !target || !backside) return;

    PageCurlSettings settings;
    settings.extent = curlRectOf(paperExtent_);
    settings.shadowExtent = settings.extent;
    settings.angle = curlAngle(direction);
    const float shorter = std::min(settings.extent.width, settings.extent.height);
    settings.radius = shorter * 0.18f;
    settings.shadowSize = shorter * 0.045f;
    settings.shadowAmount = 0.32f;
    filter_.emplace(std::move(input), std::move(target), std::move(backside), settings);
}

float PageCurlRenderer::filterTime(double progress) const {
    const double q = forward_ ? progress : 1 - progress;
    if (!(q >= 0)) return 0.1f;
    return static_cast<float>(std::min(q, 1.0)) * 0.86f + 0.1f;
}

SharedPageImage PageCurlRenderer::frame(double progress) const {
    if (std::isnan(progress) || progress <= 0) return fromImage_;
    if (progress >= 1) return toImage_;
    if (spreadRenderer_) return spreadRenderer_->frame(progress);
    if (!filter_) return nullptr;

    std::optional<ImageSurface> canvas = ImageSurface::tryCreate(fromImage_->width(), fromImage_->height());
    if (!canvas) return nullptr;
    try {
        // The page turned to, as it is, its bottom-left corner on the frame's.
        if (toImage_->width() == canvas->width() && toImage_->height() == canvas->height()) {
            // Row by row on every core: the fresh bitmap's pages are first touched here too.
            std::uint8_t* pixels = canvas->data();
            const std::ptrdiff_t stride = canvas->stride();
            const std::size_t rowBytes = static_cast<std::size_t>(canvas->width()) * 4;
            parallelChunks(static_cast<std::size_t>(canvas->height()), 32, [&](ChunkRange chunk) {
                for (std::size_t y = chunk.begin; y < chunk.end; ++y) {
                    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * stride,
                                toImage_->data() + static_cast<std::ptrdiff_t>(y) * toImage_->stride(), rowBytes);
                }
            });
            cairo_surface_mark_dirty(canvas->cairoSurface());
        } else {
            GraphicsContext context(*canvas);
            const double toWidth = toImage_->width();
            const double toHeight = toImage_->height();
            context.drawImage(*toImage_, {0, extent_.height - toHeight, toWidth, toHeight});
            context.checkStatus();
        }
        filter_->drawOver(*canvas, filterTime(progress));
        return PageImage::adopt(std::move(*canvas));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const GraphicsError&) {
        return nullptr;
    }
}

}  // namespace quillary::page_turn
