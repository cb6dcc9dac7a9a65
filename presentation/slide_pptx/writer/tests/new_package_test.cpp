// New packages and the slides and elements generated into them, checked on written packages
// opened again.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/tests/writer_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;

// Compared as a std::string with the content type read back for each generated slide part.
// EXPECT_EQ on two char pointers would compare addresses instead.
constexpr const char* kSlideType = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";

// Saves the presentation as pptx and opens the resulting bytes again, so a test sees what a reader
// would find, not the writer's inner state. Only for decks that should save without complaint: a
// warning fails the test through EXPECT, which still lets the remaining checks run.
Reopened write(const Presentation& presentation) {
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    const WriteResult result = writer.writePackage();
    EXPECT_TRUE(result.warnings.empty());
    return reopen(result.data);
}

// The shape tree's direct element children after the group header.
std::vector<MarkupNodePtr> shapes(const Reopened& package, const std::string& slide) {
    // Needs a slide part that has a cSld with an spTree, since neither lookup is checked before it
    // is used.
    const MarkupNodePtr tree = package.part(slide).childNamed("cSld")->childNamed("spTree");
    std::vector<MarkupNodePtr> out;
    // Skipping the two header nodes makes index 0 the first element of the model slide. Members of
    // a group are not listed, because only direct children are visited: a slide with a group of
    // two and one shape gives 2 entries, not 4.
    for (const MarkupNodePtr& child : tree->childElements())
        if (child->name() != "nvGrpSpPr" && child->name() != "grpSpPr") out.push_back(child);
    return out;
}

// The cNvPr of a shape node (any kind).
MarkupNodePtr nonVisual(const MarkupNodePtr& shape) { return shape->descendantsNamed("cNvPr").front(); }

// One row of two cells, 100 + 100 wide and 20 high, which fills the 200 by 20 frame that the table
// tests use. No cell is merged; tests that need a merge change spans or the continuation flag on
// their own copy.
Table plainTable() {
    Table table;
    table.columnWidths = {100, 100};
    table.rowHeights = {20};
    table.rows = {{TableCell::fromText("a", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false),
                   TableCell::fromText("b", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false)}};
    return table;
}

