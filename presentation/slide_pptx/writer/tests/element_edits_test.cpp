// Shape trees of a read deck reconciled with the edited elements, and single element nodes
// patched in place.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/async/cancellation.h"

#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;
using testing::PPTXBuilder;

// Edits slides of built decks through the model and checks what the writer does to their XML. Most
// tests turn raw shape XML into a deck, read it into a SlideEdit, change the elements and call
// run(), which prepares a fresh writer and patches the slide by comparing it with the slide as
// read. Accepted edits are judged by the patched nodes, the writer's warnings and often a reread
// of the assembled package. Refused edits must raise one exact SlideError. Tests that need their
// own as-read slide or a cancellation scope call prepare() and editSlideInPlace() themselves.
std::vector<std::string> elementEditShapeIDs(const std::vector<MarkupNodePtr>& shapes) {
    std::vector<std::string> ids;
    for (const MarkupNodePtr& shape : shapes) {
        // The first match is the shape's own entry. For a group with id 5 holding shapes 6 and 7
        // this gives 5, not a member's id.
        const auto found = shape->descendantsNamed("cNvPr");
        // A placeholder keeps one entry per shape, so positions in the result still line up with
        // the shapes.
        ids.emplace_back(found.empty() ? "?" : found.front()->attribute("id").value_or("?"));
    }
    return ids;
}

PPTXBuilder elementEditDeck(std::string shapes) {
    PPTXBuilder builder;
    builder.addSlide(std::move(shapes));
    return builder;
}

// Ids run from 2 to 6, so the element at index i has id i + 2. The id lists expected below rely on
// this.
std::string elementEditFiveShapes() {
    std::string shapes;
    for (int id = 2; id <= 6; ++id) shapes += testing::textShape(id, "Shape " + std::to_string(id));
    return shapes;
}

// The child offset and extent equal the group's own, so members keep their coordinates without
// scaling or shifting.
std::string elementEditGroup(int id, const std::string& members) {
    return "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"" + std::to_string(id) +
           "\" name=\"Group\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"914400\" cy=\"914400\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"914400\" cy=\"914400\"/>"
           "</a:xfrm></p:grpSpPr>" +
           members + "</p:grpSp>";
}

// ---- Reconciliation ------------------------------------------------------------------------

TEST(ElementReconciliation, RemovingTheThirdOfFive) {
    SlideEdit edit(elementEditDeck(elementEditFiveShapes()));
    // These nodes come from a writer that run() later replaces, so they keep the form the slide
    // had before the patch.
    const std::vector<MarkupNodePtr> before =
        edit.prepare().loadPart(edit.slidePath())->childNamed("cSld")->childNamed("spTree")->childElements();
    auto& elements = edit.slide().elements;
    // Index 2 is the shape with id 4.
    elements.erase(elements.begin() + 2);
    edit.run();
    EXPECT_EQ(childNames(*edit.tree()), (std::vector<std::string>{"nvGrpSpPr", "grpSpPr", "sp", "sp", "sp", "sp"}));
    const std::vector<MarkupNodePtr> shapes = edit.shapes();
    EXPECT_EQ(elementEditShapeIDs(shapes), (std::vector<std::string>{"2", "3", "5", "6"}));
    // Shape 5 must come through unaltered. It sits at index 2 among the remaining shapes but at
    // index 5 before the edit: element index 3 plus the two group property nodes, which shapes()
    // leaves out.
    EXPECT_EQ(shapes[2]->xmlString(), before[5]->xmlString());
    EXPECT_TRUE(edit.writer->warnings().empty());
    EXPECT_EQ(edit.reread().slides[0].elements, edit.edited.slides[0].elements);
}

