#pragma once

// The coordinator of the paged PDF surface: it configures the PDF view (one page, or a two-page
// spread when the view is wider than tall), keeps the active page, asks the paper renderer for the
// papers of the current, previous and next spread under generation numbers, hands them to the
// page-transition host that shows them over the view and plays the turns, prepares the drag curl,
// follows the zoom (while zoomed the view itself shows, without a paper) and reports page and zoom
// changes. PDFReaderSurface (pdf_reader_surface.h) makes it and calls it in a fixed order.
//
// Page indices count the document's shown pages. Reports (pageChanged, zoomChanged) are jobs of
// their own on the main executor, started at the change with the value of that moment, never
// calls inside the change; they, the view's observers, the paper task and the host's callbacks
// hold the coordinator and the view weakly. The view and the host are held weakly too: their
// owner is the surface's bridge. Main executor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/page_turn/page_transition_host.h"
#include "app/page_turn/reader_thickness.h"
#include "app/reader/pdf_live_text.h"
#include "app/reader/pdf_paper.h"
#include "app/reader/pdf_paper_renderer.h"
#include "app/reader/pdf_view.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "core/catalog/book.h"
#include "platform/graphics/page_image.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

class PDFReaderCoordinator : public std::enable_shared_from_this<PDFReaderCoordinator> {
    struct Token {};

public:
    using PageTurnAnimation = page_turn::PageTurnAnimation;
    using BookLayout = page_turn::ReaderThickness::Layout;
    using RenderPaper = std::function<Task<SharedPageImage>(PDFPaperRequest)>;

    // A zoom above this many times the minimum scale counts as zoomed in.
    static constexpr double zoomTolerance = 1.01;
    // The papers' pixels per point when neither the view nor its monitor tells.
    static constexpr double fallbackBackingScale = 2;
    // The ground around the pages: the papers' grey.
    static constexpr GraphicsColor viewBackground{0.96, 0.96, 0.96, 1};

    // Reports and the paper task run on `main`, which must outlive the coordinator's tasks.
    static std::shared_ptr<PDFReaderCoordinator> make(Executor& main, std::function<void(std::int64_t)> pageChanged);
    PDFReaderCoordinator(Token, Executor& main, std::function<void(std::int64_t)> pageChanged);
    PDFReaderCoordinator(const PDFReaderCoordinator&) = delete;
    PDFReaderCoordinator& operator=(const PDFReaderCoordinator&) = delete;
    ~PDFReaderCoordinator();

    // --- Fields ------------------------------------------------------------------------------------
    std::weak_ptr<page_turn::PageTransitionHost> presentationHost;
    PageTurnAnimation animation = PageTurnAnimation::instant;
    bool sliding = false;                   // a spread moves on by one page at a time
    std::vector<std::int64_t> hiddenPages;  // the file's hidden pages, for the renderer's copy
    // The book-edge layout of the spread whose first page is given.
    std::function<std::optional<BookLayout>(std::int64_t)> bookLayout = [](std::int64_t) {
        return std::optional<BookLayout>();
    };
    RenderPaper renderPaper;  // when set, used instead of the renderer
    std::function<void(bool)> zoomChanged = [](bool) {};
    bool zoomed = false;  // the zoomed state last reported
    std::shared_ptr<PDFPaperRenderer> renderer;
    std::unordered_map<PDFPaperRequest, SharedPageImage, PDFPaperRequestHash> papers;
    std::optional<TaskHandle<void>> paperTask;
    std::int64_t paperGeneration = 0;
    std::optional<Subscription> observer;           // page changed
    std::optional<Subscription> scaleObserver;      // scale changed
    std::optional<Subscription> selectionObserver;  // selection changed
    std::int64_t lastRequestID = 0;
    std::function<void(std::int64_t)> pageChanged;
    bool spread = true;
    bool coverIsSinglePage = true;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    PDFViewSize viewport;         // of the last layout configuration
    bool configuring = false;     // the coordinator moves the view itself
    std::int64_t activePage = 0;  // in sliding spread mode the first page of the pair on screen
    std::weak_ptr<PDFView> view;
    std::vector<PDFSearchMark> searchMarks;
    std::vector<PDFSearchMark> shownMarks;  // the marks of the last refresh the surface started
    bool lastSliding = false;
    std::shared_ptr<PDFLiveText> liveText;
    // Whether each page (shown index) has text of its own, read once for the coordinator's life.
    std::unordered_map<std::int64_t, bool> textPages;
    bool pdfSelected = false;       // the view has a non-empty selection
    bool liveTextSelected = false;  // the Live Text overlay has one
    // Makes the Live Text object for the host; none when the analyser is not supported.
    std::function<std::shared_ptr<PDFLiveText>(page_turn::PageTransitionHost&)> makeLiveText;
    // A page's text; none when it cannot be read. The tests count the reads through it.
    std::function<std::optional<std::string>(const PDFDocument&, std::int64_t)> readPageText = defaultPageText;
    // Wheel and trackpad gestures: the travel so far, the turn the gesture's start chose (true:
    // forward; none: no turn), whether the gesture has turned (or ended a curl), and the time of
    // the last event in seconds.
    GraphicsSize wheelTranslation;
    std::optional<bool> wheelTurn;
    bool wheelConsumed = false;
    double lastWheelTime = 0;

    // What the display gives: the view's pixels per point (the widget's scale, else its
    // monitor's; none when neither tells) and a picture of the view as it is now.
    std::function<std::optional<double>(const PDFView&)> backingScale;
    std::function<SharedPageImage(PDFView&)> snapshotView;