// Fixes the exact part list of a deck without slides: nine parts plus [Content_Types].xml. A part
// added to or dropped from the template has to be changed here too, along with its Override if it
// is not a relationships part.
TEST(NewPackage, EmptyPresentationHoldsTheNineTemplatePartsAndTheContentTypes) {
    const Reopened package = write(newPresentation({}));
    // Compared as a set, so the order of the archive entries is left open.
    const std::vector<std::string> names = package.names();
    EXPECT_EQ(
        std::set<std::string>(names.begin(), names.end()),
        (std::set<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "ppt/presentation.xml",
                               "ppt/_rels/presentation.xml.rels", "ppt/slideLayouts/slideLayout1.xml",
                               "ppt/slideLayouts/_rels/slideLayout1.xml.rels", "ppt/slideMasters/slideMaster1.xml",
                               "ppt/slideMasters/_rels/slideMaster1.xml.rels", "ppt/theme/theme1.xml"}));

    // Only the two Defaults, and an Override for every part but relationships.
    const MarkupNode& types = package.part("[Content_Types].xml");
    // The Defaults are kept in a vector, which pins their order and shows duplicates. The
    // Overrides go into a set because only their presence matters.
    std::vector<std::string> defaults;
    std::set<std::string> overridden;
    for (const MarkupNodePtr& child : types.childElements()) {
        if (child->name() == "Default") defaults.emplace_back(*child->attribute("Extension"));
        if (child->name() == "Override") overridden.emplace(*child->attribute("PartName"));
    }
    EXPECT_EQ(defaults, (std::vector<std::string>{"rels", "xml"}));
    // PartName carries a leading slash, while the part names used elsewhere in these tests do not.
    EXPECT_EQ(overridden, (std::set<std::string>{"/docProps/core.xml", "/ppt/presentation.xml",
                                                 "/ppt/slideLayouts/slideLayout1.xml",
                                                 "/ppt/slideMasters/slideMaster1.xml", "/ppt/theme/theme1.xml"}));
    EXPECT_EQ(package.package.contentType("ppt/theme/theme1.xml"), std::string(PPTXContentType::theme));
    EXPECT_EQ(package.package.mainPart(), "ppt/presentation.xml");

    const MarkupNode& presentation = package.part("ppt/presentation.xml");
    const MarkupNodePtr slideList = presentation.childNamed("sldIdLst");
    // Stops the test here if the list is absent, because the next line dereferences it. With no
    // slides the element is still written, just without children.
    ASSERT_TRUE(slideList);
    EXPECT_TRUE(slideList->childElements().empty());
    EXPECT_FALSE(presentation.childNamed("notesMasterIdLst"));
    // 2147483648 is 2^31, the lowest id the format permits for a slide master.
    EXPECT_EQ(attributeValues(presentation, "sldMasterId", "id"), std::vector<std::string>{"2147483648"});
    EXPECT_EQ(presentation.descendantsNamed("lvl9pPr").size(), 1U);
    // Sizes are in hundredths of a point, so each of the nine list levels defaults to 18 pt. The
    // vector compares the whole part, so a tenth defRPr anywhere in it would fail as well.
    EXPECT_EQ(attributeValues(presentation, "defRPr", "sz"), std::vector<std::string>(9, "1800"));

    const MarkupNode& layout = package.part("ppt/slideLayouts/slideLayout1.xml");
    EXPECT_EQ(layout.attribute("type"), "blank");
    EXPECT_EQ(layout.attribute("preserve"), "1");
    EXPECT_EQ(layout.childNamed("cSld")->attribute("name"), "Blank");
    // Layout ids share one number range with master ids, so the single layout takes the number
    // after the master's 2147483648.
    EXPECT_EQ(attributeValues(package.part("ppt/slideMasters/slideMaster1.xml"), "sldLayoutId", "id"),
              std::vector<std::string>{"2147483649"});

    using Relationships = std::map<std::string, std::pair<std::string, std::string>>;
    // Comparing the whole map means an extra relationship fails too, not just a wrong one. Ids are
    // numbered from tvrId1 within each source part, so the same id can recur in other parts.
    EXPECT_EQ(package.relationships("ppt/slideMasters/slideMaster1.xml"),
              (Relationships{{"tvrId1", {"slideLayout", "ppt/slideLayouts/slideLayout1.xml"}},
                             {"tvrId2", {"theme", "ppt/theme/theme1.xml"}}}));
    // The empty source name stands for the package itself, whose relationships are in _rels/.rels.
    EXPECT_EQ(package.relationships(""), (Relationships{{"tvrId1", {"officeDocument", "ppt/presentation.xml"}},
                                                        {"tvrId2", {"core-properties", "docProps/core.xml"}}}));
    // The text of the whole part is compared, so any other property with text in it, such as an
    // author, would break the equality.
    EXPECT_EQ(package.part("docProps/core.xml").textContent(), "Deck");
}

