/*
 * Checks how PPTXReader turns custom geometry and effect XML into model values, and which warnings
 * it records on the way. A test builds a short XML string, wraps it in the parent element through
 * readGeometry or readEffects, and compares both the returned value and the findings gathered by
 * the reader. Path commands and effects that the reader can't interpret are expected to survive as
 * XML with a finding, not to fail the read. Findings pile up in a reader, so a test of exact
 * findings has to account for each earlier call on the same one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_geometry_reader_test {
namespace {

// Feature code passed with the expected geometry findings; kPNT plays the same part for effects.
const char* const kGEO = "GEO-004";
const char* const kPNT = "PNT-009";

// Puts the children and attributes into the one path of a custGeom whose guide lists are present
// but empty, so no guide finding mixes with those under test. pathAttributes lands right after the
// tag name and has to begin with a space. If the reader gives nothing, value() throws and the test
// fails.
CustomGeometry readGeometry(const PPTXReader& reader, const std::string& children,
                            const std::string& pathAttributes = "") {
    // Held in a local because the reader gets a raw pointer: the tree has to live until the call
    // returns.
    const auto node = fragment("<a:custGeom><a:avLst/><a:gdLst/><a:pathLst><a:path" + pathAttributes + ">" + children +
                               "</a:path></a:pathLst></a:custGeom>");
    return reader.readCustomGeometry(node.get(), kSlidePart).value();
}

TEST(PPTXGeometryReader, AThreeCommandPathKeepsItsXML) {
    const auto reader = oneSlideReader();
    const auto geometry =
        readGeometry(reader,
                     "<a:moveTo><a:pt x=\"0\" y=\"0\"/></a:moveTo><a:lnTo><a:pt x=\"100\" y=\"0\"/></a:lnTo>"
                     "<a:close/>",
                     " w=\"21600\" h=\"100\" stroke=\"0\"");
    ASSERT_EQ(geometry.paths.size(), 1u);
    const GeometryPath& path = geometry.paths[0];
    // Coordinates are compared as text, since a point may name a guide where a number could stand.
    EXPECT_EQ(path.commands, (std::vector<PathCommand>{PathCommand::move({"0", "0"}), PathCommand::line({"100", "0"}),
                                                       PathCommand::close()}));
    EXPECT_EQ(path.width, 21600.0);  // path space, not converted
    EXPECT_EQ(path.height, 100.0);
    EXPECT_EQ(path.stroke, false);
    // Attributes that the path leaves out stay nullopt and take no default, so a stated stroke="0"
    // can be told from a missing one.
    EXPECT_EQ(path.fillMode, std::nullopt);
    EXPECT_EQ(path.extrusionOK, std::nullopt);
    EXPECT_TRUE(geometry.guides.empty());
    EXPECT_TRUE(geometry.adjustments.empty());
    EXPECT_NE(geometry.rawXML.find("<a:lnTo>"), std::string::npos);
    EXPECT_NE(geometry.rawXML.find("custGeom"), std::string::npos);
    EXPECT_TRUE(findings(reader).empty());
}

// A row holds one command, the variant case it has to become and its exact findings. The command
// is kept whatever its state; only its case and its warning change.
TEST(PPTXGeometryReader, CommandsAndTheirWarnings) {
    struct Case {
        std::string xml;
        std::string expectedCase;
        std::vector<Finding> warnings;
    };
    // Shared by commands with a wrong number of points, unknown names and a wrong namespace; arcs
    // have messages of their own.
    const std::string malformed = "不正または未対応のパス命令を保持します";
    // The number of usable points decides: one for moveTo and lnTo, two for quadBezTo, three for
    // cubicBezTo. So moveTo with two points and lnTo with none are unsupported. An arc without
    // swAng is unsupported as well, and a complete arc still gets a finding because it is stored
    // but not evaluated. The last row has a known name and a good point but the p prefix, which
    // shows that the namespace counts too.
    const Case cases[] = {
        {"<a:moveTo><a:pt x=\"0\" y=\"0\"/><a:pt x=\"1\" y=\"1\"/></a:moveTo>",
         "unsupported",
         {formatting("moveTo", malformed, kGEO)}},
        {"<a:lnTo/>", "unsupported", {formatting("lnTo", malformed, kGEO)}},
        {"<a:quadBezTo><a:pt x=\"0\" y=\"0\"/><a:pt x=\"1\" y=\"1\"/></a:quadBezTo>", "quadratic", {}},
        {"<a:cubicBezTo><a:pt x=\"0\" y=\"0\"/><a:pt x=\"1\" y=\"1\"/><a:pt x=\"2\" y=\"2\"/></a:cubicBezTo>",
         "cubic",
         {}},
        // A point without y is dropped, so two points remain for a cubic: malformed.
        {"<a:cubicBezTo><a:pt x=\"0\" y=\"0\"/><a:pt x=\"1\"/><a:pt x=\"2\" y=\"2\"/></a:cubicBezTo>",
         "unsupported",
         {formatting("cubicBezTo", malformed, kGEO)}},
        {"<a:arcTo wR=\"w\" hR=\"100\" stAng=\"0\" swAng=\"5400000\"/>",
         "arc",
         {formatting("arcTo", "円弧の評価は未対応です", kGEO)}},
        {"<a:arcTo wR=\"w\" hR=\"100\" stAng=\"0\"/>",
         "unsupported",
         {formatting("arcTo", "不正な円弧を保持します", kGEO)}},
        {"<a:spiralTo/>", "unsupported", {formatting("spiralTo", malformed, kGEO)}},
        {"<p:moveTo><a:pt x=\"0\" y=\"0\"/></p:moveTo>", "unsupported", {formatting("moveTo", malformed, kGEO)}},
    };
    for (const auto& [xml, expectedCase, warnings] : cases) {
        // A new reader for each row, or findings of earlier rows would show up in the comparison
        // below.
        const auto reader = oneSlideReader();
        const auto geometry = readGeometry(reader, xml);
        ASSERT_EQ(geometry.paths[0].commands.size(), 1u) << xml;
        const PathCommand& command = geometry.paths[0].commands[0];
        EXPECT_EQ(command.caseName(), expectedCase) << xml;
        if (const auto* unsupported = std::get_if<PathCommand::Unsupported>(&command.content)) {
            // Compared with the serialised fragment, not with the literal, because the two texts
            // need not match character for character.
            EXPECT_EQ(unsupported->xml, fragment(xml)->xmlString()) << xml;
        }
        EXPECT_EQ(findings(reader), warnings) << xml;
    }
    const auto reader = oneSlideReader();
    // The arc keeps its four attributes as text, so the guide name "w" passes through beside the
    // numbers.
    EXPECT_EQ(readGeometry(reader, "<a:arcTo wR=\"w\" hR=\"100\" stAng=\"0\" swAng=\"5400000\"/>").paths[0].commands[0],
              PathCommand::arc("w", "100", "0", "5400000"));
}

TEST(PPTXGeometryReader, GuideNamedPointsAreKeptAndCounted) {
    const auto reader = oneSlideReader();
    std::string commands;
    // Ten lines that all use the guide name "w" for x, with y running from 0 to 9, so the last
    // command must be the point {"w", "9"}.
    for (int index = 0; index < 10; ++index)
        commands += "<a:lnTo><a:pt x=\"w\" y=\"" + std::to_string(index) + "\"/></a:lnTo>";
    const auto geometry = readGeometry(reader, commands);
    EXPECT_EQ(geometry.paths[0].commands[9], PathCommand::line({"w", "9"}));
    // Equal findings are merged into one that carries a count: ten points give one entry with 10,
    // not ten entries.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{formatting("pt", "パスのguide座標は未解決です", kGEO, 10)}));
}

TEST(PPTXGeometryReader, GuidesAndExtraChildren) {
    const auto reader = oneSlideReader();
    const auto node = fragment(
        "<a:custGeom><a:avLst><a:gd name=\"adj\" fmla=\"val 50000\"/></a:avLst><a:gdLst><a:gd name=\"g1\" fmla=\"*/ w "
        "1 2\"/>"
        "<a:gd/></a:gdLst><a:ahLst/><a:cxnLst/><a:rect l=\"0\" t=\"0\" r=\"r\" b=\"b\"/><a:pathLst><a:path "
        "fill=\"none\" "
        "extrusionOk=\"false\" w=\"x\"/><a:path/></a:pathLst></a:custGeom>");
    const auto geometry = reader.readCustomGeometry(node.get(), kSlidePart).value();
    // A gd without attributes is kept as a pair of empty strings, so the list has as many guides
    // as the XML.
    EXPECT_EQ(geometry.guides, (std::vector<GeometryGuide>{{"g1", "*/ w 1 2"}, {"", ""}}));
    EXPECT_EQ(geometry.adjustments, (std::vector<GeometryGuide>{{"adj", "val 50000"}}));
    // The second path has neither attributes nor commands and still counts as a path.
    ASSERT_EQ(geometry.paths.size(), 2u);
    EXPECT_EQ(geometry.paths[0].fillMode, "none");
    EXPECT_EQ(geometry.paths[0].extrusionOK, false);
    // w="x" is no number, so the width is absent; the findings below show that this goes
    // unreported.
    EXPECT_EQ(geometry.paths[0].width, std::nullopt);
    EXPECT_EQ(geometry.rawXML, node->xmlString());
    const std::string extra = "追加geometry情報を原本で保持します";
    // Order matters in this comparison: the finding on guide formulas comes first, then one for
    // each extra child in document order. The two formula lists share a single finding.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{
                                    formatting("custGeom", "guide・adjustment式の評価は未対応です", kGEO),
                                    formatting("ahLst", extra, kGEO),
                                    formatting("cxnLst", extra, kGEO),
                                    formatting("rect", extra, kGEO),
                                }));
    // A null node means the shape has no custom geometry, which gives nullopt and no error.
    EXPECT_EQ(oneSlideReader().readCustomGeometry(nullptr, kSlidePart), std::nullopt);
    // Empty lists say nothing.
    const auto quiet = oneSlideReader();
    quiet.readCustomGeometry(fragment("<a:custGeom><a:avLst/><a:gdLst/></a:custGeom>").get(), kSlidePart);
    EXPECT_TRUE(findings(quiet).empty());
}

