/*
 * Gives drawing tests a surface to paint on and the means to compare its pixels with expected
 * colours. A test builds a Canvas, draws through its context and then reads pixels back, with a
 * small tolerance for rounding and antialiasing.
 */
#pragma once

// A white image surface to draw on and probe by pixels: one pixel per point.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/image_surface.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout::testing {

using Pixel = ImageSurface::Pixel;

inline constexpr Pixel whitePixel{255, 255, 255, 255};
inline constexpr Pixel blackPixel{0, 0, 0, 255};

// Adding 0.5 before the cast rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128. Components must lie
// between 0 and 1 to fit a byte.
inline Pixel pixelOf(const LayoutColor& color) {
    auto byte = [](double v) { return static_cast<std::uint8_t>(v * 255 + 0.5); };
    return {byte(color.red), byte(color.green), byte(color.blue), byte(color.alpha)};
}

inline Pixel hexPixel(const char* hex) { return pixelOf(LayoutColor::fromHex(hex, 1)); }

// The tolerance holds for each channel separately, not for their sum.
inline bool near(const Pixel& a, const Pixel& b, int tolerance = 2) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

inline std::string describe(const Pixel& p) {
    return "(" + std::to_string(p.red) + ", " + std::to_string(p.green) + ", " + std::to_string(p.blue) + ", " +
           std::to_string(p.alpha) + ")";
}

struct Canvas {
    // Must stay declared before context, which is constructed on it and destroyed first.
    ImageSurface surface;
    GraphicsContext context;

    Canvas(int width, int height) : surface(width, height), context(surface) {
        context.fillRect({0, 0, double(width), double(height)}, GraphicsColor{1, 1, 1, 1});
    }
    Pixel at(int x, int y) const { return surface.pixel(x, y); }

    // How many pixels of the rectangle are within the tolerance of `colour`.
    int count(const Pixel& colour, int x0, int y0, int x1, int y1, int tolerance = 2) const {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += near(at(x, y), colour, tolerance) ? 1 : 0;
        }
        return n;
    }
};

// Ends in an open stream expression, so a caller can append details with <<. Arguments are
// expanded more than once and should have no side effects.
#define EXPECT_PIXEL(canvas, x, y, expected)                                                                 \
    EXPECT_TRUE(::quillary::layout::testing::near((canvas).at(x, y), expected))                              \
        << "at (" << (x) << ", " << (y) << "): " << ::quillary::layout::testing::describe((canvas).at(x, y)) \
        << " instead of " << ::quillary::layout::testing::describe(expected)

}  // namespace quillary::layout::testing
