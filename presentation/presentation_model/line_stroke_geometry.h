#pragma once

// How a resolved line is drawn along an outline: the subpaths to stroke, each shortened under its
// line ends, and for square-capped dashes on closed outlines the start of the dash pattern moved
// onto a corner. Lengths are in the outline's own coordinates; only the flatness test of curves
// works in output units.
//
// Everything here is a pure function of its arguments; nothing throws. Degenerate input gives a
// conservative answer: no line end without a direction, an empty shaft when line ends overlap, the
// outline's own commands with `unresolved` or `budgetExceeded` when a dash start cannot be moved.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "presentation/presentation_model/layout_path.h"
#include "presentation/presentation_model/layout_stroke.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

class LineStrokeGeometry {
public:
    LineStrokeGeometry() = delete;

    // An open end of a subpath; a line end drawn at `point` points from `toward` to `point`.
    struct Endpoint {
        LayoutPoint point;
        LayoutPoint toward;  // the first outline point (control points count) more than 1e-6 away

        bool operator==(const Endpoint&) const = default;
    };

    enum class ClosedDashStatus {
        none,               // nothing to report
        adjusted,           // the dash start was moved on a straight-edged closed outline
        approximatedCurve,  // moved on an outline with curves
        unresolved,         // a dashed closed outline whose dash start was not moved
        budgetExceeded,     // the adjustment was abandoned for the budgets; standard dashing
    };

    // The text the renderer reports for a status; none for `none` and `adjusted`.
    static std::optional<std::string_view> notice(ClosedDashStatus status);

    struct Subpath {
        std::vector<LayoutPathCommand> original;  // as collected, beginning with a move
        // What to stroke: `original` shortened under the line ends or reordered for closed dashing;
        // empty when the line ends consume the whole line.
        std::vector<LayoutPathCommand> shaft;
        std::optional<Endpoint> start;  // open subpaths only, when line ends are allowed
        std::optional<Endpoint> end;
        bool approximatedCurveTrim = false;  // a trimmed subpath with curves, measured on 32 chords
        double dashPhase = 0;                // 0, or minus half the line width when adjusted
        ClosedDashStatus closedDashStatus = ClosedDashStatus::none;

        bool operator==(const Subpath&) const = default;
    };

    struct ArrowheadMetrics {
        double headLength = 0;
        double setBack = 0;

        bool operator==(const ArrowheadMetrics&) const = default;
    };

    // Splits `commands` at every move into the subpaths to stroke, in outline order. Line ends are
    // only considered when `allowsLineEnds` (projected paths and the line shape). The output
    // transform maps the commands' space to output units; only its linear part is used. The
    // 50,000-interval dash budget and the 50,000-point flattening budget are shared by all
    // subpaths of one call.
    static std::vector<Subpath> subpaths(std::span<const LayoutPathCommand> commands, const LayoutStroke& stroke,
                                         bool allowsLineEnds,
                                         const std::optional<LayoutTransform>& outputTransform = std::nullopt);

    // The geometry of an open arrow: its head length and how far the shaft stops short of the tip.
    static ArrowheadMetrics arrowheadMetrics(double widthFactor, double lengthFactor, double strokeWidth);
    // The renderer's form, naming the decoration's kind; the result does not depend on it.
    static ArrowheadMetrics arrowheadMetrics(LayoutLineEndKind kind, double widthFactor, double lengthFactor,
                                             double strokeWidth);

    // How far the shaft is shortened under `decoration` on `stroke` (its width and cap).
    static double setBack(const LayoutLineEnd& decoration, const LayoutStroke& stroke);
};

}  // namespace quillary::layout