// ---- Effects -----------------------------------------------------------------------------------

std::optional<ElementEffects> readEffects(const PPTXReader& reader, const std::string& properties,
                                          const std::string& style = "") {
    const auto shape = fragment("<p:spPr>" + properties + "</p:spPr>");
    // An empty style string becomes a null node, so the reader sees a shape with no style at all
    // and not one with an empty p:style.
    const auto styleNode = style.empty() ? MarkupNodePtr() : fragment("<p:style>" + style + "</p:style>");
    return reader.readEffects(shape.get(), styleNode.get(), kSlidePart);
}

TEST(PPTXEffectReader, TheOuterShadowIsDecoded) {
    // A scale may be written in thousandths of a percent or with a percent sign. 90000 / 100000
    // and 90% must both give 0.9.
    for (const char* scale : {"90000", "90%"}) {
        const auto reader = oneSlideReader();
        const auto effects =
            readEffects(reader, std::string("<a:effectLst><a:outerShdw blurRad=\"50800\" dist=\"38100\" "
                                            "dir=\"2700000\" sx=\"") +
                                    scale +
                                    "\" kx=\"-600000\" algn=\"tl\" rotWithShape=\"0\">"
                                    "<a:srgbClr val=\"000000\"><a:alpha val=\"40000\"/></a:srgbClr>"
                                    "</a:outerShdw></a:effectLst>");
        ASSERT_TRUE(effects && effects->direct);
        ASSERT_EQ(effects->direct->size(), 1u);
        const auto& shadow = std::get<OuterShadow>(effects->direct->front().content);
        // Lengths go from EMU to points at 12700 each: 50800 gives 4 and 38100 gives 3. Angles are
        // in 60000ths of a degree: 2700000 gives 45 and the skew of -600000 gives -10.
        EXPECT_EQ(shadow.blurRadius, 4.0);
        EXPECT_EQ(shadow.distance, 3.0);
        EXPECT_EQ(shadow.direction, 45.0);
        EXPECT_EQ(shadow.scaleX, 0.9) << scale;
        EXPECT_EQ(shadow.scaleY, std::nullopt);
        EXPECT_EQ(shadow.skewX, -10.0);
        EXPECT_EQ(shadow.skewY, std::nullopt);
        EXPECT_EQ(shadow.alignment, "tl");
        EXPECT_EQ(shadow.rotateWithShape, false);
        // The alpha transform stays beside the base colour as name, text and namespace; it is not
        // applied to the colour.
        EXPECT_EQ(shadow.color, Color::value(ColorValue{
                                    ColorBase::sRGB("000000"),
                                    {{"alpha", "40000", "http://schemas.openxmlformats.org/drawingml/2006/main"}}}));
        EXPECT_EQ(effects->reference, std::nullopt);
        EXPECT_TRUE(findings(reader).empty());
    }
    const auto reader = oneSlideReader();
    const auto odd = readEffects(reader, "<a:effectLst><a:outerShdw blurRad=\"x\" sx=\"1e400\"/></a:effectLst>");
    // Text that is no number and a number too large for a double both read as absent, so the
    // shadow equals a default one.
    EXPECT_EQ(std::get<OuterShadow>(odd->direct->front().content), OuterShadow{});
}

