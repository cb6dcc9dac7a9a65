/*
 * Owns a 32-bit cairo image and gives access to its pixels. Construction either yields a working
 * surface or throws, while tryCreate turns those failures into an empty optional. Moving hands the
 * cairo surface over and leaves the source with a null one, which the destructor and the pixel
 * accessors check for.
 */
#include "platform/graphics/image_surface.h"

#include <cairo.h>

#include <new>
#include <stdexcept>
#include <utility>

#include "platform/graphics/graphics_error.h"

namespace quillary {

ImageSurface::ImageSurface(int width, int height) : width_(width), height_(height) {
    if (width < 1 || height < 1 || width > maximumEdge || height > maximumEdge) {
        throw GraphicsError::invalidSize(width, height);
    }
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_status_t status = cairo_surface_status(surface_);
    if (status != CAIRO_STATUS_SUCCESS) {
        // cairo returns an error object instead of null, and no destructor runs after the throw.
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
        throw GraphicsError::drawingFailed(cairo_status_to_string(status));
    }
}

std::optional<ImageSurface> ImageSurface::tryCreate(int width, int height) {
    if (width < 1 || height < 1 || width > maximumEdge || height > maximumEdge) return std::nullopt;
    try {
        // The temporary is moved into the optional, so its destructor finds null and releases
        // nothing.
        return ImageSurface(width, height);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const GraphicsError&) {
        return std::nullopt;
    }
}

ImageSurface::~ImageSurface() {
    if (surface_) cairo_surface_destroy(surface_);
}

// The source keeps its width and height, so only the null surface marks it as moved from.
ImageSurface::ImageSurface(ImageSurface&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), width_(other.width_), height_(other.height_) {}

ImageSurface& ImageSurface::operator=(ImageSurface&& other) noexcept {
    if (this != &other) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = std::exchange(other.surface_, nullptr);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

ImageSurface::Pixel ImageSurface::pixel(int x, int y) const {
    if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw std::out_of_range("pixel outside the surface");
    }
    // Pending drawing must reach memory before the bytes are read. Rows are stepped by stride,
    // which may exceed width * 4.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    return unpremultiplied(*reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride +
                                                                   static_cast<std::ptrdiff_t>(x) * 4));
}

std::uint8_t* ImageSurface::data() const {
    if (!surface_) return nullptr;
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

int ImageSurface::stride() const { return surface_ ? cairo_image_surface_get_stride(surface_) : 0; }

// cairo stores colours multiplied by alpha, so they are divided back, with half of alpha added to
// round. Alpha 128 and a stored 64 give (64 * 255 + 64) / 128 = 128. The result fits a byte as
// long as the stored value does not exceed alpha.
ImageSurface::Pixel ImageSurface::unpremultiplied(std::uint32_t argb) {
    std::uint32_t alpha = argb >> 24;
    auto component = [&](int shift) -> std::uint8_t {
        std::uint32_t value = (argb >> shift) & 0xFF;
        // A fully transparent pixel has no colour to recover, and dividing by its alpha would be
        // undefined.
        if (alpha == 0) return 0;
        return static_cast<std::uint8_t>((value * 255 + alpha / 2) / alpha);
    };
    return Pixel{component(16), component(8), component(0), static_cast<std::uint8_t>(alpha)};
}

}  // namespace quillary