// Numbers depend on a slide's position, not on its model id: "a", "b" and "c" are not numeric and
// still become 256, 257 and 258. 256 is the lowest slide id the format permits.
TEST(NewPackage, SlidesGetPartsIdsAndRelationshipsInOrder) {
    const Reopened package = write(newPresentation({Slide("a", "First", {}), Slide("b", "", {}), Slide("c", "", {})}));
    const MarkupNode& presentation = package.part("ppt/presentation.xml");
    EXPECT_EQ(attributeValues(presentation, "sldId", "id"), (std::vector<std::string>{"256", "257", "258"}));
    std::vector<std::string> relationshipIDs;
    // A sldId has two attributes with the local name id: its own number and the relationship id in
    // another namespace. The second needs the namespace-aware lookup.
    for (const MarkupNodePtr& entry : presentation.descendantsNamed("sldId"))
        relationshipIDs.emplace_back(*entry->relationshipAttribute("id"));
    EXPECT_EQ(relationshipIDs, (std::vector<std::string>{"tvrId2", "tvrId3", "tvrId4"}));
    const auto relationships = package.relationships("ppt/presentation.xml");
    EXPECT_EQ(relationships.at("tvrId1").first, "slideMaster");
    // The master holds tvrId1, so slide n is reached by tvrId(n + 1): slide 1 by tvrId2, slide 3
    // by tvrId4.
    for (int index = 1; index <= 3; ++index) {
        const std::string slide = "ppt/slides/slide" + std::to_string(index) + ".xml";
        EXPECT_EQ(relationships.at("tvrId" + std::to_string(index + 1)), std::make_pair(std::string("slide"), slide));
        EXPECT_EQ(package.package.contentType(slide), std::string(kSlideType));
        // In each slide part the layout takes tvrId1. Links and notes that a slide needs are
        // numbered after it, which other tests count on when they look up tvrId2.
        EXPECT_EQ(package.relationships(slide).at("tvrId1"),
                  std::make_pair(std::string("slideLayout"), std::string("ppt/slideLayouts/slideLayout1.xml")));
    }
    EXPECT_EQ(package.part("ppt/slides/slide1.xml").childNamed("cSld")->attribute("name"), "First");
    // An untitled slide still has a name attribute with an empty value; an absent attribute would
    // not compare equal to "".
    EXPECT_EQ(package.part("ppt/slides/slide2.xml").childNamed("cSld")->attribute("name"), "");
}

// The model measures in points and the file in EMU, at 12700 EMU to the point. The number of the
// first slide is written only when the model sets one.
TEST(NewPackage, SlideSizeAndFirstSlideNumber) {
    struct Case {
        double width, height;
        std::optional<std::int64_t> first;
        std::string cx, cy;
        // Kept optional so that an absent attribute can be told from a written "0".
        std::optional<std::string> written;
    };
    // 960 * 12700 = 12192000 and 540 * 12700 = 6858000. The third case shows rounding to the
    // nearest unit: 10.00004 * 12700 = 127000.508 becomes 127001, where cutting off the fraction
    // would give 127000. Zero and negative first numbers are kept as given, so 0 must not be read
    // as unset.
    for (const Case& item : std::vector<Case>{{960, 540, std::nullopt, "12192000", "6858000", std::nullopt},
                                              {720, 540, 0, "9144000", "6858000", "0"},
                                              {10.00004, 0.5, -3, "127001", "6350", "-3"}}) {
        Presentation presentation = newPresentation({}, item.width, item.height);
        presentation.firstSlideNumber = item.first;
        const Reopened package = write(presentation);
        const MarkupNode& root = package.part("ppt/presentation.xml");
        EXPECT_EQ(root.childNamed("sldSz")->attribute("cx"), item.cx);
        EXPECT_EQ(root.childNamed("sldSz")->attribute("cy"), item.cy);
        // The width of the notes page is the same for each of the three slide sizes.
        EXPECT_EQ(root.childNamed("notesSz")->attribute("cx"), "6858000");
        const auto written = root.attribute("firstSlideNum");
        // Turned into an owned optional string first, so that both sides have the same type and an
        // absent attribute equals an absent expectation.
        EXPECT_EQ(written ? std::optional<std::string>(*written) : std::nullopt, item.written);
    }
}