    // --- The view ------------------------------------------------------------------------------------
    // Sets up `made` (the platform's new view) for the document: single page, the direction,
    // book mode for the cover, no shadows or page breaks, the papers' grey, the document with
    // hiddenPages, the initial page when the document has it; its resize and observers; and the
    // renderer over the document's source. Answers the view.
    std::shared_ptr<PDFView> makeView(std::shared_ptr<PDFView> made, const PDFDocument& document,
                                      std::int64_t initialPage, bool spreadAllowed, catalog::ReadingDirection direction,
                                      bool coverIsSinglePage);
    // The display mode follows the size: two-up when wider than tall and spreads are allowed.
    // Does nothing while configuring, for an empty size, or for the last size unless forced.
    void configureLayout(PDFView& view, bool force, PDFViewSize size);
    void viewResized(PDFViewSize size);
    // The host's spread, gutter and paper aspect for the pages shown; the scale fitted.
    void layoutPaper(PDFView& view);
    // The scale, and whether it is zoomed in; reports a change of the zoomed state.
    std::pair<double, bool> updateZoom(PDFView& view);
    void scaleDidChange();
    // Sets the host's startsOnText and clearSelection, and makes the Live Text object unless
    // there is one; each holds the coordinator weakly.
    void installHostCallbacks();

    // --- Text selection and Live Text ----------------------------------------------------------------
    // Whether a drag at `point` (host points) starts on text: a Live Text item, else a character
    // of the PDF page under the point (not the nearest page).
    bool textStartsAt(GraphicsPoint point) const;
    void clearTextSelection();
    void selectionDidChange();
    void liveTextSelectionChanged(bool selected);
    // Tells the host whether text is selected, and whether PDF text (which hides the paper).
    void updateSelectingText();
    void liveTextSwiped(GraphicsPoint translation);
    // Hands the paper on screen to Live Text when its pages have no text and the page is not
    // zoomed; none otherwise.
    void updateLiveText(const PDFView& view);
    // Whether the page has a character that is not white space; false without a document, a page
    // or readable text. Cached per page.
    bool hasText(std::int64_t index, const PDFView& view);
    static std::optional<std::string> defaultPageText(const PDFDocument& document, std::int64_t index);

    // --- Wheel and trackpad --------------------------------------------------------------------------
    // Mouse-wheel deltas count lines; this many points each.
    static constexpr double wheelLinePoints = 12;
    // The travel that turns a page: by trackpad, by mouse wheel.
    static constexpr double preciseTurnTravel = 60;
    static constexpr double wheelTurnTravel = 10;
    // A longer pause between events starts a new gesture, in seconds.
    static constexpr double wheelGesturePause = 0.25;
    // How near the edge it moves towards a zoomed page must be for a gesture to turn.
    static constexpr double wheelEdgeSlack = 2;
    // A scroll event over the view (the view hands it over only when it is over the view and in
    // a paged mode). An event with a non-finite delta or time is swallowed and changes nothing.
    void handleWheelEvent(const PDFWheelEvent& event);
    // Turns once per gesture, drives the trackpad curl, or scrolls a zoomed page by hand.
    void scrollWheel(const PDFWheelEvent& event, PDFView& view);
    // Whether a drag may curl: the effect is curl and the view is not zoomed.
    std::function<bool()> mayUseInteractiveCurl();

    // --- Positions ---------------------------------------------------------------------------------
    // The ascending one or two pages shown together at `position`.
    std::vector<std::int64_t> pagesShown(const PDFView& view, std::int64_t position) const;
    bool isSlidingSpreadMode(const PDFView& view) const;
    bool isZoomed(const PDFView& view) const;
    std::optional<std::int64_t> currentIndex(const PDFView& view) const;
    std::int64_t spreadStart(const PDFView& view, std::int64_t index) const;
    std::int64_t neighbourIndex(std::int64_t index, bool forward, const PDFView& view) const;
    void applyBookMode(PDFView& view, std::int64_t page);
    // Turns to `page` with the effect (without one when immediate); a page already shown only
    // lays out again.
    void showPage(std::int64_t page, PDFView& view, bool immediate);
    void turnPage(bool forward, PDFView& view);
    void pageDidChange();
    // Ends observers, the paper task and the host's turn and curl.
    void dismantle();

    // --- Papers and curls ----------------------------------------------------------------------------
    // The paper at `index` (else the current index); none without a document, a current index or
    // a size.
    std::optional<PDFPaperRequest> paperRequest(const PDFView& view, std::optional<std::int64_t> index = {}) const;
    std::pair<std::optional<PDFPaperRequest>, std::optional<PDFPaperRequest>> neighbourRequests(
        const PDFView& view) const;
    // A new generation: shows the paper on hand at once and renders what is missing (the current
    // paper, then the previous and the next).
    void refreshPaper(PDFView& view, PageTurnAnimation effect, bool forward);
    void prepareCurl(const PDFView& view, SharedPageImage image);
    void curlCommitted(bool forward);

    std::shared_ptr<page_turn::PageTransitionHost> host() const { return presentationHost.lock(); }
    // The paper on hand for the request; none when there is none.
    SharedPageImage paperFor(const std::optional<PDFPaperRequest>& request) const;

private:
    static Task<void> loadPapers(std::weak_ptr<PDFReaderCoordinator> weakSelf, std::weak_ptr<PDFView> weakView,
                                 std::shared_ptr<PDFPaperRenderer> renderer, RenderPaper render,
                                 PDFPaperRequest request, std::int64_t generation, PageTurnAnimation effect,
                                 bool forward);
    bool paperTaskMayAct(std::int64_t generation) const;
    void present(const SharedPageImage& image, const PDFPaperRequest& request, PageTurnAnimation effect, bool forward);
    void report(std::function<void(PDFReaderCoordinator&)> call);
    void reportPage(std::int64_t page);
    void reportZoom(bool zoomedIn);

    Executor& main_;
};

}  // namespace quillary::reader
