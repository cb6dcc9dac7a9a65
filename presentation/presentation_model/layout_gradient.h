#pragma once

// Colour gradients, linear or spreading from a focus, and the ramp the renderer samples them
// through.

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "presentation/presentation_model/layout_coded_value.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

// A rectangle placed against a box: how far each edge lies inside the box's edge, as fractions of
// the box's width (left, right) and height (top, bottom). Negative values lie outside the box; all
// zero is the box itself.
struct LayoutRelativeRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    // Every value finite with magnitude at most 1,000, and the rectangle not turned inside out
    // (it may be a line or a point).
    bool isValid() const;
    // Valid, and at least 1e-6 of the box wide and high.
    bool hasArea() const;
    bool operator==(const LayoutRelativeRect&) const = default;
};

// The outline a gradient spreads to from its focus: a circle about the focus, the box's rectangle,
// or the shape itself (drawn as the ellipse of the box).
enum class LayoutGradientPath { circle, rect, shape };

template <>
struct CodedValues<LayoutGradientPath> {
    static constexpr std::array<std::string_view, 3> values{"circle", "rect", "shape"};
};

struct LayoutGradientStop {
    double position = 0;  // along the axis, 0 (start) … 1 (end)
    LayoutColor color;

    bool operator==(const LayoutGradientStop&) const = default;
};

struct LayoutGradient {
    std::vector<LayoutGradientStop> stops;
    double angle = 0;     // degrees from +x towards +y (clockwise on the page)
    bool scaled = false;  // the angle is meant for a square and stretches with the box
    // Absent: linear along `angle`. Present: the first stop fills `focus` and the last lies on the
    // outline the path names, the colours spreading between them (`angle` and `scaled` unused).
    std::optional<LayoutGradientPath> path = std::nullopt;
    std::optional<LayoutRelativeRect> focus = std::nullopt;  // against the box; absent: its centre
    // Against the box: the rectangle a linear gradient is laid over, or that a path's last stop
    // reaches; absent: the box.
    std::optional<LayoutRelativeRect> tile = std::nullopt;

    bool operator==(const LayoutGradient&) const = default;
};

// The colour function of a gradient: validated stops in ascending position (equal positions in
// their given order), interpolated in premultiplied alpha so that a stop fading to transparent
// neither darkens nor tints its neighbour.
class GradientRamp {
public:
    // No ramp for an empty list, or when any position or colour component is not finite or lies
    // outside 0…1.
    static std::optional<GradientRamp> create(const std::vector<LayoutGradientStop>& stops);

    const std::vector<LayoutGradientStop>& stops() const { return stops_; }

    // The colour at t; a t that is not finite counts as 0. At a hard edge (two stops at one
    // position) the later stop wins. Does not allocate.
    LayoutColor color(double t) const;

    // The stops expanded so that straight linear interpolation between neighbours stays within
    // 1/1024 of the premultiplied ramp (each interval split at most 8 times deep, so into at most
    // 256 pieces). Holds every stop of the ramp.
    std::vector<LayoutGradientStop> linearizedStops() const;

private:
    explicit GradientRamp(std::vector<LayoutGradientStop> stops) : stops_(std::move(stops)) {}

    std::vector<LayoutGradientStop> stops_;
};

}  // namespace quillary::layout