// Shape ids restart on each slide and are handed out in document order, with a group before its
// members. Id 1 belongs to the header of the shape tree, so the first element gets 2.
TEST(NewSlides, ShapeIdsNamesAndDefaults) {
    Element group("g", "", ElementKind::group, Rect{0, 0, 200, 100});
    // The child space is twice the frame in both directions, so the two sizes cannot be mixed up
    // in the output.
    group.childFrame = Rect{0, 0, 400, 200};
    group.children = {textShape("m1", "one"), textShape("m2", "two")};
    Element named = textShape("n", "three");
    // Ampersand, angle brackets and spaces have to survive escaping on save and parsing on
    // reopening.
    named.name = "Title & <more>";
    const Reopened package = write(newPresentation({
        Slide("256", "", {textShape("x", "a"), textShape("y", "b")}),
        Slide("257", "", {group, named}),
    }));

    const auto first = shapes(package, "ppt/slides/slide1.xml");
    ASSERT_EQ(first.size(), 2U);
    // The model ids "x" and "y" are not usable as shape ids, so these are new numbers.
    EXPECT_EQ(nonVisual(first[0])->attribute("id"), "2");
    EXPECT_EQ(nonVisual(first[1])->attribute("id"), "3");
    EXPECT_EQ(nonVisual(first[1])->attribute("name"), "Shape 3");

    const MarkupNode& second = package.part("ppt/slides/slide2.xml");
    // 1 is the tree header, 2 the group, 3 and 4 its members, and 5 the named shape that follows
    // the group.
    EXPECT_EQ(attributeValues(second, "cNvPr", "id"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // An element without a name is called "Shape" plus its id, the group included, while a name
    // from the model is kept. The tree header's name stays empty.
    EXPECT_EQ(attributeValues(second, "cNvPr", "name"),
              (std::vector<std::string>{"", "Shape 2", "Shape 3", "Shape 4", "Title & <more>"}));
    const auto top = shapes(package, "ppt/slides/slide2.xml");
    ASSERT_EQ(top.size(), 2U);
    EXPECT_EQ(top[0]->name(), "grpSp");
    EXPECT_EQ(top[0]->childrenNamed("sp").size(), 2U);
    // 400 * 12700 = 5080000, the width of childFrame. Writing the group's own frame here would
    // give 2540000.
    EXPECT_EQ(attributeValues(*top[0], "chExt", "cx"), std::vector<std::string>{"5080000"});

    // No preset: a rectangle; no fill: none; no stroke: a line without fill.
    const MarkupNodePtr properties = first[0]->childNamed("spPr");
    EXPECT_EQ(properties->childNamed("prstGeom")->attribute("prst"), "rect");
    EXPECT_TRUE(properties->childNamed("noFill"));
    EXPECT_TRUE(properties->childNamed("ln")->childNamed("noFill"));
    EXPECT_EQ(first[0]->childNamed("txBody")->textContent(), "a");
    // A shape that is no text box leaves txBox out instead of writing "0".
    EXPECT_EQ(first[0]->childNamed("nvSpPr")->childNamed("cNvSpPr")->attribute("txBox"), std::nullopt);
}

// The first slide checks how attributes and colours appear when set on elements, the second the
// hidden flag and the background. Flags at their default are left out: a visible slide has no show
// attribute.
TEST(NewSlides, HiddenBackgroundTextBoxesAndConnectors) {
    Slide hidden("h", "", {});
    hidden.isHidden = true;
    // Lowercase on purpose: the check below expects the hex digits to be written in uppercase.
    hidden.background = Fill::solid(Color::rgb("10a0ff"));
    Element box = textShape("t", "box");
    box.isTextBox = true;
    // The text box flag must not replace an explicit geometry, so the ellipse is expected back.
    box.geometry = ShapeGeometry("ellipse");
    box.fill = Fill::solid(Color::theme("accent2"));
    // A stroke that is set but left at its defaults differs from no stroke: it is drawn in the
    // theme colour tx1, whereas an unset one becomes a line without fill.
    box.stroke = Stroke{};
    // A level line has zero height, and that has to be accepted as a frame.
    Element line("l", "Line", ElementKind::connector, Rect{0, 0, 100, 0}, ShapeGeometry("straightConnector1"));
    const Reopened package = write(newPresentation({Slide("v", "", {box, line}), hidden}));

    EXPECT_EQ(package.part("ppt/slides/slide1.xml").attribute("show"), std::nullopt);
    EXPECT_EQ(package.part("ppt/slides/slide2.xml").attribute("show"), "0");
    // The list covers the whole slide, so the background is the only place where an RGB colour
    // occurs.
    EXPECT_EQ(attributeValues(package.part("ppt/slides/slide2.xml"), "srgbClr", "val"),
              std::vector<std::string>{"10A0FF"});
    EXPECT_TRUE(package.part("ppt/slides/slide2.xml").childNamed("cSld")->childNamed("bg"));

    const auto items = shapes(package, "ppt/slides/slide1.xml");
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0]->childNamed("nvSpPr")->childNamed("cNvSpPr")->attribute("txBox"), "1");
    EXPECT_EQ(items[0]->childNamed("spPr")->childNamed("prstGeom")->attribute("prst"), "ellipse");
    // The fill comes before the line within spPr, hence accent2 before the stroke's tx1.
    EXPECT_EQ(attributeValues(*items[0]->childNamed("spPr"), "schemeClr", "val"),
              (std::vector<std::string>{"accent2", "tx1"}));
    EXPECT_EQ(items[1]->name(), "cxnSp");
    EXPECT_EQ(nonVisual(items[1])->attribute("name"), "Line");
}

