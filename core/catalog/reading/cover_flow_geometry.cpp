/*
 * Places covers on a 3D stage, picks the ones worth building and projects their flat faces to the
 * screen. A signed offset from the centre becomes a Placement, face combines that with a corner
 * and two axes into a matrix, and Face::project applies the matrix with a perspective division.
 * Apart from the width fixed at construction there is no state. firstFlaggedStop is separate from
 * the drawing: it shortens a scroll that would pass a flagged item.
 */
#include "core/catalog/reading/cover_flow_geometry.h"

#include <algorithm>
#include <cmath>

namespace quillary::catalog {

namespace {

// Index arithmetic stays far from the limits of 64-bit integers.
constexpr double indexLimit = 4.0e18;

// Converting a double beyond the integer's range is undefined, and an infinite position gets this
// far. The limit also leaves room for the step of one that follows the conversion.
double limitedIndex(double value) { return std::clamp(value, -indexLimit, indexLimit); }

}  // namespace

CoverFlowGeometry::ScreenPoint CoverFlowGeometry::Face::project(double s, double t) const {
    double w = s * m13 + t * m23 + m33;
    return {(s * m11 + t * m21 + m31) / w, (s * m12 + t * m22 + m32) / w};
}

CoverFlowGeometry::Bounds CoverFlowGeometry::Face::projectedBounds(double width, double height) const {
    // While w keeps one sign over the rectangle, its image is the quadrilateral of the projected
    // corners, so the four corners bound it.
    const ScreenPoint corners[] = {project(0, 0), project(width, 0), project(0, height), project(width, height)};
    Bounds bounds{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const ScreenPoint& corner : corners) {
        bounds.minX = std::min(bounds.minX, corner.x);
        bounds.minY = std::min(bounds.minY, corner.y);
        bounds.maxX = std::max(bounds.maxX, corner.x);
        bounds.maxY = std::max(bounds.maxY, corner.y);
    }
    return bounds;
}

// The comparison is false for NaN, which therefore becomes 1 too. visibleRange and face divide by
// multiples of the width and rely on it not being 0.
CoverFlowGeometry::CoverFlowGeometry(double coverWidth) : coverWidth_(coverWidth >= 1 ? coverWidth : 1) {}

CoverFlowGeometry::Placement CoverFlowGeometry::placement(double offset) const {
    double d = 1;
    double sign = 1;
    if (offset < 0) {
        sign = -1;
        d = std::min(-offset, 1.0);
    } else if (offset < 1) {
        d = offset;
    }
    // Eases from 0 to ±1 within one step of the centre, level at both ends, so tilt and depth are
    // constant from there on. At offset 0.5, eased is 0.5 and x is 0.51 widths; at offset 2 it is
    // 1 and x is 1.32 widths.
    double eased = sign * (3 - 2 * d) * d * d;
    const double w = coverWidth_;
    return {w * (0.3 * offset + 0.72 * eased), -0.8 * w * std::abs(eased), -maximumTilt * eased};
}

CoverFlowGeometry::IndexRange CoverFlowGeometry::visibleRange(std::int64_t count, double position, double viewWidth) const {
    if (count <= 0) return {0, 0};
    if (!std::isfinite(position) || !std::isfinite(viewWidth) || !std::isfinite(coverWidth_)) return {0, 0};
    const double w = coverWidth_;
    // Solves placement's x for the offset at which a cover's centre reaches the stage edge, then
    // adds two spare items. Width 100 and a view of 750 give 303 / 30, rounded up to 11, so reach
    // is 13.
    double reach = std::ceil(std::max(0.0, viewWidth / 2 - 0.72 * w) / (0.3 * w)) + 2;
    double last = static_cast<double>(count - 1);
    double low = std::clamp(std::floor(position) - reach, 0.0, last);
    // A position far outside the list still yields one item: at -50 with 10 items and a reach of
    // 13, low and high are both 0 and the range is {0, 1}.
    double high = std::max(std::min(std::ceil(position) + reach, last), low);
    return {static_cast<std::int64_t>(low), static_cast<std::int64_t>(high) + 1};
}

CoverFlowGeometry::Face CoverFlowGeometry::face(const Point& origin, const Point& xAxis, const Point& yAxis,
                                                const Placement& placement, ScreenPoint center) const {
    const double c = std::cos(placement.angle);
    const double s = std::sin(placement.angle);
    auto rotate = [&](const Point& p) { return Point{p.x * c + p.z * s, p.y, p.z * c - p.x * s}; };
    // Only the corner is moved by the placement; the axes are directions and are just rotated.
    Point o = rotate(origin);
    o.x += placement.x;
    o.z += placement.z;
    const Point u = rotate(xAxis);
    const Point v = rotate(yAxis);
    const double distance = viewerDistance();
    Face face;
    // The third column makes W equal 1 - z / distance: 1 at the stage plane, and 2, thus half
    // size, one viewer distance behind it.
    face.m13 = -u.z / distance;
    face.m23 = -v.z / distance;
    face.m33 = 1 - o.z / distance;
    // The centre is added multiplied by W, so that after the division it is a plain shift and the
    // vanishing point lies at center.
    face.m11 = u.x - u.z * center.x / distance;
    face.m12 = u.y - u.z * center.y / distance;
    face.m21 = v.x - v.z * center.x / distance;
    face.m22 = v.y - v.z * center.y / distance;
    face.m31 = o.x + face.m33 * center.x;
    face.m32 = o.y + face.m33 * center.y;
    return face;
}

// Even fraction 0 leaves a thin book: 0.8% of the width, rising to 10.8% at fraction 1.
double CoverFlowGeometry::bookDepth(double width, double fraction) { return width * (0.008 + 0.1 * fraction); }

std::int64_t CoverFlowGeometry::firstFlaggedStop(std::int64_t target, std::int64_t skip, bool includeSkip,
                                                 const std::set<std::int64_t>& flagged, double position) {
    if (flagged.empty() || std::isnan(position)) return target;
    auto eligible = [&](std::int64_t index) { return includeSkip || index != skip; };
    if (position < static_cast<double>(target)) {
        // Upwards: floor(position) + 1 … target − 1.
        auto from = static_cast<std::int64_t>(limitedIndex(std::floor(position))) + 1;
        // The set is ordered, so the first eligible hit is the nearest. From 2.4 towards 8 with
        // {2, 5, 7} flagged, the search starts at 3 and stops at 5, or at 7 when 5 is skipped.
        for (auto it = flagged.lower_bound(from); it != flagged.end() && *it < target; ++it) {
            if (eligible(*it)) return *it;
        }
    } else {
        // Downwards: ceil(position) − 1 … target + 1.
        auto from = static_cast<std::int64_t>(limitedIndex(std::ceil(position))) - 1;
        // A reverse iterator refers to the element before its base, so this starts at the greatest
        // flagged index not above from. When position equals target nothing qualifies and the
        // target is returned.
        for (auto it = std::make_reverse_iterator(flagged.upper_bound(from)); it != flagged.rend() && *it > target; ++it) {
            if (eligible(*it)) return *it;
        }
    }
    return target;
}

}  // namespace quillary::catalog
