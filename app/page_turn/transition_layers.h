#pragma once

// The layers a page-transition host draws above its reading surface, as plain values: the two
// transition layers (the page leaving and the page arriving), the overlay that clips them, the
// gutter shading and, beside them, the book edges (BookEdgeLayers). The host changes them
// directly (GTK animates nothing by itself), and its widget draws them each frame at the
// presented values of the running animations. Coordinates grow downwards, as GTK's do.

#include <optional>
#include <vector>

#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"

namespace quillary::page_turn {

// The timing of the page-turn animations: cubic-bezier(0.42, 0, 0.58, 1) at a time fraction
// (clamped to 0 … 1).
double easeInEaseOut(double fraction);

// A layer's transform. The page turns only ever translate, so a translation is all it holds.
struct LayerTranslation {
    double x = 0;
    double y = 0;
    bool operator==(const LayerTranslation&) const = default;
};

// One explicit animation from one value to another, sampled with easeInEaseOut. Times are media
// times in seconds (the frame clock's, or a test's clock).
struct LayerAnimation {
    enum class KeyPath { transform, opacity };
    static constexpr double duration = 0.3;

    KeyPath keyPath = KeyPath::transform;
    LayerTranslation fromTransform;
    LayerTranslation toTransform;
    double fromOpacity = 1;
    double toOpacity = 1;
    double beginTime = 0;

    // Eased progress at `now`: 0 before it begins, 1 from its end on.
    double progress(double now) const;
    bool isFinished(double now) const { return now >= beginTime + duration; }
    bool operator==(const LayerAnimation&) const = default;
};

struct TransitionLayer {
    SharedPageImage contents;  // stretched over the frame, showing its contentsRect
    GraphicsRect frame;
    GraphicsRect contentsRect{0, 0, 1, 1};  // the part of the contents shown, in unit coordinates
    LayerTranslation transform;
    double opacity = 1;
    bool hidden = true;
    double zPosition = 0;
    std::optional<GraphicsColor> background;
    GraphicsColor shadowColor{0, 0, 0, 1};
    double shadowOpacity = 0;
    double shadowRadius = 3;
    GraphicsPoint shadowOffset{0, 0};
    std::optional<GraphicsRect> shadowPath;  // in the layer's own coordinates
    // The one animation the layer may play (the host's "pageTransition"); the model values above
    // already hold its final value.
    std::optional<LayerAnimation> animation;
    // Every animation added to the layer, for whoever wants to see what was played.
    std::vector<LayerAnimation> addedAnimations;

    void addAnimation(const LayerAnimation& added);
    void removeAnimation() { animation.reset(); }

    // The values on screen at `now`: the animation's while it runs, the model's otherwise.
    LayerTranslation presentedTransform(double now) const;
    double presentedOpacity(double now) const;
    bool isAnimating(double now) const { return animation && !animation->isFinished(now); }
};

// The shading of the gutter between the two pages of a spread: a horizontal gradient through
// black at alpha 0, 0.12 and 0.
struct GutterLayer {
    static constexpr double widthFraction = 0.06;  // of the paper width
    static constexpr double peakAlpha = 0.12;

    GraphicsRect frame;
    bool hidden = true;
};

struct TransitionLayers {
    // The overlay holding nextLayer and, in front, oldLayer; it clips them to its bounds.
    GraphicsRect overlayBounds;
    // Present while a one-page slide runs: only this rectangle of the overlay shows.
    std::optional<GraphicsRect> overlayMask;
    TransitionLayer nextLayer;
    TransitionLayer oldLayer;
    GutterLayer gutter;
};

}  // namespace quillary::page_turn