// The first picture brings bytes and creates a media part; the second only names that part. Both
// must end up on one stored part and one relationship.
TEST(NewSlides, PicturesStoreNewBytesOnceAndShareStoredParts) {
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0xFF, 0xD9};
    Element picture("p", "", ElementKind::image, Rect{10, 10, 100, 80});
    picture.image = Image::fromData(jpeg, "image/jpeg", "A \"quoted\" photo");
    Element again("q", "", ElementKind::image, Rect{120, 10, 100, 80});
    // tavrel1 is the first name of the save: the picture above.
    again.image = Image::fromPath("ppt/media/tavrel1.jpg", "image/jpeg", "");
    const Reopened package = write(newPresentation({Slide("256", "", {picture, again})}));

    ASSERT_TRUE(package.has("ppt/media/tavrel1.jpg"));
    // Read from the archive directly, so the stored bytes themselves are compared with the input.
    EXPECT_EQ(package.package.archive().readPart("ppt/media/tavrel1.jpg"), jpeg);
    EXPECT_EQ(package.package.contentTypes().at("ppt/media/tavrel1.jpg"), "image/jpeg");
    const auto relationships = package.relationships("ppt/slides/slide1.xml");
    const auto items = shapes(package, "ppt/slides/slide1.xml");
    ASSERT_EQ(items.size(), 2U);
    const std::string first(*items[0]->descendantsNamed("blip").front()->relationshipAttribute("embed"));
    const std::string second(*items[1]->descendantsNamed("blip").front()->relationshipAttribute("embed"));
    EXPECT_EQ(first, second);  // one relationship to the shared part
    EXPECT_EQ(relationships.at(first), std::make_pair(std::string("image"), std::string("ppt/media/tavrel1.jpg")));
    // The quotes must be escaped inside the attribute and come back unchanged.
    EXPECT_EQ(nonVisual(items[0])->attribute("descr"), "A \"quoted\" photo");
    // A picture without a geometry gets a rectangle, just as a plain shape does.
    EXPECT_EQ(items[0]->childNamed("spPr")->childNamed("prstGeom")->attribute("prst"), "rect");
}

// Covers a link to another slide from inside a table cell and a web link from a shape. Both become
// hlinkClick nodes that point into the relationships of the slide they are on.
TEST(NewSlides, TablesAndLinks) {
    Element table("t", "", ElementKind::table, Rect{0, 0, 200, 20});
    table.table = plainTable();
    // "257" is the model id of the second slide, so the link has to resolve to slide2.xml.
    table.table->rows[0][0].text.paragraphs[0].runs[0].link = Link::slide("257");
    Element linked = textShape("s", "site");
    // The ampersand must be escaped in the relationships part and the address must come back
    // unaltered.
    linked.text->paragraphs[0].runs[0].link = Link::external("https://example.com/a?b=1&c=2");
    const Reopened package = write(newPresentation({Slide("256", "", {table, linked}), Slide("257", "", {})}));

    const auto items = shapes(package, "ppt/slides/slide1.xml");
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0]->name(), "graphicFrame");
    const MarkupNodePtr data = items[0]->descendantsNamed("graphicData").front();
    EXPECT_EQ(data->attribute("uri"), "http://schemas.openxmlformats.org/drawingml/2006/table");
    EXPECT_EQ(data->descendantsNamed("tc").size(), 2U);
    // A graphicFrame has its xfrm as a direct child, unlike a shape, where it is inside spPr.
    EXPECT_TRUE(items[0]->childNamed("xfrm"));

    const auto relationships = package.relationships("ppt/slides/slide1.xml");
    const MarkupNodePtr jump = items[0]->descendantsNamed("hlinkClick").front();
    EXPECT_EQ(jump->attribute("action"), "ppaction://hlinksldjump");
    EXPECT_EQ(relationships.at(std::string(*jump->relationshipAttribute("id"))),
              std::make_pair(std::string("slide"), std::string("ppt/slides/slide2.xml")));
    const MarkupNodePtr external = items[1]->descendantsNamed("hlinkClick").front();
    // Fetched from the package itself because the test needs isExternal and the raw target.
    const Relationship* hyperlink =
        package.package.relationships("ppt/slides/slide1.xml")->find(*external->relationshipAttribute("id"));
    // The pointer is used right below, so an id that is not found must end the test here.
    ASSERT_TRUE(hyperlink);
    EXPECT_EQ(hyperlink->type, "hyperlink");
    EXPECT_TRUE(hyperlink->isExternal());
    EXPECT_EQ(hyperlink->target, "https://example.com/a?b=1&c=2");
}

