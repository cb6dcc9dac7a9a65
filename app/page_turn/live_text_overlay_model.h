#pragma once

// The logic of the Live Text overlay, with no display: the analysis it shows over the host, its
// selection of recognised words and its hit testing. The overlay fills the host; its contents
// rectangle (a unit rectangle of the overlay, the delegate's answer) is where the analysed image
// lies, so image pixels map to overlay points through it. Points are in the overlay's
// coordinates (y down). The widget (live_text_overlay.h) feeds it drags and draws what it
// answers. Main executor only.
//
// Without an analysis, or with interaction none, it takes no event. With one it takes events
// over recognised words, and anywhere while a selection exists. A drag that starts over a word
// selects the words from there to the word under the pointer, in reading order, once it has
// moved past the click distance (a press that moves less is a click, which turns the page). A
// drag that began over it, selected nothing and travelled a swipe's distance is reported through
// `swiped` with its translation; shorter ones are nothing, as they are for the host.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/executor.h"
#include "platform/graphics/graphics_types.h"
#include "platform/ocr/text_analysis.h"

namespace quillary::page_turn {

enum class LiveTextInteraction { none, textSelection };

class LiveTextOverlayModel {
public:
    // Selection changes are reported by a job on `main`.
    explicit LiveTextOverlayModel(Executor& main);
    ~LiveTextOverlayModel();
    LiveTextOverlayModel(const LiveTextOverlayModel&) = delete;
    LiveTextOverlayModel& operator=(const LiveTextOverlayModel&) = delete;

    // --- The delegate (set by the owner) ---------------------------------------------------------
    // Called on the main executor after the text selection changed (began, grew, shrank, ended).
    std::function<void()> textSelectionDidChange = [] {};
    // The part of the overlay the analysed image covers, as fractions of the overlay.
    std::function<GraphicsRect()> contentsRect = [] { return GraphicsRect{0, 0, 1, 1}; };
    // A drag that began over the overlay and selected no text, with its translation.
    std::function<void(GraphicsPoint translation)> swiped = [](GraphicsPoint) {};

    // --- The overlay's state -----------------------------------------------------------------------
    const std::shared_ptr<const TextAnalysis>& analysis() const { return analysis_; }
    // A new analysis (or none) drops the selection without reporting it, as the owner reports.
    void setAnalysis(std::shared_ptr<const TextAnalysis> analysis);
    LiveTextInteraction preferredInteractionTypes() const { return interaction_; }
    // None drops the selection without reporting it.
    void setPreferredInteractionTypes(LiveTextInteraction interaction);
    void setBounds(GraphicsSize bounds) { bounds_ = bounds; }
    // How far a press may move and still be a click (GTK's double-click distance in the widget).
    void setClickDistance(double distance) { clickDistance_ = distance; }
    GraphicsSize bounds() const { return bounds_; }

    bool hasActiveTextSelection() const { return selection_.has_value(); }
    // Whether a recognised word lies under the point (with a little slack around its box); false
    // without an analysis or with interaction none.
    bool hasInteractiveItem(GraphicsPoint point) const;
    // Ends the selection (reported when there was one).
    void resetSelection();
    // Whether the overlay takes a pointer event at the point: with an analysis, over a word, or
    // anywhere while a selection exists.
    bool takesEvent(GraphicsPoint point) const;

    // --- Selection -----------------------------------------------------------------------------------
    // The first and last selected word, in reading order.
    struct Selection {
        std::size_t first = 0;
        std::size_t last = 0;
        bool operator==(const Selection&) const = default;
    };
    const std::optional<Selection>& selection() const { return selection_; }
    std::string selectedText() const;
    // One rectangle per line of the selection, around its selected words, in overlay points.
    std::vector<GraphicsRect> selectionRects() const;
    // A word's box in overlay points.
    GraphicsRect wordRect(std::size_t word) const;

    // A drag pressed at `start`: a selection under way ends; over a word the word is the anchor.
    void beginDrag(GraphicsPoint start);
    // The pointer is at `point`: the words from the anchor to the one nearest the point, once the
    // drag has gone past the click distance.
    void dragTo(GraphicsPoint point);
    // The drag ended with `translation`; reported through `swiped` when it selected nothing.
    void endDrag(GraphicsPoint translation);
    bool isDragging() const { return dragging_; }

    // Slack around word boxes for hit testing, in points.
    static constexpr double wordSlack = 2;
    // A drag that selected nothing is a swipe from this distance in its longer direction, as for
    // the host (PageTransitionHost::swipeDistance).
    static constexpr double swipeDistance = 70;

private:
    GraphicsRect imageToOverlay(const PixelRect& box) const;
    std::optional<std::size_t> wordAt(GraphicsPoint point) const;
    std::optional<std::size_t> nearestWord(GraphicsPoint point) const;
    void setSelection(std::optional<Selection> selection, bool report);
    void reportChange();

    ExecutorRef main_;
    std::shared_ptr<const TextAnalysis> analysis_;
    LiveTextInteraction interaction_ = LiveTextInteraction::none;
    GraphicsSize bounds_{0, 0};
    std::optional<Selection> selection_;
    double clickDistance_ = 5;
    bool dragging_ = false;
    bool dragMoved_ = false;
    GraphicsPoint dragStart_;
    std::optional<std::size_t> anchor_;
    bool dragSelected_ = false;
    // Held weakly by the report jobs: they do nothing once the model has gone.
    std::shared_ptr<LiveTextOverlayModel*> life_;
};

}  // namespace quillary::page_turn
