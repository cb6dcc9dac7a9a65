/*
 * Checks how growTableRows enlarges table rows until the cell texts fit, then resizes and moves
 * the cells. Each test builds a table, derives cells from its rows with cellOf, puts both on a
 * slide and compares the returned nodes and notices with heights worked out by hand. The table and
 * its cells are joined only by the table ID, row, span and column offset in tableCell, so those
 * must agree with the table unless a test breaks them on purpose. Cell texts get their known
 * height from cellTextNeeding, which keeps the expected numbers independent of the font.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_rendering/text_fitting.h"

namespace quillary::layout::table_row_growth_test {
namespace {

// These texts are compared whole with the notices that come back, so a change of a single
// character in the wording makes the tests fail.
const std::string duplicateNotice = "表のIDが重複しているため、行高を解決できません。";
const std::string invalidNotice = "表の行情報が不正なため、保存寸法で描画します。";
const std::string cellLimitNotice = "文字に必要な表の高さが上限を超えるため、該当セルの行高を拡張できません。";
const std::string coordinatesNotice = "表の拡張後の座標が不正なため、保存寸法で描画します。";
const std::string tableOffSlide = "行高の拡張後の表がスライドの外にはみ出します。スライドの境界でクリップします。";

// Both values are total table heights, not row heights, already formatted with one decimal: rows
// of 20 and 20 growing to 30 and 30 give "40.0" and "60.0".
std::string tableGrowthNotice(const std::string& from, const std::string& to) {
    return "表の文字とセル余白に合わせて行高を拡張しました（" + from + " → " + to +
           " pt）。使用フォントによって原本の表示と差が出る場合があります。";
}

LayoutText cellTextOf(std::string content) {
    LayoutRun run;
    run.text = std::move(content);
    run.fontFamily = "DejaVu Sans";
    run.fontSize = 18;
    LayoutParagraph paragraph;
    paragraph.runs.push_back(std::move(run));
    paragraph.alignment = "l";
    LayoutText text;
    text.paragraphs.push_back(std::move(paragraph));
    text.verticalAlignment = "t";
    text.wrap = true;
    return text;
}

// A one-line cell text whose insets make it need exactly `height` points: the top inset takes what
// the line does not.
LayoutText cellTextNeeding(double height, double width = 50) {
    LayoutText text = cellTextOf("Cell");
    // The need is the insets plus the line height rounded up plus 1. If the line measured 21.3, a
    // height of 60 would give a top inset of 60 - 1 - 22 = 37, and 37 + 22 + 1 is 60 again.
    // Heights smaller than the line would make the inset negative.
    text.top = height - 1 - std::ceil(suggestedTextSize(text, width)->height);
    return text;
}

// The table is 100 wide and cellOf makes cells 50 wide, so the offsets 0 and 50 stand for two
// columns side by side.
LayoutTable tableOf(std::string id, std::vector<double> rows,
                    LayoutTransform origin = LayoutTransform::translation(100, 50)) {
    return LayoutTable{std::move(id), 100, std::move(rows), origin, 0, false, false};
}

// A cell laid out in the table as given: its box from its rows, placed by the table's transform.
LayoutNode cellOf(const LayoutTable& table, std::int64_t row, std::int64_t span, double offset,
                  std::optional<LayoutText> text, std::string id = "") {
    double top = 0, height = 0;
    // Rows before the cell add to its top and the rows it spans add to its height. With rows of
    // 30, 30 and 30, row 2 with span 1 gives top 60 and height 30. The second condition cuts off a
    // span that runs past the last row.
    for (std::int64_t index = 0; index < row + span && index < std::int64_t(table.rowHeights.size()); ++index) {
        (index < row ? top : height) += table.rowHeights[index];
    }
    // The table's transform takes the total height because a vertical flip depends on it. Without
    // an explicit id the cell is named after its table, row and offset, such as "t-0-50", so cells
    // sharing a place also share an id.
    double total = 0;
    for (double value : table.rowHeights) total += value;
    LayoutNode node(id.empty() ? table.id + "-" + std::to_string(row) + "-" + std::to_string(int(offset)) : id, "cell",
                    "cell", {50, height},
                    table.transform(total).concatenating(LayoutTransform::translation(offset, top)),
                    LayoutContent::shape(LayoutShape::rectangle), std::nullopt, std::nullopt, std::move(text));
    node.tableCell = LayoutTableCell{table.id, row, span, offset};
    return node;
}

LayoutSlide tableSlideOf(std::vector<LayoutNode> nodes, std::optional<std::vector<LayoutTable>> tables,
                         LayoutSize size = {720, 540}) {
    LayoutSlide slide;
    slide.size = size;
    slide.nodes = std::move(nodes);
    slide.tables = std::move(tables);
    return slide;
}

// Joins the element ID and the message, so one comparison covers which table a notice belongs to,
// its wording and the order of the notices.
std::vector<std::string> tableNoticeTexts(const std::vector<RenderNotice>& notices) {
    std::vector<std::string> texts;
    for (const auto& notice : notices) texts.push_back(notice.elementID + ": " + notice.message);
    return texts;
}

// The cell needs 60 in a row of 20 and still names table "t", but the slide has no such table.
// Absent tables and an empty list must behave the same.
TEST(TableRowGrowthTest, SlidesWithoutTablesAreUnchanged) {
    auto table = tableOf("t", {20});
    std::vector<LayoutNode> nodes = {cellOf(table, 0, 1, 0, cellTextNeeding(60))};
    for (auto tables : {std::optional<std::vector<LayoutTable>>{}, std::optional{std::vector<LayoutTable>{}}}) {
        auto grown = growTableRows(tableSlideOf(nodes, tables));
        EXPECT_EQ(grown.nodes, nodes);
        EXPECT_TRUE(grown.notices.empty());
    }
}

// Row 0 first grows to 30 for its own cell. The spanning cell then has 30 + 20 = 50 of the 60 it
// needs, and the missing 10 go to its last row, giving 30 and 30. Measured first, it would have
// made the rows 20 and 40, and the table would have ended at 70 instead of 60.
TEST(TableRowGrowthTest, RowsGrowForSingleRowCellsFirstThenSpanningCells) {
    auto table = tableOf("t", {20, 20});
    // The spanning cell comes first on the slide; it is measured after the single-row one.
    std::vector<LayoutNode> nodes = {cellOf(table, 0, 2, 50, cellTextNeeding(60)),
                                     cellOf(table, 0, 1, 0, cellTextNeeding(30)), cellOf(table, 1, 1, 0, std::nullopt)};
    auto grown = growTableRows(tableSlideOf(nodes, std::vector{table}));
    EXPECT_EQ(tableNoticeTexts(grown.notices), std::vector<std::string>{"t: " + tableGrowthNotice("40.0", "60.0")});
    ASSERT_EQ(grown.nodes.size(), 3u);
    EXPECT_EQ(grown.nodes[0].size, (LayoutSize{50, 60}));
    EXPECT_EQ(grown.nodes[1].size, (LayoutSize{50, 30}));
    EXPECT_EQ(grown.nodes[2].size, (LayoutSize{50, 30}));
    EXPECT_EQ(grown.nodes[0].transform, LayoutTransform::translation(150, 50));
    EXPECT_EQ(grown.nodes[1].transform, LayoutTransform::translation(100, 50));
    EXPECT_EQ(grown.nodes[2].transform, LayoutTransform::translation(100, 80));
    // Nothing else of a cell changes.
    auto rebuilt = grown.nodes[2];
    // With the old size and place put back, comparing whole nodes shows that no other field was
    // touched.
    rebuilt.size = nodes[2].size, rebuilt.transform = nodes[2].transform;
    EXPECT_EQ(rebuilt, nodes[2]);

    // Grown again, everything fits: no change and no notice.
    auto tables = std::vector{tableOf("t", {30, 30})};
    auto again = growTableRows(tableSlideOf(grown.nodes, tables));
    EXPECT_EQ(again.nodes, grown.nodes);
    EXPECT_TRUE(again.notices.empty());
}

// Row 0 grows from 30 to 42, so the rows below start at 40 + 42 = 82 and 40 + 72 = 112. The empty
// cell beside the growing one takes the height 42 as well, because a row has one height for all
// its cells.
TEST(TableRowGrowthTest, CellsBelowMoveDownAndCellsBesideKeepTheirOffset) {
    auto table = tableOf("t", {30, 30, 30}, LayoutTransform::translation(30, 40));
    std::vector<LayoutNode> nodes = {cellOf(table, 0, 1, 0, cellTextOf("")),  // empty text: not measured
                                     cellOf(table, 0, 1, 50, cellTextNeeding(42)), cellOf(table, 1, 1, 0, std::nullopt),
                                     cellOf(table, 2, 1, 50, cellTextOf("Low"))};
    auto grown = growTableRows(tableSlideOf(nodes, std::vector{table}));
    EXPECT_EQ(tableNoticeTexts(grown.notices), std::vector<std::string>{"t: " + tableGrowthNotice("90.0", "102.0")});
    const std::vector<std::pair<LayoutSize, LayoutTransform>> expected = {
        {{50, 42}, LayoutTransform::translation(30, 40)},
        {{50, 42}, LayoutTransform::translation(80, 40)},
        {{50, 30}, LayoutTransform::translation(30, 82)},
        {{50, 30}, LayoutTransform::translation(80, 112)},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(grown.nodes[index].size, expected[index].first) << index;
        EXPECT_EQ(grown.nodes[index].transform, expected[index].second) << index;
    }

    // A flipped table is placed again for its new height, each cell at its new row top.
    table.flipVertical = true;
    // The nodes still carry transforms from the unflipped table, yet they come out flipped: the
    // new place follows from the table and the cell's row and offset, not from the node's old
    // transform. Cell 3 starts at 42 + 30 = 72 within the table.
    auto flipped = growTableRows(tableSlideOf(nodes, std::vector{table}));
    EXPECT_EQ(flipped.nodes[0].transform, table.transform(102));
    EXPECT_EQ(flipped.nodes[3].transform, table.transform(102).concatenating(LayoutTransform::translation(50, 72)));
}

// One bad row, width or cell reference makes the whole table keep its saved sizes, with a single
// notice. The cell needs 80 in a row of 20, so it would visibly grow if the table were accepted.
TEST(TableRowGrowthTest, RefusedTablesKeepTheirCellsWithTheirNotice) {
    auto base = tableOf("t", {20, 20, 20});
    struct Case {
        const char* name;
        LayoutTable table;
        std::int64_t row, span;
        double offset;
        // False for the cases showing that a table is checked even when no cell refers to it.
        bool withCell;
    };
    auto with = [&](auto change) {
        auto table = base;
        change(table);
        return table;
    };
    const std::vector<Case> cases = {
        {"no rows", with([](auto& t) { t.rowHeights.clear(); }), 0, 1, 0, false},
        {"negative row without cells", with([](auto& t) { t.rowHeights[1] = -1; }), 0, 1, 0, false},
        {"row of NaN", with([](auto& t) { t.rowHeights[1] = std::nan(""); }), 0, 1, 0, true},
        {"rows past the limit", with([](auto& t) {
             // Each row alone stays below 1,000,000, but together they make 1,100,000.
             t.rowHeights = {600'000, 500'000};
         }),
         0, 1, 0, true},
        {"width 0", with([](auto& t) { t.width = 0; }), 0, 1, 0, true},
        {"width infinite", with([](auto& t) { t.width = double(INFINITY); }), 0, 1, 0, true},
        {"span past the last row", base, 2, 2, 0, true},
        {"negative row", base, -1, 1, 0, true},
        {"row past the last", base, 3, 1, 0, true},
        {"span 0", base, 0, 0, 0, true},
        {"offset NaN", base, 0, 1, std::nan(""), true},
    };
    for (const auto& c : cases) {
        std::vector<LayoutNode> nodes;
        if (c.withCell) {
            // The box is built from valid values and only the reference is replaced afterwards.
            // Passing the case's values to cellOf would fail for the NaN offset, which cannot be
            // converted to an int for the id.
            LayoutNode cell = cellOf(base, 0, 1, 0, cellTextNeeding(80));
            cell.tableCell = LayoutTableCell{"t", c.row, c.span, c.offset};
            nodes.push_back(cell);
        }
        auto grown = growTableRows(tableSlideOf(nodes, std::vector{c.table}));
        // (A NaN offset is never equal to itself: the cells' places are left out of the comparison.)
        ASSERT_EQ(grown.nodes.size(), nodes.size());
        for (std::size_t index = 0; index < nodes.size(); ++index) {
            auto cell = grown.nodes[index], expected = nodes[index];
            EXPECT_EQ(std::isnan(cell.tableCell->columnOffset), std::isnan(c.offset)) << c.name;
            cell.tableCell.reset(), expected.tableCell.reset();
            EXPECT_EQ(cell, expected) << c.name;
        }
        EXPECT_EQ(tableNoticeTexts(grown.notices), std::vector<std::string>{"t: " + invalidNotice}) << c.name;
    }
}

// The only cell fits either table by ID and row. Its unchanged place at 100, 50 shows that the
// first table was used and not the one at 300, 300.
TEST(TableRowGrowthTest, OfTwoTablesWithOneIDOnlyTheFirstIsProcessed) {
    auto first = tableOf("t", {20});
    auto second = tableOf("t", {20}, LayoutTransform::translation(300, 300));
    std::vector<LayoutNode> nodes = {cellOf(first, 0, 1, 0, cellTextNeeding(40))};
    auto grown = growTableRows(tableSlideOf(nodes, std::vector{first, second}));
    EXPECT_EQ(tableNoticeTexts(grown.notices),
              (std::vector<std::string>{"t: " + tableGrowthNotice("20.0", "40.0"), "t: " + duplicateNotice}));
    EXPECT_EQ(grown.nodes[0].size, (LayoutSize{50, 40}));
    EXPECT_EQ(grown.nodes[0].transform, LayoutTransform::translation(100, 50));
}

TEST(TableRowGrowthTest, LimitsAndTheSlideEdge) {
    // A cell whose need passes 1,000,000 pt keeps its rows; the other cell still grows its row.
    auto table = tableOf("t", {20, 20});
    auto hungry = cellTextOf("Cell");
    hungry.top = 1'000'000;
    auto endless = cellTextOf("Cell");
    // The two insets add up to infinity, so this covers a need that is not finite, while the other
    // cell's need is finite but over the limit. Each cell gets its own notice, ahead of the growth
    // notice for the table.
    endless.top = DBL_MAX, endless.bottom = DBL_MAX;
    std::vector<LayoutNode> nodes = {cellOf(table, 0, 1, 0, hungry), cellOf(table, 0, 1, 50, endless),
                                     cellOf(table, 1, 1, 0, cellTextNeeding(25))};
    auto grown = growTableRows(tableSlideOf(nodes, std::vector{table}));
    EXPECT_EQ(tableNoticeTexts(grown.notices),
              (std::vector<std::string>{"t: " + cellLimitNotice, "t: " + cellLimitNotice,
                                        "t: " + tableGrowthNotice("40.0", "45.0")}));
    EXPECT_EQ(grown.nodes[0].size, (LayoutSize{50, 20}));
    EXPECT_EQ(grown.nodes[2].size, (LayoutSize{50, 25}));

    // Past the slide's bottom: grown all the same, with the edge notice.
    auto low = tableOf("t", {20, 20}, LayoutTransform::translation(100, 480));
    nodes = {cellOf(low, 1, 1, 0, cellTextNeeding(45))};
    grown = growTableRows(tableSlideOf(nodes, std::vector{low}));
    EXPECT_EQ(tableNoticeTexts(grown.notices),
              (std::vector<std::string>{"t: " + tableGrowthNotice("40.0", "65.0"), "t: " + tableOffSlide}));
    EXPECT_EQ(grown.nodes[0].size, (LayoutSize{50, 45}));

    // A placement beyond 1e9 after growing leaves the table.
    auto far = tableOf("t", {20}, LayoutTransform::translation(2e9, 0));
    nodes = {cellOf(far, 0, 1, 0, cellTextNeeding(45))};
    grown = growTableRows(tableSlideOf(nodes, std::vector{far}));
    EXPECT_EQ(grown.nodes, nodes);
    EXPECT_EQ(tableNoticeTexts(grown.notices), std::vector<std::string>{"t: " + coordinatesNotice});
}

// The first cell has 50 - 30 - 20 = 0 left for its text and the second has a horizontal text scale
// of 0. Neither can be measured, so both are passed over without a notice and the row stays at 20.
TEST(TableRowGrowthTest, CellsWithoutRoomOrUsableScaleAreSkipped) {
    auto table = tableOf("t", {20});
    auto narrow = cellTextNeeding(60);
    narrow.left = 30, narrow.right = 20;  // no width left in a 50 pt cell
    auto scaled = cellOf(table, 0, 1, 0, cellTextNeeding(60, 50));
    scaled.textScale = LayoutSize{0, 1};
    std::vector<LayoutNode> nodes = {cellOf(table, 0, 1, 0, narrow), scaled};
    auto grown = growTableRows(tableSlideOf(nodes, std::vector{table}));
    EXPECT_EQ(grown.nodes, nodes);
    EXPECT_TRUE(grown.notices.empty());

    // A text scale measures the scaled box: need 60 at a height factor of 2 is 30 of the node.
    scaled.textScale = LayoutSize{1, 2};
    grown = growTableRows(tableSlideOf({scaled}, std::vector{table}));
    EXPECT_EQ(grown.nodes[0].size, (LayoutSize{50, 30}));
}

// Turned cell text runs along the row: the row takes its longest line, unbroken, with the insets
// along it (the text's left and right), however narrow the column.
TEST(TableRowGrowthTest, TurnedCellsTakeTheirLongestLineAlongTheRow) {
    // The row starts at 20 and the column is 50 wide, both shorter than the longest line, so a
    // text broken at either length would give a different height. The longer paragraph comes
    // first, so taking only the last one would fail too.
    LayoutTable table = tableOf("t", {20});
    LayoutText turned = cellTextOf("A longer line");
    turned.paragraphs.push_back(turned.paragraphs.front());
    turned.paragraphs.back().runs.front().text = "Short";
    turned.left = 4, turned.right = 6;
    turned.turn = LayoutTextTurn::anticlockwise;
    LayoutText unbroken = turned;
    unbroken.wrap = false;
    // With wrapping off, the measured width is that of the longest line.
    const double line = std::ceil(suggestedTextSize(unbroken, 20)->width);
    ASSERT_GT(line, 60);
    LayoutSlide slide = tableSlideOf({cellOf(table, 0, 1, 0, turned)}, std::vector<LayoutTable>{table});
    PreparedNodes prepared = growTableRows(slide);
    // The left and right insets of 4 and 6 count towards the row height, plus the same extra point
    // that cellTextNeeding allows for. The column keeps its width.
    EXPECT_EQ(prepared.nodes[0].size.height, 4 + 6 + line + 1);
    EXPECT_EQ(prepared.nodes[0].size.width, 50);
}

// Office writes rows of height 0 for rows as tall as their text: they grow like any other.
TEST(TableRowGrowthTest, RowsOfHeightZeroGrowToTheirText) {
    LayoutTable table = tableOf("t", {0, 20});
    LayoutSlide slide =
        tableSlideOf({cellOf(table, 0, 1, 0, cellTextNeeding(30)), cellOf(table, 1, 1, 0, std::nullopt)},
                     std::vector<LayoutTable>{table});
    // Row 0 goes from 0 to 30 and row 1 keeps its 20, so the total goes from 20 to 50 and the
    // second cell moves down by 30.
    PreparedNodes grown = growTableRows(slide);
    EXPECT_EQ(grown.nodes[0].size.height, 30);
    EXPECT_EQ(grown.nodes[1].transform.apply(0, 0).y, 50 + 30);
    EXPECT_EQ(tableNoticeTexts(grown.notices), std::vector<std::string>{"t: " + tableGrowthNotice("20.0", "50.0")});
}

}  // namespace
}  // namespace quillary::layout::table_row_growth_test
