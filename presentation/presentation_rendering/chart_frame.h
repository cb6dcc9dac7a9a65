#pragma once

// Where a chart's frame goes inside a node's box: the plot area and the texts of the title and the
// two axes. Pure functions of the chart and the box; the drawing measures and places the texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/graphics_types.h"
#include "presentation/presentation_model/layout_chart.h"
#include "presentation/presentation_model/layout_path.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

// One line of chart text; its anchor lies on the baseline, at the text's start or, when centred,
// at its middle.
struct ChartLabel {
    std::string text;
    LayoutPoint anchor;
    bool centred = false;

    bool operator==(const ChartLabel&) const = default;
};

struct ChartFrame {
    bool isPie = false;  // "pieChart" with at least one series: no axes
    GraphicsRect plot;
    std::optional<ChartLabel> title;
    std::vector<ChartLabel> valueLabels;     // five ticks, bottom (or left) first; none without the axis
    std::vector<ChartLabel> categoryLabels;  // every label step-th category; none without the axis
};

ChartFrame chartFrame(const LayoutChart& chart, const LayoutSize& box);

// A tick value as printf's "%.3g" writes it in the C locale ("0.25", "1", "1.23e+04").
std::string chartValueText(double value);

// How many categories one label stands for, so that each has at least 45 pt of plot width.
std::int64_t categoryLabelStep(std::int64_t categoryCount, double plotWidth);

}  // namespace quillary::layout
