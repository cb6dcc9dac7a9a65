#pragma once

// Linear colour gradients and the ramp the renderer samples them through.

#include <optional>
#include <utility>
#include <vector>

#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

struct LayoutGradientStop {
    double position = 0;  // along the axis, 0 (start) … 1 (end)
    LayoutColor color;

    bool operator==(const LayoutGradientStop&) const = default;
};

struct LayoutGradient {
    std::vector<LayoutGradientStop> stops;
    double angle = 0;     // degrees from +x towards +y (clockwise on the page)
    bool scaled = false;  // the angle is meant for a square and stretches with the box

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
