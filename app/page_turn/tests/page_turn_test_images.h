#pragma once

// Page images for the page-turn tests: made by hand so that a pixel tells where it came from.

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/page_image.h"

namespace quillary::page_turn::testing {

// Opaque; red = x and green = y (both modulo 256), blue the given tag.
inline SharedPageImage taggedImage(int width, int height, std::uint8_t tag) {
    ImageSurface surface(width, height);
    std::uint8_t* data = surface.data();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * surface.stride());
        for (int x = 0; x < width; ++x) {
            row[x] = 0xFF000000u | std::uint32_t(x % 256) << 16 | std::uint32_t(y % 256) << 8 | tag;
        }
    }
    cairo_surface_mark_dirty(surface.cairoSurface());
    return PageImage::adopt(std::move(surface));
}

// A page of a book: paper of the given colour, a coloured heading and lines of "text".
inline SharedPageImage bookPage(int width, int height, GraphicsColor paper, GraphicsColor heading) {
    return PageImage::drawn(width, height, [&](GraphicsContext& context) {
        context.fillRect({0, 0, double(width), double(height)}, paper);
        const double margin = width * 0.12;
        context.fillRect({margin, height * 0.08, width - 2 * margin, height * 0.08}, heading);
        for (double y = height * 0.22; y < height * 0.9; y += height * 0.045) {
            const double length = (width - 2 * margin) * (0.75 + 0.25 * std::sin(y));
            context.fillRect({margin, y, length, height * 0.018}, GraphicsColor{0.15, 0.15, 0.2, 1});
        }
    });
}

inline bool samePixels(const PageImage& a, const PageImage& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y) {
        const std::uint8_t* rowA = a.data() + static_cast<std::ptrdiff_t>(y) * a.stride();
        const std::uint8_t* rowB = b.data() + static_cast<std::ptrdiff_t>(y) * b.stride();
        for (int i = 0; i < a.width() * 4; ++i)
            if (rowA[i] != rowB[i]) return false;
    }
    return true;
}

}  // namespace quillary::page_turn::testing
