/*
 * Turns pointer positions into a range of word indices and that range back into text and
 * rectangles. Word boxes stay in image pixels and are mapped at each query, so a new size or
 * contents rectangle needs no recalculation here. A drag runs through beginDrag, dragTo and
 * endDrag, which share the anchor word and the flags that tell a click, a selection and a swipe
 * apart. Changes of the selection go through setSelection, which decides whether a report is
 * queued.
 */
#include "app/page_turn/live_text_overlay_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillary::page_turn {

namespace {

// The edges count as inside: with a slack of 2, a box from x 10 to 40 is hit from 8 to 42.
bool inside(const GraphicsRect& rect, GraphicsPoint point, double slack) {
    return point.x >= rect.x - slack && point.x <= rect.maxX() + slack && point.y >= rect.y - slack &&
           point.y <= rect.maxY() + slack;
}

// The smallest rectangle around both: x 10 width 20 and x 35 width 15 give x 10 width 40.
GraphicsRect unite(const GraphicsRect& a, const GraphicsRect& b) {
    const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

}  // namespace

LiveTextOverlayModel::LiveTextOverlayModel(Executor& main)
    : main_(main), life_(std::make_shared<LiveTextOverlayModel*>(this)) {}

LiveTextOverlayModel::~LiveTextOverlayModel() { *life_ = nullptr; }

void LiveTextOverlayModel::setAnalysis(std::shared_ptr<const TextAnalysis> analysis) {
    analysis_ = std::move(analysis);
    // Word indices belong to one analysis, so the anchor must go with the old one; with dragging_
    // false, the rest of a running gesture is ignored.
    dragging_ = false;
    anchor_.reset();
    setSelection(std::nullopt, false);
}

void LiveTextOverlayModel::setPreferredInteractionTypes(LiveTextInteraction interaction) {
    interaction_ = interaction;
    if (interaction == LiveTextInteraction::none) {
        dragging_ = false;
        anchor_.reset();
        setSelection(std::nullopt, false);
    }
}

GraphicsRect LiveTextOverlayModel::imageToOverlay(const PixelRect& box) const {
    if (!analysis_ || analysis_->imageWidth <= 0 || analysis_->imageHeight <= 0) return {};
    const GraphicsRect contents = contentsRect();
    // With an overlay 1000 wide, contents at x 0.25 and width 0.5, and an image 800 pixels wide,
    // the scale is 0.625: a box at pixel 160, 80 wide, lands at x 350, 50 wide.
    const double scaleX = contents.width * bounds_.width / analysis_->imageWidth;
    const double scaleY = contents.height * bounds_.height / analysis_->imageHeight;
    return {contents.x * bounds_.width + box.x * scaleX, contents.y * bounds_.height + box.y * scaleY,
            box.width * scaleX, box.height * scaleY};
}

GraphicsRect LiveTextOverlayModel::wordRect(std::size_t word) const {
    if (!analysis_ || word >= analysis_->words.size()) return {};
    return imageToOverlay(analysis_->words[word].box);
}

std::optional<std::size_t> LiveTextOverlayModel::wordAt(GraphicsPoint point) const {
    if (!analysis_ || interaction_ == LiveTextInteraction::none) return std::nullopt;
    // Where the slack of neighbouring boxes overlaps, the lower index wins.
    for (std::size_t i = 0; i < analysis_->words.size(); ++i)
        if (inside(wordRect(i), point, wordSlack)) return i;
    return std::nullopt;
}

std::optional<std::size_t> LiveTextOverlayModel::nearestWord(GraphicsPoint point) const {
    if (!analysis_ || analysis_->lines.empty()) return std::nullopt;
    if (const auto word = wordAt(point)) return word;
    // The line level with the point, else the nearest one above or below it.
    std::size_t bestLine = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < analysis_->lines.size(); ++i) {
        if (analysis_->lines[i].wordCount == 0) continue;
        const GraphicsRect line = imageToOverlay(analysis_->lines[i].box);
        // Only the vertical gap counts: a line from y 100 to 120 is 10 away from a point at y 130,
        // and 0 from one at y 110. On a tie the earlier line stays.
        const double distance = point.y < line.y ? line.y - point.y : point.y > line.maxY() ? point.y - line.maxY() : 0;
        if (distance < bestDistance) {
            bestDistance = distance;
            bestLine = i;
        }
    }
    const RecognizedLine& line = analysis_->lines[bestLine];
    // When every line is empty, bestLine is still 0 and this test catches it.
    if (line.wordCount == 0) return std::nullopt;
    // On that line: the last word that starts before the point, else its first.
    std::size_t word = line.firstWord;
    // No early exit, so the last match stands: words starting at x 10, 60 and 120 with a point at
    // x 70 give the second.
    for (std::size_t i = line.firstWord; i < line.firstWord + line.wordCount; ++i)
        if (wordRect(i).x <= point.x) word = i;
    return word;
}

