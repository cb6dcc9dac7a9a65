/*
 * Feeds page images to a text analyser and lays what it finds over the host as selectable text.
 * analyze() clears the overlay and starts a task; if the result is still wanted when it arrives,
 * show() gives it to the overlay model, whose callbacks come back out as selectionChanged and
 * swiped. A click gesture on the host decides at the press and acts at the release. The weak
 * reference behind host_ and the shared life_ cover the host or this object going first.
 */
#include "app/page_turn/paper_live_text.h"

#include <gtk/gtk.h>

#include "base/async/attempt.h"
#include "base/log.h"

namespace quillary::page_turn {

namespace {

constexpr log::Domain liveTextLog("page_turn");

static_assert(LiveTextOverlayModel::swipeDistance == PageTransitionHost::swipeDistance,
              "a drag over Live Text that selects nothing swipes as a drag over the host does");

}  // namespace

PaperLiveText::PaperLiveText(PageTransitionView& host, std::shared_ptr<TextAnalyzer> analyzer, Executor& main)
    : main_(main),
      analyzer_(std::move(analyzer)),
      supported_(analyzer_ && analyzer_->isSupported()),
      container_(std::make_unique<LiveTextContainer>(main)),
      life_(std::make_shared<PaperLiveText*>(this)) {
    host_ = &host;
    // Paired with the weak unref in detach(): a host that outlived this object would otherwise
    // call hostGone with a dangling pointer.
    g_object_weak_ref(G_OBJECT(host.gobj()), &PaperLiveText::hostGone, this);

    LiveTextOverlayModel& overlay = container_->overlay().model();
    overlay.setPreferredInteractionTypes(LiveTextInteraction::none);
    overlay.contentsRect = [] { return GraphicsRect{0, 0, 1, 1}; };
    overlay.textSelectionDidChange = [this] {
        container_->overlay().changed();
        selectionChanged(container_->overlay().hasActiveTextSelection());
    };
    overlay.swiped = [this](GraphicsPoint translation) { swiped(translation); };
    host.addOverlayView(*container_);

    click_ = Gtk::GestureClick::create();
    click_->set_name("liveTextClick");
    // Beside every other gesture: never claimed, it only watches.
    click_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The second press of a double click arrives with presses == 2 and clears the mark, so a
    // double click sends one tap, at its first release.
    click_->signal_pressed().connect([this](int presses, double x, double y) {
        clickAttempted_ = presses == 1 && clickShouldAttempt({x, y});
    });
    click_->signal_released().connect([this](int presses, double x, double y) {
        const bool attempted = clickAttempted_;
        clickAttempted_ = false;
        if (presses == 1 && attempted) clicked({x, y});
    });
    // A press that moves too far or lasts too long stops the gesture; forgetting it here keeps a
    // drag from ending as a tap.
    click_->signal_stopped().connect([this] { clickAttempted_ = false; });
    host.add_controller(click_);
}

PaperLiveText::~PaperLiveText() {
    detach();
    *life_ = nullptr;
}

void PaperLiveText::hostGone(gpointer data, GObject*) {
    auto* self = static_cast<PaperLiveText*>(data);
    self->host_ = nullptr;
}

void PaperLiveText::analyze(SharedPageImage image) {
    if (!supported_) return;
    // A failed image stays in analyzed_, so handing it over again does not retry it unless another
    // image or none came between.
    if (image == analyzed_) return;
    if (task_) task_->cancel();
    task_.reset();
    analyzed_ = image;
    show(nullptr);
    if (!image) return;
    // The task takes its own hold on the analyser and only a weak one on life_, so it can outlast
    // this object during the await.
    std::weak_ptr<PaperLiveText*> life = life_;
    std::shared_ptr<TextAnalyzer> analyzer = analyzer_;
    task_ = spawn(main_, [life, analyzer, image]() -> Task<void> {
        Outcome<TextAnalysis> outcome = co_await attempt(analyzer->analyze(image));
        const auto self = life.lock();
        // Checked again after the await: if page B was handed over while page A was being
        // analysed, analyzed_ is B and the result for A is dropped.
        if (!self || !*self || isCancelled() || (*self)->analyzed_ != image) co_return;
        if (outcome) {
            (*self)->show(std::make_shared<const TextAnalysis>(std::move(outcome).value()));
        } else {
            if (!outcome.wasCancelled()) {
                std::string reason = "an unknown error";
                try {
                    std::rethrow_exception(outcome.error());
                } catch (const std::exception& error) {
                    reason = error.what();
                }
                // Nothing to tell the person: the page just has no selectable text.
                log::debug(liveTextLog, "No Live Text for a page image", {log::field("ERROR", reason)});
            }
            (*self)->show(nullptr);
        }
    });
}

void PaperLiveText::show(std::shared_ptr<const TextAnalysis> analysis) {
    LiveTextOverlay& overlay = container_->overlay();
    // Read before the analysis is replaced, so that an owner who was told of a selection is also
    // told that it ended.
    const bool wasSelected = overlay.hasActiveTextSelection();
    const bool any = static_cast<bool>(analysis);
    overlay.model().setAnalysis(std::move(analysis));
    overlay.model().setPreferredInteractionTypes(any ? LiveTextInteraction::textSelection : LiveTextInteraction::none);
    overlay.changed();
    if (wasSelected) selectionChanged(false);
}

// A second call finds no task, host or gesture left, so the destructor can follow an explicit
// detach().
void PaperLiveText::detach() {
    if (task_) task_->cancel();
    task_.reset();
    analyzed_.reset();
    if (host_) {
        g_object_weak_unref(G_OBJECT(host_->gobj()), &PaperLiveText::hostGone, this);
        host_->removeOverlayView(*container_);
        if (click_) host_->remove_controller(click_);
        host_ = nullptr;
    }
    click_.reset();
}

bool PaperLiveText::clickShouldAttempt(GraphicsPoint point) const {
    if (!host_ || container_->get_parent() != host_) return false;
    double x = point.x, y = point.y;
    // From host to container coordinates: with the container at (100, 50) in the host, a click at
    // (120, 80) is tested at (20, 30).
    gtk_widget_translate_coordinates(GTK_WIDGET(host_->gobj()), GTK_WIDGET(container_->gobj()), point.x, point.y, &x,
                                     &y);
    return container_->hits({x, y});
}

void PaperLiveText::clicked(GraphicsPoint point) {
    if (host_) host_->host().handleContentTap(point);
}

}  // namespace quillary::page_turn
