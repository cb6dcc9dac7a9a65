#pragma once

// Live Text over a page image: PaperLiveText runs the text analyser on the image of the spread on
// screen and lays its overlay (in a LiveTextContainer) over the page-transition host. Dragging
// over recognised text selects it; a plain click over text still reaches the host as a click on
// the content, through a click gesture of its own on the host, so clicking keeps turning pages.
//
// The owner (the PDF reader) makes one per host when the analyser is supported, hands over the
// image to analyse or none whenever the spread, its image or the zoom changes, reads the
// overlay (hasInteractiveItem, resetSelection) and detaches it when torn down. Main thread only.

#include <gtkmm/gestureclick.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/page_turn/live_text_overlay.h"
#include "app/page_turn/page_transition_view.h"
#include "base/async/task_handle.h"
#include "platform/ocr/text_analysis.h"

namespace quillary::page_turn {

class PaperLiveText {
public:
    // Made with the host and attached to it at once. Analyses run through `analyzer` in tasks on
    // `main`. Its isSupported is asked here: for Tesseract, await checkSupport first, as the
    // first answer starts an engine.
    PaperLiveText(PageTransitionView& host, std::shared_ptr<TextAnalyzer> analyzer, Executor& main);
    // Detaches.
    ~PaperLiveText();
    PaperLiveText(const PaperLiveText&) = delete;
    PaperLiveText& operator=(const PaperLiveText&) = delete;

    // True when a Live Text selection begins, false when it ends; does nothing until set.
    std::function<void(bool selected)> selectionChanged = [](bool) {};
    // A drag over the overlay that selected no text, with its translation (host points, y down).
    std::function<void(GraphicsPoint translation)> swiped = [](GraphicsPoint) {};

    // Analyses a new image, or clears the overlay for none. Does nothing when the analyser is not
    // supported, or for the image already handed over (the same object).
    void analyze(SharedPageImage image);
    // Takes the overlay and the click gesture off the host and stops the analysis.
    void detach();

    LiveTextContainer& container() { return *container_; }
    const SharedPageImage& analyzed() const { return analyzed_; }
    bool isAnalyzing() const { return task_ && !task_->isDone(); }
    bool isSupported() const { return supported_; }
    // The host, while it exists and this is attached to it.
    PageTransitionView* host() const { return host_; }

    // The click gesture's delegate and action, at points of the host: it attempts only where the
    // container takes the event; a click goes to the host's handleContentTap.
    bool clickShouldAttempt(GraphicsPoint point) const;
    void clicked(GraphicsPoint point);

private:
    void show(std::shared_ptr<const TextAnalysis> analysis);
    static void hostGone(gpointer data, GObject* host);

    Executor& main_;
    std::shared_ptr<TextAnalyzer> analyzer_;
    bool supported_;
    SharedPageImage analyzed_;
    std::optional<TaskHandle<void>> task_;
    PageTransitionView* host_ = nullptr;  // weak: cleared when the host goes
    std::unique_ptr<LiveTextContainer> container_;
    Glib::RefPtr<Gtk::GestureClick> click_;
    bool clickAttempted_ = false;
    // Held weakly by the analysis task: it does nothing once this has gone.
    std::shared_ptr<PaperLiveText*> life_;
};

}  // namespace quillary::page_turn
