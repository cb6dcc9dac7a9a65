/*
 * Checks how the styles of a package's two XML parts are indexed, how one style's properties are
 * worked out from that index, and how lengths, colours and fills are parsed. Most tests fill an
 * ODPPackage, build an ODPStyleIndex from it and call resolve. That call merges layers, from the
 * family's default through the parent chain to direct properties, with later layers replacing
 * earlier ones and an origin kept for each property. Broken references are listed in the result,
 * while loops, overlong chains and duplicate definitions throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json.h"
#include "presentation/slide_odp/odp_document.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_styles.h"
#include "presentation/slide_odp/tests/odp_test_package.h"

namespace quillary::slides::odp_styles_test {
namespace {

using namespace odp_test;
using Kind = ODPStyleOrigin::Kind;

// Property maps are keyed by namespace and local name, so the prefix a file happens to use does
// not matter. An attribute without a namespace is keyed by its bare name, as "plain" is further
// down.
const std::string fillKey = ODFNS::key(ODFNS::draw, "fill");
const std::string fillColorKey = ODFNS::key(ODFNS::draw, "fill-color");
const std::string visibilityKey = ODFNS::key(ODFNS::presentation, "visibility");

// The index of a package's two style parts, built as the document builds it.
ODPStyleIndex indexOf(const ODPPackage& package, ReadOptions options = {}) {
    // content.xml goes first and styles.xml second, as the part becomes half of where an automatic
    // style belongs. The options reach only the index and not parseXML, so a small depth limit in
    // a test acts on style chains and not on the parsing of the XML.
    return ODPStyleIndex(*parseXML(package.contentXML()), *parseXML(package.stylesXML(), "styles.xml"), options);
}

// Direct and default origins have no style name and leave it unset; the others carry the name of
// the style or master page.
ODPStyleOrigin origin(Kind kind, std::string part, std::optional<std::string> name = std::nullopt) {
    return ODPStyleOrigin{kind, std::move(part), std::move(name)};
}

// gr1 sets only the colour and its parent sets both fill and colour. The result mixes the two, and
// each property must point to the style that supplied the winning value.
TEST(ODPStylesTest, AutomaticStyleOverNamedParentKeepsEachOrigin) {
    ODPPackage package;
    package.styles = styleElement("standard", "graphic", "draw:fill=\"solid\" draw:fill-color=\"#ff0000\"");
    package.contentStyles = styleElement("gr1", "graphic", "draw:fill-color=\"#00ff00\"", "standard");
    const ODPStyleIndex index = indexOf(package);

    // The arguments are the style name, its family, the part in which the reference stands, and
    // the master page, with direct properties as an optional last one.
    const ODPResolvedStyle style = index.resolve("gr1", "graphic", "content.xml", std::nullopt);
    EXPECT_EQ(style.properties.at(fillKey), "solid");
    EXPECT_EQ(style.origins.at(fillKey), origin(Kind::named, "styles.xml", "standard"));
    EXPECT_EQ(style.properties.at(fillColorKey), "#00ff00");
    EXPECT_EQ(style.origins.at(fillColorKey), origin(Kind::automatic, "content.xml", "gr1"));
    EXPECT_TRUE(style.unresolved.empty());

    // The records as stored.
    const auto& record = index.automatic.at("content.xml|graphic|gr1");
    // The three maps use different keys: automatic styles go by part, family and name, named ones
    // by family and name, and page layouts by name alone.
    EXPECT_EQ(record.parent, "standard");
    EXPECT_EQ(record.origin, origin(Kind::automatic, "content.xml", "gr1"));
    EXPECT_EQ(index.named.at("graphic|standard").origin, origin(Kind::named, "styles.xml", "standard"));
    // The page layout of the default package.
    EXPECT_EQ(index.layouts.at("PM1").at(ODFNS::key(ODFNS::fo, "page-width")), "10in");
    // This is the value under default ReadOptions. It is taken from the XML depth limit, as the
    // inheritance limit test shows.
    EXPECT_EQ(index.inheritanceLimit, 128);
}

TEST(ODPStylesTest, AutomaticNamesAreScopedByPart) {
    ODPPackage package;
    package.stylesAutomatic += styleElement("gr1", "graphic", "draw:fill-color=\"#0000ff\"");
    package.contentStyles = styleElement("gr1", "graphic", "draw:fill-color=\"#00ff00\"");
    const ODPStyleIndex index = indexOf(package);

    // Both parts define a graphic gr1. The part given as third argument decides which one is
    // meant, green from content.xml or blue from styles.xml.
    EXPECT_EQ(index.resolve("gr1", "graphic", "content.xml", std::nullopt).properties.at(fillColorKey), "#00ff00");
    EXPECT_EQ(index.resolve("gr1", "graphic", "styles.xml", std::nullopt).properties.at(fillColorKey), "#0000ff");
    // Families are scoped too: no graphic style is a paragraph style.
    EXPECT_EQ(index.resolve("gr1", "paragraph", "content.xml", std::nullopt).unresolved,
              std::vector<std::string>{"style:paragraph:gr1"});
}

// Sets up all the layers at once: the default gives fill, stroke and stroke width, "standard"
// replaces the fill, gr1 adds a colour, and the direct properties replace that colour.
TEST(ODPStylesTest, DefaultFirstThenStyleThenDirect) {
    ODPPackage package;
    package.styles = "<style:default-style style:family=\"graphic\"><style:graphic-properties draw:fill=\"none\" "
                     "draw:stroke=\"solid\" svg:stroke-width=\"1pt\"/></style:default-style>" +
                     styleElement("standard", "graphic", "draw:fill=\"solid\"");
    package.contentStyles = styleElement("gr1", "graphic", "draw:fill-color=\"#00ff00\"", "standard");
    const ODPStyleIndex index = indexOf(package);

    const ODPProperties direct{{fillColorKey, "#123456"}};
    const ODPResolvedStyle style = index.resolve("gr1", "graphic", "content.xml", std::nullopt, direct);
    const std::string strokeKey = ODFNS::key(ODFNS::draw, "stroke");
    // No later layer sets a stroke, so the default's value comes through and keeps the default as
    // its origin.
    EXPECT_EQ(style.origins.at(strokeKey), origin(Kind::defaultStyle, "styles.xml"));
    EXPECT_EQ(style.properties.at(fillKey), "solid");  // the named style replaces the default's "none"
    EXPECT_EQ(style.origins.at(fillKey), origin(Kind::named, "styles.xml", "standard"));
    EXPECT_EQ(style.properties.at(fillColorKey), "#123456");
    // The direct value #123456 beats #00ff00 from gr1, and the origin changes along with the
    // value.
    EXPECT_EQ(style.origins.at(fillColorKey), origin(Kind::direct, "content.xml"));
    // Properties and origins are filled together, so a replaced value must not leave an extra
    // entry in either map.
    EXPECT_EQ(style.properties.size(), style.origins.size());

    // No style at all: the default style alone; another family has no default.
    EXPECT_EQ(index.resolve(std::nullopt, "graphic", "content.xml", std::nullopt).properties.at(fillKey), "none");
    // A family without a default gives an entirely empty result. The absence is normal and does
    // not appear among the unresolved references.
    EXPECT_EQ(index.resolve(std::nullopt, "paragraph", "content.xml", std::nullopt), ODPResolvedStyle{});
}

// The name "background" is used in two families, so following the parent of Mdp1 must stay within
// drawing-page. The master page is given a style here because the one in the default package has
// none.
TEST(ODPStylesTest, MasterPageChainOnlyForDrawingPages) {
    ODPPackage package;
    package.styles = styleElement("background", "drawing-page",
                                  "draw:fill=\"solid\" draw:fill-color=\"#111111\" presentation:visibility=\"hidden\"",
                                  "", "style:drawing-page-properties") +
                     styleElement("background", "graphic", "draw:fill=\"solid\"");
    package.stylesAutomatic += styleElement("Mdp1", "drawing-page", "draw:fill-color=\"#222222\"", "background",
                                            "style:drawing-page-properties");
    package.masters = "<style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\" "
                      "draw:style-name=\"Mdp1\"/>";
    package.contentStyles = styleElement("dp1", "drawing-page", "draw:fill-color=\"#333333\"", "",
                                         "style:drawing-page-properties");
    const ODPStyleIndex index = indexOf(package);

    // Everything that comes by way of the master page is recorded under the page's name,
    // "Default", and not under Mdp1 or background, the styles that hold the values.
    const auto masterOrigin = origin(Kind::master, "styles.xml", "Default");
    const ODPResolvedStyle page = index.resolve("dp1", "drawing-page", "content.xml", "Default");
    EXPECT_EQ(page.origins.at(fillKey), masterOrigin);           // from the master's parent
    EXPECT_EQ(page.origins.at(visibilityKey), masterOrigin);
    EXPECT_EQ(page.properties.at(fillColorKey), "#333333");      // the page's own style wins
    EXPECT_EQ(page.origins.at(fillColorKey), origin(Kind::automatic, "content.xml", "dp1"));

    // Without a style of its own the page shows the master chain alone. Within it Mdp1 comes after
    // its parent, so #222222 replaces #111111.
    const ODPResolvedStyle masterOnly = index.resolve(std::nullopt, "drawing-page", "content.xml", "Default");
    EXPECT_EQ(masterOnly.properties.at(fillColorKey), "#222222");
    EXPECT_EQ(masterOnly.origins.at(fillColorKey), masterOrigin);

    // Any other family ignores the master page, even one that does not exist.
    const ODPResolvedStyle graphic = index.resolve(std::nullopt, "graphic", "content.xml", "Default");
    // The default package defines no graphic default style, so without a style name nothing is
    // left to merge.
    EXPECT_TRUE(graphic.properties.empty());
    EXPECT_TRUE(index.resolve(std::nullopt, "graphic", "content.xml", "Nowhere").unresolved.empty());
}

// The prefix of each entry tells which link broke: "parent" for a missing parent style, "style"
// for the requested style, "master" for the master page and "master-style" for the style that page
// names.
TEST(ODPStylesTest, UnresolvedReferencesAreListedInOrder) {
    ODPPackage package;
    package.styles = styleElement("middle", "graphic", "draw:fill=\"solid\"", "lost");
    package.stylesAutomatic += styleElement("Mdp1", "drawing-page", "draw:fill=\"none\"", "gone",
                                            "style:drawing-page-properties");
    package.masters += "<style:master-page style:name=\"Styled\" style:page-layout-name=\"PM1\" "
                       "draw:style-name=\"Mdp1\"/><style:master-page style:name=\"Dangling\" "
                       "style:page-layout-name=\"PM1\" draw:style-name=\"nothing\"/>";
    package.contentStyles = styleElement("gr1", "graphic", "draw:fill-color=\"#00ff00\"", "middle");
    const ODPStyleIndex index = indexOf(package);

    // A missing parent ends the chain; what was found is still merged.
    const ODPResolvedStyle graphic = index.resolve("gr1", "graphic", "content.xml", std::nullopt);
    // The chain is gr1, middle, lost. The first two exist and give colour and fill; only the third
    // is reported.
    EXPECT_EQ(graphic.unresolved, std::vector<std::string>{"parent:graphic:lost"});
    EXPECT_EQ(graphic.properties.at(fillKey), "solid");
    EXPECT_EQ(graphic.properties.at(fillColorKey), "#00ff00");

    // The master page is handled before the page's own style, so its entry comes first when both
    // are missing.
    EXPECT_EQ(index.resolve("dp9", "drawing-page", "content.xml", "Missing").unresolved,
              (std::vector<std::string>{"master:Missing", "style:drawing-page:dp9"}));
    // The master page exists but its style does not, and the entry names the style, not the page.
    EXPECT_EQ(index.resolve(std::nullopt, "drawing-page", "content.xml", "Dangling").unresolved,
              std::vector<std::string>{"master-style:nothing"});
    // Mdp1 is found and its fill is used, but its parent is gone. A broken chain behind a master
    // page is reported like one behind an ordinary style.
    const ODPResolvedStyle styled = index.resolve(std::nullopt, "drawing-page", "content.xml", "Styled");
    EXPECT_EQ(styled.unresolved, std::vector<std::string>{"parent:drawing-page:gone"});
    EXPECT_EQ(styled.properties.at(fillKey), "none");
    // A master page without a style contributes nothing and reports nothing.
    EXPECT_EQ(index.resolve(std::nullopt, "drawing-page", "content.xml", "Default"), ODPResolvedStyle{});
}

TEST(ODPStylesTest, CyclesFailTheDocumentAtOpening) {
    ODPPackage package;
    package.styles = styleElement("A", "graphic", "draw:fill=\"none\"", "B") +
                     styleElement("B", "graphic", "draw:fill=\"none\"", "A");
    // No slide has to be read and no element has to use these styles: opening the document is
    // enough to find the loop.
    const SlideError error = slideErrorOf([&] { openDocument(package.build(), {}); });
    EXPECT_EQ(error.kind(), SlideError::Kind::corruptedPackage);
    // The loop runs A, B, A, and its name depends on which style the check starts from, so either
    // is accepted.
    EXPECT_TRUE(error.payload() == "ODP styleの循環: A" || error.payload() == "ODP styleの循環: B") << error.payload();

    // A style that names itself.
    package.styles = styleElement("self", "graphic", "draw:fill=\"none\"", "self");
    // The shortest possible loop, a single style that is its own parent.
    EXPECT_EQ(slideErrorOf([&] { openDocument(package.build(), {}); }),
              SlideError::corruptedPackage("ODP styleの循環: self"));

    // A loop of common styles is found even when an automatic style of content.xml has the same
    // name as one of them.
    package.styles = styleElement("loop", "graphic", "draw:fill=\"none\"", "loop");
    package.contentStyles = styleElement("loop", "graphic", "draw:fill=\"none\"");
    // The automatic "loop" has no parent. If it stood in for the common style of the same name,
    // the chain would seem to end there and the loop would go unnoticed.
    EXPECT_EQ(slideErrorOf([&] { openDocument(package.build(), {}); }),
              SlideError::corruptedPackage("ODP styleの循環: loop"));

    // Resolution meets the same loop when the index was not checked.
    ODPStyleIndex index;
    // The records are put straight into the map under family and name, so no check has seen them
    // before resolve runs.
    index.named.emplace("graphic|A", ODPStyleIndex::Record{"A", "graphic", "B", {}, origin(Kind::named, "styles.xml", "A")});
    index.named.emplace("graphic|B", ODPStyleIndex::Record{"B", "graphic", "A", {}, origin(Kind::named, "styles.xml", "B")});
    // Starting at A the chain reaches B and then A again. The name in the error is the one met for
    // the second time.
    EXPECT_EQ(slideErrorOf([&] { index.resolve("A", "graphic", "content.xml", std::nullopt); }),
              SlideError::corruptedPackage("ODP styleの循環: A"));
}

TEST(ODPStylesTest, InheritanceLimitCountsRecordsOfOneChain) {
    // c1 → c2 → c3 → c4 among the common styles.
    ODPPackage package;
    package.styles = styleElement("c1", "graphic", "draw:fill=\"none\"", "c2") +
                     styleElement("c2", "graphic", "draw:fill=\"none\"", "c3") +
                     styleElement("c3", "graphic", "draw:fill=\"none\"", "c4") +
                     styleElement("c4", "graphic", "draw:fill=\"solid\"");
    ODPStyleIndex index = indexOf(package);
    // The index was built under the default limit, which the chain of four fits. Lowering it
    // afterwards tests resolve alone.
    index.inheritanceLimit = 3;
    // c2, c3 and c4 are exactly three records, so the limit is inclusive. c2 comes last in the
    // merge, and its "none" replaces the "solid" of c4.
    EXPECT_EQ(index.resolve("c2", "graphic", "content.xml", std::nullopt).properties.at(fillKey), "none");
    // Starting from c1 there are four records, one more than the limit of 3.
    EXPECT_EQ(slideErrorOf([&] { index.resolve("c1", "graphic", "content.xml", std::nullopt); }),
              SlideError::limitExceeded("ODP style継承の深さ"));

    // At building, the limit is the document's XML depth limit.
    ReadOptions shallow;
    shallow.limits.maxXMLDepth = 3;
    // The same four records are refused while the index is being built, without any call to
    // resolve. With a limit of 4, just below, they pass.
    EXPECT_EQ(slideErrorOf([&] { indexOf(package, shallow); }), SlideError::limitExceeded("ODP style継承の深さ"));
    shallow.limits.maxXMLDepth = 4;
    EXPECT_EQ(indexOf(package, shallow).inheritanceLimit, 4);
    package.styles = styleElement("c2", "graphic", "draw:fill=\"none\"", "c3") +
                     styleElement("c3", "graphic", "draw:fill=\"none\"", "c4") +
                     styleElement("c4", "graphic", "draw:fill=\"solid\"");
    shallow.limits.maxXMLDepth = 3;
    // With c1 gone the longest chain is three records, which a limit of 3 allows. The limit is
    // about one chain, not about the number of styles.
    EXPECT_NO_THROW(indexOf(package, shallow));
}

TEST(ODPStylesTest, DuplicatesAndNamelessDefinitionsFail) {
    // The first four fields are the XML for the matching slots of the package, and the last is the
    // error text expected. Valid slots repeat the layout and master below, so that the defect
    // under test is the one that is met.
    struct Case {
        std::string styles;
        std::string stylesAutomatic;
        std::string contentStyles;
        std::string masters;
        std::string message;
    };
    // The loop overwrites every slot, including the default page layout and master page, so each
    // case has to supply them again.
    const std::string layout = "<style:page-layout style:name=\"PM1\"><style:page-layout-properties "
                               "fo:page-width=\"10in\" fo:page-height=\"7.5in\"/></style:page-layout>";
    const std::string master = "<style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>";
    // A missing name and a repeated name give the same message for styles and for master pages.
    // For page layouts only the repeat is an error; a nameless one is skipped, as the second half
    // shows.
    const std::vector<Case> cases{
        {styleElement("s", "graphic", "draw:fill=\"none\"") + styleElement("s", "graphic", "draw:fill=\"none\""),
         layout, "", master, "重複named style"},
        {styleElement("", "graphic", "draw:fill=\"none\""), layout, "", master, "重複named style"},
        {"", layout, styleElement("a", "graphic", "") + styleElement("a", "graphic", ""), master,
         "重複automatic style"},
        {"", layout, styleElement("", "graphic", ""), master, "重複automatic style"},
        // One default per family, whichever file holds it.
        {"<style:default-style style:family=\"graphic\"/>", layout,
         "<style:default-style style:family=\"graphic\"/>", master, "重複default style"},
        {"", layout + layout, "", master, "重複page-layout: PM1"},
        {"", layout, "", master + master, "不正または重複master-page"},
        {"", layout, "", "<style:master-page style:page-layout-name=\"PM1\"/>", "不正または重複master-page"},
    };
    for (const Case& testCase : cases) {
        ODPPackage package;
        package.styles = testCase.styles;
        package.stylesAutomatic = testCase.stylesAutomatic;
        package.contentStyles = testCase.contentStyles;
        package.masters = testCase.masters;
        // The error comes from building the index, so neither a slide nor a call to resolve is
        // needed.
        EXPECT_EQ(slideErrorOf([&] { indexOf(package); }), SlideError::corruptedPackage(testCase.message))
            << testCase.message;
    }

    // Without a family a style is skipped, also when its name repeats another; so is a nameless
    // page layout; two defaults of different families are fine.
    ODPPackage package;
    package.styles = "<style:style style:name=\"s\"/><style:style style:name=\"s\"/>" +
                     styleElement("s", "graphic", "draw:fill=\"none\"") +
                     "<style:default-style style:family=\"graphic\"/><style:default-style "
                     "style:family=\"paragraph\"/><style:default-style/>";
    package.stylesAutomatic += "<style:page-layout><style:page-layout-properties fo:page-width=\"1in\"/>"
                               "</style:page-layout>";
    const ODPStyleIndex index = indexOf(package);
    // The two "s" styles without a family are not stored, so the graphic "s" does not clash with
    // them and is the only entry.
    EXPECT_EQ(index.named.size(), 1U);
    // Graphic and paragraph each have a default; the third definition has no family and is passed
    // over.
    EXPECT_EQ(index.defaults.size(), 2U);
    // Only PM1 from the default package remains.
    EXPECT_EQ(index.layouts.size(), 1U);
}

TEST(ODPStylesTest, StylePropertiesMergeEveryPropertiesChild) {
    const MarkupNodePtr element = parseXML(
        "<style:style " + namespaces +
        " style:name=\"a\" style:family=\"graphic\"><style:graphic-properties draw:fill=\"solid\" plain=\"1\">"
        "<style:columns fo:column-count=\"2\"/></style:graphic-properties><style:paragraph-properties "
        "fo:text-align=\"center\"/><style:text-properties draw:fill=\"none\"/><style:background-image "
        "xlink:href=\"x.png\"/><draw:fill-properties draw:fill=\"hatch\"/></style:style>");
    // The attributes of all *-properties children in the style namespace are merged in document
    // order. Fill is "solid" in the first and "none" in the last, so "none" remains. Nested
    // columns, the background image and the fill-properties element of the draw namespace add
    // nothing.
    const ODPProperties properties = styleProperties(*element);
    EXPECT_EQ(properties, (ODPProperties{{fillKey, "none"},
                                         {"plain", "1"},
                                         {ODFNS::key(ODFNS::fo, "text-align"), "center"}}));

    EXPECT_EQ(odfAttribute(*element, ODFNS::style, "name"), "a");
    // The element has a name only in the style namespace. Asking for the same local name under
    // draw finds nothing, since both parts of the key must match.
    EXPECT_EQ(odfAttribute(*element, ODFNS::draw, "name"), std::nullopt);
    EXPECT_EQ(odfChildElements(*element, ODFNS::style, "text-properties").size(), 1U);
    EXPECT_TRUE(odfChildElements(*element, ODFNS::draw, "text-properties").empty());
}

// This lookup returns only what the automatic style itself says, which suits callers that must not
// present an inherited value as a direct one. Here dp1 has a colour of its own, while its fill
// sits in the parent.
TEST(ODPStylesTest, AutomaticStylePropertiesIgnoreInheritance) {
    ODPPackage package;
    package.styles = styleElement("standard", "drawing-page", "draw:fill=\"solid\"", "",
                                  "style:drawing-page-properties");
    package.contentStyles = styleElement("dp1", "drawing-page", "draw:fill-color=\"#00ff00\"", "standard",
                                         "style:drawing-page-properties");
    const ODPStyleIndex index = indexOf(package);
    EXPECT_EQ(automaticStyleProperties("dp1", "drawing-page", "content.xml", index.automatic),
              (ODPProperties{{fillColorKey, "#00ff00"}}));
    // "standard" exists, but as a named style and so not in this map. An unknown name, no name and
    // a wrong family all give an empty result and no error.
    EXPECT_TRUE(automaticStyleProperties("standard", "drawing-page", "content.xml", index.automatic).empty());
    EXPECT_TRUE(automaticStyleProperties(std::nullopt, "drawing-page", "content.xml", index.automatic).empty());
    EXPECT_TRUE(automaticStyleProperties("dp1", "graphic", "content.xml", index.automatic).empty());
}

TEST(ODPStylesTest, PageSizeFromMasterAndLayout) {
    // Builds a package whose only page layout is PM1 and whose only master page is "Default", then
    // asks for the size. Callers vary the layout's properties, the link from master to layout, and
    // the master name.
    auto sizeWith = [](const std::string& layoutProperties, const std::string& masterAttributes,
                       std::optional<std::string> masterName) {
        ODPPackage package;
        package.stylesAutomatic = "<style:page-layout style:name=\"PM1\"><style:page-layout-properties " +
                                  layoutProperties + "/></style:page-layout>";
        package.masters = "<style:master-page style:name=\"Default\" " + masterAttributes + "/>";
        const ODPStyleIndex index = indexOf(package);
        // The view passed to pageSize points into masterName, a by-value parameter that lives
        // until the lambda returns. The size itself is returned by value.
        return index.pageSize(masterName ? std::optional<std::string_view>(*masterName) : std::nullopt);
    };
    const std::string linked = "style:page-layout-name=\"PM1\"";
    EXPECT_DOUBLE_EQ(sizeWith("fo:page-width=\"28cm\" fo:page-height=\"15.75cm\"", linked, "Default").height,
                     15.75 * 72 / 2.54);
    const Size size = sizeWith("fo:page-width=\"10in\" fo:page-height=\"7.5in\"", linked, "Default");
    // 10in and 7.5in are exactly 720 and 540 points in a double, so a plain comparison works here.
    EXPECT_EQ(size, (Size{720, 540}));

    // The size is found by going from master name to master page to layout, which must have both
    // width and height. The five calls below each break one step, and all of them give this one
    // error.
    const SlideError unresolvable = SlideError::corruptedPackage("ODPのmaster/page-layout寸法が解決できません");
    EXPECT_EQ(slideErrorOf([&] { sizeWith("fo:page-width=\"10in\"", linked, "Default"); }), unresolvable);
    EXPECT_EQ(slideErrorOf([&] { sizeWith("fo:page-width=\"10in\" fo:page-height=\"1in\"", linked, std::nullopt); }),
              unresolvable);
    EXPECT_EQ(slideErrorOf([&] { sizeWith("fo:page-width=\"10in\" fo:page-height=\"1in\"", linked, "Other"); }),
              unresolvable);
    EXPECT_EQ(slideErrorOf([&] { sizeWith("fo:page-width=\"10in\" fo:page-height=\"1in\"", "", "Default"); }),
              unresolvable);
    EXPECT_EQ(slideErrorOf([&] {
                  sizeWith("fo:page-width=\"10in\" fo:page-height=\"1in\"", "style:page-layout-name=\"PM9\"", "Default");
              }),
              unresolvable);
    // Both dimensions are found but one is zero, which has a message of its own. A negative one,
    // tested next, is treated the same way.
    EXPECT_EQ(slideErrorOf([&] { sizeWith("fo:page-width=\"10in\" fo:page-height=\"0cm\"", linked, "Default"); }),
              SlideError::corruptedPackage("不正なODPページ寸法"));
    EXPECT_EQ(slideErrorOf([&] { sizeWith("fo:page-width=\"-1in\" fo:page-height=\"1in\"", linked, "Default"); }),
              SlideError::corruptedPackage("不正なODPページ寸法"));
    // px is not an accepted unit, so parsing the length fails before the size can be judged.
    EXPECT_EQ(slideErrorOf([&] { sizeWith("fo:page-width=\"10px\" fo:page-height=\"1in\"", linked, "Default"); }),
              SlideError::corruptedPackage("不正または未対応のODF長さ: 10px"));
}

TEST(ODPStylesTest, LengthsInPoints) {
    // The expected values follow from 72 points to the inch: 1pc is 12 points, 1E-1pc is 1.2 and
    // .5in is 36. Sign, exponent and a missing digit on one side of the point are all allowed, and
    // "0" is the one entry without a unit.
    const std::vector<std::pair<std::string, double>> valid{
        {"2.54cm", 72},   {"1in", 72},   {"12pt", 12},     {"1pc", 12},   {"10mm", 10 * 72 / 25.4},
        {"0", 0},         {"0cm", 0},    {"+1cm", 72 / 2.54}, {"-2pt", -2}, {"1.5e1pt", 15},
        {".5in", 36},     {"1.in", 72},  {"1E-1pc", 1.2},
    };
    for (const auto& [text, points] : valid) {
        SCOPED_TRACE(text);
        EXPECT_NEAR(odfLength(text), points, 1e-12);
    }
    EXPECT_NEAR(odfLength("10mm"), 28.3465, 1e-4);

    // Without a unit only the exact text "0" passes, so "00" and "0.0" fail. Words and hex forms
    // that a general number parser might take are refused, as are spaces. 1e400 does not fit a
    // double, and 1e308in fits only until it is multiplied by 72. The last literal is split
    // because a c straight after the escape would be read as another hex digit.
    for (const std::string text : {"5px", " 1cm", "1cm ", "1.5", "infcm", "nancm", "+infpt", "0x10pt", "1em", "50%",
                                   "", "cm", "+cm", "1e400pt", "1e308in", "1,5cm", "++1cm", "1e+pt", "1cmcm", "00",
                                   "0.0", "\xef\xbc\x91" "cm"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(slideErrorOf([&] { odfLength(text); }),
                  SlideError::corruptedPackage("不正または未対応のODF長さ: " + text));
    }
}

TEST(ODPStylesTest, ColoursAreHashAndSixDigits) {
    // Lower-case and mixed digits are accepted and compare equal to the upper-case form.
    EXPECT_EQ(odpColor("#abcdef"), Color::rgb("ABCDEF"));
    EXPECT_EQ(odpColor("#1a2B3c"), Color::rgb("1A2B3C"));
    // Fullwidth digits fold to ASCII, so the colour is usable wherever six hex digits are expected.
    EXPECT_EQ(odpColor("#\xef\xbd\x81\xef\xbd\x82\xef\xbd\x83\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93"),
              Color::rgb("ABC123"));  // #ａｂｃ１２３
    EXPECT_EQ(odpColor("#\xef\xbc\xa1" "bcdef"), Color::rgb("ABCDEF"));  // #Ａbcdef

    // The hash itself must be ASCII, although the digits may be fullwidth. Short, long and named
    // forms fail, as do a byte that is not valid UTF-8, a fullwidth letter beyond f, and a leading
    // space.
    for (const std::string text : {"#abc", "abcdef1", "#abcdeg", "#abcdef0", "red", "rgb(1,2,3)", "", "#",
                                   "\xef\xbc\x83" "abcdef", "#abcde\xff", "#\xef\xbd\x87" "bcdef", " #abcdef"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(slideErrorOf([&] { odpColor(text); }), SlideError::corruptedPackage("不正なODP色"));
    }
}

TEST(ODPStylesTest, FillsFromProperties) {
    // An unset result means that the properties do not give a usable fill. It is distinct from
    // Fill::none(), which stands for an explicit "none".
    EXPECT_EQ(odpFill({}), std::nullopt);
    EXPECT_EQ(odpFill({{fillColorKey, "#ff0000"}}), std::nullopt);
    // With "none" the colour is never parsed, so the malformed value does no harm.
    EXPECT_EQ(odpFill({{fillKey, "none"}, {fillColorKey, "bad"}}), Fill::none());
    EXPECT_EQ(odpFill({{fillKey, "solid"}, {fillColorKey, "#ffcc00"}}), Fill::solid(Color::rgb("FFCC00")));
    // A solid fill without a colour stays unset; no colour is made up for it.
    EXPECT_EQ(odpFill({{fillKey, "solid"}}), std::nullopt);
    // Other fill types are not reduced to their colour, and the comparison is case-sensitive, so
    // "Solid" is not "solid".
    for (const char* kind : {"gradient", "hatch", "bitmap", "Solid"})
        EXPECT_EQ(odpFill({{fillKey, kind}, {fillColorKey, "#ffcc00"}}), std::nullopt) << kind;
    // Only a solid fill has its colour parsed, and there a malformed one throws.
    EXPECT_EQ(slideErrorOf([&] { odpFill({{fillKey, "solid"}, {fillColorKey, "#fc0"}}); }),
              SlideError::corruptedPackage("不正なODP色"));
}

TEST(ODPStylesTest, JSONForms) {
    ODPResolvedStyle style;
    style.properties = {{fillKey, "solid"}, {"plain", "1"}};
    style.origins = {{fillKey, origin(Kind::master, "styles.xml", "Default")}, {"plain", origin(Kind::direct, "content.xml")}};
    style.unresolved = {"master:X"};
    const Json encoded = json::encode(style);
    // The canonical form sorts object keys, so "plain" stands before the namespaced fill key and
    // kind, name and part are in alphabetical order. The direct origin has no name, and the field
    // is left out instead of being written as null.
    EXPECT_EQ(json::writeCanonical(encoded),
              "{\"origins\":{\"plain\":{\"kind\":\"direct\",\"part\":\"content.xml\"},\"" + fillKey +
                  "\":{\"kind\":\"master\",\"name\":\"Default\",\"part\":\"styles.xml\"}},\"properties\":{\"plain\":"
                  "\"1\",\"" + fillKey + "\":\"solid\"},\"unresolved\":[\"master:X\"]}");
    // Decoding gives back an equal value, including the origin whose name was left out.
    EXPECT_EQ(json::decode<ODPResolvedStyle>(encoded), style);

    // Each kind must survive both routes, the raw string and the JSON form.
    for (Kind kind : {Kind::direct, Kind::automatic, Kind::named, Kind::defaultStyle, Kind::master}) {
        EXPECT_EQ(odpStyleOriginKindFromRawValue(rawValue(kind)), kind);
        EXPECT_EQ(json::decode<Kind>(json::encode(kind)), kind);
    }
    EXPECT_EQ(rawValue(Kind::defaultStyle), "defaultStyle");
    // The raw value is "defaultStyle". The shorter "default" is unknown: the plain lookup returns
    // nothing, while JSON decoding throws.
    EXPECT_EQ(odpStyleOriginKindFromRawValue("default"), std::nullopt);
    EXPECT_THROW(json::decode<Kind>(Json("default")), json::Error);
    // An origin without a part is refused, whereas a missing name is allowed, as the direct origin
    // above shows.
    EXPECT_THROW(json::decode<ODPStyleOrigin>(json::parse("{\"kind\":\"named\"}")), json::Error);
}

}  // namespace
}  // namespace quillary::slides::odp_styles_test
