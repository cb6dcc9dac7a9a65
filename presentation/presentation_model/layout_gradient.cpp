/*
 * Checks relative rectangles and turns gradient stops into a ramp that can be sampled or reduced
 * to stops for plain interpolation. `create` validates and sorts the stops; `color` and
 * `linearizedStops` rely on that list being non-empty and ascending. Both take their mixed colours
 * from `blend`, so they agree.
 */
#include "presentation/presentation_model/layout_gradient.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace quillary::layout {

bool LayoutRelativeRect::isValid() const {
    for (double value : {left, top, right, bottom}) {
        if (!std::isfinite(value) || std::abs(value) > 1000) return false;
    }
    // Insets may be negative, and a rectangle of zero size is still valid: left and right of 0.5
    // pass here but fail hasArea.
    return 1 - left - right >= 0 && 1 - top - bottom >= 0;
}

bool LayoutRelativeRect::hasArea() const { return isValid() && 1 - left - right > 1e-6 && 1 - top - bottom > 1e-6; }

namespace {

bool isUnitValue(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

bool isValidStop(const LayoutGradientStop& stop) {
    const LayoutColor& c = stop.color;
    return isUnitValue(stop.position) && isUnitValue(c.red) && isUnitValue(c.green) && isUnitValue(c.blue) &&
           isUnitValue(c.alpha);
}

// Blend in premultiplied alpha; a blend with no opacity left is transparent black.
LayoutColor blend(const LayoutColor& c0, const LayoutColor& c1, double f) {
    // Each colour counts by its opacity: halfway from opaque red to fully transparent blue the
    // weights are 0.5 and 0, giving pure red at alpha 0.5.
    double w0 = c0.alpha * (1 - f);
    double w1 = c1.alpha * f;
    double alpha = w0 + w1;
    if (!(alpha > 0)) return {0, 0, 0, 0};
    return {
        (c0.red * w0 + c1.red * w1) / alpha,
        (c0.green * w0 + c1.green * w1) / alpha,
        (c0.blue * w0 + c1.blue * w1) / alpha,
        alpha,
    };
}

constexpr double linearizationTolerance = 1.0 / 1024;
// Eight halvings allow at most 256 pieces between two stops.
constexpr int maxLinearizationDepth = 8;

void refine(const LayoutGradientStop& lower, const LayoutGradientStop& upper, int depth,
            std::vector<LayoutGradientStop>& out) {
    // Two stops at one position form a hard edge; both are kept and nothing is split.
    if (!(upper.position > lower.position)) {
        out.push_back(upper);
        return;
    }
    const LayoutColor& c0 = lower.color;
    const LayoutColor& c1 = upper.color;
    LayoutColor straight{(c0.red + c1.red) / 2, (c0.green + c1.green) / 2, (c0.blue + c1.blue) / 2,
                         (c0.alpha + c1.alpha) / 2};
    LayoutColor truth = blend(c0, c1, 0.5);
    // With equal alphas the two midpoints agree and no split follows. From opaque red to
    // transparent blue, red times alpha is 0.25 against 0.5, so the interval is halved.
    double error = std::max({std::abs(straight.red * straight.alpha - truth.red * truth.alpha),
                             std::abs(straight.green * straight.alpha - truth.green * truth.alpha),
                             std::abs(straight.blue * straight.alpha - truth.blue * truth.alpha)});
    if (error > linearizationTolerance && depth < maxLinearizationDepth) {
        LayoutGradientStop mid{(lower.position + upper.position) / 2, truth};
        refine(lower, mid, depth + 1, out);
        refine(mid, upper, depth + 1, out);
        return;
    }
    out.push_back(upper);
}

}  // namespace

std::optional<GradientRamp> GradientRamp::create(const std::vector<LayoutGradientStop>& stops) {
    if (stops.empty()) return std::nullopt;
    if (!std::all_of(stops.begin(), stops.end(), isValidStop)) return std::nullopt;
    std::vector<LayoutGradientStop> sorted = stops;
    // Stability matters for stops at one position: their given order decides which colour lies on
    // each side of the edge.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LayoutGradientStop& x, const LayoutGradientStop& y) { return x.position < y.position; });
    return GradientRamp(std::move(sorted));
}

LayoutColor GradientRamp::color(double t) const {
    if (!std::isfinite(t)) t = 0;
    const std::size_t n = stops_.size();
    if (t < stops_.front().position) return stops_.front().color;
    if (t >= stops_.back().position) return stops_.back().color;
    // The first stop above t; 1 <= k <= n - 1 since s0 <= t < s(n-1).
    std::size_t lo = 0;
    std::size_t hi = n;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (t >= stops_[mid].position)
            lo = mid + 1;
        else
            hi = mid;
    }
    const LayoutGradientStop& lower = stops_[lo - 1];
    const LayoutGradientStop& upper = stops_[lo];
    // The search leaves lower <= t < upper, so the divisor is positive.
    double f = (t - lower.position) / (upper.position - lower.position);
    return blend(lower.color, upper.color, f);
}

std::vector<LayoutGradientStop> GradientRamp::linearizedStops() const {
    std::vector<LayoutGradientStop> out;
    out.push_back(stops_.front());
    // `refine` appends everything after its lower stop, so neighbouring intervals do not repeat
    // the stop they share.
    for (std::size_t i = 0; i + 1 < stops_.size(); ++i) refine(stops_[i], stops_[i + 1], 0, out);
    return out;
}

}  // namespace quillary::layout
