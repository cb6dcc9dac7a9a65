/*
 * Tests chart layout and chart drawing against positions worked out by hand. The frame tests
 * compare the plot rectangle, label texts and anchors that chartFrame returns; the drawing tests
 * render onto a Canvas and probe single pixels or count colours. Most expected numbers come from
 * the same margins: 42 left, 12 above, 16 right and 30 below the plot, with 20 more above for a
 * title and 28 more below for a legend. A 458 × 242 box thus leaves a plot of 400 × 200, which
 * keeps the arithmetic round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "presentation/presentation_rendering/chart_frame.h"
#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"

namespace quillary::layout::chart_drawing_test {
namespace {

using testing::Canvas;
using testing::hexPixel;
using testing::Pixel;
using testing::pixelOf;
using testing::whitePixel;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const LayoutColor red{1, 0, 0, 1};
const LayoutColor blue{0, 0, 1, 1};
const LayoutColor green{0, 1, 0, 1};

// Title, legend, direction and value step are left at their defaults; tests that need them set the
// fields on the returned chart.
LayoutChart chartOf(std::string kind, std::vector<LayoutChartSeries> series, double minimum, double maximum,
                    std::int64_t categoryCount) {
    LayoutChart chart;
    chart.kind = std::move(kind);
    chart.series = std::move(series);
    chart.minimum = minimum;
    chart.maximum = maximum;
    chart.categoryCount = categoryCount;
    return chart;
}

LayoutChartSeries seriesOf(LayoutColor color, std::vector<LayoutChartPoint> points, std::string name = "") {
    return {std::move(name), color, std::move(points)};
}

// A pixel that is not (nearly) white.
bool inked(const Canvas& canvas, int x, int y) { return !testing::near(canvas.at(x, y), whitePixel, 10); }

TEST(ChartDrawingTest, PieWedgesRunClockwiseFromTwelveOClockInPaletteColours) {
    // 300 × 250 without title or legend: plot (42, 12, 242, 208), centre (163, 116), radius 104.
    Canvas canvas(300, 250);
    // The values 1, 1 and 2 make wedges of 90°, 90° and 180°. The second series is there to show
    // that it leaves no trace, and the red of the first is replaced by the palette.
    auto chart = chartOf("pieChart", {seriesOf(red, {{0, 1}, {1, 1}, {2, 2}}), seriesOf(blue, {{0, 100}})}, 0, 1, 3);
    SlideRenderer::drawChart(chart, canvas.context, {300, 250});
    const Pixel first = hexPixel("2364AA");
    const Pixel second = hexPixel("24A19C");
    const Pixel third = hexPixel("E8AA42");
    EXPECT_PIXEL(canvas, 188, 90, first);  // 12 to 3 o'clock
    EXPECT_PIXEL(canvas, 229, 49, first);
    EXPECT_PIXEL(canvas, 165, 53, first);    // just after twelve o'clock
    EXPECT_PIXEL(canvas, 188, 141, second);  // 3 to 6 o'clock
    EXPECT_PIXEL(canvas, 229, 182, second);
    EXPECT_PIXEL(canvas, 126, 116, third);  // the left half
    EXPECT_PIXEL(canvas, 160, 53, third);   // just before twelve o'clock
    EXPECT_PIXEL(canvas, 126, 60, third);
    EXPECT_PIXEL(canvas, 126, 172, third);
    EXPECT_PIXEL(canvas, 163, 5, whitePixel);                      // outside the circle
    EXPECT_PIXEL(canvas, 50, 100, whitePixel);                     // no value axis on a pie
    EXPECT_EQ(canvas.count(pixelOf(blue), 0, 0, 300, 250, 0), 0);  // only the first series
    // Each wedge has a label at 0.68 of the radius.
    int labelInk = 0;
    // The first wedge's middle is at 45° and 0.68 × 104 is about 70.7, so its label is centred
    // near (213, 66). Pixels in this window that differ from the wedge colour must belong to the
    // label.
    for (int y = 58; y < 74; ++y) {
        for (int x = 205; x < 225; ++x) labelInk += testing::near(canvas.at(x, y), first, 30) ? 0 : 1;
    }
    EXPECT_GT(labelInk, 5);
    EXPECT_NO_THROW(canvas.context.checkStatus());
}

// The palette has six colours, and an index outside 0 to 5 wraps to a non-negative remainder: 7
// takes colour 1 and -1 takes colour 5. The most negative index is included because negating it
// would overflow.
TEST(ChartDrawingTest, PieIndicesWrapIntoThePaletteAndTakeTheSeriesAlpha) {
    struct Case {
        std::int64_t index;
        LayoutColor seriesColor;
        Pixel expected;
    };
    const Case cases[] = {
        {7, red, hexPixel("24A19C")},
        {-1, red, hexPixel("748DA6")},
        {-6, red, hexPixel("2364AA")},
        {std::numeric_limits<std::int64_t>::min(), red, hexPixel("D65A5A")},  // −2^63 ≡ 4 (mod 6)
        {0, LayoutColor{1, 0, 0, 0.5}, Pixel{145, 178, 213, 255}},            // 2364AA at half alpha over white
    };
    for (const Case& c : cases) {
        Canvas canvas(300, 250);
        // A single point fills the whole circle whatever its value, so probes on either side of
        // the centre see the same wedge.
        SlideRenderer::drawChart(chartOf("pieChart", {seriesOf(c.seriesColor, {{c.index, 5}})}, 0, 1, 1),
                                 canvas.context, {300, 250});
        EXPECT_PIXEL(canvas, 113, 116, c.expected) << c.index;
        EXPECT_PIXEL(canvas, 213, 100, c.expected) << c.index;
    }
}

// Bars share three quarters of a band, which leaves an eighth free at each side. The probes sit
// just inside and just outside each edge and avoid the columns at 12 and 87, which the bars cover
// only by half.
TEST(ChartDrawingTest, BarsFillTheirShareOfEachBand) {
    // 458 × 242: plot (42, 12, 400, 200). Bands of 100; two series, bars 37.5 wide at 12.5 and 50.
    Canvas canvas(458, 242);
    std::vector<LayoutChartPoint> tall;
    std::vector<LayoutChartPoint> half;
    for (int i = 0; i < 4; ++i) {
        tall.push_back({i, 10});
        half.push_back({i, 5});
    }
    auto chart = chartOf("barChart", {seriesOf(red, tall), seriesOf(blue, half)}, 0, 10, 4);
    SlideRenderer::drawChart(chart, canvas.context, {458, 242});
    const Pixel r = pixelOf(red);
    const Pixel b = pixelOf(blue);
    for (int band = 0; band < 4; ++band) {
        // Left edge of the band; the offsets below are measured from it.
        int x = 42 + 100 * band;
        EXPECT_PIXEL(canvas, x + 11, 150, whitePixel) << band;
        EXPECT_PIXEL(canvas, x + 13, 150, r) << band;
        EXPECT_PIXEL(canvas, x + 49, 150, r) << band;
        EXPECT_PIXEL(canvas, x + 50, 150, b) << band;
        EXPECT_PIXEL(canvas, x + 86, 150, b) << band;
        EXPECT_PIXEL(canvas, x + 88, 150, whitePixel) << band;
        EXPECT_PIXEL(canvas, x + 60, 110, whitePixel) << band;  // the half bar's top is at y 112
        EXPECT_PIXEL(canvas, x + 60, 113, b) << band;
        EXPECT_PIXEL(canvas, x + 20, 12, r) << band;
    }
}

// The 20 units cover 200 points, so each unit is 10: the value 5 reaches up from y 112 to 62 and
// -5 reaches down to 162. The probes lie one or two pixels to either side of those edges.
TEST(ChartDrawingTest, BarsGrowBothWaysFromZero) {
    // −10 … 10: zero is the plot's middle (y 112). Bands of 200, one series, bars 150 wide from 25.
    Canvas canvas(458, 242);
    SlideRenderer::drawChart(chartOf("barChart", {seriesOf(red, {{0, 5}, {1, -5}})}, -10, 10, 2), canvas.context,
                             {458, 242});
    const Pixel r = pixelOf(red);
    EXPECT_PIXEL(canvas, 100, 60, whitePixel);
    EXPECT_PIXEL(canvas, 100, 63, r);
    EXPECT_PIXEL(canvas, 100, 111, r);
    EXPECT_PIXEL(canvas, 100, 113, whitePixel);
    EXPECT_PIXEL(canvas, 300, 110, whitePixel);
    EXPECT_PIXEL(canvas, 300, 113, r);
    EXPECT_PIXEL(canvas, 300, 161, r);
    EXPECT_PIXEL(canvas, 300, 163, whitePixel);

    // Sideways: bands of 100 down the plot, bars from the left edge (zero) to the value.
    Canvas sideways(458, 242);
    auto chart = chartOf("barChart", {seriesOf(red, {{0, 5}, {1, 10}})}, 0, 10, 2);
    // Each unit is now 40 points wide, so the value 5 ends at x 42 + 200 = 242. The first bar
    // starts 12.5 below the plot's top, at y 24.5, which leaves y 22 white.
    chart.horizontal = true;
    SlideRenderer::drawChart(chart, sideways.context, {458, 242});
    EXPECT_PIXEL(sideways, 150, 60, r);
    EXPECT_PIXEL(sideways, 244, 60, whitePixel);
    EXPECT_PIXEL(sideways, 150, 22, whitePixel);
    EXPECT_PIXEL(sideways, 430, 160, r);
}

// Category c lies in the middle of its band, at x 42 + 100 × (c + 0.5). x 142 is halfway along the
// segment that must exist, and x 292 is halfway between the points of categories 1 and 3, where
// there must be none.
TEST(ChartDrawingTest, LinesJoinNeighbouringCategoriesOnly) {
    // Points at categories 0, 1 and 3 of 4: x 92, 192 and 392, all at y 112.
    Canvas canvas(458, 242);
    SlideRenderer::drawChart(chartOf("lineChart", {seriesOf(blue, {{0, 5}, {1, 5}, {3, 5}})}, 0, 10, 4), canvas.context,
                             {458, 242});
    const Pixel b = pixelOf(blue);
    EXPECT_PIXEL(canvas, 142, 111, b);
    EXPECT_PIXEL(canvas, 142, 112, b);
    EXPECT_PIXEL(canvas, 142, 115, whitePixel);
    EXPECT_PIXEL(canvas, 292, 112, whitePixel);  // no segment across the gap
    EXPECT_PIXEL(canvas, 392, 112, b);           // the lone marker
    EXPECT_PIXEL(canvas, 396, 112, whitePixel);
    EXPECT_PIXEL(canvas, 392, 116, whitePixel);
}

TEST(ChartFrameTest, CategoryLabelsEveryStepFromTheFirstPoints) {
    auto chart = chartOf("lineChart", {}, 0, 1, 20);
    ChartFrame frame = chartFrame(chart, {458, 242});
    EXPECT_EQ(frame.plot, (GraphicsRect{42, 12, 400, 200}));
    std::vector<ChartLabel> expected;
    // Bands are 20 wide and every third one is labelled, so seven labels stand 60 apart, starting
    // at x 52. Points without a name are numbered from 1.
    for (int c = 0; c < 20; c += 3) expected.push_back({std::to_string(c + 1), {42 + (c + 0.5) * 20, 228}, true});
    EXPECT_EQ(frame.categoryLabels, expected);

    // The first point of a category over all series names it, even without a label of its own.
    chart =
        chartOf("barChart", {seriesOf(red, {{0, 1}, {1, 1, "A"}}), seriesOf(blue, {{0, 1, "B"}, {2, 1, "C"}, {3, 1}})},
                0, 1, 4);
    chart.horizontal = true;
    frame = chartFrame(chart, {458, 242});
    // Bands are 50 tall here, so their middles lie 25, 75, 125 and 175 below the plot's top; the
    // extra 3 lowers the anchor below the middle.
    expected = {{"1", {2, 12 + 25 + 3}, false},
                {"A", {2, 12 + 75 + 3}, false},
                {"C", {2, 12 + 125 + 3}, false},
                {"4", {2, 12 + 175 + 3}, false}};
    EXPECT_EQ(frame.categoryLabels, expected);

    // Each entry is category count, width and expected step. Counts of zero or less still give 1,
    // so a loop that advances by the step makes progress; a NaN width gives the whole count, hence
    // a single label.
    const std::tuple<std::int64_t, double, std::int64_t> steps[] = {
        {20, 400, 3},  {4, 400, 1},
        {9, 400, 2},   {0, 400, 1},
        {-5, 400, 1},  {100, 1, 100},
        {10, nan, 10}, {std::numeric_limits<std::int64_t>::max(), 1, std::numeric_limits<std::int64_t>::max()},
    };
    for (auto [count, width, step] : steps) EXPECT_EQ(categoryLabelStep(count, width), step) << count << " " << width;

    // However many categories, no more labels than fit.
    chart = chartOf("lineChart", {}, 0, 1, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(chartFrame(chart, {458, 242}).categoryLabels.size(), 9u);
    chart.showCategoryAxis = false;
    EXPECT_TRUE(chartFrame(chart, {458, 242}).categoryLabels.empty());
}

TEST(ChartFrameTest, ValueLabelsTitleAndMargins) {
    auto chart = chartOf("lineChart", {}, 0, 1, 1);
    ChartFrame frame = chartFrame(chart, {458, 242});
    // Without a value step the range is ticked in quarters. The anchor is y 212 - 200 × fraction +
    // 3, so 0.25 stands at 165.
    std::vector<ChartLabel> expected{{"0", {2, 215}, false},
                                     {"0.25", {2, 165}, false},
                                     {"0.5", {2, 115}, false},
                                     {"0.75", {2, 65}, false},
                                     {"1", {2, 15}, false}};
    EXPECT_EQ(frame.valueLabels, expected);
    EXPECT_FALSE(frame.title);

    chart.horizontal = true;
    chart.title = "Sales";
    chart.showLegend = true;
    frame = chartFrame(chart, {458, 300});
    // The title moves the top to 32, and the legend widens the bottom margin from 30 to 58. The
    // plot ends at y 242, and the value labels of the sideways chart stand 16 below that.
    EXPECT_EQ(frame.plot, (GraphicsRect{42, 32, 400, 300 - 32 - 58}));
    EXPECT_EQ(frame.title, (ChartLabel{"Sales", {229, 20}, true}));
    EXPECT_EQ(frame.valueLabels.front(), (ChartLabel{"0", {42, 258}, true}));
    EXPECT_EQ(frame.valueLabels.back(), (ChartLabel{"1", {442, 258}, true}));

    // A box too small keeps a plot of at least 1 × 1.
    frame = chartFrame(chart, {20, 10});
    EXPECT_EQ(frame.plot, (GraphicsRect{42, 32, 1, 1}));

    // The texts match printf's %.3g: three significant digits, trailing zeros dropped, and an
    // exponent from 1000 upwards once rounded or below 0.0001.
    const std::pair<double, const char*> texts[] = {
        {0, "0"},           {0.25, "0.25"},  {1, "1"},     {-2.5, "-2.5"},     {1234.5, "1.23e+03"},
        {0.0001, "0.0001"}, {1e-5, "1e-05"}, {100, "100"}, {1.0 / 3, "0.333"}, {nan, "nan"},
    };
    for (auto [value, text] : texts) EXPECT_EQ(chartValueText(value), text);
}

// A chart with a value step ticks every step from its minimum, written with the step's decimals.
TEST(ChartFrameTest, ValueStepsTickEveryStep) {
    auto chart = chartOf("barChart", {}, 0, 10, 1);
    chart.valueStep = 2;
    ChartFrame frame = chartFrame(chart, {458, 242});
    std::vector<std::string> texts;
    for (const ChartLabel& label : frame.valueLabels) texts.push_back(label.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "2", "4", "6", "8", "10"}));
    // One step of 2 in a range of 10 is a fifth of the 200-point plot, 40 up from its bottom at y
    // 212.
    EXPECT_EQ(frame.valueLabels[1].anchor, (LayoutPoint{2, 212 - 40 + 3}));
    // A fixed maximum off the steps: the last tick is the last step below it.
    chart.maximum = 9;
    // The ticks are 0, 2, 4, 6 and 8; no label is added for the maximum of 9 itself.
    EXPECT_EQ(chartFrame(chart, {458, 242}).valueLabels.size(), 5u);
    chart = chartOf("lineChart", {}, -0.5, 0.25, 1);
    chart.valueStep = 0.25;
    texts.clear();
    for (const ChartLabel& label : chartFrame(chart, {458, 242}).valueLabels) texts.push_back(label.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"-0.50", "-0.25", "0.00", "0.25"}));
    // Step texts are written out in full, where chartValueText would give 12000 an exponent. The
    // step's decimals also hide the rounding error that adding 0.1 three times leaves behind.
    EXPECT_EQ(chartStepValueText(12000, 2000), "12000");
    EXPECT_EQ(chartStepValueText(0.30000000000000004, 0.1), "0.3");
    // Too many steps for the range: the quarters.
    chart.valueStep = 1e-9;
    // A step of 1e-9 over a range of 0.75 would ask for 750 million ticks.
    EXPECT_EQ(chartFrame(chart, {458, 242}).valueLabels.size(), 5u);
}

// With the texts' widths known, texts beside the plot stand right against it and the plot makes
// room for the widest (within 40 % of the box); texts below stay inside the box and do not overlap.
TEST(ChartFrameTest, MeasuredTextsAreNotCutWhenThereIsRoom) {
    auto chart = chartOf("barChart", {seriesOf(red, {{0, 1, "A very long category"}, {1, 2, "B"}})}, 0, 10, 2);
    chart.horizontal = true;
    // A fixed 5 points per character replaces real font metrics, so the expected positions are
    // exact and do not depend on the installed fonts.
    const ChartTextWidth width = [](const std::string& text) { return 5.0 * static_cast<double>(text.size()); };
    ChartFrame frame = chartFrame(chart, {458, 242}, width);
    // The longer name has 20 characters and is 100 wide; 8 points more give the plot's left edge
    // at 108. Both labels end 4 points before it, so the shorter one starts further right, at 99
    // instead of 4.
    EXPECT_EQ(frame.plot.x, 5 * 20 + 8);
    EXPECT_EQ(frame.plot.width, 458 - 108 - 16);
    ASSERT_EQ(frame.categoryLabels.size(), 2u);
    EXPECT_EQ(frame.categoryLabels[0].anchor.x, 108 - 4 - 100);
    EXPECT_EQ(frame.categoryLabels[1].anchor.x, 108 - 4 - 5);
    // At most 40 % of the box.
    EXPECT_EQ(chartFrame(chart, {200, 242}, width).plot.x, 80);

    // Columns: bottom texts kept inside the box, one category in two when they would collide.
    chart.horizontal = false;
    // The first label has 15 characters and is 75 wide. Four of that width would fill the entire
    // 300-point box, more than the plot inside it has, so some labels must be left out.
    chart.series[0].points = {{0, 1, "Wide label here"}, {1, 2, "B"}, {2, 3, "C"}, {3, 4, "D"}};
    chart.categoryCount = 4;
    frame = chartFrame(chart, {300, 242}, width);
    ASSERT_FALSE(frame.categoryLabels.empty());
    EXPECT_GE(frame.categoryLabels.front().anchor.x, 0);
    for (std::size_t i = 1; i < frame.categoryLabels.size(); ++i) {
        const ChartLabel& before = frame.categoryLabels[i - 1];
        // With measured widths the anchor is the left edge of the text, so anchor plus width must
        // not pass the next anchor.
        EXPECT_LE(before.anchor.x + width(before.text), frame.categoryLabels[i].anchor.x);
    }
    EXPECT_LT(frame.categoryLabels.size(), 4u);
}

// A pie's legend names its categories in their wedges' colours.
TEST(ChartDrawingTest, PieLegendsListTheCategories) {
    Canvas canvas(458, 300);
    auto chart = chartOf("pieChart", {seriesOf(red, {{0, 1, "North"}, {1, 1, "South"}, {2, 2}})}, 0, 1, 3);
    chart.showLegend = true;
    SlideRenderer::drawChart(chart, canvas.context, {458, 300});
    // The legend divides the box's width evenly among the three categories, and each swatch is
    // probed 13 points into its share. The third category has no label but still gets its entry.
    const double item = 458.0 / 3;
    EXPECT_PIXEL(canvas, 13, 287, hexPixel("2364AA"));
    EXPECT_PIXEL(canvas, int(item) + 13, 287, hexPixel("24A19C"));
    EXPECT_PIXEL(canvas, int(2 * item) + 13, 287, hexPixel("E8AA42"));
}

// Both passes use the same box, so the only change comes from the title, which lowers the plot's
// top from y 12 to 32. The category axis is switched off to leave the value axis alone at x 42.
TEST(ChartDrawingTest, TitleIsCentredAndMovesThePlotDown) {
    for (bool titled : {false, true}) {
        Canvas canvas(458, 242);
        auto chart = chartOf("lineChart", {}, 0, 1, 1);
        chart.showCategoryAxis = false;
        if (titled) chart.title = "Quarterly";
        SlideRenderer::drawChart(chart, canvas.context, {458, 242});
        // The value axis runs down the plot's left edge from its top.
        EXPECT_EQ(inked(canvas, 42, 14), !titled);
        EXPECT_TRUE(inked(canvas, 42, 34));
        EXPECT_FALSE(inked(canvas, 42, titled ? 30 : 10));
        int minX = 458;
        int maxX = -1;
        // Starting at x 100 leaves out the value axis and its labels, so whatever ink is found in
        // the top 25 rows belongs to the title.
        for (int y = 0; y < 25; ++y) {
            for (int x = 100; x < 458; ++x) {
                if (inked(canvas, x, y)) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                }
            }
        }
        if (!titled) {
            // maxX keeps its starting value of -1 when the scan finds no ink.
            EXPECT_EQ(maxX, -1);
        } else {
            ASSERT_GE(maxX, 0);
            // Pixel maxX covers the space up to maxX + 1, hence the 1 in the middle's formula. The
            // tolerance allows for uneven blank space around the first and last letters.
            EXPECT_NEAR((minX + maxX + 1) / 2.0, 229, 2.5);
        }
    }
}

TEST(ChartDrawingTest, LegendItemsSideBySide) {
    Canvas canvas(458, 300);
    // Neither series has points, which shows that the legend depends on the series themselves and
    // not on drawn marks. Two entries share 458 points, so the second starts at 229.
    auto chart = chartOf("lineChart", {seriesOf(red, {}, "Alpha"), seriesOf(blue, {}, "Beta")}, 0, 1, 1);
    chart.showLegend = true;
    SlideRenderer::drawChart(chart, canvas.context, {458, 300});
    EXPECT_PIXEL(canvas, 13, 287, pixelOf(red));
    EXPECT_PIXEL(canvas, 229 + 13, 287, pixelOf(blue));
    EXPECT_PIXEL(canvas, 13, 280, whitePixel);
    int nameInk = 0;
    for (int y = 280; y < 292; ++y) {
        // The window begins right of the second swatch, so ink in it comes from the name "Beta".
        for (int x = 252; x < 300; ++x) nameInk += inked(canvas, x, y) ? 1 : 0;
    }
    EXPECT_GT(nameInk, 5);
}

// Input that gives no usable position for a mark must leave the context without an error and with
// its transform as before. Bar and line charts still show their axes if the box is usable, even
// when the range or the category count is not.
TEST(ChartDrawingTest, DegenerateChartsSkipTheirMarksWithoutError) {
    struct Case {
        const char* name;
        LayoutChart chart;
        LayoutSize box = {300, 200};
        // Turned off for pies, which have no value axis, and for boxes in which nothing can be
        // laid out.
        bool axesDrawn = true;
    };
    std::vector<Case> cases{
        {"empty range", chartOf("barChart", {seriesOf(green, {{0, 5}})}, 5, 5, 1)},
        {"no categories", chartOf("lineChart", {seriesOf(green, {{0, 5}, {1, 6}})}, 0, 10, 0)},
        {"negative categories", chartOf("barChart", {seriesOf(green, {{0, 5}})}, 0, 10, -3)},
        {"pie sum zero", chartOf("pieChart", {seriesOf(green, {{0, 0}, {1, 0}})}, 0, 1, 2), {300, 200}, false},
        {"pie sum cancels", chartOf("pieChart", {seriesOf(green, {{0, 1}, {1, -1}})}, 0, 1, 2), {300, 200}, false},
        {"pie not finite", chartOf("pieChart", {seriesOf(green, {{0, 1}, {1, nan}})}, 0, 1, 2), {300, 200}, false},
        {"range not finite", chartOf("barChart", {seriesOf(green, {{0, 5}})}, nan, 10, 1)},
        {"values not finite", chartOf("lineChart", {seriesOf(green, {{0, nan}, {1, nan}})}, 0, 10, 2)},
        {"indices far away",
         chartOf("barChart", {seriesOf(green, {{1'000'000'000'000'000, 5}, {-1'000'000'000'000'000, 5}})}, 0, 10, 2)},
        {"markers far away",
         chartOf("lineChart", {seriesOf(green, {{1'000'000'000'000'000, 5}, {1'000'000'000'000'001, 5}})}, 0, 10, 2)},
        {"box not finite", chartOf("barChart", {seriesOf(green, {{0, 5}})}, 0, 10, 1), {nan, 200}, false},
        {"box without height", chartOf("barChart", {seriesOf(green, {{0, 5}})}, 0, 10, 1), {300, 0}, false},
    };
    for (Case& c : cases) {
        Canvas canvas(300, 200);
        SlideRenderer::drawChart(c.chart, canvas.context, c.box);
        EXPECT_NO_THROW(canvas.context.checkStatus()) << c.name;
        EXPECT_EQ(canvas.count(pixelOf(green), 0, 0, 300, 200, 60), 0) << c.name;
        // This point lies on the value axis, at the plot's left edge and well within its height.
        EXPECT_EQ(inked(canvas, 42, 100), c.axesDrawn) << c.name;
        EXPECT_EQ(canvas.context.transform(), AffineTransform{}) << c.name;
    }
}

TEST(ChartDrawingTest, ValuesFarBeyondTheRangeAreCutAtThePlot) {
    // A bar whose value lies far above the maximum fills its band to the top and nothing else.
    Canvas canvas(458, 242);
    // Category 1 of 4 owns the band from x 142 to 242. The counts after the two probes look for
    // green left of it, right of it and above the plot's top at y 12, where an uncut bar would run
    // on.
    SlideRenderer::drawChart(chartOf("barChart", {seriesOf(green, {{1, 1e12}})}, 0, 10, 4), canvas.context, {458, 242});
    const Pixel g = pixelOf(green);
    EXPECT_PIXEL(canvas, 142 + 40, 13, g);
    EXPECT_PIXEL(canvas, 142 + 40, 205, g);
    EXPECT_EQ(canvas.count(g, 0, 0, 142, 242), 0);
    EXPECT_EQ(canvas.count(g, 242, 0, 458, 242), 0);
    EXPECT_EQ(canvas.count(g, 142, 0, 242, 12), 0);
}

}  // namespace
}  // namespace quillary::layout::chart_drawing_test
