/*
 * Checks how text and boxes are brought together when the text is too large. Table rows grow
 * first; after that the policy leaves the nodes alone, shrinks their text or enlarges their boxes.
 * Helpers build slides from a few defaults, and many expected results come from calling the lower
 * steps directly, such as growTableRows, shrinkText and suggestedTextSize, so the tests tie
 * prepareText to its parts. Notices are compared by exact text and order, under the node's source
 * element ID.
 */
#include "presentation/presentation_rendering/text_fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_model/notice_number.h"

namespace quillary::layout::text_fitting_test {
namespace {

// Goes with text that does not fit even at 1 %. It is then returned at its original size, to be
// clipped, and not at 1 %.
const std::string floorNotice = "文字が縮小率1%でも領域に収まらないため、原本の文字サイズでクリップします。";
// Comes in addition to the growth notice and after it; the box grows all the same.
const std::string offSlideNotice = "拡張後の文字領域がスライドの外にはみ出します。スライドの境界でクリップします。";
// Goes with a node left exactly as it was, because the size its text needs is beyond the limit.
const std::string limitNotice = "文字に必要な領域が上限を超えるため、元の寸法で描画します。";
// Also leaves the node unchanged, here because the transform computed for the grown box is
// unusable.
const std::string transformNotice = "文字領域の拡張後の座標が不正なため、元の寸法で描画します。";

// Takes a whole percentage; the caller cuts off the fraction, so a factor of 0.537 reads 53%.
std::string shrinkNotice(int percentage) {
    return "レイアウトと余白を維持し、文字を" + std::to_string(percentage) + "%へ縮小しました。";
}

// Both sizes arrive already formatted as "width × height" with one decimal, as in "100.0 × 20.0".
std::string growthNotice(const std::string& from, const std::string& to) {
    return "文字サイズを維持し、領域を" + from + " → " + to + " ptへ拡張しました。周囲の要素は移動しません。";
}

// Makes one paragraph with a single run from each string. Insets stay at their defaults, and tests
// that need them set them on the result.
LayoutText fittingTextOf(std::vector<std::string> paragraphs, bool wrap = true, double size = 18) {
    LayoutText text;
    for (auto& content : paragraphs) {
        LayoutRun run;
        run.text = std::move(content);
        run.fontFamily = "DejaVu Sans";
        run.fontSize = size;
        LayoutParagraph paragraph;
        paragraph.runs.push_back(std::move(run));
        paragraph.alignment = "l";
        text.paragraphs.push_back(std::move(paragraph));
    }
    text.verticalAlignment = "t";
    text.wrap = wrap;
    return text;
}

// Takes the width of the whole box but returns the size of the text without its insets, so callers
// add those themselves. The optional is dereferenced, so the text must have content to measure.
TextLayoutSize measuredOf(const LayoutText& text, double boxWidth) { return *suggestedTextSize(text, boxWidth); }

// The source element ID is the ID with "element-" in front, and that longer form is what notices
// carry.
LayoutNode textNodeOf(std::string id, LayoutSize size, LayoutText text,
                      LayoutTransform transform = LayoutTransform::translation(10, 10)) {
    return LayoutNode(id, "element-" + id, id, size, transform, LayoutContent::shape(LayoutShape::rectangle),
                      std::nullopt, std::nullopt, std::move(text));
}

LayoutSlide slideOf(std::vector<LayoutNode> nodes, LayoutSize size = {720, 540}) {
    LayoutSlide slide;
    slide.id = "slide-1";
    slide.size = size;
    slide.nodes = std::move(nodes);
    return slide;
}

// Joins ID and message so that one comparison covers both, along with their order.
std::vector<std::string> noticeTexts(const std::vector<RenderNotice>& notices) {
    std::vector<std::string> texts;
    for (const auto& notice : notices) texts.push_back(notice.elementID + ": " + notice.message);
    return texts;
}

// At 18 pt this overflows a box of 100 × 30, wrapped or not.
const char* const longText =
    "The quick brown fox jumps over the lazy dog and keeps running across the wide green field.";

TEST(TextFittingTest, PreserveLayoutReturnsTheNodesAsTheyAre) {
    auto slide = slideOf({textNodeOf("a", {50, 10}, fittingTextOf({longText})),
                          textNodeOf("b", {700, 100}, fittingTextOf({"Short"}, false))});
    // The row is 100 pt high and its cell holds one short line, so the growth of rows changes
    // nothing and the whole node list can be compared. The other node's text overflows by far and
    // must still come back untouched.
    slide.nodes[1].tableCell = LayoutTableCell{"t", 0, 1, 0};
    slide.tables = std::vector<LayoutTable>{LayoutTable{"t", 700, {100}, {}, 0, false, false}};
    auto prepared = prepareText(slide, TextLayoutPolicy::preserveLayout);
    EXPECT_EQ(prepared.nodes, slide.nodes);
    EXPECT_TRUE(prepared.notices.empty());
}

// A row's stored height is its least: under every policy rows grow to their cells' text first
// (their cells overlapped the next row before), while text boxes keep what the policy says.
TEST(TextFittingTest, EveryPolicyGrowsTableRowsFirst) {
    // The first node is a free text box; the other two are cells of rows 0 and 1, the lower one
    // placed at 10 + 20 = 30.
    auto slide = slideOf({textNodeOf("a", {100, 30}, fittingTextOf({longText})),
                          textNodeOf("b", {100, 20}, fittingTextOf({longText})),
                          textNodeOf("c", {100, 20}, fittingTextOf({"Below"}), LayoutTransform::translation(10, 30))});
    slide.nodes[1].tableCell = LayoutTableCell{"t", 0, 1, 0};
    slide.nodes[2].tableCell = LayoutTableCell{"t", 1, 1, 0};
    slide.tables = std::vector<LayoutTable>{LayoutTable{"t", 100, {20, 20}, {}, 0, false, false}};
    // Row growth on its own is the reference that the result under each policy is compared with.
    const PreparedNodes rows = growTableRows(slide);
    // If the row had not grown, the comparisons below would also hold for code that does nothing.
    ASSERT_GT(rows.nodes[1].size.height, 20);
    for (auto policy : allTextLayoutPolicies) {
        SCOPED_TRACE(rawValue(policy));
        auto prepared = prepareText(slide, policy);
        EXPECT_EQ(prepared.nodes[1].size, rows.nodes[1].size);
        EXPECT_EQ(prepared.nodes[2].transform, rows.nodes[2].transform);  // the row below moves down
        EXPECT_EQ(prepared.nodes[1].text, slide.nodes[1].text);           // the grown cell fits as it is
        // Notices about rows come before those of the policy, since the rows are handled first.
        EXPECT_EQ(prepared.notices.front(), rows.notices.front());
    }
    // The free text box overflows too, but without a table row to grow it keeps its size under
    // this policy.
    EXPECT_EQ(prepareText(slide, TextLayoutPolicy::preserveLayout).nodes[0], slide.nodes[0]);
}

// Font sizes, the end run's included, and distances in points are multiplied. Percentages and line
// multiples are not, since they already follow the font size and would shrink twice. Insets,
// margin and indent belong to the layout and stay.
TEST(TextFittingTest, ScaledTextScalesSizesAndPointSpacingOnly) {
    LayoutText text = fittingTextOf({"A", "B"});
    text.top = 3, text.left = 4, text.bottom = 5, text.right = 6;
    auto& first = text.paragraphs[0];
    first.spaceBefore = 10, first.spaceAfter = 20, first.lineSpacing = 1.5, first.leftMargin = 7, first.indent = -3;
    first.lineSpacingValue = LayoutSpacing::points(24);
    first.spaceBeforeValue = LayoutSpacing::percentage(0.5);
    first.spaceAfterValue = LayoutSpacing::points(6);
    first.endRun = first.runs[0];
    first.endRun->fontSize = 30;
    text.paragraphs[1].lineSpacingValue = LayoutSpacing::percentage(1.2);
    text.paragraphs[1].spaceBeforeValue = LayoutSpacing::points(8);

    // Starts as a full copy and changes only what should scale, so comparing the whole text also
    // proves that every other field stayed. At 0.5 the 24 pt line spacing becomes 12, while the 50
    // % before the paragraph remains.
    LayoutText expected = text;
    auto& scaled = expected.paragraphs[0];
    scaled.runs[0].fontSize = 9, scaled.endRun->fontSize = 15;
    scaled.spaceBefore = 5, scaled.spaceAfter = 10;
    scaled.lineSpacingValue = LayoutSpacing::points(12);
    scaled.spaceAfterValue = LayoutSpacing::points(3);
    expected.paragraphs[1].runs[0].fontSize = 9;
    expected.paragraphs[1].spaceBeforeValue = LayoutSpacing::points(4);
    EXPECT_EQ(scaledText(text, 0.5), expected);
    EXPECT_EQ(scaledText(text, 1), text);
}

TEST(TextFittingTest, ShrinkingLeavesFittingTextAndBoxesWithoutRoom) {
    auto text = fittingTextOf({"Short"});
    auto fits = shrinkText(text, "e", {200, 100});
    EXPECT_EQ(fits.text, text);
    EXPECT_TRUE(fits.notices.empty());

    // Insets that exceed the box: nothing to fit into, nothing said (drawing says it).
    auto crowded = fittingTextOf({longText});
    // 60 + 50 = 110 is more than the width of 100, so no room is left across.
    crowded.left = 60, crowded.right = 50;
    auto left = shrinkText(crowded, "e", {100, 40});
    EXPECT_EQ(left.text, crowded);
    EXPECT_TRUE(left.notices.empty());
    // The same in height: 30 + 30 against a box 40 pt high.
    crowded.left = crowded.right = 0, crowded.top = 30, crowded.bottom = 30;
    EXPECT_TRUE(shrinkText(crowded, "e", {100, 40}).notices.empty());
    // Under both policies such a node passes through unchanged. Growth does not widen the box to
    // make room for the insets either.
    for (auto policy : {TextLayoutPolicy::fitTextToLayout, TextLayoutPolicy::fitLayoutToText}) {
        auto wide = fittingTextOf({longText});
        wide.left = 60, wide.right = 50;
        auto slide = slideOf({textNodeOf("a", {100, 40}, wide)});
        auto prepared = prepareText(slide, policy);
        EXPECT_EQ(prepared.nodes, slide.nodes);
        EXPECT_TRUE(prepared.notices.empty());
    }

    // A box in which even 1 % does not fit (the block is at least 1 pt plus 1 tall).
    auto tiny = shrinkText(fittingTextOf({"Short"}), "e", {200, 1.5});
    // The text comes back at full size, since shrinking it to 1 % would leave it unreadable and
    // still too tall.
    EXPECT_EQ(tiny.text, fittingTextOf({"Short"}));
    ASSERT_EQ(tiny.notices.size(), 1u);
    EXPECT_EQ(tiny.notices[0].elementID, "e");
    EXPECT_EQ(tiny.notices[0].message, floorNotice);
}

TEST(TextFittingTest, ShrinkingTakesTheLastFittingBisectionStep) {
    // Boxes of several heights for three wrapped paragraphs, with insets.
    auto text = fittingTextOf({longText, "Second paragraph", "Third"});
    text.top = 4, text.bottom = 6, text.left = 5, text.right = 5;
    text.paragraphs[1].spaceBeforeValue = LayoutSpacing::points(12);
    // The search runs between 0.01 and 1. Twelve halvings of that 0.99 give 4096 steps of about
    // 0.00024 each.
    const double step = 0.99 / 4096;
    for (double height : {30.0, 55.0, 80.0, 120.0}) {
        const LayoutSize box{160, height};
        // Text that already fits is returned as it is, and the checks below would say nothing
        // about the search.
        ASSERT_FALSE(textFitsBox(text, box));
        auto shrunk = shrinkText(text, "e", box);
        const double factor = shrunk.text.paragraphs[0].runs[0].fontSize / 18;
        // Spacing in points must shrink by the same factor as the letters, or it would take up a
        // growing share of the box.
        EXPECT_NEAR(shrunk.text.paragraphs[1].spaceBeforeValue->value, 12 * factor, 1e-9);
        // The factor lies on the bisection's grid, fits, and the next step up does not.
        const double steps = (factor - 0.01) / step;
        // A whole number of steps above 0.01 means that the factor is a point the bisection can
        // reach.
        EXPECT_NEAR(steps, std::round(steps), 1e-6) << height;
        EXPECT_TRUE(textFitsBox(shrunk.text, box)) << height;
        // One step larger must fail, otherwise the search stopped too early and the text is
        // smaller than it needs to be.
        EXPECT_FALSE(textFitsBox(scaledText(text, factor + step), box)) << height;
        ASSERT_EQ(shrunk.notices.size(), 1u);
        // The conversion to int cuts off the fraction, so the notice never names a larger
        // percentage than was applied.
        EXPECT_EQ(shrunk.notices[0].message, shrinkNotice(int(factor * 100))) << factor;
    }
}

TEST(TextFittingTest, ShrinkPolicyShrinksEveryTextNodeTableCellsIncluded) {
    // The cell's line runs past its column whatever its row does: it is shrunk like any node.
    auto slide = slideOf({textNodeOf("a", {100, 30}, fittingTextOf({longText})),
                          textNodeOf("b", {100, 30}, fittingTextOf({longText}, false)),
                          textNodeOf("c", {200, 100}, fittingTextOf({"Fits"}))});
    slide.nodes[1].tableCell = LayoutTableCell{"t", 0, 1, 0};
    slide.tables = std::vector<LayoutTable>{LayoutTable{"t", 100, {30}, {}, 0, false, false}};
    auto prepared = prepareText(slide, TextLayoutPolicy::fitTextToLayout);
    ASSERT_EQ(prepared.nodes.size(), 3u);
    for (int index : {0, 1}) {
        // The expected text comes from shrinkText with the node's own size, so the policy must
        // treat a cell and a free box alike.
        auto shrunk = shrinkText(*slide.nodes[index].text, slide.nodes[index].sourceElementID, {100, 30});
        auto expected = slide.nodes[index];
        expected.text = shrunk.text;
        EXPECT_EQ(prepared.nodes[index], expected);
        // Guards against both sides of the comparison being unshrunk.
        EXPECT_LT(prepared.nodes[index].text->paragraphs[0].runs[0].fontSize, 18);
    }
    EXPECT_EQ(prepared.nodes[2], slide.nodes[2]);
    ASSERT_EQ(prepared.notices.size(), 2u);
    EXPECT_EQ(prepared.notices[0].elementID, "element-a");
    EXPECT_EQ(prepared.notices[1].elementID, "element-b");

    // Under growth the cell grows only with its rows, never wider; the other box grows.
    slide.nodes[1].text = fittingTextOf({longText});
    auto grown = prepareText(slide, TextLayoutPolicy::fitLayoutToText);
    // The policy adds nothing to a cell beyond the growth of its row.
    EXPECT_EQ(grown.nodes[1], growTableRows(slide).nodes[1]);
    EXPECT_EQ(grown.nodes[1].size.width, 100);
    EXPECT_GT(grown.nodes[0].size.height, 30);
}

TEST(TextFittingTest, TextScalesOutsideTheUsableRangePassThrough) {
    // Zero, too large, not a number and negative. Only the width factor is bad and the height
    // factor is 1, so one unusable factor is enough to leave the node alone.
    for (double factor : {0.0, 2'000'000.0, std::nan(""), -1.0}) {
        auto node = textNodeOf("a", {100, 30}, fittingTextOf({longText}));
        node.textScale = LayoutSize{factor, 1};
        auto slide = slideOf({node});
        for (auto policy : {TextLayoutPolicy::fitTextToLayout, TextLayoutPolicy::fitLayoutToText}) {
            auto prepared = prepareText(slide, policy);
            ASSERT_EQ(prepared.nodes.size(), 1u);
            // A NaN factor is never equal to itself: the scales are left out of the comparison.
            auto unchanged = prepared.nodes[0], expected = node;
            unchanged.textScale.reset(), expected.textScale.reset();
            EXPECT_EQ(unchanged, expected) << factor;
            EXPECT_TRUE(prepared.notices.empty()) << factor;
        }
    }
    // A usable scale measures the text box, not the node: 50 × 15 at scale 2 is the 100 × 30 box.
    auto scaled = textNodeOf("a", {50, 15}, fittingTextOf({longText}));
    scaled.textScale = LayoutSize{2, 2};
    auto prepared = prepareText(slideOf({scaled}), TextLayoutPolicy::fitTextToLayout);
    // The shrunk text is stored in the units of the text box, the same as shrinking directly for
    // 100 × 30.
    EXPECT_EQ(*prepared.nodes[0].text, shrinkText(*scaled.text, "element-a", {100, 30}).text);
}

TEST(TextFittingTest, AWrappedBoxGrowsDownwardsOnly) {
    auto text = fittingTextOf({longText});
    text.top = 3, text.bottom = 4, text.left = 5, text.right = 5;
    auto node = textNodeOf("a", {100, 20}, text);
    node.textFrame = LayoutTextFrame{LayoutTransform::translation(40, 60), 0, false, false};
    // The frame derives a transform from a size, so the node starts out consistent with it and the
    // grown transform can be computed the same way.
    node.transform = node.textFrame->transform(100, 20);
    auto prepared = prepareText(slideOf({node}), TextLayoutPolicy::fitLayoutToText);

    // Insets of 3 + 4, the text's height rounded up, and 1 pt to spare. Text 107.2 pt high would
    // need 7 + 108 + 1 = 116.
    const double height = 7 + std::ceil(measuredOf(text, 100).height) + 1;
    ASSERT_GT(height, 40);
    const LayoutNode& grown = prepared.nodes[0];
    EXPECT_EQ(grown.size, (LayoutSize{100, height}));
    EXPECT_EQ(grown.transform, node.textFrame->transform(100, height));
    EXPECT_EQ(grown.transform.apply(0, 0), node.transform.apply(0, 0));  // the top-left corner stays
    EXPECT_EQ(noticeTexts(prepared.notices),
              std::vector<std::string>{"element-a: " +
                                       growthNotice("100.0 × 20.0", "100.0 × " + std::to_string(int(height)) + ".0")});

    // Laid out again, it fits, and the policy leaves it alone.
    EXPECT_TRUE(textFitsBox(*grown.text, grown.size));
    // Growth has to settle after one pass, or preparing a slide again would enlarge its boxes each
    // time.
    auto again = prepareText(slideOf({grown}), TextLayoutPolicy::fitLayoutToText);
    EXPECT_EQ(again.nodes[0], grown);
    EXPECT_TRUE(again.notices.empty());

    // A rotated frame turns about its new centre; without a frame the transform stays.
    node.textFrame->rotation = 90;
    EXPECT_EQ(prepareText(slideOf({node}), TextLayoutPolicy::fitLayoutToText).nodes[0].transform,
              node.textFrame->transform(100, height));
    node.textFrame.reset();
    EXPECT_EQ(prepareText(slideOf({node}), TextLayoutPolicy::fitLayoutToText).nodes[0].transform, node.transform);
}

TEST(TextFittingTest, AnUnwrappedLineWidensItsBoxByTheExcessRoundedUpPlusOne) {
    auto text = fittingTextOf({"An unwrapped line of text"}, false);
    text.left = 2, text.right = 3;
    const double width = measuredOf(text, 100).width;
    // The 5 is the insets of 2 + 3, which the measured width leaves out.
    const double boxWidth = width - 30 + 5;  // 30 pt too narrow
    auto node = textNodeOf("a", {boxWidth, 60}, text, LayoutTransform::translation(600, 10));
    auto prepared = prepareText(slideOf({node}, {720, 540}), TextLayoutPolicy::fitLayoutToText);
    // With a measured width of 203.4, the box of 178.4 grows to 204 + 1 + 5 = 210. The height of
    // 60 already holds the single line and stays.
    const double grownWidth = std::ceil(width) + 1 + 5;
    EXPECT_EQ(prepared.nodes[0].size, (LayoutSize{grownWidth, 60}));
    EXPECT_EQ(prepared.nodes[0].transform, node.transform);
    // 600 + its width crosses the right edge at 720.
    ASSERT_GT(600 + grownWidth, 720);
    // The order matters: first what was done to the box, then its consequence at the edge of the
    // slide.
    ASSERT_EQ(prepared.notices.size(), 2u);
    EXPECT_EQ(prepared.notices[0].message,
              growthNotice(noticeNumber(boxWidth) + " × 60.0", noticeNumber(grownWidth) + " × 60.0"));
    EXPECT_EQ(prepared.notices[1].message, offSlideNotice);

    // Inside the slide, no edge notice.
    node.transform = LayoutTransform::translation(10, 10);
    EXPECT_EQ(prepareText(slideOf({node}), TextLayoutPolicy::fitLayoutToText).notices.size(), 1u);
}

TEST(TextFittingTest, GrowthLimitsLeaveTheNodeWithTheirNotice) {
    auto text = fittingTextOf({"Text"});
    // An inset this large pushes the needed height over the limit, although the text itself is one
    // short line.
    text.top = 2'000'000;
    auto tall = textNodeOf("a", {100, 20}, text);
    auto prepared = prepareText(slideOf({tall}), TextLayoutPolicy::fitLayoutToText);
    EXPECT_EQ(prepared.nodes[0], tall);
    EXPECT_EQ(noticeTexts(prepared.notices), std::vector<std::string>{"element-a: " + limitNotice});

    auto far = textNodeOf("b", {100, 5}, fittingTextOf({"Text"}));
    // The node's own transform is ordinary. Growing computes a new one from the frame, whose
    // offset of 2e9 is refused, so the old size is kept along with it.
    far.textFrame = LayoutTextFrame{LayoutTransform::translation(2e9, 0), 0, false, false};
    prepared = prepareText(slideOf({far}), TextLayoutPolicy::fitLayoutToText);
    EXPECT_EQ(prepared.nodes[0], far);
    EXPECT_EQ(noticeTexts(prepared.notices), std::vector<std::string>{"element-b: " + transformNotice});

    // Empty text and text that fits change nothing.
    auto empty = textNodeOf("c", {100, 5}, LayoutText{});
    auto fits = textNodeOf("d", {200, 100}, fittingTextOf({"Text"}));
    prepared = prepareText(slideOf({empty, fits}), TextLayoutPolicy::fitLayoutToText);
    EXPECT_EQ(prepared.nodes, (std::vector<LayoutNode>{empty, fits}));
    EXPECT_TRUE(prepared.notices.empty());
}

TEST(TextFittingTest, ResizedNodesScaleTheirPaths) {
    LayoutPath path;
    path.commands = {LayoutPathCommand::move({10, 20}), LayoutPathCommand::line({100, 50}),
                     LayoutPathCommand::quadratic({0, 10}, {30, 40}), LayoutPathCommand::cubic({1, 2}, {3, 4}, {5, 6}),
                     LayoutPathCommand::close()};
    auto node = textNodeOf("a", {100, 50}, fittingTextOf({"Text"}));
    node.content = LayoutContent::paths({path, path});

    LayoutPath expected;
    // From 100 × 50 to 200 × 75 each x is doubled and each y multiplied by 1.5, so (10, 20)
    // becomes (20, 30). Control points scale like end points, which keeps the shape of the curves.
    expected.commands = {LayoutPathCommand::move({20, 30}), LayoutPathCommand::line({200, 75}),
                         LayoutPathCommand::quadratic({0, 15}, {60, 60}),
                         LayoutPathCommand::cubic({2, 3}, {6, 6}, {10, 9}), LayoutPathCommand::close()};
    auto resized = resizedNode(node, {200, 75}, LayoutTransform::translation(1, 2), fittingTextOf({"Other"}));
    EXPECT_EQ(resized.content, LayoutContent::paths({expected, expected}));
    EXPECT_EQ(resized.size, (LayoutSize{200, 75}));
    EXPECT_EQ(resized.transform, LayoutTransform::translation(1, 2));
    EXPECT_EQ(resized.text, fittingTextOf({"Other"}));
    // Putting the four changed fields back and comparing the whole node catches a change to any
    // other field.
    resized.content = node.content, resized.size = node.size, resized.transform = node.transform;
    resized.text = node.text;
    EXPECT_EQ(resized, node);  // nothing else changed

    // The same size, or an old size without area, keeps the points.
    EXPECT_EQ(resizedNode(node, {100, 50}, node.transform, node.text).content, node.content);
    auto flat = node;
    // With an old height of 0 there is no ratio to scale by, so the points must be left alone.
    flat.size = {100, 0};
    EXPECT_EQ(resizedNode(flat, {100, 75}, node.transform, node.text).content, node.content);

    // Grown by the policy from 100 × 50 to 100 × 75: every y times 1.5.
    auto text = fittingTextOf({"Text"});
    // Chosen so that inset, rounded text height and the spare point add up to 75: the inset is 74
    // less the height, and 1 is added on top.
    text.top = 74 - std::ceil(measuredOf(text, 100).height);
    node.text = text;
    auto prepared = prepareText(slideOf({node}), TextLayoutPolicy::fitLayoutToText);
    ASSERT_EQ(prepared.nodes[0].size, (LayoutSize{100, 75}));
    LayoutPath taller;
    // The width stays at 100, so only the y values change.
    taller.commands = {LayoutPathCommand::move({10, 30}), LayoutPathCommand::line({100, 75}),
                       LayoutPathCommand::quadratic({0, 15}, {30, 60}),
                       LayoutPathCommand::cubic({1, 3}, {3, 6}, {5, 9}), LayoutPathCommand::close()};
    EXPECT_EQ(prepared.nodes[0].content, LayoutContent::paths({taller, taller}));
}

// Over random boxes and texts: shrunk text fits its box, and grown boxes hold their text.
TEST(TextFittingTest, ShrunkTextFitsAndGrownBoxesHoldTheirText) {
    // The constant seed makes a run repeatable, but the standard does not fix the output of
    // uniform_real_distribution. The boxes may differ between standard libraries, so the checks
    // below state properties and not exact sizes.
    std::mt19937 random(53);
    auto between = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    const std::vector<std::string> words = {"fit", "shrink", "grow", "box",       "テキスト",
                                            "枠",  "wide",   "a",    "paragraph", "日本語の文章"};
    std::vector<LayoutNode> nodes;
    for (int index = 0; index < 24; ++index) {
        std::vector<std::string> paragraphs(1 + random() % 3);
        for (auto& paragraph : paragraphs) {
            for (int count = 1 + random() % 8; count > 0; --count) paragraph += words[random() % words.size()] + " ";
        }
        // About one text in four is left unwrapped, so growth in width is exercised as well.
        auto text = fittingTextOf(paragraphs, random() % 4 != 0, between(8, 40));
        text.top = between(0, 8), text.bottom = between(0, 8), text.left = between(0, 8), text.right = between(0, 8);
        // The index serves as the ID so that a notice can be traced back to its node.
        auto node = textNodeOf(std::to_string(index), {between(30, 300), between(10, 200)}, text);
        if (random() % 3 == 0) node.textScale = LayoutSize{between(0.5, 2), between(0.5, 2)};
        nodes.push_back(node);
    }
    auto slide = slideOf(nodes, {2000, 2000});
    // Text is fitted in the scaled box, not in the node's own size: 100 × 40 with a scale of 2 and
    // 0.5 is a text box of 200 × 20.
    auto textBoxOf = [](const LayoutNode& node) {
        LayoutSize scale = node.textScale.value_or(LayoutSize{1, 1});
        return LayoutSize{node.size.width * scale.width, node.size.height * scale.height};
    };

    auto shrunk = prepareText(slide, TextLayoutPolicy::fitTextToLayout);
    int shrunkCount = 0;
    for (const auto& notice : shrunk.notices) {
        // These texts keep their original size and do not fit, so the property does not apply to
        // them.
        if (notice.message == floorNotice) continue;
        ++shrunkCount;
        // "element-" has eight characters, so the rest of the ID is the node's index.
        const auto& node = shrunk.nodes[std::stoi(notice.elementID.substr(8))];
        EXPECT_TRUE(textFitsBox(*node.text, textBoxOf(node))) << notice.elementID;
    }
    // Without a minimum count, the loop could pass by having nothing to check.
    EXPECT_GT(shrunkCount, 3);

    auto grown = prepareText(slide, TextLayoutPolicy::fitLayoutToText);
    int grownCount = 0;
    for (const auto& notice : grown.notices) {
        // Searching backwards from position 0 tests for the opening words of the growth notice and
        // skips edge and limit notices.
        if (notice.message.rfind("文字サイズを維持し", 0) != 0) continue;
        ++grownCount;
        const auto& node = grown.nodes[std::stoi(notice.elementID.substr(8))];
        const LayoutText& text = *node.text;
        const LayoutSize box = textBoxOf(node);
        // Measured at the grown width, since a wider box can change the height the text needs.
        const double needed = text.top + text.bottom + std::ceil(measuredOf(text, box.width).height) + 1;
        // The small allowance covers rounding when the size is divided by the text scale and
        // multiplied back.
        EXPECT_GE(box.height + 1e-9, needed) << notice.elementID;
    }
    EXPECT_GT(grownCount, 3);
}

}  // namespace
}  // namespace quillary::layout::text_fitting_test
