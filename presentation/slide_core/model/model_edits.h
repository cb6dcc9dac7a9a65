#pragma once

// Building and editing the document model safely: factories that append new elements with fresh
// ids, the identifier rules every edit keeps (slide ids and element ids non-empty and unique,
// element nesting at most 128 levels below the top), scoped edits that commit only a result
// that passes those rules, and three arrangement helpers.
//
// Scoped edits run the caller's change on a copy and replace the original only after every
// check passed: a change that throws, or a result that breaks the rules, leaves the value as it
// was. The change may return a value, which the edit passes back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::slides {

// The deepest nesting allowed: top-level elements are at depth 0.
inline constexpr std::size_t maxElementDepth = 128;

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// ---- Element factories ---------------------------------------------------------------------
// Each appends one element with a fresh id (a random UUID's upper-case text) to the slide and
// returns that id. Nothing is validated; nothing fails.

// A text box: geometry "rect", one paragraph per "\n"-separated piece of `text`.
std::string addTextBox(Slide& slide, std::string_view text, const TextStyle& runStyle,
                       std::optional<TextAlignment> alignment, std::string name, Rect frame);
std::string addShape(Slide& slide, std::string preset, std::optional<Fill> fill, std::optional<Stroke> stroke,
                     std::optional<TextBody> text, std::string name, Rect frame);
// The frame spans both points; flips say which way the line runs.
std::string addConnector(Slide& slide, Point start, Point end, Stroke stroke, std::string preset);
std::string addImage(Slide& slide, Image image, Rect frame);
std::string addTable(Slide& slide, Table table, Rect frame);

// ---- Validation ----------------------------------------------------------------------------

// Slide ids non-empty and unique, then each slide's element tree. Fails with
// invalidModel("空または重複したスライドID"), the errors of validateElementTree, or Cancelled
// (checked once per slide).
void validateIdentifiers(const Presentation& presentation);

// Element ids non-empty and unique within the whole tree, nesting at most maxElementDepth.
// Visits elements last-first from an explicit stack (no recursion, however deep the tree), so
// with several faults the one met first in that order is reported. Fails with
// invalidModel("要素の階層が深すぎます"), invalidModel("空または重複した要素ID"), or Cancelled
// (checked once per element).
void validateElementTree(const std::vector<Element>& elements);

namespace edit_detail {
// The position of the first slide with the id; slideNotFound when none has it.
std::size_t slideIndex(const Presentation& presentation, std::string_view id);
// Checks an edited slide copy against the original and replaces it.
void commitSlide(Presentation& presentation, std::size_t index, Slide&& edited);
// The chain of positions, from the top level down, of the first element with the id in
// depth-first document order (each element before its children); elementNotFound when none.
std::vector<std::size_t> elementPath(const std::vector<Element>& elements, std::string_view id);
Element& elementAt(std::vector<Element>& elements, const std::vector<std::size_t>& path);
void commitElementEdit(Slide& slide, Slide&& edited, const Element& changed, std::string_view originalID);
void requireEditableText(const Element& element);
}  // namespace edit_detail

// ---- Scoped edits --------------------------------------------------------------------------

// Runs `change` on a copy of the slide with the id and commits it. Fails with the errors of
// validateIdentifiers (before anything runs), slideNotFound(id), the change's own error,
// invalidModel("編集中のスライドIDは変更できません"), the errors of validateElementTree, or Cancelled.
template <class Change>
std::invoke_result_t<Change&, Slide&> editSlide(Presentation& presentation, std::string_view id, Change&& change) {
    using Result = std::invoke_result_t<Change&, Slide&>;
    validateIdentifiers(presentation);
    const std::size_t index = edit_detail::slideIndex(presentation, id);
    Slide copy = presentation.slides[index];
    if constexpr (std::is_void_v<Result>) {
        change(copy);
        edit_detail::commitSlide(presentation, index, std::move(copy));
    } else {
        Result result = change(copy);
        edit_detail::commitSlide(presentation, index, std::move(copy));
        return result;
    }
}

// Runs `change` on a copy of the element with the id (nested ones included) and commits the
// slide. Fails with the errors of validateElementTree (before the search), elementNotFound(id),
// the change's own error, invalidModel("編集中の要素IDは変更できません"), or Cancelled.
template <class Change>
std::invoke_result_t<Change&, Element&> editElement(Slide& slide, std::string_view id, Change&& change) {
    using Result = std::invoke_result_t<Change&, Element&>;
    validateElementTree(slide.elements);
    const std::vector<std::size_t> path = edit_detail::elementPath(slide.elements, id);
    Slide copy = slide;
    Element& target = edit_detail::elementAt(copy.elements, path);
    const std::string originalID = target.id;
    if constexpr (std::is_void_v<Result>) {
        change(target);
        edit_detail::commitElementEdit(slide, std::move(copy), target, originalID);
    } else {
        Result result = change(target);
        edit_detail::commitElementEdit(slide, std::move(copy), target, originalID);
        return result;
    }
}

// Runs `change` on a copy of a shape's text body and stores it. Fails with
// invalidModel("この要素には編集できるshapeの文字がありません") for anything but a shape with text,
// the change's own error, or Cancelled.
template <class Change>
std::invoke_result_t<Change&, TextBody&> editText(Element& element, Change&& change) {
    using Result = std::invoke_result_t<Change&, TextBody&>;
    checkCancellation();
    edit_detail::requireEditableText(element);
    TextBody copy = *element.text;
    if constexpr (std::is_void_v<Result>) {
        change(copy);
        checkCancellation();
        element.text = std::move(copy);
    } else {
        Result result = change(copy);
        checkCancellation();
        element.text = std::move(copy);
        return result;
    }
}

// ---- Arrangement ---------------------------------------------------------------------------

namespace Layout {

enum class Alignment { left, horizontalCenter, right, top, verticalCenter, bottom };
enum class Axis { horizontal, vertical };

// Moves every top-level element that has a frame to one edge or the centre line of `bounds`
// along one axis; sizes never change, elements without a frame stay.
void align(std::vector<Element>& elements, Alignment alignment, const Rect& bounds);

// Spreads the elements that have a frame, in array order, along the axis with equal gaps: the
// first touches the leading edge, the last (of two or more) the trailing edge. Fails with
// invalidModel("均等配置する要素が指定領域に収まりません"), changing nothing, when they do not fit.
void distribute(std::vector<Element>& elements, Axis axis, const Rect& bounds);

// rows × columns cells inside `bounds` less `insets`, `spacing` apart, row by row. Fails with
// invalidModel("グリッドのサイズ・行列数・余白が不正です") for counts outside 1…10,000, more than
// 100,000 cells, values that are not finite, negative spacing, or spacing that does not fit.
std::vector<Rect> grid(std::int64_t rows, std::int64_t columns, const Rect& bounds, double spacing,
                       const Insets& insets);

}  // namespace Layout

}  // namespace quillary::slides
