/*
 * Turns each surface value the reader rebuilds into calls on one long-lived coordinator, view and
 * host. For a new document object, show() dismantles the old set, makes the coordinator, then the
 * view and host; after that, and for a known document, it runs updateView. The coordinator holds
 * the view and host weakly, so the shared pointers in PDFReaderSurfaceHost keep them alive between
 * redraws.
 */
#include "app/reader/pdf_reader_surface.h"

#include <utility>

namespace quillary::reader {

std::shared_ptr<PDFReaderCoordinator> PDFReaderSurface::makeCoordinator(Executor& main) const {
    return PDFReaderCoordinator::make(main, pageChanged);
}

PDFReaderSurface::Made PDFReaderSurface::makeView(PDFReaderCoordinator& coordinator,
                                                  PDFReaderSurfacePlatform& platform) const {
    // Before the view: the renderer takes the hidden pages when it is made.
    coordinator.sliding = sliding;
    coordinator.hiddenPages = hiddenPages;
    coordinator.searchMarks = searchMarks;
    // These callbacks keep a reference to the platform, so it must outlive the coordinator.
    coordinator.backingScale = [&platform](const PDFView& view) { return platform.backingScale(view); };
    coordinator.snapshotView = [&platform](PDFView& view) { return platform.snapshot(view); };

    Made made;
    made.view =
        coordinator.makeView(platform.makePDFView(), *document, initialPage, usesSpread, direction, coverIsSinglePage);
    // The view draws the marks too, for a zoomed page shown without its paper.
    made.view->setSearchMarks(searchMarks);
    made.host = platform.makeHost(made.view);
    // Must come before installHostCallbacks, which reaches the host through this weak pointer. The
    // caller has to keep the returned Made, or the host goes away.
    coordinator.presentationHost = made.host;
    coordinator.makeLiveText = [&platform](page_turn::PageTransitionHost& host) { return platform.makeLiveText(host); };
    coordinator.installHostCallbacks();
    made.host->contentTapped = contentTapped;
    made.host->contentTappedAt = contentTappedAt;
    made.host->installContentTap([](GraphicsPoint) { return true; });
    made.host->installSwipeRecognizer();
    return made;
}

void PDFReaderSurface::updateView(PDFReaderCoordinator& coordinator) const {
    const auto host = coordinator.host();
    if (host) {
        host->contentTapped = contentTapped;
        host->contentTappedAt = contentTappedAt;
    }
    coordinator.animation = animation;
    coordinator.zoomChanged = zoomChanged;
    coordinator.sliding = sliding;
    coordinator.bookLayout = bookLayout;
    coordinator.searchMarks = searchMarks;
    coordinator.pageChanged = pageChanged;

    // Compared before the fields below are overwritten, since afterwards nothing would differ. A
    // change forces configureLayout even at an unchanged size: if usesSpread goes from true to
    // false in the same window, the layout is still redone.
    const bool layoutChanged = coordinator.lastSliding != sliding || usesSpread != coordinator.spread ||
                               direction != coordinator.direction || coverIsSinglePage != coordinator.coverIsSinglePage;
    coordinator.lastSliding = sliding;
    coordinator.spread = usesSpread;
    coordinator.direction = direction;
    coordinator.coverIsSinglePage = coverIsSinglePage;

    if (host) {
        host->keepsPaperImage = true;
        host->mayUseInteractiveCurl = coordinator.mayUseInteractiveCurl();
        if (animation != page_turn::PageTurnAnimation::curl) host->discardPreparedCurl();
    }

    const auto view = coordinator.view.lock();
    if (!view) return;
    coordinator.configureLayout(*view, layoutChanged, view->boundsSize());

    const PDFDocument* shown = view->document();
    // A request is taken once: with lastRequestID 4, request 5 shows its page and stores 5, so the
    // next redraw carrying 5 takes the else branch. The ID is stored only when the document has
    // the page, so a request that fails here is tried again at the next update. ID 0 equals the
    // starting value and never counts as new.
    if (requestID != coordinator.lastRequestID && requestedPage && documentHasPage(shown, *requestedPage)) {
        coordinator.lastRequestID = requestID;
        coordinator.showPage(*requestedPage, *view, immediate);
    } else {
        // Nothing is rendered here: the shown spread's edges and curl from the papers on hand.
        const std::optional<PDFPaperRequest> request = coordinator.paperRequest(*view);
        if (const SharedPageImage paper = coordinator.paperFor(request)) {
            if (host) host->updatePresentedBookLayout(coordinator.bookLayout(request->pages.front()));
            coordinator.prepareCurl(*view, paper);
        }
    }

    // shownMarks starts empty, so a first update that carries marks also refreshes the papers.
    if (coordinator.shownMarks != coordinator.searchMarks) {
        coordinator.shownMarks = coordinator.searchMarks;
        view->setSearchMarks(coordinator.searchMarks);
        coordinator.refreshPaper(*view, page_turn::PageTurnAnimation::instant, true);
    }
}

void PDFReaderSurface::dismantleView(PDFReaderCoordinator& coordinator) { coordinator.dismantle(); }

PDFReaderSurfaceHost::PDFReaderSurfaceHost(PDFReaderSurfacePlatform& platform, Executor& main)
    : platform_(platform), main_(main) {}

PDFReaderSurfaceHost::~PDFReaderSurfaceHost() { dismantle(); }

void PDFReaderSurfaceHost::show(const PDFReaderSurface& surface) {
    if (!surface.document) {
        dismantle();
        return;
    }
    // Compares the pointer, not the content: an equal document in another object gets a new set.
    if (!coordinator_ || surface.document != document_) {
        dismantle();
        document_ = surface.document;
        coordinator_ = surface.makeCoordinator(main_);
        // Copied only here, so a later change to renderPaper reaches the next coordinator, not
        // this one.
        coordinator_->renderPaper = renderPaper;
        PDFReaderSurface::Made made = surface.makeView(*coordinator_, platform_);
        view_ = std::move(made.view);
        host_ = std::move(made.host);
    }
    surface.updateView(*coordinator_);
}

void PDFReaderSurfaceHost::dismantle() {
    // Runs while view_ and host_ are still held, so the coordinator's weak pointers can still
    // reach them. A second call finds no coordinator and does nothing more.
    if (coordinator_) PDFReaderSurface::dismantleView(*coordinator_);
    coordinator_.reset();
    host_.reset();
    view_.reset();
    document_.reset();
}

}  // namespace quillary::reader
