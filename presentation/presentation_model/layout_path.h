#pragma once

// Outlines projected from preset and custom shape geometry, in the owning node's coordinates
// (points, (0, 0) at the box's top-left corner, y downwards). Arcs are already cubic curves.

#include <variant>
#include <vector>

namespace quillary::layout {

struct LayoutPoint {
    double x = 0;
    double y = 0;

    bool operator==(const LayoutPoint&) const = default;
};

// One step of an outline: move, line, quadratic, cubic or close, in this case order.
struct LayoutPathCommand {
    enum class Kind { move, line, quadratic, cubic, close };

    struct Move {
        LayoutPoint point;
        bool operator==(const Move&) const = default;
    };
    struct Line {
        LayoutPoint point;
        bool operator==(const Line&) const = default;
    };
    struct Quadratic {
        LayoutPoint control;
        LayoutPoint end;
        bool operator==(const Quadratic&) const = default;
    };
    struct Cubic {
        LayoutPoint control1;
        LayoutPoint control2;
        LayoutPoint end;
        bool operator==(const Cubic&) const = default;
    };
    struct Close {
        bool operator==(const Close&) const = default;
    };

    // Alternatives in the order of Kind.
    std::variant<Move, Line, Quadratic, Cubic, Close> value;

    static LayoutPathCommand move(LayoutPoint point) { return {Move{point}}; }
    static LayoutPathCommand line(LayoutPoint point) { return {Line{point}}; }
    static LayoutPathCommand quadratic(LayoutPoint control, LayoutPoint end) { return {Quadratic{control, end}}; }
    static LayoutPathCommand cubic(LayoutPoint control1, LayoutPoint control2, LayoutPoint end) {
        return {Cubic{control1, control2, end}};
    }
    static LayoutPathCommand close() { return {Close{}}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }

    bool operator==(const LayoutPathCommand&) const = default;
};

struct LayoutPath {
    std::vector<LayoutPathCommand> commands;
    bool fill = false;    // paint the interior with the node's gradient or fill colour, if it has one
    bool stroke = false;  // draw the outline with the node's stroke, if it has one

    bool operator==(const LayoutPath&) const = default;
};

}  // namespace quillary::layout