TEST(ElementReconciliation, SwappingTwoUnchangedShapes) {
    SlideEdit edit(elementEditDeck(elementEditFiveShapes()));
    // Exchanges ids 2 and 6. The nodes should move with their elements and keep their ids, without
    // a warning.
    std::swap(edit.slide().elements[0], edit.slide().elements[4]);
    edit.run();
    EXPECT_EQ(elementEditShapeIDs(edit.shapes()), (std::vector<std::string>{"6", "3", "4", "5", "2"}));
    EXPECT_TRUE(edit.writer->warnings().empty());
    EXPECT_EQ(edit.reread().slides[0].elements, edit.edited.slides[0].elements);
}

TEST(ElementReconciliation, NewElementsTakeTheSmallestFreeIDs) {
    SlideEdit edit(
        elementEditDeck(testing::textShape(2, "A") + testing::textShape(3, "B") + testing::textShape(5, "C")));
    edit.slide().elements.push_back(textShape("new-1", "Added"));
    edit.slide().elements.push_back(textShape("new-2", "Added too"));
    edit.run();
    // With 2, 3 and 5 taken, the first new shape gets 4 and the second 6. The nodes follow element
    // order, so 4 comes after 5.
    EXPECT_EQ(elementEditShapeIDs(edit.shapes()), (std::vector<std::string>{"2", "3", "5", "4", "6"}));
    EXPECT_TRUE(edit.writer->warnings().empty());
    // The model ids new-1 and new-2 are not the ids given to the shapes in the file, so count and
    // text are compared instead of whole elements.
    const Presentation reread = edit.reread();
    ASSERT_EQ(reread.slides[0].elements.size(), 5U);
    EXPECT_EQ(reread.slides[0].elements[3].plainText(), "Added");
}

TEST(ElementReconciliation, NodesThatDoNotMatchTheElementsAsReadAreRefused) {
    const std::string kRefused = "図形と原本ノードの対応が不明です";
    {
        // One node more than there are elements as read.
        SlideEdit edit(elementEditDeck(testing::textShape(2, "A") + testing::textShape(3, "B")));
        // A shortened copy of the slide as read: the stored tree has two shape nodes, this list
        // has one element.
        Slide asRead = edit.asRead();
        asRead.elements.pop_back();
        Slide edited = asRead;
        // The rename makes the edited slide differ from its as-read form, so there is a change to
        // save.
        edited.name = "Renamed";
        // run() would pass the true slide as read from the source, so the writer is prepared here
        // and called directly with the altered copy.
        edit.prepare();
        expectError([&] { edit.writer->editSlideInPlace(edited, asRead, edit.slidePath(), &edit.source(), nullptr); },
                    SlideError::unsafeEdit(kRefused));
    }
    {
        // Elements as read sharing an id cannot be told apart by id; they are never matched by position.
        SlideEdit edit(elementEditDeck(testing::textShape(2, "A") + testing::textShape(3, "B")));
        Slide asRead = edit.asRead();
        // Both elements now claim id 2 while the second node still has id 3, so the pairing by id
        // is ambiguous although the counts agree.
        asRead.elements[1].id = "2";
        Slide edited = asRead;
        edited.elements[1].name = "Renamed";
        edit.prepare();
        expectError([&] { edit.writer->editSlideInPlace(edited, asRead, edit.slidePath(), &edit.source(), nullptr); },
                    SlideError::unsafeEdit(kRefused));
    }
}

