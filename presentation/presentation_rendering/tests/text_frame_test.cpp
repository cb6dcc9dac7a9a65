#include "presentation/presentation_rendering/text_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_rendering/tests/canvas.h"
#include "presentation/presentation_rendering/text_building.h"

namespace quillary::layout::text_frame_test {
namespace {

using testing::Canvas;

const std::string marginNotice = "文字領域の余白が枠を超えています。余白を枠に合わせて縮めて描画します。";
const std::string emptyBoxNotice = "文字領域の余白が枠を超えています。文字を描画できません。";
const std::string ellipsisNotice = "縦方向の省略記号（ellipsis）は未対応です。枠でクリップして表示します。";
const std::string clipNotice = "文字が枠からはみ出すためクリップしました。フォント・継承書式・余白を確認してください。";

// Full blocks (U+2588) ink the whole advance of each character, which makes edges easy to find.
const std::string blocks = "\u2588\u2588\u2588\u2588";

LayoutText frameTextOf(std::vector<std::string> paragraphs, std::string anchor, bool wrap = true,
                       std::optional<LayoutTextOverflow> overflow = std::nullopt, std::string alignment = "l") {
    LayoutText text;
    for (auto& content : paragraphs) {
        LayoutRun run;
        run.text = std::move(content);
        run.fontFamily = "DejaVu Sans";
        run.fontSize = 18;
        LayoutParagraph paragraph;
        paragraph.runs.push_back(std::move(run));
        paragraph.alignment = alignment;
        text.paragraphs.push_back(std::move(paragraph));
    }
    text.verticalAlignment = std::move(anchor);
    text.wrap = wrap;
    text.overflow = overflow;
    return text;
}

TextLayoutSize suggestedOf(const LayoutText& text, double boxWidth) {
    return buildAttributedText(text, "", boxWidth).layout->suggestedSize();
}

std::vector<std::string> frameMessagesOf(const std::vector<RenderNotice>& notices) {
    std::vector<std::string> messages;
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.elementID, "text-1");
        messages.push_back(notice.message);
    }
    return messages;
}

// The box of dark pixels on the canvas.
struct Ink {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;  // right and bottom exclusive
    bool empty() const { return right < 0; }
};

Ink inkOf(const Canvas& canvas) {
    Ink ink;
    for (int y = 0; y < canvas.surface.height(); ++y) {
        for (int x = 0; x < canvas.surface.width(); ++x) {
            if (canvas.at(x, y).red >= 128) continue;
            ink.left = std::min(ink.left, x), ink.top = std::min(ink.top, y);
            ink.right = std::max(ink.right, x + 1), ink.bottom = std::max(ink.bottom, y + 1);
        }
    }
    return ink;
}

// Draws the text into a box whose top-left corner lies at (x, y) of a fresh canvas.
struct FrameDrawing {
    Canvas canvas;
    std::vector<std::string> messages;

    FrameDrawing(const LayoutText& text, LayoutSize box, double x = 0, double y = 0, int width = 300, int height = 200)
        : canvas(width, height) {
        GraphicsStateSaver saved(canvas.context);
        canvas.context.translate(x, y);
        messages = frameMessagesOf(drawTextFrame(text, canvas.context, "text-1", box));
    }
};

// Insets that leave no room shrink together, in proportion, until they take half of the box, and
// the text is drawn there with the margin notice; only a box without area draws nothing.
TEST(TextFrameTest, InsetsThatLeaveNoAreaShrinkAndTheTextIsDrawn) {
    auto text =
        frameTextOf({blocks}, "t", true,
                    LayoutTextOverflow{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::overflow});
    text.top = 10, text.bottom = 30;  // 40 pt of insets in a 20 pt high box: 2.5 and 7.5 are left
    FrameDrawing drawing(text, {100, 20}, 0, 50);
    EXPECT_EQ(drawing.messages, std::vector<std::string>{marginNotice});
    Ink ink = inkOf(drawing.canvas);
    ASSERT_FALSE(ink.empty());
    // The block starts at the shrunk top inset (2.5 pt into the box), not below the box.
    EXPECT_GE(ink.top, 50 + 2);
    EXPECT_LE(ink.top, 50 + 2 + 6);
    EXPECT_LT(ink.top, 50 + 10);

    // Left and right alike: the text wraps and is clipped in the shrunk inner area (30 to 90 pt
    // of the box). Exactly the width counts as no room too.
    auto across = frameTextOf({blocks}, "t");
    across.left = 60, across.right = 60;
    FrameDrawing sides(across, {120, 40}, 20, 20);
    EXPECT_EQ(sides.messages, std::vector<std::string>{marginNotice});
    Ink sideInk = inkOf(sides.canvas);
    ASSERT_FALSE(sideInk.empty());
    EXPECT_GE(sideInk.left, 20 + 30 - 1);
    EXPECT_LE(sideInk.right, 20 + 90 + 1);
    across.left = 60, across.right = 40;
    EXPECT_EQ(FrameDrawing(across, {100, 40}).messages.front(), marginNotice);

    // A box without area still draws nothing, with its own notice; an empty text says nothing.
    EXPECT_EQ(FrameDrawing(text, {100, 0}).messages, std::vector<std::string>{emptyBoxNotice});
    EXPECT_TRUE(inkOf(FrameDrawing(text, {100, 0}).canvas).empty());
    EXPECT_TRUE(FrameDrawing(LayoutText{}, {100, 40}).messages.empty());
}

