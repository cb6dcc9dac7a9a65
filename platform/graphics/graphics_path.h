#pragma once

// An outline to fill, stroke or clip with, built before a context sees it. cairo has no quadratic
// curve, so quadratics are raised to the cubic that traces the same curve.

#include <optional>
#include <variant>
#include <vector>

#include "platform/graphics/graphics_types.h"

namespace quillary {

class GraphicsPath {
public:
    struct Move {
        GraphicsPoint point;
        bool operator==(const Move&) const = default;
    };
    struct Line {
        GraphicsPoint point;
        bool operator==(const Line&) const = default;
    };
    struct Cubic {
        GraphicsPoint control1;
        GraphicsPoint control2;
        GraphicsPoint end;
        bool operator==(const Cubic&) const = default;
    };
    struct Close {
        bool operator==(const Close&) const = default;
    };
    using Element = std::variant<Move, Line, Cubic, Close>;

    void moveTo(GraphicsPoint point);
    // Without a current point, a line or curve begins with a move to its first point, as in cairo.
    void lineTo(GraphicsPoint point);
    void quadraticTo(GraphicsPoint control, GraphicsPoint end);
    void cubicTo(GraphicsPoint control1, GraphicsPoint control2, GraphicsPoint end);
    // Closes the current subpath; the current point returns to its start. Nothing without one.
    void close();

    void addRectangle(const GraphicsRect& rect);
    // The ellipse inside `rect`, as four cubic curves starting at the left middle point.
    void addEllipse(const GraphicsRect& rect);
    // The circular arc from `startAngle` to `endAngle` (radians, increasing angles turn clockwise on
    // the y-down page), joined to the current point by a line when there is one. Nothing when the
    // sweep is not positive or not finite; a sweep beyond a full turn is cut to one turn.
    void addArc(GraphicsPoint center, double radius, double startAngle, double endAngle);

    bool isEmpty() const { return elements_.empty(); }
    // Every coordinate finite. A context draws nothing for a path that is not.
    bool isFinite() const { return finite_; }
    std::optional<GraphicsPoint> currentPoint() const { return current_; }
    const std::vector<Element>& elements() const { return elements_; }

    bool operator==(const GraphicsPath& other) const { return elements_ == other.elements_; }

private:
    void note(GraphicsPoint point);

    std::vector<Element> elements_;
    std::optional<GraphicsPoint> current_;
    std::optional<GraphicsPoint> subpathStart_;
    bool finite_ = true;
};

}  // namespace quillary