TEST(ElementReconciliation, GroupsAndMovesOutOfThem) {
    // Element 0 is group 5 with members 6 and 7; element 1 is the top-level shape 2.
    const std::string shapes = elementEditGroup(5, testing::textShape(6, "Six") + testing::textShape(7, "Seven")) +
                               testing::textShape(2, "Two");
    {
        // Editing a member patches only its node within the group.
        SlideEdit edit(elementEditDeck(shapes));
        Element& member = edit.element(0).children[1];
        member.name = "Renamed";
        edit.run();
        const MarkupNodePtr groupNode = edit.shapes()[0];
        EXPECT_EQ(groupNode->name(), "grpSp");
        const auto members = groupNode->childrenNamed("sp");
        ASSERT_EQ(members.size(), 2U);
        EXPECT_EQ(members[1]->descendantsNamed("cNvPr").front()->attribute("name"), "Renamed");
        // The sibling keeps the name its fixture gave it, which shows that the rename reached one
        // member and not the whole group.
        EXPECT_EQ(members[0]->descendantsNamed("cNvPr").front()->attribute("name"), "TextBox 6");
        EXPECT_EQ(childNames(*groupNode), (std::vector<std::string>{"nvGrpSpPr", "grpSpPr", "sp", "sp"}));
    }
    {
        // Moved to the top level: the element keeps its id, its node is written anew under a fresh shape id.
        SlideEdit edit(elementEditDeck(shapes));
        // A copy, not a reference, because the erase below would leave a reference pointing at the
        // wrong element.
        Element moved = edit.element(0).children[0];
        moved.frame = Rect{10, 10, 100, 50};
        edit.element(0).children.erase(edit.element(0).children.begin());
        edit.slide().elements.push_back(moved);
        edit.run();
        const std::vector<MarkupNodePtr> top = edit.shapes();
        // The moved shape gets 3, since 2, 5, 6 and 7 are used in the source slide; its old id 6
        // is not reused.
        EXPECT_EQ(elementEditShapeIDs(top), (std::vector<std::string>{"5", "2", "3"}));
        EXPECT_EQ(top[2]->textContent(), "Six");
        // The old node has to leave the group, or "Six" would be on the slide twice.
        EXPECT_EQ(elementEditShapeIDs(top[0]->childrenNamed("sp")), std::vector<std::string>{"7"});
    }
    {
        // Element 1 is a text shape. Giving it children makes the model itself invalid, so the
        // error is invalidModel and not unsafeEdit.
        SlideEdit edit(elementEditDeck(shapes));
        edit.element(1).children.push_back(textShape("9", "Child"));
        expectError([&] { edit.run(); }, SlideError::invalidModel("グループ以外にchildrenを指定できません"));
    }
}

TEST(ElementReconciliation, CancellationBetweenElements) {
    SlideEdit edit(elementEditDeck(elementEditFiveShapes()));
    edit.slide().name = "Renamed";
    // Preparing before the cancelled scope opens ensures that the exception comes from the slide
    // edit and not from placing the source parts.
    edit.prepare();
    CancellationSource source;
    // Cancelled before the edit starts, so the first check of the token inside the call has to
    // throw.
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(edit.writer->editSlideInPlace(edit.slide(), edit.asRead(), edit.slidePath(), &edit.source(), nullptr),
                 Cancelled);
}

// ---- One element ---------------------------------------------------------------------------

constexpr std::string_view kElementEditShapeProperties =
    "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:ln w=\"12700\"><a:solidFill><a:srgbClr "
    "val=\"000000\"/></a:solidFill></a:ln>";

TEST(ElementEdits, MoveRewritesOnlyTheTransform) {
    SlideEdit edit(
        elementEditDeck(testing::textShape(2, "Moved", kElementEditShapeProperties) + testing::textShape(3, "Still")));
    // A second deck from the same XML gives a tree that can be changed by hand into the expected
    // result without touching the one under test.
    SlideEdit reference(
        elementEditDeck(testing::textShape(2, "Moved", kElementEditShapeProperties) + testing::textShape(3, "Still")));
    const MarkupNodePtr expected = reference.prepare().loadPart(reference.slidePath());
    // Points become EMU at 12700 each: x 36 gives 457200, y 18 gives 228600, width 200 gives
    // 2540000 and height 100 gives 1270000. Rotation is stored in 60000ths of a degree, so 90
    // gives 5400000.
    edit.element(0).frame = Rect{36, 18, 200, 100};
    edit.element(0).rotation = 90;
    edit.run();
    const MarkupNodePtr properties = expected->descendantsNamed("spPr").front();
    properties->setChild(
        "xfrm",
        MarkupNode::parseFragment("<a:xfrm rot=\"5400000\" flipH=\"0\" flipV=\"0\"><a:off x=\"457200\" "
                                  "y=\"228600\"/><a:ext cx=\"2540000\" cy=\"1270000\"/></a:xfrm>",
                                  false),
        true);
    // The whole slide is compared, so a side effect on the fill, the line, the text or the second
    // shape would fail too.
    EXPECT_EQ(edit.slideRoot()->xmlString(), expected->xmlString());
    EXPECT_TRUE(edit.writer->warnings().empty());
    EXPECT_EQ(edit.reread().slides[0].elements, edit.edited.slides[0].elements);
}

