/*
 * Reads diagram frames from built decks and checks the model that results: four typed references,
 * the texts of the data part, and the shapes of a saved drawing when one is found. The drawing is
 * reached indirectly: an extension element in the data part gives a relationship id, which is
 * looked up on the slide or on the data part itself. Broken or circular references throw a
 * SlideError, while an absent, external or ambiguous drawing leaves a diagram without shapes and a
 * warning. The last test runs convertDrawingTree by itself, the step that turns a drawing's shapes
 * into slide markup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_diagram_reader_test {
namespace {

// The data model and the saved drawing live in separate namespaces, and the reader checks them
// separately, as the broken parts further down show.
const std::string kDiagramNS = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
const std::string kDrawingNS = "http://schemas.microsoft.com/office/drawing/2008/diagram";
// Expected whenever a diagram comes back without a saved drawing. It is compared in full, so a
// change to the reader's wording has to be made here too.
const std::string kNoDrawing = "保存済みdiagram drawingがありません。データ文字を保持し、自動配置はしません";
// These paths hold because every deck here has a single diagram, whose parts the builder numbers
// 1.
const std::string kDataPart = "ppt/diagrams/data1.xml";
const std::string kDrawingPart = "ppt/diagrams/drawing1.xml";

// Declares the a and r prefixes on the root, so the content passed in can use them without
// declaring them again.
std::string dataModel(const std::string& content) {
    return "<dgm:dataModel xmlns:dgm=\"" + kDiagramNS +
           "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           content + "</dgm:dataModel>";
}

// Brings its own dsp declaration, so it can stand in an extension list or directly under the data
// model. The tests use both places.
std::string extension(const std::string& relationship) {
    return "<dsp:dataModelExt xmlns:dsp=\"" + kDrawingNS + "\" relId=\"" + relationship + "\"/>";
}

// With no group properties given, the group has no transform at all, which is enough for tests
// that look only at the shapes.
std::string drawing(const std::string& shapes, const std::string& groupProperties = "") {
    return "<dsp:drawing xmlns:dsp=\"" + kDrawingNS +
           "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><dsp:spTree>"
           "<dsp:nvGrpSpPr><dsp:cNvPr id=\"0\" name=\"\"/><dsp:cNvGrpSpPr/></dsp:nvGrpSpPr><dsp:grpSpPr>" +
           groupProperties + "</dsp:grpSpPr>" + shapes + "</dsp:spTree></dsp:drawing>";
}

// A saved-drawing shape as Office writes it: id 0, a text body and a text transform.
std::string drawingShape(const std::string& text) {
    // In points the frame is 1, 0, 10, 5, from EMU divided by 12700. The txXfrm element at the end
    // is one that the slide shape reader does not know, and the warnings it causes are counted
    // below.
    return "<dsp:sp modelId=\"{1}\"><dsp:nvSpPr><dsp:cNvPr id=\"0\" name=\"\"/><dsp:cNvSpPr/></dsp:nvSpPr><dsp:spPr>"
           "<a:xfrm><a:off x=\"12700\" y=\"0\"/><a:ext cx=\"127000\" cy=\"63500\"/></a:xfrm><a:prstGeom prst=\"rect\"/>"
           "</dsp:spPr><dsp:txBody><a:bodyPr/><a:p><a:r><a:t>" +
           text + "</a:t></a:r></a:p></dsp:txBody><dsp:txXfrm/></dsp:sp>";
}

std::optional<Diagram> readFrame(const PPTXReader& reader, const DiagramRelationships& relationships,
                                 std::string_view part = kSlidePart) {
    // Builds the frame from the same ids the builder returned, then goes down to graphicData, the
    // element readDiagram expects. A test can change an id here without touching the deck.
    const MarkupNodePtr frame = fragment(diagramFrame(2, relationships));
    const MarkupNodePtr data = frame->childNamed("graphic")->childNamed("graphicData");
    return reader.readDiagram(data.get(), *reader.relationships(part), part);
}

TEST(PPTXDiagramReader, WithoutRelIdsThereIsNoDiagram) {
    const auto reader = oneSlideReader();
    EXPECT_FALSE(reader.readDiagram(nullptr, RelationshipMap(), kSlidePart).has_value());
    // A table is another valid payload of a graphic frame. No value and no warning means the
    // caller may try this reader first and then go on to others.
    const MarkupNodePtr data = fragment("<a:graphicData><a:tbl/></a:graphicData>");
    EXPECT_FALSE(reader.readDiagram(data.get(), RelationshipMap(), kSlidePart).has_value());
    EXPECT_TRUE(reader.warnings().warnings().empty());
}

TEST(PPTXDiagramReader, ReferencesMustHaveTheirTypes) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    auto ids = builder.addDiagram(slide);
    const auto reader = readerFor(builder);
    // The colours relationship exists and its part is there, but it has the wrong type for the
    // style slot. The type must be checked, not just the id.
    auto swapped = ids;
    swapped.style = ids.colors;
    EXPECT_EQ(failure([&] { readFrame(reader, swapped); }),
              SlideError::invalidRelationship(std::string(kSlidePart), "型または参照先が不正: " + ids.colors));
    // Starts again from the good ids so that the data reference is the only fault. An unknown id
    // gives the same message as a wrong type, with the id at its end.
    swapped = ids;
    swapped.data = "rId77";
    EXPECT_EQ(failure([&] { readFrame(reader, swapped); }),
              SlideError::invalidRelationship(std::string(kSlidePart), "型または参照先が不正: rId77"));
}

TEST(PPTXDiagramReader, SavedDrawingIsReadLikeSlideShapes) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    DiagramSpec spec;
    // The group maps a child space of 200 by 100 points onto a frame of 100 by 50 placed at 10,
    // 20: 2540000 / 12700 is 200 and 1270000 / 12700 is 100.
    spec.drawing = drawing(drawingShape("One") + drawingShape("Two"),
                           "<a:xfrm><a:off x=\"127000\" y=\"254000\"/><a:ext cx=\"1270000\" cy=\"635000\"/>"
                           "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"2540000\" cy=\"1270000\"/></a:xfrm>");
    const auto ids = builder.addDiagram(slide, spec);
    const auto reader = readerFor(builder);
    const auto diagram = readFrame(reader, ids);
    ASSERT_TRUE(diagram.has_value());
    EXPECT_EQ(diagram->data, (PartReference{ids.data, kDataPart, std::nullopt}));
    EXPECT_EQ(diagram->layout, (PartReference{ids.layout, "ppt/diagrams/layout1.xml", std::nullopt}));
    EXPECT_EQ(diagram->quickStyle, (PartReference{ids.style, "ppt/diagrams/quickStyle1.xml", std::nullopt}));
    EXPECT_EQ(diagram->colors, (PartReference{ids.colors, "ppt/diagrams/colors1.xml", std::nullopt}));
    // Office keeps the drawing's relationship on the slide, beside the other four.
    EXPECT_EQ(diagram->drawing, (PartReference{*ids.drawing, kDrawingPart, std::nullopt}));
    // The two rectangles are stored side by side and not applied to the shapes. Although the
    // drawing is shown at half size, the second shape below keeps 1, 0, 10, 5 from its own
    // transform.
    EXPECT_EQ(diagram->drawingFrame, (Rect{10, 20, 100, 50}));
    EXPECT_EQ(diagram->drawingChildFrame, (Rect{0, 0, 200, 100}));
    ASSERT_EQ(diagram->elements.size(), 2u);
    // Every saved shape says id 0; each gets an id of its own.
    EXPECT_EQ(diagram->elements[0].id, "opaque-0-0");
    EXPECT_EQ(diagram->elements[1].id, "opaque-1-1");
    EXPECT_EQ(diagram->elements[1].kind, ElementKind::shape);
    EXPECT_EQ(diagram->elements[1].frame, (Rect{1, 0, 10, 5}));
    EXPECT_EQ(diagram->elements[1].text->plainText(), "Two");
    // The texts come from the data part and not from the drawing, so they hold the builder's
    // default "Item" and neither "One" nor "Two".
    EXPECT_EQ(diagram->dataTexts, std::vector<std::string>{"Item"});
    ASSERT_TRUE(diagram->dataXML.has_value());
    EXPECT_TRUE(diagram->dataXML->starts_with("<dgm:dataModel"));
    // The drawing's unknown shape children carry the drawing's path.
    EXPECT_EQ(countOf(reader, "txXfrm", "未対応の要素を原本に保持します"), 2);
    for (const SlideWarning& found : reader.warnings().warnings())
        if (found.element == "txXfrm") {
            EXPECT_EQ(found.part, kDrawingPart);
        }
    // The fallback warning must not appear when the drawing was read.
    EXPECT_EQ(countOf(reader, "relIds", kNoDrawing), 0);
}

TEST(PPTXDiagramReader, WithoutASavedDrawingOnlyTheDataIsKept) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    DiagramSpec spec;
    // Leaves out the drawing, so the data part is the only source of content.
    spec.withDrawing = false;
    // Data texts keep one entry per run, empty runs too.
    spec.data = dataModel(
        "<dgm:ptLst><dgm:pt modelId=\"1\"><dgm:t><a:p><a:r><a:t>A</a:t></a:r><a:r><a:t></a:t></a:r></a:p></dgm:t>"
        "</dgm:pt><dgm:pt modelId=\"2\"><dgm:t><a:p><a:r><a:t>B</a:t></a:r></a:p></dgm:t></dgm:pt></dgm:ptLst>");
    const auto ids = builder.addDiagram(slide, spec);
    const auto reader = readerFor(builder);
    const auto diagram = readFrame(reader, ids);
    ASSERT_TRUE(diagram.has_value());
    EXPECT_TRUE(diagram->data.has_value());
    EXPECT_TRUE(diagram->colors.has_value());
    EXPECT_FALSE(diagram->drawing.has_value());
    EXPECT_FALSE(diagram->drawingFrame.has_value());
    EXPECT_TRUE(diagram->elements.empty());
    EXPECT_EQ(diagram->dataTexts, (std::vector<std::string>{"A", "", "B"}));
    // Compared as a whole list, so any second warning would fail here as well.
    EXPECT_EQ(findings(reader), std::vector<Finding>{content("relIds", kNoDrawing, "OBJ-001")});
}

TEST(PPTXDiagramReader, TwoDrawingReferencesResolveNone) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    DiagramSpec spec;
    spec.withDrawing = false;
    // Each reference sits in an extension of its own, so the search must look through all of them
    // before it can tell that there are two.
    spec.data = dataModel("<dgm:extLst><a:ext uri=\"1\">" + extension("rId2") + "</a:ext><a:ext uri=\"2\">" +
                          extension("rId3") + "</a:ext></dgm:extLst>");
    const auto ids = builder.addDiagram(slide, spec);
    const auto reader = readerFor(builder);
    const auto diagram = readFrame(reader, ids);
    EXPECT_FALSE(diagram->drawing.has_value());
    EXPECT_TRUE(diagram->dataTexts.empty());
    // Stops the test if the count is off, as both entries are indexed next. The first warning
    // names the data part, where the conflict lies, and the second the slide, whose frame goes
    // without shapes.
    ASSERT_EQ(reader.warnings().warnings().size(), 2u);
    EXPECT_EQ(reader.warnings().warnings()[0], warning(SlideWarning::Code::unsupportedContent, kDataPart, "dataModel",
                                                       "複数のdiagram drawing参照を解決できません", "OBJ-001"));
    EXPECT_EQ(reader.warnings().warnings()[1], warning(SlideWarning::Code::unsupportedContent, std::string(kSlidePart),
                                                       "relIds", kNoDrawing, "OBJ-001"));
}

TEST(PPTXDiagramReader, DrawingReferences) {
    // The relationship is added before the diagram because its id has to be written into the data
    // part that addDiagram stores. Targets are relative to the slide's folder.
    auto deck = [](const std::string& target, const std::string& type, bool external = false) {
        PPTXBuilder builder;
        const int slide = builder.addSlide();
        const std::string id = builder.addRelationship(builder.slidePath(slide), type, target, external);
        DiagramSpec spec;
        spec.withDrawing = false;
        spec.data = dataModel("<dgm:extLst><a:ext uri=\"x\">" + extension(id) + "</a:ext></dgm:extLst>");
        auto ids = builder.addDiagram(slide, spec);
        return std::pair(std::move(builder), ids);
    };
    // Both cases below must give this same error: a drawing reference may lead neither back to the
    // data part nor to the slide being read.
    const SlideError cycle = SlideError::corruptedPackage("循環したdiagram drawing参照");
    {
        // The drawing is the data part itself, or the slide.
        const auto [builder, ids] = deck("../diagrams/data1.xml", "diagramDrawing");
        const auto reader = readerFor(builder);
        const DiagramRelationships& frameIDs = ids;  // clang before 16 cannot capture a structured binding
        EXPECT_EQ(failure([&] { readFrame(reader, frameIDs); }), cycle);
    }
    {
        const auto [builder, ids] = deck("slide1.xml", "diagramDrawing");
        const auto reader = readerFor(builder);
        const DiagramRelationships& frameIDs = ids;  // clang before 16 cannot capture a structured binding
        EXPECT_EQ(failure([&] { readFrame(reader, frameIDs); }), cycle);
    }
    {
        // The reference is kept with its address, but the content is not fetched. Two warnings
        // result: one for the external drawing and one for the diagram left without shapes.
        auto [builder, ids] = deck("https://example.com/drawing.xml", "diagramDrawing", true);
        const auto reader = readerFor(builder);
        const auto diagram = readFrame(reader, ids);
        EXPECT_EQ(diagram->drawing->externalTarget, "https://example.com/drawing.xml");
        EXPECT_EQ(countOf(reader, "dataModelExt", "外部diagram drawingを取得しません"), 1);
        EXPECT_EQ(countOf(reader, "relIds", kNoDrawing), 1);
    }
    {
        // An id that neither the slide nor the data part holds.
        PPTXBuilder builder;
        const int slide = builder.addSlide();
        DiagramSpec spec;
        spec.withDrawing = false;
        // The data part is searched after the slide, so the error names the data part, the last
        // place where the id could have been.
        spec.data = dataModel(extension("rId42"));
        const auto ids = builder.addDiagram(slide, spec);
        const auto reader = readerFor(builder);
        EXPECT_EQ(failure([&] { readFrame(reader, ids); }),
                  SlideError::invalidRelationship(kDataPart, "型または参照先が不正: rId42"));
    }
    {
        // A drawing relationship of the data part, as the data part's own.
        PPTXBuilder builder;
        const int slide = builder.addSlide();
        DiagramSpec spec;
        spec.withDrawing = false;
        // Written before the relationship exists, so the test relies on the builder giving the
        // data part's first relationship the id rId1.
        spec.data = dataModel(extension("rId1"));
        const auto ids = builder.addDiagram(slide, spec);
        builder.setPart(kDrawingPart, drawing(drawingShape("Own")));
        // The target is relative to the data part's folder, ppt/diagrams, and so needs no ../ in
        // front, unlike the targets given from the slide.
        builder.addRelationship(kDataPart, "diagramDrawing", "drawing1.xml");
        const auto reader = readerFor(builder);
        const auto diagram = readFrame(reader, ids);
        ASSERT_EQ(diagram->elements.size(), 1u);
        EXPECT_EQ(diagram->elements[0].text->plainText(), "Own");
    }
}

TEST(PPTXDiagramReader, BrokenParts) {
    {
        PPTXBuilder builder;
        const int slide = builder.addSlide();
        DiagramSpec spec;
        // The namespace is right but the root is a layout definition, so the element name must be
        // checked as well.
        spec.data = "<dgm:layoutDef xmlns:dgm=\"" + kDiagramNS + "\"/>";
        const auto ids = builder.addDiagram(slide, spec);
        const auto reader = readerFor(builder);
        EXPECT_EQ(failure([&] { readFrame(reader, ids); }),
                  SlideError::corruptedPackage("不正なdiagram data: " + kDataPart));
    }
    {
        PPTXBuilder builder;
        const int slide = builder.addSlide();
        DiagramSpec spec;
        // The reverse fault: spTree is the right name in the wrong namespace. A PresentationML
        // tree is refused here even though conversion produces just such a tree.
        spec.drawing = "<dsp:drawing xmlns:dsp=\"" + kDrawingNS +
                       "\"><p:spTree xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>"
                       "</dsp:drawing>";
        const auto ids = builder.addDiagram(slide, spec);
        const auto reader = readerFor(builder);
        EXPECT_EQ(failure([&] { readFrame(reader, ids); }),
                  SlideError::corruptedPackage("不正なdiagram drawing: " + kDrawingPart));
    }
    {
        // The data part is the part being read.
        PPTXBuilder builder;
        const int slide = builder.addSlide();
        // All four references have their proper types and lead to a part that exists, so the type
        // check passes and only the circular reference is left to stop the read.
        DiagramRelationships ids;
        ids.data = builder.addRelationship(builder.slidePath(slide), "diagramData", "slide1.xml");
        ids.layout = builder.addRelationship(builder.slidePath(slide), "diagramLayout", "slide1.xml");
        ids.style = builder.addRelationship(builder.slidePath(slide), "diagramQuickStyle", "slide1.xml");
        ids.colors = builder.addRelationship(builder.slidePath(slide), "diagramColors", "slide1.xml");
        const auto reader = readerFor(builder);
        EXPECT_EQ(failure([&] { readFrame(reader, ids); }), SlideError::corruptedPackage("循環したdiagram参照"));
    }
}

TEST(PPTXDiagramReader, DrawingTreeConversion) {
    // The lambda keeps the text in one named string, since begin and end must come from the same
    // object.
    const MarkupNodePtr tree = MarkupNode::parse(
        [] {
            const std::string text =
                "<dsp:spTree xmlns:dsp=\"" + kDrawingNS +
                "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><dsp:sp modelId=\"{1}\">"
                "<dsp:spPr><a:xfrm><a:off x=\"1\" y=\"2\"/></a:xfrm></dsp:spPr><dsp:txXfrm/>text</dsp:sp>"
                "</dsp:spTree>";
            return Bytes(text.begin(), text.end());
        }(),
        "drawing.xml");
    // The set lists the local names that move to the PresentationML namespace. txXfrm is left out
    // on purpose, to show what happens to the rest.
    const MarkupNodePtr converted = convertDrawingTree(tree, {"spTree", "sp", "spPr"});
    EXPECT_EQ(converted->namespaceURI(), NS::presentationML);
    EXPECT_EQ(converted->qualifiedName(), "p:spTree");
    const MarkupNodePtr shape = converted->childNamed("sp");
    ASSERT_TRUE(shape);
    EXPECT_TRUE(shape->isPresentationML());
    EXPECT_EQ(shape->attribute("modelId"), "{1}");
    // Text mixed in between child elements must survive the rebuilding of its parent.
    EXPECT_EQ(shape->textContent(), "text");
    // Names outside the set keep their namespace; subtrees without shapes are shared, not copied.
    const MarkupNodePtr original = tree->childElements()[0];
    EXPECT_EQ(shape->childElements()[1], original->childElements()[1]);
    EXPECT_EQ(shape->childElements()[1]->namespaceURI(), kDrawingNS);
    // spPr itself is rebuilt because its name is in the set, while the transform inside it is the
    // same node as in the source.
    EXPECT_EQ(shape->childNamed("spPr")->childNamed("xfrm"), original->childElements()[0]->childNamed("xfrm"));
    // All declarations are gathered on the root, and dsp is still among them because txXfrm keeps
    // that prefix. An element without content is written with a separate end tag.
    EXPECT_EQ(converted->xmlString(),
              "<p:spTree xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:dsp=\"" + kDrawingNS +
                  "\" xmlns:p=\"" + std::string(NS::presentationML) +
                  "\"><p:sp modelId=\"{1}\"><p:spPr><a:xfrm><a:off x=\"1\" y=\"2\"></a:off></a:xfrm></p:spPr>"
                  "<dsp:txXfrm></dsp:txXfrm>text</p:sp></p:spTree>");
    // The source tree is unchanged.
    EXPECT_EQ(tree->namespaceURI(), kDrawingNS);
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_diagram_reader_test
