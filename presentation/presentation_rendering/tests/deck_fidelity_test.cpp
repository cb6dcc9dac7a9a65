// Small decks written with the test-side PPTX builder, read, laid out and drawn end to end: each
// shows one way a real deck's page once came out plainly wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"
#include "presentation/presentation_rendering/text_building.h"
#include "presentation/presentation_rendering/text_fitting.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout::deck_fidelity_test {
namespace {

using slides::testing::PPTXBuilder;
using testing::Canvas;
using testing::Pixel;

constexpr std::int64_t emu = 12'700;  // per point

std::string points(double value) { return std::to_string(static_cast<std::int64_t>(value * emu)); }

LayoutDocument laidOut(const PPTXBuilder& deck) {
    slides::Presentation presentation = SlideFacade::read(slides::SharedBytes(deck.build())).presentation;
    return LayoutEngine::layout(presentation, "deck",
                                LayoutOptions(64 << 20, 100'000, 128 << 20, Date(0), "ja_JP", "Asia/Tokyo"));
}

// The first slide drawn at one pixel per point on a white canvas of the slide's size.
struct DrawnDeck {
    LayoutDocument document;
    Canvas canvas;
    std::vector<RenderNotice> notices;

    explicit DrawnDeck(const PPTXBuilder& deck, TextLayoutPolicy policy = TextLayoutPolicy::preserveLayout)
        : document(laidOut(deck)), canvas(960, 540) {
        notices = SlideRenderer::drawSlide(document.slides.at(0), document.assets, canvas.context, false, policy,
                                           std::nullopt);
    }

    bool noticed(const std::string& message) const {
        for (const RenderNotice& notice : notices) {
            if (notice.message == message) return true;
        }
        return false;
    }
    // Pixels of the rectangle darker than mid-grey in every channel.
    int dark(int x0, int y0, int x1, int y1) const {
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const Pixel p = canvas.at(x, y);
                count += p.red < 128 && p.green < 128 && p.blue < 128;
            }
        }
        return count;
    }
    bool isRed(int x, int y) const {
        const Pixel p = canvas.at(x, y);
        return p.red > 200 && p.green < 100 && p.blue < 100;
    }
};

std::string frame(double x, double y, double width, double height) {
    return "<a:off x=\"" + points(x) + "\" y=\"" + points(y) + "\"/><a:ext cx=\"" + points(width) + "\" cy=\"" +
           points(height) + "\"/>";
}

// A shape at the frame, with a red outline of that width (points) and dash, no fill, no text.
std::string outlinedShape(int id, const std::string& preset, const std::string& xfrm, double lineWidth,
                          const std::string& dash = "solid") {
    const std::string number = std::to_string(id);
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + number + "\" name=\"Shape " + number +
           "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>" + xfrm + "</a:xfrm><a:prstGeom prst=\"" + preset +
           "\"><a:avLst/></a:prstGeom><a:noFill/><a:ln w=\"" + points(lineWidth) +
           "\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:prstDash val=\"" + dash +
           "\"/></a:ln></p:spPr></p:sp>";
}

// A group placing a child space of chW × chH at (x, y) with the size w × h.
std::string group(int id, double x, double y, double w, double h, double chW, double chH, const std::string& members) {
    const std::string number = std::to_string(id);
    return "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"" + number + "\" name=\"Group " + number +
           "\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm>" + frame(x, y, w, h) +
           "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"" + points(chW) + "\" cy=\"" + points(chH) +
           "\"/></a:xfrm></p:grpSpPr>" + members + "</p:grpSp>";
}

// ---- Text in boxes smaller than their insets ------------------------------------------------

// A label 30 × 6 pt with the default insets (7.2 pt left and right, 3.6 pt top and bottom): the
// insets shrink to half the box, the text is drawn, and the notice stays.
TEST(DeckFidelityTest, TextIsDrawnWhenTheInsetsExceedTheBox) {
    PPTXBuilder deck;
    deck.addSlide(
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Label\"/><p:cNvSpPr "
        "txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>" +
        frame(100, 100, 30, 6) +
        "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap=\"none\"/>"
        "<a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\" sz=\"600\"><a:latin typeface=\"DejaVu Sans\"/></a:rPr>"
        "<a:t>\u2588\u2588\u2588</a:t></a:r></a:p></p:txBody></p:sp>");
    DrawnDeck drawn(deck);
    EXPECT_TRUE(drawn.noticed("文字領域の余白が枠を超えています。余白を枠に合わせて縮めて描画します。"));
    EXPECT_FALSE(drawn.noticed("文字領域の余白が枠を超えています。文字を描画できません。"));
    EXPECT_GT(drawn.dark(95, 95, 140, 115), 20);
}

// ---- Strokes of group members ---------------------------------------------------------------

// Office lays group members out in the group's child space but measures their lines in the
// slide's points: a 2 pt outline of a member of a group scaled 200 times stays 2 pt (such
// outlines once painted whole groups red), also when the group scales one way only.
TEST(DeckFidelityTest, GroupMembersStrokeInSlidePoints) {
    PPTXBuilder deck;
    deck.addSlide(group(10, 100, 100, 200, 200, 1, 1, outlinedShape(11, "rect", frame(0, 0, 1, 1), 2)) +
                  group(20, 500, 100, 200, 100, 1, 100, outlinedShape(21, "ellipse", frame(0, 0, 1, 100), 2)));
    DrawnDeck drawn(deck);
    // The outline lies on the edge; inside, a few points in, the page stays white.
    EXPECT_TRUE(drawn.isRed(100, 200));
    EXPECT_TRUE(drawn.isRed(200, 300 - 1));
    EXPECT_PIXEL(drawn.canvas, 104, 200, testing::whitePixel);
    EXPECT_PIXEL(drawn.canvas, 200, 200, testing::whitePixel);
    // Scaled across only: the ellipse's line is as thick at its left end as at its top.
    int across = 0, down = 0;
    for (int x = 495; x < 520; ++x) across += drawn.isRed(x, 150);
    for (int y = 95; y < 120; ++y) down += drawn.isRed(600, y);
    EXPECT_GE(across, 1);
    EXPECT_LE(across, 4);
    EXPECT_GE(down, 1);
    EXPECT_LE(down, 4);
}

// Dashes and line ends are points of the slide too: a 2 pt dashed line ("dash": 4 on, 3 off, in
// line widths) 280 pt long in a group scaled ten times has about 20 dashes, not 2, and a head
// 6 pt long and wide, not 60.
TEST(DeckFidelityTest, GroupMembersDashAndEndTheirLinesInSlidePoints) {
    const std::string line =
        "<p:cxnSp><p:nvCxnSpPr><p:cNvPr id=\"11\" name=\"Line\"/><p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr><p:spPr>"
        "<a:xfrm>" +
        frame(0, 10, 28, 0) + "</a:xfrm><a:prstGeom prst=\"line\"><a:avLst/></a:prstGeom><a:ln w=\"" + points(2) +
        "\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:prstDash val=\"dash\"/><a:tailEnd "
        "type=\"triangle\"/></a:ln></p:spPr></p:cxnSp>";
    PPTXBuilder deck;
    deck.addSlide(group(10, 100, 100, 300, 200, 30, 20, line));
    DrawnDeck drawn(deck);
    int dashes = 0;
    bool inDash = false;
    for (int x = 100; x < 360; ++x) {
        const bool red = drawn.isRed(x, 200);
        dashes += red && !inDash;
        inDash = red;
    }
    EXPECT_GE(dashes, 15);
    EXPECT_LE(dashes, 22);
    // The head at the end is 3 line widths (6 pt) long and wide: around it the page is white.
    EXPECT_TRUE(drawn.isRed(378, 200));
    EXPECT_PIXEL(drawn.canvas, 375, 200 - 8, testing::whitePixel);
    EXPECT_PIXEL(drawn.canvas, 365, 200 + 4, testing::whitePixel);
}

// ---- Tables --------------------------------------------------------------------------------

std::string tableCell(const std::string& text, const std::string& properties = "") {
    return "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\" sz=\"1200\"><a:latin "
           "typeface=\"DejaVu Sans\"/></a:rPr><a:t>" +
           text + "</a:t></a:r></a:p></a:txBody><a:tcPr" + properties + "/></a:tc>";
}

// A table frame at (100, 100) with one column of that width and rows of those heights (points).
std::string tableOf(double columnWidth, const std::vector<std::pair<double, std::string>>& rows) {
    double height = 0;
    std::string body;
    for (const auto& [rowHeight, cells] : rows) {
        height += rowHeight;
        body += "<a:tr h=\"" + points(rowHeight) + "\">" + cells + "</a:tr>";
    }
    return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"3\" name=\"Table\"/><p:cNvGraphicFramePr/><p:nvPr/>"
           "</p:nvGraphicFramePr><p:xfrm>" +
           frame(100, 100, columnWidth, height) +
           "</p:xfrm><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\"><a:tbl>"
           "<a:tblPr/><a:tblGrid><a:gridCol w=\"" +
           points(columnWidth) + "\"/></a:tblGrid>" + body + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
}

const LayoutNode& nodeOf(const std::vector<LayoutNode>& nodes, const std::string& id) {
    for (const LayoutNode& node : nodes) {
        if (node.id == id) return node;
    }
    throw std::runtime_error("no node " + id);
}

// In DrawingML a row's height is its least: a cell of four lines in a row stored 20 pt high
// grows its row under every policy, and the row below moves down instead of being overdrawn.
TEST(DeckFidelityTest, TableRowsGrowToTheirTextUnderEveryPolicy) {
    PPTXBuilder deck;
    deck.addSlide(
        tableOf(100, {{20, tableCell("one two three four five six seven eight nine ten")}, {20, tableCell("Below")}}));
    const LayoutDocument document = laidOut(deck);
    const LayoutSlide& slide = document.slides.at(0);
    for (TextLayoutPolicy policy : allTextLayoutPolicies) {
        SCOPED_TRACE(rawValue(policy));
        const PreparedNodes prepared = prepareText(slide, policy);
        const LayoutNode& first = nodeOf(prepared.nodes, "3/0/0");
        const LayoutNode& below = nodeOf(prepared.nodes, "3/1/0");
        EXPECT_GT(first.size.height, 50);
        EXPECT_NEAR(below.transform.apply(0, 0).y, 100 + first.size.height, 1e-9);
        EXPECT_LT(below.size.height, 30);                          // one line of its own
        EXPECT_EQ(first.text, nodeOf(slide.nodes, "3/0/0").text);  // grown, not shrunk
    }
    DrawnDeck drawn(deck);
    EXPECT_FALSE(
        drawn.noticed("文字が枠からはみ出すためクリップしました。フォント・継承書式・余白を確認してください。"));
}

// Cell text turned a quarter is drawn turned: its ink runs down the cell, and the row takes its
// line's length.
TEST(DeckFidelityTest, TurnedCellTextIsDrawnTurned) {
    const std::string blocks = "\u2588\u2588\u2588\u2588\u2588\u2588";
    for (const std::string vert : {"vert", "vert270"}) {
        SCOPED_TRACE(vert);
        PPTXBuilder deck;
        deck.addSlide(tableOf(40, {{10, tableCell(blocks, " vert=\"" + vert + "\"")}}));
        DrawnDeck drawn(deck);
        int left = 960, right = 0, top = 540, bottom = 0;
        for (int y = 0; y < 540; ++y) {
            for (int x = 0; x < 960; ++x) {
                if (drawn.dark(x, y, x + 1, y + 1) == 0) continue;
                left = std::min(left, x), right = std::max(right, x + 1);
                top = std::min(top, y), bottom = std::max(bottom, y + 1);
            }
        }
        ASSERT_LT(left, right);
        EXPECT_GT(bottom - top, 3 * (right - left));  // six blocks one above the other
        EXPECT_GE(left, 100);
        EXPECT_LE(right, 140);
        EXPECT_GE(top, 100);
        const LayoutNode& cell =
            nodeOf(prepareText(drawn.document.slides.at(0), TextLayoutPolicy::preserveLayout).nodes, "3/0/0");
        EXPECT_GT(cell.size.height, bottom - top);  // the row grew to the line
    }
}

// ---- Fills that keep the slide legible ---------------------------------------------------------

// A PNG of one colour.
Bytes plainPNG(std::uint8_t red, std::uint8_t green, std::uint8_t blue, int side = 16) {
    Pixels pixels{{side, side}, 3, {}};
    for (int i = 0; i < side * side; ++i) pixels.data.insert(pixels.data.end(), {red, green, blue});
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::png, 1).value();
}