TEST(ElementEdits, PresetGeometry) {
    // roundRect carries an adjustment named adj, which gives the preset change below something to
    // discard.
    const std::string adjusted =
        "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></a:xfrm>"
        "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" fmla=\"val 5000\"/>"
        "</a:avLst></a:prstGeom>" +
        std::string(kElementEditShapeProperties);
    const std::string shape =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Shape\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>"
        "<p:spPr>" +
        adjusted + "</p:spPr></p:sp>";
    {
        SlideEdit edit(elementEditDeck(shape));
        edit.element(0).geometry = ShapeGeometry("ellipse");
        edit.run();
        const MarkupNodePtr properties = edit.shapes()[0]->childNamed("spPr");
        // The new geometry takes the old one's place between the transform and the fill, keeping
        // the child order the schema demands.
        EXPECT_EQ(childNames(*properties), (std::vector<std::string>{"xfrm", "prstGeom", "solidFill", "ln"}));
        EXPECT_EQ(properties->childNamed("prstGeom")->attribute("prst"), "ellipse");
        // An adjustment made for roundRect has no meaning for an ellipse, so the list is emptied,
        // and the warning below reports the loss.
        EXPECT_TRUE(properties->childNamed("prstGeom")->childNamed("avLst")->childElements().empty());
        ASSERT_EQ(edit.writer->warnings().size(), 1U);
        EXPECT_EQ(edit.writer->warnings()[0].element, "geometry");
        EXPECT_EQ(edit.writer->warnings()[0].message, "図形の調整値を新しいプリセットへ置換しました");
    }
    {
        SlideEdit edit(elementEditDeck(shape));
        // An unknown preset name is rejected as an invalid model, so it does not reach the file.
        edit.element(0).geometry = ShapeGeometry("notAShape");
        expectError([&] { edit.run(); }, SlideError::invalidModel("未知の図形プリセット: notAShape"));
    }
}

