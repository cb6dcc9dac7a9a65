/*
 * Keeps one scrolled PDF view in step with the surface values handed to the host. The same
 * document object leads to an update of the view in place; another one tears the old view and
 * coordinator down and builds a new pair. The coordinator carries the last request number and the
 * reader's callbacks between updates, so it is made before the view is set up, and the view is set
 * up before any update.
 */
#include "app/reader/pdf_scroll_surface.h"

#include <utility>

namespace quillary::reader {

std::shared_ptr<PDFScrollCoordinator> PDFScrollSurface::makeCoordinator() const {
    auto coordinator = std::make_shared<PDFScrollCoordinator>(PDFScrollCoordinator::Token{});
    coordinator->requestID = requestID;
    coordinator->pageChanged = pageChanged;
    return coordinator;
}

void PDFScrollSurface::makeView(const std::shared_ptr<PDFView>& view, PDFScrollCoordinator& coordinator,
                                Executor& main) const {
    coordinator.contentTapped = contentTapped;

    view->setDisplayMode(PDFDisplayMode::singlePageContinuous);
    view->setDisplayDirection(PDFDisplayDirection::vertical);
    view->setPageBreakMargins(defaultPageBreakMargins);
    view->setPageShadowsEnabled(true);
    view->setAutoScales(true);
    view->setDocument(document ? std::optional<PDFDocument>(*document) : std::nullopt, hiddenPages);
    view->setSearchMarks(searchMarks);

    // The first layout of the new view is done before its initial page is shown.
    std::weak_ptr<PDFView> weakView = view;
    // Copied out of the surface, because this value may be gone by the time the job runs.
    const std::int64_t initial = initialPage;
    ExecutorRef(main).enqueue(Job::function([weakView, initial] {
        const std::shared_ptr<PDFView> shown = weakView.lock();
        // The job may run after the view is gone or when its document has no such page, so both
        // are looked at again here.
        if (!shown || !documentHasPage(shown->document(), initial)) return;
        shown->layoutDocumentView();
        shown->goToPage(initial);
    }));

    // Page reports and clicks hold the coordinator and the view weakly.
    std::weak_ptr<PDFScrollCoordinator> weakCoordinator = coordinator.weak_from_this();
    coordinator.observer = view->pageChanged().connect([weakCoordinator, weakView] {
        const auto reporter = weakCoordinator.lock();
        const auto reporting = weakView.lock();
        if (!reporter || !reporting || !reporting->document()) return;
        const std::optional<std::int64_t> current = reporting->currentPage();
        if (current && reporter->pageChanged) reporter->pageChanged(*current);
    });
    coordinator.tapObserver = view->tapped().connect([weakCoordinator](PDFViewPoint) {
        if (const auto tapped = weakCoordinator.lock()) tapped->tapped();
    });
}

void PDFScrollSurface::updateView(PDFView& view, PDFScrollCoordinator& coordinator) const {
    // The callbacks are replaced before any go-to below, since goToPage can emit page-changed
    // while it runs and the report should reach the new callback.
    coordinator.pageChanged = pageChanged;
    coordinator.contentTapped = contentTapped;
    view.setSearchMarks(searchMarks);
    if (requestID == coordinator.requestID) return;
    // Stored before the page is checked, so a request with no page or one out of range is used up,
    // not tried again at the next redraw. With 3 stored, a surface carrying 3 stops above, and one
    // carrying 4 gets past that test once.
    coordinator.requestID = requestID;
    if (!requestedPage || !documentHasPage(view.document(), *requestedPage)) return;
    if (view.currentPage() == requestedPage) return;
    view.goToPage(*requestedPage);
}

void PDFScrollSurface::dismantleView(PDFScrollCoordinator& coordinator) {
    coordinator.observer.reset();
    coordinator.tapObserver.reset();
}

PDFScrollSurfaceHost::PDFScrollSurfaceHost(ViewFactory makeView, Executor& main)
    : makeView_(std::move(makeView)), main_(main) {}

PDFScrollSurfaceHost::~PDFScrollSurfaceHost() { dismantle(); }

void PDFScrollSurfaceHost::show(const PDFScrollSurface& surface) {
    // Compares pointers, not contents: an equal document in another object still gets a new view,
    // while two surfaces without a document share one.
    if (view_ && coordinator_ && surface.document == document_) {
        surface.updateView(*view_, *coordinator_);
        return;
    }
    // Must come before the assignments below, as it clears document_ too.
    dismantle();
    document_ = surface.document;
    coordinator_ = surface.makeCoordinator();
    view_ = makeView_();
    surface.makeView(view_, *coordinator_, main_);
}

void PDFScrollSurfaceHost::dismantle() {
    if (coordinator_) PDFScrollSurface::dismantleView(*coordinator_);
    coordinator_.reset();
    view_.reset();
    document_.reset();
}

}  // namespace quillary::reader
