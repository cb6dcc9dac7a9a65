#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"

namespace quillary::layout::stroke_drawing_test {
namespace {

using testing::blackPixel;
using testing::Canvas;
using testing::Pixel;
using testing::whitePixel;

using Command = LayoutPathCommand;

const LayoutColor black{0, 0, 0, 1};
const LayoutColor halfBlack{0, 0, 0, 0.5};

const std::string trimNotice = "曲線の線端に接する軸線の短縮は、32区間の弦長とBezier分割で近似します。";
const std::string openArrowNotice = "開いた矢印の先端と丸い翼端を描きます。翼の長さはPowerPoint比較に基づく近似です。";
const std::string unresolvedNotice = "閉じた輪郭の破線位相はPowerPointの配置規約と一致しない場合があります。";
const std::string compoundDashNotice =
    "透明な線と線端を含む複合パスの未確定な閉じた破線は別々に描画するため、重なりの透明度に差が出る場合があります。";

std::vector<Command> segment(LayoutPoint from, LayoutPoint to) { return {Command::move(from), Command::line(to)}; }

LayoutStroke plain(LayoutColor color, double width) { return LayoutStroke(color, width, {}, false, false); }

TEST(StrokeDrawingTest, TranslucentShaftAndHeadCoverTheirOverlapOnce) {
    // Width 4 with a default end arrow: the head's base lies 12 behind the tip at x 180, and the
    // shaft stops 10 behind it, so both cover x 168…170.
    auto path = segment({20, 50}, {180, 50});
    for (LayoutColor color : {black, halfBlack}) {
        Canvas canvas(200, 100);
        LayoutStroke stroke = plain(color, 4);
        stroke.endArrow = true;
        auto notices = SlideRenderer::strokePath(stroke, path, canvas.context, true);
        EXPECT_TRUE(notices.empty());
        Pixel expected = color.alpha == 1 ? blackPixel : Pixel{128, 128, 128, 255};
        EXPECT_PIXEL(canvas, 100, 50, expected);  // shaft only
        EXPECT_PIXEL(canvas, 169, 50, expected);  // shaft and head
        EXPECT_PIXEL(canvas, 175, 50, expected);  // head only
        EXPECT_PIXEL(canvas, 169, 46, expected);  // head beside the shaft
        EXPECT_NO_THROW(canvas.context.checkStatus());
    }
}

TEST(StrokeDrawingTest, BooleanArrowIsATriangleThreeWidthsLongAndWide) {
    // Width 10: the head spans 30 back from the tip at x 220 and 15 to each side of the axis at y 100.
    Canvas canvas(260, 200);
    LayoutStroke stroke = plain(black, 10);
    stroke.endArrow = true;
    auto path = segment({20, 100}, {220, 100});
    SlideRenderer::strokePath(stroke, path, canvas.context, true);
    EXPECT_PIXEL(canvas, 215, 100, blackPixel);
    EXPECT_PIXEL(canvas, 222, 100, whitePixel);
    EXPECT_PIXEL(canvas, 191, 87, blackPixel);  // 29 back: 14.5 to each side
    EXPECT_PIXEL(canvas, 191, 112, blackPixel);
    EXPECT_PIXEL(canvas, 191, 84, whitePixel);
    EXPECT_PIXEL(canvas, 188, 87, whitePixel);  // behind the base only the shaft (y 95…105)
    EXPECT_PIXEL(canvas, 188, 100, blackPixel);

    // Without the open-line flag (shape outlines) there are no heads.
    Canvas closed(260, 200);
    SlideRenderer::strokePath(stroke, path, closed.context, false);
    EXPECT_PIXEL(closed, 191, 87, whitePixel);
    EXPECT_PIXEL(closed, 219, 100, blackPixel);
}

TEST(StrokeDrawingTest, StealthNotchLiesSixTenthsOfItsLengthBehindTheTip) {
    // 2 pt wide, length and width factors 3: L = 6, H = 3, notch at 3.6 behind the tip. Drawn at
    // ten pixels per point.
    LayoutStroke stroke = plain(black, 2);
    stroke.endDecoration = LayoutLineEnd{LayoutLineEndKind::stealth, 3, 3};
    {
        // A line shorter than the set-back has no shaft: only the head is drawn.
        Canvas canvas(200, 100);
        ASSERT_TRUE(canvas.context.scale(10, 10));
        auto path = segment({11, 5}, {14, 5});
        SlideRenderer::strokePath(stroke, path, canvas.context, true);
        EXPECT_PIXEL(canvas, 140 - 34, 50, blackPixel);       // 3.4 pt behind the tip, in front of the notch
        EXPECT_PIXEL(canvas, 140 - 39, 50, whitePixel);       // 3.8…3.9 pt behind it, inside the notch
        EXPECT_PIXEL(canvas, 140 - 51, 50 + 21, blackPixel);  // a wing, 5 pt back
    }
    {
        // With a shaft it ends at the notch; the wings stand clear of it.
        Canvas canvas(200, 100);
        ASSERT_TRUE(canvas.context.scale(10, 10));
        auto path = segment({2, 5}, {14, 5});
        SlideRenderer::strokePath(stroke, path, canvas.context, true);
        EXPECT_PIXEL(canvas, 140 - 39, 50, blackPixel);
        EXPECT_PIXEL(canvas, 140 - 55, 50 + 17, whitePixel);
        EXPECT_PIXEL(canvas, 140 - 51, 50 + 21, blackPixel);
    }
}

TEST(StrokeDrawingTest, HeadsOfEveryKindAtBothEnds) {
    // Width 10, factors 3 (L = 30, H = 15), on a line from x 60 to 200 at y 100; the start head
    // points left.
    struct Case {
        LayoutLineEndKind kind;
        std::vector<std::pair<int, int>> inked;
        std::vector<std::pair<int, int>> clear;
    };
    const Case cases[] = {
        {LayoutLineEndKind::triangle, {{62, 100}, {89, 87}, {196, 100}}, {{58, 100}, {202, 100}}},
        {LayoutLineEndKind::diamond, {{47, 100}, {212, 100}, {200, 87}}, {{43, 100}, {217, 100}}},
        {LayoutLineEndKind::oval, {{47, 100}, {212, 100}, {200, 87}}, {{43, 100}, {217, 100}, {212, 88}}},
        {LayoutLineEndKind::stealth, {{62, 100}, {196, 100}, {80, 92}}, {{58, 100}, {202, 100}}},
        // Open wings: the shaft stops short of the tip and the wings end in round caps.
        {LayoutLineEndKind::arrow, {{196, 100}, {172, 109}, {159, 116}}, {{206, 100}, {190, 118}}},
    };
    for (const Case& c : cases) {
        Canvas canvas(260, 200);
        LayoutStroke stroke = plain(black, 10);
        stroke.startDecoration = LayoutLineEnd{c.kind, 3, 3};
        stroke.endDecoration = LayoutLineEnd{c.kind, 3, 3};
        auto path = segment({60, 100}, {200, 100});
        auto notices = SlideRenderer::strokePath(stroke, path, canvas.context, true);
        for (auto [x, y] : c.inked) EXPECT_PIXEL(canvas, x, y, blackPixel) << "kind " << int(c.kind);
        for (auto [x, y] : c.clear) EXPECT_PIXEL(canvas, x, y, whitePixel) << "kind " << int(c.kind);
        EXPECT_EQ(notices,
                  c.kind == LayoutLineEndKind::arrow ? std::vector{openArrowNotice} : std::vector<std::string>{});
    }
}

TEST(StrokeDrawingTest, OpenArrowNoticeOnlyWithTheOpenLineFlag) {
    LayoutStroke stroke = plain(black, 2);
    stroke.startDecoration = LayoutLineEnd{LayoutLineEndKind::arrow, 2, 2};
    auto path = segment({10, 10}, {90, 10});
    Canvas canvas(100, 20);
    EXPECT_EQ(SlideRenderer::strokePath(stroke, path, canvas.context, true), std::vector{openArrowNotice});
    EXPECT_TRUE(SlideRenderer::strokePath(stroke, path, canvas.context, false).empty());
}

TEST(StrokeDrawingTest, NoticesOfAllSubpathsOnceInAscendingOrder) {
    // Two trimmed curves and a dashed closed outline with round caps, whose dash start stays.
    LayoutStroke stroke(black, 2, {4, 3}, false, true, std::nullopt, std::nullopt, LayoutLineCap::round);
    std::vector<Command> path{
        Command::move({10, 10}), Command::cubic({30, 0}, {50, 20}, {90, 10}),
        Command::move({10, 40}), Command::quadratic({50, 20}, {90, 40}),
        Command::move({10, 60}), Command::line({90, 60}),
        Command::line({90, 90}), Command::close(),
    };
    Canvas canvas(100, 100);
    auto notices = SlideRenderer::strokePath(stroke, path, canvas.context, true);
    std::vector<std::string> expected{trimNotice, unresolvedNotice};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notices, expected);

