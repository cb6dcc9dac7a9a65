/*
 * Checks how a path and its stroke become drawable subpaths: splitting at moves and closes,
 * trimming open ends to make room for line-end decorations, and reordering or flattening closed
 * outlines so that dashes start in the right place. Each subpath keeps its original commands
 * beside the shaft that is to be stroked, plus a dash phase and a status telling how the dashes
 * were handled. Expected trims follow from the set-back rules tested first, so a change there also
 * shows in the trimming tests. Closed outlines within one call draw on a shared budget, which
 * makes their order matter; when an outline cannot be handled its original commands remain as the
 * shaft.
 */
#include "presentation/presentation_model/line_stroke_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace quillary::layout::line_stroke_geometry_test {
namespace {

using Status = LineStrokeGeometry::ClosedDashStatus;
using Command = LayoutPathCommand;
using Commands = std::vector<LayoutPathCommand>;

const LayoutColor black{0, 0, 0, 1};

// Builds a stroke without arrow flags or decorations, so tests using it see dash and cap effects
// alone. Leaving out the cap means no cap is set, which is a separate input from a flat one.
LayoutStroke stroke(double width, std::vector<double> dash = {}, std::optional<LayoutLineCap> cap = std::nullopt) {
    return LayoutStroke(black, width, std::move(dash), false, false, std::nullopt, std::nullopt, cap);
}

// Sets only the flags, so each flagged end falls back to the default triangle of width 3 and
// length 3. With no cap, its set-back is 2.5 times the stroke width: 2.5 for width 1 and 5 for
// width 2.
LayoutStroke arrowed(double width, bool start, bool end) { return LayoutStroke(black, width, {}, start, end); }

std::vector<LineStrokeGeometry::Subpath> subpaths(const Commands& commands, const LayoutStroke& s, bool lineEnds = true,
                                                  std::optional<LayoutTransform> transform = std::nullopt) {
    return LineStrokeGeometry::subpaths(commands, s, lineEnds, transform);
}

// Gives the point where a command leaves the pen, ignoring control points. A close holds no
// coordinates, so asking for its point records a test failure and returns a default point, which
// lets the test run on.
LayoutPoint endOf(const Command& command) {
    switch (command.kind()) {
        case Command::Kind::move: return std::get<Command::Move>(command.value).point;
        case Command::Kind::line: return std::get<Command::Line>(command.value).point;
        case Command::Kind::quadratic: return std::get<Command::Quadratic>(command.value).end;
        case Command::Kind::cubic: return std::get<Command::Cubic>(command.value).end;
        case Command::Kind::close: break;
    }
    ADD_FAILURE() << "close has no point";
    return {};
}

double distance(LayoutPoint a, LayoutPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// ---- Dash and decorations --------------------------------------------------------------------

TEST(LineStrokeGeometryTest, CapAdjustedDashKeepsVisibleLengthsUnderReachingCaps) {
    struct Case {
        std::vector<double> dash;
        double width;
        std::optional<LayoutLineCap> cap;
        std::vector<double> expected;
    };
    // Round and square caps add half the width at both ends of a dash, so dashes shrink by the
    // width and gaps grow by it: {4, 3} at width 2 becomes {2, 5}. A dash shorter than the width
    // stops at zero, yet its gap still grows by the full width. An odd pattern is doubled first,
    // because its entries swap between dash and gap on each repeat: {6} is read as {6, 6} and
    // becomes {4, 8}.
    const Case cases[] = {
        {{4, 3}, 2, LayoutLineCap::flat, {4, 3}},
        {{4, 3}, 2, std::nullopt, {4, 3}},
        {{4, 3}, 2, LayoutLineCap::round, {2, 5}},
        {{4, 3}, 2, LayoutLineCap::square, {2, 5}},
        {{1, 3}, 2, LayoutLineCap::square, {0, 5}},
        {{6}, 2, LayoutLineCap::round, {4, 8}},
        {{3, 1, 1}, 0.5, LayoutLineCap::square, {2.5, 1.5, 0.5, 3.5, 0.5, 1.5}},
        {{}, 2, LayoutLineCap::round, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stroke(c.width, c.dash, c.cap).capAdjustedDash(), c.expected)
            << "dash size " << c.dash.size() << ", width " << c.width;
    }
}

TEST(LineStrokeGeometryTest, EffectiveDecorationPrefersTheDecorationOverTheFlag) {
    LayoutStroke s = arrowed(1, true, false);
    EXPECT_EQ(s.effectiveStartDecoration(), (LayoutLineEnd{LayoutLineEndKind::triangle, 3, 3}));
    EXPECT_EQ(s.effectiveEndDecoration(), (LayoutLineEnd{LayoutLineEndKind::none, 3, 3}));

    // An explicit decoration wins even when it is none, so the start loses the triangle its flag
    // asks for; the end gains an oval although its flag is off.
    s.startDecoration = LayoutLineEnd{LayoutLineEndKind::none, 2, 2};
    s.endDecoration = LayoutLineEnd{LayoutLineEndKind::oval, 5, 2};
    EXPECT_EQ(s.effectiveStartDecoration(), (LayoutLineEnd{LayoutLineEndKind::none, 2, 2}));
    EXPECT_EQ(s.effectiveEndDecoration(), (LayoutLineEnd{LayoutLineEndKind::oval, 5, 2}));
}

TEST(LineStrokeGeometryTest, SetBackPerLineEndKind) {
    struct Case {
        LayoutLineEnd end;
        std::optional<LayoutLineCap> cap;
        double expected;
    };
    // Stroke width 2 and end width 3 give a half-width of 3 beside a head length of 5.4. Dividing
    // the slanted side by the half-width and multiplying by half the stroke width, here 1, gives
    // how far the mitred tip reaches past the joint.
    double arrowSetBack = std::hypot(5.4, 3.0) / 3;
    // Sizes are multiples of the stroke width, given as width then length. A triangle of length 3
    // at width 2 is 6 long and the line stops half a stroke width short of that, at 5; a round or
    // square cap fills that last unit itself, so the set-back is the full 6. With length 0.2 the
    // sum is 0.4 - 1, which is held at zero. A stealth end takes 0.6 of its length, 3.6, and ovals
    // and diamonds need no set-back.
    const Case cases[] = {
        {{LayoutLineEndKind::triangle, 3, 3}, std::nullopt, 5},
        {{LayoutLineEndKind::triangle, 3, 3}, LayoutLineCap::flat, 5},
        {{LayoutLineEndKind::triangle, 3, 3}, LayoutLineCap::round, 6},
        {{LayoutLineEndKind::triangle, 3, 3}, LayoutLineCap::square, 6},
        {{LayoutLineEndKind::triangle, 3, 0.2}, std::nullopt, 0},  // never negative
        {{LayoutLineEndKind::stealth, 3, 3}, std::nullopt, 3.6},
        {{LayoutLineEndKind::oval, 3, 3}, std::nullopt, 0},
        {{LayoutLineEndKind::oval, 5, 5}, LayoutLineCap::round, 0},
        {{LayoutLineEndKind::diamond, 3, 3}, LayoutLineCap::square, 0},
        {{LayoutLineEndKind::none, 3, 3}, LayoutLineCap::round, 0},
        {{LayoutLineEndKind::arrow, 3, 3}, std::nullopt, arrowSetBack},
        {{LayoutLineEndKind::arrow, 3, 3}, LayoutLineCap::round, 1 + arrowSetBack},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(LineStrokeGeometry::setBack(c.end, stroke(2, {}, c.cap)), c.expected, 1e-12)
            << "kind " << static_cast<int>(c.end.kind) << ", length " << c.end.length;
    }
}

TEST(LineStrokeGeometryTest, ArrowheadMetrics) {
    auto metrics = LineStrokeGeometry::arrowheadMetrics(3, 3, 2);
    EXPECT_NEAR(metrics.headLength, 5.4, 1e-12);
    EXPECT_NEAR(metrics.setBack, 2.0591260281974, 1e-12);
    // The kind does not alter the metrics here: arrow and triangle give the same result as the
    // call without a kind.
    EXPECT_EQ(LineStrokeGeometry::arrowheadMetrics(LayoutLineEndKind::arrow, 3, 3, 2), metrics);
    EXPECT_EQ(LineStrokeGeometry::arrowheadMetrics(LayoutLineEndKind::triangle, 3, 3, 2), metrics);

    // Without a half-width there is no set-back.
    EXPECT_EQ(LineStrokeGeometry::arrowheadMetrics(0, 3, 2).setBack, 0);
    // The half-width is a divisor in the set-back, and it becomes zero when either the end width
    // or the stroke width is zero. Both must give 0 and not infinity or NaN.
    EXPECT_EQ(LineStrokeGeometry::arrowheadMetrics(3, 3, 0).setBack, 0);
}

TEST(LineStrokeGeometryTest, NoticeTexts) {
    // The absence of a status and a fully adjusted outline need no message. The other three
    // statuses each return a text, compared here in full.
    EXPECT_EQ(LineStrokeGeometry::notice(Status::none), std::nullopt);
    EXPECT_EQ(LineStrokeGeometry::notice(Status::adjusted), std::nullopt);
    // clang-format off
    EXPECT_EQ(LineStrokeGeometry::notice(Status::approximatedCurve),
              "閉じた曲線の破線位置は出力用の輪郭で近似します。PowerPointの曲線細分化・出力倍率・画面描画による位置差は近似として残ります。");
    EXPECT_EQ(LineStrokeGeometry::notice(Status::unresolved),
              "閉じた輪郭の破線位相はPowerPointの配置規約と一致しない場合があります。");
    EXPECT_EQ(LineStrokeGeometry::notice(Status::budgetExceeded),
              "閉じた輪郭の細分または破線展開が50,000区間の累積上限、または細分深度16を超えるため、標準の破線描画で代替します。");
    // clang-format on
}

// ---- Splitting and trimming ------------------------------------------------------------------

TEST(LineStrokeGeometryTest, TriangleEndsOnAStraightLine) {
    Commands line{Command::move({0, 0}), Command::line({10, 0})};

    auto wide = subpaths(line, arrowed(2, true, true));
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].original, line);
    EXPECT_TRUE(wide[0].shaft.empty()) << "trims of 5 and 5 consume the whole line";
    // An endpoint pairs the untrimmed end of the line with a point further along it, which gives
    // the decoration its direction. It survives even when the shaft is empty, so the arrowheads
    // can still be placed.
    EXPECT_EQ(wide[0].start, (LineStrokeGeometry::Endpoint{{0, 0}, {10, 0}}));
    EXPECT_EQ(wide[0].end, (LineStrokeGeometry::Endpoint{{10, 0}, {0, 0}}));
    EXPECT_FALSE(wide[0].approximatedCurveTrim);
    EXPECT_EQ(wide[0].closedDashStatus, Status::none);