TEST(ElementEdits, FillsAndLines) {
    const std::string gradient =
        "<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"FF0000\"/></a:gs><a:gs pos=\"100000\"><a:srgbClr "
        "val=\"0000FF\"/></a:gs></a:gsLst></a:gradFill><a:ln w=\"12700\"/>";
    {
        SlideEdit edit(elementEditDeck(testing::textShape(2, "Gradient", gradient)));
        // The gradient cannot be swapped for a solid colour: the edit is refused, not carried out
        // with a loss.
        edit.element(0).fill = Fill::solid(Color::rgb("00FF00"));
        expectError([&] { edit.run(); }, SlideError::unsafeEdit("追加の塗りを変更できません"));
    }
    {
        SlideEdit edit(elementEditDeck(testing::textShape(2, "Solid", kElementEditShapeProperties) +
                                       testing::textShape(3, "Other", kElementEditShapeProperties)));
        // The same change on two shapes, to show how warnings of one kind add up.
        edit.element(0).fill = Fill::none();
        edit.element(1).fill = Fill::none();
        edit.run();
        const MarkupNodePtr properties = edit.shapes()[0]->childNamed("spPr");
        // noFill stands where solidFill was, ahead of the line, as the schema's order requires.
        EXPECT_EQ(childNames(*properties), (std::vector<std::string>{"xfrm", "prstGeom", "noFill", "ln"}));
        // Two shapes of one slide: one merged "fill" warning.
        ASSERT_EQ(edit.writer->warnings().size(), 1U);
        EXPECT_EQ(edit.writer->warnings()[0].element, "fill");
        EXPECT_EQ(edit.writer->warnings()[0].count, 2);
        EXPECT_EQ(edit.reread().slides[0].elements[0].fill, Fill::none());
    }
    {
        SlideEdit edit(elementEditDeck(testing::textShape(2, "Lined", kElementEditShapeProperties)));
        // Clearing the stroke writes a line with an explicit noFill. Dropping the ln element
        // instead would let a line inherited from a style or theme show through. The old width and
        // colour go as well.
        edit.element(0).stroke.reset();
        edit.run();
        const MarkupNodePtr properties = edit.shapes()[0]->childNamed("spPr");
        EXPECT_EQ(properties->childNamed("ln")->xmlString(),
                  MarkupNode::parseFragment("<a:ln><a:noFill/></a:ln>", false)->xmlString());
        EXPECT_EQ(childNames(*properties), (std::vector<std::string>{"xfrm", "prstGeom", "solidFill", "ln"}));
        EXPECT_EQ(edit.writer->warnings().at(0).element, "ln");
    }
    {
        // A graphic frame has no shape properties to hold a fill.
        SlideEdit edit(elementEditDeck(testing::tableFrame(
            2,
            "<a:tbl><a:tblGrid><a:gridCol w=\"100\"/></a:tblGrid><a:tr h=\"100\"><a:tc><a:txBody><a:bodyPr/>"
            "<a:p/></a:txBody></a:tc></a:tr></a:tbl>")));
        // The element is a table in a graphic frame, so the fill is refused and not silently
        // dropped.
        edit.element(0).fill = Fill::solid(Color::rgb("00FF00"));
        expectError([&] { edit.run(); }, SlideError::unsafeEdit("表要素の塗り・線は保存できません"));
    }
}

TEST(ElementEdits, TextKeepsTheBodyPropertiesItCan) {
    const std::string body = "<a:p><a:r><a:t>First</a:t></a:r></a:p><a:p><a:r><a:t>Second</a:t></a:r></a:p>";
    // The body carries column count, autofit and a list style, so the cases below can show which
    // of them outlive each kind of edit.
    const std::string shape =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Text\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr/>"
        "<p:txBody><a:bodyPr wrap=\"square\" numCol=\"2\"><a:normAutofit fontScale=\"90000\"/></a:bodyPr>"
        "<a:lstStyle><a:lvl1pPr marL=\"0\"/></a:lstStyle>" +
        body + "</p:txBody></p:sp>";
    {
        SlideEdit edit(elementEditDeck(shape));
        // Makes sure the list style reached the model; the later cases that remove it depend on
        // this.
        ASSERT_TRUE(edit.element(0).text->listStyle.has_value());
        edit.element(0).text->paragraphs[1].runs[0].text = "Changed";
        edit.run();
        const MarkupNodePtr text = edit.shapes()[0]->childNamed("txBody");
        EXPECT_EQ(childNames(*text), (std::vector<std::string>{"bodyPr", "lstStyle", "p", "p"}));
        // A change to a run leaves the body properties alone, so the columns and the autofit both
        // stay.
        EXPECT_EQ(text->childNamed("bodyPr")->attribute("numCol"), "2");
        EXPECT_TRUE(text->childNamed("bodyPr")->childNamed("normAutofit"));
        EXPECT_TRUE(text->childNamed("lstStyle")->childNamed("lvl1pPr"));
        EXPECT_EQ(text->childrenNamed("p")[1]->textContent(), "Changed");
        // The text edit is still reported once, tied to the feature and to the shape's id.
        ASSERT_EQ(edit.writer->warnings().size(), 1U);
        const SlideWarning& warning = edit.writer->warnings()[0];
        EXPECT_EQ(warning.element, "txBody");
        EXPECT_EQ(warning.feature, FeatureID("TXT-002"));
        EXPECT_EQ(warning.elementID, "2");
        EXPECT_EQ(edit.reread().slides[0].elements[0].text, edit.edited.slides[0].elements[0].text);
    }
    {
        SlideEdit edit(elementEditDeck(shape));
        // This setting lives in bodyPr, so unlike the run edit it does affect that element: anchor
        // becomes ctr and the autofit child goes, while the list style is kept.
        edit.element(0).text->verticalAlignment = VerticalAlignment::center;
        edit.run();
        const MarkupNodePtr text = edit.shapes()[0]->childNamed("txBody");
        EXPECT_EQ(text->childNamed("bodyPr")->attribute("anchor"), "ctr");
        EXPECT_FALSE(text->childNamed("bodyPr")->childNamed("normAutofit"));
        EXPECT_TRUE(text->childNamed("lstStyle")->childNamed("lvl1pPr"));
        EXPECT_EQ(childNames(*text), (std::vector<std::string>{"bodyPr", "lstStyle", "p", "p"}));
    }
    {
        SlideEdit edit(elementEditDeck(shape));
        // Dropping the list style alone is an edit of it and is refused.
        edit.element(0).text->listStyle.reset();
        expectError([&] { edit.run(); }, SlideError::unsafeEdit("リスト既定書式の編集は未対応です"));
    }
    {
        // A body with a list style cannot go: its list style would go with it.
        SlideEdit edit(elementEditDeck(shape));
        edit.element(0).text.reset();
        expectError([&] { edit.run(); }, SlideError::unsafeEdit("リスト既定書式の編集は未対応です"));
    }
    {
        // This text shape has no list style to lose, so removing its body is accepted with a
        // warning.
        SlideEdit edit(elementEditDeck(testing::textShape(2, "Gone")));
        edit.element(0).text.reset();
        edit.run();
        EXPECT_FALSE(edit.shapes()[0]->childNamed("txBody"));
        EXPECT_EQ(edit.writer->warnings().at(0).element, "txBody");
    }
}

