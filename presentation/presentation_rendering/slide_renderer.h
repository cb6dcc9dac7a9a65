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
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "platform/graphics/graphics_context.h"
#include "platform/graphics/graphics_types.h"
#include "platform/text/font.h"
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

    // ---- Office line metrics ----

    // The vertical metrics office software spaces lines by, in points at the font's size: ascent
    // above and descent below the baseline (both positive), and the extra gap between lines.
    struct OfficeLineMetrics {
        double ascent = 0;
        double descent = 0;
        double leading = 0;

        bool operator==(const OfficeLineMetrics&) const = default;
    };

    // Known metrics, or the complete notice text saying why there are none.
    class OfficeFontMetrics {
    public:
        static OfficeFontMetrics known(OfficeLineMetrics metrics) { return OfficeFontMetrics(metrics); }
        static OfficeFontMetrics unavailable(std::string notice) { return OfficeFontMetrics(std::move(notice)); }

        bool isKnown() const { return std::holds_alternative<OfficeLineMetrics>(value_); }
        // Null when unavailable.
        const OfficeLineMetrics* metrics() const { return std::get_if<OfficeLineMetrics>(&value_); }
        // Null when known.
        const std::string* notice() const { return std::get_if<std::string>(&value_); }

        bool operator==(const OfficeFontMetrics&) const = default;

    private:
        explicit OfficeFontMetrics(std::variant<OfficeLineMetrics, std::string> value) : value_(std::move(value)) {}
        std::variant<OfficeLineMetrics, std::string> value_;
    };

    // The font's OS/2 line metrics: the typographic set when the table is version 4 or later and
    // asks for it (USE_TYPO_METRICS), the Windows set otherwise. Unavailable for a variable font
    // (even with a complete OS/2 table), for an OS/2 table missing or shorter than 78 bytes, and for
    // metrics that are not valid (no units per em, a size that is not positive, an ascent that is
    // not positive, a negative descent or gap).
    static OfficeFontMetrics officeFontMetrics(const Font& font);
    // The same from the font's parts: whether it has an `fvar` table, its OS/2 table, units per em,
    // size and PostScript name.
    static OfficeFontMetrics officeFontMetrics(bool hasVariations, const std::optional<ByteView>& os2Table,
                                               unsigned unitsPerEm, double size, std::string_view postScriptName);
};

}  // namespace quillary::layout