    auto thin = subpaths(line, arrowed(1, true, true));
    ASSERT_EQ(thin.size(), 1u);
    // At width 1 each triangle takes 3 - 0.5 = 2.5 from its end, leaving the stretch from 2.5 to
    // 7.5.
    EXPECT_EQ(thin[0].shaft, (Commands{Command::move({2.5, 0}), Command::line({7.5, 0})}));

    auto endOnly = subpaths(line, arrowed(1, false, true));
    EXPECT_EQ(endOnly[0].shaft, (Commands{Command::move({0, 0}), Command::line({7.5, 0})}));
    EXPECT_TRUE(endOnly[0].start.has_value()) << "an endpoint exists even where no decoration is drawn";

    // Shapes that may not carry line ends keep their outline and have no endpoints.
    auto frame = subpaths(line, arrowed(1, true, true), false);
    EXPECT_EQ(frame[0].shaft, line);
    EXPECT_FALSE(frame[0].start);
    EXPECT_FALSE(frame[0].end);
}

TEST(LineStrokeGeometryTest, TrimSpansSegmentsAndSkipsDegenerateDirections) {
    // A zero-length first line gives no direction; the start looks into the next segment.
    Commands path{Command::move({0, 0}), Command::line({0, 0}), Command::line({4, 0}), Command::line({4, 4}),
                  Command::line({4, 4})};
    // The two decorations differ in kind and length so that the trims differ and a mix-up of start
    // and end would show.
    auto result =
        subpaths(path, LayoutStroke(black, 1, {}, true, true, LayoutLineEnd{LayoutLineEndKind::triangle, 3, 5},
                                    LayoutLineEnd{LayoutLineEndKind::stealth, 3, 2}));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].start, (LineStrokeGeometry::Endpoint{{0, 0}, {4, 0}}));
    // Looking back from the end, the last line has no length, so the direction comes from the line
    // before it, which starts at (4, 0).
    EXPECT_EQ(result[0].end, (LineStrokeGeometry::Endpoint{{4, 4}, {4, 0}}));
    // Start trim 4.5 (triangle, length 5), end trim 1.2 (stealth, length 2): from (4, 0.5) to (4, 2.8).
    ASSERT_EQ(result[0].shaft.size(), 2u);
    EXPECT_EQ(endOf(result[0].shaft[0]).x, 4);
    EXPECT_NEAR(endOf(result[0].shaft[0]).y, 0.5, 1e-12);
    EXPECT_NEAR(endOf(result[0].shaft[1]).y, 2.8, 1e-12);
    EXPECT_EQ(endOf(result[0].shaft[1]).x, 4);
}

