/*
 * Checks the geometry of a row of covers seen in perspective: where a cover stands for its offset
 * from the middle, which items are in view, how points of a face land on the screen, and at which
 * flagged index a move stops. Lengths scale with the cover width w, so most tests use 100 and the
 * factors can be read off as hundredths. A placement feeds into face, which joins the turn and
 * shift of the cover with the viewer's distance and then projects points and bounds.
 */
#include "core/catalog/reading/cover_flow_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillary::catalog {
namespace {

// An absolute limit: doubles near 640 lie about 1.1e-13 apart, which leaves room for only a few
// roundings in the screen coordinates.
constexpr double tolerance = 1e-12;

void expectPlacement(const CoverFlowGeometry::Placement& actual, double x, double z, double angle, double offset) {
    EXPECT_NEAR(actual.x, x, tolerance) << "offset " << offset;
    EXPECT_NEAR(actual.z, z, tolerance) << "offset " << offset;
    EXPECT_NEAR(actual.angle, angle, tolerance) << "offset " << offset;
}

TEST(CoverFlowGeometryTest, DerivedLengths) {
    CoverFlowGeometry geometry(100);
    EXPECT_EQ(geometry.coverWidth(), 100);
    EXPECT_NEAR(geometry.spacing(), 30, tolerance);
    EXPECT_NEAR(geometry.sideOffset(), 72, tolerance);
    EXPECT_NEAR(geometry.depth(), 80, tolerance);
    EXPECT_NEAR(geometry.viewerDistance(), 300, tolerance);
    EXPECT_NEAR(CoverFlowGeometry::maximumTilt, 65 * M_PI / 180, tolerance);
    // Widths below 1 and NaN become 1, so the lengths derived from the width, such as the spacing
    // used as a divisor, cannot become zero or negative this way.
    EXPECT_EQ(CoverFlowGeometry(0.5).coverWidth(), 1);
    EXPECT_EQ(CoverFlowGeometry(-20).coverWidth(), 1);
    EXPECT_EQ(CoverFlowGeometry(std::numeric_limits<double>::quiet_NaN()).coverWidth(), 1);
}

TEST(CoverFlowGeometryTest, Placements) {
    CoverFlowGeometry geometry(100);
    const double tilt = 1.1344640137963142;
    struct Row {
        double offset, x, z, angle;
    };
    // With d the offset and e its eased form, which keeps the sign and reaches 1 at a distance of
    // 1, x is 30d + 72e, z is -80|e| and the angle is -tilt · e. For 0.5, e is 0.75 - 0.25 = 0.5,
    // so x is 15 + 36 = 51. For 2, e stays 1 and x is 60 + 72 = 132.
    const Row rows[] = {
        {0, 0, 0, 0},
        {1, 102, -80, -tilt},
        {-1, -102, -80, tilt},
        {2, 132, -80, -tilt},
        {-3, -162, -80, tilt},
        {0.5, 51, -40, -0.5672320068981571},
        {-0.5, -51, -40, 0.5672320068981571},
        {0.25, 100 * (0.075 + 0.72 * 0.15625), -80 * 0.15625, -tilt * 0.15625},  // e = 3d² − 2d³
    };
    for (const Row& row : rows) expectPlacement(geometry.placement(row.offset), row.x, row.z, row.angle, row.offset);
    // Not a number counts as fully to the right in the eased terms.
    CoverFlowGeometry::Placement nan = geometry.placement(std::numeric_limits<double>::quiet_NaN());
    // x is not checked, because it also has a part that grows directly with the offset and has no
    // meaning for NaN.
    EXPECT_NEAR(nan.z, -80, tolerance);
    EXPECT_NEAR(nan.angle, -tilt, tolerance);
}

TEST(CoverFlowGeometryTest, VisibleRanges) {
    using Range = CoverFlowGeometry::IndexRange;
    CoverFlowGeometry geometry(100);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The range is half open. Here 428 is half the width less the side offset, 500 - 72. The lower
    // end is rounded down and held at 0; the upper is 10.4 + 17 = 27.4, rounded up to 28, and 29
    // is one past it.
    EXPECT_EQ(geometry.visibleRange(30, 10.4, 1000), (Range{0, 29}));  // reach ceil(428 / 30) + 2 = 17
    EXPECT_EQ(geometry.visibleRange(100, 50, 1000), (Range{33, 68}));
    EXPECT_EQ(geometry.visibleRange(100, 50, 100), (Range{48, 53}));   // reach 2 when half the width is below 0.72 w
    EXPECT_EQ(geometry.visibleRange(100, 50.5, 100), (Range{48, 54}));
    EXPECT_EQ(geometry.visibleRange(10, 40, 100), (Range{9, 10}));     // far past the end: the last item
    EXPECT_EQ(geometry.visibleRange(10, -40, 100), (Range{0, 1}));
    EXPECT_TRUE(geometry.visibleRange(0, 10.4, 1000).isEmpty());
    EXPECT_TRUE(geometry.visibleRange(-3, 10.4, 1000).isEmpty());
    for (double bad : {inf, -inf, nan}) {
        EXPECT_TRUE(geometry.visibleRange(30, bad, 1000).isEmpty()) << bad;
        EXPECT_TRUE(geometry.visibleRange(30, 10, bad).isEmpty()) << bad;
    }
    EXPECT_TRUE(CoverFlowGeometry(inf).visibleRange(30, 10, 1000).isEmpty());
    // Half of 1e300 divided by 30 fits no integer type, and converting such a double is undefined
    // in C++, so the limits must apply before the conversion.
    EXPECT_EQ(geometry.visibleRange(30, 10, 1e300), (Range{0, 30}));  // huge but finite widths stay in range
}

TEST(CoverFlowGeometryTest, FlatFaceProjectsWithoutScaling) {
    CoverFlowGeometry geometry(100);
    // With no turn and z at 0 the scale is 1, so x is just 400 + 12 - 50 + s, from 362 to 462
    // across the face.
    CoverFlowGeometry::Face face = geometry.face({-50, -75, 0}, {1, 0, 0}, {0, 1, 0}, {12, 0, 0}, {400, 300});
    for (auto [s, t] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {37.5, 150.0}}) {
        CoverFlowGeometry::ScreenPoint point = face.project(s, t);
        EXPECT_NEAR(point.x, 400 + 12 - 50 + s, tolerance);
        EXPECT_NEAR(point.y, 300 - 75 + t, tolerance);
    }
    CoverFlowGeometry::Bounds bounds = face.projectedBounds(100, 150);
    EXPECT_NEAR(bounds.minX, 362, tolerance);
    EXPECT_NEAR(bounds.maxX, 462, tolerance);
    EXPECT_NEAR(bounds.minY, 225, tolerance);
    EXPECT_NEAR(bounds.maxY, 375, tolerance);
}

