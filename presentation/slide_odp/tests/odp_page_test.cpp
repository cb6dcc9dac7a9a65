/*
 * Builds small ODP packages in memory and checks what the page parser makes of one draw:page:
 * notes, element identities, background, hidden flag, warnings and errors. Most tests fill in an
 * ODPPackage, build and open it, and read slide 0, so a page passes through the document's own
 * opening checks and style index first. Tests that need a page the document would not open with,
 * or the parser's counters, construct an ODPPageParser directly. Expected warnings and errors are
 * compared by their exact text, so rewording a message in the reader breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_odp/odp_document.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"
#include "presentation/slide_odp/tests/odp_test_package.h"

namespace quillary::slides::odp_page_test {
namespace {

using namespace odp_test;

const std::string pageStyleMessage = "ページ書式は原本とstyle索引に保持します。モデル背景は直接値のみです";

// Opens and reads in one step, and lets a SlideError from either step escape, which the
// duplicate-identity checks rely on. Tests that must show which step fails open the document
// themselves instead.
SlideReadResult readFirstPage(const ODPPackage& package, const ReadOptions& options = {}) {
    return openDocument(package.build(), options).slide(0);
}

// Keeps document order, so the comparisons also pin the order in which identities are handed out.
std::vector<std::string> elementIDs(const Slide& slide) {
    std::vector<std::string> ids;
    for (const Element& element : slide.elements) ids.push_back(element.id);
    return ids;
}

// An empty parent stands for a style without one. The same helper serves content.xml and
// styles.xml; the package field it is added to decides the part and whether the style is automatic
// or common.
std::string drawingPageStyle(const std::string& name, const std::string& properties, const std::string& parent = "") {
    return styleElement(name, "drawing-page", properties, parent, "style:drawing-page-properties");
}

TEST(ODPPageTest, OmittedNotesWarnOncePerPage) {
    ODPPackage package;
    package.presentation = plainPage("<presentation:notes><text:p>a</text:p></presentation:notes>" + placedRect +
                                     "<presentation:notes><text:p>b</text:p></presentation:notes>");
    ReadOptions options;
    options.includeNotes = false;
    const SlideReadResult result = readFirstPage(package, options);
    EXPECT_FALSE(result.slide.notes);
    // The rect between the two notes elements is still read, so leaving out notes drops nothing
    // else from the page.
    EXPECT_EQ(result.slide.elements.size(), 1U);
    ASSERT_EQ(result.warnings.size(), 1U);
    const SlideWarning& warning = result.warnings[0];
    EXPECT_EQ(warning.code, SlideWarning::Code::notesOmitted);
    EXPECT_EQ(warning.part, "content.xml");
    EXPECT_EQ(warning.element, "notes");
    EXPECT_EQ(warning.message, "ノート読取を省略しました。原本は保持します");
    // Two notes elements fold into one warning with a count of 2, rather than two warnings.
    EXPECT_EQ(warning.count, 2);
    EXPECT_EQ(warning.slideID, "odf-page-1");
    // The warning is tied to the slide alone, because notes get no element identity.
    EXPECT_EQ(warning.elementID, std::nullopt);
}

TEST(ODPPageTest, NotesTakeEveryParagraphButHeadings) {
    ODPPackage package;
    package.presentation = plainPage(
        "<presentation:notes><draw:page-thumbnail draw:page-number=\"1\"/><draw:frame><draw:text-box>"
        "<text:h>Heading</text:h><text:p>First</text:p><text:list><text:list-item><text:p>Second</text:p>"
        "</text:list-item></text:list></draw:text-box></draw:frame></presentation:notes>");
    const SlideReadResult result = readFirstPage(package);
    ASSERT_TRUE(result.slide.notes);
    const TextBody& notes = *result.slide.notes;
    // The heading is dropped and the list is flattened: "First" sits directly in the text box and
    // "Second" inside a list item, yet both come out as plain paragraphs in document order.
    ASSERT_EQ(notes.paragraphs.size(), 2U);
    EXPECT_EQ(notes.plainText(), "First\nSecond");
    // Paragraphs are gathered from anywhere under the notes, so no single frame supplies box
    // formatting and these fields stay unset.
    EXPECT_EQ(notes.insets, std::nullopt);
    EXPECT_EQ(notes.verticalAlignment, std::nullopt);
    EXPECT_EQ(notes.wrap, std::nullopt);
    EXPECT_EQ(notes.listStyle, std::nullopt);
    // Notes are no elements of the slide.
    EXPECT_TRUE(result.slide.elements.empty());

    // A later notes element replaces an earlier one.
    package.presentation = plainPage("<presentation:notes><text:p>old</text:p></presentation:notes>"
                                     "<presentation:notes><text:p>new</text:p></presentation:notes>");
    EXPECT_EQ(readFirstPage(package).slide.notes->plainText(), "new");
    // Notes without paragraphs are empty notes, not absent ones.
    package.presentation = plainPage("<presentation:notes/>");
    // Compares with an empty TextBody, not with nullopt, so callers can tell a page with blank
    // notes from one that has none.
    EXPECT_EQ(readFirstPage(package).slide.notes, TextBody{});
}

TEST(ODPPageTest, ElementIdentities) {
    ODPPackage package;
    package.presentation = plainPage("<draw:rect/><draw:rect xml:id=\"odf-element-1\"/>");
    // The first rect would be odf-element-1, but the second one claims that name in the file.
    // Names in the file win even when they come later, so the generated one gets a suffix.
    EXPECT_EQ(elementIDs(readFirstPage(package).slide),
              (std::vector<std::string>{"odf-element-1-generated", "odf-element-1"}));

    // Reserved identities anywhere in the page, notes included, are stepped around.
    package.presentation = plainPage(
        "<draw:rect/><draw:rect/><presentation:notes><draw:frame draw:id=\"odf-element-2\"/>"
        "<draw:frame xml:id=\"odf-element-2-generated\"/></presentation:notes>");
    // The second rect tries odf-element-2, taken by a frame in the notes, then
    // odf-element-2-generated, taken by the other frame, and so gets the suffix twice.
    EXPECT_EQ(elementIDs(readFirstPage(package).slide),
              (std::vector<std::string>{"odf-element-1", "odf-element-2-generated-generated"}));

    // xml:id wins over draw:id, which is then not reserved.
    package.presentation = plainPage("<draw:rect xml:id=\"a\" draw:id=\"odf-element-2\"/><draw:rect/>");
    // The first rect uses its own name but still advances the counter, so the second rect starts
    // at 2. That name is free because the draw:id holding it was passed over.
    EXPECT_EQ(elementIDs(readFirstPage(package).slide), (std::vector<std::string>{"a", "odf-element-2"}));

    // Children of any namespace are elements and take identities in turn.
    package.presentation = plainPage("<draw:rect/><office:forms/><anim:par xmlns:anim=\"urn:example\"/>");
    EXPECT_EQ(elementIDs(readFirstPage(package).slide),
              (std::vector<std::string>{"odf-element-1", "odf-element-2", "odf-element-3"}));

    // The second case mixes the two attributes: xml:id and draw:id share one set of names, so the
    // same value in both still collides.
    for (const std::string& children : {std::string("<draw:rect draw:id=\"s1\"/><draw:ellipse draw:id=\"s1\"/>"),
                                        std::string("<draw:rect xml:id=\"s1\"/><draw:ellipse draw:id=\"s1\"/>")}) {
        package.presentation = plainPage(children);
        // A repeated name written in the file is an error and is not renamed, unlike a clash with
        // a generated name.
        EXPECT_EQ(slideErrorOf([&] { readFirstPage(package); }), SlideError::corruptedPackage("重複ODP element ID: s1"));
    }
}

TEST(ODPPageTest, ParserIdentityBookkeeping) {
    const MarkupNodePtr page = parseXML(
        "<draw:page " + namespaces +
        " xml:id=\"page\"><draw:g xml:id=\"g\" draw:id=\"not-reserved\"><draw:rect draw:id=\"r\"/></draw:g>"
        "<draw:rect/></draw:page>");
    const ODPStyleIndex styles;
    // An empty archive and style index are enough here, since identities depend on the page's
    // markup alone.
    ODPPageParser parser(PackageArchive(), styles, ReadOptions{}, "slide", {});
    parser.reserveIdentifiers(*page);
    // Reserving covers the page node itself and nested shapes. The group's draw:id is missing
    // because its xml:id takes precedence.
    EXPECT_EQ(parser.reservedIDs(), (std::set<std::string, std::less<>>{"page", "g", "r"}));
    // Reserving hands out nothing, so the counter has not moved yet.
    EXPECT_EQ(parser.nextID(), 0);

    const auto children = page->childElements();
    EXPECT_EQ(parser.elementIdentity(*children[1]), "odf-element-1");
    EXPECT_EQ(parser.elementIdentity(*children[0]), "g");
    // The same node asked again gets a new name: the number comes from the order of calls, not
    // from the node. The calls so far used 1 for the rect, 2 for the group that kept "g", and now
    // 3.
    EXPECT_EQ(parser.elementIdentity(*children[1]), "odf-element-3");
    EXPECT_EQ(parser.nextID(), 3);
    // Holds the names handed out, not the reserved ones: "page" and "r" are reserved but were not
    // asked for.
    EXPECT_EQ(parser.ids(), (std::set<std::string, std::less<>>{"odf-element-1", "g", "odf-element-3"}));
    // A failed identity still counts as started.
    EXPECT_EQ(slideErrorOf([&] { parser.elementIdentity(*children[0]); }),
              SlideError::corruptedPackage("重複ODP element ID: g"));
    // The counter moves before the duplicate check, so the failed call for "g" used up 4.
    EXPECT_EQ(parser.nextID(), 4);
}

TEST(ODPPageTest, ElementsKeepTheirSourceXML) {
    ODPPackage package;
    package.presentation = plainPage(
        "<draw:custom-shape draw:name=\"Arrow\"><text:p>Hello</text:p><draw:enhanced-geometry draw:type=\"right-arrow\"/>"
        "</draw:custom-shape>");
    const Slide slide = readFirstPage(package).slide;
    ASSERT_EQ(slide.elements.size(), 1U);
    const Element& element = slide.elements[0];
    EXPECT_EQ(element.name, "Arrow");
    ASSERT_TRUE(element.rawXML);
    // The fragment is parsed on its own, away from the root that bound its prefixes, so the
    // namespace checks below pass only if the kept XML carries those bindings with it.
    const MarkupNodePtr again = MarkupNode::parse(asBytes(*element.rawXML), "content.xml");
    EXPECT_EQ(again->name(), "custom-shape");
    EXPECT_EQ(again->namespaceURI(), ODFNS::draw);
    EXPECT_EQ(again->textContent(), "Hello");
    ASSERT_EQ(again->childElements().size(), 2U);
    EXPECT_EQ(again->childElements()[1]->namespaceURI(), ODFNS::draw);
}

TEST(ODPPageTest, BackgroundOnlyFromThePagesOwnAutomaticStyle) {
    ODPPackage package;
    package.contentStyles = drawingPageStyle("dp1", "draw:fill=\"solid\" draw:fill-color=\"#ffcc00\"");
    package.presentation = page("draw:style-name=\"dp1\" draw:master-page-name=\"Default\"");
    SlideReadResult result = readFirstPage(package);
    EXPECT_EQ(result.slide.background, Fill::solid(Color::rgb("FFCC00")));
    EXPECT_FALSE(result.slide.isHidden);
    // The warning appears even though the fill was taken, since the model holds the direct
    // background and not the rest of the page's formatting.
    ASSERT_EQ(result.warnings.size(), 1U);
    EXPECT_EQ(result.warnings[0].code, SlideWarning::Code::uninterpretedFormatting);
    EXPECT_EQ(result.warnings[0].element, "page");
    EXPECT_EQ(result.warnings[0].message, pageStyleMessage);
    EXPECT_EQ(result.warnings[0].slideID, "odf-page-1");

    // A fill the page inherits (from its master page, a parent or a default style) stays out of the model.
    package.contentStyles = drawingPageStyle("dp1", "presentation:display-footer=\"false\"", "filled");
    package.styles = drawingPageStyle("filled", "draw:fill=\"solid\" draw:fill-color=\"#ff0000\"") +
                     "<style:default-style style:family=\"drawing-page\"><style:drawing-page-properties "
                     "draw:fill=\"solid\" draw:fill-color=\"#00ff00\"/></style:default-style>";
    package.stylesAutomatic += drawingPageStyle("Mdp1", "draw:fill=\"solid\" draw:fill-color=\"#0000ff\"");
    package.masters = "<style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\" "
                      "draw:style-name=\"Mdp1\"/>";
    // Three fills now compete, from the parent "filled", the family default and the master's Mdp1,
    // while dp1 itself sets just the footer flag. None of them may reach the model.
    result = readFirstPage(package);
    EXPECT_EQ(result.slide.background, std::nullopt);
    ASSERT_EQ(result.warnings.size(), 1U);
    EXPECT_EQ(result.warnings[0].message, pageStyleMessage);

    package.contentStyles.clear();
    package.presentation = plainPage();
    // The page has no style of its own here, but the master and default fills are still in the
    // package, so they alone must not give a background either.
    result = readFirstPage(package);
    EXPECT_EQ(result.slide.background, std::nullopt);
    ASSERT_EQ(result.warnings.size(), 1U);
    EXPECT_EQ(result.warnings[0].message, pageStyleMessage);

    // An explicit "none" is a background too; a broken colour fails the page.
    package = ODPPackage{};
    package.contentStyles = drawingPageStyle("dp1", "draw:fill=\"none\"");
    package.presentation = page("draw:style-name=\"dp1\" draw:master-page-name=\"Default\"");
    // Fill::none() records that the page says it has no fill, which differs from nullopt, where
    // the page says nothing.
    EXPECT_EQ(readFirstPage(package).slide.background, Fill::none());
    package.contentStyles = drawingPageStyle("dp1", "draw:fill=\"solid\" draw:fill-color=\"#ffcc0\"");
    // The colour has five hex digits instead of six. Opening succeeds, because the value is not
    // converted until a page is read.
    const ODPDocument document = openDocument(package.build(), {});
    EXPECT_EQ(slideErrorOf([&] { document.slide(0); }), SlideError::corruptedPackage("不正なODP色"));
    // Reading the whole presentation fails with the same error, so one bad page is not skipped or
    // turned into a warning.
    EXPECT_EQ(slideErrorOf([&] { document.readPresentation(); }), SlideError::corruptedPackage("不正なODP色"));
}

TEST(ODPPageTest, UnresolvedStyleReferencesAreWarnings) {
    ODPPackage package;
    package.presentation = page("draw:style-name=\"nothing\" draw:master-page-name=\"Default\"");
    SlideReadResult result = readFirstPage(package);
    ASSERT_EQ(result.warnings.size(), 1U);
    EXPECT_EQ(result.warnings[0].code, SlideWarning::Code::uninterpretedFormatting);
    EXPECT_EQ(result.warnings[0].element, "page");
    // The reference reads as kind, family and name, which tells the reader what was looked up and
    // where it was missing.
    EXPECT_EQ(result.warnings[0].message, "未解決ODP書式参照: style:drawing-page:nothing");
    EXPECT_EQ(result.slide.background, std::nullopt);

    // A master page that does not exist: the page is read by itself (its size is checked only
    // when the document opens).
    const MarkupNodePtr page =
        parseXML("<draw:page " + namespaces + " draw:master-page-name=\"Missing\">" + placedRect + "</draw:page>");
    // Opens an ordinary package just to borrow its archive, styles and options. The page with the
    // missing master is parsed apart from it and handed straight to the parser.
    const ODPDocument document = openDocument(ODPPackage{}.build(), {});
    ODPPageParser parser(document.archive(), document.styles(), document.options(), "s", {});
    result = parser.parsePage(*page, SlideDescriptor{"s", "", 0});
    EXPECT_EQ(result.slide.elements.size(), 1U);
    ASSERT_EQ(result.warnings.size(), 1U);
    EXPECT_EQ(result.warnings[0].message, "未解決ODP書式参照: master:Missing");
    EXPECT_EQ(result.warnings[0].slideID, "s");
}

TEST(ODPPageTest, HiddenByTheResolvedPageStyle) {
    // Sets visibility on the master's style and, if pageProperties is not empty, on the page's own
    // style as well. An empty string leaves the page without a style, so the master's value
    // decides.
    auto hiddenWith = [](const std::string& masterValue, const std::string& pageProperties) {
        ODPPackage package;
        package.stylesAutomatic += drawingPageStyle("Mdp1", "presentation:visibility=\"" + masterValue + "\"");
        package.masters = "<style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\" "
                          "draw:style-name=\"Mdp1\"/>";
        std::string attributes = "draw:master-page-name=\"Default\"";
        if (!pageProperties.empty()) {
            package.contentStyles = drawingPageStyle("dp1", pageProperties);
            attributes += " draw:style-name=\"dp1\"";
        }
        package.presentation = page(attributes);
        const SlideReadResult result = readFirstPage(package);
        EXPECT_EQ(result.warnings.size(), 1U);  // the page-style note only
        return result.slide.isHidden;
    };
    EXPECT_TRUE(hiddenWith("hidden", ""));
    EXPECT_FALSE(hiddenWith("visible", ""));
    // The value is matched by exact case, so "Hidden" leaves the slide shown.
    EXPECT_FALSE(hiddenWith("Hidden", ""));
    // The page's own value beats the master's in both directions: it can show a page the master
    // hides, and hide one the master shows. Unlike the background, the hidden flag does follow
    // inherited values.
    EXPECT_FALSE(hiddenWith("hidden", "presentation:visibility=\"visible\""));
    EXPECT_TRUE(hiddenWith("visible", "presentation:visibility=\"hidden\""));
}

TEST(ODPPageTest, PlainPageHasNoWarningsNoBackgroundAndIsShown) {
    ODPPackage package;
    package.styles = "<style:default-style style:family=\"graphic\"><style:graphic-properties draw:fill=\"solid\" "
                     "draw:fill-color=\"#00ff00\"/></style:default-style>";
    // The page names neither a style nor a master, which leaves nothing to warn about. The default
    // fill in the package belongs to the graphic family and must not leak into a drawing page.
    const MarkupNodePtr page = parseXML("<draw:page " + namespaces + "/>");
    const ODPDocument document = openDocument(package.build(), {});
    ODPPageParser parser(document.archive(), document.styles(), document.options(), "s", {});
    const SlideReadResult result = parser.parsePage(*page, SlideDescriptor{"s", "name", 0});
    // Compares the whole slide, so a stray background, note or hidden flag would show up here too.
    EXPECT_EQ(result.slide, Slide("s", "name", {}));
    EXPECT_TRUE(result.warnings.empty());
}

TEST(ODPPageTest, CancellationStopsThePageRead) {
    ODPPackage package;
    package.presentation = plainPage("<draw:rect/>");
    // Opened before the cancelled token is in scope, so the exception below can come from the page
    // read alone.
    const ODPDocument document = openDocument(package.build(), {});
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(document.slide(0), Cancelled);
}

TEST(ODPPageTest, ThePageIsParsedAgainWithinTheLimits) {
    ODPPackage package;
    package.presentation = plainPage("<draw:g><draw:g><draw:rect/></draw:g></draw:g>");
    const ODPDocument document = openDocument(package.build(), {});
    // A copy, so lowering the depth here leaves the document's own options as they were for the
    // second read.
    ReadOptions shallow = document.options();
    shallow.limits.maxXMLDepth = 2;
    // The document has already opened under its normal limits. The failure shows that readPage
    // parses the markup anew under the options it is given: two nested groups and a rect go deeper
    // than 2.
    EXPECT_EQ(slideErrorOf([&] { document.readPage(0, shallow); }).kind(), SlideError::Kind::limitExceeded);
    // The same document still reads after the failed attempt. The outer group counts as one
    // element, with its nested shapes inside it.
    EXPECT_EQ(document.readPage(0, document.options()).result.slide.elements.size(), 1U);
}

TEST(ODPPageTest, DefaultTheme) {
    const Theme theme = defaultODPTheme();
    EXPECT_EQ(theme.name, "Tavrel");
    Font title;
    title.family = "Aptos Display";
    title.eastAsianFamily = "Yu Gothic";
    Font body;
    body.family = "Aptos";
    body.eastAsianFamily = "Yu Gothic";
    EXPECT_EQ(theme.titleFont, title);
    EXPECT_EQ(theme.bodyFont, body);
    // Map equality pins the exact set of slots as well as their values, so adding or dropping a
    // colour fails the test. Values are hex digits without the leading "#" that ODF attributes
    // carry.
    EXPECT_EQ(theme.colors, (std::map<std::string, std::string>{
                                {"dk1", "000000"}, {"lt1", "FFFFFF"}, {"dk2", "172B4D"}, {"lt2", "F4F6F8"},
                                {"accent1", "2364AA"}, {"accent2", "24A19C"}, {"accent3", "E8AA42"},
                                {"accent4", "7952B3"}, {"accent5", "D65A5A"}, {"accent6", "748DA6"},
                                {"hlink", "0563C1"}, {"folHlink", "954F72"}}));
}

}  // namespace
}  // namespace quillary::slides::odp_page_test