TEST(TextFrameTest, AnchorsTheBlockOfSuggestedHeightRoundedUpPlusOne) {
    auto top = frameTextOf({blocks}, "t");
    const double block = std::ceil(suggestedOf(top, 200).height) + 1;
    const double inner = block + 20;  // room for 20 pt of offset at the bottom, 10 in the middle
    top.top = 5, top.left = 7, top.bottom = 3, top.right = 2;
    const LayoutSize box{200, inner + 8};
    FrameDrawing atTop(top, box);
    EXPECT_TRUE(atTop.messages.empty());
    Ink reference = inkOf(atTop.canvas);
    ASSERT_FALSE(reference.empty());
    EXPECT_GE(reference.left, 7);
    EXPECT_GE(reference.top, 5);

    for (auto [anchor, offset] : {std::pair{"ctr", 10}, {"b", 20}, {"x", 0}}) {
        auto text = top;
        text.verticalAlignment = anchor;
        FrameDrawing drawing(text, box);
        EXPECT_TRUE(drawing.messages.empty()) << anchor;
        for (int y = 0; y + offset < 200; ++y) {
            for (int x = 0; x < 300; x += 3) {
                ASSERT_EQ(drawing.canvas.at(x, y + offset), atTop.canvas.at(x, y))
                    << anchor << " at " << x << ", " << y;
            }
        }
    }
}

TEST(TextFrameTest, ABottomAnchoredTallBlockWithoutOverflowStartsAtTheTopAndIsClipped) {
    auto text = frameTextOf({blocks, blocks, blocks}, "b");
    const LayoutSize box{100, 30};
    ASSERT_GT(suggestedOf(text, 100).height, 31);
    FrameDrawing bottom(text, box, 50, 50);
    EXPECT_EQ(bottom.messages, std::vector<std::string>{clipNotice});
    Ink ink = inkOf(bottom.canvas);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.top, 50);
    EXPECT_LE(ink.bottom, 80);  // clipped at the box's bottom
    EXPECT_EQ(ink.bottom, 80);  // though the text goes on

    // Exactly as the same text anchored at the top.
    text.verticalAlignment = "t";
    FrameDrawing top(text, box, 50, 50);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; x += 2) ASSERT_EQ(bottom.canvas.at(x, y), top.canvas.at(x, y)) << x << ", " << y;
    }
}

TEST(TextFrameTest, OverflowSettingsDecideClippingAndTheNotices) {
    const LayoutTextOverflow free{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::overflow};
    auto text = frameTextOf({blocks, blocks, blocks}, "ctr", true, free);
    const LayoutSize box{100, 30};
    const double block = std::ceil(suggestedOf(text, 100).height) + 1;
    ASSERT_GT(block, 40);

    // A centred block keeps its negative offset and runs out above and below, unclipped.
    FrameDrawing centred(text, box, 50, 80);
    EXPECT_TRUE(centred.messages.empty());
    Ink ink = inkOf(centred.canvas);
    ASSERT_FALSE(ink.empty());
    EXPECT_LT(ink.top, 80 - 4);
    EXPECT_GT(ink.bottom, 110 + 4);
    EXPECT_NEAR(ink.top - 80, 110 - ink.bottom, 3);  // as much above as below

    // Vertical ellipsis is drawn clipped: its notice, and the clip notice when too tall.
    text.overflow = LayoutTextOverflow{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::ellipsis};
    FrameDrawing ellipsis(text, box, 50, 80);
    EXPECT_EQ(ellipsis.messages, (std::vector<std::string>{ellipsisNotice, clipNotice}));
    ink = inkOf(ellipsis.canvas);
    EXPECT_GE(ink.top, 80);
    EXPECT_LE(ink.bottom, 110);

    auto oneLine = frameTextOf({blocks}, "t", true, text.overflow);
    EXPECT_EQ(FrameDrawing(oneLine, {100, block}).messages, std::vector<std::string>{ellipsisNotice});

    // Vertical clip alone: the horizontal run-out of an unwrapped line is left to the canvas.
    auto wide =
        frameTextOf({blocks + blocks + blocks}, "t", false,
                    LayoutTextOverflow{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::clip});
    FrameDrawing wideDrawing(wide, {60, 40}, 20, 20);
    EXPECT_TRUE(wideDrawing.messages.empty());
    ink = inkOf(wideDrawing.canvas);
    EXPECT_GT(ink.right, 20 + 60 + 20);
}