// Every point of a face lands where the perspective from 3 × w in front of the stage centre puts it.
TEST(CoverFlowGeometryTest, TurnedFaceFollowsThePerspective) {
    CoverFlowGeometry geometry(100);
    // At 0.7 the cover is partly turned, with e = 1.47 - 0.686 = 0.784, so shift, depth and angle
    // all take part.
    const CoverFlowGeometry::Placement placement = geometry.placement(0.7);
    const CoverFlowGeometry::Point origin{-50, -75, 4}, xAxis{1, 0, 0}, yAxis{0, -1, 0};
    const CoverFlowGeometry::ScreenPoint center{640, 360};
    CoverFlowGeometry::Face face = geometry.face(origin, xAxis, yAxis, placement, center);
    const double c = std::cos(placement.angle), s = std::sin(placement.angle);
    for (auto [u, v] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {0.0, 150.0}, {100.0, 150.0}, {33.0, 71.0}}) {
        // The point in the face's plane, rotated about the vertical axis and placed.
        double px = origin.x + u * xAxis.x + v * yAxis.x, py = origin.y + u * xAxis.y + v * yAxis.y,
               pz = origin.z + u * xAxis.z + v * yAxis.z;
        // The placement is added after the rotation, so the cover turns about its own axis and not
        // about the middle of the stage.
        double rx = px * c + pz * s + placement.x, ry = py, rz = pz * c - px * s + placement.z;
        // 300 is the viewer distance, 3 × 100. A point at rz = -60 gives q = 1.2 and is drawn at 1
        // / 1.2 of its size.
        double q = 1 - rz / 300;
        CoverFlowGeometry::ScreenPoint point = face.project(u, v);
        EXPECT_NEAR(point.x, center.x + rx / q, tolerance);
        EXPECT_NEAR(point.y, center.y + ry / q, tolerance);
    }
    // The bounds hold the four corners, both ends included.
    CoverFlowGeometry::Bounds bounds = face.projectedBounds(100, 150);
    // There is no tolerance here, so the bounds must agree with project to the last bit at the
    // corners.
    for (auto [u, v] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {0.0, 150.0}, {100.0, 150.0}}) {
        CoverFlowGeometry::ScreenPoint point = face.project(u, v);
        EXPECT_GE(point.x, bounds.minX);
        EXPECT_LE(point.x, bounds.maxX);
        EXPECT_GE(point.y, bounds.minY);
        EXPECT_LE(point.y, bounds.maxY);
    }
}

