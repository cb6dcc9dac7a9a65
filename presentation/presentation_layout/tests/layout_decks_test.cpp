/*
 * Each test builds a PPTX package in memory, writes it to a temporary folder, has the layout
 * engine read and lay out that file, and checks the resulting document. Small string helpers
 * produce the slide XML, and layoutBuiltDeck is the one route from package bytes to
 * LayoutDocument. Relationship ids exist only after a slide has been added, so tests add the slide
 * first, then its images, charts or diagrams, and then overwrite the slide part with XML that
 * names those ids. Checks look nodes up by element id and also read the notices, which record what
 * was replaced or left out. The engine works in points, 12700 EMU each, so 914400 in the XML is 72
 * in an expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/presentation_model/layout_json.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout {
namespace {

using slides::testing::PPTXBuilder;

// Scans the slide's nodes in order and returns the first whose id matches, or null when there is
// none, so callers assert on the pointer before using it. The result points into the slide's own
// node list and is valid only while the LayoutDocument that holds it lives unchanged.
const LayoutNode* deckNode(const LayoutSlide& slide, const std::string& id) {
    for (const LayoutNode& node : slide.nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

// The attributes are pasted straight after the tag name, so a non-empty value has to begin with a
// space, as in " gridSpan=\"2\"". The text goes in unescaped and must not contain XML special
// characters.
std::string deckCell(const std::string& text, const std::string& attributes = "") {
    return "<a:tc" + attributes + "><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\" sz=\"1200\"/><a:t>" +
           text + "</a:t></a:r></a:p></a:txBody><a:tcPr/></a:tc>";
}

// A deck written by our own package builder, read by the PPTX reader and laid out end to end.
LayoutDocument layoutBuiltDeck(const Bytes& bytes) {
    // The folder is a local that has to outlive the layout, because the engine opens the file
    // inside it. runTask yields the finished document within the return statement, before the
    // folder goes out of scope.
    test_support::TemporaryFolder folder("quillary-layout-decks");
    // The view is given an explicit length because a package is binary: building it from the
    // pointer alone would stop at the first zero byte.
    std::filesystem::path file =
        folder.write("deck.pptx", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return testing::runTask(LayoutEngine::layoutFile(file, testing::generousOptions()));
}

TEST(LayoutDeckTest, TextTablesChartsAndSmartArtOfAReadDeck) {
    PPTXBuilder deck;
    // The cached text is "1" wherever this field is used. On the first slide that happens to be
    // right; on the third slide the expected "3" shows that the number is worked out from the
    // slide's position and not copied from the cache.
    const std::string field =
        "<a:fld id=\"{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}\" type=\"slidenum\"><a:rPr lang=\"en-US\"/>"
        "<a:t>1</a:t></a:fld>";
    // Three paragraphs, each with its own purpose: a plain one, an auto-numbered one whose text is
    // underlined at 20 pt, and one that mixes a 10 pt Japanese-tagged run with the slide number
    // field.
    const std::string numbered =
        "<a:p><a:r><a:rPr lang=\"en-US\" sz=\"2000\"/><a:t>Plain</a:t></a:r></a:p>"
        "<a:p><a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr><a:r><a:rPr lang=\"en-US\" sz=\"2000\" u=\"sng\"/>"
        "<a:t>Second</a:t></a:r></a:p><a:p><a:r><a:rPr lang=\"ja-JP\" sz=\"1000\"/><a:t>Page </a:t></a:r>" +
        field + "</a:p>";
    // A two by two table whose first row is one cell spanning both columns. The spanned position
    // is still written, as a cell with hMerge, because DrawingML keeps one a:tc for each grid
    // column.
    const std::string table =
        "<a:tbl><a:tblPr firstRow=\"1\"><a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId>"
        "</a:tblPr><a:tblGrid><a:gridCol w=\"2286000\"/><a:gridCol w=\"2286000\"/></a:tblGrid><a:tr h=\"914400\">" +
        deckCell("Wide", " gridSpan=\"2\"") + deckCell("", " hMerge=\"1\"") + "</a:tr><a:tr h=\"914400\">" +
        deckCell("c") + deckCell("d") + "</a:tr></a:tbl>";
    int first = deck.addSlide(slides::testing::textShape(2, numbered) + slides::testing::tableFrame(3, table));
    // This slide starts out empty so that the chart and the diagram have a slide to attach their
    // relationships to; its XML is replaced further down.
    int second = deck.addSlide();
    std::string chart = deck.addChart(second);
    slides::testing::DiagramSpec spec;
    // The group's child extent equals its own extent, so the group adds no scaling. Whatever
    // scaling the shape shows in the checks below comes from fitting the drawing into its frame on
    // the slide.
    spec.drawing =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<dsp:drawing xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\" "
        "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<dsp:spTree><dsp:nvGrpSpPr><dsp:cNvPr id=\"0\" name=\"\"/><dsp:cNvGrpSpPr/></dsp:nvGrpSpPr>"
        "<dsp:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"9144000\" cy=\"3657600\"/>"
        "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"9144000\" cy=\"3657600\"/></a:xfrm></dsp:grpSpPr>"
        "<dsp:sp modelId=\"{00000000-0000-4000-8000-000000000004}\"><dsp:nvSpPr><dsp:cNvPr id=\"5\" name=\"\"/>"
        "<dsp:cNvSpPr/></dsp:nvSpPr><dsp:spPr><a:xfrm><a:off x=\"914400\" y=\"0\"/><a:ext cx=\"914400\" "
        "cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill>"
        "<a:srgbClr val=\"00FF00\"/></a:solidFill></dsp:spPr><dsp:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r>"
        "<a:rPr lang=\"en-US\" sz=\"1400\"/><a:t>Item</a:t></a:r></a:p></dsp:txBody></dsp:sp></dsp:spTree>"
        "</dsp:drawing>";
    slides::testing::DiagramRelationships diagram = deck.addDiagram(second, spec);
    // The chart and diagram relationships exist only once their slide does, so its frames are written now.
    deck.setPart(deck.slidePath(second),
                 std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                             "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                             "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>"
                             "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
                             "<p:grpSpPr/>") +
                     slides::testing::chartFrame(4, chart) + slides::testing::diagramFrame(6, diagram) +
                     "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>");
    int third = deck.addSlide(slides::testing::textShape(2, "<a:p>" + field + "</a:p>"));
    (void)first;
    (void)third;

    LayoutDocument document = layoutBuiltDeck(deck.build());
    ASSERT_EQ(document.slides.size(), 3u);

    const LayoutSlide& textSlide = document.slides[0];
    const LayoutNode* box = deckNode(textSlide, "2");
    // Fatal, since the lines after it dereference both the node and its text. The other ASSERT
    // checks ahead of an index or a dereference serve the same end.
    ASSERT_TRUE(box && box->text);
    const std::vector<LayoutParagraph>& paragraphs = box->text->paragraphs;
    ASSERT_EQ(paragraphs.size(), 3u);
    // The number marker is a run of its own placed before the text, which is why the paragraph has
    // two runs although the XML holds one. It takes the text's size of 20 pt but not its
    // underline.
    ASSERT_EQ(paragraphs[1].runs.size(), 2u);
    EXPECT_EQ(paragraphs[1].runs[0].text, "2. ");
    EXPECT_FALSE(paragraphs[1].runs[0].underline);
    EXPECT_TRUE(paragraphs[1].runs[1].underline);
    EXPECT_EQ(paragraphs[1].runs[0].fontSize, 20);
    EXPECT_EQ(paragraphs[2].runs[1].text, "1");
    // Extracted text leaves out the "2. " marker, separates cells with tabs and rows with line
    // breaks, and keeps an empty place for the merged cell, hence the tab after "Wide".
    EXPECT_EQ(textSlide.extractedText, "Plain\nSecond\nPage 1\nWide\t\nc\td");

    ASSERT_TRUE(deckNode(textSlide, "3/0/0"));
    // Cell ids read table/row/column. The merged cell covers both columns, 2 × 2286000 EMU = 2 ×
    // 180 pt = 360 pt, and its row is 914400 EMU = 72 pt high.
    EXPECT_EQ(deckNode(textSlide, "3/0/0")->size, (LayoutSize{360, 72}));
    // The position covered by the span gets no node at all, so an id can be absent in the middle
    // of a row. The columns after it would keep their grid numbers.
    EXPECT_FALSE(deckNode(textSlide, "3/0/1"));
    ASSERT_TRUE(deckNode(textSlide, "3/1/1"));
    EXPECT_EQ(deckNode(textSlide, "3/1/1")->tableCell, (LayoutTableCell{"3", 1, 1, 180}));
    EXPECT_EQ(deckNode(textSlide, "3/1/1")->text->paragraphs[0].runs[0].text, "d");
    // Adding the comparison counts matches, as true adds 1. The table has several cells but is
    // expected to report its style once, not once for each cell.
    std::size_t tableStyleNotices = 0;
    for (const LayoutNotice& notice : textSlide.notices) tableStyleNotices += notice.code == "layout.tableStyle";
    EXPECT_EQ(tableStyleNotices, 1u);

    const LayoutSlide& drawingSlide = document.slides[1];
    const LayoutNode* chartNode = deckNode(drawingSlide, "4");
    ASSERT_TRUE(chartNode);
    const LayoutChart* laidChart = chartNode->content.asChart();
    ASSERT_TRUE(laidChart);
    EXPECT_EQ(laidChart->kind, "barChart");
    ASSERT_EQ(laidChart->series.size(), 1u);
    EXPECT_EQ(laidChart->series[0].name, "Series 1");
    EXPECT_EQ(laidChart->series[0].points,
              (std::vector<LayoutChartPoint>{{0, 1, "A"}, {1, 2, "B"}}));
    // The largest value is 2 and the step 0.5. Since 2 is itself a multiple of the step, the axis
    // goes one step further, to 2.5, so that the longest bar does not touch the end.
    EXPECT_EQ(laidChart->maximum, 2.5);  // out to the round step past the data
    EXPECT_EQ(laidChart->valueStep, 0.5);
    EXPECT_EQ(laidChart->categoryCount, 2);
    // A chart adds a line of series name followed by its values to the slide's text, which is what
    // keeps it searchable.
    EXPECT_NE(drawingSlide.extractedText.find("Series 1 1 2"), std::string::npos);

    // The part of the id after the prefix is left open, so the node is found by prefix. The loop
    // keeps the last match, which is enough because the drawing holds a single shape.
    const LayoutNode* saved = nullptr;
    for (const LayoutNode& node : drawingSlide.nodes) {
        if (node.id.starts_with("6/diagram/")) saved = &node;
    }
    ASSERT_TRUE(saved) << "no node from the saved drawing";
    // A shape from the saved drawing reports its own prefixed id as its source, not the bare id of
    // the frame, 6.
    EXPECT_EQ(saved->sourceElementID, saved->id);
    EXPECT_EQ(saved->fill, (LayoutColor{0, 1, 0, 1}));
    // The 720 × 288 pt drawing fills the 360 × 144 pt frame at (72, 72): its shape at 72 pt lands at 108.
    LayoutTransform::Point corner = saved->transform.apply(0, 0);
    // Mapping the opposite corner as well checks the scale apart from the offset: the shape is 72
    // pt wide and the drawing is halved, so the two corners lie 36 pt apart.
    LayoutTransform::Point far = saved->transform.apply(saved->size.width, saved->size.height);
    EXPECT_NEAR(corner.x, 108, 1e-6);
    EXPECT_NEAR(corner.y, 72, 1e-6);
    EXPECT_NEAR(far.x - corner.x, 36, 1e-6);
    // The shapes of the saved drawing stand in for the frame, so no node carries the frame's own
    // id; one that did would draw something in addition to them.
    EXPECT_FALSE(deckNode(drawingSlide, "6"));

    const LayoutNode* number = deckNode(document.slides[2], "2");
    ASSERT_TRUE(number && number->text);
    EXPECT_EQ(number->text->paragraphs[0].runs[0].text, "3");
    EXPECT_EQ(document.slides[2].extractedText, "3");

    // Text, cells, charts and saved drawings keep their one JSON form.
    EXPECT_EQ(fromJSONText<LayoutDocument>(toJSONText(document)), document);
}

// Replaces the first occurrence of a string in a part the builder has already produced. It returns
// void because gtest's fatal assertions need that, and a failed one leaves only this helper: the
// calling test goes on with the part unchanged, though it is already marked as failed.
void editBuiltDeckPart(PPTXBuilder& deck, const std::string& path, const std::string& from, const std::string& to) {
    const auto parts = deck.parts();
    const slides::SharedBytes& built = parts.at(path);
    // A copy is edited, so the bytes held by the builder stay as they are until setPart hands over
    // the new text.
    std::string text(reinterpret_cast<const char*>(built.data()), built.size());
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path << " has no " << from;
    text.replace(at, from.size(), to);
    deck.setPart(path, text);
}

// Wraps shapes in a complete slide. A prefix used by the shapes, including one named in a Requires
// attribute, must be declared here or on the element itself, as the embedded objects below do for
// v. Id 1 belongs to the root group, so shapes start at 2. The slide has no background of its own
// and inherits the master's.
std::string deckSlideXML(const std::string& shapes) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
           "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
           "xmlns:a14=\"http://schemas.microsoft.com/office/drawing/2010/main\" "
           "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\"><p:cSld><p:spTree>"
           "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
           shapes + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
}

// The fill is inserted where p:blipFill belongs, between the non-visual properties and p:spPr. It
// is passed as raw XML so that a test can supply an empty fill, or one wrapped in alternate
// content. The picture is 72 pt square at the origin.
std::string deckPicture(int id, const std::string& fill) {
    const std::string number = std::to_string(id);
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + number + "\" name=\"Picture " + number +
           "\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>" + fill +
           "<p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm>"
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
}

// The link carries a jump action beside its relationship id, so the id may be empty, as it is for
// a link that only performs an action. The word "kept" is what the test looks for to see that the
// text survived its link.
std::string deckLinkedText(int id, const std::string& relationshipID) {
    return slides::testing::textShape(id, "<a:p><a:r><a:rPr lang=\"en-US\"><a:hlinkClick r:id=\"" + relationshipID +
                                              "\" action=\"ppaction://hlinkshowjump?jump=nextslide\"/></a:rPr>"
                                              "<a:t>kept</a:t></a:r></a:p>");
}

// SmartArt as Office saves it: every shape's colour carries offsets of 0, which must leave the
// theme colour as it is rather than drop the fill.
TEST(LayoutDeckTest, SavedSmartArtShapesKeepTheirThemeFills) {
    PPTXBuilder deck;
    const int slide = deck.addSlide();
    // The id completes the last group of the GUID, eleven zeros and one digit, so it must be a
    // single digit. It also sets the offset, id × 72 pt, which puts the shapes side by side.
    auto savedShape = [](int id, const std::string& color) {
        const std::string number = std::to_string(id);
        return "<dsp:sp modelId=\"{00000000-0000-4000-8000-00000000000" + number + "}\"><dsp:nvSpPr><dsp:cNvPr id=\"" +
               number + "\" name=\"\"/><dsp:cNvSpPr/></dsp:nvSpPr><dsp:spPr><a:xfrm><a:off x=\"" +
               std::to_string(id * 914400) +
               "\" y=\"0\"/><a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
               "</a:prstGeom><a:solidFill>" +
               color + "</a:solidFill></dsp:spPr></dsp:sp>";
    };
    slides::testing::DiagramSpec spec;
    // The first shape names the theme colour plainly and acts as the reference. The second names
    // the same colour with all four offsets at 0, so both must come out with the same fill.
    spec.drawing =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<dsp:drawing xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\" "
        "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<dsp:spTree><dsp:nvGrpSpPr><dsp:cNvPr id=\"0\" name=\"\"/><dsp:cNvGrpSpPr/></dsp:nvGrpSpPr>"
        "<dsp:grpSpPr/>" +
        savedShape(1, "<a:schemeClr val=\"accent1\"/>") +
        savedShape(2,
                   "<a:schemeClr val=\"accent1\"><a:hueOff val=\"0\"/><a:satOff val=\"0\"/><a:lumOff val=\"0\"/>"
                   "<a:alphaOff val=\"0\"/></a:schemeClr>") +
        "</dsp:spTree></dsp:drawing>";
    slides::testing::DiagramRelationships diagram = deck.addDiagram(slide, spec);
    deck.setPart(deck.slidePath(slide), deckSlideXML(slides::testing::diagramFrame(6, diagram)));
    LayoutDocument document = layoutBuiltDeck(deck.build());
    // Saved drawings number their shapes themselves: the two come in drawing order.
    std::vector<const LayoutNode*> saved;
    for (const LayoutNode& node : document.slides.at(0).nodes) {
        if (node.id.starts_with("6/diagram/")) saved.push_back(&node);
    }
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_TRUE(saved[0]->fill);
    // Equality alone would also hold if both shapes had fallen back to white, so the reference is
    // first shown to have a real colour.
    EXPECT_NE(*saved[0]->fill, LayoutColor::white());
    EXPECT_EQ(saved[1]->fill, saved[0]->fill);
    // Fill equality does not show whether the zero offsets were reported as unreadable, so colour
    // notices from inside the frame are ruled out as well. The element id is tested before use
    // because a notice may have none.
    for (const LayoutNotice& notice : document.slides.at(0).notices) {
        EXPECT_FALSE(notice.elementID && notice.elementID->starts_with("6/") && notice.code == "layout.color")
            << notice.message;
    }
}

// A horizontal bar chart as office programs write it: series named by reference, categories from
// the bottom up, an axis left to the program. The legend names the cached names, the first
// category lies nearest the axis's origin, and the value axis steps in round numbers.
TEST(LayoutDeckTest, ChartsSayWhatTheirDataSays) {
    // Both series carry the same cell references, so only the cached names and values can tell
    // them apart. The two arguments are the values for North and South, in that order.
    auto series = [](int index, const std::string& name, const std::string& first, const std::string& second) {
        const std::string number = std::to_string(index);
        return "<c:ser><c:idx val=\"" + number + "\"/><c:order val=\"" + number +
               "\"/><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>" +
               name +
               "</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:f>Sheet1!$A$2:$A$3</c:f><c:strCache>"
               "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>North</c:v></c:pt><c:pt idx=\"1\"><c:v>South</c:v></c:pt>"
               "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:f>Sheet1!$B$2:$B$3</c:f><c:numCache>"
               "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>" +
               first + "</c:v></c:pt><c:pt idx=\"1\"><c:v>" + second +
               "</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>";
    };
    // The value axis states neither limits nor a step, so the layout has to choose them. The
    // category axis runs minMax, which for horizontal bars means starting at the bottom.
    const std::string chartSpace =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><c:chart><c:plotArea>"
        "<c:layout/><c:barChart><c:barDir val=\"bar\"/><c:grouping val=\"clustered\"/>" +
        series(0, "Sales", "8.2", "3") + series(1, "Costs", "4", "5") +
        "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart><c:catAx><c:axId val=\"1\"/><c:scaling>"
        "<c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx "
        "val=\"2\"/></c:catAx><c:valAx><c:axId val=\"2\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
        "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"1\"/></c:valAx></c:plotArea><c:legend>"
        "<c:legendPos val=\"r\"/></c:legend></c:chart></c:chartSpace>";
    PPTXBuilder deck;
    const int slide = deck.addSlide();
    const std::string chart = deck.addChart(slide, chartSpace);
    deck.setPart(deck.slidePath(slide), deckSlideXML(slides::testing::chartFrame(4, chart)));
    LayoutDocument document = layoutBuiltDeck(deck.build());
    const LayoutNode* node = deckNode(document.slides.at(0), "4");
    ASSERT_TRUE(node);
    const LayoutChart* laid = node->content.asChart();
    ASSERT_TRUE(laid);
    // The laid out order is top to bottom, so both lists are reversed from the XML: Sales, written
    // first, comes second, and its points 8.2 (North), 3 (South) become 3 (South), 8.2 (North).
    ASSERT_EQ(laid->series.size(), 2u);
    // Within each category the first series lies nearest the origin, the bottom: drawn last.
    EXPECT_EQ(laid->series[0].name, "Costs");
    EXPECT_EQ(laid->series[1].name, "Sales");
    EXPECT_EQ(laid->series[1].points,
              (std::vector<LayoutChartPoint>{{0, 3, "South"}, {1, 8.2, "North"}}));  // North at the bottom
    // The smallest value is 3, yet the axis starts at 0 so that bar lengths stay in proportion.
    // The largest, 8.2, is rounded up to 10, the next multiple of the step 2.
    EXPECT_EQ(laid->minimum, 0);
    EXPECT_EQ(laid->maximum, 10);
    EXPECT_EQ(laid->valueStep, 2);
}

// One bad link or picture costs that link or picture, never the deck: each case once refused the
// whole deck (or, for alternate content among the shapes, drew a blank box), and now the slide's
// text is laid out beside it.
TEST(LayoutDeckTest, ABadLinkOrPictureNeverRefusesTheDeck) {
    // What node 3 must turn into: the stored image, an unsupported placeholder with notices, or
    // plain text that has outlived its link.
    enum class Shows { image, placeholder, textOnly };
    // The shapes come from a plain function pointer, so the lambdas in the table cannot capture
    // anything. The relationship ids are passed as arguments instead, since they exist only once
    // each case has built its own deck.
    struct Case {
        const char* name;
        // The shapes beside the text box 2, given the slide's image relationship and a relationship
        // to a place in the slide itself.
        std::string (*shapes)(const std::string& image, const std::string& fragment);
        Shows shows;
        bool removesImage = false;  // the package lacks the image part its relationship names
    };
    const std::vector<Case> cases = {
        {"empty relationship id of an action-only link",
         [](const std::string&, const std::string&) { return deckLinkedText(3, ""); }, Shows::textOnly},
        {"link to a fragment of the slide itself",
         [](const std::string&, const std::string& fragment) { return deckLinkedText(3, fragment); }, Shows::textOnly},
        {"picture whose blipFill stands in alternate content",
         [](const std::string& image, const std::string&) {
             // The two branches name different relationships: the Choice asks for rId77 and the
             // Fallback for the slide's real image. Finding image1.png in the result therefore
             // shows that the Fallback was used.
             return deckPicture(
                 3,
                 "<mc:AlternateContent><mc:Choice Requires=\"a14\"><p:blipFill><a:blip r:embed=\"rId77\"/>"
                 "</p:blipFill></mc:Choice><mc:Fallback><p:blipFill><a:blip r:embed=\"" +
                     image +
                     "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill></mc:Fallback>"
                     "</mc:AlternateContent>");
         },
         Shows::image},
        {"picture as the fallback of alternate content among the shapes",
         [](const std::string& image, const std::string&) {
             // Both branches use id 3, so finding a node is not enough to tell them apart. Only
             // the Fallback holds a picture, and the check for image content settles which one was
             // laid out.
             return "<mc:AlternateContent><mc:Choice Requires=\"p14\"><p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Ink\"/>"
                    "<p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/></p:sp></mc:Choice><mc:Fallback>" +
                    deckPicture(3, "<p:blipFill><a:blip r:embed=\"" + image + "\"/></p:blipFill>") +
                    "</mc:Fallback></mc:AlternateContent>";
         },
         Shows::image},
        {"empty blipFill", [](const std::string&, const std::string&) { return deckPicture(3, "<p:blipFill/>"); },
         Shows::placeholder},
        {"picture naming no relationship",
         [](const std::string&, const std::string&) {
             return deckPicture(3, "<p:blipFill><a:blip r:embed=\"rId77\"/></p:blipFill>");
         },
         Shows::placeholder},
        {"picture whose image part is missing",
         [](const std::string& image, const std::string&) {
             // Unlike the case before it, the relationship here is valid and it is the part behind
             // it that has been removed, so the lookup fails one step later. Both must end in the
             // same placeholder.
             return deckPicture(3, "<p:blipFill><a:blip r:embed=\"" + image + "\"/></p:blipFill>");
         },
         Shows::placeholder, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PPTXBuilder deck;
        const int slide = deck.addSlide();
        // Each case gets a fresh deck and an image, even when it does not use one. The first image
        // of a deck becomes ppt/media/image1.png, the path that the removal and the checks below
        // rely on.
        const std::string image = deck.addImage(slide);
        // The fragment relationship is added only for the case whose name starts this way, so that
        // name is part of the logic. After a rename the case would receive an empty id and quietly
        // repeat the one before it.
        const bool linksAFragment = std::string_view(test.name).starts_with("link to a fragment");
        const std::string fragment =
            linksAFragment ? deck.addRelationship(deck.slidePath(slide), "hyperlink", "#_ftn1") : std::string();
        deck.setPart(deck.slidePath(slide),
                     deckSlideXML(slides::testing::textShape(2, "Beside") + test.shapes(image, fragment)));
        if (test.removesImage) deck.removePart("ppt/media/image1.png");

        // Declared outside the try block because the checks after it need the document.
        LayoutDocument document;
        try {
            document = layoutBuiltDeck(deck.build());
        } catch (const std::exception& error) {
            // A refusal is recorded as a failure and the loop moves on, so one run shows every
            // case that refuses the deck. The ASSERT checks further down behave differently: they
            // end the whole test at the first case that fails them.
            ADD_FAILURE() << "refused: " << error.what();
            continue;
        }
        ASSERT_EQ(document.slides.size(), 1u);
        const LayoutSlide& laid = document.slides[0];
        const LayoutNode* text = deckNode(laid, "2");
        ASSERT_TRUE(text && text->text);
        EXPECT_EQ(text->text->paragraphs.at(0).runs.at(0).text, "Beside");
        const LayoutNode* other = deckNode(laid, "3");
        ASSERT_TRUE(other);
        switch (test.shows) {
            case Shows::textOnly:
                ASSERT_TRUE(other->text);
                EXPECT_EQ(other->text->paragraphs.at(0).runs.at(0).text, "kept");
                break;
            case Shows::image: {
                const auto* shown = other->content.asImage();
                ASSERT_TRUE(shown);
                EXPECT_EQ(shown->assetID, "ppt/media/image1.png");
                EXPECT_EQ(document.assets.count("ppt/media/image1.png"), 1u);
                break;
            }
            // The fault has to be reported at both stages: the slide carries the layout's notice
            // for the placeholder, and the document carries the reader's notice, whose exact code
            // is left open beyond its prefix. Both must name element 3.
            case Shows::placeholder: {
                EXPECT_TRUE(other->content.asUnsupported());
                bool layoutNotice = false;
                for (const LayoutNotice& notice : laid.notices)
                    layoutNotice = layoutNotice || (notice.code == "layout.unsupported" && notice.elementID == "3");
                EXPECT_TRUE(layoutNotice);
                bool readerNotice = false;
                for (const LayoutNotice& notice : document.notices)
                    readerNotice = readerNotice || (notice.code.starts_with("reader.") && notice.elementID == "3");
                EXPECT_TRUE(readerNotice);
                break;
            }
        }
    }
}

// Pictures, patterns and gradients that spread from a focus are laid out as the XML places
// them, on shapes and backgrounds alike, the master's background picture through the master's own
// relationships; a background whose picture is missing stands in grey with a notice.
TEST(LayoutDeckTest, PictureAndPatternFillsAndPathGradients) {
    PPTXBuilder deck;
    // The target is relative to the master part, so "../media/texture.png" is the part
    // ppt/media/texture.png set on the next line. The returned id has meaning only within the
    // master's relationships.
    const std::string background = deck.addRelationship(PPTXBuilder::masterPath(), "image", "../media/texture.png");
    deck.setPart("ppt/media/texture.png", slides::testing::tinyPNG());
    const int first = deck.addSlide();
    const std::string image = deck.addImage(first);
    auto shape = [](int id, const std::string& fill) { return slides::testing::textShape(id, "", fill); };
    // Shape 2 is tiled with an opacity and a greyscale effect, 3 is stretched and cropped, 4 is a
    // pattern, 5 a circular gradient and 6 a tile scaled to zero. Percentages appear in both
    // spellings, "50%" and 50000, and both must read as 0.5.
    deck.setPart(
        deck.slidePath(first),
        deckSlideXML(
            shape(2, "<a:blipFill rotWithShape=\"1\"><a:blip r:embed=\"" + image +
                         "\"><a:alphaModFix amt=\"47000\"/><a:grayscl/></a:blip><a:tile tx=\"12700\" ty=\"25400\" "
                         "sx=\"50%\" sy=\"50000\" flip=\"xy\" algn=\"ctr\"/></a:blipFill>") +
            shape(3, "<a:blipFill><a:blip r:embed=\"" + image +
                         "\"/><a:srcRect t=\"20%\"/><a:stretch><a:fillRect l=\"10000\" r=\"-10000\"/></a:stretch>"
                         "</a:blipFill>") +
            shape(4,
                  "<a:pattFill prst=\"dkDnDiag\"><a:fgClr><a:srgbClr val=\"000000\"/></a:fgClr><a:bgClr>"
                  "<a:srgbClr val=\"FFFFFF\"/></a:bgClr></a:pattFill>") +
            shape(5,
                  "<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"FFFFFF\"/></a:gs><a:gs pos=\"100000\">"
                  "<a:srgbClr val=\"000000\"/></a:gs></a:gsLst><a:path path=\"circle\"><a:fillToRect l=\"50000\" "
                  "t=\"50000\" r=\"50000\" b=\"50000\"/></a:path></a:gradFill>") +
            shape(6, "<a:blipFill><a:blip r:embed=\"" + image + "\"/><a:tile sx=\"0\"/></a:blipFill>")));
    // Swaps the master's theme background for a picture. The search text must match the builder's
    // master XML exactly, or the helper reports a failure and the background stays as it was.
    editBuiltDeckPart(deck, PPTXBuilder::masterPath(),
                      "<p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>",
                      "<p:bg><p:bgPr><a:blipFill><a:blip r:embed=\"" + background +
                          "\"/><a:stretch><a:fillRect/></a:stretch></a:blipFill><a:effectLst/></p:bgPr></p:bg>");
    const int second = deck.addSlide();
    // The relationship is added but no part is ever set at its target, so the id resolves to a
    // path with nothing behind it.
    const std::string lost = deck.addRelationship(deck.slidePath(second), "image", "../media/lost.png");
    deck.setPart(deck.slidePath(second),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                 "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                 "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:bg><p:bgPr>"
                 "<a:blipFill><a:blip r:embed=\"" +
                     lost +
                     "\"/><a:stretch><a:fillRect/></a:stretch></a:blipFill><a:effectLst/></p:bgPr></p:bg><p:spTree>"
                     "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>"
                     "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>");

    LayoutDocument document = layoutBuiltDeck(deck.build());
    ASSERT_EQ(document.slides.size(), 2u);
    const LayoutSlide& slide = document.slides[0];
    // The first slide has no background of its own, so this is the master's picture. Its fillRect
    // has no insets, which leaves nothing to record besides the asset and full opacity.
    EXPECT_EQ(slide.backgroundPicture,
              (LayoutPictureFill{"ppt/media/texture.png", std::nullopt, std::nullopt, std::nullopt, 1}));
    EXPECT_EQ(slide.background, LayoutColor::white());
    EXPECT_EQ(document.assets.count("ppt/media/texture.png"), 1u);

    const LayoutNode* tiled = deckNode(slide, "2");
    ASSERT_TRUE(tiled && tiled->pictureFill);
    EXPECT_EQ(tiled->pictureFill->assetID, "ppt/media/image1.png");
    // Offsets turn from EMU into points, 12700 to 1 and 25400 to 2, while the scales become
    // fractions.
    EXPECT_EQ(tiled->pictureFill->tile,
              (LayoutPictureTile{1, 2, 0.5, 0.5, LayoutTileFlip::xy, LayoutTileAlignment::center}));
    EXPECT_EQ(tiled->pictureFill->alpha, 0.47);
    EXPECT_FALSE(tiled->fill);

    const LayoutNode* stretched = deckNode(slide, "3");
    ASSERT_TRUE(stretched && stretched->pictureFill);
    // Edges run left, top, right, bottom, and a negative inset reaches past the shape: r=-10000
    // becomes -0.1. The crop on the next line starts with the top edge instead, so t=20% is its
    // first value.
    EXPECT_EQ(stretched->pictureFill->stretch, (LayoutRelativeRect{0.1, 0, -0.1, 0}));
    EXPECT_EQ(stretched->pictureFill->crop, (LayoutImageCrop{0.2, 0, 0, 0}));
    EXPECT_FALSE(stretched->pictureFill->tile);

    const LayoutNode* hatched = deckNode(slide, "4");
    ASSERT_TRUE(hatched && hatched->patternFill);
    EXPECT_EQ(hatched->patternFill->preset, "dkDnDiag");
    // Besides the pattern, the node keeps a plain colour midway between the black foreground and
    // the white background, 0.5 in each channel, for use where the pattern itself is not drawn.
    EXPECT_EQ(hatched->fill, (LayoutColor{0.5, 0.5, 0.5, 1}));

    const LayoutNode* radial = deckNode(slide, "5");
    ASSERT_TRUE(radial && radial->gradient);
    EXPECT_EQ(radial->gradient->path, LayoutGradientPath::circle);
    // Insets of 50% from all four sides shrink the focus to a single point at the centre.
    EXPECT_EQ(radial->gradient->focus, (LayoutRelativeRect{0.5, 0.5, 0.5, 0.5}));

    // A tile of no size is read as no tile: the picture is stretched, with a notice.
    const LayoutNode* unreadable = deckNode(slide, "6");
    ASSERT_TRUE(unreadable && unreadable->pictureFill);
    EXPECT_FALSE(unreadable->pictureFill->tile);
    // Comparing the complete list, in order, also shows that shapes 3, 4 and 5 raise no fill
    // notice. The element id is dereferenced directly, so each fill notice on this slide has to
    // name its shape.
    std::vector<std::string> fillNotices;
    for (const LayoutNotice& notice : slide.notices) {
        if (notice.code == "layout.fill") fillNotices.push_back(*notice.elementID + ": " + notice.message);
    }
    EXPECT_EQ(fillNotices, (std::vector<std::string>{
                               "2: 画像の塗りの効果（grayscl）は未対応です。効果なしで描画します。",
                               "6: 画像の塗りの配置（stretch・tile）が不正なため、枠全体に伸ばして描画します。"}));

    // The second slide's own background wins even though its picture is absent: the result is
    // grey, not the master's texture. A background is not a shape, so the notice carries the
    // slide's id.
    const LayoutSlide& missing = document.slides[1];
    EXPECT_FALSE(missing.backgroundPicture);
    EXPECT_EQ(missing.background, (LayoutColor{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(missing.notices.at(0), LayoutNotice("layout.fill", "画像の塗りに使う画像がないため、灰色で代替します。",
                                                  PPTXBuilder::slideID(second)));
    EXPECT_EQ(fromJSONText<LayoutDocument>(toJSONText(document)), document);
}

// Metafile pictures (EMF, WMF) cannot be decoded here: where the package keeps a raster picture
// with them (an embedded object's preview in its Fallback, an image in the blip's extension list),
// that one is drawn in place of the placeholder box.
TEST(LayoutDeckTest, MetafilePicturesAndEmbeddedObjectsShowTheirStoredRasterPicture) {
    PPTXBuilder deck;
    const int slide = deck.addSlide();
    // Images are numbered across formats in the order they are added, so the metafile becomes
    // image1.emf and the raster picture image2.png. Swapping these two lines would change the
    // paths expected below.
    const std::string metafile = deck.addImage(slide, Bytes{1, 0, 0, 0}, "emf");
    const std::string png = deck.addImage(slide);
    const std::string object = deck.addRelationship(deck.slidePath(slide), "package", "../embeddings/sheet.xlsx");
    deck.setPart("ppt/embeddings/sheet.xlsx", Bytes{'P', 'K'});
    // Builds an embedded object as alternate content: the Choice needs VML and holds no picture,
    // while the Fallback repeats the object with a preview picture inside. That inner picture has
    // id 0, and the result is looked up under the id of the outer frame.
    auto embedded = [&](int id, const std::string& preview) {
        const std::string number = std::to_string(id);
        return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"" + number + "\" name=\"Object " + number +
               "\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"0\"/>"
               "<a:ext cx=\"914400\" cy=\"609600\"/></p:xfrm><a:graphic><a:graphicData "
               "uri=\"http://schemas.openxmlformats.org/presentationml/2006/ole\"><mc:AlternateContent><mc:Choice "
               "xmlns:v=\"urn:schemas-microsoft-com:vml\" Requires=\"v\"><p:oleObj spid=\"_x0000_s1026\" "
               "name=\"Worksheet\" r:id=\"" +
               object +
               "\" imgW=\"914400\" imgH=\"609600\" progId=\"Excel.Sheet.12\"><p:embed/></p:oleObj>"
               "</mc:Choice><mc:Fallback><p:oleObj name=\"Worksheet\" r:id=\"" +
               object + "\" imgW=\"914400\" imgH=\"609600\" progId=\"Excel.Sheet.12\"><p:embed/>" +
               deckPicture(0, "<p:blipFill><a:blip r:embed=\"" + preview +
                                  "\"/><a:stretch><a:fillRect/></a:stretch>"
                                  "</p:blipFill>") +
               "</p:oleObj></mc:Fallback></mc:AlternateContent></a:graphicData></a:graphic></p:graphicFrame>";
    };
    // Four cases: an object with a raster preview, an object with only a metafile preview, a
    // metafile picture whose extension list names the raster image, and a metafile picture with
    // nothing beside it.
    deck.setPart(deck.slidePath(slide),
                 deckSlideXML(embedded(2, png) + embedded(3, metafile) +
                              deckPicture(4, "<p:blipFill><a:blip r:embed=\"" + metafile +
                                                 "\"><a:extLst><a:ext uri=\"{28A0092B-C50C-407E-A947-70E740481C1C}\">"
                                                 "<a14:imgProps><a14:imgLayer r:embed=\"" +
                                                 png + "\"/></a14:imgProps></a:ext></a:extLst></a:blip></p:blipFill>") +
                              deckPicture(5, "<p:blipFill><a:blip r:embed=\"" + metafile + "\"/></p:blipFill>")));
    LayoutDocument document = layoutBuiltDeck(deck.build());
    const LayoutSlide& laid = document.slides.at(0);
    // Reduces a node to one word or an asset path, so a failed comparison prints what was laid out
    // instead. An absent node gives "none", which keeps it apart from a placeholder.
    auto shows = [&](const std::string& id) -> std::string {
        const LayoutNode* node = deckNode(laid, id);
        if (!node) return "none";
        if (const auto* image = node->content.asImage()) return image->assetID;
        return node->content.asUnsupported() ? "placeholder" : "other";
    };
    EXPECT_EQ(shows("2"), "ppt/media/image2.png");  // the object's preview
    EXPECT_EQ(shows("3"), "placeholder");           // a metafile preview only
    EXPECT_EQ(shows("4"), "ppt/media/image2.png");  // the raster picture beside the metafile
    EXPECT_EQ(shows("5"), "ppt/media/image1.emf");  // nothing else: drawn as its placeholder later
    std::vector<std::string> stood;
    for (const LayoutNotice& notice : laid.notices) {
        if (notice.code == "layout.rasterPicture") stood.push_back(*notice.elementID);
    }
    // Only the two elements where a stored raster picture took over are reported; the two without
    // one raise no such notice.
    EXPECT_EQ(stood, (std::vector<std::string>{"2", "4"}));
}

}  // namespace
}  // namespace quillary::layout
