/*
 * Appends new elements to a slide, checks ids and nesting, does the non-template work behind the
 * scoped edits, and computes simple arrangements. An edit first validates the original, then finds
 * its target by position, lets the caller change a copy, and hands that copy to a commit function,
 * which moves it into place after its last check. The arrangement helpers work on frames alone and
 * do no id checks.
 */
#include "presentation/slide_core/model/model_edits.h"

#include <cmath>
#include <string>
#include <unordered_set>

#include "base/uuid.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

namespace {

// An empty id and a repeated one share a text, so the message alone does not tell them apart. The
// header quotes these strings as part of each function's contract; change both together.
constexpr const char* duplicateSlideID = "空または重複したスライドID";
constexpr const char* tooDeep = "要素の階層が深すぎます";
constexpr const char* duplicateElementID = "空または重複した要素ID";
constexpr const char* slideIDChanged = "編集中のスライドIDは変更できません";
constexpr const char* elementIDChanged = "編集中の要素IDは変更できません";
constexpr const char* noEditableText = "この要素には編集できるshapeの文字がありません";
constexpr const char* doesNotFit = "均等配置する要素が指定領域に収まりません";
constexpr const char* badGrid = "グリッドのサイズ・行列数・余白が不正です";

// A new element with a fresh id and every optional field absent.
Element newElement(ElementKind kind, std::string name, std::optional<Rect> frame) {
    // The new id is not compared with those already on the slide; uniqueness rests on the UUID
    // being random until the next validateElementTree.
    Element element;
    element.id = UUID::random().uuidString();
    element.name = std::move(name);
    element.kind = kind;
    element.frame = frame;
    return element;
}

// The id is copied out first because the element is moved into the slide. Appending may reallocate
// `slide.elements`, so references to its existing elements must not be kept across a call.
std::string append(Slide& slide, Element element) {
    std::string id = element.id;
    slide.elements.push_back(std::move(element));
    return id;
}

}  // namespace

// ---- Factories -----------------------------------------------------------------------------

std::string addTextBox(Slide& slide, std::string_view text, const TextStyle& runStyle,
                       std::optional<TextAlignment> alignment, std::string name, Rect frame) {
    Element element = newElement(ElementKind::shape, std::move(name), frame);
    // The kind stays `shape`; this flag marks the text box. With its text set as well, the element
    // passes requireEditableText.
    element.isTextBox = true;
    element.geometry = ShapeGeometry("rect");
    element.text = TextBody::fromText(text, runStyle, alignment);
    return append(slide, std::move(element));
}

std::string addShape(Slide& slide, std::string preset, std::optional<Fill> fill, std::optional<Stroke> stroke,
                     std::optional<TextBody> text, std::string name, Rect frame) {
    Element element = newElement(ElementKind::shape, std::move(name), frame);
    element.geometry = ShapeGeometry(std::move(preset));
    element.fill = std::move(fill);
    element.stroke = std::move(stroke);
    // When no text is given the member stays empty, and requireEditableText then refuses the
    // shape.
    element.text = std::move(text);
    return append(slide, std::move(element));
}

std::string addConnector(Slide& slide, Point start, Point end, Stroke stroke, std::string preset) {
    // The frame drops the direction of the line, so the flips below keep it. From (10, 50) to (40,
    // 20) the frame is x 10, y 20, 30 wide and 30 high, with only the vertical flip set. Equal
    // coordinates give a zero extent and no flip.
    Rect frame{std::min(start.x, end.x), std::min(start.y, end.y), std::abs(end.x - start.x),
               std::abs(end.y - start.y)};
    Element element = newElement(ElementKind::connector, std::string(), frame);
    element.flipHorizontal = end.x < start.x;
    element.flipVertical = end.y < start.y;
    element.geometry = ShapeGeometry(std::move(preset));
    element.stroke = std::move(stroke);
    return append(slide, std::move(element));
}

std::string addImage(Slide& slide, Image image, Rect frame) {
    Element element = newElement(ElementKind::image, std::string(), frame);
    element.image = std::move(image);
    return append(slide, std::move(element));
}

std::string addTable(Slide& slide, Table table, Rect frame) {
    Element element = newElement(ElementKind::table, std::string(), frame);
    element.table = std::move(table);
    return append(slide, std::move(element));
}

// ---- Validation ----------------------------------------------------------------------------

void validateIdentifiers(const Presentation& presentation) {
    // Holds views into the slides' own id strings, which stay valid because the presentation is
    // not modified here. Element ids are checked by a separate call per slide, so two slides may
    // use the same element id.
    std::unordered_set<std::string_view> seen;
    for (const Slide& slide : presentation.slides) {
        checkCancellation();
        if (slide.id.empty() || !seen.insert(slide.id).second) throw SlideError::invalidModel(duplicateSlideID);
        validateElementTree(slide.elements);
    }
}