TEST(LineStrokeGeometryTest, TrimmedCubicIsMeasuredOnChordsAndSplit) {
    // The curve is a mirror image of itself about x = 50, and its control points lie straight
    // above its ends. Both facts give checks that need no exact arc length.
    Command curve = Command::cubic({0, 40}, {100, 40}, {100, 0});
    Commands path{Command::move({0, 0}), curve};
    auto result = subpaths(path, arrowed(1, true, true));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0].approximatedCurveTrim);
    // On a curve the direction point is the neighbouring control point, not the far end, because a
    // cubic leaves its end along that line.
    EXPECT_EQ(result[0].start, (LineStrokeGeometry::Endpoint{{0, 0}, {0, 40}}));
    EXPECT_EQ(result[0].end, (LineStrokeGeometry::Endpoint{{100, 0}, {100, 40}}));

    ASSERT_EQ(result[0].shaft.size(), 2u);
    ASSERT_EQ(result[0].shaft[1].kind(), Command::Kind::cubic);
    const auto& piece = std::get<Command::Cubic>(result[0].shaft[1].value);
    LayoutPoint first = endOf(result[0].shaft[0]);
    // Both ends move 2.5 along the curve, which leaves each end nearly vertically.
    EXPECT_NEAR(distance(first, {0, 0}), 2.5, 0.05);
    // Lengths along the curve are summed from chords, and the check itself measures a straight
    // distance, so 2.5 is met only approximately.
    EXPECT_NEAR(distance(piece.end, {100, 0}), 2.5, 0.05);
    EXPECT_NEAR(first.x, 0, 0.2);
    EXPECT_NEAR(piece.end.x, 100, 0.2);
    // The retained piece is symmetric, as the curve is.
    EXPECT_NEAR(first.x + piece.end.x, 100, 1e-9);
    // Equal trims at both ends must keep the mirror symmetry, so matching x values add up to 100.
    // This holds far more tightly than the distances, since the chord error is the same on both
    // sides.
    EXPECT_NEAR(piece.control1.x + piece.control2.x, 100, 1e-9);

    // A curve with no line ends keeps its commands and reports no trim.
    auto plain = subpaths(path, arrowed(1, false, false));
    EXPECT_EQ(plain[0].shaft, path);
    EXPECT_FALSE(plain[0].approximatedCurveTrim);
}

