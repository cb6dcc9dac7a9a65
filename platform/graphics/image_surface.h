#pragma once

// An owned cairo image surface: 32-bit premultiplied ARGB pixels in memory, transparent at first.

#include <cstdint>

#include "platform/graphics/graphics_types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace quillary {

class ImageSurface {
public:
    // The largest edge cairo accepts for an image surface.
    static constexpr int maximumEdge = 32767;

    // Fails with GraphicsError::invalidSize when an edge is below 1 or above maximumEdge, and with
    // std::bad_alloc when the pixels cannot be had.
    ImageSurface(int width, int height);
    ~ImageSurface();
    ImageSurface(ImageSurface&& other) noexcept;
    ImageSurface& operator=(ImageSurface&& other) noexcept;
    ImageSurface(const ImageSurface&) = delete;
    ImageSurface& operator=(const ImageSurface&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // One pixel, its colour no longer premultiplied (8 bits a component, rounded).
    struct Pixel {
        std::uint8_t red = 0;
        std::uint8_t green = 0;
        std::uint8_t blue = 0;
        std::uint8_t alpha = 0;

        bool operator==(const Pixel&) const = default;
    };
    // Throws std::out_of_range outside the surface.
    Pixel pixel(int x, int y) const;

    cairo_surface_t* cairoSurface() const { return surface_; }

private:
    cairo_surface_t* surface_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace quillary