// Calls the element serializer directly, without saving a package, with the strict flag set to
// true. The namespaces, the table uri and the relationship types must then all be the strict ones;
// a transitional one left among them would mix the two vocabularies in one part.
TEST(NewSlides, StrictElementsUseTheStrictVocabulary) {
    const Presentation presentation = newPresentation({});
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    // The serializer adds the relationships an element needs to this node, so one node is passed
    // to both calls and inspected at the end.
    MarkupNodePtr relationships = writer.relationshipsNode("ppt/slides/slide1.xml");
    PPTXWriter::IDSet used{"1", "2"};
    Element table("t", "", ElementKind::table, Rect{0, 0, 200, 20});
    table.table = plainTable();
    const MarkupNodePtr node = writer.serializeNewElement(table, "2", *relationships, true, used);
    EXPECT_EQ(node->namespaceURI(), NS::strictPresentationML);
    EXPECT_EQ(node->descendantsNamed("graphicData").front()->attribute("uri"),
              "http://purl.oclc.org/ooxml/drawingml/table");
    EXPECT_EQ(node->descendantsNamed("tbl").front()->namespaceURI(), NS::strictDrawingML);

    Element picture("p", "", ElementKind::image, Rect{0, 0, 10, 10});
    picture.image = Image::fromData(Bytes{1, 2, 3}, "image/png", "");
    writer.serializeNewElement(picture, "3", *relationships, true, used);
    // The table needs no relationship, so the first entry is the picture's.
    const MarkupNodePtr entry = relationships->childElements().front();
    EXPECT_EQ(entry->attribute("Type"), std::string(NS::strictOfficeDocumentRelationships) + "/image");
    // The target is absolute within the package, with a leading slash. The extension png comes
    // from the content type; the three bytes are not a real image.
    EXPECT_EQ(entry->attribute("Target"), "/ppt/media/tavrel1.png");
}