TEST(LineStrokeGeometryTest, TrimmedQuadraticStaysAQuadratic) {
    Commands path{Command::move({0, 0}), Command::line({10, 0}), Command::quadratic({20, 0}, {20, 10})};
    auto result = subpaths(path, arrowed(2, true, false));
    ASSERT_EQ(result[0].shaft.size(), 3u);
    // The trim of 5 ends halfway along the first line, so the quadratic after it must come through
    // with its kind and points untouched.
    EXPECT_EQ(result[0].shaft[0], Command::move({5, 0}));
    EXPECT_EQ(result[0].shaft[1], Command::line({10, 0}));
    EXPECT_EQ(result[0].shaft[2], Command::quadratic({20, 0}, {20, 10}));
    // The flag is set although the cut itself falls on a straight line: it is enough that a
    // trimmed path contains a curve.
    EXPECT_TRUE(result[0].approximatedCurveTrim);
}

TEST(LineStrokeGeometryTest, SplittingIntoSubpaths) {
    // A move followed only by a close is a closed subpath without segments.
    auto closedPoint = subpaths({Command::move({1, 1}), Command::close()}, stroke(1, {2, 2}, LayoutLineCap::square));
    ASSERT_EQ(closedPoint.size(), 1u);
    EXPECT_EQ(closedPoint[0].original, (Commands{Command::move({1, 1}), Command::close()}));
    EXPECT_EQ(closedPoint[0].shaft, closedPoint[0].original);
    // There is no closing edge with any length to start the dashes on, so the dashed subpath is
    // reported as unresolved and kept as it is.
    EXPECT_EQ(closedPoint[0].closedDashStatus, Status::unresolved);
    EXPECT_FALSE(closedPoint[0].start);

    // Drawing before any move, and a close without a point, are dropped.
    auto dropped = subpaths({Command::close(), Command::line({5, 5}), Command::cubic({1, 1}, {2, 2}, {3, 3}),
                             Command::move({0, 0}), Command::line({10, 0})},
                            stroke(1));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].original, (Commands{Command::move({0, 0}), Command::line({10, 0})}));

    // After a close, drawing goes on from the subpath start with an implicit move.
    auto continued = subpaths({Command::move({0, 0}), Command::line({10, 0}), Command::close(), Command::line({0, 10})},
                              arrowed(1, false, true));
    // The close ends the first subpath, and the line after it opens a second one whose move to (0,
    // 0) is added by the splitter. Only the second is open, so only it has endpoints and is
    // shortened, from 10 to 7.5.
    ASSERT_EQ(continued.size(), 2u);
    EXPECT_EQ(continued[0].original, (Commands{Command::move({0, 0}), Command::line({10, 0}), Command::close()}));
    EXPECT_FALSE(continued[0].start);
    EXPECT_FALSE(continued[0].end);
    EXPECT_EQ(continued[1].original, (Commands{Command::move({0, 0}), Command::line({0, 10})}));
    EXPECT_EQ(continued[1].start, (LineStrokeGeometry::Endpoint{{0, 0}, {0, 10}}));
    EXPECT_EQ(continued[1].shaft, (Commands{Command::move({0, 0}), Command::line({0, 7.5})}));

    // A second close right after a close makes a closed subpath at the start point; moves alone
    // make open subpaths without endpoints.
    auto repeated = subpaths({Command::move({3, 3}), Command::line({6, 3}), Command::close(), Command::close(),
                              Command::move({8, 8}), Command::move({9, 9})},
                             arrowed(1, true, true));
    // The four are the closed line, the closed point at (3, 3), and one subpath for each of the
    // two moves. A move followed by another move is therefore kept, not merged into the next.
    ASSERT_EQ(repeated.size(), 4u);
    EXPECT_EQ(repeated[1].original, (Commands{Command::move({3, 3}), Command::close()}));
    EXPECT_EQ(repeated[2].original, (Commands{Command::move({8, 8})}));
    EXPECT_EQ(repeated[2].shaft, repeated[2].original);
    EXPECT_FALSE(repeated[2].start);
    EXPECT_FALSE(repeated[3].end);

    EXPECT_TRUE(subpaths({}, stroke(1)).empty());
}

