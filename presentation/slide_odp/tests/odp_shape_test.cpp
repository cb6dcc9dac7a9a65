/*
 * Runs small hand-written ODP pages through the reader and checks the elements, warnings and
 * errors that come back. Each test hands a fragment of page XML to readElements, which puts it in
 * a package, opens that as a document and returns slide 0. The elements are then compared field by
 * field and the warnings as flattened text lines, so a test pins both what was read and what was
 * reported as left out. Malformed values surface as thrown SlideErrors, which slideErrorOf catches
 * for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "presentation/slide_odp/odp_document.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"
#include "presentation/slide_odp/tests/odp_test_package.h"

namespace quillary::slides::odp_shape_test {
namespace {

using namespace odp_test;

// An inch is 72 points and 2.54 cm, so 1 cm is about 28.35 points. The 10 cm width used throughout
// becomes 283.46 points.
constexpr double pointsPerCM = 72 / 2.54;
// Expected for an element whose style reference resolves. A style with a missing parent, such as
// gr3, gives the unresolved-style message in its place.
const std::string styleMessage = "継承書式はstyle索引に保持します。モデルは直接値のみです";
// A complete position and size to splice into an opening tag; the matching frame is cm(2, 1, 10,
// 5). Tests that need an unknown frame write the attributes out and leave one off.
const std::string placed = "svg:x=\"2cm\" svg:y=\"1cm\" svg:width=\"10cm\" svg:height=\"5cm\"";

// The three automatic styles cover the cases that matter for fills: gr1 holds its own solid green,
// gr2 gets solid red only through its parent "filled", and gr3 names a parent that no part
// defines. Errors from opening or reading pass straight through to the caller.
SlideReadResult readElements(const std::string& children, const std::function<void(ODPPackage&)>& adjust = {}) {
    ODPPackage package;
    package.contentStyles = styleElement("gr1", "graphic", "draw:fill=\"solid\" draw:fill-color=\"#00ff00\"") +
                            styleElement("gr2", "graphic", "draw:stroke=\"none\"", "filled") +
                            styleElement("gr3", "graphic", "", "missing");
    package.styles = styleElement("filled", "graphic", "draw:fill=\"solid\" draw:fill-color=\"#ff0000\"");
    package.presentation = plainPage(children);
    // Runs after the defaults are set and before build, so a test can replace a part or add
    // pictures. The check is needed because calling an empty std::function throws.
    if (adjust) adjust(package);
    return openDocument(package.build(), {}).slide(0);
}

// The returned reference points into the result, so the result must outlive it; a temporary is
// fine only within one full expression. EXPECT_EQ does not stop the test, so at() is what turns an
// empty list into an exception instead of a read past the end.
const Element& onlyElement(const SlideReadResult& result) {
    EXPECT_EQ(result.slide.elements.size(), 1U);
    return result.slide.elements.at(0);
}

// Each warning becomes element, ID, message and count in the order reported, such as "rect
// odf-element-1 message ×2", with "-" where there is no ID. The warning code is not part of the
// line, so a test that cares about it has to compare it separately.
std::vector<std::string> warningLines(const SlideReadResult& result) {
    std::vector<std::string> lines;
    for (const SlideWarning& warning : result.warnings)
        lines.push_back(warning.element + " " + warning.elementID.value_or("-") + " " + warning.message + " ×" +
                        std::to_string(warning.count));
    return lines;
}

Rect cm(double x, double y, double width, double height) {
    return Rect{x * pointsPerCM, y * pointsPerCM, width * pointsPerCM, height * pointsPerCM};
}

// The fatal assertion leaves this helper before an empty optional is dereferenced, but the calling
// test goes on. The tolerance allows for rounding in the conversion from centimetres.
void expectNear(const std::optional<Rect>& actual, const Rect& expected) {
    ASSERT_TRUE(actual);
    EXPECT_NEAR(actual->x, expected.x, 1e-9);
    EXPECT_NEAR(actual->y, expected.y, 1e-9);
    EXPECT_NEAR(actual->width, expected.width, 1e-9);
    EXPECT_NEAR(actual->height, expected.height, 1e-9);
}

TEST(ODPShapeTest, RectanglesAndEllipses) {
    SlideReadResult result = readElements("<draw:rect draw:name=\"Box\" " + placed + "/>");
    const Element& rect = onlyElement(result);
    EXPECT_EQ(rect.kind, ElementKind::shape);
    EXPECT_EQ(rect.name, "Box");
    EXPECT_EQ(rect.geometry, ShapeGeometry("rect"));
    expectNear(rect.frame, cm(2, 1, 10, 5));
    EXPECT_NEAR(rect.frame->width, 283.46, 0.01);
    // No style is named here, so the fill is unset, which is not the same as an explicit "none".
    EXPECT_EQ(rect.fill, std::nullopt);
    EXPECT_EQ(rect.text, std::nullopt);
    EXPECT_FALSE(rect.isTextBox);
    EXPECT_TRUE(result.warnings.empty());

    // The fill of the own automatic style only; negative positions are fine.
    result = readElements(
        "<draw:ellipse draw:style-name=\"gr1\" svg:x=\"-1cm\" svg:y=\"0\" svg:width=\"0\" "
        "svg:height=\"1in\"/><draw:rect draw:style-name=\"gr2\" " +
        placed + "/>");
    // A width of 0 is a valid size and -1cm gives an x of about -28.35, while 1in gives a height
    // of 72. Only a negative width or height is refused, as checked further down.
    const Element& ellipse = result.slide.elements.at(0);
    EXPECT_EQ(ellipse.geometry, ShapeGeometry("ellipse"));
    EXPECT_EQ(ellipse.fill, Fill::solid(Color::rgb("00FF00")));
    expectNear(ellipse.frame, Rect{-pointsPerCM, 0, 0, 72});
    // The only property gr2 has itself is a stroke. Its red fill sits in the parent, so the model
    // leaves fill unset and does not copy the inherited value.
    EXPECT_EQ(result.slide.elements.at(1).fill, std::nullopt);
    EXPECT_EQ(warningLines(result), (std::vector<std::string>{"ellipse odf-element-1 " + styleMessage + " ×1",
                                                              "rect odf-element-2 " + styleMessage + " ×1"}));

    // Without every position and size attribute the frame is unknown; the style warning takes
    // the second warning's count.
    result = readElements("<draw:rect svg:x=\"2cm\" svg:y=\"1cm\" svg:width=\"10cm\"/>");
    // Only svg:height is missing, yet the three values present are dropped as well: a frame is all
    // or nothing. The element stays a shape and does not turn opaque.
    EXPECT_EQ(onlyElement(result).frame, std::nullopt);
    EXPECT_EQ(onlyElement(result).kind, ElementKind::shape);
    EXPECT_EQ(warningLines(result), (std::vector<std::string>{"rect odf-element-1 図形位置/寸法は未解決です ×1"}));
    result = readElements("<draw:rect draw:style-name=\"gr1\" svg:x=\"2cm\" svg:y=\"1cm\" svg:width=\"10cm\"/>");
    // Both problems fall on the same element and are folded into one line. The style warning came
    // first, so its text is kept, and the missing size shows only in the count of 2.
    EXPECT_EQ(warningLines(result), (std::vector<std::string>{"rect odf-element-1 " + styleMessage + " ×2"}));
    // The unresolved entry names the link that broke, here the parent of gr3 in the graphic
    // family, and the frame is still complete, so nothing else is reported.
    result = readElements("<draw:rect draw:style-name=\"gr3\" " + placed + "/>");
    EXPECT_EQ(warningLines(result),
              (std::vector<std::string>{"rect odf-element-1 未解決style: parent:graphic:missing ×1"}));

    // Unlike a missing attribute, which only costs the frame, a value that is present but wrong
    // fails the whole read.
    EXPECT_EQ(slideErrorOf(
                  [&] { readElements("<draw:rect svg:x=\"0\" svg:y=\"0\" svg:width=\"-1cm\" svg:height=\"1cm\"/>"); }),
              SlideError::corruptedPackage("負のODP図形寸法"));
    // A bare 1 has no unit and is refused, while the bare 0 beside it is accepted.
    EXPECT_EQ(slideErrorOf(
                  [&] { readElements("<draw:rect svg:x=\"1\" svg:y=\"0\" svg:width=\"1cm\" svg:height=\"1cm\"/>"); }),
              SlideError::corruptedPackage("不正または未対応のODF長さ: 1"));
    // The colour is parsed because the fill is solid, and a colour name is not a valid form.
    // Assigning contentStyles drops gr2 and gr3 too, which this page does not use.
    EXPECT_EQ(slideErrorOf([&] {
                  readElements("<draw:rect draw:style-name=\"gr1\" " + placed + "/>", [](ODPPackage& package) {
                      package.contentStyles =
                          styleElement("gr1", "graphic", "draw:fill=\"solid\" draw:fill-color=\"red\"");
                  });
              }),
              SlideError::corruptedPackage("不正なODP色"));
}

// Lines and connectors are read alike. Two endpoints become a box with its origin at the smaller
// coordinates, and the direction lost that way is kept in the two flip flags.
TEST(ODPShapeTest, LinesAndConnectors) {
    for (const std::string kind : {"line", "connector"}) {
        SCOPED_TRACE(kind);
        SlideReadResult result = readElements("<draw:" + kind +
                                              " svg:x1=\"5cm\" svg:y1=\"1cm\" svg:x2=\"1cm\" svg:y2=\"4cm\">"
                                              "<text:p>label</text:p></draw:" +
                                              kind + ">");
        const Element& line = onlyElement(result);
        EXPECT_EQ(line.kind, ElementKind::connector);
        EXPECT_EQ(line.geometry, ShapeGeometry("line"));
        // x runs from 5 to 1 and y from 1 to 4, so the box starts at (1, 1) and measures 4 by 3
        // cm. The end lies left of the start, which sets the horizontal flag; y grows, so the
        // vertical flag stays off.
        expectNear(line.frame, cm(1, 1, 4, 3));
        EXPECT_TRUE(line.flipHorizontal);
        EXPECT_FALSE(line.flipVertical);
        EXPECT_EQ(line.text->plainText(), "label");
        EXPECT_TRUE(result.warnings.empty());

        // With svg:y2 missing no box can be worked out. The element then becomes opaque with a
        // warning, but its label text still has to survive.
        result =
            readElements("<draw:" + kind +
                         " svg:x1=\"1cm\" svg:y1=\"1cm\" svg:x2=\"2cm\"><text:p>kept</text:p></draw:" + kind + ">");
        const Element& opaque = onlyElement(result);
        EXPECT_EQ(opaque.kind, ElementKind::opaque);
        EXPECT_EQ(opaque.frame, std::nullopt);
        EXPECT_EQ(opaque.geometry, std::nullopt);
        EXPECT_EQ(opaque.text->plainText(), "kept");
        EXPECT_EQ(warningLines(result),
                  (std::vector<std::string>{kind + " odf-element-1 endpointを解決できない線を保持します ×1"}));
    }
    // The mirror of the case above: x grows from 0 to 1 cm while y falls from 2 cm to 0, so only
    // the vertical flag is set.
    const SlideReadResult downward =
        readElements("<draw:line svg:x1=\"0\" svg:y1=\"2cm\" svg:x2=\"1cm\" svg:y2=\"0\"/>");
    const Element& down = onlyElement(downward);
    EXPECT_FALSE(down.flipHorizontal);
    EXPECT_TRUE(down.flipVertical);

    // Ends within range whose distance is not.
    EXPECT_EQ(slideErrorOf([&] {
                  // Each end fits in a double, but the width would be 3.4e308, beyond the largest
                  // finite value of about 1.8e308. The error quotes the text of the second end.
                  readElements("<draw:line svg:x1=\"-1.7e308pt\" svg:y1=\"0\" svg:x2=\"1.7e308pt\" svg:y2=\"0\"/>");
              }),
              SlideError::corruptedPackage("不正または未対応のODF長さ: 1.7e308pt"));
    // An unknown unit is an error, whereas a missing endpoint only made the line opaque.
    EXPECT_EQ(
        slideErrorOf([&] { readElements("<draw:connector svg:x1=\"0\" svg:y1=\"0\" svg:x2=\"1km\" svg:y2=\"0\"/>"); }),
        SlideError::corruptedPackage("不正または未対応のODF長さ: 1km"));
}

TEST(ODPShapeTest, OtherShapesAreKeptOpaqueWithTheirText) {
    SlideReadResult result = readElements(
        "<draw:custom-shape draw:name=\"Arrow\" draw:style-name=\"gr1\" " + placed +
        "><text:p>Hello</text:p><text:list><text:list-item><text:p>not direct</text:p></text:list-item></text:list>"
        "<draw:enhanced-geometry draw:type=\"right-arrow\"/></draw:custom-shape>");
    // The element has a full position and the solid style gr1, yet frame and fill stay unset: an
    // opaque element offers its name and text but no geometry or formatting that might be taken as
    // understood.
    const Element& custom = onlyElement(result);
    EXPECT_EQ(custom.kind, ElementKind::opaque);
    EXPECT_EQ(custom.name, "Arrow");
    EXPECT_EQ(custom.frame, std::nullopt);
    EXPECT_EQ(custom.fill, std::nullopt);
    ASSERT_TRUE(custom.text);
    // Only text:p elements directly under the shape count. The paragraph inside the list is left
    // out, so one remains.
    EXPECT_EQ(custom.text->paragraphs.size(), 1U);
    EXPECT_EQ(custom.text->plainText(), "Hello");
    // The style warning and the opaque warning have different codes, so both are listed.
    EXPECT_EQ(warningLines(result),
              (std::vector<std::string>{"custom-shape odf-element-1 " + styleMessage + " ×1",
                                        "custom-shape odf-element-1 未対応ODP図形/geometryを保持します ×1"}));
    // warningLines does not show codes, so this is the check that the second warning is about
    // content and not style.
    EXPECT_EQ(result.warnings[1].code, SlideWarning::Code::unsupportedContent);

    // Outside the draw namespace nothing is read, text included, and no style is looked at.
    result = readElements(
        "<presentation:header draw:style-name=\"gr3\"><text:p>x</text:p></presentation:header>"
        "<draw:polygon/>");
    // Had gr3 been looked up, its missing parent would have added a warning to the list below. The
    // polygon has no paragraph, so its text is unset and not an empty body.
    EXPECT_EQ(result.slide.elements[0].text, std::nullopt);
    EXPECT_EQ(result.slide.elements[1].text, std::nullopt);
    EXPECT_EQ(warningLines(result),
              (std::vector<std::string>{"header odf-element-1 未対応namespace/要素を原本に保持します ×1",
                                        "polygon odf-element-2 未対応ODP図形/geometryを保持します ×1"}));
}

// The glue point is reported twice: by the reading of the text, which knows no element ID and so
// prints "-", and by the check of the shape's children, which does.
TEST(ODPShapeTest, ShapeContentOutsideText) {
    SlideReadResult result = readElements("<draw:rect " + placed +
                                          "><text:p>a</text:p><draw:glue-point svg:x=\"0\" svg:y=\"0\"/></draw:rect>");
    EXPECT_EQ(onlyElement(result).text->plainText(), "a");
    EXPECT_EQ(warningLines(result),
              (std::vector<std::string>{"glue-point - 未対応テキスト内容を原本に保持します ×1",
                                        "glue-point odf-element-1 未対応図形内容を原本に保持します ×1"}));
    // Without a text:p no text is built, so the warning without an ID disappears and the shape's
    // own remains.
    result = readElements("<draw:rect " + placed + "><draw:glue-point svg:x=\"0\" svg:y=\"0\"/></draw:rect>");
    EXPECT_EQ(onlyElement(result).text, std::nullopt);
    EXPECT_EQ(warningLines(result),
              (std::vector<std::string>{"glue-point odf-element-1 未対応図形内容を原本に保持します ×1"}));
}

TEST(ODPShapeTest, PicturesStayInsideThePackage) {
    // Two parts exist, but only "a b.png" has a manifest entry. This gives one picture with a
    // known media type and one without.
    auto withPictures = [](ODPPackage& package) {
        package.extraParts["Pictures/a b.png"] = "png";
        package.extraParts["Pictures/x.png"] = "png";
        package.manifestEntries = {{"Pictures/a b.png", "image/png"}};
    };
    auto picture = [&](const std::string& href, const std::string& more = "") {
        return readElements(
            "<draw:frame " + placed + "><draw:image xlink:href=\"" + href + "\"/>" + more + "</draw:frame>",
            withPictures);
    };

    // The %20 is decoded before the lookup, so the reference finds the part named "a b.png". The
    // title and desc beside the image do not make this a frame with several contents, and the
    // description comes from desc, not title.
    SlideReadResult result = picture("Pictures/a%20b.png", "<svg:desc>Logo</svg:desc><svg:title>T</svg:title>");
    const Element& image = onlyElement(result);
    EXPECT_EQ(image.kind, ElementKind::image);
    EXPECT_EQ(image.geometry, std::nullopt);
    expectNear(image.frame, cm(2, 1, 10, 5));
    EXPECT_EQ(image.image, Image::fromPath("Pictures/a b.png", "image/png", "Logo"));
    EXPECT_TRUE(result.warnings.empty());

    // The leading "./" is dropped from the path. The media type is unset because the manifest does
    // not list this part, and without a desc the description is an empty string.
    EXPECT_EQ(onlyElement(picture("./Pictures/x.png")).image, Image::fromPath("Pictures/x.png", std::nullopt, ""));

    // These references are treated as external, so no part is looked up and the read goes on with
    // an opaque frame. A colon is enough even after a slash, as "Pictures/a:b.png" shows; the same
    // path with "./" in front counts as internal and is listed among the failures below.
    for (const std::string href : {"https://example.com/x.png", "file:///etc/passwd", "C:x.png", "Pictures/a:b.png"}) {
        SCOPED_TRACE(href);
        result = picture(href);
        EXPECT_EQ(onlyElement(result).kind, ElementKind::opaque);
        EXPECT_EQ(onlyElement(result).image, std::nullopt);
        EXPECT_EQ(warningLines(result),
                  (std::vector<std::string>{"frame odf-element-1 外部画像は取得せず保持します ×1"}));
    }

    // Internal references must name an existing part exactly. Parent steps are not resolved, so
    // "Pictures/../Pictures/x.png" fails although x.png exists. The error carries the decoded path
    // without "./", which is why "./%2E%2E/x.png" is reported as "../x.png". An escape without two
    // hex digits fails as corrupted before any lookup.
    const std::vector<std::pair<std::string, SlideError>> failures{
        {"../x.png", SlideError::missingPart("../x.png")},
        {"/x.png", SlideError::missingPart("/x.png")},
        {"Pictures/../Pictures/x.png", SlideError::missingPart("Pictures/../Pictures/x.png")},
        {"./%2E%2E/x.png", SlideError::missingPart("../x.png")},
        {"Pictures/none.png", SlideError::missingPart("Pictures/none.png")},
        {"./Pictures/a:b.png", SlideError::missingPart("Pictures/a:b.png")},
        {"Pictures/%zz.png", SlideError::corruptedPackage("画像URI escape不正")},
        {"Pictures/%2", SlideError::corruptedPackage("画像URI escape不正")},
    };
    for (const auto& failure : failures) {
        const std::string& href = failure.first;
        SCOPED_TRACE(href);
        EXPECT_EQ(slideErrorOf([&] { picture(href); }), failure.second);
    }
    EXPECT_EQ(slideErrorOf([&] { readElements("<draw:frame><draw:image/></draw:frame>"); }),
              SlideError::corruptedPackage("画像参照がありません"));
}

// What a frame becomes depends on its single content child; title and desc are not counted as
// content. A text box turns it into a rectangle marked as a text box, with the fill of the frame's
// own style.
TEST(ODPShapeTest, Frames) {
    SlideReadResult result = readElements(
        "<draw:frame draw:style-name=\"gr1\" " + placed +
        "><svg:title>Title</svg:title><svg:desc>Description</svg:desc><draw:text-box><text:p>inside</text:p>"
        "</draw:text-box></draw:frame>");
    const Element& box = onlyElement(result);
    EXPECT_EQ(box.kind, ElementKind::shape);
    EXPECT_TRUE(box.isTextBox);
    EXPECT_EQ(box.geometry, ShapeGeometry("rect"));
    EXPECT_EQ(box.fill, Fill::solid(Color::rgb("00FF00")));
    EXPECT_EQ(box.text->plainText(), "inside");

    // Two contents or none give the first message, and a title alone still counts as none. Exactly
    // one content of an unsupported type gives the second. The package has no pictures here, so
    // the first row also shows that the image reference is not looked up when the frame has
    // several contents.
    const std::vector<std::pair<std::string, std::string>> opaque{
        {"<draw:image xlink:href=\"Pictures/x.png\"/><draw:text-box/>", "複数内容/空のframeを保持します"},
        {"", "複数内容/空のframeを保持します"},
        {"<svg:title>only a title</svg:title>", "複数内容/空のframeを保持します"},
        {"<draw:object xlink:href=\"./Object 1\"/>", "埋込object/未対応frameを保持します"},
        {"<draw:frame/>", "埋込object/未対応frameを保持します"},
        {"<text:p>loose</text:p>", "埋込object/未対応frameを保持します"},
    };
    for (const auto& [content, message] : opaque) {
        SCOPED_TRACE(content);
        result = readElements("<draw:frame " + placed + ">" + content + "</draw:frame>");
        EXPECT_EQ(onlyElement(result).kind, ElementKind::opaque);
        EXPECT_EQ(onlyElement(result).frame, std::nullopt);
        EXPECT_EQ(warningLines(result), (std::vector<std::string>{"frame odf-element-1 " + message + " ×1"}));
    }
    // An opaque frame keeps the text of its own paragraphs only.
    EXPECT_EQ(onlyElement(readElements("<draw:frame><text:p>loose</text:p></draw:frame>")).text->plainText(), "loose");
}

// IDs are given depth first in document order, and a group is numbered before its members: g is 1,
// rect 2, title 3, the inner g 4, its ellipse 5 and the last rect 6.
TEST(ODPShapeTest, GroupsAndTransforms) {
    SlideReadResult result = readElements("<draw:g draw:name=\"G\" draw:style-name=\"gr1\"><draw:rect " + placed +
                                          "/><svg:title>g</svg:title><draw:g><draw:ellipse " + placed +
                                          "/></draw:g></draw:g><draw:rect " + placed + "/>");
    ASSERT_EQ(result.slide.elements.size(), 2U);
    const Element& group = result.slide.elements[0];
    EXPECT_EQ(group.kind, ElementKind::group);
    EXPECT_EQ(group.name, "G");
    // A group gets no frame or fill, although gr1 has a solid fill. Its style is still looked at,
    // which is where the first warning comes from.
    EXPECT_EQ(group.frame, std::nullopt);
    EXPECT_EQ(group.fill, std::nullopt);
    EXPECT_EQ(group.geometry, std::nullopt);
    ASSERT_EQ(group.children.size(), 3U);
    EXPECT_EQ(group.id, "odf-element-1");
    EXPECT_EQ(group.children[0].id, "odf-element-2");
    // In a frame a title is passed over, but in a group it is an unknown child: it is kept as an
    // opaque element, takes a number and is reported.
    EXPECT_EQ(group.children[1].kind, ElementKind::opaque);
    EXPECT_EQ(group.children[2].children.at(0).id, "odf-element-5");
    EXPECT_EQ(result.slide.elements[1].id, "odf-element-6");
    EXPECT_EQ(warningLines(result),
              (std::vector<std::string>{"g odf-element-1 " + styleMessage + " ×1",
                                        "title odf-element-3 未対応namespace/要素を原本に保持します ×1"}));

    // A transformed shape or group is kept whole: no style warning, members unread and unnumbered.
    result = readElements(
        "<draw:rect draw:style-name=\"gr3\" draw:transform=\"rotate (0.5) translate (1cm 1cm)\" " + placed +
        "/><draw:g draw:transform=\"scale(2)\"><draw:rect/><draw:rect/></draw:g><draw:rect " + placed + "/>");
    ASSERT_EQ(result.slide.elements.size(), 3U);
    EXPECT_EQ(result.slide.elements[0].kind, ElementKind::opaque);
    EXPECT_EQ(result.slide.elements[0].frame, std::nullopt);
    EXPECT_EQ(result.slide.elements[1].kind, ElementKind::opaque);
    EXPECT_TRUE(result.slide.elements[1].children.empty());
    // The two rects inside the transformed group take no numbers, so the rect after it is 3 and
    // not 5.
    EXPECT_EQ(result.slide.elements[2].id, "odf-element-3");
    EXPECT_EQ(warningLines(result),
              (std::vector<std::string>{"rect odf-element-1 transform付き要素は未解釈として保持します ×1",
                                        "g odf-element-2 transform付き要素は未解釈として保持します ×1"}));
}

// Every element, read or kept opaque, carries its source: the XML parses again on its own and
// holds the element with all its children.
TEST(ODPShapeTest, EveryElementKeepsItsSourceXML) {
    const SlideReadResult result =
        readElements("<draw:g><draw:rect " + placed +
                     "><text:p>a<text:span>b</text:span></text:p></draw:rect>"
                     "<draw:frame " +
                     placed +
                     "><table:table><table:table-row><table:table-cell><text:p>c</text:p>"
                     "</table:table-cell></table:table-row></table:table></draw:frame></draw:g>"
                     "<draw:custom-shape><draw:enhanced-geometry/></draw:custom-shape><office:forms/>"
                     "<draw:line svg:x1=\"0\" svg:y1=\"0\" svg:x2=\"1cm\" svg:y2=\"1cm\"/>");
    // Holds pointers into result, which stays alive and unchanged during the walk. Taking from the
    // back visits the elements in no useful order, which is why the names are sorted before the
    // comparison.
    std::vector<const Element*> pending;
    for (const Element& element : result.slide.elements) pending.push_back(&element);
    std::vector<std::string> names;
    while (!pending.empty()) {
        const Element* element = pending.back();
        pending.pop_back();
        ASSERT_TRUE(element->rawXML) << element->id;
        const MarkupNodePtr again = MarkupNode::parse(asBytes(*element->rawXML), "content.xml");
        // The search goes by namespace, so the count is right only if the stored XML declares the
        // text namespace itself and does not lean on the root it was cut from.
        names.push_back(std::string(again->name()) + " " +
                        std::to_string(again->descendantsNamed("p", ODFNS::text).size()));
        for (const Element& child : element->children) pending.push_back(&child);
    }
    std::sort(names.begin(), names.end());
    // The group holds both paragraphs, one in the rect and one in the table cell, so it counts 2,
    // while the rect and the frame count 1 each.
    EXPECT_EQ(names, (std::vector<std::string>{"custom-shape 0", "forms 0", "frame 1", "g 2", "line 0", "rect 1"}));
}

}  // namespace
}  // namespace quillary::slides::odp_shape_test