    // Translucent, the same outline makes a compound stroke; the dashed closed piece is stroked by
    // itself outside the group, which is reported.
    stroke.color = halfBlack;
    Canvas translucent(100, 100);
    notices = SlideRenderer::strokePath(stroke, path, translucent.context, true);
    expected.push_back(compoundDashNotice);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notices, expected);
    EXPECT_TRUE(std::is_sorted(notices.begin(), notices.end()));
    EXPECT_NO_THROW(translucent.context.checkStatus());
}

TEST(StrokeDrawingTest, DashesCapsAndUnusableWidths) {
    {
        // Square caps reach half the width beyond each dash: [8, 8] is drawn as [4, 12] + caps.
        Canvas canvas(100, 20);
        LayoutStroke stroke(black, 4, {8, 8}, false, false, std::nullopt, std::nullopt, LayoutLineCap::square);
        auto path = segment({10, 10}, {90, 10});
        SlideRenderer::strokePath(stroke, path, canvas.context, false);
        EXPECT_PIXEL(canvas, 9, 10, blackPixel);  // the first cap
        EXPECT_PIXEL(canvas, 15, 10, blackPixel);
        EXPECT_PIXEL(canvas, 21, 10, whitePixel);
        EXPECT_PIXEL(canvas, 27, 10, blackPixel);
    }
    for (double width :
         {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Canvas canvas(100, 20);
        LayoutStroke stroke = plain(black, width);
        stroke.endDecoration = LayoutLineEnd{LayoutLineEndKind::arrow, 3, 3};
        auto path = segment({10, 10}, {90, 10});
        EXPECT_TRUE(SlideRenderer::strokePath(stroke, path, canvas.context, true).empty());
        EXPECT_EQ(canvas.count(whitePixel, 0, 0, 100, 20, 0), 2000) << width;
        EXPECT_NO_THROW(canvas.context.checkStatus());
    }
    {
        // Non-finite geometry and colours draw nothing and leave the context usable.
        Canvas canvas(100, 20);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        LayoutStroke stroke = plain(LayoutColor{nan, 0, 0, 0.5}, 2);
        stroke.endArrow = true;
        SlideRenderer::strokePath(stroke, segment({10, 10}, {90, 10}), canvas.context, true);
        stroke.color = black;
        SlideRenderer::strokePath(stroke, segment({10, 10}, {nan, 10}), canvas.context, true);
        stroke.dash = {nan, -1};
        SlideRenderer::strokePath(stroke, segment({10, 10}, {10, 10}), canvas.context, true);
        EXPECT_EQ(canvas.count(whitePixel, 0, 0, 100, 20, 0), 2000);
        EXPECT_NO_THROW(canvas.context.checkStatus());
        EXPECT_EQ(canvas.context.transform(), AffineTransform{});
    }
}

}  // namespace
}  // namespace quillary::layout::stroke_drawing_test
