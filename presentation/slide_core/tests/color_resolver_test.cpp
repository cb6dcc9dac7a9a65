/*
 * Checks how ColorResolver turns a colour into red, green, blue and alpha fractions, or into a
 * single diagnostic. A scheme name goes through the colour map, then the theme, and the result may
 * be another reference, so cycles and long chains have to be cut off. Transforms apply once the
 * base is known, and an unsupported or invalid one makes the whole colour unresolved. The small
 * helpers build the inputs and reduce a resolution to its message or its alpha.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "presentation/slide_core/model/color_resolver.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::slides {
namespace {

const std::string drawingML(NS::drawingML);

// The value is optional so that a transform lacking its attribute can be expressed, and the
// namespace can be replaced to test Strict and foreign vocabularies.
ColorTransform transform(std::string name, std::optional<std::string> value, std::string ns = drawingML) {
    return ColorTransform{std::move(name), std::move(value), std::move(ns)};
}

// Builds the base-plus-transforms form even when the list is empty, which lets a test cover that
// form beside the plain Color::rgb.
Color srgb(std::string hex, std::vector<ColorTransform> transforms) {
    return Color::value(ColorValue{ColorBase::sRGB(std::move(hex)), std::move(transforms)});
}

ColorResolution resolve(const Color& color, const std::map<std::string, Color>& theme = {},
                        const std::map<std::string, std::string>& map = {},
                        const std::optional<Color>& placeholder = std::nullopt) {
    return ColorResolver::resolve(color, theme, map, placeholder);
}

// The message of the one diagnostic of an unresolved colour; "" when it resolved.
std::string failure(const ColorResolution& resolution) {
    if (resolution.color) {
        EXPECT_TRUE(resolution.diagnostics.empty());
        return "";
    }
    // A failed expectation does not stop the function, so the next line still guards against
    // indexing an empty list.
    EXPECT_EQ(resolution.diagnostics.size(), 1u);
    return resolution.diagnostics.empty() ? "?" : resolution.diagnostics[0].message;
}

// Minus one lies outside the range of alpha, so an unresolved colour cannot match an expected
// value.
double alphaOf(const ColorResolution& resolution) { return resolution.color ? resolution.color->alpha : -1; }

TEST(ColorResolverTest, HexadecimalSRGB) {
    // Each pair of digits is divided by 255: FF gives 1, 80 gives 128/255 and 00 gives 0.
    EXPECT_EQ(resolve(Color::rgb("FF8000")).color, (ResolvedColor{1, 128 / 255.0, 0, 1}));
    EXPECT_EQ(resolve(Color::rgb("00ff7f")).color, (ResolvedColor{0, 1, 127 / 255.0, 1}));
    // Wrong lengths are mixed with six-character strings such as "+F8000", " FF800" and "0xFF80".
    // Standard number parsing would accept the sign, the space or the prefix, so every character
    // has to be checked as a digit.
    for (const char* bad : {"FF800", "FF80G0", "+F8000", " FF800", "0xFF80", "FF80000", ""}) {
        EXPECT_EQ(failure(resolve(Color::rgb(bad))), "不正なsRGB色") << bad;
    }
    EXPECT_EQ(failure(resolve(srgb("12345Z", {}))), "不正なsRGB色");
}

TEST(ColorResolverTest, TheDiagnosticOfAFailure) {
    const ColorResolution resolution = resolve(Color::rgb("nothex"));
    ASSERT_EQ(resolution.diagnostics.size(), 1u);
    const SlideDiagnostic& diagnostic = resolution.diagnostics[0];
    EXPECT_EQ(diagnostic.code, DiagnosticCode("colorUnresolved"));
    EXPECT_EQ(diagnostic.feature, FeatureID("PNT-002"));
    EXPECT_EQ(diagnostic.severity, DiagnosticSeverity::warning);
    EXPECT_EQ(diagnostic.stage, DiagnosticStage::read);
    EXPECT_EQ(diagnostic.action, DiagnosticAction::unresolved);
    EXPECT_EQ(diagnostic.location, (DiagnosticLocation{"", "color", std::nullopt, std::nullopt}));
    EXPECT_EQ(diagnostic.count, 1);
    EXPECT_EQ(json::decode<ColorResolution>(json::encode(resolution)), resolution);
    const ColorResolution resolved = resolve(Color::rgb("102030"));
    // The empty list is still written out, so readers of the JSON find the key for resolved
    // colours too.
    EXPECT_EQ(json::writeCanonical(json::encode(resolved)).find("\"diagnostics\":[]") != std::string::npos, true);
    EXPECT_EQ(json::decode<ColorResolution>(json::encode(resolved)), resolved);
}

TEST(ColorResolverTest, SchemeReferencesThroughTheColourMap) {
    const std::map<std::string, Color> theme{{"dk1", Color::rgb("112233")}};
    const ColorResolution mapped = resolve(Color::theme("tx1"), theme, {{"tx1", "dk1"}});
    EXPECT_EQ(mapped.color, (ResolvedColor{0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 1}));
    // The message names the colour after mapping, "dk1", because that is the name the theme lacks;
    // in the next case "accent1" has no map entry and is looked up as it stands.
    EXPECT_EQ(failure(resolve(Color::theme("tx1"), {}, {{"tx1", "dk1"}})), "未解決のテーマ色: dk1");
    EXPECT_EQ(failure(resolve(Color::theme("accent1"), theme)), "未解決のテーマ色: accent1");

    // A scheme base takes its transforms after the reference is resolved.
    const Color scheme = Color::value(ColorValue{ColorBase::scheme("dk1"), {transform("alpha", "25%")}});
    EXPECT_DOUBLE_EQ(alphaOf(resolve(scheme, theme)), 0.25);

    // Cycles: a theme colour naming itself, and a placeholder that is itself phClr.
    EXPECT_EQ(failure(resolve(Color::theme("accent1"), {{"accent1", Color::theme("accent1")}})), "循環したテーマ色参照");
    // This loop passes through both reference forms and the map: accent1 leads to accent2, then to
    // bg1, which the map turns back into accent1.
    EXPECT_EQ(failure(resolve(Color::theme("accent1"),
                              {{"accent1", Color::value(ColorValue{ColorBase::scheme("accent2"), {}})},
                               {"accent2", Color::theme("bg1")}},
                              {{"bg1", "accent1"}})),
              "循環したテーマ色参照");
    // Without a placeholder colour, phClr is an ordinary missing name; with one that is phClr
    // again, it is a cycle.
    EXPECT_EQ(failure(resolve(Color::theme("phClr"))), "未解決のテーマ色: phClr");
    EXPECT_EQ(failure(resolve(Color::theme("phClr"), {}, {}, Color::theme("phClr"))), "循環したテーマ色参照");
    EXPECT_EQ(resolve(Color::theme("phClr"), theme, {}, Color::theme("dk1")).color, mapped.color);
}

TEST(ColorResolverTest, ThirtyOneHopsResolveAndThirtyTwoDoNot) {
    // "c0" → "c1" → … → "cN", which is an sRGB value: N scheme hops.
    auto chain = [](int hops) {
        std::map<std::string, Color> theme;
        // For three hops, c0 points to c1, c1 to c2, and c2 holds the sRGB value. Looking up c0,
        // c1 and c2 makes the three.
        for (int i = 0; i < hops - 1; ++i) theme["c" + std::to_string(i)] = Color::theme("c" + std::to_string(i + 1));
        theme["c" + std::to_string(hops - 1)] = Color::rgb("ABCDEF");
        return theme;
    };
    EXPECT_EQ(failure(resolve(Color::theme("c0"), chain(31))), "");
    EXPECT_EQ(failure(resolve(Color::theme("c0"), chain(32))), "色参照が深すぎます");
    // The hop through phClr counts too.
    std::map<std::string, Color> theme = chain(31);
    // The placeholder step adds one to the 31 hops that resolved above, which makes 32.
    EXPECT_EQ(failure(resolve(Color::theme("phClr"), theme, {}, Color::theme("c0"))), "色参照が深すぎます");
}

TEST(ColorResolverTest, AlphaTransforms) {
    // Transforms apply in order: 60000 sets alpha to 0.6 and 50000 halves it to 0.3.
    EXPECT_DOUBLE_EQ(alphaOf(resolve(srgb("000000", {transform("alpha", "60000"), transform("alphaMod", "50000")}))),
                     0.3);
    // Results are clamped, not refused: 0.1 minus 0.2 ends at 0, and in the next case 0.5 times 3
    // ends at 1.
    EXPECT_DOUBLE_EQ(alphaOf(resolve(srgb("000000", {transform("alpha", "10000"), transform("alphaOff", "-20%")}))), 0);
    EXPECT_DOUBLE_EQ(alphaOf(resolve(srgb("000000", {transform("alpha", "50%"), transform("alphaMod", "300000")}))), 1);
    const std::string strict(NS::strictDrawingML);
    EXPECT_DOUBLE_EQ(alphaOf(resolve(srgb("000000", {transform("alpha", "40000", strict)}))), 0.4);
    // Red, green and blue never change.
    EXPECT_EQ(resolve(srgb("FF8000", {transform("alpha", "0")})).color, (ResolvedColor{1, 128 / 255.0, 0, 0}));

    // An unsupported name, a missing value and a foreign namespace share one message, which quotes
    // the transform's local name.
    EXPECT_EQ(failure(resolve(srgb("000000", {transform("lumMod", "75000")}))), "未対応または不正な色変換: lumMod");
    EXPECT_EQ(failure(resolve(srgb("000000", {transform("alpha", std::nullopt)}))), "未対応または不正な色変換: alpha");
    EXPECT_EQ(failure(resolve(srgb("000000", {transform("alpha", "5000", "urn:other")}))),
              "未対応または不正な色変換: alpha");
    // Here the operand itself is at fault, unlike the clamped results above. An alpha or offset of
    // 150% is refused although a factor of 300% was accepted, and a negative factor is refused
    // although a negative offset was accepted. Text that is no finite number, including the
    // overflowing "1e400", gets the same message.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"alpha", "150000"}, {"alphaOff", "150000"}, {"alphaMod", "-1"}, {"alpha", "-1%"},
             {"alpha", "half"}, {"alpha", "inf"}, {"alpha", "%"}, {"alphaMod", "1e400"}}) {
        EXPECT_EQ(failure(resolve(srgb("000000", {transform(name, value)}))), "色変換が範囲外です") << name << " " << value;
    }
}

TEST(ColorResolverTest, OtherBasesAreUnresolved) {
    // The stored "000000" must not be used as the answer, even though it would give a valid
    // colour.
    EXPECT_EQ(failure(resolve(Color::value(ColorValue{ColorBase::system("windowText", "000000"), {}}))),
              "システム色はOS側で解決が必要です。fallbackは原本値として保持します");
    for (const ColorBase& base : {ColorBase::scRGB(1, 0, 0), ColorBase::hsl(0, 1, 0.5), ColorBase::preset("red")}) {
        EXPECT_EQ(failure(resolve(Color::value(ColorValue{base, {}}))), "この基本色の解決は未対応です");
    }
    // Through a theme reference, the inner failure is the only diagnostic.
    EXPECT_EQ(failure(resolve(Color::theme("accent1"), {{"accent1", Color::value(ColorValue{ColorBase::preset("red"), {}})}})),
              "この基本色の解決は未対応です");
}

}  // namespace
}  // namespace quillary::slides
