/*
 * Checks image crops and builds the affine transforms for tables, text frames and mirrored text.
 * Tables and text frames share one helper, so both flip and turn about the box centre alike.
 * Results depend only on the record's fields and the arguments.
 */
#include "presentation/presentation_model/layout_node.h"

#include <cmath>
#include <numbers>

namespace quillary::layout {

bool LayoutImageCrop::isValid() const {
    for (double edge : {top, left, bottom, right}) {
        if (!std::isfinite(edge) || std::abs(edge) > 100) return false;
    }
    // Negative edges enlarge the remainder: left -0.5 with right 0.2 leaves 1.3.
    return 1 - left - right > 1e-6 && 1 - top - bottom > 1e-6;
}

namespace {

// Moves the box centre to the origin, flips, rotates, moves back and applies `origin`.
LayoutTransform placement(const LayoutTransform& o, double rotation, bool flipHorizontal, bool flipVertical,
                          double width, double height) {
    double theta = rotation * std::numbers::pi / 180;
    double cosine = std::cos(theta);
    double sine = std::sin(theta);
    double sx = flipHorizontal ? -1 : 1;
    double sy = flipVertical ? -1 : 1;
    double halfWidth = width / 2;
    double halfHeight = height / 2;
    LayoutTransform r;
    r.a = sx * (cosine * o.a + sine * o.c);
    r.b = sx * (cosine * o.b + sine * o.d);
    r.c = sy * (cosine * o.c - sine * o.a);
    r.d = sy * (cosine * o.d - sine * o.b);
    // The translation keeps the box centre where `o` alone sends it: with an identity `o`, a 100 ×
    // 40 box turned 90 degrees gets tx 70 and ty -30, and (50, 20) stays put.
    r.tx = o.tx + halfWidth * o.a + halfHeight * o.c - halfWidth * r.a - halfHeight * r.c;
    r.ty = o.ty + halfWidth * o.b + halfHeight * o.d - halfWidth * r.b - halfHeight * r.d;
    return r;
}

}  // namespace

LayoutTransform LayoutTable::transform(double height) const {
    return placement(originTransform, rotation, flipHorizontal, flipVertical, width, height);
}

LayoutTransform LayoutTextFrame::transform(double width, double height) const {
    return placement(originTransform, rotation, flipHorizontal, flipVertical, width, height);
}

LayoutTransform LayoutTextReflection::transform(double width, double height) const {
    // Mirroring negates x, so adding the width brings it back into the box: at width 100, 30
    // becomes 70.
    return {horizontal ? -1.0 : 1.0, 0, 0, vertical ? -1.0 : 1.0, horizontal ? width : 0, vertical ? height : 0};
}

}  // namespace quillary::layout