TEST(CoverFlowGeometryTest, BookDepth) {
    // The depth is w · (0.008 + 0.1 · t), with t the second argument: for 100 and 1 that is 0.8 +
    // 10 = 10.8.
    EXPECT_NEAR(CoverFlowGeometry::bookDepth(100, 0), 0.8, tolerance);
    EXPECT_NEAR(CoverFlowGeometry::bookDepth(100, 1), 10.8, tolerance);
    EXPECT_NEAR(CoverFlowGeometry::bookDepth(250, 149.0 / 299.0), 250 * (0.008 + 0.1 * 149.0 / 299.0), tolerance);
}

TEST(CoverFlowGeometryTest, FirstFlaggedStop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        std::int64_t target, skip;
        bool includeSkip;
        std::set<std::int64_t> flagged;
        double position;
        std::int64_t expected;
    };
    // The search runs from the position towards the target and gives the first flagged index on
    // the way, or the target if there is none. In the first row it starts at 3 and stops at 5. A
    // skip of -1 passes over nothing in these rows. NaN gives no direction, so the target is
    // returned, but minus infinity still finds 5, so the search cannot count its way up from the
    // position.
    const Row rows[] = {
        {9, -1, false, {5}, 2.3, 5},
        {5, -1, false, {5}, 2.3, 5},   // only indices before the target: 5 comes from the target
        {9, 5, false, {5}, 2.3, 9},    // the skipped index is passed over
        {9, 5, true, {5}, 2.3, 5},
        {9, 5, false, {5, 7}, 2.3, 7},
        {3, -1, false, {4, 8}, 12.0, 8},  // moving down
        {3, 8, false, {4, 8}, 12.0, 4},
        {3, -1, false, {4, 8}, 8.5, 8},   // ceil(8.5) − 1 = 8 is examined
        {3, -1, false, {4, 8}, 8.0, 4},   // standing on 8: the search starts below it
        {9, -1, false, {2}, 2.0, 9},      // standing on 2 going up: the search starts above it
        {9, -1, false, {}, 2.3, 9},
        {4, -1, false, {4}, 4.0, 4},      // standing on the target
        {9, -1, false, {5}, nan, 9},
        {9, -1, false, {5}, -std::numeric_limits<double>::infinity(), 5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CoverFlowGeometry::firstFlaggedStop(row.target, row.skip, row.includeSkip, row.flagged, row.position),
                  row.expected)
            << "target " << row.target << " from " << row.position;
    }
}

}  // namespace
}  // namespace quillary::catalog