TEST(ElementEdits, NewPictureBytesAddAMediaPart) {
    PPTXBuilder builder;
    // The shape has to name its image relationship before the image is added, so the id is
    // predicted here and confirmed by the assertion on addImage.
    const std::string image = "rId2";  // after the layout's rId1
    builder.addSlide(testing::pictureShape(2, image));
    ASSERT_EQ(builder.addImage(1), image);
    SlideEdit edit(builder);
    ASSERT_TRUE(edit.element(0).image.has_value());
    Bytes png = testing::tinyPNG();
    // One byte after the image data makes the content differ, so the writer has to store a new
    // media part.
    png.push_back(0);  // other bytes than the picture as read
    edit.element(0).image = Image::fromData(png, "image/png", "A new picture");
    edit.run();
    const MarkupNodePtr picture = edit.shapes()[0];
    const auto embed = picture->childNamed("blipFill")->childNamed("blip")->relationshipAttribute("embed");
    ASSERT_TRUE(embed);
    // The picture gets a new relationship; reusing rId2 would mean redirecting the existing entry,
    // which is checked below to be intact.
    EXPECT_NE(*embed, image);
    EXPECT_EQ(picture->descendantsNamed("cNvPr").front()->attribute("descr"), "A new picture");
    const MarkupNodePtr relationships = edit.part("ppt/slides/_rels/slide1.xml.rels");
    std::map<std::string, std::string> targets;
    // Collects targets by id. Id and Target are dereferenced without a check because a
    // relationship must have both.
    for (const MarkupNodePtr& entry : relationships->childElements())
        targets[std::string(*entry->attribute("Id"))] = std::string(*entry->attribute("Target"));
    // The new target is rooted at the package, while the existing one stays relative to
    // ppt/slides.
    EXPECT_EQ(targets[std::string(*embed)], "/ppt/media/tavrel1.png");
    EXPECT_EQ(targets[image], "../media/image1.png");  // the former picture stays
    EXPECT_TRUE(edit.writer->parts().contains("ppt/media/tavrel1.png"));
    const Presentation reread = edit.reread();
    EXPECT_EQ(reread.slides[0].elements[0].image->alternativeText, "A new picture");
    // The reread path has no leading slash: the reader resolves the target to a part name.
    EXPECT_EQ(reread.slides[0].elements[0].image->path, "ppt/media/tavrel1.png");
}

