/*
 * Places the pages of a spread in a rectangle and paints them into one bitmap. spreadPageFrames
 * does the geometry in view units; pageImageScales compares each frame with its image's pixels.
 * composeSpreadImage runs both in that order, takes the largest scale as the bitmap's density and
 * draws through the same frames, so the composed image lines up with any view placed by them. The
 * functions share no state.
 */
#include "app/web_reader/spread_layout.h"

#include <algorithm>
#include <cmath>

#include "app/page_turn/page_capture.h"
#include "platform/graphics/graphics_context.h"
#include "platform/graphics/image_surface.h"

namespace quillary::web_reader {

namespace {

bool positive(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

double spreadAspect(const std::vector<catalog::PublicationPage>& pages) {
    if (pages.empty() || !pages.front().fixedLayout) return webPageAspect;
    const double aspect = pages.front().fixedLayout->width / pages.front().fixedLayout->height;
    // A zero height gives infinity or NaN above, which this check replaces with the default.
    return std::isfinite(aspect) && aspect > 0 ? aspect : webPageAspect;
}

std::vector<GraphicsRect> spreadPageFrames(GraphicsSize size, int count, bool spread, bool singleOnTrailing,
                                           double aspect) {
    std::vector<GraphicsRect> frames;
    if (count < 1 || !positive(aspect) || !std::isfinite(size.width) || !std::isfinite(size.height)) return frames;
    // A spread keeps two columns even for a lone page, which then takes half the block.
    const int columns = spread ? 2 : count;
    // For 1200 × 900, aspect 0.75 and two columns, the height is min(900, 1200 / 1.5) = 800; the
    // block is 1200 wide, starts at y 50 and has 600-wide pages.
    const double height = std::max(0.0, std::min(size.height, size.width / (aspect * columns)));
    const double width = aspect * columns * height;
    const double x0 = (size.width - width) / 2;
    const double y0 = (size.height - height) / 2;
    const double pageWidth = width / columns;
    const int first = singleOnTrailing && count == 1 && spread ? 1 : 0;
    frames.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index)
        frames.push_back({x0 + (first + index) * pageWidth, y0, pageWidth, height});
    return frames;
}

std::vector<double> pageImageScales(const std::vector<SharedPageImage>& images,
                                    const std::vector<GraphicsRect>& frames) {
    std::vector<double> scales;
    const std::size_t pairs = std::min(images.size(), frames.size());
    scales.reserve(pairs);
    for (std::size_t index = 0; index < pairs; ++index) {
        const double pixels = images[index] ? images[index]->width() : 0;
        // The floor of 1 avoids dividing by zero for an empty frame.
        scales.push_back(pixels / std::max(frames[index].width, 1.0));
    }
    return scales;
}

SharedPageImage composeSpreadImage(const std::vector<SharedPageImage>& images, bool spread, bool singleOnTrailing,
                                   GraphicsSize size, double aspect) {
    if (images.empty() || !positive(size.width) || !positive(size.height)) return nullptr;
    const std::vector<GraphicsRect> frames =
        spreadPageFrames(size, static_cast<int>(images.size()), spread, singleOnTrailing, aspect);
    const std::vector<double> scales = pageImageScales(images, frames);
    // Images 1200 and 900 pixels wide in 600-wide frames give 2 and 1.5; taking 2 loses no columns
    // of the denser one.
    double scale = scales.empty() ? 1 : *std::max_element(scales.begin(), scales.end());
    // With null images alone the maximum is 0, so the bitmap falls back to one pixel per unit.
    if (!positive(scale)) scale = 1;
    // Sides past what cairo takes give no bitmap (PageImage::drawn answers none for them). Rounded:
    // a page placed in whole pixels is a fraction narrower than its frame, which must not cost the
    // spread a column.
    const double pixelWidth = std::round(size.width * scale);
    const double pixelHeight = std::round(size.height * scale);
    // Compared as doubles, because casting a value beyond int's range is undefined.
    if (pixelWidth > ImageSurface::maximumEdge || pixelHeight > ImageSurface::maximumEdge) return nullptr;
    const int width = std::max(1, static_cast<int>(pixelWidth));
    const int height = std::max(1, static_cast<int>(pixelHeight));
    const GraphicsColor margin = page_turn::cornerPixelColor(images.front()).value_or(GraphicsColor{1, 1, 1, 1});
    return PageImage::drawn(width, height, [&](GraphicsContext& context) {
        context.fillRect({0, 0, static_cast<double>(width), static_cast<double>(height)}, margin);
        // Scaled after the fill: the margin is given in pixels, the frames below in view units.
        context.scale(scale, scale);
        // A null image leaves its frame in the margin colour, and its neighbour keeps its place.
        for (std::size_t index = 0; index < images.size() && index < frames.size(); ++index)
            if (images[index]) context.drawImage(*images[index], frames[index]);
    });
}

}  // namespace quillary::web_reader
