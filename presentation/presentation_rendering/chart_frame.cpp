/*
 * Computes where the parts of a chart go, without drawing. chartFrame settles the tick and
 * category texts first, derives the left margin from the widest, fixes the plot, and only then
 * places the axis labels, whose positions depend on it. With a text measurer, labels are aligned,
 * kept inside the box and thinned by their widths; without one, fixed offsets apply.
 */
#include "presentation/presentation_rendering/chart_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillary::layout {

namespace {

constexpr double plotLeft = 42;
// Width taken from the box at the default left margin: 42 on the left and 16 on the right.
constexpr double widthTaken = 58;
constexpr double minimumLabelSpacing = 45;

// `value`, or `floor` when it is below it or not a number.
double atLeast(double value, double floor) { return value >= floor ? value : floor; }

}  // namespace

std::string chartValueText(double value) {
    char buffer[64];
    // to_chars does not depend on the locale and writes no terminating zero, so the end comes from
    // result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 3);
    return std::string(buffer, result.ptr);
}

std::int64_t categoryLabelStep(std::int64_t categoryCount, double plotWidth) {
    if (categoryCount <= 0) return 1;
    // A width of 200 has room for 200 / 45 = 4.44 labels, so 20 categories give ceil(4.5) = 5. A
    // plot narrower than one label counts as room for one.
    double step = std::ceil(static_cast<double>(categoryCount) / atLeast(plotWidth / minimumLabelSpacing, 1));
    if (!(step >= 2)) return 1;
    // Compared as doubles before the cast, so the result never exceeds the count.
    if (step >= static_cast<double>(categoryCount)) return categoryCount;
    return static_cast<std::int64_t>(step);
}

std::string chartStepValueText(double value, double step) {
    // Besides catching unusable steps, the limit of 1e15 bounds what the fixed notation below
    // writes: 15 digits and 12 decimals fit the buffer.
    if (!std::isfinite(value) || std::abs(value) >= 1e15 || !std::isfinite(step) || !(step > 0))
        return chartValueText(value);
    int decimals = 0;
    // Looks for the fewest decimals that make the step whole: 0.25 becomes 2.5 with one and 25
    // with two, so its ticks get two.
    while (decimals < 12) {
        const double scaled = step * std::pow(10.0, decimals);
        if (std::abs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled)) break;
        ++decimals;
    }
    // Values a step apart come out of repeated sums; round them to the step's decimals.
    const double rounded = std::round(value * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    char buffer[64];
    // A negative zero compares equal to 0 and is replaced, so no tick reads "-0".
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, rounded == 0 ? 0.0 : rounded);
    return buffer;
}

namespace {

// The values of the ticks: at the chart's steps from its minimum when it has them (at most 100),
// else the five quarters.
std::vector<std::pair<double, std::string>> chartTicks(const LayoutChart& chart) {
    std::vector<std::pair<double, std::string>> ticks;
    const double range = chart.maximum - chart.minimum;
    if (chart.valueStep && std::isfinite(*chart.valueStep) && *chart.valueStep > 0 && std::isfinite(range) &&
        range > 0 && range / *chart.valueStep <= 100) {
        const double step = *chart.valueStep;
        // The small allowance saves the last tick when the division falls just short: 0.3 / 0.1
        // gives 2.9999999999999996, which would floor to 2.
        const auto count = static_cast<int>(std::floor(range / step + 1e-9));
        for (int i = 0; i <= count; ++i) {
            // Computed from the minimum each time, so rounding errors do not add up from tick to
            // tick.
            const double value = chart.minimum + step * i;
            ticks.emplace_back((value - chart.minimum) / range, chartStepValueText(value, step));
        }
        return ticks;
    }
    // An axis from 0 to 10 gets 0, 2.5, 5, 7.5 and 10.
    for (int i = 0; i <= 4; ++i) ticks.emplace_back(i / 4.0, chartValueText(chart.minimum + range * i / 4));
    return ticks;
}

}  // namespace

