/*
 * Checks how a Builder turns tables, charts and SmartArt into layout nodes, and which notices or
 * errors it gives when it cannot. Small helpers build the model objects, a BuilderFixture supplies
 * the builder, and the tests read back its nodes, tables and notices. Those lists grow with every
 * call on the same fixture, so node indices and message counts in later steps include what earlier
 * steps added. Table spans outside the grid and exceeded node budgets throw a layout error, while
 * a refused chart or unusable diagram leaves a notice and a labelled frame in its place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"

namespace quillary::layout {
namespace {

using slides::ChartData;
using slides::ChartGroup;
using slides::ChartPoint;
using slides::ChartSeries;
using slides::Element;
using slides::ElementKind;
using slides::Rect;
using slides::TableCell;
using testing::BuilderFixture;
using testing::layoutErrorOf;

// Gives a plain cell spanning one row and one column with no formatting of its own; tests change
// the fields they are about afterwards.
TableCell cellWithText(std::string text) {
    return TableCell::fromText(text, {}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false);
}

// The frame is sized to the sum of the columns and rows, so the grid fits it without scaling and
// the expected cell positions are plain sums from the corner (100, 50).
Element tableElement(std::string id, std::vector<double> widths, std::vector<double> heights,
                     std::vector<std::vector<TableCell>> rows) {
    double width = 0;
    for (double w : widths) width += w;
    double height = 0;
    for (double h : heights) height += h;
    // The sums must be taken before this point's successor, because the width and height lists are
    // moved into the table next.
    Element element(std::move(id), "Table", ElementKind::table, Rect{100, 50, width, height});
    element.table = slides::Table{std::move(widths), std::move(heights), std::move(rows), std::nullopt};
    return element;
}

// Covers the place and size of cells: a cell starts at the table corner plus the columns to its
// left and the rows above it. Cell (1, 1) thus lies at 100 + 60 = 160 and 50 + 20 = 70.
TEST(TableCellBuilderTest, SpannedCellsCoverTheirColumnsAndRowsFollowTheirHeights) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    TableCell wide = cellWithText("wide");
    // Covers both columns, so its node is 60 + 40 = 100 wide and 20 high.
    wide.columnSpan = 2;
    TableCell continuation = cellWithText("");
    // A continuation is the covered part of a merged cell and gets no node, which is why four
    // cells yield three nodes and no "t1/0/1" exists.
    continuation.isMergeContinuation = true;
    Element table = tableElement("t1", {60, 40}, {20, 30},
                                 {{wide, continuation}, {cellWithText("c"), cellWithText("d")}});
    // The last argument is the reflection inherited from outside; it must reach the text of the
    // cells, as checked on the last node.
    builder.layoutElement(table, {}, {true, false});
    ASSERT_EQ(builder.nodes.size(), 3u);
    EXPECT_EQ(builder.nodes[0].id, "t1/0/0");
    EXPECT_EQ(builder.nodes[0].size, (LayoutSize{100, 20}));
    EXPECT_EQ(builder.nodes[0].transform, LayoutTransform::translation(100, 50));
    EXPECT_EQ(builder.nodes[1].id, "t1/1/0");
    EXPECT_EQ(builder.nodes[1].transform, LayoutTransform::translation(100, 70));
    EXPECT_EQ(builder.nodes[2].id, "t1/1/1");
    EXPECT_EQ(builder.nodes[2].size, (LayoutSize{40, 30}));
    EXPECT_EQ(builder.nodes[2].transform, LayoutTransform::translation(160, 70));
    // The 60 is the width of the first column, which is where the second column starts inside the
    // table.
    EXPECT_EQ(builder.nodes[2].tableCell, (LayoutTableCell{"t1", 1, 1, 60}));
    EXPECT_EQ(builder.nodes[2].textReflection, (LayoutTextReflection{true, false}));
    EXPECT_EQ(builder.nodes[2].content, LayoutContent::shape(LayoutShape::rectangle));
    EXPECT_EQ(builder.nodes[2].sourceElementID, "t1");
    EXPECT_EQ(builder.nodes[2].name, "Table");
    EXPECT_FALSE(builder.nodes[2].textFrame);
    ASSERT_TRUE(builder.nodes[0].text);
    EXPECT_EQ(builder.nodes[0].text->paragraphs[0].runs[0].text, "wide");
    EXPECT_EQ(builder.tables.size(), 1u);

    // A rotated table moves its cells with it.
    Element turned = tableElement("t2", {60, 40}, {20, 30},
                                  {{cellWithText("a"), cellWithText("b")}, {cellWithText("c"), cellWithText("d")}});
    turned.rotation = 90;
    builder.layoutElement(turned, {}, {});
    const LayoutNode& last = builder.nodes.back();
    LayoutTransform::Point corner = last.transform.apply(0, 0);
    // The cell must equal its unrotated offset inside the table, 60 across and 20 down, carried
    // through the table's own transform. The 50 passed in is the table height, 20 + 30. Comparing
    // one corner through both routes avoids writing out the rotated coordinates.
    LayoutTransform::Point expected =
        builder.tables.back().transform(50).concatenating(LayoutTransform::translation(60, 20)).apply(0, 0);
    EXPECT_NEAR(corner.x, expected.x, 1e-9);
    EXPECT_NEAR(corner.y, expected.y, 1e-9);
}

// A span must be at least one and must end inside the grid; otherwise the layout throws an error
// naming the table, not the cell.
TEST(TableCellBuilderTest, SpansLeavingTheGridFailWithTheElement) {
    BuilderFixture fixture;
    TableCell tooWide = cellWithText("x");
    // Three columns in a grid of two.
    tooWide.columnSpan = 3;
    Element table = tableElement("t9", {50, 50}, {20}, {{tooWide, cellWithText("y")}});
    EXPECT_EQ(layoutErrorOf([&] { fixture.builder().layoutElement(table, {}, {}); }),
              LayoutError::invalidGeometry("表の結合範囲 t9"));
    // The pairs are row span and column span: zero rows, zero columns, then two rows in a table
    // that has only one. The bad cell is in the last column, so a column span of one is still
    // valid there.
    for (auto [rowSpan, columnSpan] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 1}}) {
        TableCell bad = cellWithText("x");
        bad.rowSpan = rowSpan;
        bad.columnSpan = columnSpan;
        Element other = tableElement("t8", {50, 50}, {20}, {{cellWithText("y"), bad}});
        EXPECT_EQ(layoutErrorOf([&] { fixture.builder().layoutElement(other, {}, {}); }),
                  LayoutError::invalidGeometry("表の結合範囲 t8"));
    }
}

// Style formatting is not resolved, so an unformatted cell stays without fill and stroke and the
// table style causes a single notice. The formatting set directly on a cell is what shows.
TEST(TableCellBuilderTest, CellsShowOnlyTheirOwnFormatting) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    Element styled = tableElement("t5", {10, 10, 10}, {10, 10},
                                  {{cellWithText("a"), cellWithText("b"), cellWithText("c")},
                                   {cellWithText("d"), cellWithText("e"), cellWithText("f")}});
    styled.table->styleID = "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}";
    TableCell& inset = styled.table->rows[1][2];
    // Both the text body and the cell carry insets, with different numbers, so the result shows
    // which wins: the cell's 1, 2, 3, 4 replace the 9s.
    inset.text.insets = slides::Insets{9, 9, 9, 9};
    inset.insets = slides::Insets{1, 2, 3, 4};
    // Overflow is looked up by the node id, table/row/column, and must be entered before the table
    // is laid out. Only cell (1, 2) has an entry, so its neighbour stays without one.
    builder.textOverflows["t5/1/2"] = LayoutTextOverflow{LayoutHorizontalTextOverflow::overflow,
                                                         LayoutVerticalTextOverflow::overflow};
    builder.layoutElement(styled, {}, {});
    ASSERT_EQ(builder.nodes.size(), 6u);
    for (const LayoutNode& node : builder.nodes) {
        EXPECT_FALSE(node.fill) << node.id;
        EXPECT_FALSE(node.stroke) << node.id;
    }
    EXPECT_EQ(fixture.messages("layout.tableStyle"),
              std::vector<std::string>{"表テーマの書式は未解決です。直接指定のセル書式を表示します。"});
    const LayoutNode& corner = builder.nodes[5];
    EXPECT_EQ(corner.id, "t5/1/2");
    EXPECT_EQ((std::vector<double>{corner.text->top, corner.text->left, corner.text->bottom, corner.text->right}),
              (std::vector<double>{1, 2, 3, 4}));
    EXPECT_TRUE(corner.text->overflow);
    EXPECT_FALSE(builder.nodes[4].text->overflow);

    // Filled, lined and bordered cells.
    Element formatted = tableElement("t6", {10, 10}, {10},
                                     {{cellWithText("a"), cellWithText("b")}});
    // A reference into the table, so the changes reach the element that is laid out below.
    TableCell& solid = formatted.table->rows[0][0];
    solid.fill = slides::Fill::solid(slides::Color::rgb("00FF00"));
    solid.border = slides::Stroke{slides::Color::rgb("000000"), 1, slides::StrokeDash::solid, slides::Arrowhead::none,
                                  slides::Arrowhead::none};
    // Individual borders are only reported with a notice; the cell's single border is what becomes
    // the stroke.
    solid.borders = std::vector<slides::TableCellBorder>{slides::TableCellBorder{}};
    TableCell& patterned = formatted.table->rows[0][1];
    patterned.fill = slides::Fill::pattern(slides::PatternFill{});
    builder.layoutElement(formatted, {}, {});
    // The six cells of the first table are still in the list, so this table starts at index 6.
    EXPECT_EQ(builder.nodes[6].fill, (LayoutColor{0, 1, 0, 1}));
    EXPECT_TRUE(builder.nodes[6].stroke);
    // A pattern naming no preset shows its background, white when it names none.
    EXPECT_EQ(builder.nodes[7].fill, (LayoutColor{1, 1, 1, 1}));
    EXPECT_FALSE(builder.nodes[7].patternFill);
    EXPECT_EQ(fixture.messages("layout.tableBorders").size(), 1u);
    EXPECT_EQ(fixture.messages("layout.fill").size(), 1u);

    // A preset pattern is drawn, its mean colour kept for when it cannot be.
    Element hatched = tableElement("t7", {10}, {10}, {{cellWithText("a")}});
    hatched.table->rows[0][0].fill = slides::Fill::pattern(
        slides::PatternFill{"ltHorz", slides::Color::rgb("000000"), slides::Color::rgb("FFFFFF"), ""});
    builder.layoutElement(hatched, {}, {});
    EXPECT_EQ(builder.nodes[8].patternFill,
              (LayoutPatternFill{"ltHorz", LayoutColor{0, 0, 0, 1}, LayoutColor{1, 1, 1, 1}}));
    // The expected mean implies a quarter of foreground: 0.25 × 0 for black plus 0.75 × 1 for
    // white gives 0.75.
    EXPECT_EQ(builder.nodes[8].fill, (LayoutColor{0.75, 0.75, 0.75, 1}));
    // Still the one notice from the unnamed pattern above; a pattern that can be drawn adds none.
    EXPECT_EQ(fixture.messages("layout.fill").size(), 1u);
}

// Cells are added one at a time, with the budget and the cancellation checked along the way.
TEST(TableCellBuilderTest, CellsCountAgainstTheNodeBudgetAndStopWhenCancelled) {
    Element table = tableElement("t7", {10, 10}, {10, 10},
                                 {{cellWithText("a"), cellWithText("b")}, {cellWithText("c"), cellWithText("d")}});
    // The second number is the node budget: three, for a table of four cells.
    BuilderFixture limited(testing::memoryPresentation({}), testing::limitedOptions(0, 3, 0));
    EXPECT_EQ(layoutErrorOf([&] { limited.builder().layoutElement(table, {}, {}); }),
              LayoutError::limitExceeded("描画ノード数"));
    // The nodes made before the limit was hit stay in the builder, so the failure comes at the
    // fourth cell and nothing is rolled back.
    EXPECT_EQ(limited.builder().nodes.size(), 3u);

    BuilderFixture fixture;
    CancellationSource source;
    // The scope makes the token current for this thread of work until the end of the test, so the
    // builder sees the cancellation without being passed a token.
    CancellationScope scope(source.token());
    source.cancel();
    // Calls the cell step directly, so the cancellation is noticed inside it and not by an earlier
    // check in layoutElement. No cell may have been added by then.
    EXPECT_THROW(fixture.builder().layoutTableCells(*table.table, table, {}, {}), Cancelled);
    EXPECT_TRUE(fixture.builder().nodes.empty());
}

// ---- Charts -------------------------------------------------------------------------------------

ChartData valuesOf(std::vector<std::string> texts) {
    ChartData data;
    data.source = slides::ChartDataSource::numberCache;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        data.points.push_back(ChartPoint{static_cast<std::int64_t>(index), texts[index]});
    }
    return data;
}

// Without an order the series is sorted by its position in the group, and without a title it gets
// a generated name.
ChartSeries seriesOf(std::vector<std::string> values, std::optional<std::int64_t> order = std::nullopt,
                     std::optional<std::string> title = std::nullopt) {
    ChartSeries series;
    series.order = order;
    series.title = std::move(title);
    series.values = valuesOf(std::move(values));
    return series;
}

// Builds a chart with a single group and no axes, the simplest form the layout accepts; tests add
// a second group or axes where they need them.
slides::Chart chartOf(std::string kind, std::vector<ChartSeries> series) {
    slides::Chart chart;
    ChartGroup group;
    group.kind = std::move(kind);
    group.series = std::move(series);
    chart.groups.push_back(std::move(group));
    return chart;
}

// The accents differ from each other, so a colour in a result tells which accent was chosen.
slides::Presentation themedPresentation() {
    slides::Presentation presentation = testing::memoryPresentation({});
    const char* accents[] = {"111111", "222222", "333333", "444444", "555555", "666666"};
    for (int index = 0; index < 6; ++index) {
        presentation.theme.colors["accent" + std::to_string(index + 1)] = accents[index];
    }
    return presentation;
}

// Series are sorted by their order, or by position when they have none. Generated names and accent
// colours are then checked against the sorted result.
TEST(ChartBuilderTest, SeriesFollowTheirOrderAndPositionWithNamesAndColours) {
    BuilderFixture fixture(themedPresentation());
    Builder& builder = fixture.builder();
    // Both series have the key 0, the first by position and the second by its order. On a tie the
    // original position decides, so the untitled one stays in front.
    slides::Chart chart = chartOf("barChart", {seriesOf({"1"}), seriesOf({"2"}, 0, "zero")});
    std::optional<LayoutChart> tie = builder.layoutChart(chart, "c1");
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->series[0].name, "系列1");
    EXPECT_EQ(tie->series[1].name, "zero");

    std::vector<ChartSeries> many;
    for (int index = 0; index < 10; ++index) many.push_back(seriesOf({"1"}));
    many[0] = seriesOf({"1"}, 5, "five");
    many[1] = seriesOf({"1"}, 1, "one");
    std::optional<LayoutChart> ordered = builder.layoutChart(chartOf("lineChart", many), "c2");
    ASSERT_TRUE(ordered);
    // Keys: 5, 1, 2, 3 … 9: "one" first, "five" between the series at positions 5 and 6.
    EXPECT_EQ(ordered->series[0].name, "one");
    EXPECT_EQ(ordered->series[4].name, "five");
    // Accents follow the sorted place and not the original one: this series was at position 4 but
    // takes the fourth accent. With six accents the tenth series wraps round, 9 mod 6 = 3, to the
    // same fourth accent.
    EXPECT_EQ(ordered->series[3].color, LayoutColor::fromHex("444444", 1));
    EXPECT_EQ(ordered->series[9].color, LayoutColor::fromHex("444444", 1));
    EXPECT_EQ(ordered->series[0].color, LayoutColor::fromHex("111111", 1));

    // Covers the choice of colour in three steps: a solid fill is used as it is, a picture fill is
    // reported and the stroke colour taken instead, and a series with neither takes the accent of
    // its place.
    slides::Chart painted = chartOf("barChart", {seriesOf({"1"}), seriesOf({"2"}), seriesOf({"3"})});
    painted.groups[0].series[0].fill = slides::Fill::solid(slides::Color::rgb("FF0000"));
    painted.groups[0].series[1].fill = slides::Fill::picture(slides::PictureFill{});
    painted.groups[0].series[1].stroke = slides::Stroke{slides::Color::rgb("0000FF"), 1, slides::StrokeDash::solid,
                                                        slides::Arrowhead::none, slides::Arrowhead::none};
    std::optional<LayoutChart> colours = builder.layoutChart(painted, "c3");
    ASSERT_TRUE(colours);
    EXPECT_EQ(colours->series[0].color, (LayoutColor{1, 0, 0, 1}));
    EXPECT_EQ(colours->series[1].color, (LayoutColor{0, 0, 1, 1}));
    EXPECT_EQ(colours->series[2].color, LayoutColor::fromHex("333333", 1));
    EXPECT_EQ(fixture.messages("layout.fill").size(), 1u);

    // Without any theme colour the accent falls back to the stock blue.
    BuilderFixture bare;
    std::optional<LayoutChart> plain = bare.builder().layoutChart(chartOf("barChart", {seriesOf({"1"})}), "c4");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->series[0].color, LayoutColor::fromHex("2364AA", 1));
}

// Tells apart what is dropped point by point, such as an unreadable value, from what refuses the
// whole chart, such as a repeated index.
TEST(ChartBuilderTest, BadValuesAreDroppedAndCategoriesCounted) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    // The value "x" at index 1 disappears, but the others keep their indices 0 and 2, so the gap
    // remains visible.
    slides::Chart chart = chartOf("barChart", {seriesOf({"1", "x", "3"})});
    ChartData categories;
    // Index 2 is named twice; the first name, "Q3", is kept. The highest index gives the category
    // count, 2 + 1 = 3, although one category has no name.
    categories.points = {{0, "Q1"}, {2, "Q3"}, {2, "again"}};
    chart.groups[0].series[0].categories = categories;
    chart.legendPosition = "r";
    chart.title = "Title";
    std::optional<LayoutChart> laid = builder.layoutChart(chart, "c1");
    ASSERT_TRUE(laid);
    ASSERT_EQ(laid->series[0].points.size(), 2u);
    EXPECT_EQ(laid->series[0].points[0], (LayoutChartPoint{0, 1, "Q1"}));
    EXPECT_EQ(laid->series[0].points[1], (LayoutChartPoint{2, 3, "Q3"}));
    EXPECT_EQ(laid->categoryCount, 3);
    EXPECT_EQ(laid->kind, "barChart");
    EXPECT_EQ(laid->title, "Title");
    EXPECT_TRUE(laid->showLegend);
    EXPECT_EQ(fixture.messages("layout.chartData"),
              std::vector<std::string>{"不正なチャート値を欠落点として扱います。"});
    EXPECT_EQ(fixture.messages("layout.chartApproximation").size(), 1u);

    // A declared count widens the categories; points come out in index order.
    slides::Chart declared = chartOf("barChart", {seriesOf({})});
    // The points are out of order on purpose, and 1e101 is dropped although it is a well-formed
    // number.
    declared.groups[0].series[0].values->points = {{4, "2"}, {1, "5"}, {0, "1e101"}};
    declared.groups[0].series[0].values->pointCount = 7;
    declared.groups[0].orientation = "bar";
    std::optional<LayoutChart> counted = builder.layoutChart(declared, "c2");
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->categoryCount, 7);
    EXPECT_TRUE(counted->horizontal);
    // Horizontal bars run from the bottom: positions are counted from the top, mirrored.
    EXPECT_EQ(counted->series[0].points,
              (std::vector<LayoutChartPoint>{LayoutChartPoint{2, 2}, LayoutChartPoint{5, 5}}));

    // Expects the chart to be refused and returns the message filed under its id. The builder is
    // shared, so each call needs an id of its own. An empty string means that no notice was found
    // and fails the comparison.
    auto refusal = [&](slides::Chart refused, const std::string& id) {
        EXPECT_FALSE(builder.layoutChart(refused, id)) << id;
        for (const LayoutNotice& notice : builder.notices) {
            if (notice.elementID == id && notice.code == "layout.chart") return notice.message;
        }
        return std::string();
    };
    slides::Chart repeated = chartOf("barChart", {seriesOf({"1"})});
    // Index 0 now occurs twice. The second value is unreadable, yet the chart is refused, so
    // positions are checked before bad values are dropped.
    repeated.groups[0].series[0].values->points.push_back({0, "x"});
    EXPECT_EQ(refusal(repeated, "r1"), "チャート点の位置が範囲外または重複しています。");
    slides::Chart far = chartOf("barChart", {seriesOf({})});
    // No count is declared here, so index 1000 is refused by the general limit on positions.
    far.groups[0].series[0].values->points = {{1000, "1"}};
    EXPECT_EQ(refusal(far, "r2"), "チャート点の位置が範囲外または重複しています。");
    slides::Chart tooMany = chartOf("barChart", {seriesOf({"1"})});
    // The declared count alone exceeds the limit, even though the chart holds only one point.
    tooMany.groups[0].series[0].values->pointCount = 1001;
    EXPECT_EQ(refusal(tooMany, "r3"), "チャート点数の上限を超えています。");
    // One series loses its only point and the other has none, so nothing is left to draw.
    EXPECT_EQ(refusal(chartOf("barChart", {seriesOf({"x"}), seriesOf({})}), "r4"),
              "表示できるチャートキャッシュがありません。");
    EXPECT_EQ(refusal(chartOf("pieChart", {seriesOf({"3", "-1"})}), "r5"), "負値の円グラフは未対応です。");
}

// Automatic bounds always take in zero; bounds set on the axis are kept, even if the data then
// lies outside them.
TEST(ChartBuilderTest, ValueRangesIncludeZeroUnlessTheAxisBoundsThem) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    // Returns the final value range, or nothing when the chart is refused. The category axis is
    // marked deleted so that the visibility of the two axes can be told apart.
    auto range = [&](std::vector<std::string> values, std::optional<double> minimum, std::optional<double> maximum,
                     const std::string& id) -> std::optional<std::pair<double, double>> {
        slides::Chart chart = chartOf("lineChart", {seriesOf(std::move(values))});
        slides::ChartAxis category;
        category.kind = "catAx";
        category.isDeleted = true;
        slides::ChartAxis value;
        value.kind = "valAx";
        value.minimum = minimum;
        value.maximum = maximum;
        chart.axes = {category, value};
        std::optional<LayoutChart> laid = builder.layoutChart(chart, id);
        if (!laid) return std::nullopt;
        EXPECT_FALSE(laid->showCategoryAxis);
        EXPECT_TRUE(laid->showValueAxis);
        return std::pair{laid->minimum, laid->maximum};
    };
    // Open bounds go a twentieth of the range past the data and out to the next round step.
    EXPECT_EQ(range({"5", "5"}, std::nullopt, std::nullopt, "a"), (std::pair{0.0, 6.0}));
    // With only zeros there is no range to extend, so it is opened to 0 to 1.
    EXPECT_EQ(range({"0", "0"}, std::nullopt, std::nullopt, "b"), (std::pair{0.0, 1.0}));
    // The range of 5 adds 0.25 at both ends, giving -2.25 and 3.25, which round outward to -3 and
    // 4.
    EXPECT_EQ(range({"-2", "3"}, std::nullopt, std::nullopt, "c"), (std::pair{-3.0, 4.0}));
    // Equal bounds would leave a range of zero, so the upper one is moved up by 1.
    EXPECT_EQ(range({"5"}, 10, 10, "d"), (std::pair{10.0, 11.0}));
    // A minimum above the maximum cannot be put right and refuses the chart.
    EXPECT_EQ(range({"5"}, 10, 5, "e"), std::nullopt);
    EXPECT_EQ(fixture.messages("layout.chart"), std::vector<std::string>{"チャート軸の範囲が不正です。"});

    std::optional<LayoutChart> zeros = builder.layoutChart(chartOf("pieChart", {seriesOf({"0", "0"})}), "p");
    EXPECT_FALSE(zeros);
    // The list still holds the axis message from above, so only the newest one is compared.
    EXPECT_EQ(fixture.messages("layout.chart").back(), "円グラフの合計が0です。");
    EXPECT_TRUE(builder.layoutChart(chartOf("pieChart", {seriesOf({"1", "2"})}), "p2"));
}

// Value axes step in round numbers (the smallest of 1, 2 or 5 times a power of ten that covers the
// range in at most eight steps) unless the file fixes the bounds or the step; series named by a reference take their
// cached name; categories run the way their axis says.
TEST(ChartBuilderTest, AxesStepRoundlyAndCategoriesFollowTheirAxis) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    struct Case {
        const char* name;
        std::vector<std::string> values;
        std::optional<double> minimum, maximum, majorUnit;
        double low, high, step;
    };
    // In the first case 8.2 plus a twentieth is 8.61; a step of 1 would need nine steps, so 2 is
    // used and the top becomes 10. For 12345 the padded 12962.25 needs a step of 2000 and ends at
    // 14000. With a fixed maximum of 9 the step is still 2, but the top is not rounded. With a
    // fixed step of 0.5 the limit of eight steps does not apply, and 8.61 rounds up to 9.
    const std::vector<Case> cases = {
        {"open bounds", {"8.2", "3"}, std::nullopt, std::nullopt, std::nullopt, 0, 10, 2},
        {"small values", {"0.42", "0.1"}, std::nullopt, std::nullopt, std::nullopt, 0, 0.5, 0.1},
        {"large values", {"12345"}, std::nullopt, std::nullopt, std::nullopt, 0, 14000, 2000},
        {"a fixed maximum stays", {"8.2"}, std::nullopt, 9, std::nullopt, 0, 9, 2},
        {"a fixed step stays", {"8.2"}, std::nullopt, std::nullopt, 0.5, 0, 9, 0.5},
        {"fixed bounds stay", {"8.2"}, 1, 7, std::nullopt, 1, 7, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        slides::Chart chart = chartOf("barChart", {seriesOf(test.values)});
        slides::ChartAxis value;
        value.kind = "valAx";
        value.minimum = test.minimum;
        value.maximum = test.maximum;
        value.majorUnit = test.majorUnit;
        chart.axes = {value};
        std::optional<LayoutChart> laid = builder.layoutChart(chart, "c");
        ASSERT_TRUE(laid);
        EXPECT_NEAR(laid->minimum, test.low, 1e-9);
        EXPECT_NEAR(laid->maximum, test.high, 1e-9);
        // Asserted before it is dereferenced, since the step is optional.
        ASSERT_TRUE(laid->valueStep);
        EXPECT_NEAR(*laid->valueStep, test.step, 1e-12);
    }

    // A series named by a reference shows the name its cache holds.
    slides::Chart named = chartOf("lineChart", {seriesOf({"1", "2"})});
    ChartData title;
    title.points = {{0, "Sales"}};
    named.groups[0].series[0].titleData = title;
    EXPECT_EQ(builder.layoutChart(named, "n")->series[0].name, "Sales");

    // Columns run from the left; a reversed category axis runs them from the right, its series
    // mirrored within each category; horizontal bars run from the bottom unless reversed.
    auto positions = [&](const std::string& direction, std::optional<std::string> orientation) {
        slides::Chart chart = chartOf("barChart", {seriesOf({"1", "2", "3"}), seriesOf({"4", "5", "6"})});
        chart.groups[0].orientation = direction;
        slides::ChartAxis category;
        category.kind = "catAx";
        category.orientation = orientation;
        chart.axes = {category};
        std::optional<LayoutChart> laid = builder.layoutChart(chart, "o");
        std::vector<std::pair<std::int64_t, double>> firstSeries;
        for (const LayoutChartPoint& point : laid->series[0].points) firstSeries.emplace_back(point.index, point.value);
        return std::pair{firstSeries, laid->series[0].name};
    };
    using Points = std::vector<std::pair<std::int64_t, double>>;
    EXPECT_EQ(positions("col", std::nullopt), std::pair(Points{{0, 1}, {1, 2}, {2, 3}}, std::string("系列1")));
    // With three categories index i becomes 2 - i, so the second series' 4, 5, 6 reads 6, 5, 4.
    // That series now comes first but keeps the name it had before the swap.
    EXPECT_EQ(positions("col", "maxMin"), std::pair(Points{{0, 6}, {1, 5}, {2, 4}}, std::string("系列2")));
    EXPECT_EQ(positions("bar", std::nullopt), std::pair(Points{{0, 6}, {1, 5}, {2, 4}}, std::string("系列2")));
    // Horizontal bars are mirrored once by their direction and once by the reversed axis, which
    // cancel out and give the same result as plain columns.
    EXPECT_EQ(positions("bar", "maxMin"), std::pair(Points{{0, 1}, {1, 2}, {2, 3}}, std::string("系列1")));
}

// Forms that the layout cannot show correctly are refused as a whole with one shared message, not
// drawn approximately.
TEST(ChartBuilderTest, UnsupportedFormsAreRefused) {
    const std::string unsupported = "組合せ・積上げ・3D・対数軸などのチャートは未対応です。";
    std::vector<slides::Chart> refused;
    slides::Chart stacked = chartOf("barChart", {seriesOf({"1"})});
    stacked.groups[0].grouping = "stacked";
    refused.push_back(stacked);
    slides::Chart twoGroups = chartOf("barChart", {seriesOf({"1"})});
    twoGroups.groups.push_back(twoGroups.groups[0]);
    twoGroups.groups[1].kind = "lineChart";
    refused.push_back(twoGroups);
    refused.push_back(chartOf("bar3DChart", {seriesOf({"1"})}));
    // A pie shows a single series, so a second one counts as an unsupported form.
    refused.push_back(chartOf("pieChart", {seriesOf({"1"}), seriesOf({"2"})}));
    slides::Chart logarithmic = chartOf("lineChart", {seriesOf({"1"})});
    // The kind and base are set through index 0, which works because the chart had no axes before
    // this one was added.
    logarithmic.axes.push_back(slides::ChartAxis{});
    logarithmic.axes[0].kind = "valAx";
    logarithmic.axes[0].logarithmicBase = 10;
    refused.push_back(logarithmic);
    slides::Chart sideways = chartOf("barChart", {seriesOf({"1"})});
    sideways.groups[0].orientation = "diagonal";
    refused.push_back(sideways);
    // A chart without any group is refused with the same message and must not be read as if it had
    // one.
    refused.push_back(slides::Chart{});
    for (std::size_t index = 0; index < refused.size(); ++index) {
        // A new fixture for each chart, so the expected list holds exactly the notice of that
        // chart.
        BuilderFixture fixture;
        EXPECT_FALSE(fixture.builder().layoutChart(refused[index], "c")) << index;
        EXPECT_EQ(fixture.messages("layout.chart"), std::vector<std::string>{unsupported}) << index;
    }
    // A pie ignores grouping.
    slides::Chart pie = chartOf("pieChart", {seriesOf({"1"})});
    pie.groups[0].grouping = "stacked";
    BuilderFixture fixture;
    EXPECT_TRUE(fixture.builder().layoutChart(pie, "c"));

    // One series above the limit of 256; after one is removed the same chart is accepted. The
    // single message also shows that the pie before it, laid out with this fixture, raised no
    // chart notice.
    std::vector<ChartSeries> series(257, seriesOf({"1"}));
    EXPECT_FALSE(fixture.builder().layoutChart(chartOf("barChart", series), "many"));
    EXPECT_EQ(fixture.messages("layout.chart"), std::vector<std::string>{"チャート系列数の上限256を超えています。"});
    series.pop_back();
    EXPECT_TRUE(fixture.builder().layoutChart(chartOf("barChart", series), "many"));

    // An element whose chart is refused is drawn as a labelled frame.
    Element element("e", "", ElementKind::shape, Rect{0, 0, 10, 10});
    // Reuses the stacked chart refused above. Its title becomes the label of the frame, so the
    // viewer still learns what was there.
    element.chart = stacked;
    element.chart->title = "Stacked";
    fixture.builder().layoutElement(element, {}, {});
    EXPECT_EQ(fixture.builder().nodes.back().content, LayoutContent::unsupported("Stacked"));
    // The same element with a chart that can be drawn, which shows that the frame above came from
    // the refusal alone.
    element.chart = chartOf("barChart", {seriesOf({"4"})});
    fixture.builder().layoutElement(element, {}, {});
    ASSERT_TRUE(fixture.builder().nodes.back().content.asChart());
}

// ---- SmartArt -----------------------------------------------------------------------------------

Element smartArtElement(std::vector<Element> saved) {
    Element element("s1", "SmartArt", ElementKind::shape, Rect{10, 20, 200, 100});
    element.diagram = slides::Diagram{};
    element.diagram->drawing = slides::PartReference{"rId5", "ppt/diagrams/drawing1.xml", std::nullopt};
    element.diagram->drawingFrame = Rect{0, 0, 400, 200};
    element.diagram->drawingChildFrame = Rect{0, 0, 400, 200};
    element.diagram->elements = std::move(saved);
    element.diagram->dataTexts = {"one", "two"};
    return element;
}

// The saved shapes are laid out like ordinary elements, with a transform that maps the drawing's
// space onto the element's frame.
TEST(DiagramBuilderTest, TheSavedDrawingIsScaledOntoTheElement) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    Element shape = testing::shapeElement("5", Rect{200, 100, 200, 100});
    // A child of a plain shape, not of a group. It gets no node, but its id must still be renamed,
    // as checked further down.
    shape.children.push_back(testing::shapeElement("7", Rect{0, 0, 1, 1}));
    Element group = testing::groupElement("9", Rect{0, 0, 40, 20}, Rect{0, 0, 40, 20},
                                          {testing::shapeElement("10", Rect{0, 0, 40, 20})});
    // The two nodes are the shape and the child of the group; the group itself adds none.
    builder.layoutElement(smartArtElement({shape, group}), {}, {});
    ASSERT_EQ(builder.nodes.size(), 2u);
    const LayoutNode& drawn = builder.nodes[0];
    EXPECT_EQ(drawn.id, "s1/diagram/5");
    // The size stays in the drawing's units and the halving is left to the transform. The corner
    // at (200, 100) lands on 10 + 100 = 110 and 20 + 50 = 70, and the far one on 210 and 120.
    EXPECT_EQ(drawn.size, (LayoutSize{200, 100}));
    LayoutTransform::Point origin = drawn.transform.apply(0, 0);
    LayoutTransform::Point far = drawn.transform.apply(200, 100);
    EXPECT_NEAR(origin.x, 110, 1e-9);
    EXPECT_NEAR(origin.y, 70, 1e-9);
    EXPECT_NEAR(far.x, 210, 1e-9);
    EXPECT_NEAR(far.y, 120, 1e-9);
    // The prefix is the id of the SmartArt element, without the id of the group, so the depth of
    // nesting does not show.
    EXPECT_EQ(builder.nodes[1].id, "s1/diagram/10");

    // Renaming goes down through the children and leaves the rest alone. The prefix keeps saved
    // ids such as "5" from clashing with elements of the slide.
    Element renamed = Builder::diagramElementIDs(shape, "s1");
    EXPECT_EQ(renamed.id, "s1/diagram/5");
    EXPECT_EQ(renamed.children.at(0).id, "s1/diagram/7");
    EXPECT_EQ(renamed.geometry, shape.geometry);
    EXPECT_TRUE(fixture.messages("layout.diagram").empty());
    EXPECT_TRUE(fixture.messages("layout.effects").empty());

    Element withEffects = smartArtElement({shape});
    // Effects on the SmartArt as a whole are only reported; the saved shapes are still laid out.
    withEffects.effects = slides::ElementEffects{};
    builder.layoutElement(withEffects, {}, {});
    EXPECT_EQ(fixture.messages("layout.effects"),
              std::vector<std::string>{"SmartArt全体の効果は未対応です。保存済み個別要素の効果を使用します。"});
}

TEST(DiagramBuilderTest, ADrawingWithoutAGroupTransformUsesTheElementsOwnSpace) {
    // As Office saves it: an empty group transform, shapes placed from the frame's corner.
    BuilderFixture fixture;
    Element element = smartArtElement({testing::shapeElement("5", Rect{50, 25, 100, 50})});
    // Both frames have to be absent for this case; a drawing that lacks just one is treated as
    // unresolved, as the next test shows.
    element.diagram->drawingFrame.reset();
    element.diagram->drawingChildFrame.reset();
    fixture.builder().layoutElement(element, {}, {});
    ASSERT_EQ(fixture.builder().nodes.size(), 1u);
    EXPECT_EQ(fixture.builder().nodes[0].id, "s1/diagram/5");
    // The space is the element's own, so nothing is scaled: the shape keeps its size and its
    // corner lies at 10 + 50 = 60 and 20 + 25 = 45.
    EXPECT_EQ(fixture.builder().nodes[0].size, (LayoutSize{100, 50}));
    LayoutTransform::Point corner = fixture.builder().nodes[0].transform.apply(0, 0);
    EXPECT_NEAR(corner.x, 60, 1e-9);
    EXPECT_NEAR(corner.y, 45, 1e-9);
    EXPECT_TRUE(fixture.messages("layout.diagram").empty());
}

// Two messages separate the reasons: no usable saved drawing at all, or a drawing whose
// coordinates cannot be mapped onto the element.
TEST(DiagramBuilderTest, AnUnusableDrawingFallsBackToTheDataTexts) {
    const std::string missing = "SmartArtの保存済み描画がありません。データの文字を説明枠に残します。";
    const std::string unresolved = "SmartArtの保存済み座標領域を解決できません。";
    Element saved = testing::shapeElement("5", Rect{0, 0, 10, 10});
    Element noDrawing = smartArtElement({saved});
    noDrawing.diagram->drawing.reset();
    Element unresolvedPath = smartArtElement({saved});
    unresolvedPath.diagram->drawing->path.reset();
    Element noElements = smartArtElement({});
    Element flat = smartArtElement({saved});
    // A width of zero leaves no scale from the drawing to the element.
    flat.diagram->drawingChildFrame->width = 0;
    Element noFrame = smartArtElement({saved});
    noFrame.diagram->drawingFrame.reset();
    Element noSpace = smartArtElement({saved});
    noSpace.diagram->drawingFrame.reset();
    noSpace.diagram->drawingChildFrame.reset();
    // Without a group transform the element's own frame is the drawing space, so here that frame
    // must not be empty.
    noSpace.frame->width = 0;
    std::vector<std::pair<Element, std::string>> cases{
        {noDrawing, missing}, {unresolvedPath, missing}, {noElements, missing}, {flat, unresolved}, {noFrame, unresolved},
        {noSpace, unresolved}};
    for (const auto& [element, message] : cases) {
        // A new fixture for each case, so both the message list and the node list hold only what
        // this case produced.
        BuilderFixture fixture;
        fixture.builder().layoutElement(element, {}, {});
        EXPECT_EQ(fixture.messages("layout.diagram"), std::vector<std::string>{message});
        ASSERT_EQ(fixture.builder().nodes.size(), 1u);
        EXPECT_EQ(fixture.builder().nodes[0].id, "s1");
        // The fallback is one frame under the element's own id, labelled with the data texts
        // joined by "・", so the words survive although the drawing does not.
        EXPECT_EQ(fixture.builder().nodes[0].content, LayoutContent::unsupported("one・two"));
    }
}

}  // namespace
}  // namespace quillary::layout