bool LiveTextOverlayModel::hasInteractiveItem(GraphicsPoint point) const { return wordAt(point).has_value(); }

bool LiveTextOverlayModel::takesEvent(GraphicsPoint point) const {
    if (!analysis_) return false;
    // While a selection exists a press beside the words must arrive too, since beginDrag is what
    // clears the selection then.
    return hasActiveTextSelection() || hasInteractiveItem(point);
}

void LiveTextOverlayModel::resetSelection() {
    // The drag itself goes on, but without an anchor its further moves select nothing.
    anchor_.reset();
    setSelection(std::nullopt, true);
}

void LiveTextOverlayModel::beginDrag(GraphicsPoint start) {
    dragging_ = true;
    dragMoved_ = false;
    dragStart_ = start;
    dragSelected_ = false;
    anchor_ = wordAt(start);
    setSelection(std::nullopt, true);
}

void LiveTextOverlayModel::dragTo(GraphicsPoint point) {
    if (!dragging_) return;
    // A move of (3, 4) is exactly 5 and still a click at the default distance. Once passed, the
    // limit no longer applies, so the pointer can come back close to the start and still adjust
    // the selection.
    if (!dragMoved_ && std::hypot(point.x - dragStart_.x, point.y - dragStart_.y) <= clickDistance_) return;
    dragMoved_ = true;
    if (!anchor_) return;
    const auto focus = nearestWord(point);
    if (!focus) return;
    dragSelected_ = true;
    // Dragging backwards works as well: anchor 7 with the pointer at word 4 selects 4 to 7.
    setSelection(Selection{std::min(*anchor_, *focus), std::max(*anchor_, *focus)}, true);
}

void LiveTextOverlayModel::endDrag(GraphicsPoint translation) {
    if (!dragging_) return;
    dragging_ = false;
    anchor_.reset();
    // The longer direction decides, not the length: (70, 10) is a swipe, (50, 60) is not. A drag
    // that selected at any moment is never one, even if the selection was reset meanwhile.
    if (!dragSelected_ && std::max(std::abs(translation.x), std::abs(translation.y)) >= swipeDistance)
        swiped(translation);
}

std::string LiveTextOverlayModel::selectedText() const {
    if (!analysis_ || !selection_) return {};
    return analysis_->text(selection_->first, selection_->last);
}

std::vector<GraphicsRect> LiveTextOverlayModel::selectionRects() const {
    std::vector<GraphicsRect> rects;
    if (!analysis_ || !selection_) return rects;
    std::optional<std::size_t> line;
    for (std::size_t i = selection_->first; i <= selection_->last && i < analysis_->words.size(); ++i) {
        const GraphicsRect word = wordRect(i);
        // Consecutive words of one line widen the last rectangle; a change of line starts the
        // next.
        if (line && *line == analysis_->words[i].line)
            rects.back() = unite(rects.back(), word);
        else
            rects.push_back(word);
        line = analysis_->words[i].line;
    }
    return rects;
}

void LiveTextOverlayModel::setSelection(std::optional<Selection> selection, bool report) {
    // Moves within the same word give an equal range and queue no report.
    if (selection == selection_) return;
    selection_ = selection;
    if (report) reportChange();
}

void LiveTextOverlayModel::reportChange() {
    std::weak_ptr<LiveTextOverlayModel*> life = life_;
    // Each change queues its own job and passes no value, so the handler reads the selection as it
    // stands when the job runs.
    main_.enqueue(Job::function([life] {
        if (const auto self = life.lock(); self && *self) (*self)->textSelectionDidChange();
    }));
}

}  // namespace quillary::page_turn