ChartFrame chartFrame(const LayoutChart& chart, const LayoutSize& box, const ChartTextWidth& width) {
    ChartFrame frame;
    // Whoever sees isPie set may read the first series; a pie chart without series gets an
    // ordinary frame.
    frame.isPie = chart.kind == "pieChart" && !chart.series.empty();
    double top = chart.title ? 32 : 12;
    double bottom = chart.showLegend ? 58 : 30;
    auto measured = [&](const std::string& text) { return width ? std::max(0.0, width(text)) : 0.0; };
    if (chart.title) frame.title = ChartLabel{*chart.title, {box.width / 2, 20}, true};

    const auto ticks =
        frame.isPie || !chart.showValueAxis ? std::vector<std::pair<double, std::string>>() : chartTicks(chart);

    // The category texts: the first point of each category over all series in order names it.
    const bool categoryAxis = !frame.isPie && chart.showCategoryAxis && chart.categoryCount > 0;
    // emplace leaves an existing entry alone, which lets the first point win. The pointers refer
    // into the chart and are used only during this call.
    std::unordered_map<std::int64_t, const LayoutChartPoint*> firstPoints;
    for (const auto& series : chart.series) {
        for (const auto& point : series.points) firstPoints.emplace(point.index, &point);
    }
    auto categoryText = [&](std::int64_t c) {
        auto found = firstPoints.find(c);
        return found != firstPoints.end() && found->second->label ? *found->second->label : std::to_string(c + 1);
    };
    // Charts hold at most a thousand points: the widest text is among the first thousand.
    auto widestCategoryText = [&] {
        double widest = 0;
        for (std::int64_t c = 0; categoryAxis && c < std::min<std::int64_t>(chart.categoryCount, 1000); ++c)
            widest = std::max(widest, measured(categoryText(c)));
        return widest;
    };

    // Texts set beside the plot push it right, within reason.
    double left = plotLeft;
    if (width && !frame.isPie) {
        double widest = 0;
        if (chart.horizontal) {
            widest = widestCategoryText();
        } else {
            for (const auto& tick : ticks) widest = std::max(widest, measured(tick.second));
        }
        // Texts 60 wide put the plot at 68, but in a box 150 wide the cap of 0.4 × 150 = 60 wins.
        left = std::max(plotLeft, std::min(widest + 8, box.width * 0.4));
    }
    // The right margin stays 16 wherever the left edge moves. A box too small for the margins
    // still yields a plot of 1 × 1.
    frame.plot = GraphicsRect{left, top, atLeast(box.width - left - (widthTaken - plotLeft), 1),
                              atLeast(box.height - top - bottom, 1)};
    const GraphicsRect& plot = frame.plot;
    if (frame.isPie) return frame;

    // Right against the plot, when widths are known; else from the box's left edge.
    auto besidePlot = [&](const std::string& text) { return width ? plot.x - 4 - measured(text) : 2.0; };
    // Centred below the plot, kept inside the box when widths are known.
    auto below = [&](const std::string& text, double x) {
        if (!width) return ChartLabel{text, {x, plot.maxY() + 16}, true};
        const double w = measured(text);
        // The inner maximum keeps the upper bound from falling below 0, which std::clamp does not
        // allow; a text wider than the box starts at 0.
        const double start = std::clamp(x - w / 2, 0.0, std::max(0.0, box.width - w));
        return ChartLabel{text, {start, plot.maxY() + 16}, false};
    };
    for (const auto& [t, text] : ticks) {
        if (chart.horizontal) {
            frame.valueLabels.push_back(below(text, plot.x + t * plot.width));
        } else {
            frame.valueLabels.push_back({text, {besidePlot(text), plot.maxY() - t * plot.height + 3}, false});
        }
    }

    if (categoryAxis) {
        const std::int64_t count = chart.categoryCount;
        std::int64_t step = categoryLabelStep(count, plot.width);
        if (width) {
            // Neighbouring texts must not run into one another.
            const double widest = chart.horizontal ? 0 : widestCategoryText();
            const double band = (chart.horizontal ? plot.height : plot.width) / static_cast<double>(count);
            // Horizontal charts stack their category texts, so the height of a row counts there
            // instead of the text's width.
            const double needed = chart.horizontal ? 12 : widest + 4;
            if (band > 0) {
                // With 20 categories on a width of 400 the band is 20; texts 70 wide need 74, so
                // ceil(3.7) = 4 replaces the step of 3 from categoryLabelStep.
                const double thinned = std::ceil(needed / band);
                if (thinned > static_cast<double>(step)) {
                    step = thinned >= static_cast<double>(count) ? count : static_cast<std::int64_t>(thinned);
                }
            }
        }
        for (std::int64_t c = 0; c < count;) {
            const std::string text = categoryText(c);
            double middle = (static_cast<double>(c) + 0.5) / static_cast<double>(count);
            if (chart.horizontal) {
                frame.categoryLabels.push_back({text, {besidePlot(text), plot.y + middle * plot.height + 3}, false});
            } else {
                frame.categoryLabels.push_back(below(text, plot.x + middle * plot.width));
            }
            // Tested before adding, so that c cannot overflow for huge counts.
            if (step > count - c) break;
            c += step;
        }
    }
    return frame;
}

}  // namespace quillary::layout
