/*
 * Checks how a slide's shapes, table cells, lines and text take the settings they leave open from
 * the layout and master beneath them. Most tests write small decks as XML strings, build them with
 * PPTXBuilder, and pass them through resolveDeck, which reads the package and resolves one slide;
 * assertions then look at the resolved elements, the side maps keyed by element id, and the
 * notices. The line, paragraph and body tests skip the deck's shapes and hand parsed XML fragments
 * straight to PPTXInheritance, ordered from the most general level to the most specific. Notices
 * gather in the inheritance object, so tests that make several calls on one object give them
 * different ids to tell the results apart.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/pptx_inheritance.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout {
namespace element_inheritance_test {

using slides::Color;
using slides::Fill;
using slides::testing::PPTXBuilder;
using slides::testing::SlideSpec;

// A p:sp with a placeholder (or none when `ph` is empty) and the given spPr children, style and text body.
std::string placeholderShape(int id, const std::string& ph, const std::string& properties = "",
                             const std::string& body = "", const std::string& style = "") {
    // The pieces follow the order spPr, style, txBody that a p:sp requires. An empty body leaves
    // out the p:txBody element altogether, which is different from a text body without paragraphs.
    const std::string number = std::to_string(id);
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + number + "\" name=\"Shape " + number + "\"/><p:cNvSpPr/><p:nvPr>" + ph +
           "</p:nvPr></p:nvSpPr><p:spPr>" + properties + "</p:spPr>" + style +
           (body.empty() ? "" : "<p:txBody>" + body + "</p:txBody>") + "</p:sp>";
}

// Attributes are pasted directly after the tag name, so a caller must begin them with a space, as
// in " rot=\"0\"".
std::string transform(const std::string& inside, const std::string& attributes = "") {
    return "<a:xfrm" + attributes + ">" + inside + "</a:xfrm>";
}

// Offsets and extents are in EMU, 12700 to the point. 127000 and 254000 become 10 and 20, and the
// extent below becomes 100 by 50, which is where the expected Rect{10, 20, 100, 50} in the tests
// comes from.
const std::string kOffset = "<a:off x=\"127000\" y=\"254000\"/>";
const std::string kExtent = "<a:ext cx=\"1270000\" cy=\"635000\"/>";
// Built from the two strings above during static initialisation, which runs in order of definition
// within a source file, so it has to stay below them.
const std::string kFrame = transform(kOffset + kExtent);

// Keeps the read presentation, the inheritance object and the resolved slide together, so that a
// test can make further calls on the same inheritance object after the slide has been resolved.
struct ResolvedDeck {
    slides::Presentation presentation;
    std::unique_ptr<PPTXInheritance> inheritance;
    InheritedSlide slide;

    // Searches the top level of the slide only; a group's members have to be reached through its
    // children. A missing id throws, which fails the test at once instead of returning a dangling
    // reference.
    const slides::Element& element(const std::string& id) const {
        for (const slides::Element& element : slide.slide.elements) {
            if (element.id == id) return element;
        }
        throw std::runtime_error("no element " + id);
    }
    // Keeps the order of the notices and any repeats, so comparing the list with an expected one
    // also checks the order of reporting and that nothing was reported twice.
    std::vector<std::string> codes(const std::string& elementID) const {
        std::vector<std::string> list;
        for (const LayoutNotice& notice : slide.notices) {
            if (notice.elementID == elementID) list.push_back(notice.code);
        }
        return list;
    }
    // Counts over the whole slide, whichever element a notice belongs to; each comparison adds 0
    // or 1.
    int count(const std::string& code) const {
        int found = 0;
        for (const LayoutNotice& notice : slide.notices) found += notice.code == code;
        return found;
    }
};

// Builds and reads the deck, then resolves slide `slide` (from 1).
ResolvedDeck resolveDeck(const PPTXBuilder& deck, int slide = 1) {
    // The inheritance object needs the presentation to exist first, so it starts as null here and
    // is made on the next line from the member, not from a temporary.
    ResolvedDeck resolved{SlideFacade::read(slides::SharedBytes(deck.build())).presentation, nullptr, {}};
    resolved.inheritance = std::make_unique<PPTXInheritance>(resolved.presentation, testing::generousOptions());
    // Slides are numbered from 1 for callers, hence the subtraction; at() throws if the deck has
    // no such slide.
    resolved.slide = resolved.inheritance->resolveSlide(resolved.presentation.slides.at(slide - 1));
    return resolved;
}

// One slide on a layout of these shapes, over a master of those.
PPTXBuilder deckWith(const std::string& masterShapes, const std::string& layoutShapes, const std::string& slideShapes) {
    // The layout has to be added before the slide, because addLayout returns the value that ties
    // the slide's spec to it.
    PPTXBuilder deck;
    deck.masterShapes(masterShapes);
    SlideSpec spec;
    spec.layout = deck.addLayout({"Test", "obj", layoutShapes});
    spec.shapes = slideShapes;
    deck.addSlide(spec);
    return deck;
}

// A standalone XML element with the drawing namespaces bound.
std::shared_ptr<const InheritanceXML> fragment(const std::string& name, const std::string& inside,
                                               const std::string& attributes = "") {
    // Both prefixes are bound on the root itself, so the root's name and the markup inside may use
    // a: and p:. No other prefix is declared, so fragments must not use one such as r:.
    const std::string xml = "<" + name + " xmlns:a=\"" + std::string(slides::NS::drawingML) + "\" xmlns:p=\"" +
                            std::string(slides::NS::presentationML) + "\"" + attributes + ">" + inside + "</" + name + ">";
    return InheritanceXML::parse(ByteView(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), "test");
}

// ---- Placeholders ---------------------------------------------------------------------------------------

TEST(PlaceholderInheritanceTest, IndexesCompareAsTextWithAbsentReadingZero) {
    // The slide's placeholder states no idx, which reads as \"0\". A layout placeholder with no
    // idx or with \"0\" therefore matches, while \"00\" does not, although it is the same number.
    for (const auto& [layoutIndex, matches] :
         std::vector<std::pair<std::string, bool>>{{"", true}, {" idx=\"0\"", true}, {" idx=\"00\"", false}}) {
        // The master is empty, so a frame can come only from the layout's placeholder, and having
        // a frame shows that the match was made.
        PPTXBuilder deck = deckWith("", placeholderShape(5, "<p:ph type=\"body\"" + layoutIndex + "/>", kFrame),
                                    placeholderShape(2, "<p:ph type=\"body\"/>"));
        ResolvedDeck resolved = resolveDeck(deck);
        const slides::Element& element = resolved.element("2");
        EXPECT_EQ(element.frame.has_value(), matches) << layoutIndex;
        if (matches) {
            EXPECT_EQ(element.frame, (slides::Rect{10, 20, 100, 50}));
        }
        // A match in the layout is enough to avoid the notice; the empty master adds none of its
        // own.
        EXPECT_EQ(resolved.count("layout.placeholderMissing"), matches ? 0 : 1) << layoutIndex;
    }
}

// Both layout placeholders share the slide's idx, so neither is chosen. The shape is reported
// first as ambiguous and then as missing, and the search in the master goes on with the slide's
// own type, body.
TEST(PlaceholderInheritanceTest, TwoLayoutMatchesGiveBothNoticesAndTheMasterByTheSlidesType) {
    const std::string master = placeholderShape(4, "<p:ph type=\"body\" idx=\"1\"/>", kFrame);
    // The first candidate carries an offset of 0, 0. Had it been picked, the frame would start
    // there instead of at the master's 10, 20, so the expected frame can tell the two outcomes
    // apart.
    const std::string layout = placeholderShape(5, "<p:ph type=\"title\" idx=\"1\"/>", transform("<a:off x=\"0\" y=\"0\"/>")) +
                               placeholderShape(6, "<p:ph type=\"title\" idx=\"1\"/>");
    ResolvedDeck resolved = resolveDeck(deckWith(master, layout, placeholderShape(2, "<p:ph type=\"body\" idx=\"1\"/>")));
    EXPECT_EQ(resolved.codes("2"), (std::vector<std::string>{"layout.placeholderAmbiguous", "layout.placeholderMissing"}));
    // Nothing from the layout's offset; the master's body (not its title) gives the whole frame.
    EXPECT_EQ(resolved.element("2").frame, (slides::Rect{10, 20, 100, 50}));
}

// Shape 2 has no counterpart in the layout but still gets a frame, since ctrTitle looks for the
// master's title. Shape 3 has the right type and idx in the layout, but inside a group, where the
// search does not look, and the master has no body to fall back on.
TEST(PlaceholderInheritanceTest, CentredTitlesFallBackToTheMastersTitleAndGroupedLayoutPlaceholdersNeverMatch) {
    const std::string master = placeholderShape(4, "<p:ph type=\"title\"/>", kFrame);
    const std::string grouped = "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"7\" name=\"Group\"/><p:cNvGrpSpPr/><p:nvPr/>"
                                "</p:nvGrpSpPr><p:grpSpPr/>" +
                                placeholderShape(8, "<p:ph type=\"body\" idx=\"1\"/>", kFrame) + "</p:grpSp>";
    ResolvedDeck resolved = resolveDeck(deckWith(master, grouped,
                                                 placeholderShape(2, "<p:ph type=\"ctrTitle\"/>") +
                                                     placeholderShape(3, "<p:ph type=\"body\" idx=\"1\"/>")));
    EXPECT_EQ(resolved.element("2").frame, (slides::Rect{10, 20, 100, 50}));
    // The notice concerns the layout level: it is given even though the master supplied the frame.
    EXPECT_EQ(resolved.codes("2"), (std::vector<std::string>{"layout.placeholderMissing"}));
    EXPECT_FALSE(resolved.element("3").frame);
    EXPECT_EQ(resolved.codes("3"), (std::vector<std::string>{"layout.placeholderMissing"}));
}

// Masters hold title, body and footer placeholders only: a layout's content placeholder without
// a frame of its own finds the master's body, and a subtitle takes the body's text styles.
TEST(PlaceholderInheritanceTest, ContentPlaceholdersWithoutAFrameTakeTheMastersBody) {
    // The date placeholder is a second master shape with a type and idx of its own, there to show
    // that it neither gets chosen nor makes the match ambiguous.
    const std::string master = placeholderShape(4, "<p:ph type=\"body\" idx=\"1\"/>", kFrame) +
                               placeholderShape(9, "<p:ph type=\"dt\" sz=\"half\" idx=\"10\"/>");
    // Only the layout's type changes from round to round. The slide's placeholder names just idx
    // 1, and the empty string stands for a layout placeholder without a type attribute.
    for (const std::string type : {"", "subTitle", "tbl", "chart", "dgm", "media", "pic"}) {
        // Adds the current type to the failure message, since the assertions below read the same
        // in each round.
        SCOPED_TRACE(type);
        const std::string ph = type.empty() ? "<p:ph idx=\"1\"/>" : "<p:ph type=\"" + type + "\" idx=\"1\"/>";
        PPTXBuilder deck = deckWith(master, placeholderShape(5, ph), placeholderShape(2, "<p:ph idx=\"1\"/>"));
        deck.masterTextStyles(
            "<p:titleStyle/><p:bodyStyle><a:lvl1pPr><a:defRPr sz=\"3200\"/></a:lvl1pPr></p:bodyStyle>"
            "<p:otherStyle><a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr></p:otherStyle>");
        ResolvedDeck resolved = resolveDeck(deck);
        EXPECT_EQ(resolved.element("2").frame, (slides::Rect{10, 20, 100, 50}));
        EXPECT_EQ(resolved.count("layout.placeholderAmbiguous"), 0);
    }

    // The same through the whole engine: the subtitle is drawn, at the body's size.
    PPTXBuilder deck = deckWith(master, placeholderShape(5, "<p:ph type=\"subTitle\" idx=\"1\"/>"),
                                placeholderShape(2, "<p:ph type=\"subTitle\" idx=\"1\"/>", "",
                                                 "<a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\"/>"
                                                 "<a:t>Subtitle</a:t></a:r></a:p>"));
    // Sizes are in hundredths of a point. The body style says 32 and the other style 18, so the
    // size of the drawn run reveals which of the two the subtitle took.
    deck.masterTextStyles(
        "<p:titleStyle/><p:bodyStyle><a:lvl1pPr><a:defRPr sz=\"3200\"/></a:lvl1pPr></p:bodyStyle>"
        "<p:otherStyle><a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr></p:otherStyle>");
    slides::Presentation presentation = SlideFacade::read(slides::SharedBytes(deck.build())).presentation;
    LayoutDocument document = LayoutEngine::layout(presentation, "deck", testing::generousOptions());
    const LayoutSlide& slide = document.slides.at(0);
    const LayoutNode* subtitle = nullptr;
    for (const LayoutNode& node : slide.nodes) {
        // Points into document.slides, so document must stay alive and its nodes unchanged while
        // subtitle is used.
        if (node.id == "2") subtitle = &node;
    }
    // These two are ASSERTs because the lines after them dereference the node and its text.
    ASSERT_TRUE(subtitle);
    ASSERT_TRUE(subtitle->text);
    EXPECT_EQ(subtitle->text->paragraphs.at(0).runs.at(0).fontSize, 32);
    for (const LayoutNotice& notice : slide.notices) EXPECT_NE(notice.code, "layout.missingFrame") << notice.message;

    // Footers keep to their own type: a date without its master counterpart stays unresolved.
    ResolvedDeck footer = resolveDeck(deckWith(placeholderShape(4, "<p:ph type=\"body\" idx=\"1\"/>", kFrame),
                                               placeholderShape(5, "<p:ph type=\"ftr\" idx=\"11\"/>"),
                                               placeholderShape(2, "<p:ph type=\"ftr\" idx=\"11\"/>")));
    // The slide and layout footers match each other but neither has a frame. The master's body has
    // one, and a footer must not borrow it the way content placeholders do.
    EXPECT_FALSE(footer.element("2").frame);
}

// Each part of the transform is looked up by itself: shape 2 states nothing and gets its offset
// and rotation from the layout, and its extent and flip from the master. Shape 3 states a rotation
// and flip of zero, which count as stated and stop the search.
TEST(PlaceholderInheritanceTest, FramesRotationsAndFlipsComeFromTheNearestLevelThatStatesThem) {
    const std::string master = placeholderShape(4, "<p:ph type=\"body\" idx=\"1\"/>", transform(kExtent, " flipH=\"1\""));
    const std::string layout =
        placeholderShape(5, "<p:ph type=\"body\" idx=\"1\"/>", transform(kOffset, " rot=\"5400000\""));
    const std::string slide = placeholderShape(2, "<p:ph idx=\"1\"/>") +
                              placeholderShape(3, "<p:ph idx=\"1\"/>", transform("", " rot=\"0\" flipH=\"0\""));
    ResolvedDeck resolved = resolveDeck(deckWith(master, layout, slide));
    const slides::Element& inheriting = resolved.element("2");
    EXPECT_EQ(inheriting.frame, (slides::Rect{10, 20, 100, 50}));  // offset from the layout, extent from the master
    // Rotations are written in 60000ths of a degree: 5400000 / 60000 = 90.
    EXPECT_EQ(inheriting.rotation, 90);
    EXPECT_TRUE(inheriting.flipHorizontal);
    const slides::Element& own = resolved.element("3");
    EXPECT_EQ(own.rotation, 0);
    EXPECT_FALSE(own.flipHorizontal);

    // One of the four numbers missing: no frame.
    ResolvedDeck partial = resolveDeck(deckWith(
        "", placeholderShape(5, "<p:ph idx=\"1\"/>", transform(kOffset + "<a:ext cx=\"1270000\"/>")),
        placeholderShape(2, "<p:ph idx=\"1\"/>")));
    // The layout's extent has cx but no cy, and the empty master cannot supply one. The offset and
    // width that are known do not make a partial frame.
    EXPECT_FALSE(partial.element("2").frame);
}

// Adjustments belong to the prstGeom that was chosen and are not gathered from several levels. The
// layout gives both shapes an adjustment, and shape 3 must not end up with the layout's 30000.
TEST(PlaceholderInheritanceTest, GeometryTakesTheNearestPresetAndItsOwnAdjustmentList) {
    const std::string layout =
        placeholderShape(5, "<p:ph idx=\"1\"/>",
                         "<a:prstGeom prst=\"rect\"><a:avLst><a:gd name=\"adj\" fmla=\"val 1\"/></a:avLst></a:prstGeom>") +
        placeholderShape(6, "<p:ph idx=\"2\"/>",
                         "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" fmla=\"val 30000\"/></a:avLst>"
                         "</a:prstGeom>");
    // A custom outline without a preset of its own. The shape is marked as custom, yet its
    // geometry still reads as the layout's rect, the nearest preset in the chain.
    const std::string custom =
        "<a:custGeom><a:avLst/><a:gdLst/><a:rect l=\"0\" t=\"0\" r=\"r\" b=\"b\"/><a:pathLst><a:path w=\"10\" h=\"10\">"
        "<a:moveTo><a:pt x=\"0\" y=\"0\"/></a:moveTo><a:lnTo><a:pt x=\"10\" y=\"10\"/></a:lnTo></a:path></a:pathLst>"
        "</a:custGeom>";
    const std::string slide = placeholderShape(2, "<p:ph idx=\"1\"/>", custom) +
                              placeholderShape(3, "<p:ph idx=\"2\"/>", "<a:prstGeom prst=\"roundRect\"/>");
    ResolvedDeck resolved = resolveDeck(deckWith("", layout, slide));
    const slides::Element& customShape = resolved.element("2");
    EXPECT_TRUE(customShape.customGeometry);
    EXPECT_EQ(customShape.geometry, slides::ShapeGeometry("rect"));
    // The most specific prstGeom is the slide's own roundRect, which has no avLst.
    EXPECT_EQ(resolved.element("3").geometry, slides::ShapeGeometry("roundRect"));
    // at() requires the entry to exist: a preset without an avLst is recorded as an empty list,
    // not left out of the map.
    EXPECT_EQ(resolved.slide.presetAdjustments.at("3"), std::vector<slides::GeometryGuide>{});
}

// The model's fill is compared with what the shape's own XML reads to. If they agree, the fill is
// resolved again from the XML; if they differ, the model has been given another value and that one
// stays.
TEST(PlaceholderInheritanceTest, FillsAreReResolvedOnlyWhenTheModelHoldsThePlainReading) {
    PPTXBuilder deck = deckWith("", "", placeholderShape(2, "", kFrame + "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"));
    ResolvedDeck resolved = resolveDeck(deck);
    EXPECT_EQ(resolved.element("2").fill, Fill::solid(Color::rgb("FF0000")));

    // The tree holds two sources, an explicit red fill and a style reference in green. A green
    // result would mean that the style had won over the shape's own fill.
    auto ownTree = fragment("p:sp", "<p:nvSpPr><p:cNvPr id=\"9\" name=\"x\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>"
                                    "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></p:spPr>"
                                    "<p:style><a:lnRef idx=\"0\"><a:srgbClr val=\"000000\"/></a:lnRef><a:fillRef idx=\"1\">"
                                    "<a:srgbClr val=\"00FF00\"/></a:fillRef><a:effectRef idx=\"0\"/><a:fontRef idx=\"minor\"/>"
                                    "</p:style>");
    slides::Element element("9", "x", slides::ElementKind::shape);
    // Red is just what the spPr reads to, so this is the case that is resolved again. The null
    // arguments below leave the shape's own tree as the only XML level.
    element.fill = Fill::solid(Color::rgb("FF0000"));
    EXPECT_EQ(resolved.inheritance->resolveElement(element, ownTree.get(), nullptr, nullptr).fill,
              Fill::solid(Color::rgb("FF0000")));
    // A model fill the XML does not read to is kept; none at all is filled in from the source.
    element.fill = Fill::solid(Color::rgb("0000FF"));
    EXPECT_EQ(resolved.inheritance->resolveElement(element, ownTree.get(), nullptr, nullptr).fill,
              Fill::solid(Color::rgb("0000FF")));
    // A fill of another kind than the XML's solid one also differs from the plain reading and has
    // to come back unchanged.
    slides::GradientFill gradient;
    gradient.stops = {{0, Color::rgb("000000")}, {1, Color::rgb("FFFFFF")}};
    element.fill = Fill::gradient(gradient);
    EXPECT_EQ(resolved.inheritance->resolveElement(element, ownTree.get(), nullptr, nullptr).fill, Fill::gradient(gradient));
    // With no fill in the model there is nothing to protect, so the red from the XML is filled in.
    element.fill.reset();
    EXPECT_EQ(resolved.inheritance->resolveElement(element, ownTree.get(), nullptr, nullptr).fill,
              Fill::solid(Color::rgb("FF0000")));
}

// The slide is first resolved as read, with two rows in the model and two in the XML. Then a copy
// of the table gains a third row and is resolved again, to show that cells are paired by position
// and that a row without XML is left as it is.
TEST(PlaceholderInheritanceTest, TableCellsPairWithTheXMLRowsThatExist) {
    const std::string cell = "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>x</a:t></a:r></a:p></a:txBody>"
                             "<a:tcPr anchor=\"ctr\" vertOverflow=\"ellipsis\"/></a:tc>";
    // The anchor just has no counterpart among the model's alignments here, so this one cell is
    // the source of the layout.tableAnchor notice counted below.
    const std::string odd = "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p/></a:txBody><a:tcPr anchor=\"just\"/></a:tc>";
    const std::string table = "<a:tbl><a:tblPr/><a:tblGrid><a:gridCol w=\"1270000\"/><a:gridCol w=\"1270000\"/></a:tblGrid>"
                              "<a:tr h=\"254000\">" + cell + odd + "</a:tr><a:tr h=\"254000\">" + cell + cell + "</a:tr></a:tbl>";
    ResolvedDeck resolved = resolveDeck(deckWith("", "", slides::testing::tableFrame(2, table)));
    // The model gains a third row the XML lacks.
    slides::Element element = resolved.presentation.slides[0].elements.at(0);
    ASSERT_TRUE(element.table);
    // push_back accepts an element of the same vector, even if the vector has to grow, so copying
    // the last row this way needs no temporary.
    element.table->rows.push_back(element.table->rows.back());
    // The copied cells bring along the alignment read from row two. Clearing it means that any
    // value found in the third row afterwards could only have come from the XML.
    for (auto& cellModel : element.table->rows.back()) cellModel.text.verticalAlignment.reset();
    // slidePaths() is keyed by slide id as text, here that of the deck's only slide. The tree is
    // kept in a local because frame, on the next line, is a raw pointer taken from it.
    auto tree = resolved.inheritance->tree(resolved.inheritance->slidePaths().at("256"));
    const InheritanceXML* frame = PPTXInheritance::shapeElement("2", tree->shapeTreeElements());
    slides::Element out = resolved.inheritance->resolveElement(element, frame, nullptr, nullptr);
    EXPECT_EQ(out.table->rows[0][0].text.verticalAlignment, slides::VerticalAlignment::center);
    EXPECT_EQ(out.table->rows[2][0].text.verticalAlignment, std::nullopt);
    // Despite its name this holds the inheritance object's notices of every kind. The odd cell has
    // been resolved twice by now, in resolveDeck and just above, and still accounts for one anchor
    // notice.
    const auto& overflows = resolved.inheritance->notices();
    int anchorNotices = 0;
    for (const LayoutNotice& notice : overflows) anchorNotices += notice.code == "layout.tableAnchor";
    EXPECT_EQ(anchorNotices, 1);
    // Cell keys are element id, row and column, the last two counted from 0. Ellipsis is written
    // in the cell; clip is the horizontal default for cells, where shapes have overflow.
    EXPECT_EQ(resolved.slide.textOverflows.at("2/0/0"),
              (LayoutTextOverflow{LayoutHorizontalTextOverflow::clip, LayoutVerticalTextOverflow::ellipsis}));
    EXPECT_TRUE(resolved.slide.textOverflows.contains("2/1/1"));
    // These entries come from resolveDeck, which ran before the third row was added to the copy,
    // so there is none for row 2.
    EXPECT_FALSE(resolved.slide.textOverflows.contains("2/2/0"));
}

// Cell text turned a quarter either way keeps its turn for drawing; other directions are set
// across with a notice.
TEST(PlaceholderInheritanceTest, TableCellsKeepTheirQuarterTurns) {
    // The direction is an attribute of tcPr, unlike in a shape, where vert sits on the bodyPr.
    auto cell = [](const std::string& vert) {
        return "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>x</a:t></a:r></a:p></a:txBody><a:tcPr" + vert +
               "/></a:tc>";
    };
    const std::string table =
        "<a:tbl><a:tblPr/><a:tblGrid><a:gridCol w=\"1270000\"/><a:gridCol w=\"1270000\"/>"
        "<a:gridCol w=\"1270000\"/><a:gridCol w=\"1270000\"/></a:tblGrid><a:tr h=\"254000\">" +
        cell(" vert=\"vert\"") + cell(" vert=\"vert270\"") + cell(" vert=\"horz\"") + cell(" vert=\"eaVert\"") +
        "</a:tr></a:tbl>";
    ResolvedDeck resolved = resolveDeck(deckWith("", "", slides::testing::tableFrame(2, table)));
    // The whole map is compared, so the horz and eaVert cells must have no entry at all. Of these
    // two, only eaVert gives a notice, since horz already is the direction used.
    EXPECT_EQ(resolved.slide.textTurns,
              (std::map<std::string, LayoutTextTurn>{{"2/0/0", LayoutTextTurn::clockwise},
                                                     {"2/0/1", LayoutTextTurn::anticlockwise}}));
    EXPECT_EQ(resolved.codes("2"), std::vector<std::string>{"layout.tableTextDirection"});

    // The cell's text carries the turn into the layout.
    LayoutDocument document = LayoutEngine::layout(resolved.presentation, "deck", testing::generousOptions());
    // The table is laid out as one node per cell, under the same id/row/column keys as the turns.
    // Cells outside the map must carry no turn, not a default one.
    for (const LayoutNode& node : document.slides.at(0).nodes) {
        ASSERT_TRUE(node.text);
        const std::optional<LayoutTextTurn> expected = node.id == "2/0/0" ? std::optional(LayoutTextTurn::clockwise)
                                                       : node.id == "2/0/1"
                                                           ? std::optional(LayoutTextTurn::anticlockwise)
                                                           : std::nullopt;
        EXPECT_EQ(node.text->turn, expected) << node.id;
    }
}

// Only a placement that changes the picture counts. A fillRect of \"0\" or \"0%\" insets nothing
// and stays silent, 10% is reported, and a tile is reported even when a stretch follows it.
TEST(PlaceholderInheritanceTest, PicturesReportTilesAndInsetRectangles) {
    PPTXBuilder deck;
    deck.addSlide();
    ResolvedDeck resolved = resolveDeck(deck);
    for (const auto& [blip, reports] : std::vector<std::pair<std::string, bool>>{
             {"<a:stretch><a:fillRect/></a:stretch>", false},
             {"<a:stretch><a:fillRect l=\"0\" t=\"0%\"/></a:stretch>", false},
             {"<a:stretch><a:fillRect l=\"10%\"/></a:stretch>", true},
             {"<a:tile/><a:stretch/>", true},
             {"<a:tile/>", true},
             {"", false}}) {
        auto picture = fragment("p:pic", "<p:blipFill><a:blip/>" + blip + "</p:blipFill>");
        // One inheritance object serves all the cases and its notices add up, so each case gets an
        // id of its own; with a shared id, an earlier report would satisfy a later case.
        const std::string id = "pic" + std::to_string(reports) + blip;
        resolved.inheritance->reportImagePlacement(picture.get(), id);
        bool found = false;
        for (const LayoutNotice& notice : resolved.inheritance->notices())
            found = found || (notice.code == "layout.imagePlacement" && notice.elementID == id);
        EXPECT_EQ(found, reports) << blip;
    }
}

// ---- The mended fault: shapes that show through keep their own keys ----------------------------------

TEST(DecorativeShapeInheritanceTest, AMasterLogoAndASlideTitleWithOneIDStaySeparate) {
    // The master's logo and the slide's title both have id 2. Settings that are stored by id would
    // overwrite each other, so a shape showing through from the master is keyed by its part's
    // path, a # and its id. The logo is given an adjustment, a line cap and an overflow value so
    // that each map has something to mix up.
    const std::string logo = placeholderShape(2, "", kFrame + "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" "
                                                 "fmla=\"val 1\"/></a:avLst></a:prstGeom><a:ln cap=\"round\"/>",
                                              "<a:bodyPr vertOverflow=\"cut\"/><a:p><a:r><a:t>logo</a:t></a:r></a:p>");
    const std::string title = placeholderShape(2, "<p:ph type=\"title\"/>", kFrame,
                                               "<a:bodyPr/><a:p><a:r><a:t>title</a:t></a:r></a:p>");
    PPTXBuilder deck = deckWith(logo, "", title);
    ResolvedDeck resolved = resolveDeck(deck);
    const std::string key = PPTXBuilder::masterPath() + "#2";
    ASSERT_EQ(resolved.slide.slide.elements.size(), 2u);
    // The master's shape comes before the slide's own in the list.
    EXPECT_EQ(resolved.slide.slide.elements[0].id, key);
    EXPECT_EQ(resolved.slide.slide.elements[1].id, "2");
    EXPECT_EQ(resolved.slide.presetAdjustments.at(key).size(), 1u);
    // The written text of the cap is recorded even though round is not one of the accepted values
    // (rnd is); the notice checked below tells of it.
    EXPECT_EQ(resolved.slide.lineFormatting.at(key).cap, "round");
    EXPECT_FALSE(resolved.slide.lineFormatting.at("2").cap);
    // The value cut is not recognised, so the shape default, overflow, applies and a notice is
    // given.
    EXPECT_EQ(resolved.slide.textOverflows.at(key).vertical, LayoutVerticalTextOverflow::overflow);
    EXPECT_TRUE(resolved.slide.textOverflows.contains("2"));
    EXPECT_EQ(resolved.codes(key), (std::vector<std::string>{"layout.lineFormatting", "layout.textOverflow"}));
    EXPECT_EQ(resolved.codes("2"), (std::vector<std::string>{"layout.placeholderMissing"}));

    // Laid out, the two are two nodes.
    LayoutDocument document =
        LayoutEngine::layout(resolved.presentation, "deck", testing::generousOptions());
    // Collects the ids after layout, where a clash of keys would show as one of the two nodes
    // missing.
    std::vector<std::string> ids;
    for (const LayoutNode& node : document.slides.at(0).nodes) ids.push_back(node.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), key), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "2"), ids.end());
}

// The part prefix has to reach a group's members as well as the group, and the side maps and
// notices must use the same prefixed key as the element.
TEST(DecorativeShapeInheritanceTest, GroupMembersOfALayoutAreKeyedByTheirPartToo) {
    // The child extent equals the group's own extent, so the member is moved with the group but
    // not scaled. Its dash value wavy is unknown and causes the one notice.
    const std::string group = "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"7\" name=\"Group\"/><p:cNvGrpSpPr/><p:nvPr/>"
                              "</p:nvGrpSpPr><p:grpSpPr>" + transform(kOffset + kExtent + "<a:chOff x=\"0\" y=\"0\"/>"
                              "<a:chExt cx=\"1270000\" cy=\"635000\"/>") + "</p:grpSpPr>" +
                              placeholderShape(8, "", kFrame + "<a:ln><a:prstDash val=\"wavy\"/></a:ln>") + "</p:grpSp>";
    PPTXBuilder deck = deckWith("", group, "");
    ResolvedDeck resolved = resolveDeck(deck);
    // deckWith adds a single layout of its own, and the builder addresses it as number 2.
    const std::string prefix = deck.layoutPath(2) + "#";
    ASSERT_EQ(resolved.slide.slide.elements.size(), 1u);
    const slides::Element& resolvedGroup = resolved.slide.slide.elements[0];
    EXPECT_EQ(resolvedGroup.id, prefix + "7");
    ASSERT_EQ(resolvedGroup.children.size(), 1u);
    EXPECT_EQ(resolvedGroup.children[0].id, prefix + "8");
    EXPECT_EQ(resolved.codes(prefix + "8"), (std::vector<std::string>{"layout.lineFormatting"}));
    EXPECT_TRUE(resolved.slide.lineFormatting.contains(prefix + "8"));
    // An entry under the bare 8 would collide with a slide shape of that id.
    EXPECT_FALSE(resolved.slide.lineFormatting.contains("8"));
}

// ---- Lines ----------------------------------------------------------------------------------------------

struct LineFixture {
    // The deck has one slide without special content; it is here for its theme and its inheritance
    // object.
    ResolvedDeck deck;
    // The builder needs a statement of its own to add the slide, so the lambda does that and is
    // called at once, letting the deck be set in the initialiser list.
    LineFixture() : deck(resolveDeck([] {
          PPTXBuilder builder;
          builder.addSlide();
          return builder;
      }())) {}

    // Levels run from the most general to the most specific, so a later one overrides an earlier
    // one. The chain holds raw pointers; the caller's levels own the trees and outlive the call.
    std::optional<slides::Stroke> stroke(const std::vector<std::shared_ptr<const InheritanceXML>>& levels,
                                         const std::string& id) {
        std::vector<const InheritanceXML*> chain;
        for (const auto& level : levels) chain.push_back(level.get());
        return deck.inheritance->inheritedStroke(chain, id);
    }
    // Reads the notices from the inheritance object, not from deck.slide, because the fixtures
    // call its methods directly after the slide has been resolved.
    std::vector<std::string> messages(const std::string& id) const {
        std::vector<std::string> list;
        for (const LayoutNotice& notice : deck.inheritance->notices()) {
            if (notice.elementID == id) list.push_back(notice.message);
        }
        return list;
    }
};

std::shared_ptr<const InheritanceXML> lined(const std::string& line, const std::string& style = "") {
    return fragment("p:sp", "<p:spPr>" + line + "</p:spPr>" + style);
}

// The idx is passed as text so that a test can also write a number for which the theme has no line
// style.
std::string lineReference(const std::string& idx, const std::string& color = "<a:srgbClr val=\"00FF00\"/>") {
    return "<p:style><a:lnRef idx=\"" + idx + "\">" + color + "</a:lnRef><a:fillRef idx=\"0\"/><a:effectRef idx=\"0\"/>"
           "<a:fontRef idx=\"minor\"/></p:style>";
}

TEST(LineInheritanceTest, WidthsReferencesAndFillsFoldAlongTheChain) {
    LineFixture fixture;
    // Levels without an a:ln or a style reference yield no stroke at all, not a default one.
    EXPECT_EQ(fixture.stroke({lined(""), lined("")}, "none"), std::nullopt);
    // The reference cases further down need the theme's format scheme to look up their line
    // styles.
    EXPECT_EQ(fixture.deck.inheritance->formatScheme() != nullptr, true);

    // 25400 EMU / 12700 = 2 points. The line states only its width, so the colour is expected to
    // stay at Stroke's default.
    slides::Stroke twoPoints;
    twoPoints.width = 2;
    EXPECT_EQ(fixture.stroke({lined(""), lined("<a:ln w=\"25400\"/>")}, "w"), twoPoints);

    const auto red = lined("<a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:ln>");
    // Reference 0 means no line. On the more specific level it removes the red line stated below
    // it, without a notice.
    EXPECT_EQ(fixture.stroke({red, lined("", lineReference("0"))}, "zero"), std::nullopt);

    // The builder theme's line styles are 0.5 pt in phClr.
    slides::Stroke placeholderLine;
    // The theme leaves its colour open as phClr, so width and colour come from two places: 0.5
    // from the theme's style and green from the reference's own child.
    placeholderLine.width = 0.5;
    placeholderLine.color = Color::rgb("00FF00");
    EXPECT_EQ(fixture.stroke({lined("", lineReference("2"))}, "ref"), placeholderLine);
    EXPECT_EQ(fixture.stroke({lined("", lineReference("2")), lined("<a:ln><a:noFill/></a:ln>")}, "off"), std::nullopt);
    // The noFill in the middle hides the line but does not wipe what was gathered before it. Once
    // a later level states a fill the line returns, in blue, with the 0.5 width still taken from
    // the theme.
    slides::Stroke again = placeholderLine;
    again.color = Color::rgb("0000FF");
    EXPECT_EQ(fixture.stroke({lined("", lineReference("2")), lined("<a:ln><a:noFill/></a:ln>"),
                              lined("<a:ln><a:solidFill><a:srgbClr val=\"0000FF\"/></a:solidFill></a:ln>")},
                             "on"),
              again);

    // An index the theme cannot satisfy does not fall back to the red line of the level below; it
    // gives no stroke, plus a notice.
    EXPECT_EQ(fixture.stroke({red, lined("", lineReference("5"))}, "five"), std::nullopt);
    EXPECT_EQ(fixture.messages("five"), (std::vector<std::string>{"テーマ線の参照番号または参照先が不正です。"}));
    EXPECT_EQ(fixture.stroke({lined("<a:ln><a:gradFill/></a:ln>")}, "gradient"), std::nullopt);
    EXPECT_EQ(fixture.messages("gradient").size(), 1u);
}

// Values that cannot be used must be named in the notices just as they are written, and a value
// that appears on several levels is reported once.
TEST(LineInheritanceTest, ArrowsCapsAndSizesKeepTheirWrittenTextsWithOneNoticePerValue) {
    LineFixture fixture;
    std::optional<slides::Stroke> arrows =
        fixture.stroke({lined("<a:ln cap=\"rnd\"><a:round/><a:headEnd type=\"triangle\" w=\"lg\"/>"
                              "<a:tailEnd type=\"stealth\"/></a:ln>"),
                        lined("<a:ln><a:tailEnd type=\"spear\" len=\"huge\"/></a:ln>")},
                       "arrows");
    ASSERT_TRUE(arrows);
    EXPECT_EQ(arrows->startArrow, slides::Arrowhead::triangle);
    // The later level's spear is not a known arrowhead, so the stealth from the level below stays.
    // headEnd is the start of the line and tailEnd its end.
    EXPECT_EQ(arrows->endArrow, slides::Arrowhead::stealth);
    EXPECT_EQ(fixture.messages("arrows"), (std::vector<std::string>{"線端の種類 spear は不正または未対応です。",
                                                                     "線端のサイズ huge は不正です。既定値で近似します。"}));

    // The stroke is ignored here; the notices are the result. Both levels write the same cap and
    // compound type, yet each yields one message. The messages come in a fixed order that differs
    // from the markup: the custom dash, a child element, stands before the compound attribute.
    fixture.stroke({lined("<a:ln cap=\"round\" cmpd=\"dbl\" algn=\"in\"><a:custDash/><a:miter lim=\"800000\"/></a:ln>"),
                    lined("<a:ln cap=\"round\" cmpd=\"dbl\"/>")},
                   "caps");
    EXPECT_EQ(fixture.messages("caps"),
              (std::vector<std::string>{"線端cap round は不正または未対応です。", "任意の破線間隔は未対応です。既定の線で近似します。",
                                        "複合線 dbl は単線で近似します。", "線の内側配置は中央配置で近似します。",
                                        "線のmiter制限は描画側の既定値で近似します。"}));
}

// Shape 2 states a join but no cap, so its record combines its own miter with the master's rnd.
// Shape 3 states its own cap, which is recorded as written and replaces the master's, even though
// it brings a notice.
TEST(LineInheritanceTest, FormattingIsRecordedPerElement) {
    PPTXBuilder deck = deckWith(placeholderShape(4, "<p:ph type=\"body\" idx=\"1\"/>", "<a:ln cap=\"rnd\"/>"), "",
                                placeholderShape(2, "<p:ph type=\"body\" idx=\"1\"/>", "<a:ln><a:miter/></a:ln>") +
                                    placeholderShape(3, "<p:ph type=\"body\" idx=\"1\"/>", "<a:ln cap=\"round\"/>"));
    ResolvedDeck resolved = resolveDeck(deck);
    EXPECT_EQ(resolved.slide.lineFormatting.at("2").cap, "rnd");
    EXPECT_EQ(resolved.slide.lineFormatting.at("2").join, "miter");
    EXPECT_EQ(resolved.slide.lineFormatting.at("3").cap, "round");
    EXPECT_EQ(resolved.codes("3"), (std::vector<std::string>{"layout.placeholderMissing", "layout.lineFormatting"}));
}

// ---- Text ---------------------------------------------------------------------------------------------

std::string bodyOf(const std::string& bodyProperties, const std::string& paragraphs, const std::string& listStyle = "") {
    // The lstStyle element is written even when it is empty, between the body properties and the
    // paragraphs as the schema orders them.
    return bodyProperties + "<a:lstStyle>" + listStyle + "</a:lstStyle>" + paragraphs;
}

// Returns a reference into the deck, so the ResolvedDeck must outlive it and must not be a
// temporary. A missing element, text or paragraph throws.
const slides::Paragraph& paragraphOf(const ResolvedDeck& deck, const std::string& id, std::size_t index) {
    return deck.element(id).text.value().paragraphs.at(index);
}

// Follows three paragraphs through the master's body style, the layout's list style and the
// layout's sample paragraph. The levels use different values (18, 24 and 20 points) so that each
// expected number points to one source.
TEST(TextInheritanceTest, ParagraphsFoldMasterStylesLayoutListStylesAndLayoutSamples) {
    PPTXBuilder deck;
    const std::string level = "<a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr>";
    deck.masterTextStyles("<p:titleStyle>" + level + "</p:titleStyle><p:bodyStyle><a:defPPr eaLnBrk=\"0\"/>" + level +
                          "<a:lvl2pPr marL=\"685800\"><a:defRPr sz=\"2400\"/></a:lvl2pPr></p:bodyStyle><p:otherStyle>" +
                          level + "</p:otherStyle>");
    const std::string layout = placeholderShape(
        5, "<p:ph type=\"body\" idx=\"1\"/>", kFrame,
        bodyOf("<a:bodyPr/>", "<a:p><a:pPr algn=\"ctr\"/><a:r><a:t>sample</a:t></a:r></a:p>",
               "<a:lvl2pPr><a:defRPr sz=\"2000\"/></a:lvl2pPr>"));
    // The lvl attribute counts from 0 while the style names count from 1, so the second paragraph,
    // with lvl 1, takes its settings from lvl2pPr.
    const std::string slide = placeholderShape(
        2, "<p:ph idx=\"1\"/>", "",
        bodyOf("<a:bodyPr/>", "<a:p><a:r><a:t>a</a:t></a:r></a:p><a:p><a:pPr lvl=\"1\"/><a:r><a:t>b</a:t></a:r></a:p>"
                              "<a:p><a:pPr algn=\"r\"/><a:r><a:rPr><a:noFill/></a:rPr><a:t>c</a:t></a:r>"
                              "<a:r><a:rPr><a:solidFill><a:srgbClr val=\"00FF00\"/></a:solidFill></a:rPr><a:t>d</a:t>"
                              "</a:r></a:p>"));
    deck.masterShapes("");
    SlideSpec spec;
    spec.layout = deck.addLayout({"Body", "obj", layout});
    spec.shapes = slide;
    deck.addSlide(spec);
    ResolvedDeck resolved = resolveDeck(deck);

    const slides::Paragraph& first = paragraphOf(resolved, "2", 0);
    EXPECT_EQ(first.style.alignment, slides::TextAlignment::center);  // the layout's level-0 sample
    EXPECT_EQ(first.runs.at(0).style.font.size, 18);
    const slides::Paragraph& second = paragraphOf(resolved, "2", 1);
    // 685800 / 12700 = 54. The layout's lvl2pPr replaces the master's size but states no margin,
    // so the master's margin remains.
    EXPECT_EQ(second.style.leftMargin, 54);  // master lvl2pPr
    EXPECT_EQ(second.defaultTextStyle.font.size, 20);  // the layout's list style above it
    EXPECT_EQ(second.runs.at(0).style.font.size, 20);
    // The layout's centred sample is at level 0 and has no say over a paragraph at level 1.
    EXPECT_EQ(second.style.alignment, std::nullopt);
    const slides::Paragraph& third = paragraphOf(resolved, "2", 2);
    EXPECT_EQ(third.style.alignment, slides::TextAlignment::right);
    // Text without a fill cannot be expressed by leaving the colour unset, since that would let an
    // inherited colour in. It becomes black with an alpha of 0 instead.
    EXPECT_EQ(third.runs.at(0).style.color,
              Color::value(slides::ColorValue{slides::ColorBase::sRGB("000000"),
                                              {slides::ColorTransform{"alpha", "0", std::string(slides::NS::drawingML)}}}));
    EXPECT_EQ(third.runs.at(1).style.color, Color::rgb("00FF00"));
    // The inherited size goes into the paragraph's default style; the end style, which the slide
    // does not write, is left empty.
    EXPECT_EQ(third.endTextStyle, slides::TextStyle());
    // eaLnBrk on the master's defPPr: once for the element, whatever the number of paragraphs.
    int attributeNotices = 0;
    for (const LayoutNotice& notice : resolved.slide.notices) {
        attributeNotices += notice.message == "段落属性 eaLnBrk は未対応です。対応する揃え・余白で近似します。";
    }
    EXPECT_EQ(attributeNotices, 1);
}

TEST(TextInheritanceTest, ThemeFontReferencesAndOutOfRangeLevels) {
    // Called at once with major as its idx. The other three references use 0, so only the font
    // reference can affect the text.
    const std::string fontStyle = [](const std::string& idx) {
        return "<p:style><a:lnRef idx=\"0\"><a:srgbClr val=\"000000\"/></a:lnRef><a:fillRef idx=\"0\"><a:srgbClr "
               "val=\"000000\"/></a:fillRef><a:effectRef idx=\"0\"><a:srgbClr val=\"000000\"/></a:effectRef>"
               "<a:fontRef idx=\"" + idx + "\"><a:schemeClr val=\"tx1\"/></a:fontRef></p:style>";
    }("major");
    const std::string slide =
        placeholderShape(2, "<p:ph type=\"title\"/>", kFrame, bodyOf("<a:bodyPr/>", "<a:p><a:r><a:t>t</a:t></a:r></a:p>"),
                         fontStyle);
    ResolvedDeck resolved = resolveDeck(deckWith("", "", slide));
    const slides::TextStyle& style = paragraphOf(resolved, "2", 0).runs.at(0).style;
    // The major font reference is kept as theme tokens for the Latin, East Asian and complex
    // script fonts, not replaced by the names of actual typefaces.
    EXPECT_EQ(style.font.family, "+mj-lt");
    EXPECT_EQ(style.font.eastAsianFamily, "+mj-ea");
    EXPECT_EQ(style.font.complexScriptFamily, "+mj-cs");
    // The colour comes from the child of the fontRef; no other level of this deck states one.
    EXPECT_EQ(style.color, Color::theme("tx1"));

    slides::Paragraph deep;
    // List styles go from lvl1pPr to lvl9pPr, so the valid levels are 0 to 8. Both 9 and -1 fall
    // outside and return the paragraph unchanged, without clamping to the nearest level.
    deep.style.level = 9;
    deep.runs.push_back({"x", {}, std::nullopt, std::nullopt});
    EXPECT_EQ(resolved.inheritance->inheritedParagraph(deep, 0, "deep", "bodyStyle", nullptr, {}, {}), deep);
    deep.style.level = -1;
    EXPECT_EQ(resolved.inheritance->inheritedParagraph(deep, 0, "deep", "bodyStyle", nullptr, {}, {}), deep);
    int levelNotices = 0;
    for (const LayoutNotice& notice : resolved.inheritance->notices()) levelNotices += notice.code == "layout.textLevel";
    // Two calls under the same id leave one notice between them.
    EXPECT_EQ(levelNotices, 1);
}

TEST(TextInheritanceTest, RunAndParagraphPropertiesReadAsWritten) {
    LineFixture fixture;
    PPTXInheritance& inheritance = *fixture.deck.inheritance;
    // Percentages appear in both of their spellings, 90000 in thousandths of a percent and 90%,
    // and both must read as 0.9. The start number x cannot be read, so numbering begins at 1.
    auto properties = fragment("a:pPr",
                               "<a:lnSpc><a:spcPct val=\"90000\"/></a:lnSpc><a:spcBef><a:spcPct val=\"90%\"/></a:spcBef>"
                               "<a:spcAft><a:spcPts val=\"600\"/></a:spcAft><a:buAutoNum type=\"arabicPeriod\" startAt=\"x\"/>"
                               "<a:tabLst/>",
                               " algn=\"dist\" lvl=\"2\" marL=\"12700\" indent=\"-25400\"");
    slides::ParagraphStyle style = inheritance.paragraphProperties(properties.get(), "p");
    EXPECT_EQ(style.lineSpacingValue, slides::TextSpacing::percentage(0.9));
    EXPECT_EQ(style.spaceBeforeValue, slides::TextSpacing::percentage(0.9));
    EXPECT_EQ(style.spaceAfterValue, slides::TextSpacing::points(6));
    EXPECT_EQ(style.bullet, slides::Bullet::numbered("arabicPeriod", 1));
    // An alignment without support is left unset, so that an inherited one can apply, and is
    // reported.
    EXPECT_EQ(style.alignment, std::nullopt);
    EXPECT_EQ(style.level, 2);
    EXPECT_EQ(style.leftMargin, 1);
    // -25400 / 12700 = -2: a negative indent, which makes a hanging first line, keeps its sign.
    EXPECT_EQ(style.indent, -2);
    EXPECT_EQ(fixture.messages("p"), (std::vector<std::string>{"段落の個別タブ位置 tabLst は未対応です。既定のタブ位置で近似します。",
                                                                "段落の揃え dist は未対応です。対応する揃えで近似します。"}));

    // Mixes attributes that can be used with some that cannot. The spacing of 0 changes nothing
    // and gives no notice, while the size of 1050 is in hundredths of a point and reads as 10.5.
    auto run = fragment("a:rPr", "<a:latin typeface=\"Aptos\"/><a:gradFill/>",
                        " spc=\"0\" baseline=\"30000\" strike=\"sngStrike\" cap=\"small\" u=\"dbl\" b=\"1\" i=\"maybe\""
                        " sz=\"1050\" lang=\"ja-JP\"");
    slides::TextStyle text = inheritance.runProperties(run.get(), "r");
    EXPECT_EQ(text.font.family, "Aptos");
    EXPECT_EQ(text.font.size, 10.5);
    EXPECT_EQ(text.bold, true);
    // The text maybe is not a boolean, so italic stays unset instead of turning false, and no
    // notice is given.
    EXPECT_EQ(text.italic, std::nullopt);
    // A double underline is still an underline: the flag is set and the notice tells of the single
    // line drawn in its place.
    EXPECT_EQ(text.underline, true);
    EXPECT_EQ(text.color, std::nullopt);
    EXPECT_EQ(text.language, "ja-JP");
    EXPECT_EQ(fixture.messages("r"),
              (std::vector<std::string>{"文字属性 baseline は未対応です。通常の文字間隔・位置で近似します。", "取り消し線 sngStrike は未対応です。",
                                        "大文字・小型大文字指定 small は未対応です。保存された文字を表示します。",
                                        "下線の種類 dbl は単線で近似します。",
                                        "文字のグラデーション・パターンなどの塗りは未対応です。継承した単色で代替します。"}));
    auto spaced = fragment("a:rPr", "", " spc=\"100\" u=\"none\"");
    // Underline none reads as false, which can override an inherited underline; an unset value
    // could not. The one notice is for the spacing of 100.
    EXPECT_EQ(inheritance.runProperties(spaced.get(), "s").underline, false);
    EXPECT_EQ(fixture.messages("s").size(), 1u);
}

// Adds text bodies to the line fixture's deck and notices.
struct BodyFixture : LineFixture {
    // Owns the parsed fragments, because the chain passed on below holds only raw pointers.
    // Growing the vector moves the shared pointers but not the trees they point to.
    std::vector<std::shared_ptr<const InheritanceXML>> keep;

    // Takes one string of body properties per level, most general first. An empty string gives a
    // level whose text body has no bodyPr at all.
    slides::TextBody resolve(const std::vector<std::string>& bodyProperties, const slides::TextBody& body,
                             const std::string& id) {
        std::vector<const InheritanceXML*> chain;
        for (const std::string& properties : bodyProperties) {
            keep.push_back(fragment("p:sp", "<p:txBody>" + properties + "<a:p/></p:txBody>"));
            chain.push_back(keep.back().get());
        }
        return deck.inheritance->resolveTextBody(body, chain, nullptr, std::nullopt, id);
    }
};

slides::TextBody oneParagraph() { return slides::TextBody::fromText("x", {}); }

// What counts is the value left after merging. The vertical direction of the general level is
// overridden by horz, so it is not reported, whereas a column count that no later level replaces
// is.
TEST(TextBodyInheritanceTest, UnsupportedSettingsAreReportedFromTheMergedAttributes) {
    BodyFixture fixture;
    const std::string vertical = "<a:bodyPr vert=\"vert\"/>";
    fixture.resolve({vertical, "<a:bodyPr vert=\"horz\" rot=\"0.0\"/>"}, oneParagraph(), "horizontal");
    EXPECT_TRUE(fixture.messages("horizontal").empty());
    // The rotation here has a leading space and is reported, while the 0.0 above passes as zero.
    // The numCol from the first level survives the merge, and an upright of 0 asks for nothing.
    fixture.resolve({"<a:bodyPr numCol=\"2\"/>", "<a:bodyPr rot=\" 0\" anchorCtr=\"on\" upright=\"0\"/>"}, oneParagraph(),
                    "several");
    EXPECT_EQ(fixture.messages("several"),
              (std::vector<std::string>{"テキスト領域だけの回転は未対応です。図形の回転で表示します。", "テキスト領域の属性 anchorCtr は未対応です。",
                                        "複数列のテキスト領域は未対応です。1列で表示します。"}));
    const std::string autofitMessage = "原本の自動縮小・自動拡張は未対応です。ビューアーの文字配置設定を使います。";
    // The autofit choice is taken from the most specific level that makes one: here normAutofit
    // replaces noAutofit and is reported, and in the next case noAutofit replaces spAutoFit and
    // nothing is.
    fixture.resolve({"<a:bodyPr><a:noAutofit/></a:bodyPr>", "<a:bodyPr><a:normAutofit/></a:bodyPr>"}, oneParagraph(), "grow");
    EXPECT_EQ(fixture.messages("grow"), std::vector<std::string>{autofitMessage});
    fixture.resolve({"<a:bodyPr><a:spAutoFit/></a:bodyPr>", "<a:bodyPr><a:noAutofit/></a:bodyPr>"}, oneParagraph(), "fixed");
    EXPECT_TRUE(fixture.messages("fixed").empty());
}

TEST(TextBodyInheritanceTest, InsetsAnchorsAndWrapInheritOnlyWhereTheModelLeftThemOpen) {
    BodyFixture fixture;
    slides::TextBody plain = oneParagraph();
    // The order is top, left, bottom, right. Without attributes the insets are 3.6 at top and
    // bottom and 7.2 at the sides, so lIns=\"0\" alone changes only the second number.
    plain.insets = slides::Insets{3.6, 0, 3.6, 7.2};  // the plain reading of lIns="0"
    slides::TextBody resolved = fixture.resolve(
        {"<a:bodyPr wrap=\"none\"/>", "<a:bodyPr tIns=\"0\" anchor=\"b\"/>", "<a:bodyPr lIns=\"0\" anchor=\"just\" wrap=\"square\"/>"},
        plain, "insets");
    // As the model holds just the plain reading, the insets are worked out again along the chain:
    // the top 0 comes from the middle level, the left 0 from the last, and the rest are defaults.
    EXPECT_EQ(resolved.insets, (slides::Insets{0, 0, 3.6, 7.2}));
    // The last level's anchor, just, cannot be used, so the b of the level below it applies.
    EXPECT_EQ(resolved.verticalAlignment, slides::VerticalAlignment::bottom);
    EXPECT_EQ(resolved.wrap, true);

    slides::TextBody stated = oneParagraph();
    // These numbers do not match the plain reading of the last level, so they count as set in the
    // model, and the tIns of the level below is not applied.
    stated.insets = slides::Insets{1, 2, 3, 4};
    EXPECT_EQ(fixture.resolve({"<a:bodyPr tIns=\"0\"/>", "<a:bodyPr lIns=\"0\"/>"}, stated, "kept").insets, stated.insets);
    // No bodyPr anywhere: nothing changes, not even the empty insets.
    slides::TextBody bare = oneParagraph();
    EXPECT_EQ(fixture.resolve({"", ""}, bare, "bare").insets, std::nullopt);
    // An empty bodyPr is enough to make the default insets apply, unlike the case above, where no
    // level has the element.
    EXPECT_EQ(fixture.resolve({"<a:bodyPr/>"}, bare, "defaults").insets, (slides::Insets{3.6, 7.2, 3.6, 7.2}));
}

TEST(TextBodyInheritanceTest, OverflowDefaultsDifferForCellsAndBadValuesGiveOneNotice) {
    LineFixture fixture;
    PPTXInheritance& inheritance = *fixture.deck.inheritance;
    // With no elements to read, the result is the default alone: a cell clips sideways where a
    // shape lets its text run over, and both overflow downwards.
    EXPECT_EQ(inheritance.textOverflow({}, "cell", true),
              (LayoutTextOverflow{LayoutHorizontalTextOverflow::clip, LayoutVerticalTextOverflow::overflow}));
    EXPECT_EQ(inheritance.textOverflow({}, "shape", false),
              (LayoutTextOverflow{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::overflow}));
    // Neither value is known, so both directions fall back to the shape's defaults, and the two
    // share a single notice.
    auto bad = fragment("a:bodyPr", "", " horzOverflow=\"wrap\" vertOverflow=\"cut\"");
    const InheritanceXML* elements[] = {bad.get()};
    EXPECT_EQ(inheritance.textOverflow(elements, "bad", false),
              (LayoutTextOverflow{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::overflow}));
    EXPECT_EQ(fixture.messages("bad").size(), 1u);
    auto cellProperties = fragment("a:tcPr", "", " vertOverflow=\"clip\" horzOverflow=\"overflow\"");
    // The valid values of the later element replace both unknown ones before they are judged, so
    // the result is as written and no notice appears under this id.
    const InheritanceXML* cell[] = {bad.get(), cellProperties.get()};
    EXPECT_EQ(inheritance.textOverflow(cell, "cell2", true),
              (LayoutTextOverflow{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::clip}));
    EXPECT_TRUE(fixture.messages("cell2").empty());
}

}  // namespace element_inheritance_test
}  // namespace quillary::layout
