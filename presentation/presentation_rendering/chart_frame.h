#pragma once

// Where a chart's frame goes inside a node's box: the plot area and the texts of the title and the
// two axes. Pure functions of the chart and the box; the drawing measures and places the texts.

#include <cstdint>
#include <functional>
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
    // One per tick (at the chart's value steps, else five at the quarters), bottom (or left) first;
    // none without the axis.
    std::vector<ChartLabel> valueLabels;
    std::vector<ChartLabel> categoryLabels;  // every label step-th category; none without the axis
};

// The typographic width of a chart text, in points.
using ChartTextWidth = std::function<double(const std::string&)>;

// Without `width`, texts are placed by their anchors alone (value texts from x = 2, category texts
// of horizontal bars too). With it, the texts beside the plot are set right-aligned against it and
// the plot moves right until the widest fits (up to 40 % of the box), bottom texts stay inside the
// box, and category texts are thinned until neighbours do not overlap.
ChartFrame chartFrame(const LayoutChart& chart, const LayoutSize& box, const ChartTextWidth& width = {});

// A tick value as printf's "%.3g" writes it in the C locale ("0.25", "1", "1.23e+04").
std::string chartValueText(double value);
// A tick value on an axis of that step: as many decimals as the step needs, never an exponent
// below 1e15 ("2", "0.25", "12000").
std::string chartStepValueText(double value, double step);

// How many categories one label stands for, so that each has at least 45 pt of plot width.
std::int64_t categoryLabelStep(std::int64_t categoryCount, double plotWidth);

}  // namespace quillary::layout