void validateElementTree(const std::vector<Element>& elements) {
    struct Pending {
        const Element* element;
        std::size_t depth;
    };
    std::vector<Pending> stack;
    stack.reserve(elements.size());
    for (const Element& element : elements) stack.push_back({&element, 0});
    std::unordered_set<std::string_view> seen;
    while (!stack.empty()) {
        // Copied rather than referenced: pop_back ends the entry's life, and the pushes below may
        // reallocate the stack.
        const Pending top = stack.back();
        stack.pop_back();
        checkCancellation();
        // Depth 128 passes and 129 fails. The test comes before the id test, so an element that
        // breaks both rules is reported as too deep.
        if (top.depth > maxElementDepth) throw SlideError::invalidModel(tooDeep);
        const std::string& id = top.element->id;
        if (id.empty() || !seen.insert(id).second) throw SlideError::invalidModel(duplicateElementID);
        for (const Element& child : top.element->children) stack.push_back({&child, top.depth + 1});
    }
}

// ---- Scoped edits --------------------------------------------------------------------------

namespace edit_detail {

std::size_t slideIndex(const Presentation& presentation, std::string_view id) {
    for (std::size_t i = 0; i < presentation.slides.size(); ++i) {
        // After validateIdentifiers the ids are unique, so the first match is the only one.
        if (presentation.slides[i].id == id) return i;
    }
    throw SlideError::slideNotFound(std::string(id));
}

// `index` must still point at the slide the copy was taken from. Slide ids need no new uniqueness
// check, since the edited id has to equal the one it replaces.
void commitSlide(Presentation& presentation, std::size_t index, Slide&& edited) {
    if (edited.id != presentation.slides[index].id) throw SlideError::invalidModel(slideIDChanged);
    validateElementTree(edited.elements);
    checkCancellation();
    presentation.slides[index] = std::move(edited);
}

// Returns positions instead of a pointer because editElement searches the original slide and then
// follows the same path in its copy.
std::vector<std::size_t> elementPath(const std::vector<Element>& elements, std::string_view id) {
    // Depth-first with an explicit stack of (list, next position) frames: document order, each
    // element before its children.
    struct Frame {
        const std::vector<Element>* list;
        std::size_t next;
    };
    std::vector<Frame> frames{{&elements, 0}};
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.list->size()) {
            frames.pop_back();
            continue;
        }
        // `next` moves on before any descent, so when the children's frame is popped the walk
        // resumes at the following sibling.
        const Element& element = (*frame.list)[frame.next++];
        if (element.id == id) {
            std::vector<std::size_t> path;
            path.reserve(frames.size());
            // Each `next` is already one past the element taken, hence the minus one. For the
            // second child of the third top-level element the frames hold 3 and 2, giving the path
            // {2, 1}.
            for (const Frame& step : frames) path.push_back(step.next - 1);
            return path;
        }
        // This push may reallocate `frames` and leave `frame` dangling, so `frame` must not be
        // used after it.
        if (!element.children.empty()) frames.push_back({&element.children, 0});
    }
    throw SlideError::elementNotFound(std::string(id));
}

// The path must be non-empty and fit this list, as no position is checked; elementPath returns at
// least one position or throws.
Element& elementAt(std::vector<Element>& elements, const std::vector<std::size_t>& path) {
    std::vector<Element>* list = &elements;
    Element* element = nullptr;
    for (std::size_t position : path) {
        element = &(*list)[position];
        list = &element->children;
    }
    return *element;
}

void commitElementEdit(Slide& slide, Slide&& edited, const Element& changed, std::string_view originalID) {
    // `changed` lives inside `edited`, so its id has to be read before the move below.
    // `originalID` comes from a string saved before the change ran. Ids of nested children may
    // differ, provided the whole tree still validates.
    if (changed.id != originalID) throw SlideError::invalidModel(elementIDChanged);
    validateElementTree(edited.elements);
    checkCancellation();
    slide = std::move(edited);
}

void requireEditableText(const Element& element) {
    // editText relies on this check before it dereferences the optional text.
    if (element.kind != ElementKind::shape || !element.text) throw SlideError::invalidModel(noEditableText);
}

}  // namespace edit_detail

// ---- Arrangement ---------------------------------------------------------------------------

