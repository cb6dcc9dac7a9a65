/*
 * Tests how a gradient ramp is created, sampled and turned into plain stops, and when a relative
 * rectangle is valid or has an area. Ramps are built through GradientRamp::create, whose result is
 * tested as a condition before most uses, since refused stops give none. Exact comparisons are
 * used where a result must be one of the input colours or come out without rounding; blended
 * values get a tolerance. The shared colours differ in a single channel or in alpha, so expected
 * blends can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "presentation/presentation_model/layout_gradient.h"

namespace quillary::layout::layout_gradient_test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const LayoutColor red{1, 0, 0, 1};
const LayoutColor green{0, 1, 0, 1};
const LayoutColor blue{0, 0, 1, 1};
const LayoutColor white{1, 1, 1, 1};
// Same hue as blue but fully transparent, so its blue must not show up in a blend.
const LayoutColor clearBlue{0, 0, 1, 0};

void expectNear(const LayoutColor& actual, const LayoutColor& expected, double tolerance = 1e-12) {
    EXPECT_NEAR(actual.red, expected.red, tolerance);
    EXPECT_NEAR(actual.green, expected.green, tolerance);
    EXPECT_NEAR(actual.blue, expected.blue, tolerance);
    EXPECT_NEAR(actual.alpha, expected.alpha, tolerance);
}

// Each refused list has one bad value, either a position outside 0 to 1 or a colour channel
// outside that range, NaN and infinity included.
TEST(GradientRampTest, RefusesEmptyAndOutOfRangeStops) {
    EXPECT_FALSE(GradientRamp::create({}));
    const std::vector<LayoutGradientStop> refused[] = {
        {{1.5, red}},
        {{-0.1, red}},
        {{inf, red}},
        {{nan, red}},
        {{0, red}, {1, LayoutColor{2, 0, 0, 1}}},
        {{0, LayoutColor{0, nan, 0, 1}}},
        {{0, LayoutColor{0, 0, -0.01, 1}}},
        {{0, LayoutColor{0, 0, 0, 1.01}}},
        {{0, red}, {0.5, green}, {1, LayoutColor{0, 0, 0, inf}}},
    };
    for (const auto& stops : refused) {
        EXPECT_FALSE(GradientRamp::create(stops)) << stops.back().position;
    }
    // The bounds themselves are fine.
    EXPECT_TRUE(GradientRamp::create({{0, LayoutColor{0, 0, 0, 0}}, {1, white}}));
}

TEST(GradientRampTest, OrdersStopsByPositionKeepingTiesInInputOrder) {
    // Two pairs share a position. Red must stay before white at 0, and green before blue at 0.5,
    // which a sort that is not stable could swap.
    auto ramp = GradientRamp::create({{1, white}, {0, red}, {0.5, green}, {0.5, blue}, {0, white}});
    ASSERT_TRUE(ramp);
    std::vector<LayoutGradientStop> expected{{0, red}, {0, white}, {0.5, green}, {0.5, blue}, {1, white}};
    EXPECT_EQ(ramp->stops(), expected);
}

TEST(GradientRampTest, HardEdgeTakesTheLaterStop) {
    auto ramp = GradientRamp::create({{0, red}, {0.5, green}, {0.5, blue}, {1, white}});
    ASSERT_TRUE(ramp);
    // Compared exactly: at the shared position the colour is the later stop itself, not a blend.
    EXPECT_EQ(ramp->color(0.5), blue);
    LayoutColor below = ramp->color(0.49);
    // 0.49 is 0.98 of the way from 0 to 0.5, so 0.02 of red and 0.98 of green remain.
    expectNear(below, LayoutColor{0.02, 0.98, 0, 1});
    LayoutColor above = ramp->color(0.75);
    // 0.75 lies halfway between the blue stop at 0.5 and the white one at 1.
    expectNear(above, LayoutColor{0.5, 0.5, 1, 1});
}

TEST(GradientRampTest, OutsideAndNonFinitePositions) {
    auto ramp = GradientRamp::create({{0.2, red}, {0.8, blue}});
    ASSERT_TRUE(ramp);
    EXPECT_EQ(ramp->color(-1), red);
    EXPECT_EQ(ramp->color(2), blue);
    EXPECT_EQ(ramp->color(0.8), blue);  // exactly the last position
    // Not finite counts as 0, which lies before the first stop here.
    EXPECT_EQ(ramp->color(nan), red);
    // Positive infinity also gives the first colour, unlike the finite 2 above, which gives the
    // last.
    EXPECT_EQ(ramp->color(inf), red);
    EXPECT_EQ(ramp->color(-inf), red);

    auto fromZero = GradientRamp::create({{0, green}, {1, blue}});
    ASSERT_TRUE(fromZero);
    EXPECT_EQ(fromZero->color(nan), fromZero->color(0));
    EXPECT_EQ(fromZero->color(inf), green);

    auto single = GradientRamp::create({{0.3, green}});
    ASSERT_TRUE(single);
    // With one stop there is nothing to blend, so positions before, at and after it give the same
    // colour.
    for (double t : {-1.0, 0.0, 0.3, 0.9, 2.0, nan}) EXPECT_EQ(single->color(t), green) << t;
}

TEST(GradientRampTest, BlendsInPremultipliedAlpha) {
    auto ramp = GradientRamp::create({{0, red}, {1, clearBlue}});
    ASSERT_TRUE(ramp);
    // Premultiplied red is 1 at the start and 0 at the end, so 0.5 in the middle; divided by the
    // blended alpha of 0.5 it is 1 again. Blue is multiplied by alpha 0 and adds nothing.
    EXPECT_EQ(ramp->color(0.5), (LayoutColor{1, 0, 0, 0.5}));
    // The hue stays red all the way while the opacity falls.
    for (double t : {0.1, 0.3, 0.9, 0.999}) {
        LayoutColor c = ramp->color(t);
        EXPECT_DOUBLE_EQ(c.red, 1) << t;
        EXPECT_DOUBLE_EQ(c.blue, 0) << t;
        EXPECT_DOUBLE_EQ(c.alpha, 1 - t) << t;
    }
    auto clear = GradientRamp::create({{0, LayoutColor{1, 1, 0, 0}}, {1, clearBlue}});
    ASSERT_TRUE(clear);
    // Both ends have alpha 0, so there is no alpha to divide by and the expected result is zero in
    // every channel.
    EXPECT_EQ(clear->color(0.5), (LayoutColor{0, 0, 0, 0}));
    // Equal alphas blend like straight colours.
    auto half = GradientRamp::create({{0, LayoutColor{1, 0, 0, 0.5}}, {1, LayoutColor{0, 0, 1, 0.5}}});
    // Red is 0.75 * 0.5 = 0.375 premultiplied, and dividing by 0.5 gives 0.75, the same as
    // blending without alpha.
    expectNear(half->color(0.25), LayoutColor{0.75, 0, 0.25, 0.5});
}

TEST(GradientRampTest, LinearizedStops) {
    auto opaque = GradientRamp::create({{0, red}, {1, blue}});
    ASSERT_TRUE(opaque);
    // With equal alphas straight interpolation is already exact, so no stops are added.
    EXPECT_EQ(opaque->linearizedStops(), opaque->stops());

    auto single = GradientRamp::create({{0.4, green}});
    EXPECT_EQ(single->linearizedStops(), single->stops());

    auto fading = GradientRamp::create({{0, red}, {1, clearBlue}});
    ASSERT_TRUE(fading);
    auto stops = fading->linearizedStops();
    EXPECT_GT(stops.size(), 2u);
    // One starting stop and at most 256 pieces, each adding the stop at its end.
    EXPECT_LE(stops.size(), 257u);
    EXPECT_EQ(stops.front(), (LayoutGradientStop{0, red}));
    EXPECT_EQ(stops.back(), (LayoutGradientStop{1, clearBlue}));
    // The last stop is left out because clearBlue itself has red 0 and blue 1, which would fail
    // the colour checks.
    for (std::size_t i = 1; i + 1 < stops.size(); ++i) {
        EXPECT_LT(stops[i - 1].position, stops[i].position);
        EXPECT_EQ(stops[i].color.red, 1) << "red with falling alpha";
        EXPECT_EQ(stops[i].color.blue, 0);
        EXPECT_LT(stops[i].color.alpha, stops[i - 1].color.alpha);
    }

    // Straight interpolation between neighbours stays close to the ramp in the middle of each piece.
    auto wide = GradientRamp::create({{0, LayoutColor{1, 0, 0, 1}}, {1, LayoutColor{0, 1, 1, 0.001}}});
    ASSERT_TRUE(wide);
    auto pieces = wide->linearizedStops();
    EXPECT_LE(pieces.size(), 257u);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        const auto& lo = pieces[i].color;
        const auto& hi = pieces[i + 1].color;
        // What a renderer blending straight colours would show halfway between two neighbouring
        // stops.
        LayoutColor mid{(lo.red + hi.red) / 2, (lo.green + hi.green) / 2, (lo.blue + hi.blue) / 2,
                        (lo.alpha + hi.alpha) / 2};
        LayoutColor truth = wide->color((pieces[i].position + pieces[i + 1].position) / 2);
        // Compared after multiplying by alpha, so a colour difference weighs less the more
        // transparent the point is.
        EXPECT_NEAR(mid.red * mid.alpha, truth.red * truth.alpha, 1.0 / 1024);
        EXPECT_NEAR(mid.green * mid.alpha, truth.green * truth.alpha, 1.0 / 1024);
    }
}

TEST(GradientRampTest, LinearizedStopsNeverSplitAnIntervalBeyond256Pieces) {
    // Opaque to almost transparent in a different hue needs the full depth on the opaque side.
    const LayoutColor almostClear{0, 1, 0, 1e-9};
    auto ramp = GradientRamp::create({{0, red}, {1, almostClear}});
    ASSERT_TRUE(ramp);
    EXPECT_LE(ramp->linearizedStops().size(), 257u);

    // Several intervals, a hard edge among them: each interval adds at most 256 stops.
    auto several = GradientRamp::create({{0, red}, {0.5, almostClear}, {0.5, blue}, {1, LayoutColor{1, 1, 1, 0}}});
    ASSERT_TRUE(several);
    auto stops = several->linearizedStops();
    // The first stop, up to 256 for the first interval, one for the hard edge at 0.5 and up to 256
    // for the last, 514 in all.
    EXPECT_LE(stops.size(), 1u + 256 + 1 + 256);
    EXPECT_EQ(stops.front(), several->stops().front());
    EXPECT_EQ(stops.back(), several->stops().back());
    // Every input stop is kept, in order.
    std::size_t found = 0;
    // Walks both lists once and advances only on a match, so found reaches the full count only if
    // the input stops appear in their order.
    for (const auto& stop : stops) {
        if (found < several->stops().size() && stop == several->stops()[found]) ++found;
    }
    EXPECT_EQ(found, several->stops().size());
}

// Focus rectangles may shrink to a point (a fillToRect of 50% on every side); tiles and stretched
// pictures need an area; none may turn inside out or run to absurd sizes.
TEST(LayoutRelativeRectTest, ValidityAndArea) {
    struct Case {
        LayoutRelativeRect rect;
        bool valid;
        bool area;
    };
    // The sides are insets as fractions of the box, so the width left is 1 - left - right: 0.6 and
    // 0.6 leave -0.2, which is inside out, and -1 on the right leaves 2. Sides of -1000 pass and
    // 1001 does not.
    const Case cases[] = {
        {{0, 0, 0, 0}, true, true},           {{0.5, 0.5, 0.5, 0.5}, true, false},  // the centre point
        {{0.5, -0.8, 0.5, 1.8}, true, false},                                       // a point above the box
        {{0, 0, -1, -1}, true, true},  // twice the box, from its top-left corner
        {{-0.1, 0.2, 0.3, 0}, true, true},    {{0.6, 0, 0.6, 0}, false, false},  // inside out
        {{0, 0.7, 0, 0.5}, false, false},     {{nan, 0, 0, 0}, false, false},        {{0, 0, 0, 1001}, false, false},
        {{-1000, 0, 0, 0}, true, true},       {{0.4999999, 0, 0.5, 0}, true, false},  // thinner than 1e-6 of the box
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rect.isValid(), c.valid)
            << c.rect.left << " " << c.rect.top << " " << c.rect.right << " " << c.rect.bottom;
        EXPECT_EQ(c.rect.hasArea(), c.area)
            << c.rect.left << " " << c.rect.top << " " << c.rect.right << " " << c.rect.bottom;
    }
}

}  // namespace
}  // namespace quillary::layout::layout_gradient_test
