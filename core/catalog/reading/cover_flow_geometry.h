#pragma once

// The numbers and projective arithmetic of the 3D cover gallery: where each cover stands, which
// covers to build, how a flat face of a book maps to the screen. Every length scales with the
// cover width.

#include <cstdint>
#include <set>

namespace quillary::catalog {

class CoverFlowGeometry {
public:
    static constexpr double maximumTilt = 1.1344640137963142;  // 65 degrees, in radians

    // Where a cover stands.
    struct Placement {
        double x = 0;      // horizontal displacement of the cover's centre from the stage centre
        double z = 0;      // depth: 0 at the stage plane, negative away from the viewer
        double angle = 0;  // rotation about the vertical axis, radians

        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // A point or a direction in stage space.
    struct Point {
        double x = 0;
        double y = 0;
        double z = 0;

        friend bool operator==(const Point&, const Point&) = default;
    };

    struct ScreenPoint {
        double x = 0;
        double y = 0;

        friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
    };

    struct Bounds {
        double minX = 0;
        double minY = 0;
        double maxX = 0;
        double maxY = 0;

        friend bool operator==(const Bounds&, const Bounds&) = default;
    };

    // Half-open range of item indices.
    struct IndexRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;

        bool isEmpty() const { return lowerBound >= upperBound; }
        friend bool operator==(const IndexRange&, const IndexRange&) = default;
    };

    // A 3×3 projective matrix from a face's own plane (s, t) to the screen:
    // W = s·m13 + t·m23 + m33; X = (s·m11 + t·m21 + m31) / W; Y = (s·m12 + t·m22 + m32) / W.
    struct Face {
        double m11 = 1, m12 = 0, m13 = 0;
        double m21 = 0, m22 = 1, m23 = 0;
        double m31 = 0, m32 = 0, m33 = 1;

        ScreenPoint project(double s, double t) const;
        // The screen extent of the rectangle 0 … width by 0 … height of the face's plane.
        Bounds projectedBounds(double width, double height) const;

        friend bool operator==(const Face&, const Face&) = default;
    };

    // Widths below 1, and a width that is not a number, become 1.
    explicit CoverFlowGeometry(double coverWidth);

    double coverWidth() const { return coverWidth_; }
    double spacing() const { return 0.3 * coverWidth_; }
    double sideOffset() const { return 0.72 * coverWidth_; }
    double depth() const { return 0.8 * coverWidth_; }
    double viewerDistance() const { return 3 * coverWidth_; }

    // offset: the cover's signed distance from the centre in item steps (fractional while scrolling).
    Placement placement(double offset) const;
    // The items to build for a stage viewWidth wide at scroll position `position` (item steps).
    // Empty when there are no items or when the width or the position is not a finite number.
    IndexRange visibleRange(std::int64_t count, double position, double viewWidth) const;
    // The face with corner `origin` (relative to the cover's centre) whose own coordinates run along
    // xAxis and yAxis, for a cover at `placement`, seen from in front of the stage centre `center`.
    Face face(const Point& origin, const Point& xAxis, const Point& yAxis, const Placement& placement,
              ScreenPoint center) const;

    // The depth of a book of the given cover width drawn with thickness (fraction 0 … 1).
    static double bookDepth(double width, double fraction);
    // Where a scroll aimed at `target` must stop early: the first flagged index strictly between the
    // current position and the target, in the direction of travel (`skip` passed over unless
    // includeSkip), else the target.
    static std::int64_t firstFlaggedStop(std::int64_t target, std::int64_t skip, bool includeSkip,
                                         const std::set<std::int64_t>& flagged, double position);

    friend bool operator==(const CoverFlowGeometry&, const CoverFlowGeometry&) = default;

private:
    double coverWidth_ = 1;
};

}  // namespace quillary::catalog