TEST(PPTXEffectReader, OtherEffectsAreKeptAsXML) {
    const auto reader = oneSlideReader();
    const std::string glow = "<a:glow rad=\"63500\"><a:schemeClr val=\"accent1\"/></a:glow>";
    const auto effects = readEffects(reader, "<a:effectLst>" + glow + "<a:outerShdw dist=\"12700\"/></a:effectLst>");
    ASSERT_EQ(effects->direct->size(), 2u);
    // The scheme colour inside the glow gets no entry or finding of its own: the effect is kept
    // whole. Effects stay in document order, so the shadow follows at index 1.
    EXPECT_EQ((*effects->direct)[0], VisualEffect::unsupported("glow", fragment(glow)->xmlString()));
    EXPECT_EQ((*effects->direct)[1].caseName(), "outerShadow");
    EXPECT_EQ(findings(reader), (std::vector<Finding>{formatting("glow", "この効果の解釈・合成は未対応です", kPNT)}));
}

TEST(PPTXEffectReader, ListsDAGsAndReferences) {
    {
        const auto reader = oneSlideReader();
        const auto effects = readEffects(reader, "<a:effectDag><a:blur/></a:effectDag>");
        ASSERT_TRUE(effects->direct);
        ASSERT_EQ(effects->direct->size(), 1u);
        // The whole DAG becomes one unsupported effect under its own name; the blur inside it is
        // not listed separately.
        EXPECT_EQ(std::get<VisualEffect::Unsupported>(effects->direct->front().content).name, "effectDag");
        EXPECT_EQ(findings(reader), (std::vector<Finding>{formatting("effectDag", "効果DAGは未対応です", kPNT)}));
    }
    {
        const auto reader = oneSlideReader();
        // A reference alone leaves the direct list absent. Its colour is optional too, hence the
        // empty second member.
        EXPECT_EQ(readEffects(reader, "", "<a:effectRef idx=\"2\"/>"),
                  (ElementEffects{std::nullopt, StyleReference{2, std::nullopt}}));
        // An empty list is stated, which differs from none.
        EXPECT_EQ(readEffects(reader, "<a:effectLst/>"), (ElementEffects{std::vector<VisualEffect>{}, std::nullopt}));
        // Properties or a style that say nothing about effects give no result at all, as do two
        // null nodes.
        EXPECT_EQ(readEffects(reader, "<a:solidFill/>"), std::nullopt);
        EXPECT_EQ(readEffects(reader, "", "<a:lnRef idx=\"1\"/>"), std::nullopt);
        EXPECT_EQ(reader.readEffects(nullptr, nullptr, kSlidePart), std::nullopt);
        // One reader served the calls of this block, so this covers them together: references,
        // empty lists and absent effects raise no warning.
        EXPECT_TRUE(findings(reader).empty());
    }
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_geometry_reader_test
