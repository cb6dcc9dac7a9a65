/*
 * Builds small decks in memory with PPTXBuilder and checks that the package and reader layers find
 * in them what was put in. The first two tests run once in the transitional and once in the strict
 * vocabulary, since both must read to the same model. Another test damages a deck through raw
 * parts and then mends it, and the last pins the text helpers that the built decks rely on for
 * paths and namespaces. Ids returned by the builder are used to look up the matching relationships
 * afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_core/package_format.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_builder_test {
namespace {

// The line width of 19050 EMU is 19050 / 12700 = 1.5 points, the value the stroke check below
// expects.
const std::string kShapeProperties =
    "<a:solidFill><a:srgbClr val=\"336699\"/></a:solidFill><a:ln w=\"19050\"><a:prstDash val=\"dash\"/></a:ln>"
    "<a:effectLst><a:outerShdw dist=\"38100\" dir=\"2700000\"><a:schemeClr val=\"tx1\"/></a:outerShdw></a:effectLst>";
// The break between the two runs is what becomes the newline in "Hello\nworld".
const std::string kParagraphs =
    "<a:p><a:pPr algn=\"ctr\"><a:lnSpc><a:spcPct val=\"90%\"/></a:lnSpc></a:pPr><a:r><a:rPr sz=\"2400\" b=\"1\">"
    "<a:latin typeface=\"Noto Sans\"/></a:rPr><a:t>Hello</a:t></a:r><a:br/><a:r><a:t>world</a:t></a:r></a:p>";
// The second cell has a bottom border and no text body, so the table read covers a cell without
// text; the border check below looks at this cell.
const std::string kTable =
    "<a:tbl><a:tblPr><a:tableStyleId>{X}</a:tableStyleId></a:tblPr><a:tblGrid><a:gridCol w=\"914400\"/>"
    "<a:gridCol w=\"914400\"/></a:tblGrid><a:tr "
    "h=\"12700\"><a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>1</a:t></a:r></a:p>"
    "</a:txBody><a:tcPr marT=\"0\"/></a:tc><a:tc><a:tcPr><a:lnB><a:solidFill><a:schemeClr "
    "val=\"accent2\"/></a:solidFill>"
    "</a:lnB></a:tcPr></a:tc></a:tr></a:tbl>";

// Gathers what the reader makes of one shape and one table so that two reads compare in a single
// step. A failure message prints the text and the table alone, so a mismatch in fill, stroke or
// effects has to be found another way.
struct SlideContent {
    std::optional<Fill> fill;
    std::optional<Stroke> stroke;
    std::optional<ElementEffects> effects;
    TextBody text;
    Table table;
    friend bool operator==(const SlideContent&, const SlideContent&) = default;
    friend void PrintTo(const SlideContent& content, std::ostream* out) {
        PrintTo(content.text, out);
        PrintTo(content.table, out);
    }
};

// The tree must hold a shape with spPr and txBody and a graphic frame with a table, because the
// nodes are dereferenced without a check. The slide part path is passed to the reads, and
// relationships go to those for text and table.
SlideContent readContent(const PPTXReader& reader, const MarkupNode& tree, const RelationshipMap& relationships) {
    const MarkupNodePtr shape = tree.childNamed("sp");
    const MarkupNodePtr properties = shape->childNamed("spPr");
    const MarkupNodePtr table =
        tree.childNamed("graphicFrame")->childNamed("graphic")->childNamed("graphicData")->childNamed("tbl");
    // The values fill SlideContent by position, so their order must follow its fields.
    return {reader.readFill(properties.get(), kSlidePart),
            reader.readStroke(properties->childNamed("ln").get(), kSlidePart),
            reader.readEffects(properties.get(), nullptr, kSlidePart),
            reader.readTextBody(*shape->childNamed("txBody"), relationships, kSlidePart),
            reader.readTable(*table, relationships, kSlidePart)};
}

// Reads the same markup twice in each vocabulary, once from a slide inside a built package and
// once as a loose fragment, and expects equal results. That lets other tests use fragments in
// place of whole decks. The results for the two vocabularies are then compared with each other.
TEST(PPTXBuilder, TransitionalAndStrictDecksReadLikeTheirFragments) {
    const std::string shapes = textShape(2, kParagraphs, kShapeProperties) + tableFrame(3, kTable);
    std::vector<SlideContent> contents;
    for (Conformance conformance : {Conformance::transitional, Conformance::strict}) {
        PPTXBuilder builder(conformance);
        builder.addSlide(shapes);
        const auto reader = readerFor(builder);
        EXPECT_EQ(reader.package().format(), PresentationFormat::pptx);
        EXPECT_EQ(reader.package().mainPart(), "ppt/presentation.xml");

        const MarkupNodePtr slide = reader.parsePart(kSlidePart);
        EXPECT_EQ(slide->namespaceURI(),
                  conformance == Conformance::strict ? NS::strictPresentationML : NS::presentationML);
        const auto relationships = reader.relationships(kSlidePart);
        const SlideContent fromPackage =
            readContent(reader, *slide->childNamed("cSld")->childNamed("spTree"), *relationships);
        // The fragment borrows the slide's relationships, so the markup source is the one thing
        // that differs between the two reads.
        const SlideContent fromFragment =
            readContent(reader, *fragment("<p:spTree>" + shapes + "</p:spTree>", conformance), *relationships);
        // Kept XML takes part in this comparison, since both sides are still in the same
        // vocabulary; it is cleared later, in the copy that crosses vocabularies.
        EXPECT_EQ(fromPackage, fromFragment);
        EXPECT_EQ(fromPackage.text.plainText(), "Hello\nworld");
        EXPECT_EQ(fromPackage.stroke, (Stroke{Color::theme("tx1"), 1.5, StrokeDash::dash}));
        EXPECT_EQ(fromPackage.table.rows[0][1].borders->front().edge, TableCellBorderEdge::bottom);
        contents.push_back(fromPackage);
        // Kept XML is written in its own vocabulary; everything else must not depend on it.
        for (auto& row : contents.back().table.rows)
            for (auto& cell : row)
                if (cell.borders)
                    for (auto& border : *cell.borders) border.rawXML.clear();
    }
    EXPECT_EQ(contents[0], contents[1]);
}

// Fills one deck with many kinds of part, then checks it at three levels: relationships and
// content types in the package, well-formed XML throughout, and a few values read back from the
// parsed parts.
TEST(PPTXBuilder, EveryKindOfPartOpensThroughThePackage) {
    for (Conformance conformance : {Conformance::transitional, Conformance::strict}) {
        PPTXBuilder builder(conformance);
        const int first = builder.addSlide(textShape(2, "one"));
        // The added layout becomes slideLayout2.xml. The first slide, made without naming a
        // layout, stays on slideLayout1.xml, which the relationship checks below tell apart.
        const int layout = builder.addLayout({"Title Only", "titleOnly", ""});
        SlideSpec spec;
        spec.layout = layout;
        spec.name = "Second";
        spec.attributes = " show=\"0\"";
        const int second = builder.addSlide(spec);
        builder.addNotes(first, "Speaker notes & more");
        const std::string chart = builder.addChart(second);
        const auto diagram = builder.addDiagram(second);
        const auto media = builder.addMedia(first, MediaKind::video);
        builder.addComment(first, "Looks good");
        builder.addComment(second, "Another", "Reviewer");
        builder.setPart("ppt/custom/data.bin", Bytes{1, 2, 3}, "application/octet-stream");

        // The bytes are copied for each use, so format detection and the package each own their
        // data and neither depends on the other.
        const Bytes bytes = builder.build(true);
        EXPECT_EQ(detectPackageFormat(SharedBytes(Bytes(bytes))), PresentationFormat::pptx);
        const OPCPackage package{SharedBytes(Bytes(bytes))};
        const auto presentation = package.relationships("ppt/presentation.xml");
        std::vector<std::string> types;
        for (const auto& relationship : *presentation) types.push_back(relationship.type);
        // The exact order matters here. The two slides give two "slide" entries, and the comments
        // add one "commentAuthors" entry at this level, while the comment parts hang from their
        // slides.
        EXPECT_EQ(types, (std::vector<std::string>{"slideMaster", "theme", "slide", "slide", "notesMaster",
                                                   "commentAuthors"}));
        const auto firstSlide = package.relationships(builder.slidePath(first));
        EXPECT_EQ(firstSlide->firstOfType("slideLayout")->path, "ppt/slideLayouts/slideLayout1.xml");
        EXPECT_EQ(firstSlide->firstOfType("notesSlide")->path, "ppt/notesSlides/notesSlide1.xml");
        // A video gets two relationships on its slide, one found through its media id and one
        // through its legacy id with type "video".
        EXPECT_EQ(firstSlide->find(media.media)->path, media.path);
        EXPECT_EQ(firstSlide->find(media.legacy)->type, "video");
        EXPECT_EQ(firstSlide->firstOfType("comments")->path, "ppt/comments/comment1.xml");
        const auto secondSlide = package.relationships(builder.slidePath(second));
        EXPECT_EQ(secondSlide->firstOfType("slideLayout")->path, "ppt/slideLayouts/slideLayout2.xml");
        EXPECT_EQ(secondSlide->find(chart)->path, "ppt/charts/chart1.xml");
        EXPECT_EQ(secondSlide->find(diagram.data)->type, "diagramData");
        EXPECT_EQ(secondSlide->find(*diagram.drawing)->path, "ppt/diagrams/drawing1.xml");
        // The link also runs backwards: the notes page points to its slide.
        EXPECT_EQ(package.relationships(builder.notesPath(first))->firstOfType("slide")->path, "ppt/slides/slide1.xml");
        // An empty path asks for the relationships of the package itself.
        EXPECT_EQ(package.relationships("")->firstOfType("core-properties")->path, "docProps/core.xml");
        EXPECT_EQ(package.contentType("ppt/charts/chart1.xml"),
                  "application/vnd.openxmlformats-officedocument.drawingml.chart+xml");
        EXPECT_EQ(package.contentType("ppt/custom/data.bin"), "application/octet-stream");
        EXPECT_EQ(package.archive().readPart("ppt/custom/data.bin"), (Bytes{1, 2, 3}));

        // Every XML part parses, and the diagram data names its drawing.
        const PPTXReader reader(package);
        // Relationship parts are XML too, so they are parsed along with the .xml parts; data.bin
        // is passed over by its ending.
        for (const auto& part : package.packageParts()) {
            if (part.path.ends_with(".xml") || part.path.ends_with(".rels")) {
                EXPECT_NO_THROW(reader.parsePart(part.path)) << part.path;
            }
        }
        const auto data = reader.parsePart("ppt/diagrams/data1.xml");
        // The diagram data stores the same relationship id that the slide uses for the drawing,
        // which is how the two are matched.
        EXPECT_EQ(data->descendantsNamed("dataModelExt", "http://schemas.microsoft.com/office/drawing/2008/diagram")
                      .front()
                      ->attribute("relId"),
                  *diagram.drawing);
        const auto notes = reader.parsePart(builder.notesPath(first));
        // The ampersand must be escaped when written for the part to parse, and comes back as a
        // plain "&".
        EXPECT_EQ(notes->descendantsNamed("t").front()->textContent(), "Speaker notes & more");
        const auto slide = reader.parsePart(builder.slidePath(second));
        EXPECT_EQ(slide->attribute("show"), "0");
        EXPECT_EQ(slide->childNamed("cSld")->attribute("name"), "Second");
        const auto presentationRoot = reader.parsePart("ppt/presentation.xml");
        EXPECT_EQ(presentationRoot->childNamed("sldIdLst")->childElements().back()->attribute("id"),
                  PPTXBuilder::slideID(2));
        // A strict deck declares itself on the root element; a transitional one must leave the
        // attribute out altogether.
        EXPECT_EQ(presentationRoot->attribute("conformance"),
                  conformance == Conformance::strict ? std::optional<std::string_view>("strict") : std::nullopt);
    }
}

// Raw parts replace or remove built ones without repair, which is what allows tests of damaged
// decks. The missing theme shows up when the presentation's relationships are read, not when the
// package is opened.
TEST(PPTXBuilder, RawPartsCanBreakADeck) {
    PPTXBuilder builder;
    builder.addSlide();
    builder.setPart("ppt/slides/slide1.xml", std::string("<p:sld xmlns:p=\"urn:wrong\"/>"));
    builder.removePart("ppt/theme/theme1.xml");
    const OPCPackage broken{SharedBytes(builder.build())};
    EXPECT_EQ(failure([&] { broken.relationships("ppt/presentation.xml"); }),
              SlideError::missingPart("ppt/theme/theme1.xml"));
    // This theme does not even declare its prefix, yet the relationships read again: the check is
    // for the part being there, not for its content. The slide with the wrong namespace stays in
    // place throughout.
    builder.setPart("ppt/theme/theme1.xml", std::string("<a:theme/>"));
    const auto parts = builder.parts();
    EXPECT_EQ(parts.at("ppt/slides/slide1.xml"),
              SharedBytes::copyOf(asBytes(std::string("<p:sld xmlns:p=\"urn:wrong\"/>"))));
    const OPCPackage mended{SharedBytes(builder.build())};
    EXPECT_NO_THROW(mended.relationships("ppt/presentation.xml"));
}

// Pins the helper results as exact text. A relative target drops the folders that both paths share
// and climbs with "..": from ppt/slides to ppt/media gives "../media/image1.png". An empty source
// stands for the package root.
TEST(PPTXBuilder, Helpers) {
    EXPECT_EQ(relativeTarget("ppt/slides/slide1.xml", "ppt/media/image1.png"), "../media/image1.png");
    EXPECT_EQ(relativeTarget("ppt/slides/slide1.xml", "ppt/slides/slide2.xml"), "slide2.xml");
    EXPECT_EQ(relativeTarget("ppt/presentation.xml", "ppt/slides/slide1.xml"), "slides/slide1.xml");
    EXPECT_EQ(relativeTarget("", "ppt/presentation.xml"), "ppt/presentation.xml");
    EXPECT_EQ(relationshipType("slide"), "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide");
    EXPECT_EQ(strictForm(relationshipType("slide")), "http://purl.oclc.org/ooxml/officeDocument/relationships/slide");
    // The rewrite also works on namespace URIs inside markup, not just on a bare relationship
    // type.
    EXPECT_EQ(strictForm("<a:x xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"/>"),
              "<a:x xmlns:a=\"http://purl.oclc.org/ooxml/drawingml/main\"/>");
    EXPECT_EQ(fragment("<a:ln/>", Conformance::strict)->namespaceURI(), NS::strictDrawingML);
    EXPECT_EQ(fragment("<a:ln/>")->namespaceURI(), NS::drawingML);
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_builder_test
