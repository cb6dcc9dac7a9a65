/*
 * Checks how PPTXReader::readShapeTree turns the children of a p:spTree into elements: ids,
 * frames, groups, pictures, charts, tables, media, placeholders and alternate content. Tests build
 * XML from the string helpers below and pass it through readTree, mostly with a reader on a
 * one-slide package; those that need relationships build their package with PPTXBuilder first. Two
 * kinds of state matter. The id set is filled during a read and decides what counts as a repeat,
 * while warnings gather in the reader over all its calls. Broken ids and crops fail the read,
 * whereas unusable pictures and unknown content only leave a warning.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_shape_tree_test {
namespace {

const std::string kKept = "未対応の要素を原本に保持します";
const std::string kPlaceholder = "プレースホルダーのmaster/layout継承値は計算しません";
const std::string kSlideID = "256";

// Reads the shapes as the content of one slide. Without ids the call starts from an empty set, so
// the same id may be used again in the next call on the same reader. A caller that passes ids can
// seed the set beforehand and look at it afterwards.
std::vector<Element> readTree(const PPTXReader& reader, const std::string& shapes,
                              const RelationshipMap& relationships = RelationshipMap(), ElementIDSet* ids = nullptr) {
    ElementIDSet local;
    return reader.readShapeTree(*fragment("<p:spTree>" + shapes + "</p:spTree>"), relationships, kSlidePart, kSlideID,
                                ids ? *ids : local);
}

// A shape with that cNvPr id attribute text (none when empty) and extra non-visual and shape properties.
std::string shape(std::string_view id, std::string_view properties = "", std::string_view shapeProperties = "",
                  std::string_view nvPr = "") {
    // An empty id leaves the attribute out altogether, which is the case where the reader makes up
    // an id; id="" would be different input. properties is pasted behind a tag name and needs a
    // leading space, while the other two arguments are child elements.
    const std::string idAttribute = id.empty() ? "" : " id=\"" + std::string(id) + "\"";
    return "<p:sp><p:nvSpPr><p:cNvPr" + idAttribute + " name=\"S\"/><p:cNvSpPr" + std::string(properties) +
           "/><p:nvPr>" + std::string(nvPr) + "</p:nvPr></p:nvSpPr><p:spPr>" + std::string(shapeProperties) +
           "</p:spPr></p:sp>";
}

// The default offset and extent are 72, 36 and 144, 72 in points, at 12700 EMU each. Either can be
// replaced to leave out an attribute; attributes needs a leading space.
std::string transform(std::string_view attributes, std::string_view off = "<a:off x=\"914400\" y=\"457200\"/>",
                      std::string_view ext = "<a:ext cx=\"1828800\" cy=\"914400\"/>") {
    return "<a:xfrm" + std::string(attributes) + ">" + std::string(off) + std::string(ext) + "</a:xfrm>";
}

// The properties a group or the tree itself carries before its shapes. They describe the container
// and must not be read as elements.
const std::string kGroupHeader =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";

TEST(PPTXShapeTree, EmptyTreesGiveNoElements) {
    const auto reader = oneSlideReader();
    EXPECT_TRUE(readTree(reader, "").empty());
    EXPECT_TRUE(readTree(reader, kGroupHeader).empty());
    EXPECT_TRUE(reader.warnings().warnings().empty());
}

TEST(PPTXShapeTree, IdsAreDecimalTextUniqueInThePart) {
    const auto reader = oneSlideReader();
    // One message covers both malformed and repeated ids, and it names the part.
    const SlideError broken = SlideError::corruptedPackage("図形IDが不正または重複: " + std::string(kSlidePart));
    // The rows are a repeat, a negative number, a word, 2^32 (one above the largest 32-bit value),
    // a leading space and a hexadecimal number. In the last row the first shape has no id and is
    // fine by itself; the second one causes the failure.
    for (const std::string& shapes :
         std::vector<std::string>{shape("2") + shape("2"), shape("-1"), shape("two"), shape("4294967296"), shape(" 2"),
                                  shape("") + shape("0x1")}) {
        EXPECT_EQ(failure([&] { readTree(reader, shapes); }), broken) << shapes;
    }
    // Written text is the id: "07" and "7" are two ids, and the largest 32-bit value passes.
    const auto elements = readTree(reader, shape("07") + shape("7") + shape("4294967295") + shape("+0"));
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0].id, "07");
    EXPECT_EQ(elements[1].id, "7");
    EXPECT_EQ(elements[2].id, "4294967295");
    // A leading plus is accepted and kept as written.
    EXPECT_EQ(elements[3].id, "+0");
}

TEST(PPTXShapeTree, LayoutsAndMastersReadARepeatedIdUnderANewOneAndKeepRefusingBadIds) {
    const auto reader = oneSlideReader();
    const std::string group = "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"5\" name=\"G\"/><p:cNvGrpSpPr/><p:nvPr/>"
                              "</p:nvGrpSpPr><p:grpSpPr/>" +
                              shape("6") + "</p:grpSp>";
    // Starts empty, so the repeats come from this one tree. The walk meets 5, 6, the group 5, its
    // child 6 and the last 5 in that order, and the numbers given below follow from it.
    ElementIDSet ids;
    const auto elements =
        reader.readShapeTree(*fragment("<p:spTree>" + shape("5") + shape("6") + group + shape("5") + "</p:spTree>"),
                             RelationshipMap(), kSlidePart, std::nullopt, ids, RepeatedShapeIDs::renamed);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0].id, "5");  // the first keeps its id for lookups by id
    EXPECT_EQ(elements[1].id, "6");
    // The suffix counts uses of the same id: the second 5 becomes "5~2" and the last one "5~3".
    // The child 6 in the group is renamed although its namesake is on another level, because the
    // levels share one set.
    EXPECT_EQ(elements[2].id, "5~2");
    ASSERT_EQ(elements[2].children.size(), 1u);
    EXPECT_EQ(elements[2].children[0].id, "6~2");
    EXPECT_EQ(elements[3].id, "5~3");
    // The set holds the ids as given out, including the renamed ones, so that later elements are
    // checked against those too.
    EXPECT_EQ(ids, (ElementIDSet{"5", "5~2", "5~3", "6", "6~2"}));
    // Counts are summed because equal warnings may be merged into one entry; the number of entries
    // alone could be too low. Three renames are expected: the group, its child and the last shape.
    int renamed = 0;
    for (const auto& warning : reader.warnings().warnings())
        if (warning.code == SlideWarning::Code::rewrittenContent && warning.element == "cNvPr") renamed += warning.count;
    EXPECT_EQ(renamed, 3);

    // Ids that are no 32-bit decimal text still fail, and slides keep refusing repeats.
    for (const std::string& bad : {shape("two"), shape("5~2"), shape("-1")}) {
        // A new set for each bad id, so that a failure can only come from the text of the id.
        // Refusing "5~2" as input also means that a written id can't collide with one made by
        // renaming.
        ElementIDSet more;
        EXPECT_EQ(failure([&] {
                      reader.readShapeTree(*fragment("<p:spTree>" + bad + "</p:spTree>"), RelationshipMap(),
                                           kSlidePart, std::nullopt, more, RepeatedShapeIDs::renamed);
                  }),
                  SlideError::corruptedPackage("図形IDが不正または重複: " + std::string(kSlidePart)))
            << bad;
    }
    // readTree does not ask for renaming, so the repeat fails here.
    EXPECT_THROW(readTree(reader, shape("5") + shape("5")), SlideError);
}

TEST(PPTXShapeTree, MissingIdsAreGeneratedFromPositionAndCount) {
    const auto reader = oneSlideReader();
    {
        const auto elements = readTree(reader, "<p:sp><p:spPr/></p:sp>");
        ASSERT_EQ(elements.size(), 1u);
        // A made-up id is "opaque-", the position among the shapes, and the number of ids already
        // in the set. The first shape with an empty set gives 0 and 0. The name says nothing about
        // the kind, which is still shape.
        EXPECT_EQ(elements[0].id, "opaque-0-0");
        EXPECT_EQ(elements[0].kind, ElementKind::shape);
    }
    {
        // The header elements don't count towards the position. The shape without an id is third,
        // at position 2, and the set holds "5" and "6" by then, so its id is "opaque-2-2".
        const auto elements = readTree(reader, kGroupHeader + shape("5") + shape("6") + shape(""));
        ASSERT_EQ(elements.size(), 3u);
        EXPECT_EQ(elements[2].id, "opaque-2-2");
    }
}

TEST(PPTXShapeTree, GeneratedIdThatClashesFails) {
    const auto reader = oneSlideReader();
    // Seeded with the very id that will be generated: the shape is at position 0 and the set has
    // one entry, which gives "opaque-0-1". The clash is an error with its own message, and no
    // other number is tried.
    ElementIDSet ids{"opaque-0-1"};
    EXPECT_EQ(failure([&] { readTree(reader, "<p:sp/>", RelationshipMap(), &ids); }),
              SlideError::corruptedPackage("opaque IDの重複"));
}

TEST(PPTXShapeTree, FlagsRotationAndFrame) {
    const auto reader = oneSlideReader();
    const auto elements = readTree(
        reader, shape("2", " txBox=\"on\"", transform(" rot=\"5400000\" flipH=\"1\" flipV=\"yes\"")) +
                    shape("3", " txBox=\"yes\"", transform(" rot=\"quarter\" flipV=\"true\"")) +
                    shape("4", "", transform("", "<a:off x=\"914400\" y=\"457200\"/>", "<a:ext cx=\"1828800\"/>")));
    ASSERT_EQ(elements.size(), 3u);
    // "on" counts as true, as do "1" and "true" below, while "yes" counts as false. Neither form
    // raises a warning.
    EXPECT_TRUE(elements[0].isTextBox);
    // Rotation is in 60000ths of a degree: 5400000 / 60000 = 90.
    EXPECT_EQ(elements[0].rotation, 90);
    EXPECT_TRUE(elements[0].flipHorizontal);
    EXPECT_FALSE(elements[0].flipVertical);
    EXPECT_EQ(elements[0].frame, (Rect{72, 36, 144, 72}));
    EXPECT_FALSE(elements[1].isTextBox);
    // A rotation that is no number reads as 0 and does not fail the shape.
    EXPECT_EQ(elements[1].rotation, 0);
    EXPECT_TRUE(elements[1].flipVertical);
    // The extent has no cy. A frame needs its four numbers, so the whole frame is absent and not
    // half filled.
    EXPECT_FALSE(elements[2].frame.has_value());
    EXPECT_TRUE(reader.warnings().warnings().empty());
}

TEST(PPTXShapeTree, TableFrameAgainstChartFrame) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    // Gives the relationship id that the chart frame refers to, which is why this test passes the
    // real relationships of the slide.
    const std::string chart = builder.addChart(slide);
    const std::string table =
        "<a:tbl><a:tblGrid><a:gridCol w=\"914400\"/></a:tblGrid><a:tr h=\"370840\"><a:tc><a:txBody><a:bodyPr/>"
        "<a:p><a:r><a:t>cell</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>";
    const auto reader = readerFor(builder);
    const auto relationships = reader.relationships(kSlidePart);
    const auto elements = readTree(reader, tableFrame(2, table) + chartFrame(3, chart), *relationships);
    ASSERT_EQ(elements.size(), 2u);

    EXPECT_EQ(elements[0].kind, ElementKind::table);
    ASSERT_TRUE(elements[0].table.has_value());
    EXPECT_EQ(elements[0].table->plainText(), "cell");
    // A table is fully modelled and needs no XML copy, in contrast to the chart frame below.
    EXPECT_FALSE(elements[0].rawXML.has_value());
    EXPECT_EQ(elements[0].frame, (Rect{72, 72, 360, 144}));  // the frame's own p:xfrm

    // The chart is parsed, yet the element stays opaque and keeps its XML. Code that looks only at
    // the kind would miss the chart.
    EXPECT_EQ(elements[1].kind, ElementKind::opaque);
    ASSERT_TRUE(elements[1].chart.has_value());
    EXPECT_EQ(elements[1].chart->groups.size(), 1u);
    EXPECT_FALSE(elements[1].diagram.has_value());
    ASSERT_TRUE(elements[1].rawXML.has_value());
    EXPECT_TRUE(elements[1].rawXML->starts_with("<p:graphicFrame"));
    EXPECT_EQ(elements[1].id, "3");

    // Reading the chart may raise warnings of its own, so only those with this feature code are
    // counted. One is expected, for the chart frame with element id "3"; the table must not cause
    // a second.
    int objects = 0;
    for (const SlideWarning& found : reader.warnings().warnings()) {
        if (!found.feature || found.feature->rawValue != "OBJ-011") continue;
        ++objects;
        EXPECT_EQ(found, warning(SlideWarning::Code::unsupportedContent, std::string(kSlidePart), "graphicFrame", kKept,
                                 "OBJ-011", kSlideID, "3"));
    }
    EXPECT_EQ(objects, 1);
}

TEST(PPTXShapeTree, Pictures) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string image = builder.addImage(slide);
    // An external relationship, used both for a linked picture and as a wrong target for an embed.
    const std::string web = builder.addHyperlink(slide, "https://example.com/a.png");
    const auto reader = readerFor(builder);
    const auto relationships = reader.relationships(kSlidePart);
    // Builds a picture with a fixed id; each read has its own id set, so using 4 again is no
    // repeat. The second argument is placed after the blip inside blipFill.
    auto picture = [](std::string_view blip, std::string_view fill = "") {
        return "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"P\" descr=\"a cat\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
               "<p:blipFill>" +
               std::string(blip) + std::string(fill) + "</p:blipFill><p:spPr/></p:pic>";
    };

    {
        const auto elements = readTree(
            reader, picture("<a:blip r:embed=\"" + image + "\"/>", "<a:srcRect l=\"25%\" r=\"10000\"/><a:stretch/>"),
            *relationships);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].kind, ElementKind::image);
        ASSERT_TRUE(elements[0].image.has_value());
        EXPECT_EQ(elements[0].image->path, "ppt/media/image1.png");
        EXPECT_EQ(elements[0].image->contentType, "image/png");
        EXPECT_EQ(elements[0].image->alternativeText, "a cat");
        // The path and content type are filled in here, while the image bytes are not loaded by
        // reading the tree.
        EXPECT_FALSE(elements[0].image->data.has_value());
        // The members run top, left, bottom, right. "25%" gives 0.25 and 10000 / 100000 gives 0.1;
        // the sides not stated stay absent.
        EXPECT_EQ(elements[0].image->crop, (ImageCrop{std::nullopt, 0.25, std::nullopt, 0.1}));
    }
    {
        const auto elements = readTree(reader, picture("<a:blip r:embed=\"" + image + "\"/>"), *relationships);
        // No srcRect means no crop, while an empty srcRect gives a crop with no side set. The two
        // are kept apart.
        EXPECT_FALSE(elements[0].image->crop.has_value());
        const auto empty =
            readTree(reader, picture("<a:blip r:embed=\"" + image + "\"/>", "<a:srcRect/>"), *relationships);
        EXPECT_EQ(empty[0].image->crop, ImageCrop{});
    }
    {
        // The reader is shared by the blocks of this test and equal warnings add up, so the count
        // is taken before and after the read.
        const auto before = countOf(reader, "blip", "外部画像の参照を保持し、取得しません");
        const auto elements = readTree(reader, picture("<a:blip r:link=\"" + web + "\"/>"), *relationships);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].kind, ElementKind::image);
        EXPECT_FALSE(elements[0].image.has_value());
        EXPECT_EQ(countOf(reader, "blip", "外部画像の参照を保持し、取得しません"), before + 1);
    }
    // A picture that names no usable image is read without one, with a warning on the element:
    // one bad picture never refuses the slide. An embed that names the hyperlink, or a link that
    // names the internal image, is no picture either; nor is an empty relationship id.
    const std::string badReference = "画像のrelationshipが不正なため画像を表示できません";
    for (const std::string& blip :
         {std::string("<a:blip/>"), "<a:blip r:embed=\"" + web + "\"/>", "<a:blip r:link=\"" + image + "\"/>",
          std::string("<a:blip r:embed=\"\"/>"), std::string("<a:blip r:embed=\"rId42\"/>")}) {
        // Names the blip in the failure output, as the checks below are the same for each one.
        SCOPED_TRACE(blip);
        const auto before = countOf(reader, "blip", badReference);
        const auto elements = readTree(reader, picture(blip), *relationships);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].kind, ElementKind::image);
        EXPECT_FALSE(elements[0].image.has_value());
        EXPECT_EQ(countOf(reader, "blip", badReference), before + 1);
    }
    // Both inputs hold a blipFill without a blip, once as a pair of tags and once as a single tag.
    // With no blip to blame, the warning is placed on blipFill and has another text.
    for (const std::string& empty : {std::string(""), std::string("<p:blipFill/>")}) {
        const std::string xml = empty.empty() ? picture("")
                                              : "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"P\"/><p:cNvPicPr/><p:nvPr/>"
                                                "</p:nvPicPr>" +
                                                    empty + "<p:spPr/></p:pic>";
        const auto before = countOf(reader, "blipFill", "画像参照がないため画像を表示できません");
        const auto elements = readTree(reader, xml, *relationships);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_FALSE(elements[0].image.has_value());
        EXPECT_EQ(countOf(reader, "blipFill", "画像参照がないため画像を表示できません"), before + 1);
    }
    // A malformed crop is stricter than a bad reference: it fails the read with an error that
    // names the part, even though the image itself is good.
    EXPECT_EQ(failure([&] {
                  readTree(reader, picture("<a:blip r:embed=\"" + image + "\"/>", "<a:srcRect t=\"x%\"/>"),
                           *relationships);
              }),
              SlideError::corruptedPackage("不正な画像crop: " + std::string(kSlidePart)));
}

// A picture whose image part the package lacks is read without an image, with a warning naming
// the part, and so is a picture fill; the rest of the slide reads.
TEST(PPTXShapeTree, PicturesWhoseImagePartIsMissing) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string image = builder.addImage(slide);
    // Removes the part but leaves the relationship that points to it, so the id still resolves
    // while its target is gone.
    builder.removePart("ppt/media/image1.png");
    const auto reader = readerFor(builder);
    const auto relationships = reader.relationships(kSlidePart);
    // Confirms the setup: the relationship is found and marked as missing. Without this, the
    // warning below could have another cause.
    ASSERT_TRUE(relationships->find(image)->isMissing);

    const std::string message = "画像パーツ ppt/media/image1.png がパッケージにないため画像を表示できません";
    const auto elements = readTree(reader,
                                   "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"P\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
                                   "<p:blipFill><a:blip r:embed=\"" +
                                       image + "\"/><a:stretch/></p:blipFill><p:spPr/></p:pic>" + textShape(5, "after"),
                                   *relationships);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].kind, ElementKind::image);
    EXPECT_FALSE(elements[0].image.has_value());
    // The reader is new and has read nothing else, so the plain count will do here.
    EXPECT_EQ(countOf(reader, "blip", message), 1);
    // The shape after the picture is read as usual, so a missing image does not cut the tree
    // short.
    EXPECT_EQ(elements[1].id, "5");
}

TEST(PPTXShapeTree, PlaceholdersAreRecordedAndCountedOnce) {
    const auto reader = oneSlideReader();
    // The first three cover an empty ph, an index above 32 bits and an index that is no number.
    std::string shapes = shape("2", "", "", "<p:ph/>") +
                         shape("3", "", "", "<p:ph type=\"title\" idx=\"4294967296\"/>") +
                         shape("4", "", "", "<p:ph type=\"body\" idx=\"one\"/>");
    // Seven more with ids 5 to 11, which makes ten placeholders in all.
    for (int id = 5; id < 12; ++id) shapes += shape(std::to_string(id), "", "", "<p:ph idx=\"1\"/>");
    const auto elements = readTree(reader, shapes);
    ASSERT_EQ(elements.size(), 10u);
    // A ph without a type gets "obj", and the missing index stays absent.
    EXPECT_EQ(elements[0].placeholder, (Placeholder{"obj", std::nullopt}));
    // The index may exceed 32 bits, unlike a shape id: 4294967296 is refused there and kept here.
    EXPECT_EQ(elements[1].placeholder, (Placeholder{"title", 4294967296}));
    // An index that is no number reads as absent and does not fail the shape.
    EXPECT_EQ(elements[2].placeholder, (Placeholder{"body", std::nullopt}));
    EXPECT_FALSE(elements[0].nativeFeatures.has_value());  // a PresentationML ph is no kept child
    // The ten shapes share one warning with count 10. It names neither a slide nor an element,
    // because it stands for several. The comparison is with the full list, so nothing else may be
    // reported either.
    EXPECT_EQ(reader.warnings().warnings(),
              std::vector<SlideWarning>{warning(SlideWarning::Code::uninterpretedFormatting, std::string(kSlidePart),
                                                "ph", kPlaceholder, std::nullopt, std::nullopt, std::nullopt, 10)});
}

TEST(PPTXShapeTree, UnknownShapePropertiesAndChildrenAreKept) {
    const auto reader = oneSlideReader();
    const std::string shapes =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"S\"/><p:cNvSpPr/><p:nvPr><p:custDataLst/></p:nvPr></p:nvSpPr>"
        "<p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></a:xfrm>"
        "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" fmla=\"val 1\"/></a:avLst></a:prstGeom>"
        "<a:scene3d><a:camera prst=\"orthographicFront\"/><a:lightRig rig=\"threePt\" dir=\"t\"/></a:scene3d>"
        "<a:sp3d/></p:spPr>"
        "<p:style><a:lnRef idx=\"1\"/><a:fillRef idx=\"1\"/><a:effectRef idx=\"0\"/><a:fontRef idx=\"minor\"/>"
        "</p:style><p:extLst><p:ext uri=\"{x}\"/></p:extLst></p:sp>";
    const auto elements = readTree(reader, shapes);
    ASSERT_EQ(elements.size(), 1u);
    // Only the preset name goes into the geometry. The adjustment value shows up as the avLst
    // finding further down.
    EXPECT_EQ(elements[0].geometry, ShapeGeometry("roundRect"));
    ASSERT_TRUE(elements[0].nativeFeatures.has_value());
    std::vector<std::string> kept;
    // Each descriptor records the part it came from, and its name is collected for the order
    // check.
    for (const auto& descriptor : *elements[0].nativeFeatures) {
        kept.push_back(descriptor.name);
        EXPECT_EQ(descriptor.part, kSlidePart);
    }
    // Unknown children, then unknown shape properties, then the non-visual extras.
    EXPECT_EQ(kept, (std::vector<std::string>{"extLst", "scene3d", "sp3d", "custDataLst"}));
    EXPECT_EQ((*elements[0].nativeFeatures)[1].namespaceURI, "http://schemas.openxmlformats.org/drawingml/2006/main");
    // The descriptor holds the XML of the whole subtree, so the camera and light rig inside it get
    // no descriptors of their own.
    EXPECT_TRUE((*elements[0].nativeFeatures)[1].xml.starts_with("<a:scene3d"));
    // The findings don't mirror the descriptors. avLst and style are reported but not among the
    // kept names, while custDataLst is kept without a finding. The order differs as well: extLst
    // is the first descriptor and the last finding, and it is reported as content, not formatting.
    EXPECT_EQ(findings(reader),
              (std::vector<Finding>{formatting("scene3d", kKept), formatting("sp3d", kKept),
                                    formatting("avLst", "図形の調整値を原本で保持します"),
                                    formatting("style", "テーマ由来の図形書式参照を保持します。実効値は未解決です"),
                                    content("extLst", kKept)}));
}

TEST(PPTXShapeTree, GroupsNestAndShareOneIdSet) {
    const auto reader = oneSlideReader();
    const std::string inner =
        "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"3\" name=\"Inner\"/><p:cNvGrpSpPr/><p:nvPr/>"
        "</p:nvGrpSpPr><p:grpSpPr>" +
        transform("", "<a:off x=\"0\" y=\"0\"/>", "<a:ext cx=\"12700\" cy=\"12700\"/>") + "</p:grpSpPr>" + shape("4") +
        "</p:grpSp>";
    const std::string outer =
        "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"2\" name=\"Outer\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>"
        "<a:xfrm><a:off x=\"12700\" y=\"25400\"/><a:ext cx=\"127000\" cy=\"127000\"/><a:chOff x=\"0\" y=\"0\"/>"
        "<a:chExt cx=\"254000\" cy=\"254000\"/></a:xfrm><a:grpFill/></p:grpSpPr>" +
        inner + "</p:grpSp>";
    // Passed in so that the ids collected from the nested levels can be checked afterwards.
    ElementIDSet ids;
    const auto elements = readTree(reader, outer + shape("5"), RelationshipMap(), &ids);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].kind, ElementKind::group);
    // The frame is 12700, 25400, 127000 and 127000 EMU, or 1, 2, 10 and 10 points. The child space
    // of 254000 is 20 points wide, so children are laid out at twice the size of the frame; the
    // reader records both rectangles.
    EXPECT_EQ(elements[0].frame, (Rect{1, 2, 10, 10}));
    EXPECT_EQ(elements[0].childFrame, (Rect{0, 0, 20, 20}));
    ASSERT_EQ(elements[0].children.size(), 1u);
    EXPECT_EQ(elements[0].children[0].id, "3");
    // The inner transform states no child offset or extent, so no child frame is made up from its
    // frame.
    EXPECT_FALSE(elements[0].children[0].childFrame.has_value());
    ASSERT_EQ(elements[0].children[0].children.size(), 1u);
    EXPECT_EQ(elements[0].children[0].children[0].id, "4");
    // Ids from the three levels and the shape after the group end up in the one set.
    EXPECT_EQ(ids, (ElementIDSet{"2", "3", "4", "5"}));
    // grpFill is no fill of its own here: it is kept.
    ASSERT_TRUE(elements[0].nativeFeatures.has_value());
    EXPECT_EQ((*elements[0].nativeFeatures)[0].name, "grpFill");

    // An id of the inner group's shape used again at the top fails.
    EXPECT_EQ(failure([&] { readTree(reader, outer + shape("4")); }),
              SlideError::corruptedPackage("図形IDが不正または重複: " + std::string(kSlidePart)));
}

// Alternate content stands for the branch a reader takes: the first Choice whose required
// namespaces the reader interprets, else the Fallback. What Office puts in a Choice needs more, so
// the Fallback is read, with a warning on what it gave; a branch that gives no element leaves the
// whole as one opaque element, as before anything was taken.
TEST(PPTXShapeTree, AlternateContentIsReadAsTheBranchTaken) {
    // The group holds a plain shape and the alternate content, so the checks also show that the
    // branch taken lands among the ordinary children, in its place.
    const auto reader = oneSlideReader();
    const std::string mc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    const std::string p14 = "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\"";
    const std::string alternate = "<mc:AlternateContent " + mc + " " + p14 + "><mc:Choice Requires=\"p14\">" +
                                  shape("7") + "</mc:Choice><mc:Fallback>" + shape("8") +
                                  "</mc:Fallback></mc:AlternateContent>";
    const std::string group = "<p:grpSp>" + kGroupHeader + shape("3") + alternate + "</p:grpSp>";
    // The count before the read; the difference shows that this one Fallback raised one warning.
    const auto before = countOf(reader, "AlternateContent", "拡張機能の内容は保存された代替表示（Fallback）で読みます");
    const auto elements = readTree(reader, group);
    ASSERT_EQ(elements.size(), 1u);
    const Element& element = elements[0];
    ASSERT_EQ(element.children.size(), 2u);
    // Shape 8 comes from the Fallback, directly after shape 3. Shape 7 in the Choice is not read,
    // as it requires p14.
    EXPECT_EQ(element.children[1].id, "8");
    EXPECT_EQ(element.children[1].kind, ElementKind::shape);
    EXPECT_FALSE(element.nativeFeatures.has_value());  // the group read all it holds
    EXPECT_EQ(countOf(reader, "AlternateContent", "拡張機能の内容は保存された代替表示（Fallback）で読みます"),
              before + 1);

    // A Choice of namespaces the reader interprets is taken, silently.
    const std::string interpreted = "<mc:AlternateContent " + mc + "><mc:Choice Requires=\"p\">" + shape("7") +
                                    "</mc:Choice><mc:Fallback>" + shape("8") + "</mc:Fallback></mc:AlternateContent>";
    // Requires names "p", which the reader knows, so shape 7 of the Choice wins and the Fallback
    // is ignored.
    const auto chosen = readTree(reader, interpreted);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].id, "7");

    // Nothing to take: one opaque element with its XML, as any unknown child.
    const std::string choiceOnly = "<mc:AlternateContent " + mc + " " + p14 + "><mc:Choice Requires=\"p14\">" +
                                   shape("7") + "</mc:Choice></mc:AlternateContent>";
    // The Choice can't be taken and there is no Fallback, so no branch is left. Shape 7 must not
    // appear as an element; it survives only inside the XML.
    const auto kept = readTree(reader, choiceOnly);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, ElementKind::opaque);
    ASSERT_TRUE(kept[0].rawXML.has_value());
    EXPECT_TRUE(kept[0].rawXML->starts_with("<mc:AlternateContent"));
}

// A picture whose blipFill stands in alternate content shows the image of the branch taken.
TEST(PPTXShapeTree, PicturesFindTheirImageInAlternateContent) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string image = builder.addImage(slide);
    const auto reader = readerFor(builder);
    const auto relationships = reader.relationships(kSlidePart);
    // The Choice requires a14 and refers to rId99, while the image that was added sits in the
    // Fallback. Taking the wrong branch would therefore leave the picture without the expected
    // path.
    const std::string picture =
        "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"P\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
        "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
        "xmlns:a14=\"http://schemas.microsoft.com/office/drawing/2010/main\"><mc:Choice Requires=\"a14\">"
        "<p:blipFill><a:blip r:embed=\"rId99\"/></p:blipFill></mc:Choice><mc:Fallback><p:blipFill><a:blip r:embed=\"" +
        image + "\"/><a:stretch/></p:blipFill></mc:Fallback></mc:AlternateContent><p:spPr/></p:pic>";
    const auto elements = readTree(reader, picture, *relationships);
    ASSERT_EQ(elements.size(), 1u);
    ASSERT_TRUE(elements[0].image.has_value());
    EXPECT_EQ(elements[0].image->path, "ppt/media/image1.png");
    // The alternate content was used up in finding the image, so it is not kept as an unknown
    // child as well.
    EXPECT_FALSE(elements[0].nativeFeatures.has_value());
}

TEST(PPTXShapeTree, MediaAndNonVisualExtras) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    // Gives two relationship ids for one video: legacy goes into videoFile and media into the
    // p14:media extension.
    const auto media = builder.addMedia(slide, MediaKind::video);
    const std::string image = builder.addImage(slide);
    const auto reader = readerFor(builder);
    const auto relationships = reader.relationships(kSlidePart);
    const std::string video =
        "<p:pic><p:nvPicPr><p:cNvPr id=\"2\" name=\"Video\"/><p:cNvPicPr/><p:nvPr><a:videoFile r:link=\"" +
        media.legacy +
        "\"/><p:extLst><p:ext uri=\"{DAA4B4D4-6D71-4841-9C94-3DE7FCFB9230}\"><p14:media "
        "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\" r:embed=\"" +
        media.media + "\"/></p:ext></p:extLst></p:nvPr></p:nvPicPr><p:blipFill><a:blip r:embed=\"" + image +
        "\"/></p:blipFill><p:spPr/></p:pic>";
    const auto elements = readTree(reader, video, *relationships);
    ASSERT_EQ(elements.size(), 1u);
    ASSERT_TRUE(elements[0].media.has_value());
    // Both links are collected, first videoFile and then the one nested in extLst, and each keeps
    // its own kind.
    ASSERT_EQ(elements[0].media->size(), 2u);
    EXPECT_EQ((*elements[0].media)[0].kind, MediaReferenceKind::video);
    EXPECT_EQ((*elements[0].media)[1].kind, MediaReferenceKind::media);
    EXPECT_EQ((*elements[0].media)[1].contentType, "video/mp4");
    // The media links are kept as descriptors too, with the references inside them.
    ASSERT_TRUE(elements[0].nativeFeatures.has_value());
    ASSERT_EQ(elements[0].nativeFeatures->size(), 2u);
    EXPECT_EQ((*elements[0].nativeFeatures)[0].name, "videoFile");
    // The reference pairs the relationship id with the path of its target, so a holder of the
    // descriptor can tell which part the XML depends on.
    EXPECT_EQ((*elements[0].nativeFeatures)[0].references,
              (std::vector<PartReference>{{media.legacy, media.path, std::nullopt}}));
    // The extension is kept as the whole extLst and not as the inner media element.
    EXPECT_EQ((*elements[0].nativeFeatures)[1].name, "extLst");
}

TEST(PPTXShapeTree, StrictTreesReadAlike) {
    const auto reader = oneSlideReader();
    const std::string shapes = shape("2", " txBox=\"1\"", transform("")) + shape("3", "", "", "<p:ph type=\"body\"/>");
    ElementIDSet ids;
    // The same shapes in the strict namespaces have to give equal elements. They cover a text box
    // flag, a transform and a placeholder. Each read uses its own id set, so the second does not
    // see the ids of the first as repeats.
    const auto strict = reader.readShapeTree(*fragment("<p:spTree>" + shapes + "</p:spTree>", Conformance::strict),
                                             RelationshipMap(), kSlidePart, kSlideID, ids);
    EXPECT_EQ(strict, readTree(reader, shapes));
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_shape_tree_test