// Whatever a new slide cannot represent must stop the save with an error, so that content is not
// dropped silently. Each case starts from the same slide with one text shape and changes it in one
// respect.
TEST(NewSlides, RefusalsOfNewSlidesAndElements) {
    // The three shared messages say that new saving is unsupported for slides with inherited
    // projection, that it is unsupported for transitions, timing, comments and added content, and
    // that read-only geometry, effects, charts and diagrams cannot be newly saved.
    const std::string inherited = "継承投影を持つスライドの新規保存は未対応です";
    const std::string attached = "遷移・時間構造・コメント・追加内容の新規保存は未対応です";
    const std::string readOnly = "読取専用のgeometry・効果・chart・diagramを新規保存できません";
    struct Case {
        const char* name;
        std::function<void(Slide&)> change;
        SlideError expected;
    };
    // The explicit reference return type is needed: with plain auto deduction the lambda would
    // return a copy and the changes made through it would be lost.
    const auto element = [](Slide& slide) -> Element& { return slide.elements[0]; };
    const std::vector<Case> cases = {
        {"transition", [](Slide& s) { s.transition = SlideTransition{}; }, SlideError::unsafeEdit(attached)},
        {"timing", [](Slide& s) { s.timing = SlideTiming{}; }, SlideError::unsafeEdit(attached)},
        {"comments", [](Slide& s) { s.comments = std::vector<SlideComment>{SlideComment{}}; },
         SlideError::unsafeEdit(attached)},
        {"native feature", [](Slide& s) { s.nativeFeatures = std::vector<NativeFeatureDescriptor>{{}}; },
         SlideError::unsafeEdit(attached)},
        {"colour-map override",
         [](Slide& s) {
             // The mapping is kept separate from the two flags below, but all of these inherited
             // settings lead to the same message.
             s.colorMapOverride = std::map<std::string, std::string>{{"bg1", "lt1"}};
         },
         SlideError::unsafeEdit(inherited)},
        {"master shapes", [](Slide& s) { s.showMasterShapes = true; }, SlideError::unsafeEdit(inherited)},
        {"master colour mapping", [](Slide& s) { s.usesMasterColorMapping = true; }, SlideError::unsafeEdit(inherited)},
        {"theme override", [](Slide& s) { s.themeOverridePath = "ppt/theme/themeOverride1.xml"; },
         SlideError::unsafeEdit(inherited)},
        {"opaque element", [&](Slide& s) { element(s).kind = ElementKind::opaque; },
         SlideError::unsafeEdit("未解釈要素は別スライドへコピーできません")},
        {"kept source XML", [&](Slide& s) { element(s).rawXML = "<p:sp/>"; },
         SlideError::unsafeEdit("未解釈要素は別スライドへコピーできません")},
        {"no frame", [&](Slide& s) { element(s).frame.reset(); },
         SlideError::invalidModel("新規要素にはframeが必要です")},
        {"placeholder",
         [&](Slide& s) {
             // Even an ordinary title placeholder is refused, since new elements cannot be
             // placeholders at all.
             element(s).placeholder = Placeholder{"title", std::nullopt};
         },
         SlideError::unsafeEdit("新規プレースホルダーの作成は未対応です")},
        {"unknown preset", [&](Slide& s) { element(s).geometry = ShapeGeometry("blob"); },
         SlideError::invalidModel("未知の図形プリセット: blob")},
        {"effects", [&](Slide& s) { element(s).effects = ElementEffects{}; }, SlideError::unsafeEdit(readOnly)},
        {"custom geometry", [&](Slide& s) { element(s).customGeometry = CustomGeometry{}; },
         SlideError::unsafeEdit(readOnly)},
        {"gradient fill", [&](Slide& s) { element(s).fill = Fill::gradient(GradientFill{}); },
         SlideError::unsafeEdit("追加の塗りは読取専用です")},
        {"merged new table",
         [&](Slide& s) {
             // A consistent merge: the first cell spans two columns and the second is marked as
             // its continuation. The refusal is therefore about merging as such, not about a
             // malformed table.
             Element table("t", "", ElementKind::table, Rect{0, 0, 200, 20});
             table.table = plainTable();
             table.table->rows[0][0].columnSpan = 2;
             table.table->rows[0][1].isMergeContinuation = true;
             s.elements = {table};
         },
         SlideError::unsafeEdit("結合表の新規保存は未対応です")},
        {"cropped picture",
         [&](Slide& s) {
             Element picture("p", "", ElementKind::image, Rect{0, 0, 10, 10});
             picture.image = Image::fromData(Bytes{1}, "image/png", "");
             // One cropped side is enough for the refusal; the other three stay unset.
             picture.image->crop = ImageCrop{0.1, std::nullopt, std::nullopt, std::nullopt};
             s.elements = {picture};
         },
         SlideError::unsafeEdit("画像cropの新規保存は未対応です")},
        {"picture without image",
         [&](Slide& s) {
             // The element's kind is image but no image is attached, so there is neither data nor
             // a path to write.
             s.elements = {Element("p", "", ElementKind::image, Rect{0, 0, 10, 10})};
         },
         SlideError::invalidModel("新規画像内容がありません")},
        {"picture of a part the package lacks",
         [&](Slide& s) {
             Element picture("p", "", ElementKind::image, Rect{0, 0, 10, 10});
             // The path is well formed, but a deck built by newPresentation holds no such media
             // part and no earlier picture has stored one.
             picture.image = Image::fromPath("ppt/media/image1.png", "image/png", "");
             s.elements = {picture};
         },
         SlideError::invalidModel("画像bytesまたは元パーツがありません")},
        {"group without child frame",
         [&](Slide& s) {
             Element group("g", "", ElementKind::group, Rect{0, 0, 10, 10});
             // The child frame is set but has zero width, and both sides must be positive. The
             // height of 10 is valid, so the width alone causes the refusal.
             group.childFrame = Rect{0, 0, 0, 10};
             s.elements = {group};
         },
         SlideError::invalidModel("新規グループには正のchildFrameが必要です")},
        {"unknown link target", [&](Slide& s) { element(s).text->paragraphs[0].runs[0].link = Link::slide("999"); },
         SlideError::invalidModel("リンク先スライドがありません")},
        {"link to a part name that is no slide",
         [&](Slide& s) { element(s).text->paragraphs[0].runs[0].link = Link::slide("ppt/slides/slide7.xml"); },
         SlideError::invalidModel("リンク先スライドがありません")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Built anew for each case, so a change cannot carry over into the next one.
        Slide slide("256", "", {textShape("2", "text")});
        item.change(slide);
        const Presentation presentation = newPresentation({slide});
        PPTXWriter writer(presentation, PresentationFormat::pptx, {});
        // The writer is constructed outside the lambda: the refusal has to come from writePackage,
        // not from the constructor.
        expectError([&] { writer.writePackage(); }, item.expected);
    }
}

// A link may name its target by part name as well as by model id. It must still match a slide of
// this deck, here one that comes later; slide7.xml in the refusal cases matches none.
TEST(NewSlides, LinksAcceptSlidePartNames) {
    Element linked = textShape("s", "next");
    linked.text->paragraphs[0].runs[0].link = Link::slide("ppt/slides/slide2.xml");
    const Reopened package = write(newPresentation({Slide("256", "", {linked}), Slide("257", "", {})}));
    // tvrId1 is the layout, so the link is the slide's second relationship.
    EXPECT_EQ(package.relationships("ppt/slides/slide1.xml").at("tvrId2"),
              std::make_pair(std::string("slide"), std::string("ppt/slides/slide2.xml")));
}

// An empty list of rows counts as unmerged. A span above 1 or a continuation flag in a single cell
// is enough to turn the answer to false.
TEST(NewSlides, HasOnlyUnmergedCells) {
    Table table = plainTable();
    EXPECT_TRUE(PPTXWriter::hasOnlyUnmergedCells(table.rows));
    EXPECT_TRUE(PPTXWriter::hasOnlyUnmergedCells({}));
    table.rows[0][1].rowSpan = 2;
    EXPECT_FALSE(PPTXWriter::hasOnlyUnmergedCells(table.rows));
    // Set back to 1 so that the next false result comes from the continuation flag alone.
    table.rows[0][1].rowSpan = 1;
    table.rows[0][1].isMergeContinuation = true;
    EXPECT_FALSE(PPTXWriter::hasOnlyUnmergedCells(table.rows));
}

// The extension is not simply the text after the slash: "+xml" and "x-" are dropped and jpeg
// becomes jpg.
TEST(NewSlides, NewImageExtensions) {
    EXPECT_EQ(newImageExtension("image/jpeg"), "jpg");
    EXPECT_EQ(newImageExtension("image/svg+xml"), "svg");
    EXPECT_EQ(newImageExtension("image/x-wmf"), "wmf");
    // The lookup is case-sensitive, so an uppercase type counts as unknown.
    EXPECT_EQ(newImageExtension("IMAGE/PNG"), std::nullopt);
    // Ties the list of accepted types to the mapping: a type added to the list without an
    // extension fails here, and the message names it.
    for (std::string_view type : newImageContentTypes) EXPECT_TRUE(newImageExtension(type)) << type;
}

}  // namespace
}  // namespace quillary::slides
