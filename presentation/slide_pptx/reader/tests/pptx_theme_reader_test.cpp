/*
 * Checks how the reader turns theme, layout and master parts into typed values, and which errors
 * broken parts raise. Apart from the default theme, which needs no package, a test fills a
 * PPTXBuilder, swaps in hand-written XML where the case needs it, opens the deck through readerFor
 * and compares the parsed fields. Builder calls must come before readerFor, because the reader is
 * made from the builder as it then stands. Findings collect on the reader during a read, so tests
 * that check them keep that reader in a variable and ask it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_theme_reader_test {
namespace {

// The leading space lets this string follow an element name directly, as in "<a:theme" +
// kNamespaces. It must go on the root element, because the fragments below use the a, r and p
// prefixes without declaring them.
const std::string kNamespaces =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
const std::string kKept = "未対応の要素を原本に保持します";
// Leaves p:spTree open so that shapes can be appended. Whoever uses it must add "</p:spTree>" or
// the part is not well-formed.
const std::string kTree =
    "<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";

// One theme carries many edge cases at once: a repeated accent1, an empty lt1, an empty East Asian
// typeface, a repeated script, a script without a typeface, and effect styles with and without a
// list. Changing one entry of the XML can therefore shift several expectations below.
TEST(PPTXThemeReader, ThemePartsOfThePackage) {
    PPTXBuilder builder;
    builder.addSlide();
    builder.theme("<a:theme" + kNamespaces +
                  " name=\"Office\"><a:themeElements><a:clrScheme name=\"x\"><a:dk1><a:sysClr val=\"windowText\" "
                  "lastClr=\"000000\"/></a:dk1><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1><a:accent1>"
                  "<a:srgbClr val=\"FF0000\"/></a:accent1><a:lt1/></a:clrScheme><a:fontScheme name=\"f\"><a:majorFont>"
                  "<a:latin typeface=\"Calibri Light\"/><a:ea typeface=\"\"/><a:font script=\"Jpan\" "
                  "typeface=\"Yu Gothic Light\"/><a:font script=\"Jpan\" typeface=\"MS Gothic\"/><a:font "
                  "script=\"Hang\"/></a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/><a:cs "
                  "typeface=\"Arial\"/></a:minorFont></a:fontScheme><a:fmtScheme><a:effectStyleLst><a:effectStyle>"
                  "<a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst><a:outerShdw blurRad=\"57150\">"
                  "<a:srgbClr val=\"000000\"/></a:outerShdw></a:effectLst></a:effectStyle><a:effectStyle/>"
                  "</a:effectStyleLst></a:fmtScheme></a:themeElements></a:theme>");
    // The content type is passed explicitly because this part is added by hand. The test adds no
    // relationship to it, yet it must come back from readSourceThemes beside the main theme.
    builder.setPart("ppt/theme/themeOverride1.xml",
                    "<a:themeOverride" + kNamespaces +
                        "><a:clrScheme name=\"o\"><a:accent2><a:srgbClr val=\"00FF00\"/></a:accent2></a:clrScheme>"
                        "</a:themeOverride>",
                    std::string("application/vnd.openxmlformats-officedocument.themeOverride+xml"));
    const auto reader = readerFor(builder);
    const auto themes = reader.readSourceThemes();
    ASSERT_EQ(themes.size(), 2u);

    // The order of the two results is not part of the contract, so they are told apart by their
    // flag. If neither were an override, the check of override.isOverride further down would fail.
    const ThemePart& theme = themes[0].isOverride == true ? themes[1] : themes[0];
    const ThemePart& override = themes[0].isOverride == true ? themes[0] : themes[1];
    EXPECT_EQ(theme.path, PPTXBuilder::themePath());
    EXPECT_EQ(theme.name, "Office");
    EXPECT_EQ(theme.isOverride, false);
    // The scheme has four entries: dk1, accent1 twice and lt1. The repeated key collapses and the
    // empty one drops out, which leaves two.
    EXPECT_EQ(theme.colors.size(), 2u);                           // lt1 holds no colour
    EXPECT_EQ(theme.colors.at("accent1"), Color::rgb("FF0000"));  // the later entry replaces the earlier
    // dk1 is given as a system colour with a lastClr, not as srgbClr, so this shows that both
    // forms produce an entry.
    EXPECT_TRUE(theme.colors.contains("dk1"));
    EXPECT_EQ(theme.titleFont.family, "Calibri Light");
    // An empty typeface attribute stays an empty string, while the missing a:cs of the major font
    // gives no value. The two cases must stay distinguishable.
    EXPECT_EQ(theme.titleFont.eastAsianFamily, "");
    EXPECT_FALSE(theme.titleFont.complexScriptFamily.has_value());
    EXPECT_FALSE(theme.titleFont.size.has_value());
    // "Jpan" twice keeps the second; a font without a typeface is no entry.
    EXPECT_EQ(theme.titleFont.supplementalFamilies, (std::map<std::string, std::string>{{"Jpan", "MS Gothic"}}));
    EXPECT_EQ(theme.bodyFont.complexScriptFamily, "Arial");
    ASSERT_TRUE(theme.effectStyles.has_value());
    ASSERT_EQ(theme.effectStyles->size(), 3u);
    // The first style has an empty effect list and the third has no list at all, yet both become
    // an empty direct list. The third must not be dropped, because the position of a style in the
    // vector matches its position in the XML.
    EXPECT_EQ((*theme.effectStyles)[0], (ElementEffects{std::vector<VisualEffect>{}, std::nullopt}));
    EXPECT_EQ((*theme.effectStyles)[1].direct->size(), 1u);
    EXPECT_EQ((*theme.effectStyles)[2], (ElementEffects{std::vector<VisualEffect>{}, std::nullopt}));

    // An override with only a colour scheme: empty name, default fonts, no effect styles.
    EXPECT_EQ(override.path, "ppt/theme/themeOverride1.xml");
    EXPECT_EQ(override.isOverride, true);
    EXPECT_EQ(override.name, "");
    EXPECT_EQ(override.titleFont, Font{});
    EXPECT_EQ(override.bodyFont, Font{});
    // No value here means the part has no effect style list, which differs from a list that holds
    // only empty styles.
    EXPECT_FALSE(override.effectStyles.has_value());
    EXPECT_EQ(override.colors, (std::map<std::string, Color>{{"accent2", Color::rgb("00FF00")}}));
}

// The three roots fail for different reasons: a theme without themeElements, a themeElements child
// under a root of the wrong namespace, and a DrawingML root that is no theme. They share one
// error.
TEST(PPTXThemeReader, BrokenThemes) {
    for (const std::string& root :
         {"<a:theme" + kNamespaces + " name=\"x\"/>", "<p:theme" + kNamespaces + "><a:themeElements/></p:theme>",
          "<a:clrScheme" + kNamespaces + "/>"}) {
        PPTXBuilder builder;
        builder.addSlide();
        builder.theme(root);
        const auto reader = readerFor(builder);
        EXPECT_EQ(failure([&] { reader.readSourceThemes(); }), SlideError::corruptedPackage("不正なテーマ")) << root;
    }
}

TEST(PPTXThemeReader, TheDefaultTheme) {
    // Called on the class, without a package. The colours are compared with bare hex strings here,
    // whereas those of a ThemePart are compared with Color::rgb values.
    const Theme theme = PPTXReader::defaultTheme();
    EXPECT_EQ(theme.name, "Tavrel");
    EXPECT_EQ(theme.titleFont.family, "Aptos Display");
    EXPECT_EQ(theme.titleFont.eastAsianFamily, "Yu Gothic");
    EXPECT_EQ(theme.bodyFont.family, "Aptos");
    EXPECT_FALSE(theme.bodyFont.size.has_value());
    EXPECT_EQ(theme.colors.size(), 12u);
    EXPECT_EQ(theme.colors.at("accent1"), "2364AA");
    EXPECT_EQ(theme.colors.at("folHlink"), "954F72");
}

TEST(PPTXLayoutReader, WhatALayoutSays) {
    PPTXBuilder builder;
    builder.addSlide();
    // Only the content of the layout part is replaced. Its relationships still come from the
    // builder, which is why the master path can be resolved below although the XML never mentions
    // it.
    builder.setPart(builder.layoutPath(1),
                    "<p:sldLayout" + kNamespaces +
                        " type=\"title\" preserve=\"1\"><p:cSld name=\"Title Slide\"><p:bg>"
                        "<p:bgPr><a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill></p:bgPr></p:bg>" +
                        kTree + textShape(2, "Layout") +
                        "</p:spTree></p:cSld><p:clrMapOvr><a:overrideClrMapping bg1=\"dk1\"/></p:clrMapOvr>"
                        "<p:transition/><p:extLst/><p:transition/><p:hf/></p:sldLayout>");
    const auto reader = readerFor(builder);
    const SlideLayoutPart layout = reader.readSlideLayoutPart(builder.layoutPath(1));
    EXPECT_EQ(layout.path, builder.layoutPath(1));
    EXPECT_EQ(layout.name, "Title Slide");
    EXPECT_EQ(layout.masterPath, PPTXBuilder::masterPath());
    EXPECT_FALSE(layout.themeOverridePath.has_value());
    ASSERT_EQ(layout.elements.size(), 1u);
    EXPECT_EQ(layout.elements[0].text->plainText(), "Layout");
    // The fill is written inline in p:bgPr, so it lands in background and the reference field
    // stays empty.
    EXPECT_TRUE(layout.background.has_value());
    EXPECT_FALSE(layout.backgroundReference.has_value());
    EXPECT_EQ(layout.colorMapOverride, (std::map<std::string, std::string>{{"bg1", "dk1"}}));
    // An explicit mapping in p:clrMapOvr gives false. A layout without p:clrMapOvr gives no value
    // instead, as the next test shows.
    EXPECT_EQ(layout.usesMasterColorMapping, false);
    // A missing showMasterSp stays unset and is not replaced by a default, so a caller can tell
    // silence from an explicit setting.
    EXPECT_FALSE(layout.showMasterShapes.has_value());
    EXPECT_EQ(layout.layoutType, "title");
    // Unknown children: one warning per name, repeats counted.
    EXPECT_EQ(findings(reader, builder.layoutPath(1)),
              (std::vector<Finding>{content("transition", kKept, std::nullopt, 2), content("extLst", kKept),
                                    content("hf", kKept)}));
}

TEST(PPTXLayoutReader, MasterShapesAndBrokenLayouts) {
    struct Case {
        std::string attributes;
        std::optional<bool> masterShapes;
    };
    // "0" and "off" both read as false and "1" as true. The first case has no attribute and must
    // stay unset.
    for (const Case& c : {Case{"", std::nullopt}, Case{" showMasterSp=\"0\"", false},
                          Case{" showMasterSp=\"off\"", false}, Case{" showMasterSp=\"1\"", true}}) {
        PPTXBuilder builder;
        builder.addSlide();
        builder.setPart(builder.layoutPath(1), "<p:sldLayout" + kNamespaces + c.attributes + "><p:cSld>" + kTree +
                                                   "</p:spTree></p:cSld>"
                                                   "</p:sldLayout>");
        const SlideLayoutPart layout = readerFor(builder).readSlideLayoutPart(builder.layoutPath(1));
        EXPECT_EQ(layout.showMasterShapes, c.masterShapes) << c.attributes;
        EXPECT_FALSE(layout.usesMasterColorMapping.has_value());
        EXPECT_EQ(layout.name, "");
    }
    // The first part has a p:cSld without a shape tree. The second has a complete tree but a slide
    // root, so a wrong root alone is enough to fail.
    for (const std::string& part : {"<p:sldLayout" + kNamespaces + "><p:cSld/></p:sldLayout>",
                                    "<p:sld" + kNamespaces + "><p:cSld>" + kTree + "</p:spTree></p:cSld></p:sld>"}) {
        PPTXBuilder builder;
        builder.addSlide();
        builder.setPart(builder.layoutPath(1), part);
        EXPECT_EQ(failure([&] { readerFor(builder).readSlideLayoutPart(builder.layoutPath(1)); }),
                  SlideError::corruptedPackage("不正なlayout: " + builder.layoutPath(1)));
    }
}

TEST(PPTXMasterReader, WhatAMasterSays) {
    PPTXBuilder builder;
    // These setters work on the builder's own master, so its theme, layout list and colour map
    // remain in place and can be checked too.
    builder.addSlide();
    builder.masterShapes(textShape(2, "Footer"));
    builder.masterTextStyles(
        "<p:titleStyle><a:lvl1pPr algn=\"ctr\"><a:defRPr sz=\"4400\"/></a:lvl1pPr></p:titleStyle>"
        "<p:otherStyle><a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr></p:otherStyle>");
    const auto reader = readerFor(builder);
    const SlideMasterPart master = reader.readSlideMasterPart(PPTXBuilder::masterPath());
    EXPECT_EQ(master.path, PPTXBuilder::masterPath());
    EXPECT_EQ(master.themePath, PPTXBuilder::themePath());
    ASSERT_EQ(master.elements.size(), 1u);
    EXPECT_EQ(master.layoutPaths, std::vector<std::string>{builder.layoutPath(1)});
    // Only titleStyle and otherStyle were supplied, so there are two entries, keyed by element
    // name. The missing bodyStyle gets no empty placeholder.
    EXPECT_EQ(master.textStyles.size(), 2u);
    EXPECT_TRUE(master.textStyles.contains("titleStyle"));
    EXPECT_TRUE(master.textStyles.contains("otherStyle"));
    ASSERT_TRUE(master.colorMap.has_value());
    EXPECT_EQ(master.colorMap->at("bg1"), "lt1");
}

TEST(PPTXMasterReader, LayoutReferencesMustBeLayouts) {
    // A wrong type, a missing id, an unknown id and an external target must all end in this same
    // error, which names the master part.
    const SlideError bad = SlideError::invalidRelationship(PPTXBuilder::masterPath(), "masterのlayout参照が不正です");
    // Replaces the master with a minimal one around the given layout entries. The trailing p:hf is
    // an unknown child, which the empty-list case below relies on for its single finding.
    auto masterWith = [&](PPTXBuilder& builder, const std::string& layoutIDs) {
        builder.setPart(PPTXBuilder::masterPath(), "<p:sldMaster" + kNamespaces + "><p:cSld>" + kTree +
                                                       "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\"/><p:sldLayoutIdLst>" +
                                                       layoutIDs + "</p:sldLayoutIdLst><p:hf/></p:sldMaster>");
    };
    {
        // rId1 of the master is its theme in this builder's decks? Take the id from a new relationship.
        PPTXBuilder builder;
        builder.addSlide();
        // The id resolves and its target exists, but the relationship has the type theme. This
        // proves that the type is checked and not just the presence of the id.
        const std::string theme = builder.addRelationship(PPTXBuilder::masterPath(), "theme", "../theme/theme1.xml");
        masterWith(builder, "<p:sldLayoutId id=\"2147483649\" r:id=\"" + theme + "\"/>");
        EXPECT_EQ(failure([&] { readerFor(builder).readSlideMasterPart(PPTXBuilder::masterPath()); }), bad);
    }
    // The first entry has no r:id at all, and the second names an id that the master's
    // relationships lack.
    for (const std::string& entry :
         {std::string("<p:sldLayoutId id=\"2147483649\"/>"), std::string("<p:sldLayoutId r:id=\"rId99\"/>")}) {
        PPTXBuilder builder;
        builder.addSlide();
        masterWith(builder, entry);
        EXPECT_EQ(failure([&] { readerFor(builder).readSlideMasterPart(PPTXBuilder::masterPath()); }), bad) << entry;
    }
    {
        PPTXBuilder builder;
        builder.addSlide();
        // The type is right here, but the last argument makes the target external, and a layout
        // has to be a part of the package.
        const std::string web =
            builder.addRelationship(PPTXBuilder::masterPath(), "slideLayout", "https://example.com/l.xml", true);
        masterWith(builder, "<p:sldLayoutId r:id=\"" + web + "\"/>");
        EXPECT_EQ(failure([&] { readerFor(builder).readSlideMasterPart(PPTXBuilder::masterPath()); }), bad);
    }
    {
        PPTXBuilder builder;
        builder.addSlide();
        // An empty layout list is valid: the read succeeds with no paths instead of raising the
        // reference error.
        masterWith(builder, "");
        const auto reader = readerFor(builder);
        const SlideMasterPart master = reader.readSlideMasterPart(PPTXBuilder::masterPath());
        EXPECT_TRUE(master.layoutPaths.empty());
        EXPECT_EQ(findings(reader, PPTXBuilder::masterPath()), std::vector<Finding>{content("hf", kKept)});
    }
    PPTXBuilder builder;
    builder.addSlide();
    // Without p:cSld the master itself is broken, so the error is a corrupted package with the
    // path and not a bad relationship.
    builder.setPart(PPTXBuilder::masterPath(), "<p:sldMaster" + kNamespaces + "/>");
    EXPECT_EQ(failure([&] { readerFor(builder).readSlideMasterPart(PPTXBuilder::masterPath()); }),
              SlideError::corruptedPackage("不正なmaster: " + PPTXBuilder::masterPath()));
}

// Both builders get the same calls and differ only in conformance class, so paths and contents
// must match. Whole values are compared, which means a field added to these types is covered as
// soon as their equality includes it.
TEST(PPTXThemeReader, StrictPartsReadAlike) {
    PPTXBuilder strict(Conformance::strict);
    strict.addSlide();
    PPTXBuilder transitional;
    transitional.addSlide();
    const auto strictReader = readerFor(strict);
    const auto transitionalReader = readerFor(transitional);
    EXPECT_EQ(strictReader.readSourceThemes(), transitionalReader.readSourceThemes());
    EXPECT_EQ(strictReader.readSlideLayoutPart(strict.layoutPath(1)),
              transitionalReader.readSlideLayoutPart(transitional.layoutPath(1)));
    EXPECT_EQ(strictReader.readSlideMasterPart(PPTXBuilder::masterPath()),
              transitionalReader.readSlideMasterPart(PPTXBuilder::masterPath()));
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_theme_reader_test
