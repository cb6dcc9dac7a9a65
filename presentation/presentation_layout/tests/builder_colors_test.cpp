/*
 * Checks how colours are resolved at two levels. The ColorResolutionTest cases call
 * resolveLayoutColor and the HSL conversions directly, without a builder, and compare both the
 * colour and the exact messages. The BuilderColorTest cases go through Builder::resolveColor,
 * where an unresolved colour becomes the caller's fallback and messages become notices on the
 * slide. Expected channels are often written as n / 255 because transformed colours land on whole
 * 8-bit steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "presentation/presentation_layout/color_resolution.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout {
namespace {

using slides::Color;
using slides::ColorBase;
using slides::ColorTransform;
using slides::ColorValue;
using testing::BuilderFixture;

// Puts the transform in the DrawingML namespace. The same name in another namespace is passed
// over, as the "urn:other" case below shows.
ColorTransform drawingTransform(std::string name, std::string value) {
    return ColorTransform{std::move(name), std::move(value), std::string(slides::NS::drawingML)};
}

// Transforms are applied in the order of the vector; an empty vector tests the base alone.
Color transformed(ColorBase base, std::vector<ColorTransform> transforms) {
    return Color::value(ColorValue{std::move(base), std::move(transforms)});
}

// An empty colour means that resolution failed. Messages can accompany a found colour too, so the
// tests look at both.
struct Resolution {
    std::optional<LayoutColor> color;
    std::vector<std::string> messages;
};

// Starts a fresh resolution at depth 0 with nothing visited. The messages are filled through a
// reference into the same Resolution that receives the colour, and the defaults leave out theme,
// map and placeholder.
Resolution resolveAlone(const Color& color, const std::map<std::string, Color>& theme = {},
                        const std::map<std::string, std::string>& colorMap = {},
                        const std::optional<Color>& placeholder = std::nullopt) {
    Resolution resolution;
    resolution.color = resolveLayoutColor(color, {}, 0, resolution.messages, colorMap, placeholder, theme);
    return resolution;
}

TEST(ColorResolutionTest, SchemeColoursFollowTheMapAndReportWhatStaysUnresolved) {
    // The map turns tx1 into dk1 and the theme then gives dk1 as black. Both steps succeed, so
    // there is no message.
    Resolution black = resolveAlone(Color::theme("tx1"), {{"dk1", Color::rgb("000000")}}, {{"tx1", "dk1"}});
    EXPECT_EQ(black.color, LayoutColor::black());
    EXPECT_TRUE(black.messages.empty());

    Resolution missing = resolveAlone(Color::theme("tx1"));
    EXPECT_FALSE(missing.color);
    // The message names the scheme colour that was asked for.
    EXPECT_EQ(missing.messages, std::vector<std::string>{"テーマ色 tx1 は未解決です。代替色を使います。"});

    // accent1 → accent2 → accent1 stops at the cycle; each scheme on the way back reports itself.
    Resolution cycle = resolveAlone(Color::theme("accent1"),
                                    {{"accent1", Color::theme("accent2")}, {"accent2", Color::theme("accent1")}});
    // The messages run from the inside out: the repeated accent1 that closed the cycle, then
    // accent2, then the accent1 asked for.
    EXPECT_FALSE(cycle.color);
    EXPECT_EQ(cycle.messages, (std::vector<std::string>{"テーマ色 accent1 は未解決です。代替色を使います。",
                                                        "テーマ色 accent2 は未解決です。代替色を使います。",
                                                        "テーマ色 accent1 は未解決です。代替色を使います。"}));

    // phClr has no entry in a theme here; it takes its colour from the placeholder argument and
    // stays unresolved without one.
    Resolution withoutPlaceholder = resolveAlone(Color::theme("phClr"));
    EXPECT_FALSE(withoutPlaceholder.color);
    Resolution withPlaceholder = resolveAlone(Color::theme("phClr"), {}, {}, Color::rgb("FF0000"));
    EXPECT_EQ(withPlaceholder.color, (LayoutColor{1, 0, 0, 1}));
}

TEST(ColorResolutionTest, ThirtyTwoNestedReferencesAreTooDeepAndEveryHopSaysSo) {
    // chain(n) builds n references, c0 to c(n-1), and ends them with the red entry cn. With
    // chain(2), c0 names c1, c1 names c2 and c2 is red.
    auto chain = [](int hops) {
        std::map<std::string, Color> theme;
        for (int i = 0; i < hops; ++i)
            theme.emplace("c" + std::to_string(i), Color::theme("c" + std::to_string(i + 1)));
        theme.emplace("c" + std::to_string(hops), Color::rgb("FF0000"));
        return theme;
    };
    // c0 … c29 each name the next, c30 is red: from the scheme colour c0, 31 references are
    // followed, and they still resolve.
    Resolution reached = resolveAlone(Color::theme("c0"), chain(30));
    EXPECT_EQ(reached.color, (LayoutColor{1, 0, 0, 1}));

    // One more: the red is met at depth 32.
    Resolution deep = resolveAlone(Color::theme("c0"), chain(31));
    EXPECT_FALSE(deep.color);
    // One message for the depth and one for each of the 32 scheme colours from c31 back to c0,
    // added as the nested calls return. The deepest therefore comes first and c0 last.
    ASSERT_EQ(deep.messages.size(), 33u);
    EXPECT_EQ(deep.messages.front(), "色参照が深すぎます。代替色を使います。");
    EXPECT_EQ(deep.messages[1], "テーマ色 c31 は未解決です。代替色を使います。");
    EXPECT_EQ(deep.messages.back(), "テーマ色 c0 は未解決です。代替色を使います。");
}

TEST(ColorResolutionTest, TransformsFollowTheirTableAndSnapToWholeSteps) {
    Resolution grey = resolveAlone(transformed(ColorBase::sRGB("FFFFFF"), {drawingTransform("lumMod", "75000")}));
    ASSERT_TRUE(grey.color);
    // 75 % of 255 is 191.25, which snaps to 191. Exact equality holds because the expected value
    // is the same division by 255.
    EXPECT_EQ(grey.color->red, 191.0 / 255);
    EXPECT_EQ(grey.color->green, 191.0 / 255);
    EXPECT_EQ(grey.color->blue, 191.0 / 255);

    Resolution pink = resolveAlone(transformed(ColorBase::sRGB("FF0000"), {drawingTransform("tint", "40000")}));
    ASSERT_TRUE(pink.color);
    // A tint of 40 % keeps 40 % of the colour and fills the rest with white: red stays at 1, while
    // green and blue go from 0 to 0.6, which is 153 / 255.
    EXPECT_EQ(pink.color->red, 1.0);
    EXPECT_EQ(pink.color->green, 153.0 / 255);
    EXPECT_EQ(pink.color->blue, 153.0 / 255);

    // Alpha is not snapped like the channels: 0.5 would be step 127.5, yet it is expected exactly.
    EXPECT_EQ(resolveAlone(transformed(ColorBase::sRGB("000000"), {drawingTransform("alphaMod", "50000")})).color,
              (LayoutColor{0, 0, 0, 0.5}));
    // An offset of -100 % is the last value accepted and takes full opacity to 0. One unit further
    // is refused, and here the colour itself is lost, not just the transform.
    EXPECT_EQ(resolveAlone(transformed(ColorBase::sRGB("000000"), {drawingTransform("alphaOff", "-100000")})).color,
              (LayoutColor{0, 0, 0, 0}));
    Resolution refused =
        resolveAlone(transformed(ColorBase::sRGB("000000"), {drawingTransform("alphaOff", "-100001")}));
    EXPECT_FALSE(refused.color);
    EXPECT_EQ(refused.messages, std::vector<std::string>{"透明度加算が範囲外です。"});
    // "50%" reads as 50000.
    EXPECT_EQ(resolveAlone(transformed(ColorBase::sRGB("000000"), {drawingTransform("alpha", "50%")})).color,
              (LayoutColor{0, 0, 0, 0.5}));

    // A transform not understood is passed over with its message: the colour keeps its base and
    // the transforms after it.
    const LayoutColor red{1, 0, 0, 1};
    // A known DrawingML name without support gets its own wording, different from the one for a
    // transform that is malformed or foreign.
    Resolution gamma = resolveAlone(transformed(ColorBase::sRGB("FF0000"), {drawingTransform("gamma", "100000")}));
    EXPECT_EQ(gamma.color, red);
    EXPECT_EQ(gamma.messages, std::vector<std::string>{"色変換 gamma は未対応のため、変換前の色を使います。"});
    // The first transform has no value at all. It must not stop the alpha behind it from being
    // applied.
    Resolution unknownThenAlpha = resolveAlone(transformed(
        ColorBase::sRGB("FF0000"), {ColorTransform{"comp", std::nullopt, std::string(slides::NS::drawingML)},
                                    drawingTransform("alpha", "50000")}));
    EXPECT_EQ(unknownThenAlpha.color, (LayoutColor{1, 0, 0, 0.5}));

    // The name and the value would be valid in DrawingML; the namespace alone makes this transform
    // foreign.
    ColorTransform foreign{"lumMod", "50000", "urn:other"};
    Resolution outside = resolveAlone(transformed(ColorBase::sRGB("FF0000"), {foreign}));
    EXPECT_EQ(outside.color, red);
    EXPECT_EQ(outside.messages, std::vector<std::string>{"不正または未対応の色変換: lumMod"});
    Resolution unreadable = resolveAlone(transformed(ColorBase::sRGB("FF0000"), {drawingTransform("shade", "x")}));
    EXPECT_EQ(unreadable.color, red);
    EXPECT_EQ(unreadable.messages, std::vector<std::string>{"不正または未対応の色変換: shade"});
    // 100001 is one unit above 100 %. The value reads as a number, so the message is about the
    // range, unlike the one for "x" above.
    Resolution outOfRange = resolveAlone(transformed(ColorBase::sRGB("FF0000"), {drawingTransform("shade", "100001")}));
    EXPECT_EQ(outOfRange.messages, std::vector<std::string>{"色変換が範囲外です。"});
}

// Every SmartArt colour carries offsets of 0 (hueOff, satOff, lumOff, alphaOff); they, and
// factors of 100 %, change nothing, not even the 8-bit steps. Hue, saturation and luminance
// transforms apply in HSL: hue as an angle in 60,000ths of a degree, hueMod as a factor.
TEST(ColorResolutionTest, IdentitiesChangeNothingAndHueTransformsTurnTheColourInHSL) {
    // Offsets of 0 and factors of 100 %, the last one written with a percent sign to cover that
    // spelling too.
    const std::vector<ColorTransform> identities = {
        drawingTransform("hueOff", "0"),   drawingTransform("satOff", "0"),      drawingTransform("lumOff", "0"),
        drawingTransform("alphaOff", "0"), drawingTransform("satMod", "100000"), drawingTransform("lumMod", "100%")};
    Resolution smartArt =
        resolveAlone(transformed(ColorBase::scheme("accent1"), identities), {{"accent1", Color::rgb("4472C4")}});
    ASSERT_TRUE(smartArt.color);
    // Compared with the colour made straight from the hex digits, so a trip through HSL that
    // shifted a channel would show.
    EXPECT_EQ(*smartArt.color, LayoutColor::fromHex("4472C4", 1));
    EXPECT_TRUE(smartArt.messages.empty());
    // Off the exact 8-bit steps: an identity leaves the colour exactly as it came.
    EXPECT_EQ(resolveAlone(transformed(ColorBase::hsl(10, 0.3, 0.4), {drawingTransform("hueOff", "0")})).color,
              resolveAlone(transformed(ColorBase::hsl(10, 0.3, 0.4), {})).color);

    struct Case {
        const char* name;
        std::vector<ColorTransform> transforms;
        LayoutColor expected;
    };
    // Each case starts from pure red, which is hue 0, saturation 1 and luminance 0.5 in HSL.
    // Halving the saturation gives channels of 0.75 and 0.25, that is 191.25 and 63.75, which snap
    // to 191 and 64. Raising the luminance to 0.75 leaves red at 1 and lifts the others to 0.5,
    // which snaps to 128. Turning back by 120 degrees ends at 240, which is blue.
    const std::vector<Case> cases = {
        {"hue to 120 degrees: green", {drawingTransform("hue", "7200000")}, {0, 1, 0, 1}},
        {"hue turned by 240 degrees: blue", {drawingTransform("hueOff", "14400000")}, {0, 0, 1, 1}},
        {"hue turned back by 120 degrees wraps: blue", {drawingTransform("hueOff", "-7200000")}, {0, 0, 1, 1}},
        {"hue of red times anything stays red", {drawingTransform("hueMod", "200000")}, {1, 0, 0, 1}},
        {"no saturation: grey", {drawingTransform("sat", "0")}, {128.0 / 255, 128.0 / 255, 128.0 / 255, 1}},
        {"half the saturation", {drawingTransform("satMod", "50000")}, {191.0 / 255, 64.0 / 255, 64.0 / 255, 1}},
        {"saturation offset", {drawingTransform("satOff", "-50000")}, {191.0 / 255, 64.0 / 255, 64.0 / 255, 1}},
        {"luminance set", {drawingTransform("lum", "25000")}, {128.0 / 255, 0, 0, 1}},
        {"luminance offset", {drawingTransform("lumOff", "25000")}, {1, 128.0 / 255, 128.0 / 255, 1}},
    };
    for (const Case& test : cases) {
        // Names the case in the output when one of the expectations in the loop fails.
        SCOPED_TRACE(test.name);
        Resolution resolution = resolveAlone(transformed(ColorBase::sRGB("FF0000"), test.transforms));
        ASSERT_TRUE(resolution.color);
        EXPECT_NEAR(resolution.color->red, test.expected.red, 1e-12);
        EXPECT_NEAR(resolution.color->green, test.expected.green, 1e-12);
        EXPECT_NEAR(resolution.color->blue, test.expected.blue, 1e-12);
        EXPECT_TRUE(resolution.messages.empty());
    }
    // hueMod of a yellow (60 degrees) by 200 % gives green (120 degrees).
    Resolution green = resolveAlone(transformed(ColorBase::sRGB("FFFF00"), {drawingTransform("hueMod", "200000")}));
    EXPECT_EQ(green.color, (LayoutColor{0, 1, 0, 1}));
    // A hue of 360 degrees or more is out of range.
    Resolution outOfRange = resolveAlone(transformed(ColorBase::sRGB("FF0000"), {drawingTransform("hue", "21600000")}));
    // 21600000 / 60000 is exactly 360, the first value refused. An HSL base, by contrast, accepts
    // 360, as the next test shows.
    EXPECT_FALSE(outOfRange.color);
    EXPECT_EQ(outOfRange.messages, std::vector<std::string>{"色相変換が範囲外です。"});
}

TEST(ColorResolutionTest, BasesOfEveryKind) {
    // The hue of an HSL base is in degrees. 360 is still accepted and means the same as 0, while
    // 361 is refused.
    EXPECT_EQ(resolveAlone(transformed(ColorBase::hsl(360, 1, 0.5), {})).color,
              resolveAlone(transformed(ColorBase::hsl(0, 1, 0.5), {})).color);
    EXPECT_EQ(resolveAlone(transformed(ColorBase::hsl(0, 1, 0.5), {})).color, (LayoutColor{1, 0, 0, 1}));
    EXPECT_EQ(resolveAlone(transformed(ColorBase::hsl(361, 1, 0.5), {})).messages,
              std::vector<std::string>{"HSL色が範囲外です。"});

    // A system colour resolves to the colour saved with it and reports the approximation. Without
    // a saved colour there is nothing to use, and the message is a different one.
    Resolution system = resolveAlone(transformed(ColorBase::system("windowText", "000000"), {}));
    EXPECT_EQ(system.color, LayoutColor::black());
    EXPECT_EQ(system.messages, std::vector<std::string>{"システム色は保存済みfallbackで近似します。"});
    EXPECT_EQ(resolveAlone(transformed(ColorBase::system("windowText"), {})).messages,
              std::vector<std::string>{"システム色が未解決です。"});

    Resolution linear = resolveAlone(transformed(ColorBase::scRGB(1, 0.5, 0), {}));
    ASSERT_TRUE(linear.color);
    // The sRGB transfer formula is repeated instead of writing 1, since floating-point rounding
    // may leave the result slightly off 1. The green of 0.5 becomes about 0.7354.
    EXPECT_EQ(linear.color->red, 1.055 * std::pow(1.0, 1 / 2.4) - 0.055);
    EXPECT_NEAR(linear.color->green, 0.7354, 1e-4);
    EXPECT_EQ(linear.color->blue, 0.0);
    // A component above 1 is refused with a message rather than clamped.
    EXPECT_EQ(resolveAlone(transformed(ColorBase::scRGB(1.5, 0, 0), {})).messages,
              std::vector<std::string>{"scRGB色が範囲外です。"});
    EXPECT_EQ(resolveAlone(transformed(ColorBase::preset("red"), {})).messages,
              std::vector<std::string>{"この基本色の解決は未対応です。代替色を使います。"});
    // One digit too few, one too many, letters that are not hexadecimal, and a sign. The last has
    // the right length and would get past a lenient number parser, so each character must be a
    // digit.
    for (const char* hex : {"FFFFF", "FFFFFFF", "GG0000", "+FFFFF"}) {
        EXPECT_EQ(resolveAlone(Color::rgb(hex)).messages, std::vector<std::string>{"不正な色指定に代替色を使います。"})
            << hex;
    }
}

TEST(ColorResolutionTest, HSLConversionsRoundTrip) {
    // These functions count hue in sixths of a turn, not in degrees: orange lies at 30 degrees,
    // which is 0.5.
    HSLComponents orange = hslFromRGB(1, 0.5, 0);
    EXPECT_DOUBLE_EQ(orange.hue, 0.5);
    EXPECT_DOUBLE_EQ(orange.saturation, 1);
    EXPECT_DOUBLE_EQ(orange.lightness, 0.5);
    // A grey has no hue of its own, so hue and saturation are both 0 and only the lightness
    // carries the value.
    EXPECT_EQ(hslFromRGB(0.3, 0.3, 0.3), (HSLComponents{0, 0, 0.3}));
    // The samples have blue, red and green as their largest channel, in that order, since the hue
    // formula differs with the largest one. The second has more blue than green, which puts its
    // hue just below a full turn.
    for (RGBComponents rgb : {RGBComponents{0.2, 0.4, 0.6}, RGBComponents{0.9, 0.1, 0.5}, RGBComponents{0, 1, 0}}) {
        HSLComponents hsl = hslFromRGB(rgb.red, rgb.green, rgb.blue);
        RGBComponents back = rgbFromHSL(hsl.hue, hsl.saturation, hsl.lightness);
        EXPECT_NEAR(back.red, rgb.red, 1e-12);
        EXPECT_NEAR(back.green, rgb.green, 1e-12);
        EXPECT_NEAR(back.blue, rgb.blue, 1e-12);
    }
    // Hue is taken modulo six turns' sixths.
    EXPECT_EQ(rgbFromHSL(6, 1, 0.5), rgbFromHSL(0, 1, 0.5));
}

TEST(BuilderColorTest, SharedResolverFirstThenOwnResolutionWithNotices) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    // Resolved by the shared resolver: no notice.
    EXPECT_EQ(builder.resolveColor(Color::rgb("FF0000"), "e1", LayoutColor::white()), (LayoutColor{1, 0, 0, 1}));
    // Left by the shared resolver, resolved here without a message: still no notice.
    Color grey = transformed(ColorBase::sRGB("FFFFFF"), {drawingTransform("lumMod", "75000")});
    // 191 / 255 rather than the white fallback shows that the colour was really worked out.
    EXPECT_EQ(builder.resolveColor(grey, "e1", LayoutColor::white()).red, 191.0 / 255);
    EXPECT_TRUE(builder.notices.empty());

    // Unresolvable: the fallback and one notice per message, de-duplicated on the slide.
    EXPECT_EQ(builder.resolveColor(Color::theme("accent9"), "e1", LayoutColor::black()), LayoutColor::black());
    // Repeats the call with the same colour and element; the single notice below shows that the
    // second one was not added again.
    EXPECT_EQ(builder.resolveColor(Color::theme("accent9"), "e1", LayoutColor::black()), LayoutColor::black());
    ASSERT_EQ(builder.notices.size(), 1u);
    // The notice carries the code, the message, the slide id and the element id that was passed
    // in.
    EXPECT_EQ(builder.notices[0],
              LayoutNotice("layout.color", "テーマ色 accent9 は未解決です。代替色を使います。", "256", "e1"));
    // A found colour still carries its approximation notice.
    EXPECT_EQ(
        builder.resolveColor(transformed(ColorBase::system("x", "000000"), {}), std::nullopt, LayoutColor::white()),
        LayoutColor::black());
    // The fallback was white, so the black result comes from the saved colour. As no element id
    // was given, the notice has none either.
    EXPECT_EQ(builder.notices.back(),
              LayoutNotice("layout.color", "システム色は保存済みfallbackで近似します。", "256", std::nullopt));
}

TEST(BuilderColorTest, ThemeColoursComeFromTheActiveThemeOrTheModelThemeOfAnInMemoryDeck) {
    slides::Presentation presentation = testing::memoryPresentation({});
    // The model theme holds its colours as hex strings, while a ThemePart below holds Color
    // values. No active theme is set on this builder.
    presentation.theme.colors = {{"accent1", "00FF00"}};
    BuilderFixture inMemory(presentation);
    EXPECT_EQ(inMemory.builder().resolveColor(Color::theme("accent1"), "e", LayoutColor::white()),
              (LayoutColor{0, 1, 0, 1}));

    // A read deck: before a slide gives the builder its theme, scheme colours do not resolve.
    slides::testing::PPTXBuilder deck;
    deck.addSlide();
    BuilderFixture read(SlideFacade::read(slides::SharedBytes(deck.build())).presentation);
    // Getting the white fallback back is the sign that accent1 was not found, although the deck
    // has been read.
    EXPECT_EQ(read.builder().resolveColor(Color::theme("accent1"), "e", LayoutColor::white()), LayoutColor::white());
    slides::ThemePart theme;
    theme.colors = {{"accent1", Color::rgb("0000FF")}};
    // Set by hand here in place of laying out a slide. The same call that fell back to white now
    // finds blue.
    read.builder().activeTheme = theme;
    EXPECT_EQ(read.builder().resolveColor(Color::theme("accent1"), "e", LayoutColor::white()),
              (LayoutColor{0, 0, 1, 1}));
}

}  // namespace
}  // namespace quillary::layout
