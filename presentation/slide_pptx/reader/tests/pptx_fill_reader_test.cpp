/*
 * Checks how PPTXReader turns DrawingML colours, style references, fills and lines into model
 * values, and which warnings it leaves behind. Each test parses a small XML fragment, hands the
 * node to a reader with the slide's part path, and compares both the result and the reader's
 * findings. Findings collect inside the reader, so table-driven tests make a new one for every
 * case, while tests that share a reader expect the warnings of all earlier calls in order.
 * Unsupported input generally gives a warning and a fallback, whereas malformed numbers in
 * gradients and crops and bad picture relationships fail the read with an error naming the part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_fill_reader_test {
namespace {

// Default namespace for expected transforms; the namespace is part of a transform's identity, so
// the strict and foreign cases pass their own.
const std::string kDrawingML(NS::drawingML);
// Goes with warnings about a base colour whose effective value is not computed; warnings about
// transforms carry PNT-002 instead.
const char* const kPNT001 = "PNT-001";

ColorValue value(ColorBase base, std::vector<ColorTransform> transforms = {}) {
    return ColorValue{std::move(base), std::move(transforms)};
}

// `val` is optional because a transform written without the attribute is kept as having no value,
// which differs from an empty one.
ColorTransform transform(std::string name, std::optional<std::string> val, std::string uri = kDrawingML) {
    return {std::move(name), std::move(val), std::move(uri)};
}

TEST(PPTXColorReader, ColoursAndTheirWarnings) {
    struct Case {
        std::string xml;
        // No value means that no usable colour was found in the fragment.
        std::optional<Color> color;
        // The complete list in order, so an extra or missing warning fails the case.
        std::vector<Finding> warnings;
    };
    const std::string baseNote = "この基本色の実効値計算は未対応です";
    const std::string transformNote = "未対応の色変換を順番付きで保持します";
    // Used when a known colour element lacks a usable value: the element yields no colour, and the
    // walk moves on to its next sibling.
    const std::string kept = "未対応の要素を原本に保持します";
    // Percentages are written either way: "50%" and 50000 / 100000 both give 0.5, and a hue of
    // 5400000 / 60000 gives 90 degrees, while "90%" is no valid hue. The DrawingML alpha, alphaMod
    // and alphaOff transforms pass without a warning; lumMod, shade and an alpha from another
    // namespace do not. An sRGB value is stored as written, even "zz".
    const Case cases[] = {
        {"<a:srgbClr val=\"FF0000\"/>", Color::rgb("FF0000"), {}},
        {"<a:srgbClr val=\"FF0000\"><a:alpha val=\"50000\"/></a:srgbClr>",
         Color::value(value(ColorBase::sRGB("FF0000"), {transform("alpha", "50000")})),
         {}},
        {"<a:srgbClr val=\"zz\"><a:alphaMod val=\"1\"/><a:alphaOff val=\"2\"/></a:srgbClr>",
         Color::value(value(ColorBase::sRGB("zz"), {transform("alphaMod", "1"), transform("alphaOff", "2")})),
         {}},
        {"<a:schemeClr val=\"accent1\"/>", Color::theme("accent1"), {}},
        {"<a:schemeClr val=\"accent1\"><a:lumMod val=\"75000\"/></a:schemeClr>",
         Color::value(value(ColorBase::scheme("accent1"), {transform("lumMod", "75000")})),
         {formatting("schemeClr", transformNote, "PNT-002")}},
        // Several foreign transforms, one without a value: one warning, every transform kept in order.
        {"<a:schemeClr val=\"tx1\"><a:lumMod val=\"1\"/><a:alpha val=\"2\"/><a:gray/></a:schemeClr>",
         Color::value(value(ColorBase::scheme("tx1"),
                            {transform("lumMod", "1"), transform("alpha", "2"), transform("gray", std::nullopt)})),
         {formatting("schemeClr", transformNote, "PNT-002")}},
        {"<a:srgbClr val=\"00FF00\"><x:alpha xmlns:x=\"urn:other\" val=\"1\"/></a:srgbClr>",
         Color::value(value(ColorBase::sRGB("00FF00"), {transform("alpha", "1", "urn:other")})),
         {formatting("srgbClr", transformNote, "PNT-002")}},
        {"<a:sysClr val=\"windowText\" lastClr=\"000000\"/>",
         Color::value(value(ColorBase::system("windowText", "000000"))),
         {formatting("sysClr", baseNote, kPNT001)}},
        {"<a:sysClr/>", Color::value(value(ColorBase::system(""))), {formatting("sysClr", baseNote, kPNT001)}},
        {"<a:prstClr val=\"red\"><a:shade val=\"1\"/></a:prstClr>",
         Color::value(value(ColorBase::preset("red"), {transform("shade", "1")})),
         {formatting("prstClr", baseNote, kPNT001), formatting("prstClr", transformNote, "PNT-002")}},
        {"<a:scrgbClr r=\"50%\" g=\"50000\" b=\"0\"/>",
         Color::value(value(ColorBase::scRGB(0.5, 0.5, 0))),
         {formatting("scrgbClr", baseNote, kPNT001)}},
        {"<a:scrgbClr r=\"50%\" g=\"50000\"/>", std::nullopt, {formatting("scrgbClr", kept)}},
        {"<a:scrgbClr r=\"inf%\" g=\"0\" b=\"0\"/>", std::nullopt, {formatting("scrgbClr", kept)}},
        {"<a:hslClr hue=\"5400000\" sat=\"100%\" lum=\"50000\"/>",
         Color::value(value(ColorBase::hsl(90, 1, 0.5))),
         {formatting("hslClr", baseNote, kPNT001)}},
        {"<a:hslClr hue=\"90%\" sat=\"1\" lum=\"1\"/>", std::nullopt, {formatting("hslClr", kept)}},
        {"<a:srgbClr/>", std::nullopt, {formatting("srgbClr", kept)}},
        // The walk goes on after an unusable element and stops at the first colour.
        {"<a:srgbClr/><a:fancyClr/><a:schemeClr val=\"bg1\"/><a:srgbClr val=\"000000\"/>",
         Color::theme("bg1"),
         {formatting("srgbClr", kept), formatting("fancyClr", "未解決の色を原本で保持します")}},
        // Elements outside DrawingML are passed over in silence.
        {"<x:srgbClr xmlns:x=\"urn:other\" val=\"111111\"/><p:srgbClr val=\"222222\"/>", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const auto& [xml, color, warnings] : cases) {
        // A new reader for every case keeps one case's warnings out of the next one's list.
        const auto reader = oneSlideReader();
        // The parsed fragment is held in a variable because the reader gets a raw pointer into it.
        const auto node = fragment("<a:solidFill>" + xml + "</a:solidFill>");
        EXPECT_EQ(reader.readColor(node.get(), kSlidePart), color) << xml;
        EXPECT_EQ(findings(reader), warnings) << xml;
    }
    // A null node is a legal argument and means no colour, so callers can pass the result of a
    // failed child lookup directly.
    EXPECT_EQ(oneSlideReader().readColor(nullptr, kSlidePart), std::nullopt);
}

TEST(PPTXColorReader, StrictColoursReadTheSame) {
    const auto reader = oneSlideReader();
    const auto node = fragment("<a:solidFill><a:srgbClr val=\"FF0000\"><a:alpha val=\"1\"/></a:srgbClr></a:solidFill>",
                               Conformance::strict);
    // The transform keeps the strict namespace it was read with, yet counts as a known alpha: the
    // check below finds no warning.
    EXPECT_EQ(
        reader.readColor(node.get(), kSlidePart),
        Color::value(value(ColorBase::sRGB("FF0000"), {transform("alpha", "1", std::string(NS::strictDrawingML))})));
    EXPECT_TRUE(findings(reader).empty());
}

TEST(PPTXColorReader, StyleReferences) {
    const auto reader = oneSlideReader();
    EXPECT_EQ(reader.readStyleReference(
                  fragment("<a:effectRef idx=\"2\"><a:schemeClr val=\"accent2\"/></a:effectRef>").get(), kSlidePart),
              (StyleReference{2, Color::theme("accent2")}));
    // An unreadable index still gives a reference, with default contents; only a null node gives
    // none.
    EXPECT_EQ(reader.readStyleReference(fragment("<p:bgRef idx=\"x\"/>").get(), kSlidePart), (StyleReference{}));
    EXPECT_EQ(reader.readStyleReference(nullptr, kSlidePart), std::nullopt);
}

// ---- Fills -------------------------------------------------------------------------------------

Fill readFill(const PPTXReader& reader, const std::string& children) {
    // value() throws when the reader finds no fill, so the tests that expect none call the reader
    // directly. The temporary fragment lives until the end of the full expression, which covers
    // the read.
    return reader.readFill(fragment("<p:spPr>" + children + "</p:spPr>").get(), kSlidePart).value();
}

TEST(PPTXFillReader, FillsGoByPriorityNotDocumentOrder) {
    const auto reader = oneSlideReader();
    const std::string red = "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>";
    const std::string gradient =
        "<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"000000\"/></a:gs></a:gsLst></a:gradFill>";
    // noFill wins although it comes second, and on the next line solidFill wins over a gradient
    // written before it: the order is noFill, solidFill, then gradFill.
    EXPECT_EQ(readFill(reader, red + "<a:noFill/>"), Fill::none());
    EXPECT_EQ(readFill(reader, gradient + red), Fill::solid(Color::rgb("FF0000")));
    // An empty solidFill gives way to the next kind of fill, and alone it is no fill.
    EXPECT_EQ(readFill(reader, "<a:solidFill/>" + gradient).caseName(), "gradient");
    EXPECT_EQ(reader.readFill(fragment("<p:spPr><a:solidFill/></p:spPr>").get(), kSlidePart), std::nullopt);
    // A group fill gives no value here, and a neighbouring a:ln is not mistaken for a fill.
    EXPECT_EQ(reader.readFill(fragment("<p:spPr><a:grpFill/><a:ln/></p:spPr>").get(), kSlidePart), std::nullopt);
    // The element has the right local name but belongs to the presentation namespace, so it is
    // ignored.
    EXPECT_EQ(reader.readFill(fragment("<p:spPr><p:noFill/></p:spPr>").get(), kSlidePart), std::nullopt);
    EXPECT_EQ(reader.readFill(nullptr, kSlidePart), std::nullopt);
    // None of the fallbacks above may warn, including the solidFill without a colour.
    EXPECT_TRUE(findings(reader).empty());
}

TEST(PPTXFillReader, Gradients) {
    const auto reader = oneSlideReader();
    // The first stop is at 100% = 1.0 and the last at 25000 / 100000 = 0.25; they stay in document
    // order and are not sorted by position. The p:gs between them is from another namespace and is
    // skipped. The angle 5400000 / 60000 is 90 degrees.
    const std::string xml =
        "<a:gradFill flip=\"x\" rotWithShape=\"1\"><a:gsLst><a:gs pos=\"100%\"><a:schemeClr val=\"accent1\"/></a:gs>"
        "<p:gs pos=\"7\"/><a:gs pos=\"25000\"><a:srgbClr val=\"FFFFFF\"/></a:gs></a:gsLst>"
        "<a:lin ang=\"5400000\" scaled=\"0\"/><a:tileRect/></a:gradFill>";
    const Fill fill = readFill(reader, xml);
    const auto& gradient = std::get<GradientFill>(fill.content);
    EXPECT_EQ(gradient.stops,
              (std::vector<GradientStop>{{1.0, Color::theme("accent1")}, {0.25, Color::rgb("FFFFFF")}}));
    EXPECT_EQ(gradient.angle, 90.0);
    EXPECT_EQ(gradient.scaled, false);
    EXPECT_EQ(gradient.path, std::nullopt);
    EXPECT_EQ(gradient.flip, "x");
    EXPECT_EQ(gradient.rotateWithShape, true);
    // tileRect has no field of its own in the checks above, so the raw XML is what preserves it.
    EXPECT_NE(gradient.rawXML.find("tileRect"), std::string::npos);
    EXPECT_TRUE(findings(reader).empty());

    // A gradient with no stop list is still a gradient: it reads with empty stops and a warning,
    // while a malformed stop is an error.
    const Fill radial = readFill(reader, "<a:gradFill><a:path path=\"circle\"/></a:gradFill>");
    const auto& path = std::get<GradientFill>(radial.content);
    EXPECT_TRUE(path.stops.empty());
    EXPECT_EQ(path.path, "circle");
    // Absent attributes stay without a value, so a missing angle can be told from an angle of 0.
    EXPECT_EQ(path.angle, std::nullopt);
    EXPECT_EQ(path.scaled, std::nullopt);
    EXPECT_EQ(findings(reader),
              (std::vector<Finding>{formatting("gradFill", "gradientの直接stopが省略されています。継承で補いません")}));
}

TEST(PPTXFillReader, BadGradientsFailWithThePart) {
    const auto reader = oneSlideReader();
    const SlideError badStop = SlideError::corruptedPackage("不正なgradient stop: ppt/slides/slide1.xml");
    // In turn: one step past the maximum of 100000, a negative position, a stop without a colour,
    // a stop without a position, and a position that is not a finite number.
    for (const std::string stops : {
             "<a:gs pos=\"100001\"><a:srgbClr val=\"000000\"/></a:gs>",
             "<a:gs pos=\"-1\"><a:srgbClr val=\"000000\"/></a:gs>",
             "<a:gs pos=\"50%\"/>",
             "<a:gs><a:srgbClr val=\"000000\"/></a:gs>",
             "<a:gs pos=\"nan\"><a:srgbClr val=\"000000\"/></a:gs>",
         })
        EXPECT_EQ(failure([&] { readFill(reader, "<a:gradFill><a:gsLst>" + stops + "</a:gsLst></a:gradFill>"); }),
                  badStop)
            << stops;
    // An infinite angle is refused as well, and its message names the attribute along with the
    // part.
    EXPECT_EQ(failure([&] { readFill(reader, "<a:gradFill><a:lin ang=\"inf\"/></a:gradFill>"); }),
              SlideError::corruptedPackage("不正な数値 ang: ppt/slides/slide1.xml"));
}

TEST(PPTXFillReader, Patterns) {
    const auto reader = oneSlideReader();
    const Fill fill = readFill(reader,
                               "<a:pattFill prst=\"dkHorz\"><a:fgClr><a:srgbClr val=\"111111\"/></a:fgClr>"
                               "<a:bgClr><a:schemeClr val=\"bg1\"/></a:bgClr></a:pattFill>");
    const auto& pattern = std::get<PatternFill>(fill.content);
    EXPECT_EQ(pattern.preset, "dkHorz");
    EXPECT_EQ(pattern.foreground, Color::rgb("111111"));
    EXPECT_EQ(pattern.background, Color::theme("bg1"));
    EXPECT_NE(pattern.rawXML.find("dkHorz"), std::string::npos);
    // A pattern without a preset is still a pattern fill, with the preset left empty.
    EXPECT_EQ(std::get<PatternFill>(readFill(reader, "<a:pattFill/>").content).preset, std::nullopt);
}

TEST(PPTXFillReader, PictureFills) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string image = builder.addImage(slide);
    // The last argument marks the target as external, so this relationship holds a URL and no part
    // path.
    const std::string external =
        builder.addRelationship(builder.slidePath(slide), "image", "https://example.com/a.png", true);
    // A valid relationship of the wrong type, used further down to show that an embedded picture
    // must point to an image.
    const std::string hyperlink = builder.addHyperlink(slide, "https://example.com/");
    const auto reader = readerFor(builder);

    // The crop accepts both notations: l is 10000 / 100000 = 0.1 and r is 10% = 0.1. The edges
    // that are not written stay without a value rather than becoming 0.
    const Fill fill = readFill(reader, "<a:blipFill rotWithShape=\"0\"><a:blip r:embed=\"" + image +
                                           "\"/><a:srcRect l=\"10000\" r=\"10%\"/><a:tile/></a:blipFill>");
    const auto& picture = std::get<PictureFill>(fill.content);
    EXPECT_EQ(picture.part, kSlidePart);
    EXPECT_EQ(picture.image, (PartReference{image, "ppt/media/image1.png", std::nullopt}));
    EXPECT_EQ(picture.crop, (ImageCrop{std::nullopt, 0.1, std::nullopt, 0.1}));
    EXPECT_TRUE(picture.isTiled);
    EXPECT_EQ(picture.rotateWithShape, false);
    EXPECT_NE(picture.rawXML.find("srcRect"), std::string::npos);
    EXPECT_TRUE(findings(reader).empty());

    // A linked picture is referenced, never fetched.
    const Fill linked = readFill(reader, "<a:blipFill><a:blip r:link=\"" + external + "\"/><a:srcRect/></a:blipFill>");
    const auto& linkedPicture = std::get<PictureFill>(linked.content);
    EXPECT_EQ(linkedPicture.image, (PartReference{external, std::nullopt, "https://example.com/a.png"}));
    // An empty srcRect gives a crop with no edges set, whereas the fill below without srcRect has
    // no crop at all.
    EXPECT_EQ(linkedPicture.crop, ImageCrop{});
    EXPECT_FALSE(linkedPicture.isTiled);

    const Fill bare = readFill(reader, "<a:blipFill><a:stretch/></a:blipFill>");
    EXPECT_EQ(std::get<PictureFill>(bare.content).image, std::nullopt);
    EXPECT_EQ(std::get<PictureFill>(bare.content).crop, std::nullopt);
    // The first warning comes from the linked picture and the second from the bare fill, because
    // both were read with the same reader.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{
                                    content("blipFill", "外部画像塗りは取得しません"),
                                    formatting("blipFill", "画像塗りの直接参照が省略されています。継承で補いません"),
                                }));

    // A fill whose image part is missing keeps its placement without a picture.
    builder.removePart("ppt/media/image1.png");
    // This second reader has to be made after the removal to see the package without its image;
    // `reader` was made before it and goes on serving the checks at the end.
    const auto lost = readerFor(builder);
    const Fill missing =
        readFill(lost, "<a:blipFill><a:blip r:embed=\"" + image + "\"/><a:srcRect l=\"10000\"/><a:tile/></a:blipFill>");
    EXPECT_EQ(std::get<PictureFill>(missing.content).image, std::nullopt);
    EXPECT_TRUE(std::get<PictureFill>(missing.content).isTiled);
    EXPECT_EQ(findings(lost),
              (std::vector<Finding>{content(
                  "blipFill", "画像パーツ ppt/media/image1.png がパッケージにないため画像塗りを表示できません")}));

    // Unlike a missing image part, a relationship of the wrong type or an unknown id is an error,
    // and its text names the offending id.
    for (const std::string& id : {hyperlink, std::string("rId99")})
        EXPECT_EQ(failure([&] { readFill(reader, "<a:blipFill><a:blip r:embed=\"" + id + "\"/></a:blipFill>"); }),
                  SlideError::invalidRelationship(std::string(kSlidePart), "型または参照先が不正: " + id));
    // The image reference is valid here, so the failure comes from the crop value, which is not a
    // number.
    EXPECT_EQ(failure([&] {
                  readFill(reader,
                           "<a:blipFill><a:blip r:embed=\"" + image + "\"/><a:srcRect t=\"ten\"/></a:blipFill>");
              }),
              SlideError::corruptedPackage("不正な画像crop: ppt/slides/slide1.xml"));
}

// ---- Lines -------------------------------------------------------------------------------------

TEST(PPTXStrokeReader, Lines) {
    struct Case {
        std::string xml;
        // No value means that the line is switched off, which differs from a default Stroke.
        std::optional<Stroke> stroke;
        std::vector<Finding> warnings;
    };
    // Reported once for the line element, even when cap, cmpd and an arrowhead width all occur
    // together.
    const std::string extra = "線の追加属性を原本で保持します";
    const std::string kept = "未対応の要素を原本に保持します";
    // Widths are EMU turned into points, 25400 / 12700 = 2, and an explicit 0 is kept. An
    // unreadable width, an unknown dash and an unknown arrowhead fall back to the defaults without
    // a warning. A gradient on a line is not applied, only reported. noFill ends the reading with
    // no stroke and no warnings, and for lines it counts in the presentation namespace too, unlike
    // in readFill.
    const Case cases[] = {
        {"<a:ln/>", Stroke{}, {}},
        {"<a:ln w=\"0\"/>", Stroke{Color::theme("tx1"), 0}, {}},
        {"<a:ln w=\"wide\"><a:solidFill/></a:ln>", Stroke{}, {}},
        {"<a:ln w=\"25400\" cap=\"rnd\" cmpd=\"dbl\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
         "<a:prstDash val=\"lgDashDot\"/><a:round/><a:headEnd type=\"triangle\" w=\"lg\"/><a:tailEnd "
         "type=\"oval\"/></a:ln>",
         Stroke{Color::rgb("FF0000"), 2, StrokeDash::lgDashDot, Arrowhead::triangle, Arrowhead::oval},
         {formatting("round", kept), formatting("ln", extra)}},
        {"<a:ln><a:prstDash val=\"wavy\"/><a:headEnd type=\"bird\"/><a:gradFill/><a:custDash/></a:ln>",
         Stroke{},
         {formatting("gradFill", kept), formatting("custDash", kept)}},
        {"<a:ln w=\"12700\" cap=\"flat\"><a:noFill/><a:round/></a:ln>", std::nullopt, {}},
        {"<a:ln><p:noFill/></a:ln>", std::nullopt, {}},
    };
    for (const auto& [xml, stroke, warnings] : cases) {
        // Made inside the loop so that the findings compared below belong to this case alone.
        const auto reader = oneSlideReader();
        EXPECT_EQ(reader.readStroke(fragment(xml).get(), kSlidePart), stroke) << xml;
        EXPECT_EQ(findings(reader), warnings) << xml;
    }
    // A missing a:ln, passed as null, gives no stroke, while the empty a:ln in the first case
    // gives a default one.
    EXPECT_EQ(oneSlideReader().readStroke(nullptr, kSlidePart), std::nullopt);
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_fill_reader_test
