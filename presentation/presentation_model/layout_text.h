#pragma once

// Text in resolved form: the text area of a box, its paragraphs and runs. Everything the source
// leaves to inheritance is settled before these records are made; the renderer only fits and
// draws. Lengths and font sizes are points.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "presentation/presentation_model/layout_coded_value.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

// A spacing as written: an exact amount in points, or a proportion (1 is 100 %).
struct LayoutSpacing {
    enum class Kind { points, percentage };

    Kind kind = Kind::points;
    double value = 0;

    static LayoutSpacing points(double value) { return {Kind::points, value}; }
    static LayoutSpacing percentage(double value) { return {Kind::percentage, value}; }

    bool operator==(const LayoutSpacing&) const = default;
};

struct LayoutRun {
    std::string text;  // may be empty (end runs) and may hold line feeds
    std::optional<std::string> fontFamily;
    std::optional<std::string> eastAsianFontFamily;
    std::optional<std::string> complexScriptFontFamily;
    std::optional<std::string> language;
    double fontSize = 18;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    LayoutColor color;

    bool operator==(const LayoutRun&) const = default;
};

struct LayoutParagraph {
    std::vector<LayoutRun> runs;  // a bullet or number, when there is one, is the first run
    std::string alignment;        // "l", "ctr", "r", "just"
    double leftMargin = 0;        // may be negative
    double indent = 0;            // of the first line, relative to leftMargin
    double spaceBefore = 0;
    double spaceAfter = 0;
    double lineSpacing = 1;  // multiple of single spacing
    // The written forms, preferred by the renderer when present.
    std::optional<LayoutSpacing> lineSpacingValue;
    std::optional<LayoutSpacing> spaceBeforeValue;
    std::optional<LayoutSpacing> spaceAfterValue;
    // Formatting of the end mark, with empty text: the height of an empty paragraph or last line.
    std::optional<LayoutRun> endRun;

    LayoutParagraph() = default;
    LayoutParagraph(std::vector<LayoutRun> runs, std::string alignment, double leftMargin, double indent,
                    double spaceBefore, double spaceAfter, double lineSpacing,
                    std::optional<LayoutSpacing> lineSpacingValue = std::nullopt,
                    std::optional<LayoutSpacing> spaceBeforeValue = std::nullopt,
                    std::optional<LayoutSpacing> spaceAfterValue = std::nullopt,
                    std::optional<LayoutRun> endRun = std::nullopt)
        : runs(std::move(runs)),
          alignment(std::move(alignment)),
          leftMargin(leftMargin),
          indent(indent),
          spaceBefore(spaceBefore),
          spaceAfter(spaceAfter),
          lineSpacing(lineSpacing),
          lineSpacingValue(lineSpacingValue),
          spaceBeforeValue(spaceBeforeValue),
          spaceAfterValue(spaceAfterValue),
          endRun(std::move(endRun)) {}

    bool operator==(const LayoutParagraph&) const = default;
};

enum class LayoutHorizontalTextOverflow { overflow, clip };
enum class LayoutVerticalTextOverflow { overflow, clip, ellipsis };

template <>
struct CodedValues<LayoutHorizontalTextOverflow> {
    static constexpr std::array<std::string_view, 2> values{"overflow", "clip"};
};
template <>
struct CodedValues<LayoutVerticalTextOverflow> {
    static constexpr std::array<std::string_view, 3> values{"overflow", "clip", "ellipsis"};
};

// Text set along the other axis of its box, turned as a whole with its insets: "vert" a quarter
// turn clockwise (lines read downwards), "vert270" a quarter turn anticlockwise (upwards).
enum class LayoutTextTurn { clockwise, anticlockwise };

template <>
struct CodedValues<LayoutTextTurn> {
    static constexpr std::array<std::string_view, 2> values{"vert", "vert270"};
};

struct LayoutTextOverflow {
    LayoutHorizontalTextOverflow horizontal = LayoutHorizontalTextOverflow::clip;
    LayoutVerticalTextOverflow vertical = LayoutVerticalTextOverflow::clip;

    bool operator==(const LayoutTextOverflow&) const = default;
};

struct LayoutText {
    std::vector<LayoutParagraph> paragraphs;
    // Insets of the text area from the box's edges.
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    std::string verticalAlignment;  // "t", "ctr", "b"
    bool wrap = true;
    std::optional<LayoutTextOverflow> overflow;  // absent: clipped both ways
    std::optional<LayoutTextTurn> turn;          // absent: set across the box

    LayoutText() = default;
    LayoutText(std::vector<LayoutParagraph> paragraphs, double top, double left, double bottom, double right,
               std::string verticalAlignment, bool wrap, std::optional<LayoutTextOverflow> overflow = std::nullopt,
               std::optional<LayoutTextTurn> turn = std::nullopt)
        : paragraphs(std::move(paragraphs)),
          top(top),
          left(left),
          bottom(bottom),
          right(right),
          verticalAlignment(std::move(verticalAlignment)),
          wrap(wrap),
          overflow(overflow),
          turn(turn) {}

    bool operator==(const LayoutText&) const = default;
};

}  // namespace quillary::layout
