#pragma once

// The small values every layout record is built from: a size, a 2-D affine transform and a
// resolved RGBA colour. Lengths are points; page coordinates start at the top-left corner of the
// slide with y growing downwards, so positive angles turn clockwise on the page.

#include <string_view>

namespace quillary::layout {

struct LayoutSize {
    double width = 0;
    double height = 0;

    bool operator==(const LayoutSize&) const = default;
};

// Maps (x, y) to (a·x + c·y + tx, b·x + d·y + ty). Default construction gives the identity.
struct LayoutTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static const LayoutTransform identity;

    static LayoutTransform translation(double x, double y);
    static LayoutTransform scaling(double sx, double sy);
    // Positive degrees turn clockwise on the y-down page.
    static LayoutTransform rotation(double degrees);

    // The transform that applies `other` first and then this one: p ↦ this(other(p)).
    LayoutTransform concatenating(const LayoutTransform& other) const;

    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    Point apply(double x, double y) const { return {a * x + c * y + tx, b * x + d * y + ty}; }

    bool operator==(const LayoutTransform&) const = default;
};

inline constexpr LayoutTransform LayoutTransform::identity{};

// Non-premultiplied sRGB components and opacity, nominally 0…1; nothing here clamps them.
struct LayoutColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // Hexadecimal RGB digits such as "FF8000" (only the low 24 bits of the number count), with
    // `alpha` taken as given. Text that is not a hexadecimal number gives black; never fails.
    static LayoutColor fromHex(std::string_view text, double alpha);

    // Made once per process on first use; safe to ask from several threads at once.
    static const LayoutColor& white();
    static const LayoutColor& black();

    bool operator==(const LayoutColor&) const = default;
};

}  // namespace quillary::layout