TEST(TextFrameTest, UnwrappedAlignedLinesWiderThanTheBoxShiftByTheFullExcess) {
    const std::string line = blocks + blocks + blocks;
    const LayoutTextOverflow free{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::overflow};
    const LayoutSize box{100, 40};
    auto right = frameTextOf({line}, "t", false, free, "r");
    const double width = suggestedOf(right, 100).width;
    ASSERT_GT(width, 100);

    // Unclipped, the line ends at the inner right edge and starts the excess left of the box.
    right.left = 10, right.right = 20;
    FrameDrawing shifted(right, box, 150, 50, 400);
    Ink ink = inkOf(shifted.canvas);
    EXPECT_NEAR(ink.right, 150 + 80, 1);
    EXPECT_NEAR(ink.left, 150 + 80 - width, 1.5);

    // Centred: half the excess on each side.
    auto centre = right;
    centre.paragraphs[0].alignment = "ctr";
    ink = inkOf(FrameDrawing(centre, box, 150, 50, 400).canvas);
    EXPECT_NEAR((ink.left + ink.right) * 0.5, 150 + 10 + 35, 1.5);

    // Clipped both ways: ink from the inner left edge to the inner right edge, with the notice.
    right.overflow.reset();
    FrameDrawing clipped(right, box, 150, 50, 400);
    EXPECT_EQ(clipped.messages, std::vector<std::string>{clipNotice});
    ink = inkOf(clipped.canvas);
    EXPECT_EQ(ink.left, 160);
    EXPECT_EQ(ink.right, 230);

    // A left-aligned line starts at the inner left edge whatever its width.
    auto left = right;
    left.paragraphs[0].alignment = "l";
    left.overflow = free;
    ink = inkOf(FrameDrawing(left, box, 150, 50, 400).canvas);
    EXPECT_NEAR(ink.left, 160, 1);
}

TEST(TextFrameTest, TextWithinOnePointOfTheInnerAreaIsNotReportedAsClipped) {
    auto tall = frameTextOf({blocks, blocks}, "t");
    const double height = suggestedOf(tall, 200).height;
    auto wide = frameTextOf({blocks + blocks}, "t", false);
    const double width = suggestedOf(wide, 100).width;
    struct Case {
        const LayoutText* text;
        LayoutSize box;
        bool clipped;
    };
    const Case cases[] = {
        {&tall, {200, height}, false}, {&tall, {200, height - 0.9}, false}, {&tall, {200, height - 1.1}, true},
        {&wide, {width, 100}, false},  {&wide, {width - 0.9, 100}, false},  {&wide, {width - 1.1, 100}, true},
    };
    for (const auto& c : cases) {
        auto messages = FrameDrawing(*c.text, c.box).messages;
        EXPECT_EQ(messages, c.clipped ? std::vector<std::string>{clipNotice} : std::vector<std::string>{})
            << c.box.width << " × " << c.box.height;
    }
}

TEST(TextFrameTest, LeavesTheContextAsItWas) {
    Canvas canvas(100, 100);
    canvas.context.clipRect({0, 0, 80, 80});
    auto text = frameTextOf({blocks, blocks, blocks}, "b");
    drawTextFrame(text, canvas.context, "text-1", {50, 20});
    // The text's clip and translation are gone: a fill covers the canvas's own clip.
    canvas.context.fillRect({0, 0, 100, 100}, GraphicsColor{1, 0, 0, 1});
    EXPECT_PIXEL(canvas, 79, 79, testing::hexPixel("FF0000"));
    EXPECT_PIXEL(canvas, 85, 85, testing::whitePixel);
    canvas.context.checkStatus();

    // Odd boxes and insets draw nothing odd and leave the context usable.
    for (double value : {std::nan(""), double(INFINITY), -double(INFINITY), -5.0, 1e12}) {
        auto odd = text;
        odd.left = value;
        drawTextFrame(odd, canvas.context, "text-1", {50, 20});
        drawTextFrame(text, canvas.context, "text-1", {value, value});
        canvas.context.checkStatus();
    }
}

}  // namespace
}  // namespace quillary::layout::text_frame_test
