#include "presentation/presentation_rendering/chart_frame.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

namespace quillary::layout {

namespace {

constexpr double plotLeft = 42;
constexpr double widthTaken = 58;
constexpr double minimumLabelSpacing = 45;

// `value`, or `floor` when it is below it or not a number.
double atLeast(double value, double floor) { return value >= floor ? value : floor; }

}  // namespace

std::string chartValueText(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 3);
    return std::string(buffer, result.ptr);
}

std::int64_t categoryLabelStep(std::int64_t categoryCount, double plotWidth) {
    if (categoryCount <= 0) return 1;
    double step = std::ceil(static_cast<double>(categoryCount) / atLeast(plotWidth / minimumLabelSpacing, 1));
    if (!(step >= 2)) return 1;
    if (step >= static_cast<double>(categoryCount)) return categoryCount;
    return static_cast<std::int64_t>(step);
}

ChartFrame chartFrame(const LayoutChart& chart, const LayoutSize& box) {
    ChartFrame frame;
    frame.isPie = chart.kind == "pieChart" && !chart.series.empty();
    double top = chart.title ? 32 : 12;
    double bottom = chart.showLegend ? 58 : 30;
    frame.plot = GraphicsRect{plotLeft, top, atLeast(box.width - widthTaken, 1), atLeast(box.height - top - bottom, 1)};
    const GraphicsRect& plot = frame.plot;
    if (chart.title) frame.title = ChartLabel{*chart.title, {box.width / 2, 20}, true};
    if (frame.isPie) return frame;

    if (chart.showValueAxis) {
        for (int i = 0; i <= 4; ++i) {
            double t = i / 4.0;
            std::string text = chartValueText(chart.minimum + (chart.maximum - chart.minimum) * i / 4);
            if (chart.horizontal) {
                frame.valueLabels.push_back({std::move(text), {plot.x + t * plot.width, plot.maxY() + 16}, true});
            } else {
                frame.valueLabels.push_back({std::move(text), {2, plot.maxY() - t * plot.height + 3}, false});
            }
        }
    }

    if (chart.showCategoryAxis && chart.categoryCount > 0) {
        // The first point of each category over all series in order names it.
        std::unordered_map<std::int64_t, const LayoutChartPoint*> firstPoints;
        for (const auto& series : chart.series) {
            for (const auto& point : series.points) firstPoints.emplace(point.index, &point);
        }
        const std::int64_t count = chart.categoryCount;
        const std::int64_t step = categoryLabelStep(count, plot.width);
        for (std::int64_t c = 0; c < count;) {
            auto found = firstPoints.find(c);
            std::string text =
                found != firstPoints.end() && found->second->label ? *found->second->label : std::to_string(c + 1);
            double middle = (static_cast<double>(c) + 0.5) / static_cast<double>(count);
            if (chart.horizontal) {
                frame.categoryLabels.push_back({std::move(text), {2, plot.y + middle * plot.height + 3}, false});
            } else {
                frame.categoryLabels.push_back(
                    {std::move(text), {plot.x + middle * plot.width, plot.maxY() + 16}, true});
            }
            if (step > count - c) break;
            c += step;
        }
    }
    return frame;
}

}  // namespace quillary::layout