TEST(ElementEdits, RefusedChanges) {
    // Holds an ordinary p:sp with a custom path. It contains no p:pic, so the loop below adds no
    // image for it.
    const std::string picture =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"S\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>"
        "<p:spPr><a:custGeom><a:pathLst><a:path w=\"10\" h=\"10\"><a:moveTo><a:pt x=\"0\" "
        "y=\"0\"/></a:moveTo><a:lnTo><a:pt x=\"10\" y=\"10\"/></a:lnTo></a:path></a:pathLst>"
        "</a:custGeom></p:spPr></p:sp>";
    // Each case makes one change to the first element and names the exact error expected, message
    // included.
    struct Case {
        const char* name;
        std::string shapes;
        std::function<void(Element&)> change;
        SlideError expected;
    };
    // Shared by the first three cases: kind, text box flag and placeholder are refused with the
    // same message.
    const std::string kind = "図形種類・未解釈XML・プレースホルダーの変更は未対応です";
    const std::vector<Case> cases = {
        {"kind", testing::textShape(2, "A"), [](Element& e) { e.kind = ElementKind::connector; },
         SlideError::unsafeEdit(kind)},
        {"text box flag", testing::textShape(2, "A"), [](Element& e) { e.isTextBox = false; },
         SlideError::unsafeEdit(kind)},
        {"placeholder", testing::textShape(2, "A"),
         [](Element& e) {
             e.placeholder = Placeholder{"body", 1};
         },
         SlideError::unsafeEdit(kind)},
        {"effects", testing::textShape(2, "A"), [](Element& e) { e.effects = ElementEffects{}; },
         SlideError::unsafeEdit("読取専用の投影を変更できません")},
        {"custom geometry to preset", picture, [](Element& e) { e.geometry = ShapeGeometry("rect"); },
         SlideError::unsafeEdit("自由曲線をプリセットへ置換できません")},
        {"picture geometry", testing::pictureShape(2, "rId2"),
         [](Element& e) { e.geometry = ShapeGeometry("ellipse"); },
         SlideError::unsafeEdit("この要素のgeometry変更は未対応です")},
        {"picture removed", testing::pictureShape(2, "rId2"), [](Element& e) { e.image.reset(); },
         SlideError::unsafeEdit("画像の削除または外部参照編集は未対応です")},
        {"opaque", testing::chartFrame(2, "rId2"), [](Element& e) { e.name = "Renamed"; },
         SlideError::unsafeEdit("未解釈要素は編集できません")},
        // Read from the fallback of alternate content: its node is the whole mc:AlternateContent.
        {"alternate content",
         "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
         "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\"><mc:Choice Requires=\"p14\">" +
             testing::textShape(2, "New") + "</mc:Choice><mc:Fallback>" + testing::textShape(2, "Old") +
             "</mc:Fallback></mc:AlternateContent>",
         [](Element& e) { e.name = "Renamed"; },
         SlideError::unsafeEdit("代替内容（mc:AlternateContent）内の図形は編集できません")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A new deck for each case keeps one case's change from leaking into the next.
        PPTXBuilder builder;
        builder.addSlide(item.shapes);
        // The picture and chart shapes refer to rId2, so the part behind that id has to be added;
        // the shape XML itself tells which one is needed.
        if (item.shapes.find("p:pic") != std::string::npos) builder.addImage(1);
        if (item.shapes.find("c:chart") != std::string::npos) builder.addChart(1);
        SlideEdit edit(builder);
        item.change(edit.element(0));
        expectError([&] { edit.run(); }, item.expected);
    }
}

}  // namespace
}  // namespace quillary::slides
