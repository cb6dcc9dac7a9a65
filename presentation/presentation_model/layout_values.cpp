/*
 * Builds affine transforms and turns hexadecimal text into colour components. The transform
 * factories fill in matrices that concatenating multiplies together, and the two shared colours go
 * through the same parsing as any other text.
 */
#include "presentation/presentation_model/layout_values.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/hex.h"

namespace quillary::layout {

LayoutTransform LayoutTransform::translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

LayoutTransform LayoutTransform::scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

LayoutTransform LayoutTransform::rotation(double degrees) {
    double r = degrees * std::numbers::pi / 180;
    double cosine = std::cos(r);
    double sine = std::sin(r);
    // At 90 degrees (1, 0) maps to about (0, 1), which is down the page.
    return {cosine, sine, -sine, cosine, 0, 0};
}

// The matrix product is written out with `o` applied first, so order matters: translation(10,
// 0).concatenating(scaling(2, 2)) takes (1, 1) to (2, 2) and then to (12, 2).
LayoutTransform LayoutTransform::concatenating(const LayoutTransform& o) const {
    const LayoutTransform& s = *this;
    return {
        o.a * s.a + o.b * s.c,
        o.a * s.b + o.b * s.d,
        o.c * s.a + o.d * s.c,
        o.c * s.b + o.d * s.d,
        o.tx * s.a + o.ty * s.c + s.tx,
        o.tx * s.b + o.ty * s.d + s.ty,
    };
}

namespace {

// The whole text as an unsigned 32-bit number in base 16 with an optional leading "+"; a leading
// "-" only for zero. Anything else, including overflow, reads as 0.
std::uint32_t hexValue(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = hex::digitValue(c);
        if (digit < 0) return 0;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checking after each digit keeps the 64-bit value from wrapping, however long the text
        // is.
        if (value > UINT32_MAX) return 0;
    }
    return negative ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

LayoutColor LayoutColor::fromHex(std::string_view text, double alpha) {
    std::uint32_t v = hexValue(text);
    // "FF8000" gives 255, 128 and 0, so 1, about 0.502 and 0.
    return {
        static_cast<double>((v >> 16) & 255) / 255,
        static_cast<double>((v >> 8) & 255) / 255,
        static_cast<double>(v & 255) / 255,
        alpha,
    };
}

const LayoutColor& LayoutColor::white() {
    static const LayoutColor color = fromHex("FFFFFF", 1);
    return color;
}

const LayoutColor& LayoutColor::black() {
    static const LayoutColor color = fromHex("000000", 1);
    return color;
}

}  // namespace quillary::layout