// ---- Closed outlines ---------------------------------------------------------------------------

TEST(LineStrokeGeometryTest, SquareCappedDashedRectangle) {
    // Only a square cap qualifies for the reordering checked here. At width 2 the drawn dash of 6
    // is a stroked length of 4 with 1 added at either end.
    LayoutStroke dashed = stroke(2, {6, 2}, LayoutLineCap::square);

    Commands fourLines{Command::move({0, 0}),  Command::line({100, 0}), Command::line({100, 50}),
                       Command::line({0, 50}), Command::line({0, 0}),   Command::close()};
    auto explicitEdge = subpaths(fourLines, dashed);
    ASSERT_EQ(explicitEdge.size(), 1u);
    // The fourth line already returns to (0, 0), so the close adds an edge of zero length. The
    // outline looks the same as the one below, but it has no closing edge to begin with and stays
    // unresolved.
    EXPECT_EQ(explicitEdge[0].closedDashStatus, Status::unresolved);
    EXPECT_EQ(explicitEdge[0].shaft, fourLines);
    EXPECT_EQ(explicitEdge[0].dashPhase, 0);

    Commands threeLines{Command::move({0, 0}), Command::line({100, 0}), Command::line({100, 50}),
                        Command::line({0, 50}), Command::close()};
    auto closingEdge = subpaths(threeLines, dashed);
    ASSERT_EQ(closingEdge.size(), 1u);
    EXPECT_EQ(closingEdge[0].closedDashStatus, Status::adjusted);
    // The phase is minus half the stroke width, which makes up for the cap reaching that far back
    // before the first dash.
    EXPECT_EQ(closingEdge[0].dashPhase, -1);
    EXPECT_EQ(closingEdge[0].original, threeLines);
    // The closing edge from (0, 50) to (0, 0) is written out as the first line, and the other
    // edges follow in their old order. The shaft therefore starts and ends at (0, 50), and its
    // close no longer adds any length.
    EXPECT_EQ(closingEdge[0].shaft, (Commands{Command::move({0, 50}), Command::line({0, 0}), Command::line({100, 0}),
                                              Command::line({100, 50}), Command::line({0, 50}), Command::close()}));
    EXPECT_FALSE(closingEdge[0].start);
    EXPECT_FALSE(closingEdge[0].approximatedCurveTrim);

    // Other caps, and a closed outline without dashes, are left alone.
    struct Case {
        LayoutStroke stroke;
        Status expected;
    };
    // A width of zero or infinity is unresolved, while a negative or NaN dash entry is reported as
    // budgetExceeded. A closed outline without dashes has nothing to place, so its status is none
    // even with a square cap.
    const Case others[] = {
        {stroke(2, {6, 2}, LayoutLineCap::round), Status::unresolved},
        {stroke(2, {6, 2}, LayoutLineCap::flat), Status::unresolved},
        {stroke(2, {6, 2}), Status::unresolved},
        {stroke(0, {6, 2}, LayoutLineCap::square), Status::unresolved},
        {stroke(std::numeric_limits<double>::infinity(), {6, 2}, LayoutLineCap::square), Status::unresolved},
        {stroke(2, {}, LayoutLineCap::square), Status::none},
        {stroke(2, {6, -5}, LayoutLineCap::square), Status::budgetExceeded},
        {stroke(2, {std::numeric_limits<double>::quiet_NaN(), 2}, LayoutLineCap::square), Status::budgetExceeded},
    };
    for (const Case& c : others) {
        auto result = subpaths(threeLines, c.stroke);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].closedDashStatus, c.expected) << "width " << c.stroke.width;
        // Whatever the reason, an outline that is not adjusted must keep its own commands and a
        // zero phase; a changed phase on an unchanged outline would shift the dashes.
        EXPECT_EQ(result[0].shaft, threeLines);
        EXPECT_EQ(result[0].dashPhase, 0);
    }
}

