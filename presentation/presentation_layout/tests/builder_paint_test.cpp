/*
 * Checks how a Builder turns fills, strokes and shadows into drawable paint, calling
 * layoutGradient, gradientStandIn, layoutPaint, layoutStroke and layoutShadow directly instead of
 * laying out whole elements. These mostly return an optional: an empty one means that nothing is
 * drawn that way, and a notice tells a refusal from plain absence. Some results also depend on
 * what the builder holds, namely lineFormatting by element id and activeTheme, which must be set
 * before the call. Tests that compare a complete notice list start a new fixture wherever earlier
 * calls would add to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "presentation/presentation_layout/tests/layout_test_support.h"

namespace quillary::layout {
namespace {

using slides::Color;
using slides::Fill;
using slides::GradientFill;
using slides::GradientStop;
using testing::BuilderFixture;

// These must match the builder's messages word for word, since the tests compare complete strings.
constexpr const char* badGradient = "グラデーションの角度・色位置・色数が不正または上限外です。";
constexpr const char* unsupportedGradient =
    "図形と独立した回転のグラデーションは、傾いた・縦横比の異なる枠では未対応です。平均色で代替します。";

// A valid gradient from red at 0 to blue at 1. Tests change one field of it at a time, so a
// refusal can only come from that field.
GradientFill twoStops() {
    GradientFill gradient;
    gradient.stops = {GradientStop{0, Color::rgb("FF0000")}, GradientStop{1, Color::rgb("0000FF")}};
    return gradient;
}

std::vector<double> positions(const LayoutGradient& gradient) {
    std::vector<double> list;
    for (const auto& stop : gradient.stops) list.push_back(stop.position);
    return list;
}

TEST(GradientBuilderTest, OnlyGradientFillsGiveAGradientAndNothingElseSpeaks) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    // An empty result is not a failure in itself: with no fill, or a fill of another kind,
    // layoutGradient keeps quiet. A caller that took every empty result for an error would be
    // wrong here.
    for (const std::optional<Fill>& fill :
         {std::optional<Fill>(), std::optional<Fill>(Fill::none()),
          std::optional<Fill>(Fill::solid(Color::rgb("FF0000"))), std::optional<Fill>(Fill::pattern({})),
          std::optional<Fill>(Fill::picture({}))}) {
        EXPECT_FALSE(builder.layoutGradient(fill, "e"));
    }
    EXPECT_TRUE(builder.notices.empty());

    std::optional<LayoutGradient> gradient = builder.layoutGradient(Fill::gradient(twoStops()), "e");
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->stops[0].color, (LayoutColor{1, 0, 0, 1}));
    // A gradient that gives no angle runs at 0.
    EXPECT_EQ(gradient->angle, 0);
    EXPECT_FALSE(gradient->scaled);
}

TEST(GradientBuilderTest, StopCountsPositionsAndAngles) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    auto withStops = [](std::size_t count) {
        GradientFill gradient;
        // Dividing by 256 keeps even the 257th stop in range, at 256 / 256 = 1, so nothing but the
        // number of stops can cause the refusal.
        for (std::size_t i = 0; i < count; ++i) gradient.stops.push_back({double(i) / 256, Color::rgb("000000")});
        return Fill::gradient(gradient);
    };
    EXPECT_EQ(builder.layoutGradient(withStops(256), "e")->stops.size(), 256u);
    EXPECT_TRUE(builder.notices.empty());
    // 256 stops are the most that pass, and at least one is needed. The two refusals have
    // different element ids, and the same message is listed for each.
    EXPECT_FALSE(builder.layoutGradient(withStops(257), "a"));
    EXPECT_FALSE(builder.layoutGradient(withStops(0), "b"));
    EXPECT_EQ(fixture.messages("layout.fill"), (std::vector<std::string>{badGradient, badGradient}));

    GradientFill unordered;
    // Stops may come in any order and are sorted by position: 1, 0, 0.5 becomes 0, 0.5, 1.
    unordered.stops = {{1, Color::rgb("0000FF")}, {0, Color::rgb("FF0000")}, {0.5, Color::rgb("00FF00")}};
    EXPECT_EQ(positions(*builder.layoutGradient(Fill::gradient(unordered), "e")), (std::vector<double>{0, 0.5, 1}));
    GradientFill equal;
    // Two stops at one place make a hard edge, so their order carries meaning. The sort must be
    // stable: blue was given first and stays first, or the edge would swap its colours.
    equal.stops = {{0.5, Color::rgb("0000FF")}, {0.5, Color::rgb("FF0000")}};
    std::optional<LayoutGradient> hard = builder.layoutGradient(Fill::gradient(equal), "e");
    EXPECT_EQ(hard->stops[0].color, (LayoutColor{0, 0, 1, 1}));
    EXPECT_EQ(hard->stops[1].color, (LayoutColor{1, 0, 0, 1}));

    GradientFill negativeZero = twoStops();
    // Negative zero equals zero in a comparison, so it counts as inside the range from 0 to 1.
    negativeZero.stops[0].position = -0.0;
    EXPECT_TRUE(builder.layoutGradient(Fill::gradient(negativeZero), "e"));
    for (double position : {1.0000001, -0.01, std::numeric_limits<double>::quiet_NaN()}) {
        // A new fixture for each position, so that each list holds just the one message.
        BuilderFixture refused;
        GradientFill gradient = twoStops();
        gradient.stops[1].position = position;
        EXPECT_FALSE(refused.builder().layoutGradient(Fill::gradient(gradient), "e")) << position;
        EXPECT_EQ(refused.messages("layout.fill"), std::vector<std::string>{badGradient});
    }

    // Whole turns are taken off and the sign is kept, as with fmod: 450 - 360 = 90, 360 gives 0,
    // and -90 stays -90 instead of becoming 270.
    for (auto [angle, expected] : {std::pair{450.0, 90.0}, std::pair{-90.0, -90.0}, std::pair{360.0, 0.0}}) {
        GradientFill gradient = twoStops();
        gradient.angle = angle;
        EXPECT_EQ(builder.layoutGradient(Fill::gradient(gradient), "e")->angle, expected);
    }
    GradientFill infinite = twoStops();
    // Infinity leaves no remainder to work with, so the gradient is refused instead of being given
    // a made-up angle.
    infinite.angle = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(builder.layoutGradient(Fill::gradient(infinite), "inf"));
    GradientFill scaled = twoStops();
    scaled.scaled = true;
    EXPECT_TRUE(builder.layoutGradient(Fill::gradient(scaled), "e")->scaled);
}

// A linear gradient that does not turn with its shape keeps its direction on the page: an upright
// box fills as one that turns (saved SmartArt shapes write rotWithShape 0 throughout); in a turned
// or mirrored box the angle is turned back; a box skewed by a group cannot keep it.
TEST(GradientBuilderTest, GradientsNotTurningWithTheirShapeKeepTheirDirectionOnThePage) {
    GradientFill fixed = twoStops();
    fixed.rotateWithShape = false;
    // With a page angle of 0, the angle expected in each case is simply what the box's placement
    // has to be undone by.
    fixed.angle = 0;
    struct Case {
        std::string name;
        LayoutTransform placement;
        std::optional<double> angle;  // none: refused
    };
    // A box turned by 30 needs -30 to point along the page again. In a mirrored box the page's
    // right is the box's left, hence 180. An upright stretch leaves the horizontal direction
    // alone. A turn together with an uneven stretch is refused.
    const std::vector<Case> cases = {
        {"upright", LayoutTransform::translation(10, 20), 0},
        {"scaled by a group", LayoutTransform::scaling(2, 0.5).concatenating(LayoutTransform::translation(5, 5)), 0},
        {"turned", LayoutTransform::rotation(30), -30},
        {"turned and scaled alike", LayoutTransform::rotation(90).concatenating(LayoutTransform::scaling(3, 3)), -90},
        {"mirrored", LayoutTransform::scaling(-1, 1), 180},
        {"turned and skewed", LayoutTransform::rotation(30).concatenating(LayoutTransform::scaling(2, 1)),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuilderFixture fixture;
        // The placement is passed by pointer because it may be left out; with none given, a
        // gradient fixed to the page cannot be worked out and is refused.
        std::optional<LayoutGradient> gradient =
            fixture.builder().layoutGradient(Fill::gradient(fixed), "e", &c.placement);
        // Has to be an assertion: the lines below read through both optionals on the strength of
        // it.
        ASSERT_EQ(gradient.has_value(), c.angle.has_value());
        if (gradient) {
            EXPECT_NEAR(gradient->angle, *c.angle, 1e-9);
            EXPECT_TRUE(fixture.builder().notices.empty());
        } else {
            EXPECT_EQ(fixture.messages("layout.fill"), std::vector<std::string>{unsupportedGradient});
        }
    }
    BuilderFixture unknown;
    EXPECT_FALSE(unknown.builder().layoutGradient(Fill::gradient(fixed), "e"));  // placement unknown
    // A scaled angle is meant for the shape's own box: it cannot be kept on a turned page.
    GradientFill scaled = fixed;
    scaled.scaled = true;
    // A named value and not a temporary, because its address is passed in the calls below.
    const LayoutTransform turned = LayoutTransform::rotation(30);
    EXPECT_FALSE(unknown.builder().layoutGradient(Fill::gradient(scaled), "e", &turned));
    // A path gradient spreads from its focus whichever way the shape turns.
    GradientFill radial = fixed;
    radial.path = "circle";
    // The same turned box that refuses the scaled linear gradient accepts a path gradient, so the
    // rule about keeping the direction applies to linear ones only.
    EXPECT_TRUE(unknown.builder().layoutGradient(Fill::gradient(radial), "e", &turned));
}

TEST(GradientBuilderTest, PathsFlipsAndTileRectangles) {
    struct Case {
        // Each row changes a fresh two-stop gradient. A notice in the row means that no gradient
        // may come back; without one, path, focus and tile must match, and what the row leaves out
        // must be empty in the result.
        std::function<void(GradientFill&)> change;
        std::optional<std::string> notice;
        std::optional<LayoutGradientPath> path = std::nullopt;
        std::optional<LayoutRelativeRect> focus = std::nullopt;
        std::optional<LayoutRelativeRect> tile = std::nullopt;
    };
    // The opening tag alone, with the "a" prefix bound to the DrawingML namespace. Each row that
    // uses it adds its children and the closing tag.
    const std::string open = "<a:gradFill xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
    // The focus is written as insets from the four sides. Half from each side leaves a single
    // point in the middle, which is also what a path gradient gets when its XML names no
    // fillToRect.
    const LayoutRelativeRect centre{0.5, 0.5, 0.5, 0.5};
    std::vector<Case> cases = {
        {[](GradientFill& g) { g.flip = "none"; }, std::nullopt},
        // The flip mirrors repeated tiles only: one tile covering the box shows as it is.
        {[](GradientFill& g) { g.flip = "x"; }, std::nullopt},
        {[](GradientFill& g) { g.rotateWithShape = true; }, std::nullopt},
        {[](GradientFill& g) { g.path = "circle"; }, std::nullopt, LayoutGradientPath::circle, centre},
        {[](GradientFill& g) { g.path = "rect"; }, std::nullopt, LayoutGradientPath::rect, centre},
        {[](GradientFill& g) { g.path = "shape"; }, std::nullopt, LayoutGradientPath::shape, centre},
        {[](GradientFill& g) { g.path = "spiral"; }, "グラデーションの経路の種類が未対応です。平均色で代替します。"},
        {[&](GradientFill& g) {
             // "100000" and "100%" are two spellings of the same share, 1, and sides left out are
             // 0. Insets of 1 from the left and the top put the focus in the lower right corner.
             g.path = "circle";
             g.rawXML = open + "<a:path path=\"circle\"><a:fillToRect l=\"100000\" t=\"100%\"/></a:path></a:gradFill>";
         },
         std::nullopt, LayoutGradientPath::circle, LayoutRelativeRect{1, 1, 0, 0}},
        // The default theme's background: a focus far above the slide.
        {[&](GradientFill& g) {
             // -80000 reads as -0.8 and 180000 as 1.8. Insets outside 0 to 1 are allowed as long
             // as opposite sides do not cross: -0.8 + 1.8 = 1 and 0.5 + 0.5 = 1, a single point
             // above the box.
             g.path = "circle";
             g.rawXML = open +
                        "<a:path path=\"circle\"><a:fillToRect l=\"50000\" t=\"-80000\" r=\"50000\" b=\"180000\"/>"
                        "</a:path></a:gradFill>";
         },
         std::nullopt, LayoutGradientPath::circle, LayoutRelativeRect{0.5, -0.8, 0.5, 1.8}},
        {[&](GradientFill& g) {
             // Here the sides do cross, 0.6 + 0.6 = 1.2, so no rectangle is left and the gradient
             // is refused.
             g.path = "rect";
             g.rawXML = open + "<a:path path=\"rect\"><a:fillToRect l=\"60%\" r=\"60%\"/></a:path></a:gradFill>";
         },
         "グラデーションのtileRect・fillToRectが不正です。平均色で代替します。"},
        {[&](GradientFill& g) { g.rawXML = open + "<a:tileRect l=\"0%\" r=\"0\"/></a:gradFill>"; }, std::nullopt},
        {[&](GradientFill& g) { g.rawXML = open + "<a:tileRect/></a:gradFill>"; }, std::nullopt},
        // A tile covering more than the box shows once; the gradient is laid over it.
        {[&](GradientFill& g) {
             // Insets of -1 on the right and the bottom push the tile one box width and one box
             // height outwards, making it twice the box each way. The focus and the tile are
             // handed on separately.
             g.path = "circle";
             g.rawXML = open +
                        "<a:path path=\"circle\"><a:fillToRect l=\"100%\" t=\"100%\"/></a:path>"
                        "<a:tileRect r=\"-100000\" b=\"-100000\"/></a:gradFill>";
         },
         std::nullopt, LayoutGradientPath::circle, LayoutRelativeRect{1, 1, 0, 0}, LayoutRelativeRect{0, 0, -1, -1}},
        {[&](GradientFill& g) { g.rawXML = open + "<a:tileRect l=\"10%\"/></a:gradFill>"; },
         "グラデーションのtileRectによる繰り返しは未対応です。平均色で代替します。"},
        {[&](GradientFill& g) { g.rawXML = open + "<a:tileRect b=\"x\"/></a:gradFill>"; },
         "グラデーションのtileRect・fillToRectが不正です。平均色で代替します。"},
        {[](GradientFill& g) { g.rawXML = "<a:gradFill><a:tileRect l=\"0\"></a:gradFill>"; },
         "グラデーションのtileRect・fillToRect情報を解析できません。平均色で代替します。"},
        {[](GradientFill& g) { g.rawXML = "<gradFill xmlns=\"urn:other\"><tileRect/></gradFill>"; },
         "グラデーションのtileRect・fillToRect情報を解析できません。平均色で代替します。"},
        {[](GradientFill& g) { g.rawXML = "<a:gradFill><a:tileRect/></a:gradFill>" + std::string(1'048'577, ' '); },
         "グラデーションのtileRect・fillToRect情報を解析できません。平均色で代替します。"},
        // Nested beyond the XML reader's depth: unreadable like any bad XML; the run goes on.
        {[&](GradientFill& g) {
             // The tileRect put in front matters: it is what gets this XML parsed at all, so that
             // the reader meets the depth. The last row shows that XML without such words is left
             // alone.
             std::string deep;
             for (int level = 0; level < 129; ++level) deep += "<a:e>";
             for (int level = 0; level < 129; ++level) deep += "</a:e>";
             g.rawXML = open + "<a:tileRect/>" + deep + "</a:gradFill>";
         },
         "グラデーションのtileRect・fillToRect情報を解析できません。平均色で代替します。"},
        // Without the words the XML is never parsed, even when it is not XML at all.
        {[](GradientFill& g) { g.rawXML = "<<not xml"; }, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        BuilderFixture fixture;
        GradientFill gradient = twoStops();
        cases[i].change(gradient);
        std::optional<LayoutGradient> result = fixture.builder().layoutGradient(Fill::gradient(gradient), "e");
        // A gradient and a notice exclude each other: each row must give exactly one of them. The
        // row number is printed on failure, as the rows have no names.
        ASSERT_EQ(result.has_value(), !cases[i].notice) << i;
        std::vector<std::string> expected;
        if (cases[i].notice) expected.push_back(*cases[i].notice);
        EXPECT_EQ(fixture.messages("layout.fill"), expected) << i;
        // A refused gradient has nothing more to compare, and reading through the empty optional
        // would be undefined.
        if (!result) continue;
        EXPECT_EQ(result->path, cases[i].path) << i;
        EXPECT_EQ(result->focus, cases[i].focus) << i;
        EXPECT_EQ(result->tile, cases[i].tile) << i;
    }
}

// What cannot be drawn is painted in the colour it averages to, never left transparent.
TEST(PaintBuilderTest, FillsThatCannotBeDrawnStandInAsTheirMeanColour) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    GradientFill ramp;
    ramp.stops = {{0.25, Color::rgb("000000")}, {0.75, Color::rgb("FFFFFF")}};
    // Black held to a quarter, the blend from a quarter to three quarters, white after: half.
    EXPECT_EQ(builder.gradientStandIn(ramp, "e"), (LayoutColor{0.5, 0.5, 0.5, 1}));
    GradientFill early;
    // The first half runs from red to blue and averages half of each; the second half is held at
    // blue. Red is 0.5 * 0.5 = 0.25, and blue is 0.25 + 0.5 = 0.75.
    early.stops = {{0, Color::rgb("FF0000")}, {0.5, Color::rgb("0000FF")}};
    EXPECT_EQ(builder.gradientStandIn(early, "e"), (LayoutColor{0.25, 0, 0.75, 1}));
    GradientFill fading;
    fading.stops = {{0, Color::rgb("FF0000")},
                    {1, Color::value(slides::ColorValue{slides::ColorBase::sRGB("0000FF"),
                                                        {{"alpha", "0", std::string(slides::NS::drawingML)}}})}};
    // A transparent end lends no colour, only its transparency.
    EXPECT_EQ(builder.gradientStandIn(fading, "e"), (LayoutColor{1, 0, 0, 0.5}));
    EXPECT_FALSE(builder.gradientStandIn(GradientFill{}, "e"));
    GradientFill unplaced = ramp;
    unplaced.stops[0].position = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(builder.gradientStandIn(unplaced, "e"), (LayoutColor{0.5, 0.5, 0.5, 1}));

    GradientFill spiral = early;
    spiral.path = "spiral";
    // layoutPaint puts the two steps together: where the gradient is refused, the mean colour
    // takes its place, the same one as for the early gradient above.
    LayoutPaint paint = builder.layoutPaint(Fill::gradient(spiral), "e", nullptr, LayoutColor::white());
    EXPECT_FALSE(paint.gradient);
    EXPECT_EQ(paint.color, (LayoutColor{0.25, 0, 0.75, 1}));

    paint = builder.layoutPaint(Fill::gradient(early), "e", nullptr, LayoutColor::white());
    // A gradient that can be drawn comes without a colour, so whoever reads the paint finds one or
    // the other.
    EXPECT_TRUE(paint.gradient);
    EXPECT_FALSE(paint.color);
    // No fill is a valid choice and not something to stand in for: the paint stays empty, and the
    // white passed in does not show up in it.
    EXPECT_EQ(builder.layoutPaint(Fill::none(), "e", nullptr, LayoutColor::white()), LayoutPaint{});
    EXPECT_EQ(builder.layoutPaint(std::nullopt, "e", nullptr, LayoutColor::white()), LayoutPaint{});
}

TEST(StrokeBuilderTest, WidthsDashesAndLineEnds) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    EXPECT_FALSE(builder.layoutStroke(std::nullopt, "e"));

    // A bad width does not lose the line: it is drawn 1 pt wide with a notice. NaN is in the list
    // because plain range comparisons would miss it.
    for (double width : {std::numeric_limits<double>::quiet_NaN(), -1.0, 100'001.0}) {
        BuilderFixture bad;
        slides::Stroke stroke;
        stroke.color = Color::rgb("000000");
        stroke.width = width;
        EXPECT_EQ(bad.builder().layoutStroke(stroke, "e")->width, 1) << width;
        EXPECT_EQ(bad.messages("layout.stroke"),
                  std::vector<std::string>{"線幅が不正または上限外のため1 ptを使います。"});
    }

    slides::Stroke hairline;
    hairline.color = Color::rgb("000000");
    // A width of 0 is valid and kept. The dash lengths are multiples of the width, though, and all
    // zeros would make no pattern, so they are worked out from 0.01: a dot is 1 and 3 times that.
    hairline.width = 0;
    hairline.dash = slides::StrokeDash::dot;
    std::optional<LayoutStroke> zero = builder.layoutStroke(hairline, "e");
    EXPECT_EQ(zero->width, 0);
    EXPECT_EQ(zero->dash, (std::vector<double>{0.01, 0.03}));

    slides::Stroke dashDot;
    dashDot.color = Color::rgb("FF0000");
    dashDot.width = 2;
    dashDot.dash = slides::StrokeDash::dashDot;
    std::optional<LayoutStroke> pattern = builder.layoutStroke(dashDot, "e");
    // The dash-dot pattern is 4, 3, 1, 3 times the width, so a width of 2 gives 8, 6, 2, 6.
    EXPECT_EQ(pattern->dash, (std::vector<double>{8, 6, 2, 6}));
    EXPECT_EQ(pattern->color, (LayoutColor{1, 0, 0, 1}));
    // An end without an arrowhead still carries sizes; 3 by 3 is what is used when nothing else is
    // given.
    EXPECT_EQ(pattern->startDecoration, (LayoutLineEnd{LayoutLineEndKind::none, 3, 3}));
    EXPECT_EQ(pattern->endDecoration, (LayoutLineEnd{LayoutLineEndKind::none, 3, 3}));
    EXPECT_FALSE(pattern->startArrow);
    EXPECT_FALSE(pattern->cap);
    EXPECT_FALSE(pattern->join);
    // Checked before the arrowed stroke below, which uses the same fixture and does raise this
    // notice.
    EXPECT_TRUE(fixture.messages("layout.arrow").empty());

    InheritedLineFormatting formatting;
    formatting.startWidth = "lg";
    formatting.startLength = "sm";
    formatting.endWidth = "med";
    formatting.cap = "round";  // a join token, not a cap token
    formatting.join = "bevel";
    // Formatting is found by the element id that is passed to layoutStroke, so this entry does not
    // touch the strokes laid out as "e".
    builder.lineFormatting["arrowed"] = formatting;
    slides::Stroke arrowed = dashDot;
    arrowed.startArrow = slides::Arrowhead::stealth;
    std::optional<LayoutStroke> ends = builder.layoutStroke(arrowed, "arrowed");
    // Width comes first, then length: "lg" is 5 and "sm" is 2. The end has "med" for its width,
    // which is 3, and no length, which falls back to 3.
    EXPECT_EQ(ends->startDecoration, (LayoutLineEnd{LayoutLineEndKind::stealth, 5, 2}));
    // Sizes alone make no arrow: the end has formatting but no arrowhead, so its kind stays none.
    EXPECT_EQ(ends->endDecoration, (LayoutLineEnd{LayoutLineEndKind::none, 3, 3}));
    EXPECT_TRUE(ends->startArrow);
    EXPECT_FALSE(ends->endArrow);
    // An unknown cap token leaves the cap unset and does not disturb the join, which is read on
    // its own.
    EXPECT_FALSE(ends->cap);
    EXPECT_EQ(ends->join, LayoutLineJoin::bevel);
    EXPECT_EQ(fixture.messages("layout.arrow"),
              std::vector<std::string>{"線端の形状を保持し、矢印の寸法と軸線の接合は線幅に基づいて近似します。"});
    // Changed in place: the next call reads the formatting afresh, and "rnd" is the token that
    // gives a round cap.
    builder.lineFormatting["arrowed"].cap = "rnd";
    EXPECT_EQ(builder.layoutStroke(arrowed, "arrowed")->cap, LayoutLineCap::round);
}

// Wraps the shadows as an element's direct effects, in the order given, which matters because the
// first usable one is drawn.
slides::ElementEffects shadows(std::vector<slides::OuterShadow> list) {
    slides::ElementEffects effects;
    // The optional list needs a value before anything can be pushed into it. Given no shadows, the
    // helper returns a list that is present but empty.
    effects.direct = std::vector<slides::VisualEffect>{};
    for (auto& shadow : list) effects.direct->push_back(slides::VisualEffect::outerShadow(shadow));
    return effects;
}

slides::OuterShadow outerShadow(double distance, double direction, double blur = 4) {
    slides::OuterShadow shadow;
    shadow.distance = distance;
    shadow.direction = direction;
    shadow.blurRadius = blur;
    return shadow;
}

TEST(ShadowBuilderTest, OffsetsFollowTheElementTransformUnlessTheShadowStaysPut) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    std::optional<LayoutShadow> down = builder.layoutShadow(shadows({outerShadow(10, 90)}), {}, "e");
    ASSERT_TRUE(down);
    // The offset is distance times cosine and sine, with y pointing down, so 90 degrees gives (0,
    // 10). The cosine of 90 degrees is not exactly 0 in a double, hence the tolerance on x alone.
    EXPECT_NEAR(down->offsetX, 0, 1e-12);
    EXPECT_EQ(down->offsetY, 10);
    EXPECT_EQ(down->blur, 4);
    EXPECT_EQ(down->color, LayoutColor::black());

    LayoutTransform stretched = LayoutTransform::scaling(2, 1);
    std::optional<LayoutShadow> wide = builder.layoutShadow(shadows({outerShadow(10, 0)}), stretched, "e");
    // The element's transform stretches the offset as well: (10, 0) under a scaling of 2 by 1
    // becomes (20, 0).
    EXPECT_EQ(wide->offsetX, 20);
    EXPECT_EQ(wide->offsetY, 0);

    slides::OuterShadow fixed = outerShadow(10, 0);
    // A shadow that does not turn with its shape ignores the stretch as well as the turn, so the
    // offset is still (10, 0).
    fixed.rotateWithShape = false;
    std::optional<LayoutShadow> still =
        builder.layoutShadow(shadows({fixed}), LayoutTransform::rotation(45).concatenating(stretched), "e");
    EXPECT_EQ(still->offsetX, 10);
    EXPECT_EQ(still->offsetY, 0);
    // All three shadows were blurred and laid out for the same element "e", and the common notice
    // is listed once.
    EXPECT_EQ(fixture.messages("layout.shadowApproximation"),
              std::vector<std::string>{"外側の影のぼかしはcairoで近似します。"});
}

TEST(ShadowBuilderTest, BadShadowsAreSkippedAndOnlyTheFirstGoodOneIsDrawn) {
    BuilderFixture skipped;
    std::optional<LayoutShadow> second =
        skipped.builder().layoutShadow(shadows({outerShadow(5, 0, 2'000), outerShadow(3, 0, 1)}), {}, "e");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->offsetX, 3);
    EXPECT_EQ(skipped.messages("layout.effects"), std::vector<std::string>{"影の距離・方向・ぼかしが不正です。"});

    BuilderFixture two;
    std::optional<LayoutShadow> first =
        two.builder().layoutShadow(shadows({outerShadow(5, 0), outerShadow(3, 0)}), {}, "e");
    EXPECT_EQ(first->offsetX, 5);
    EXPECT_EQ(two.messages("layout.effects"), std::vector<std::string>{"複数の影は最初の外側の影で近似します。"});

    BuilderFixture glowing;
    slides::ElementEffects effects = shadows({outerShadow(5, 0)});
    // The glow is put in front on purpose: an effect that cannot be drawn must not stop the search
    // for the shadow behind it.
    effects.direct->insert(effects.direct->begin(), slides::VisualEffect::unsupported("glow", "<a:glow/>"));
    EXPECT_TRUE(glowing.builder().layoutShadow(effects, {}, "e"));
    EXPECT_EQ(glowing.messages("layout.effects"), std::vector<std::string>{"外側の影以外の効果は未対応です。"});

    BuilderFixture skewed;
    slides::OuterShadow skew = outerShadow(5, 0);
    skew.skewX = 10;
    // Two things are wrong at once, and neither loses the shadow: the skew is ignored, and a theme
    // colour that cannot be found is replaced by black, each with its own notice.
    skew.color = Color::theme("accent9");
    std::optional<LayoutShadow> approximated = skewed.builder().layoutShadow(shadows({skew}), {}, "e");
    EXPECT_EQ(approximated->color, LayoutColor::black());
    // front() because the skew notice comes first under this code, and others about the
    // approximation may follow it.
    EXPECT_EQ(skewed.messages("layout.shadowApproximation").front(),
              "影の拡大・傾斜は未対応です。通常の外側の影で近似します。");
    EXPECT_EQ(skewed.messages("layout.effects"),
              std::vector<std::string>{"テーマ色 accent9 は未解決です。代替色を使います。"});

    BuilderFixture huge;
    // The distance is checked after the transform: 100,000 * 100 = 10,000,000 is out of range, and
    // the shadow is dropped instead of being cut down to the limit.
    EXPECT_FALSE(
        huge.builder().layoutShadow(shadows({outerShadow(100'000, 0)}), LayoutTransform::scaling(100, 1), "e"));
    EXPECT_EQ(huge.messages("layout.effects"), std::vector<std::string>{"変換後の影の距離が不正または上限外です。"});
}

TEST(ShadowBuilderTest, ThemeEffectReferences) {
    slides::ThemePart theme;
    // Style references count from 1, so 1 is the empty style here and 2 is the one with the shadow
    // at distance 7.
    theme.effectStyles = std::vector<slides::ElementEffects>{slides::ElementEffects{}, shadows({outerShadow(7, 0)})};
    theme.colors = {{"accent1", Color::rgb("00FF00")}};
    auto reference = [](std::optional<std::int64_t> index, std::optional<Color> color = std::nullopt) {
        slides::ElementEffects effects;
        effects.reference = slides::StyleReference{index, std::move(color)};
        return effects;
    };

    BuilderFixture none;
    none.builder().activeTheme = theme;
    // Index 0 asks for no effect and index 1 finds a style without shadows. Both are valid, so
    // neither leaves a notice.
    EXPECT_FALSE(none.builder().layoutShadow(reference(0), {}, "e"));
    EXPECT_TRUE(none.builder().notices.empty());
    EXPECT_FALSE(none.builder().layoutShadow(reference(1), {}, "e"));
    EXPECT_TRUE(none.builder().notices.empty());

    for (std::optional<std::int64_t> index :
         {std::optional<std::int64_t>(3), std::optional<std::int64_t>(-1), std::optional<std::int64_t>()}) {
        BuilderFixture missing;
        missing.builder().activeTheme = theme;
        EXPECT_FALSE(missing.builder().layoutShadow(reference(index), {}, "e"));
        EXPECT_EQ(missing.messages("layout.effects"), std::vector<std::string>{"テーマ効果の参照が未解決です。"});
    }

    // The referenced style's shadow, with "phClr" standing for the reference's colour.
    BuilderFixture styled;
    styled.builder().activeTheme = theme;
    // The lambda is called on the spot, which allows the shadow to be built and given its colour
    // inside one expression.
    theme.effectStyles->at(1).direct->at(0) = slides::VisualEffect::outerShadow([] {
        slides::OuterShadow shadow = outerShadow(7, 0);
        shadow.color = Color::theme("phClr");
        return shadow;
    }());
    // Assigned once the style has been changed, so that the call below is sure to see "phClr" in
    // it.
    styled.builder().activeTheme = theme;
    std::optional<LayoutShadow> shadow = styled.builder().layoutShadow(reference(2, Color::theme("accent1")), {}, "e");
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->offsetX, 7);
    // The colour takes two steps: "phClr" becomes the reference's accent1, and the theme gives
    // accent1 as 00FF00, which is {0, 1, 0, 1}.
    EXPECT_EQ(shadow->color, (LayoutColor{0, 1, 0, 1}));
}

}  // namespace
}  // namespace quillary::layout
