#pragma once

// Drawing laid-out slides on a graphics context. Lengths are points of the layout model; the
// context maps the slide with its origin at the top-left corner and y growing downwards, and a
// node's content is drawn in node space, (0, 0) to (width, height) being its box.
//
// Nothing here throws for bad input or leaves the context in error: what cannot be drawn is left
// out or drawn in a fallback form, and reported as notice text where that is asked for.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/graphics_types.h"
#include "presentation/presentation_model/layout_chart.h"
#include "presentation/presentation_model/layout_gradient.h"
#include "presentation/presentation_model/layout_path.h"
#include "presentation/presentation_model/layout_stroke.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

class SlideRenderer {
public:
    SlideRenderer() = delete;

    // ---- Gradients ----

    // The axis a gradient is painted along over `reference`: through its centre, in the direction
    // of the angle (clockwise on the page from +x; for a `scaled` gradient the direction is divided
    // by the box's width and height first), long enough to span the box along that direction. None
    // for an empty or non-finite box or a direction without length.
    struct GradientAxis {
        LayoutPoint start;  // where the first stop lies
        LayoutPoint end;    // where the last stop lies

        bool operator==(const GradientAxis&) const = default;
    };
    static std::optional<GradientAxis> gradientAxis(const LayoutGradient& gradient, const GraphicsRect& reference);

    // Fills `path` with the gradient laid over `reference` (the slide for a background, the node's
    // box for a node), its end colours extended beyond the axis. One stop fills with its colour;
    // nothing is drawn without stops, for an empty reference, or when the stops fail
    // GradientRamp::create.
    static void fillGradient(const LayoutGradient& gradient, std::span<const LayoutPathCommand> path,
                             GraphicsContext& context, const GraphicsRect& reference);

    // ---- Strokes ----

    // Strokes `path` with `stroke`: dashes adjusted for the cap, the shaft shortened under line
    // ends and the heads drawn (only where `openLine` allows line ends). A translucent stroke with
    // heads is drawn opaque into one group painted once at its alpha, so shaft and heads do not
    // darken where they overlap. `deviceTransform` maps the path's space to output pixels (for
    // flattening curves); absent, the context's transformation without its translation is used.
    // Returns the notice texts, each once, in ascending order. A width that is not a positive
    // finite number draws nothing and reports nothing.
    static std::vector<std::string> strokePath(const LayoutStroke& stroke, std::span<const LayoutPathCommand> path,
                                               GraphicsContext& context, bool openLine,
                                               const std::optional<LayoutTransform>& deviceTransform = std::nullopt);

    // ---- Charts ----

    // Draws the chart into the node's box (0, 0, width, height): a pie for "pieChart", bars for
    // "barChart", lines with markers for any other kind, with title, axes, labels and legend.
    // A range without width, no categories, a pie whose sum is not positive and values that are not
    // finite leave out the marks they concern; the rest is drawn.
    static void drawChart(const LayoutChart& chart, GraphicsContext& context, const LayoutSize& box);
};

}  // namespace quillary::layout