// Four cubics around (cx, cy) starting and ending at (cx + rx, cy).
Commands ellipse(double cx, double cy, double rx, double ry) {
    // This fraction of the radius places each control point so that one cubic follows a quarter
    // ellipse closely enough for the radius check of 1e-3 in the flattening test.
    const double k = 0.5522847498307936;
    return {Command::move({cx + rx, cy}),
            Command::cubic({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry}),
            Command::cubic({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy}),
            Command::cubic({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry}),
            Command::cubic({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy}),
            Command::close()};
}

TEST(LineStrokeGeometryTest, DottedEllipseIsFlattenedInOutputSpace) {
    Commands outline = ellipse(50, 25, 50, 25);
    // The dash equals the width, so allowing for the caps leaves a dash of zero length and each
    // mark is just the two cap halves, a square dot. That is the case in which a curved outline is
    // flattened.
    LayoutStroke dotted = stroke(2, {2, 6}, LayoutLineCap::square);

    auto flattened = subpaths(outline, dotted, true, LayoutTransform::scaling(2, 2));
    ASSERT_EQ(flattened.size(), 1u);
    const auto& subpath = flattened[0];
    EXPECT_EQ(subpath.closedDashStatus, Status::approximatedCurve);
    EXPECT_EQ(subpath.dashPhase, -1);
    EXPECT_EQ(subpath.original, outline);
    ASSERT_GT(subpath.shaft.size(), 20u);
    // move P, line S, line to every flattened point after S (ending at P), close.
    LayoutPoint p = endOf(subpath.shaft[0]);
    // The second command returns to the ellipse's own start, (50 + 50, 25). The short piece before
    // it, from P to that point, plays the part that the closing edge plays for a polygon.
    EXPECT_EQ(subpath.shaft[1], Command::line({100, 25}));
    EXPECT_EQ(subpath.shaft[subpath.shaft.size() - 2], Command::line(p));
    EXPECT_EQ(subpath.shaft.back(), Command::close());
    // Flattening ends where it began. Keeping that last point would make the first line zero
    // length, so P has to be the last point that differs from the start.
    EXPECT_GT(distance(p, {100, 25}), 1e-6) << "the point back at the start is dropped";
    // The loop leaves out the opening move and the final close, so everything it meets has to be a
    // line.
    for (std::size_t i = 1; i + 1 < subpath.shaft.size(); ++i) {
        ASSERT_EQ(subpath.shaft[i].kind(), Command::Kind::line);
        LayoutPoint q = endOf(subpath.shaft[i]);
        // Dividing by the two radii turns the ellipse into a unit circle, so a single bound serves
        // every direction.
        double radius = std::hypot((q.x - 50) / 50, (q.y - 25) / 25);
        EXPECT_NEAR(radius, 1, 1e-3);
    }

    // A finer output transform needs more points.
    auto finer = subpaths(outline, dotted, true, LayoutTransform::scaling(20, 20));
    // Flatness is judged after the output transform, so a scale ten times larger splits the same
    // curves further.
    EXPECT_GT(finer[0].shaft.size(), subpath.shaft.size());

    // Without an output transform (or with a singular one) it is not a dotted case, and the
    // closing edge is empty.
    for (std::optional<LayoutTransform> transform :
         {std::optional<LayoutTransform>(), std::optional<LayoutTransform>(LayoutTransform::scaling(0, 1))}) {
        // Flattening needs a usable output scale. Scaling x by 0 squashes the outline to a line,
        // and the result must match that of passing no transform.
        auto plain = subpaths(outline, dotted, true, transform);
        EXPECT_EQ(plain[0].closedDashStatus, Status::unresolved);
        EXPECT_EQ(plain[0].shaft, outline);
        EXPECT_EQ(plain[0].dashPhase, 0);
    }

    // Dashes longer than the width are not dots: unresolved for the empty closing edge.
    auto dashed = subpaths(outline, stroke(2, {4, 6}, LayoutLineCap::square), true, LayoutTransform::scaling(2, 2));
    // A dash of 4 at width 2 keeps a stroked length of 2 once the caps are allowed for, so it is
    // not a dot. The ellipse ends on its own start point, which leaves no closing edge to fall
    // back on.
    EXPECT_EQ(dashed[0].closedDashStatus, Status::unresolved);
}

