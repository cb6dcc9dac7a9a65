#pragma once

// A fully resolved line: colour, width, dash pattern, cap, join and the decorations at the two
// ends of an open outline. Cap, join and line-end kinds keep the DrawingML attribute values as
// their coded values.

#include <optional>
#include <utility>
#include <vector>

#include "presentation/presentation_model/layout_coded_value.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

enum class LayoutLineCap { flat, round, square };
enum class LayoutLineJoin { round, bevel, miter };
enum class LayoutLineEndKind { none, triangle, stealth, diamond, oval, arrow };

template <>
struct CodedValues<LayoutLineCap> {
    static constexpr std::array<std::string_view, 3> values{"flat", "rnd", "sq"};
};
template <>
struct CodedValues<LayoutLineJoin> {
    static constexpr std::array<std::string_view, 3> values{"round", "bevel", "miter"};
};
template <>
struct CodedValues<LayoutLineEndKind> {
    static constexpr std::array<std::string_view, 6> values{"none", "triangle", "stealth", "diamond", "oval", "arrow"};
};

// Size factors are multiples of the line width.
struct LayoutLineEnd {
    LayoutLineEndKind kind = LayoutLineEndKind::none;
    double width = 0;
    double length = 0;

    bool operator==(const LayoutLineEnd&) const = default;
};

struct LayoutStroke {
    LayoutColor color;
    double width = 0;
    std::vector<double> dash;  // dash, gap, dash, … in points; empty for a continuous line
    bool startArrow = false;
    bool endArrow = false;
    // When a decoration is absent, a set arrow flag stands for a triangle of factors 3.
    std::optional<LayoutLineEnd> startDecoration;
    std::optional<LayoutLineEnd> endDecoration;
    std::optional<LayoutLineCap> cap;    // absent: flat
    std::optional<LayoutLineJoin> join;  // absent: miter

    LayoutStroke() = default;
    LayoutStroke(LayoutColor color, double width, std::vector<double> dash, bool startArrow, bool endArrow,
                 std::optional<LayoutLineEnd> startDecoration = std::nullopt,
                 std::optional<LayoutLineEnd> endDecoration = std::nullopt,
                 std::optional<LayoutLineCap> cap = std::nullopt, std::optional<LayoutLineJoin> join = std::nullopt)
        : color(color),
          width(width),
          dash(std::move(dash)),
          startArrow(startArrow),
          endArrow(endArrow),
          startDecoration(startDecoration),
          endDecoration(endDecoration),
          cap(cap),
          join(join) {}

    // The dash pattern to draw with the cap: round and square caps reach half the width beyond
    // every dash end, so dashes are shortened and gaps lengthened by the width (an odd pattern is
    // repeated once first to keep dashes and gaps apart).
    std::vector<double> capAdjustedDash() const;
    // The decoration when present; else a triangle of factors 3 when the arrow flag is set, and
    // kind none (factors 3) when not.
    LayoutLineEnd effectiveStartDecoration() const;
    LayoutLineEnd effectiveEndDecoration() const;

    bool operator==(const LayoutStroke&) const = default;
};

}  // namespace quillary::layout
