#pragma once

// An owned cairo image surface: 32-bit premultiplied ARGB pixels in memory, transparent at first.

#include <cstdint>
#include <optional>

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

    // A surface of that size, or none when it cannot be made: an edge out of range or no memory.
    static std::optional<ImageSurface> tryCreate(int width, int height);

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
    // A premultiplied pixel as cairo stores it (alpha in the top byte), no longer premultiplied.
    static Pixel unpremultiplied(std::uint32_t argb);

    // The pixels, row after row `stride` bytes apart, each a native-endian 32-bit premultiplied ARGB
    // word. Whoever writes them directly calls cairo_surface_mark_dirty on cairoSurface() afterwards.
    std::uint8_t* data() const;
    int stride() const;

    cairo_surface_t* cairoSurface() const { return surface_; }

private:
    cairo_surface_t* surface_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace quillary