TEST(LineStrokeGeometryTest, CurvedOutlineWithAClosingEdgeIsReordered) {
    Commands half{Command::move({0, 0}), Command::cubic({0, 20}, {40, 20}, {40, 0}), Command::close()};
    auto result = subpaths(half, stroke(1, {3, 1}, LayoutLineCap::square));
    // No transform is passed and the cubic is kept whole. The status still reports an
    // approximation because the outline contains a curve, where the straight-sided rectangle was
    // reported as adjusted.
    EXPECT_EQ(result[0].closedDashStatus, Status::approximatedCurve);
    EXPECT_EQ(result[0].dashPhase, -0.5);
    EXPECT_EQ(result[0].shaft, (Commands{Command::move({40, 0}), Command::line({0, 0}),
                                         Command::cubic({0, 20}, {40, 20}, {40, 0}), Command::close()}));
}

TEST(LineStrokeGeometryTest, DashIntervalBudget) {
    // Dashes of period 3 round a million-point outline: far more than 50,000 intervals.
    Commands huge{Command::move({0, 0}), Command::line({1e6, 0}), Command::line({1e6, 1e6}), Command::close()};
    // Allowing for the caps turns this into {0.5, 2.5}, which leaves the period at 3. The outline
    // is about 3.41 million long, or over 1.1 million periods.
    LayoutStroke tiny = stroke(2, {2.5, 0.5}, LayoutLineCap::square);
    auto over = subpaths(huge, tiny);
    EXPECT_EQ(over[0].closedDashStatus, Status::budgetExceeded);
    EXPECT_EQ(over[0].shaft, huge);
    EXPECT_EQ(over[0].dashPhase, 0);

    // Triangles with sides 30,000, 40,000, 50,000 each need 40,001 intervals: the first fits, the
    // second does not fit in what is left, a small third one still does.
    Commands large{Command::move({0, 0}), Command::line({30000, 0}), Command::line({30000, 40000}), Command::close()};
    // Its sides are 30, 40 and a closing edge of 50, so the perimeter of 120 needs 41 intervals by
    // the same count.
    Commands small{Command::move({0, 0}), Command::line({30, 0}), Command::line({30, 40}), Command::close()};
    Commands three = large;
    // Each copy starts with its own move, so joining the lists gives three separate subpaths
    // handled in order within one call.
    three.insert(three.end(), large.begin(), large.end());
    three.insert(three.end(), small.begin(), small.end());
    auto shared = subpaths(three, tiny);
    ASSERT_EQ(shared.size(), 3u);
    EXPECT_EQ(shared[0].closedDashStatus, Status::adjusted);
    EXPECT_EQ(shared[1].closedDashStatus, Status::budgetExceeded);
    EXPECT_EQ(shared[1].shaft, large);
    // After the first triangle 9,999 of the 50,000 intervals are left. The second needs 40,001 and
    // fails, but it does not use up the remainder, so the 41 of the small one are still available.
    EXPECT_EQ(shared[2].closedDashStatus, Status::adjusted);

    // Each call has a budget of its own.
    EXPECT_EQ(subpaths(large, tiny)[0].closedDashStatus, Status::adjusted);
}