std::string whiteTitle(int id, double x, double y) {
    const std::string number = std::to_string(id);
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + number + "\" name=\"Title " + number +
           "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>" + frame(x, y, 300, 60) +
           "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>"
           "<a:p><a:r><a:rPr lang=\"en-US\" sz=\"3600\"><a:solidFill><a:srgbClr val=\"FFFFFF\"/></a:solidFill>"
           "<a:latin typeface=\"DejaVu "
           "Sans\"/></a:rPr><a:t>\u2588\u2588\u2588\u2588</a:t></a:r></a:p></p:txBody></p:sp>";
}

int whitePixels(const DrawnDeck& drawn, int x0, int y0, int x1, int y1) {
    return drawn.canvas.count(testing::whitePixel, x0, y0, x1, y1, 8);
}

// A light title on the master's dark picture background stays on a dark page, and so does one on
// a shape tiled with that picture: the picture is drawn, not left white.
TEST(DeckFidelityTest, LightTitlesOnDarkPictureBackgroundsStayLegible) {
    PPTXBuilder deck;
    const std::string night = deck.addRelationship(PPTXBuilder::masterPath(), "image", "../media/night.png");
    deck.setPart("ppt/media/night.png", plainPNG(0x10, 0x20, 0x40));
    deck.masterShapes("");
    const int slide = deck.addSlide(whiteTitle(2, 100, 100));
    const std::string tile = deck.addImage(slide, plainPNG(0x30, 0x10, 0x10), "png");
    deck.setPart(
        deck.slidePath(slide),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:sld "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree><p:nvGrpSpPr>"
        "<p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
            whiteTitle(2, 100, 100) +
            "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Tiled\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>"
            "<a:xfrm>" +
            frame(500, 300, 300, 150) +
            "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:blipFill><a:blip r:embed=\"" + tile +
            "\"/><a:tile sx=\"50%\" sy=\"50%\"/></a:blipFill></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>"
            "<a:p><a:r><a:rPr lang=\"en-US\" sz=\"3600\"><a:solidFill><a:srgbClr val=\"FFFFFF\"/>"
            "</a:solidFill><a:latin typeface=\"DejaVu Sans\"/></a:rPr><a:t>\u2588\u2588</a:t></a:r></a:p>"
            "</p:txBody></p:sp></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>");
    std::string master;
    {
        const auto parts = deck.parts();
        const auto& bytes = parts.at(PPTXBuilder::masterPath());
        master.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const std::string reference = "<p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>";
    ASSERT_NE(master.find(reference), std::string::npos);
    master.replace(master.find(reference), reference.size(),
                   "<p:bg><p:bgPr><a:blipFill><a:blip r:embed=\"" + night +
                       "\"/><a:stretch><a:fillRect/></a:stretch></a:blipFill><a:effectLst/></p:bgPr></p:bg>");
    deck.setPart(PPTXBuilder::masterPath(), master);

    DrawnDeck drawn(deck);
    EXPECT_PIXEL(drawn.canvas, 20, 20, (Pixel{0x10, 0x20, 0x40, 255}));  // the night sky, not white
    EXPECT_PIXEL(drawn.canvas, 940, 520, (Pixel{0x10, 0x20, 0x40, 255}));
    EXPECT_GT(whitePixels(drawn, 100, 100, 400, 160), 1000);               // the title shows
    EXPECT_PIXEL(drawn.canvas, 790, 440, (Pixel{0x30, 0x10, 0x10, 255}));  // the tiled shape
    EXPECT_GT(whitePixels(drawn, 500, 300, 800, 450), 500);
    for (const RenderNotice& notice : drawn.notices) EXPECT_EQ(notice.message.find("塗り"), std::string::npos);
}

// A picture whose image part the package lacks costs that picture: its place is drawn as the
// placeholder box and the rest of the slide as usual.
TEST(DeckFidelityTest, APictureWhoseImagePartIsMissingShowsItsPlace) {
    PPTXBuilder deck;
    const int slide = deck.addSlide();
    const std::string image = deck.addImage(slide, plainPNG(0, 0, 0));
    deck.setPart(
        deck.slidePath(slide),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:sld "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree><p:nvGrpSpPr>"
        "<p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/><p:pic><p:nvPicPr>"
        "<p:cNvPr id=\"4\" name=\"Photo\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"" +
            image + "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm>" +
            frame(100, 100, 200, 150) + "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>" +
            outlinedShape(5, "rect", frame(500, 100, 100, 100), 2) +
            "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>");
    deck.removePart("ppt/media/image1.png");
    DrawnDeck drawn(deck);
    // The placeholder's grey F3F5F8 fills the picture's box; the other shape is drawn.
    EXPECT_PIXEL(drawn.canvas, 250, 200, (Pixel{0xF3, 0xF5, 0xF8, 255}));
    EXPECT_TRUE(drawn.isRed(500, 150));
    bool placeholderNotice = false;
    for (const LayoutNotice& notice : drawn.document.slides.at(0).notices)
        placeholderNotice = placeholderNotice || (notice.code == "layout.unsupported" && notice.elementID == "4");
    EXPECT_TRUE(placeholderNotice);
    bool readerNotice = false;
    for (const LayoutNotice& notice : drawn.document.notices)
        readerNotice = readerNotice || notice.message.find("ppt/media/image1.png") != std::string::npos;
    EXPECT_TRUE(readerNotice);
}

// Theme fonts resolve through the stand-ins like any family: the minor font Calibri is set in
// Carlito, Arial in Liberation Sans, and the major font Calibri Light, bound to no stand-in, falls
// back to the interface font.
TEST(DeckFidelityTest, ThemeAndOfficeFontsTakeTheirInstalledStandIns) {
    auto run = [](const std::string& typeface, const std::string& text) {
        return "<a:r><a:rPr lang=\"en-US\" sz=\"2400\"><a:latin typeface=\"" + typeface + "\"/></a:rPr><a:t>" + text +
               "</a:t></a:r>";
    };
    PPTXBuilder deck;
    deck.addSlide(slides::testing::textShape(2, "<a:p>" + run("+mn-lt", "minor") + "</a:p><a:p>" +
                                                    run("+mj-lt", "major") + "</a:p><a:p>" + run("Arial", "arial") +
                                                    "</a:p>"));
    DrawnDeck drawn(deck);
    EXPECT_TRUE(drawn.noticed("フォント Calibri がないため、字幅の互換な Carlito を使用しました。"));
    EXPECT_TRUE(drawn.noticed("フォント Arial がないため、字幅の互換な LiberationSans を使用しました。"));
    EXPECT_TRUE(drawn.noticed("フォント Calibri Light または必要な字形が使えないため、DejaVuSans を使用しました。"));
    const LayoutNode& text = nodeOf(drawn.document.slides.at(0).nodes, "2");
    ASSERT_TRUE(text.text);
    const BuiltAttributedText built = buildAttributedText(*text.text, "2", text.size.width);
    std::vector<std::string> faces;
    for (const auto& run : built.text.runs()) {
        if (run.attributes.font) faces.push_back(run.attributes.font->postScriptName());
    }
    EXPECT_NE(std::find(faces.begin(), faces.end(), "Carlito"), faces.end());
    EXPECT_NE(std::find(faces.begin(), faces.end(), "LiberationSans"), faces.end());
}

}  // namespace
}  // namespace quillary::layout::deck_fidelity_test
