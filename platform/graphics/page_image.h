#pragma once

// The still picture of a page that readers hand around: premultiplied ARGB32 pixels that never
// change once made, shared by everyone who holds it. Holders pass SharedPageImage; "the same
// image" means the same object (compare the pointers), never equal pixels.
//
// A crop shares its parent's pixels, so cutting a page into strips copies nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/graphics/graphics_types.h"
#include "platform/graphics/image_surface.h"

typedef struct _cairo_surface cairo_surface_t;

namespace quillary {

class GraphicsContext;
class PageImage;

using SharedPageImage = std::shared_ptr<const PageImage>;

// A rectangle of whole pixels, y from the top edge.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PixelRect&) const = default;
};

class PageImage {
public:
    // The surface's pixels become the image's; nothing may draw into the surface afterwards.
    static SharedPageImage adopt(ImageSurface surface);
    // A picture of width × height, transparent until `draw` paints it; none when the bitmap cannot
    // be made (an edge below 1 or above ImageSurface::maximumEdge, or no memory for it).
    static SharedPageImage drawn(int width, int height, const std::function<void(GraphicsContext&)>& draw);

    ~PageImage();
    PageImage(const PageImage&) = delete;
    PageImage& operator=(const PageImage&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Throws std::out_of_range outside the image.
    ImageSurface::Pixel pixel(int x, int y) const;

    // The first pixel of the top row; rows are stride() bytes apart (a crop keeps its parent's).
    const std::uint8_t* data() const { return data_; }
    int stride() const { return stride_; }

    // A cairo surface over the pixels, to paint from only.
    cairo_surface_t* cairoSurface() const { return surface_; }

    // The pixels of `rect` inside this image, sharing them; none when the rect does not lie wholly
    // inside the image or is empty, or when memory runs out.
    SharedPageImage cropped(const PixelRect& rect) const;

private:
    struct Token {};

public:
    // For make_shared only.
    PageImage(Token, std::shared_ptr<const ImageSurface> storage, const std::uint8_t* data, int width, int height,
              int stride, cairo_surface_t* surface);

private:
    std::shared_ptr<const ImageSurface> storage_;
    const std::uint8_t* data_;
    int width_;
    int height_;
    int stride_;
    cairo_surface_t* surface_;  // owned reference
};

// The part of `image` that `rect` covers, `rect` given in a space of `space` size laid over the
// image (x and widths scaled by image width / space width, y and heights by image height / space
// height, y from the top edge), widened to whole pixels and cut to the image. The whole image when
// the space is empty, or when nothing of the image is left to crop.
SharedPageImage cropImage(const SharedPageImage& image, const GraphicsRect& rect, GraphicsSize space);

// The left half (width / 2 in whole pixels) and the right half (the rest, so one pixel wider for an
// odd width). A half that cannot be cut (an image one pixel wide has no left half) is the whole
// image.
std::pair<SharedPageImage, SharedPageImage> splitImageInHalves(const SharedPageImage& image);

}  // namespace quillary