TEST(LineStrokeGeometryTest, FlatteningBudgetAndDepth) {
    // With a gap of 1000 the period is longer than the circumference of about 628, so dash
    // intervals hardly count and the points made by flattening are what fill the budget.
    LayoutStroke dotted = stroke(2, {2, 1000}, LayoutLineCap::square);
    Commands circle = ellipse(0, 0, 100, 100);
    // The scale turns a radius of 100 into 5 million in output space, which forces very fine
    // splitting without passing the limit for a single circle.
    LayoutTransform fine = LayoutTransform::scaling(50000, 50000);

    auto one = subpaths(circle, dotted, true, fine);
    ASSERT_EQ(one[0].closedDashStatus, Status::approximatedCurve);
    std::size_t points = one[0].shaft.size() - 3;  // move, line S, close
    // The lower bound matters for the next step: more than 25,000 points for one circle guarantees
    // that two of them cannot fit into 50,000.
    EXPECT_GT(points, 25000u);
    EXPECT_LE(points, 50000u);

    // Two such circles in one call exceed the shared 50,000 points.
    Commands two = circle;
    two.insert(two.end(), circle.begin(), circle.end());
    auto shared = subpaths(two, dotted, true, fine);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].closedDashStatus, Status::approximatedCurve);
    EXPECT_EQ(shared[1].closedDashStatus, Status::budgetExceeded);
    // The second circle falls back to its original cubics, not to a partly flattened outline,
    // while the first keeps its result.
    EXPECT_EQ(shared[1].shaft, circle);
    EXPECT_EQ(shared[1].dashPhase, 0);

    // A curve that is not flat after 16 halvings fails whatever the budget.
    auto deep = subpaths(circle, dotted, true, LayoutTransform::scaling(1e12, 1e12));
    EXPECT_EQ(deep[0].closedDashStatus, Status::budgetExceeded);

    // A point that is not finite gives standard dashing.
    Commands broken = circle;
    // Index 0 is the move, so index 2 is the second cubic. It still ends at (-100, 0), where the
    // third one begins, so the infinite control point is the only thing that can break the
    // outline.
    broken[2] = Command::cubic({-55, 100}, {-100, std::numeric_limits<double>::infinity()}, {-100, 0});
    EXPECT_EQ(subpaths(broken, dotted, true, LayoutTransform::scaling(2, 2))[0].closedDashStatus,
              Status::budgetExceeded);
}

}  // namespace
}  // namespace quillary::layout::line_stroke_geometry_test
