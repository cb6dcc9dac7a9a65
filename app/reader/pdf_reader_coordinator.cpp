/*
 * Keeps a paged PDF view and the host that shows drawn papers in step. Resizes, wheel events,
 * swipes, curls and the view's own page changes arrive as callbacks; most end in configureLayout
 * or showPage, which lay out the view and then have refreshPaper present a kept paper or start a
 * task that draws it. The task runs on the main executor, keeps the current paper and its
 * neighbours in `papers`, and prepares a curl once they are there. `activePage` holds the reading
 * position, `configuring` mutes the view's signals during the coordinator's own moves, and
 * `paperGeneration` lets a newer refresh overtake an older task.
 */
#include "app/reader/pdf_reader_coordinator.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "core/catalog/reading/page_spread.h"
#include "core/catalog/text_services.h"

namespace quillary::reader {

namespace {

constexpr log::Domain coordinatorLog("reader");

using page_turn::CurlPreparation;

}  // namespace

// The callbacks and tasks below take their weak pointers from weak_from_this, which works only for
// an object that a shared_ptr already owns, so the coordinator is created through make_shared.
std::shared_ptr<PDFReaderCoordinator> PDFReaderCoordinator::make(Executor& main,
                                                                 std::function<void(std::int64_t)> pageChanged) {
    return std::make_shared<PDFReaderCoordinator>(Token{}, main, std::move(pageChanged));
}

PDFReaderCoordinator::PDFReaderCoordinator(Token, Executor& main, std::function<void(std::int64_t)> pageChanged)
    : pageChanged(std::move(pageChanged)), main_(main) {}

// Cancelling does not wait for the task. It holds the coordinator weakly while it awaits a
// drawing, so it may resume after this and then ends at its first failed lock.
PDFReaderCoordinator::~PDFReaderCoordinator() {
    if (paperTask) paperTask->cancel();
}

// --- The view ----------------------------------------------------------------------------------------

std::shared_ptr<PDFView> PDFReaderCoordinator::makeView(std::shared_ptr<PDFView> made, const PDFDocument& document,
                                                        std::int64_t initialPage, bool spreadAllowed,
                                                        catalog::ReadingDirection readingDirection, bool coverSingle) {
    // These fields come first because pagesShown and the display settings below read them.
    spread = spreadAllowed;
    direction = readingDirection;
    coverIsSinglePage = coverSingle;
    activePage = initialPage;

    // The renderer opens its own copy, so it gets the same hidden list as setDocument below. With
    // different lists, a page index would name different pages on the paper and in the view.
    renderer = std::make_shared<PDFPaperRenderer>(document.source(), hiddenPages);

    // The coordinator holds the view weakly; the caller owns it through the returned pointer. Code
    // that needs the view locks it and gives up when it is gone.
    view = made;
    made->setDisplayMode(PDFDisplayMode::singlePage);
    made->setDisplayDirection(direction == catalog::ReadingDirection::vertical ? PDFDisplayDirection::vertical
                                                                               : PDFDisplayDirection::horizontal);
    made->setDisplaysRTL(direction == catalog::ReadingDirection::rightToLeft);
    made->setDisplaysAsBook(coverIsSinglePage);
    made->setPageShadowsEnabled(false);
    made->setPageBreakMargins({0, 0, 0, 0});
    made->setBackgroundColor(viewBackground);
    made->setDocument(document, hiddenPages);
    if (documentHasPage(made->document(), initialPage)) made->goToPage(initialPage);

    // The handlers are attached after the document and the first page are set, so those first
    // moves do not come back as page changes. They capture weak pointers because the view keeps
    // them: a shared pointer to the view inside its own handler would keep it alive for good.
    std::weak_ptr<PDFReaderCoordinator> weakSelf = weak_from_this();
    std::weak_ptr<PDFView> weakView = made;
    made->setResized([weakSelf, weakView](PDFViewSize size) {
        const auto self = weakSelf.lock();
        const auto shown = weakView.lock();
        if (self && shown) self->viewResized(size);
    });
    observer = made->pageChanged().connect([weakSelf, weakView] {
        const auto self = weakSelf.lock();
        if (self && !weakView.expired()) self->pageDidChange();
    });
    scaleObserver = made->scaleChanged().connect([weakSelf, weakView] {
        const auto self = weakSelf.lock();
        if (self && !weakView.expired()) self->scaleDidChange();
    });
    made->setWheelHandler([weakSelf, weakView](const PDFWheelEvent& event) {
        const auto self = weakSelf.lock();
        if (self && !weakView.expired()) self->handleWheelEvent(event);
    });
    selectionObserver = made->selectionChanged().connect([weakSelf, weakView] {
        const auto self = weakSelf.lock();
        if (self && !weakView.expired()) self->selectionDidChange();
    });
    return made;
}

// Forcing is fine here since an unchanged size has already been turned away.
void PDFReaderCoordinator::viewResized(PDFViewSize size) {
    const auto shown = view.lock();
    if (!shown || size == viewport) return;
    configureLayout(*shown, true, size);
}

// Fits the view to a new size: mode, pairing, page, scale and paper, in that order, because each
// step reads what the earlier ones set. With spreads allowed, 1200 × 800 shows two pages and 800 ×
// 1200 one; a square shows one. The comparisons are written as !(x > 0) so that NaN is refused
// along with zero and negative sizes.
void PDFReaderCoordinator::configureLayout(PDFView& shown, bool force, PDFViewSize size) {
    if (configuring || !(size.width > 0) || !(size.height > 0) || (!force && size == viewport)) return;
    configuring = true;
    viewport = size;
    // The page is read before the mode changes, so that the view can be sent back to it
    // afterwards.
    std::optional<std::int64_t> remembered = shown.currentPage();

    shown.setDisplayMode(size.width > size.height && spread ? PDFDisplayMode::twoUp : PDFDisplayMode::singlePage);
    // A sliding spread is positioned by its first page, so activePage is limited to the last page
    // of the document and then moved to the front of its spread. The view is sent there instead of
    // to the page it reported.
    if (isSlidingSpreadMode(shown)) {
        if (const PDFDocument* document = shown.document(); document && document->pageCount() > 0) {
            const std::int64_t position = std::min(activePage, document->pageCount() - 1);
            activePage = pagesShown(shown, position).front();
            remembered = activePage;
        }
    }
    applyBookMode(shown, activePage);
    shown.setDisplayDirection(direction == catalog::ReadingDirection::vertical ? PDFDisplayDirection::vertical
                                                                               : PDFDisplayDirection::horizontal);
    shown.setDisplaysRTL(direction == catalog::ReadingDirection::rightToLeft);
    if (remembered) shown.goToPage(*remembered);

    layoutPaper(shown);
    refreshPaper(shown, PageTurnAnimation::instant, true);

    // pageDidChange ignores everything while `configuring` is set, so a page that the view settled
    // on during the layout is taken over and reported here. A sliding spread has already chosen
    // its own position above.
    if (!isSlidingSpreadMode(shown) && shown.document()) {
        if (const std::optional<std::int64_t> index = shown.currentPage(); index && *index != activePage) {
            activePage = *index;
            reportPage(*index);
        }
    }
    configuring = false;
}

// Gives the host the shape of the current paper and puts the view back at the scale that fits,
// which ends any zoom. Without positive bounds it does nothing; without a document or current page
// only the scale is set.
void PDFReaderCoordinator::layoutPaper(PDFView& shown) {
    const PDFViewSize bounds = shown.boundsSize();
    if (!(bounds.width > 0) || !(bounds.height > 0)) return;
    const PDFDocument* document = shown.document();
    const std::optional<std::int64_t> index = currentIndex(shown);
    const bool twoUp = shown.displayMode() == PDFDisplayMode::twoUp;
    if (document && index) {
        const std::vector<std::int64_t> pages = pagesShown(shown, *index);
        const auto presenter = host();
        if (presenter) {
            presenter->usesSpread = twoUp;
            presenter->gutterFraction = pages.size() == 2 ? std::optional<double>(0.5) : std::nullopt;
            presenter->layoutGutter();
        }
        double widths = 0;
        double tallest = 0;
        for (const std::int64_t page : pages) {
            const std::optional<PDFPage> shownPage = document->page(page);
            if (!shownPage) continue;
            // Poppler's size is already turned by the page's rotation.
            const PageSize size = shownPage->size();
            widths += size.width;
            tallest = std::max(tallest, size.height);
        }
        // Pages stand side by side, so their widths add up and the tallest sets the height. Two
        // pages of 600 × 800 give 1200 / 800 = 1.5; a lone one in a spread gives 600 / 800 × 2 =
        // 1.5 as well, so the paper keeps its shape on a cover.
        if (tallest > 0 && presenter) {
            // A lone page fills half a spread.
            presenter->paperAspectRatio = widths / tallest * (twoUp && pages.size() == 1 ? 2 : 1);
            presenter->layoutGutter();
        }
    }
    // The limits are set before the scale, so the new scale lies within them, and the zoom state
    // is worked out last because it is measured against the new minimum. A fit of 0.5 allows
    // scales from 0.5 to 4.
    const double fit = shown.scaleFactorForSizeToFit();
    if (fit > 0 && std::isfinite(fit)) {
        shown.setMinScaleFactor(fit);
        shown.setMaxScaleFactor(std::max(fit, 8 * fit));
        shown.setScaleFactor(fit);
        updateZoom(shown);
    }
}

// Measures zoom against the fitting minimum, with zoomTolerance as the margin, by the same test as
// isZoomed. The host is updated on each call, but a report goes out only when the state flips, so
// a continuous pinch reports once on the way in and once on the way out.
std::pair<double, bool> PDFReaderCoordinator::updateZoom(PDFView& shown) {
    const double scale = shown.scaleFactor();
    const bool zoomedNow = scale > shown.minScaleFactor() * zoomTolerance;
    if (const auto presenter = host()) {
        presenter->gutterEnabled = !zoomedNow;
        presenter->layoutGutter();
        presenter->layoutBookEdges();
    }
    if (zoomedNow != zoomed) {
        zoomed = zoomedNow;
        reportZoom(zoomedNow);
    }
    return {scale, zoomedNow};
}

// Runs on each change of scale, including those layoutPaper makes. While `configuring` is set it
// stops after the zoom state and Live Text, since the method that set the flag refreshes the paper
// itself.
void PDFReaderCoordinator::scaleDidChange() {
    const auto shown = view.lock();
    if (!shown) return;
    const bool zoomedIn = updateZoom(*shown).second;
    updateLiveText(*shown);
    if (configuring) return;
    const auto presenter = host();
    if (zoomedIn) {
        if (!presenter) return;
        // The paper goes, so that the zoomable view shows.
        presenter->destinationBookLayout.reset();
        presenter->discardPreparedCurl();
        presenter->stopAnimations();
        if (presenter->animationTask) presenter->animationTask->cancel();
        presenter->animationTask.reset();
        presenter->presentedImage = nullptr;
        presenter->finishTransition();
        return;
    }
    // Back at the fitting scale, a kept paper is put up again at once; nothing is drawn from here.
    // The request may be dereferenced because paperFor finds no paper for an absent one.
    const std::optional<PDFPaperRequest> request = paperRequest(*shown);
    if (const SharedPageImage paper = paperFor(request)) {
        present(paper, *request, PageTurnAnimation::instant, true);
        prepareCurl(*shown, paper);
    }
}

// Connects the current host to the text selection. It does nothing without a host, and may run
// again: the two host callbacks are then replaced.
void PDFReaderCoordinator::installHostCallbacks() {
    const auto presenter = host();
    if (!presenter) return;
    std::weak_ptr<PDFReaderCoordinator> weakSelf = weak_from_this();
    presenter->startsOnText = [weakSelf](GraphicsPoint point) {
        const auto self = weakSelf.lock();
        return self && self->textStartsAt(point);
    };
    presenter->clearSelection = [weakSelf] {
        if (const auto self = weakSelf.lock()) self->clearTextSelection();
    };
    // Live Text is made once, by the first call that has a factory and gets an object from it.
    // Later calls keep that object and its callbacks.
    if (liveText || !makeLiveText) return;
    liveText = makeLiveText(*presenter);
    if (!liveText) return;
    liveText->selectionChanged = [weakSelf](bool selected) {
        if (const auto self = weakSelf.lock()) self->liveTextSelectionChanged(selected);
    };
    liveText->swiped = [weakSelf](GraphicsPoint translation) {
        if (const auto self = weakSelf.lock()) self->liveTextSwiped(translation);
    };
}

// --- Text selection and Live Text --------------------------------------------------------------------

bool PDFReaderCoordinator::textStartsAt(GraphicsPoint point) const {
    // Text starts at a point that lies on a Live Text item or on a character of the PDF page below
    // it. The Live Text question comes first because it needs neither the view nor a document.
    if (liveText && liveText->hasInteractiveItemAt(point)) return true;
    const auto shown = view.lock();
    if (!shown || !host() || !shown->document()) return false;
    // The view fills the host, so their points are the same.
    const PDFViewPoint inView{point.x, point.y};
    const std::optional<std::int64_t> index = shown->pageForPoint(inView, false);
    if (!index) return false;
    const std::optional<PDFPage> page = shown->document()->page(*index);
    if (!page) return false;
    const std::optional<std::int64_t> character = page->characterIndex(shown->convertPointToPage(inView, *index));
    // An index outside 0 to characterCount − 1 counts as no character, so a drag from there is not
    // taken for the start of a selection.
    return character && *character >= 0 && *character < page->characterCount();
}

void PDFReaderCoordinator::clearTextSelection() {
    if (const auto shown = view.lock()) shown->clearSelection();
    if (liveText) liveText->resetSelection();
}

// A selection whose string is empty counts as none. The PDF's selection and Live Text's are
// remembered apart, so clearing one does not end the selecting state while the other still holds
// text.
void PDFReaderCoordinator::selectionDidChange() {
    const auto shown = view.lock();
    pdfSelected = shown && shown->currentSelection() && !shown->currentSelection()->string.empty();
    updateSelectingText();
}

void PDFReaderCoordinator::liveTextSelectionChanged(bool selected) {
    liveTextSelected = selected;
    updateSelectingText();
}

void PDFReaderCoordinator::updateSelectingText() {
    if (const auto presenter = host()) presenter->setSelectingText(pdfSelected || liveTextSelected, pdfSelected);
}

// Turns a swipe into a page turn by its larger axis, with ties going to the horizontal. A
// translation of (−80, 20) goes forward when reading left to right and back when reading right to
// left; (10, −60) goes forward in both. With vertical reading only y counts.
void PDFReaderCoordinator::liveTextSwiped(GraphicsPoint translation) {
    const auto shown = view.lock();
    if (!shown) return;
    bool forward = translation.y < 0;
    if (direction != catalog::ReadingDirection::vertical && std::abs(translation.x) >= std::abs(translation.y)) {
        forward = direction == catalog::ReadingDirection::rightToLeft ? translation.x > 0 : translation.x < 0;
    }
    turnPage(forward, *shown);
}

// Live Text gets the paper's image only when the view is at its fitting scale, the paper is
// already kept and none of its pages has text of its own. Otherwise it is handed a null image. One
// page with text is enough to rule out a whole spread.
void PDFReaderCoordinator::updateLiveText(const PDFView& shown) {
    if (!liveText) return;
    SharedPageImage image;
    if (!isZoomed(shown)) {
        const std::optional<PDFPaperRequest> request = paperRequest(shown);
        if (const SharedPageImage paper = paperFor(request)) {
            const bool anyText = std::any_of(request->pages.begin(), request->pages.end(),
                                             [&](std::int64_t page) { return hasText(page, shown); });
            if (!anyText) image = paper;
        }
    }
    liveText->analyze(std::move(image));
}

// Reads a page's text at most once and remembers the answer by page index, because updateLiveText
// asks again on every presentation and change of scale. Text made of whitespace alone, a failed
// read and an absent page all count as no text.
bool PDFReaderCoordinator::hasText(std::int64_t index, const PDFView& shown) {
    if (const auto found = textPages.find(index); found != textPages.end()) return found->second;
    bool answer = false;
    if (const PDFDocument* document = shown.document(); documentHasPage(document, index) && readPageText) {
        const std::optional<std::string> text = readPageText(*document, index);
        answer = text && !catalog::trimmingWhitespaceAndNewlines(*text).empty();
    }
    textPages[index] = answer;
    return answer;
}

std::optional<std::string> PDFReaderCoordinator::defaultPageText(const PDFDocument& document, std::int64_t index) {
    // A PDFError becomes an absent text, so hasText treats the page like one without text and its
    // image may go to Live Text. Other exceptions pass through.
    try {
        const std::optional<PDFPage> page = document.page(index);
        if (!page) return std::nullopt;
        return page->text();
    } catch (const PDFError&) {
        log::caught(coordinatorLog, log::Level::info, "A page's text was not read", {log::operation("hasText")});
        return std::nullopt;
    }
}

// --- Wheel and trackpad ----------------------------------------------------------------------------------

void PDFReaderCoordinator::handleWheelEvent(const PDFWheelEvent& event) {
    // A single NaN would stay in the summed translation for the rest of the gesture and make its
    // comparisons false, so such events are dropped before any state changes.
    if (!std::isfinite(event.dx) || !std::isfinite(event.dy) || !std::isfinite(event.timestamp)) return;
    if (const auto shown = view.lock()) scrollWheel(event, *shown);
}

// Decides whether a wheel event curls, turns or scrolls the page. The sums and flags of a gesture
// live in the wheel fields between calls, and the order of the tests matters: an interactive curl
// comes first, then a turn, then scrolling a zoomed page.
void PDFReaderCoordinator::scrollWheel(const PDFWheelEvent& event, PDFView& shown) {
    const bool zoomedIn = isZoomed(shown);
    const auto presenter = host();
    if (presenter) {
        presenter->gutterEnabled = !zoomedIn;
        presenter->layoutGutter();
        presenter->layoutBookEdges();
    }

    // Where the visible part lies, y from the top; all 0 when not zoomed.
    double x = 0, y = 0, maxX = 0, maxY = 0;
    if (zoomedIn) {
        const PDFScrollGeometry geometry = shown.scrollGeometry();
        maxX = std::max(geometry.documentWidth - geometry.width, 0.0);
        maxY = std::max(geometry.documentHeight - geometry.height, 0.0);
        x = std::clamp(geometry.x, 0.0, maxX);
        y = std::clamp(geometry.y, 0.0, maxY);
    }

    // A mouse wheel counts in lines and a trackpad in points; both are brought to points here, so
    // that edges, travel and scrolling use one unit.
    const double factor = event.precise ? 1 : wheelLinePoints;
    const double dx = event.dx * factor;
    const double dy = event.dy * factor;

    // Every mouse-wheel event is a gesture of its own; a trackpad's starts with its phase or
    // after a pause. Momentum continues the gesture it follows.
    const bool newGesture =
        !event.momentumPhase && ((event.phase == PDFWheelPhase::began) ||
                                 event.timestamp - lastWheelTime > wheelGesturePause || !event.precise);
    lastWheelTime = event.timestamp;
    if (newGesture) {
        wheelTranslation = {};
        wheelConsumed = false;
    }

    // While nothing has moved yet, the event decides for the whole gesture whether it may turn the
    // page. It may only if the visible part already lies at the edge it pushes against. Zoomed in
    // with maxY 600, a push of dy −20 at y 300 scrolls, while the same push at y 600 heads for the
    // next page. So a scroll that reaches the edge midway does not run on into a turn.
    if (wheelTranslation.width == 0 && wheelTranslation.height == 0) {
        wheelTurn.reset();
        if (std::abs(dx) > std::abs(dy)) {
            const bool atEdge = dx < 0 ? x >= maxX - wheelEdgeSlack : x <= wheelEdgeSlack;
            if (atEdge) wheelTurn = direction == catalog::ReadingDirection::rightToLeft ? dx > 0 : dx < 0;
        } else if (dy != 0) {
            const bool atEdge = dy < 0 ? y >= maxY - wheelEdgeSlack : y <= wheelEdgeSlack;
            if (atEdge) wheelTurn = dy < 0;
        }
        if (presenter && presenter->isSelectingText) wheelTurn.reset();
    }
    wheelTranslation.width += dx;
    wheelTranslation.height += dy;

    // A trackpad drag moves the prepared curl by the whole translation so far, not by the last
    // step. When the host declines, the gesture goes on to the ordinary turn below.
    if (event.precise && event.phase && !event.momentumPhase && !zoomedIn && presenter && presenter->preparedCurl &&
        !presenter->isSelectingText && presenter->mayUseInteractiveCurl()) {
        const bool cancelled = event.phase == PDFWheelPhase::cancelled;
        const bool ended = cancelled || event.phase == PDFWheelPhase::ended;
        if (presenter->trackCurlDrag({wheelTranslation.width, wheelTranslation.height}, ended, cancelled)) {
            // Marking the finished gesture as consumed keeps the momentum events that follow from
            // scrolling the page.
            if (ended) {
                wheelTranslation = {};
                wheelConsumed = true;
            }
            return;
        }
    }

    // A gesture that may turn waits for its travel rather than scrolling.
    if (!event.momentumPhase && !wheelConsumed && wheelTurn) {
        // The longer axis counts. A trackpad adds up its travel over many events, while each
        // mouse-wheel event starts from zero and has to reach wheelTurnTravel alone. Consuming the
        // gesture before turning limits it to one page, however far it goes on.
        const double travel = std::max(std::abs(wheelTranslation.width), std::abs(wheelTranslation.height));
        if (travel >= (event.precise ? preciseTurnTravel : wheelTurnTravel)) {
            wheelConsumed = true;
            turnPage(*wheelTurn, shown);
        }
        return;
    }

    // Content follows the movement, so the offset goes the other way: y 300 with dy −20 becomes
    // 320. The clamp keeps it within the document.
    if (!wheelConsumed && zoomedIn) {
        shown.scrollTo(std::clamp(x - dx, 0.0, maxX), std::clamp(y - dy, 0.0, maxY));
    }
}

// The returned test looks at the animation and zoom each time it is called, not at their state
// now, and answers false once the coordinator or the view is gone.
std::function<bool()> PDFReaderCoordinator::mayUseInteractiveCurl() {
    std::weak_ptr<PDFReaderCoordinator> weakSelf = weak_from_this();
    std::weak_ptr<PDFView> weakView = view;
    return [weakSelf, weakView] {
        const auto self = weakSelf.lock();
        const auto shown = weakView.lock();
        return self && shown && self->animation == PageTurnAnimation::curl && !self->isZoomed(*shown);
    };
}

// --- Positions ---------------------------------------------------------------------------------------

std::vector<std::int64_t> PDFReaderCoordinator::pagesShown(const PDFView& shown, std::int64_t position) const {
    // Without a document one page is assumed. Callers take front() and back() of the result
    // unchecked, so it must hold at least one page for any position they pass.
    const PDFDocument* document = shown.document();
    const std::int64_t count = document ? document->pageCount() : 1;
    return catalog::PageSpread::pagesShown(position, count, shown.displayMode() == PDFDisplayMode::twoUp,
                                           coverIsSinglePage, false, nullptr, sliding);
}

bool PDFReaderCoordinator::isSlidingSpreadMode(const PDFView& shown) const {
    return sliding && shown.displayMode() == PDFDisplayMode::twoUp;
}

bool PDFReaderCoordinator::isZoomed(const PDFView& shown) const {
    return shown.scaleFactor() > shown.minScaleFactor() * zoomTolerance;
}

// In a sliding spread the view may name either page on screen as current, so activePage, the first
// of the pair, is the position. In other modes the view's own page is.
std::optional<std::int64_t> PDFReaderCoordinator::currentIndex(const PDFView& shown) const {
    if (!shown.document() || !shown.currentPage()) return std::nullopt;
    if (isSlidingSpreadMode(shown)) return activePage;
    return shown.currentPage();
}

std::int64_t PDFReaderCoordinator::spreadStart(const PDFView& shown, std::int64_t index) const {
    return pagesShown(shown, index).front();
}

// Page 3 needs book mode to stand first in (3, 4), and page 4 needs plain pairs for (4, 5). Page 0
// follows the cover setting. The mode depends on the page, so it has to be set again at each move
// of a sliding spread, before the view goes to the page.
void PDFReaderCoordinator::applyBookMode(PDFView& shown, std::int64_t page) {
    bool wanted = coverIsSinglePage;
    // Book mode pairs (0), (1, 2) …, plain pairs (0, 1), (2, 3) …: switched so that the pair on
    // screen starts at the active page.
    if (isSlidingSpreadMode(shown)) wanted = page % 2 != 0 ? true : (page == 0 ? coverIsSinglePage : false);
    if (shown.displaysAsBook() != wanted) shown.setDisplaysAsBook(wanted);
}

std::int64_t PDFReaderCoordinator::neighbourIndex(std::int64_t index, bool forward, const PDFView& shown) const {
    const std::vector<std::int64_t> pages = pagesShown(shown, index);
    const PDFDocument* document = shown.document();
    const std::int64_t count = document ? document->pageCount() : 1;
    // A sliding spread moves by one page: from (2, 3) forward the target is 3, back it is 1. Where
    // the step would show the same pages again, as at either end, the present first page is
    // returned and the caller sees no move.
    if (isSlidingSpreadMode(shown)) {
        const std::int64_t target = std::min(pages.front() + (forward ? 1 : -1), count - 1);
        const std::vector<std::int64_t> next = catalog::PageSpread::pagesShown(
            std::max<std::int64_t>(target, 0), count, true, coverIsSinglePage, false, nullptr, true);
        return next == pages ? pages.front() : next.front();
    }
    // Other modes move by a whole spread: with plain pairs, forward from (2, 3) gives 4, and back
    // looks up the spread of page 1 and gives 0. The clamp can return a page still on screen:
    // forward from (8, 9) of 10 pages gives 9. Callers therefore compare the pages shown, not just
    // the index.
    std::int64_t neighbour = 0;
    if (forward) {
        neighbour = pages.back() + 1;
    } else {
        neighbour = catalog::PageSpread::pagesShown(std::max<std::int64_t>(pages.front() - 1, 0), count,
                                                    shown.displayMode() == PDFDisplayMode::twoUp, coverIsSinglePage,
                                                    false, nullptr, false)
                        .front();
    }
    return std::clamp<std::int64_t>(neighbour, 0, std::max<std::int64_t>(count - 1, 0));
}

// Carries out a move asked for by the coordinator or its caller: the pages before and after choose
// the effect, the host holds the old picture, the view moves, and the paper is refreshed. A move
// that changes nothing on screen only lays the paper out again.
void PDFReaderCoordinator::showPage(std::int64_t page, PDFView& shown, bool immediate) {
    const PDFDocument* document = shown.document();
    const std::optional<std::int64_t> current = currentIndex(shown);
    const std::vector<std::int64_t> old = current ? pagesShown(shown, *current) : std::vector<std::int64_t>{};

    std::int64_t target = page;
    // The page asked for is first brought to the front of its spread, since activePage holds that
    // front in this mode; comparing the raw page would turn to the spread already shown.
    if (isSlidingSpreadMode(shown) && document) {
        const std::int64_t first = pagesShown(shown, page).front();
        if (first == activePage || !documentHasPage(document, first)) {
            layoutPaper(shown);
            return;
        }
        target = first;
    } else if (shown.currentPage() == page ||
               (document && shown.displayMode() == PDFDisplayMode::twoUp && pagesShown(shown, page) == old)) {
        // A page of the spread on screen is no turn: a turn would play between two equal papers.
        layoutPaper(shown);
        return;
    }
    // A page the document lacks is no turn.
    if (document && !documentHasPage(document, target)) return;

    if (shown.currentSelection()) shown.clearSelection();

    const std::int64_t newIndex = document ? target : 0;
    const std::int64_t previous = activePage;
    const std::vector<std::int64_t> next = pagesShown(shown, newIndex);
    const PageTurnAnimation effect = immediate ? PageTurnAnimation::instant : page_turn::resolved(old, next, animation);

    // The still has to be taken before goToPage, or it would show the new page. The last presented
    // paper is preferred, with a snapshot of the view as the fallback.
    if (const auto presenter = host()) {
        // The host freezes on the old page while the view moves underneath.
        SharedPageImage still = presenter->presentedImage;
        if (!still && snapshotView) still = snapshotView(shown);
        presenter->holdImage(still, std::nullopt, false);
    }

    // The move makes the view signal a page change and a new scale; the flag stops pageDidChange
    // from handling that as a move of the view's own and reporting it a second time.
    configuring = true;
    activePage = target;
    applyBookMode(shown, target);
    shown.goToPage(target);
    layoutPaper(shown);
    configuring = false;

    if (document) {
        // The report waits its turn on the main executor and is dropped if the view has moved on
        // by then. Two quick turns to 4 and 5 report only 5 when both happen before the jobs run.
        const std::int64_t reported = activePage;
        std::weak_ptr<PDFReaderCoordinator> weakSelf = weak_from_this();
        std::weak_ptr<PDFView> weakView = view;
        ExecutorRef(main_).enqueue(Job::function([weakSelf, weakView, reported] {
            const auto self = weakSelf.lock();
            const auto moved = weakView.lock();
            if (!self || !moved || self->currentIndex(*moved) != reported) return;
            if (self->pageChanged) self->pageChanged(reported);
        }));
    }
    refreshPaper(shown, effect, newIndex >= previous);
}

// At the first or last page neighbourIndex gives back the same index or a page of the same spread;
// the first is stopped here, the second in showPage.
void PDFReaderCoordinator::turnPage(bool forward, PDFView& shown) {
    const std::optional<std::int64_t> index = currentIndex(shown);
    if (!shown.document() || !index) return;
    const std::int64_t target = neighbourIndex(*index, forward, shown);
    if (target != *index && documentHasPage(shown.document(), target)) showPage(target, shown, false);
}

// Follows moves that the view made itself. In a sliding spread, a change to the other page on
// screen is no move, and a page elsewhere is replaced by the first of its spread. The paper is
// laid out again only when the spread changes, but a new page within the same spread is still
// reported.
void PDFReaderCoordinator::pageDidChange() {
    if (configuring) return;
    const auto shown = view.lock();
    if (!shown || !shown->document() || !shown->currentPage()) return;
    std::int64_t page = *shown->currentPage();
    if (isSlidingSpreadMode(*shown)) {
        const std::vector<std::int64_t> onScreen = pagesShown(*shown, activePage);
        if (std::find(onScreen.begin(), onScreen.end(), page) != onScreen.end()) return;
        page = pagesShown(*shown, page).front();
    }
    const std::int64_t newStart = spreadStart(*shown, page);
    const std::int64_t oldStart = spreadStart(*shown, activePage);
    activePage = page;
    if (newStart != oldStart) layoutPaper(*shown);
    reportPage(page);
}

// Ends the work for this view while the coordinator may live on: the paper task is cancelled, the
// host loses its curl and transition, and the view's signals are disconnected.
void PDFReaderCoordinator::dismantle() {
    selectionObserver.reset();
    if (liveText) liveText->detach();
    if (paperTask) paperTask->cancel();
    paperTask.reset();
    if (const auto presenter = host()) {
        presenter->discardPreparedCurl();
        presenter->cancelTransition();
    }
    observer.reset();
    scaleObserver.reset();
    if (const auto shown = view.lock()) shown->setResized({});
}

// --- Papers and curls --------------------------------------------------------------------------------

std::optional<PDFPaperRequest> PDFReaderCoordinator::paperRequest(const PDFView& shown,
                                                                  std::optional<std::int64_t> index) const {
    // Describes the paper for a page, or for the current one when no index is given. There is none
    // without a document, a current page and positive bounds, so callers need no checks of their
    // own.
    const std::optional<std::int64_t> current = currentIndex(shown);
    const PDFViewSize bounds = shown.boundsSize();
    if (!shown.document() || !current || !(bounds.width > 0) || !(bounds.height > 0)) return std::nullopt;
    PDFPaperRequest request;
    request.pages = pagesShown(shown, index.value_or(*current));
    double scale = fallbackBackingScale;
    if (backingScale) {
        // A missing or non-finite answer leaves the fallback scale in place, and a scale below 1
        // is raised to 1 when the request is filled.
        if (const std::optional<double> told = backingScale(shown); told && std::isfinite(*told)) scale = *told;
    }
    request.width = bounds.width;
    request.height = bounds.height;
    request.scale = std::max(scale, 1.0);
    request.rightToLeft = direction == catalog::ReadingDirection::rightToLeft;
    request.spread = shown.displayMode() == PDFDisplayMode::twoUp;
    for (const PDFSearchMark& mark : searchMarks) {
        if (std::find(request.pages.begin(), request.pages.end(), mark.page) != request.pages.end()) {
            request.marks.push_back(mark);
        }
    }
    return request;
}

std::pair<std::optional<PDFPaperRequest>, std::optional<PDFPaperRequest>> PDFReaderCoordinator::neighbourRequests(
    const PDFView& shown) const {
    // Describes the papers one turn back and one turn forward. A side is empty when the turn would
    // show the present pages again, as at the first and last spread, which is how prepareCurl
    // tells an end of the document from a paper not yet drawn.
    const std::optional<PDFPaperRequest> current = paperRequest(shown);
    if (!current) return {};
    const std::int64_t first = current->pages.front();
    auto neighbour = [&](bool forward) -> std::optional<PDFPaperRequest> {
        const std::int64_t index = neighbourIndex(first, forward, shown);
        if (pagesShown(shown, index) == current->pages) return std::nullopt;
        return paperRequest(shown, index);
    };
    return {neighbour(false), neighbour(true)};
}

SharedPageImage PDFReaderCoordinator::paperFor(const std::optional<PDFPaperRequest>& request) const {
    if (!request) return nullptr;
    const auto found = papers.find(*request);
    return found == papers.end() ? nullptr : found->second;
}

void PDFReaderCoordinator::present(const SharedPageImage& image, const PDFPaperRequest& request,
                                   PageTurnAnimation effect, bool forward) {
    if (const auto presenter = host()) {
        presenter->presentPage(image, effect, direction, forward, bookLayout(request.pages.front()));
    }
    if (const auto shown = view.lock()) updateLiveText(*shown);
}

// Each call overtakes the one before. A kept paper is presented at once with its effect; otherwise
// the task presents it when it is drawn. The task is started in both cases, because the neighbours
// may still be missing.
void PDFReaderCoordinator::refreshPaper(PDFView& shown, PageTurnAnimation effect, bool forward) {
    if (!renderer) return;
    const std::optional<PDFPaperRequest> request = paperRequest(shown);
    if (!request) return;
    const std::int64_t generation = ++paperGeneration;
    if (paperTask) paperTask->cancel();
    const auto presenter = host();
    if (presenter) presenter->keepsPaperImage = true;
    if (const SharedPageImage paper = paperFor(request)) {
        present(paper, *request, effect, forward);
        prepareCurl(shown, paper);
    }
    // The task gets weak pointers to the coordinator and the view but shares the renderer, which
    // must outlive every render asked of it.
    paperTask =
        spawn(main_, loadPapers(weak_from_this(), view, renderer, renderPaper, *request, generation, effect, forward));
}

// A task that is cancelled or overtaken by a later refreshPaper must not touch papers or the host,
// so loadPapers asks this after each wait.
bool PDFReaderCoordinator::paperTaskMayAct(std::int64_t generation) const {
    return !isCancelled() && paperGeneration == generation;
}

// Draws what is missing in order of need: the paper itself, then the previous and the next one.
// The parameters are taken by value because they must last across the awaits. The coordinator and
// view are locked only between awaits, in scopes that close before the next one, so a slow drawing
// does not keep them alive.
Task<void> PDFReaderCoordinator::loadPapers(std::weak_ptr<PDFReaderCoordinator> weakSelf,
                                            std::weak_ptr<PDFView> weakView,
                                            std::shared_ptr<PDFPaperRenderer> paperRenderer, RenderPaper render,
                                            PDFPaperRequest request, std::int64_t generation, PageTurnAnimation effect,
                                            bool forward) {
    auto draw = [&](const PDFPaperRequest& wanted) { return render ? render(wanted) : paperRenderer->render(wanted); };
    bool missing = false;
    {
        const auto self = weakSelf.lock();
        if (!self || weakView.expired()) co_return;
        missing = !self->papers.contains(request);
    }
    if (missing) {
        Task<SharedPageImage> drawing = draw(request);
        const SharedPageImage image = co_await std::move(drawing);
        const auto self = weakSelf.lock();
        if (!self || weakView.expired() || !self->paperTaskMayAct(generation)) co_return;
        // A paper that could not be drawn is neither kept nor presented, and the neighbours are
        // still fetched. As it stays absent from `papers`, the next refresh asks for it again.
        if (image) {
            self->papers[request] = image;
            self->present(image, request, effect, forward);
        }
    }

    std::vector<PDFPaperRequest> neighbours;
    {
        const auto self = weakSelf.lock();
        const auto shown = weakView.lock();
        if (!self || !shown || !self->paperTaskMayAct(generation)) co_return;
        const auto around = self->neighbourRequests(*shown);
        const std::optional<PDFPaperRequest>& previous = around.first;
        const std::optional<PDFPaperRequest>& next = around.second;
        // At most three papers stay: this one and its neighbours. When page 4 is shown alone, 3, 4
        // and 5 are kept; after a turn to 5, which is found at once, 3 goes and 6 is drawn.
        std::erase_if(self->papers, [&](const auto& entry) {
            return !(entry.first == request || (previous && entry.first == *previous) ||
                     (next && entry.first == *next));
        });
        for (const auto& neighbour : {previous, next}) {
            if (neighbour && !self->papers.contains(*neighbour)) neighbours.push_back(*neighbour);
        }
    }
    for (const PDFPaperRequest& neighbour : neighbours) {
        Task<SharedPageImage> drawing = draw(neighbour);
        const SharedPageImage image = co_await std::move(drawing);
        const auto self = weakSelf.lock();
        if (!self || weakView.expired() || !self->paperTaskMayAct(generation)) co_return;
        if (image) self->papers[neighbour] = image;
    }

    // No new check of the generation is needed here, as nothing has been awaited since the last
    // one.
    const auto self = weakSelf.lock();
    const auto shown = weakView.lock();
    if (!self || !shown) co_return;
    if (const SharedPageImage paper = self->paperFor(request)) self->prepareCurl(*shown, paper);
}

// A curl is prepared only when each neighbour that exists has its paper, since the reader may drag
// either way. refreshPaper tries this early and may get nothing; loadPapers tries again once the
// neighbours are drawn.
void PDFReaderCoordinator::prepareCurl(const PDFView& shown, SharedPageImage image) {
    const auto presenter = host();
    if (animation != PageTurnAnimation::curl || isZoomed(shown) || !presenter) return;
    const auto [previous, next] = neighbourRequests(shown);
    const SharedPageImage previousPaper = paperFor(previous);
    const SharedPageImage nextPaper = paperFor(next);
    if ((previous && !previousPaper) || (next && !nextPaper)) return;
    CurlPreparation curl;
    curl.image = std::move(image);
    curl.previous = previousPaper;
    curl.next = nextPaper;
    curl.direction = direction;
    curl.spread = presenter->usesSpread;
    if (previous) curl.previousLayout = bookLayout(previous->pages.front());
    if (next) curl.nextLayout = bookLayout(next->pages.front());
    std::weak_ptr<PDFReaderCoordinator> weakSelf = weak_from_this();
    curl.committed = [weakSelf](bool forward) {
        if (const auto self = weakSelf.lock()) self->curlCommitted(forward);
    };
    presenter->preparedCurl = std::move(curl);
}

// The target is worked out anew from the present position. The move is immediate, so showPage
// follows with the instant effect and the turn is not played twice.
void PDFReaderCoordinator::curlCommitted(bool forward) {
    const auto shown = view.lock();
    if (!shown || !shown->document()) return;
    const std::optional<std::int64_t> index = currentIndex(*shown);
    if (!index) return;
    const std::int64_t target = neighbourIndex(*index, forward, *shown);
    // The curl has already played the turn.
    if (documentHasPage(shown->document(), target)) showPage(target, *shown, true);
}

// --- Reports -----------------------------------------------------------------------------------------

void PDFReaderCoordinator::report(std::function<void(PDFReaderCoordinator&)> call) {
    // Reports are queued instead of called directly, so the receiver does not run in the middle of
    // a layout or a signal of the view. The callback is looked up when the job runs, and a report
    // is dropped if the coordinator is gone by then.
    std::weak_ptr<PDFReaderCoordinator> weakSelf = weak_from_this();
    ExecutorRef(main_).enqueue(Job::function([weakSelf, call = std::move(call)] {
        if (const auto self = weakSelf.lock()) call(*self);
    }));
}

void PDFReaderCoordinator::reportPage(std::int64_t page) {
    report([page](PDFReaderCoordinator& self) {
        if (self.pageChanged) self.pageChanged(page);
    });
}

void PDFReaderCoordinator::reportZoom(bool zoomedIn) {
    report([zoomedIn](PDFReaderCoordinator& self) {
        if (self.zoomChanged) self.zoomChanged(zoomedIn);
    });
}

}  // namespace quillary::reader
