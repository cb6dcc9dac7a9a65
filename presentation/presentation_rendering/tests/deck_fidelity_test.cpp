// Small decks written with the test-side PPTX builder, read, laid out and drawn end to end: each
// shows one way a real deck's page once came out plainly wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"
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

}  // namespace
}  // namespace quillary::layout::deck_fidelity_test
