#pragma once

// Effects and data that a node carries beside its geometry: one outer shadow, and a chart
// reduced to drawable series and points.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

// Offsets are already in page coordinates; the renderer does not transform them again.
struct LayoutShadow {
    double offsetX = 0;
    double offsetY = 0;
    double blur = 0;  // radius in points; 0 is sharp
    LayoutColor color;

    bool operator==(const LayoutShadow&) const = default;
};

struct LayoutChartPoint {
    // Category position as drawn, from 0: from the left, or from the top for horizontal bars.
    std::int64_t index = 0;
    double value = 0;
    std::optional<std::string> label;  // the category's text at this position, when there is one

    LayoutChartPoint() = default;
    LayoutChartPoint(std::int64_t index, double value, std::optional<std::string> label = std::nullopt)
        : index(index), value(value), label(std::move(label)) {}

    bool operator==(const LayoutChartPoint&) const = default;
};

struct LayoutChartSeries {
    std::string name;
    LayoutColor color;
    std::vector<LayoutChartPoint> points;  // ascending index; a missing index has no value

    bool operator==(const LayoutChartSeries&) const = default;
};

struct LayoutChart {
    std::string kind;         // "barChart", "lineChart" or "pieChart"
    bool horizontal = false;  // bars grow horizontally
    std::vector<LayoutChartSeries> series;
    std::optional<std::string> title;
    bool showLegend = false;
    bool showCategoryAxis = true;
    bool showValueAxis = true;
    double minimum = 0;
    double maximum = 1;
    std::int64_t categoryCount = 1;
    // The distance between value ticks, from the minimum; absent: ticks at the quarters.
    std::optional<double> valueStep;

    bool operator==(const LayoutChart&) const = default;
};

}  // namespace quillary::layout