namespace Layout {

void align(std::vector<Element>& elements, Alignment alignment, const Rect& bounds) {
    for (Element& element : elements) {
        if (!element.frame) continue;
        Rect& frame = *element.frame;
        switch (alignment) {
            case Alignment::left: frame.x = bounds.x; break;
            // With bounds at x 100 and 400 wide, a frame 100 wide lands at 100 + 200 - 50 = 250.
            // Each frame is placed on its own, so aligned elements may overlap.
            case Alignment::horizontalCenter: frame.x = bounds.x + bounds.width / 2 - frame.width / 2; break;
            case Alignment::right: frame.x = bounds.x + bounds.width - frame.width; break;
            case Alignment::top: frame.y = bounds.y; break;
            case Alignment::verticalCenter: frame.y = bounds.y + bounds.height / 2 - frame.height / 2; break;
            case Alignment::bottom: frame.y = bounds.y + bounds.height - frame.height; break;
        }
    }
}

void distribute(std::vector<Element>& elements, Axis axis, const Rect& bounds) {
    const bool horizontal = axis == Axis::horizontal;
    // Pointers into the elements' own frames, valid because the vector is not resized here. Nested
    // children are not collected.
    std::vector<Rect*> frames;
    for (Element& element : elements) {
        if (element.frame) frames.push_back(&*element.frame);
    }
    if (frames.empty()) return;
    const double available = horizontal ? bounds.width : bounds.height;
    double sum = 0;
    for (const Rect* frame : frames) sum += horizontal ? frame->width : frame->height;
    // Runs before the first write, so a failure leaves the frames as they were. The finite tests
    // are needed because a comparison with NaN is false and would let it through.
    if (!std::isfinite(available) || !std::isfinite(sum) || available < sum) throw SlideError::invalidModel(doesNotFit);
    // A single frame gets no gap, which avoids dividing by zero, and sits at the leading edge. For
    // widths 20, 30 and 10 in bounds of 100 from x 0, the gap is 40 / 2 = 20 and the positions are
    // 0, 40 and 90.
    const double gap = frames.size() == 1 ? 0 : (available - sum) / static_cast<double>(frames.size() - 1);
    double position = horizontal ? bounds.x : bounds.y;
    for (Rect* frame : frames) {
        if (horizontal) {
            frame->x = position;
            position += frame->width + gap;
        } else {
            frame->y = position;
            position += frame->height + gap;
        }
    }
}

std::vector<Rect> grid(std::int64_t rows, std::int64_t columns, const Rect& bounds, double spacing,
                       const Insets& insets) {
    constexpr std::int64_t maxCount = 10'000;
    constexpr std::int64_t maxCells = 100'000;
    // Dividing avoids forming the product, and the earlier tests ensure `columns` is not zero.
    // With 300 columns the quotient is 333, so 333 rows pass and 334 fail.
    if (rows < 1 || rows > maxCount || columns < 1 || columns > maxCount || rows > maxCells / columns)
        throw SlideError::invalidModel(badGrid);
    const double left = bounds.x + insets.left;
    const double top = bounds.y + insets.top;
    const double width = bounds.width - insets.left - insets.right;
    const double height = bounds.height - insets.top - insets.bottom;
    for (double value : {left, top, width, height, spacing, insets.top, insets.left, insets.bottom, insets.right}) {
        if (!std::isfinite(value)) throw SlideError::invalidModel(badGrid);
    }
    if (spacing < 0) throw SlideError::invalidModel(badGrid);
    const double columnGaps = static_cast<double>(columns - 1) * spacing;
    const double rowGaps = static_cast<double>(rows - 1) * spacing;
    // Also rejects a negative width or height left by large insets, since the gaps are never
    // negative, and a gap total that overflowed to infinity. An exact fit passes and yields cells
    // of zero size.
    if (width < columnGaps || height < rowGaps) throw SlideError::invalidModel(badGrid);

    // An inner width of 100 with three columns and spacing 5 leaves 90 for cells: each is 30 wide,
    // at offsets 0, 35 and 70 from `left`.
    const double cellWidth = (width - columnGaps) / static_cast<double>(columns);
    const double cellHeight = (height - rowGaps) / static_cast<double>(rows);
    std::vector<Rect> cells;
    cells.reserve(static_cast<std::size_t>(rows * columns));
    // Row-major order: the cell at row i, column j has index i * columns + j.
    for (std::int64_t i = 0; i < rows; ++i) {
        for (std::int64_t j = 0; j < columns; ++j) {
            cells.push_back(Rect{left + static_cast<double>(j) * (cellWidth + spacing),
                                 top + static_cast<double>(i) * (cellHeight + spacing), cellWidth, cellHeight});
        }
    }
    return cells;
}

}  // namespace Layout

}  // namespace quillary::slides
