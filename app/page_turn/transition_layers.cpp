#include "app/page_turn/transition_layers.h"

#include <algorithm>
#include <cmath>

namespace quillary::page_turn {

namespace {

// One coordinate of a cubic Bézier from (0, 0) to (1, 1) with control values a and b.
double bezier(double t, double a, double b) {
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

double bezierSlope(double t, double a, double b) {
    const double u = 1 - t;
    return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}

}  // namespace

double easeInEaseOut(double fraction) {
    constexpr double x1 = 0.42, y1 = 0, x2 = 0.58, y2 = 1;
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 1;
    // The curve's parameter for this x: Newton's steps, then halving where they stall.
    double t = fraction;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(t, x1, x2) - fraction;
        if (std::abs(error) < 1e-7) return bezier(t, y1, y2);
        const double slope = bezierSlope(t, x1, x2);
        if (std::abs(slope) < 1e-6) break;
        t = std::clamp(t - error / slope, 0.0, 1.0);
    }
    double low = 0, high = 1;
    t = fraction;
    for (int i = 0; i < 40; ++i) {
        const double x = bezier(t, x1, x2);
        if (std::abs(x - fraction) < 1e-7) break;
        (x < fraction ? low : high) = t;
        t = (low + high) / 2;
    }
    return bezier(t, y1, y2);
}

double LayerAnimation::progress(double now) const { return easeInEaseOut((now - beginTime) / duration); }

void TransitionLayer::addAnimation(const LayerAnimation& added) {
    animation = added;
    addedAnimations.push_back(added);
}

LayerTranslation TransitionLayer::presentedTransform(double now) const {
    if (!animation || animation->keyPath != LayerAnimation::KeyPath::transform || animation->isFinished(now))
        return transform;
    const double p = animation->progress(now);
    const LayerTranslation& from = animation->fromTransform;
    const LayerTranslation& to = animation->toTransform;
    return {from.x + (to.x - from.x) * p, from.y + (to.y - from.y) * p};
}

double TransitionLayer::presentedOpacity(double now) const {
    if (!animation || animation->keyPath != LayerAnimation::KeyPath::opacity || animation->isFinished(now))
        return opacity;
    const double p = animation->progress(now);
    return animation->fromOpacity + (animation->toOpacity - animation->fromOpacity) * p;
}

}  // namespace quillary::page_turn
