#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/page_turn/spread_turn_renderer.h"
#include "app/page_turn/tests/page_turn_test_images.h"

namespace quillary::page_turn::spread_turn_renderer_test {
namespace {

using testing::taggedImage;

constexpr std::uint8_t fromTag = 10;
constexpr std::uint8_t toTag = 240;

// Which spread a pixel came from, and from where in it.
struct Source {
    std::uint8_t tag;
    int x;
    int y;
    bool operator==(const Source&) const = default;
};
Source sourceOf(const PageImage& image, int x, int y) {
    const auto pixel = image.pixel(x, y);
    return {pixel.blue, pixel.red, pixel.green};
}

TEST(SpreadStripsTest, FortyEightOverlappingStripsCutOnce) {
    SharedPageImage half = taggedImage(101, 30, fromTag);
    const std::vector<SharedPageImage> strips = cutSpreadStrips(half);
    ASSERT_EQ(strips.size(), 48u);
    // 101 / 48 rounded up, one more: 4 wide from 101 × i / 48, widened to whole pixels.
    EXPECT_EQ(sourceOf(*strips[0], 0, 0), (Source{fromTag, 0, 0}));
    EXPECT_EQ(strips[0]->width(), 4);
    EXPECT_EQ(sourceOf(*strips[1], 0, 0).x, 2);
    EXPECT_EQ(strips[1]->width(), 5);
    EXPECT_EQ(sourceOf(*strips[24], 0, 0).x, 50);
    EXPECT_EQ(strips[24]->width(), 5);
    // The last ones are cut at the half's edge.
    EXPECT_EQ(sourceOf(*strips[47], 0, 0).x, 98);
    EXPECT_EQ(strips[47]->width(), 3);
    for (const SharedPageImage& strip : strips) EXPECT_EQ(strip->height(), 30);
    // A half too narrow to cut stands for each strip whole.
    SharedPageImage sliver = taggedImage(1, 30, fromTag);
    for (const SharedPageImage& strip : cutSpreadStrips(sliver)) EXPECT_TRUE(strip == sliver || strip->width() == 1);
}

TEST(SpreadTurnRendererTest, TheStripsComeFromTheMovingAndTheRevealedSpread) {
    SharedPageImage from = taggedImage(200, 80, fromTag);
    SharedPageImage to = taggedImage(200, 80, toTag);
    const GraphicsRect paper{20, 10, 160, 60};
    struct Case {
        bool rightToLeft;
        bool forward;
        Source front;  // the first strip's top-left pixel
        Source back;
    };
    // The paper's halves run from x 20 to 100 and from 100 to 180, y from 10.
    for (const Case& c :
         {Case{false, true, {fromTag, 100, 10}, {toTag, 20, 10}}, Case{true, true, {fromTag, 20, 10}, {toTag, 100, 10}},
          Case{false, false, {toTag, 100, 10}, {fromTag, 20, 10}},
          Case{true, false, {toTag, 20, 10}, {fromTag, 100, 10}}}) {
        SpreadTurnRenderer renderer(from, to, c.rightToLeft, c.forward, paper);
        ASSERT_EQ(renderer.front().size(), 48u);
        ASSERT_EQ(renderer.back().size(), 48u);
        EXPECT_EQ(sourceOf(*renderer.front()[0], 0, 0), c.front) << c.rightToLeft << c.forward;
        EXPECT_EQ(sourceOf(*renderer.back()[0], 0, 0), c.back) << c.rightToLeft << c.forward;
        EXPECT_EQ(renderer.front()[0]->height(), 60);
    }
}

TEST(SpreadTurnRendererTest, TheEndsAnswerTheSpreadsThemselves) {
    SharedPageImage from = taggedImage(200, 80, fromTag);
    SharedPageImage to = taggedImage(200, 80, toTag);
    SpreadTurnRenderer renderer(from, to, false, true, {0, 0, 200, 80});
    for (double p : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) EXPECT_EQ(renderer.frame(p), from);
    for (double p : {1.0, 2.0}) EXPECT_EQ(renderer.frame(p), to);
}

TEST(SpreadTurnRendererTest, InARightToLeftBookTheLeftPageTurnsWithItsStripsMirrored) {
    SharedPageImage from = taggedImage(200, 80, fromTag);
    SharedPageImage to = taggedImage(200, 80, toTag);
    const GraphicsRect paper{0, 0, 200, 80};
    SpreadTurnRenderer leftToRight(from, to, false, true, paper);
    SpreadTurnRenderer rightToLeft(from, to, true, true, paper);
    const double reach = std::cos(std::numbers::pi / 4) * 100;

    const auto early = rightToLeft.layout(0.25);
    EXPECT_EQ(early.revealed, (GraphicsRect{0, 0, 100, 80}));
    EXPECT_NEAR(early.sheet.x, 100 - reach, 1e-9);
    EXPECT_NEAR(early.sheet.maxX(), 100, 1e-9);
    EXPECT_FALSE(early.backShows);
    EXPECT_NEAR(early.shadowOffset.x, -5 * std::sin(std::numbers::pi / 4), 1e-9);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(early.strips[std::size_t(i)].index, 47 - i);
    // The strip by the spine is the turning page's own edge by the spine, and darkest.
    EXPECT_NEAR(early.strips[0].rect.maxX(), 100.5, 1e-9);
    EXPECT_GT(early.strips[0].darkness, early.strips[47].darkness);

    const auto leftEarly = leftToRight.layout(0.25);
    EXPECT_EQ(leftEarly.revealed, (GraphicsRect{100, 0, 100, 80}));
    EXPECT_NEAR(leftEarly.sheet.x, 100, 1e-9);
    EXPECT_NEAR(leftEarly.sheet.maxX(), 100 + reach, 1e-9);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(leftEarly.strips[std::size_t(i)].index, i);

    // Past the middle the back strips open over the other half, still mirrored for right to left.
    const auto late = rightToLeft.layout(0.75);
    EXPECT_TRUE(late.backShows);
    EXPECT_NEAR(late.sheet.x, 100, 1e-9);
    EXPECT_NEAR(late.sheet.maxX(), 100 + reach, 1e-9);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(late.strips[std::size_t(i)].index, i);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(leftToRight.layout(0.75).strips[std::size_t(i)].index, 47 - i);

    // In pixels: the right page stays, the left one shows the next spread beyond the sheet.
    SharedPageImage frame = rightToLeft.frame(0.25);
    EXPECT_EQ(sourceOf(*frame, 5, 40), (Source{toTag, 5, 40}));
    EXPECT_EQ(sourceOf(*frame, 190, 40), (Source{fromTag, 190, 40}));
}

TEST(SpreadTurnRendererTest, InTheMiddleTheTurningPageIsOnePixelWideAndTheBackTakesOver) {
    SharedPageImage from = taggedImage(200, 80, fromTag);
    SharedPageImage to = taggedImage(200, 80, toTag);
    for (bool rightToLeft : {false, true}) {
        SpreadTurnRenderer renderer(from, to, rightToLeft, true, {0, 0, 200, 80});
        const auto middle = renderer.layout(0.5);
        EXPECT_DOUBLE_EQ(middle.q, 0.5);
        EXPECT_TRUE(middle.backShows);
        EXPECT_DOUBLE_EQ(middle.sheet.width, 1);
        EXPECT_NEAR(middle.sheet.x, 100, 1e-9);
        for (const auto& strip : middle.strips) EXPECT_NEAR(strip.rect.width, 0.5, 1e-9);
        // The bulge at its largest: 2.5 % of the height in the middle strip.
        EXPECT_NEAR(middle.strips[24].rect.height, 82, 1e-9);
        EXPECT_NEAR(middle.strips[24].rect.y, -1, 1e-9);
        EXPECT_DOUBLE_EQ(middle.shadowBlur, 12);

        // Away from the spine: the page that stays and, on the turned side, the spread beneath.
        SharedPageImage frame = renderer.frame(0.5);
        const int stays = rightToLeft ? 170 : 30;
        const int turned = rightToLeft ? 30 : 170;
        EXPECT_EQ(sourceOf(*frame, stays, 40), (Source{fromTag, stays, 40})) << rightToLeft;
        EXPECT_EQ(sourceOf(*frame, turned, 40), (Source{toTag, turned, 40})) << rightToLeft;
    }
}

TEST(SpreadTurnRendererTest, AtAQuarterTheOtherHalfAwayFromTheSpineIsTheBaseSpread) {
    SharedPageImage from = taggedImage(240, 90, fromTag);
    SharedPageImage to = taggedImage(240, 90, toTag);
    const GraphicsRect paper{20, 5, 200, 80};
    for (bool rightToLeft : {false, true}) {
        for (bool forward : {true, false}) {
            SpreadTurnRenderer renderer(from, to, rightToLeft, forward, paper);
            // A quarter of the way, seen from the moving spread: the base is from going forward,
            // to going back.
            SharedPageImage frame = renderer.frame(forward ? 0.25 : 0.75);
            const std::uint8_t base = forward ? fromTag : toTag;
            for (int y : {0, 30, 89})
                for (int x = 0; x < 90; ++x) {
                    const int px = rightToLeft ? 239 - x : x;
                    ASSERT_EQ(sourceOf(*frame, px, y), (Source{base, px, y})) << rightToLeft << forward << px;
                }
            // The turning sheet lies between the spine and the revealed part of the outer half.
            const int onSheet = rightToLeft ? 110 : 130;
            EXPECT_NE(frame->pixel(onSheet, 45).blue, base == fromTag ? toTag : fromTag);
        }
    }
}

}  // namespace
}  // namespace quillary::page_turn::spread_turn_renderer_test
