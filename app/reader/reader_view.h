#pragma once

// The reader screen's model: the state of one open book's reader, the values derived from it,
// what it does when it comes on screen and goes away, the change observers and the view-lifetime
// tasks (the load and the scroll chapters, reader_loading.cpp). Display-free: the GTK screen
// (widgets/reader_screen.h) draws it and reports into it. Main executor only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/automation/focused_commands.h"
#include "app/common/page_turn/controller_actions.h"
#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/layout/scroll_chapter.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/document_import/publication/web_publication.h"
#include "app/library_store/library_store.h"
#include "app/reader/pdf_paper.h"
#include "app/reader/reader_geometry.h"
#include "app/reader/reader_surfaces.h"
#include "app/reader/reader_toolbar_model.h"
#include "app/web_reader/book_search.h"
#include "base/async/keyed_task.h"
#include "base/async/property.h"
#include "core/catalog/book.h"
#include "core/catalog/reading/jump_back.h"
#include "core/catalog/reading/page_visibility.h"
#include "platform/graphics/graphics_types.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_search_highlights.h"
#include "platform/ui/model/alert.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::reader {

// The identity of the load: a change of any field loads the book again.
struct LoadKey {
    catalog::ReadingTypography typography;
    bool unavailable = false;
    layout::TextLayoutPolicy textLayout = layout::TextLayoutPolicy::preserveLayout;
    std::set<std::int64_t> hidden;

    friend bool operator==(const LoadKey&, const LoadKey&) = default;
};

// A PDF opened for the reader away from the main thread, handed back whole.
struct LoadedPDF {
    std::shared_ptr<const PDFDocument> document;  // none when the file does not open (damaged or locked)
    double pageAspect = 0.72;
    // Present only when pages were left out of the document.
    std::optional<catalog::PageVisibility> visibility;

    // Opens the file and leaves out the hidden pages (never the last one); never throws but
    // std::bad_alloc and Cancelled.
    static LoadedPDF open(const std::filesystem::path& file, const std::set<std::int64_t>& hidden);
};

// What the reader reads of its window and desktop.
struct ReaderEnvironment {
    std::function<void()> dismiss;  // closes the reader (the window pops its path)
    // The window's previous/next/open actions, kept current by the window; none without a window.
    const Property<std::optional<automation::BookSwitching>>* switching = nullptr;
    bool reduceMotion = false;  // the desktop's animations are off
    Executor* pool = nullptr;   // where PDFs are opened: the shared thread pool when null
    // The process's preview cache when null.
    std::shared_ptr<document_import::PagePreviewCache> previewCache;
    // Prints the book (all pages, or the hidden ones left out) and answers the sentence to show,
    // if any; the screen gives BookPrinter::printBook. Nothing prints without one.
    std::function<Task<std::optional<std::string>>(catalog::Book, bool allPages)> print;
    // What in-book search reads the book through; the store's file worker when none.
    std::optional<web_reader::BookSearchServices> searchServices;
};

// What the reader may have up over its content: the three sheets and the two dialogs.
enum class ReaderPresentation { typography, details, pages, printChoice, deleting };

// The banner at the top of the reader: another device's position, the finish offer, the way back
// after a far jump.
struct ReaderOfferBanner {
    catalog::ReaderOfferKind kind = catalog::ReaderOfferKind::finish;
    std::string title;
    std::string systemImage;
    std::string declineLabel;
    std::function<void()> accept;
    std::function<void()> decline;
};

// The page-turn effect when the setting holds none.
inline constexpr const char* readerDefaultAnimation = "curl";
inline constexpr const char* readerShowsThicknessKey = "readerShowsThickness";
inline constexpr const char* readerShowsPageIndicatorKey = "readerShowsPageIndicator";

// The reader's state, members in the order the screen declares them, with their start values.
struct ReaderState {
    std::shared_ptr<const PDFDocument> document;                 // the PDF shown (PDF-held and rendered office books)
    std::optional<document_import::WebPublication> publication;  // a web book's chapter index
    bool loadFailed = false;
    std::int64_t page = 0;  // a position among the shown pages
    bool usesSpread = true;
    bool coverIsSinglePage = true;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    std::optional<std::int64_t> requestedPage;
    std::int64_t requestID = 0;
    bool editingBook = false;
    bool showsPages = false;
    bool external = false;
    bool deleting = false;
    bool showsTypography = false;
    bool controlsVisible = false;
    bool finishOfferDeclined = false;
    std::optional<library_store::FinishMoment> finishMoment;
    bool instantRequest = false;
    bool pageForward = true;
    std::string animationPreference = readerDefaultAnimation;
    bool reduceMotion = false;
    std::vector<document_import::ContentsEntry> contents;
    bool paginating = false;
    bool laidOut = false;
    bool showsThickness = true;
    bool showsPageIndicator = true;
    bool pdfZoomed = false;
    std::optional<GraphicsColor> webMargin;
    GraphicsSize webSize;
    GraphicsSize pdfSize;
    std::optional<GraphicsRect> backButtonFrame;
    double pdfPageAspect = 0.72;
    std::optional<std::vector<document_import::ScrollChapter>> scrollChapters;
    std::optional<std::string> scrollAnchor;
    bool pagesFailed = false;
    bool wordScrollFailed = false;
    std::optional<layout::TextLayoutPolicy> documentTextLayout;
    std::optional<catalog::PageVisibility> visibility;
    std::optional<std::set<std::int64_t>> loadedHidden;
    bool showsHiddenPages = false;
    bool choosingPrintPages = false;
    std::optional<std::int64_t> pendingPage;
    bool pairShift = false;
    // (the search model itself is ReaderView::search())
    bool focusesSearch = false;
    std::vector<PDFSearchHighlight> pdfMarks;
    std::vector<PDFSearchMark> paperMarks;
    bool inFront = true;
    catalog::JumpBack jumpBack;
    std::optional<std::pair<std::int64_t, catalog::JumpOrigin>> stripStart;
};

class ReaderView {
public:
    // Takes the book's id, format and starting values; starts nothing until appeared().
    ReaderView(catalog::Book book, library_store::LibraryStore& library, std::function<void(bool)> focusChanged,
               ReaderEnvironment environment = {});
    ~ReaderView();
    ReaderView(const ReaderView&) = delete;
    ReaderView& operator=(const ReaderView&) = delete;

    const catalog::Book& book() const { return book_; }
    library_store::LibraryStore& library() { return library_; }
    const ReaderState& state() const { return state_; }
    // Raised after every change of the state or of the store values the reader reads.
    const Property<std::int64_t>& revision() const { return revision_; }
    // The window's book switching, when the reader has a window.
    std::optional<automation::BookSwitching> switching() const;

    // ---- Derived values ---------------------------------------------------------------------

    // The catalog's record of the book, else the book the reader was opened with.
    catalog::Book currentBook() const;
    bool bookInCatalog() const;
    bool isUnavailable() const;
    std::int64_t shownPageCount() const;
    // The current book in positions: bookmarks, page count and current page among the shown pages.
    catalog::Book displayedBook() const;
    std::set<std::int64_t> hiddenPagesForLoad() const;
    catalog::ReadingTypography typography() const { return currentBook().typography; }
    bool nothingPresented() const;
    // The real page of a position.
    std::int64_t realPage(std::int64_t position) const;
    // The shown list of the loaded visibility, for page previews inside the bottom controls.
    std::optional<std::vector<std::int64_t>> pageMap() const;
    LoadKey loadKey() const;
    bool scrollChaptersKey() const;
    // The geometry's inputs from the state (reader_geometry.h).
    ReaderGeometry geometry() const;
    // The next position after the pages shown at `page`; the shown count when there is none.
    std::int64_t nextPosition() const;
    // Whether the page indicator is to show, given whether its placement clears the paper.
    bool showsPageIndicatorNow(bool clearsPaper) const;
    // Whether the page-indicator layer holds the indicator at all: loaded, pages, the file here.
    bool hasPageIndicator() const;
    // The position of another device's newer reading position, when it is offered.
    std::optional<std::int64_t> positionOffer() const;
    // The last page is on screen of an unfinished, loaded book of two pages or more.
    bool showsFinishOffer() const;
    // The offer the banner shows, if any.
    std::optional<catalog::ReaderOfferKind> offer() const;
    // The banner of that offer, its actions calling back into this reader.
    std::optional<ReaderOfferBanner> offerBanner();
    // The first page shown at the position before the first page shown now.
    std::int64_t previousPosition() const;
    // Where a jump from `position` starts: its real page and, in web and Word books, the exact place.
    catalog::JumpOrigin jumpOrigin(std::int64_t position) const;
    // The position of the kept jump origin, when the reader has a page for it.
    std::optional<std::int64_t> jumpBackPage() const;
    // That position unless it is on screen already.
    std::optional<std::int64_t> jumpBackOfferPage() const;

    // ---- The content area (reader_surfaces.cpp) ---------------------------------------------

    // The row of the content area after the body's own two, with the surface's identity.
    ReadingSurfaceChoice readingSurface() const;
    // The values of each surface; callbacks into the reader go through `perform`.
    PDFScrollSurface pdfScrollSurface(const ReaderPerform& perform);
    PDFReaderSurface pdfPagesSurface(GraphicsSize size, const ReaderPerform& perform);
    web_reader::WordScrollSurface wordScrollSurface(const ReaderPerform& perform);
    web_reader::WebReaderSurface webScrollSurface(const ReaderPerform& perform);
    web_reader::WebSpreadSurface webPagesSurface(GraphicsSize size, const ReaderPerform& perform);
    // The paged content's layout for a content size and the thickness scrubber's values when it shows.
    PagedContent pdfPagedContent(GraphicsSize size) const;
    PagedContent webPagedContent(GraphicsSize size) const;
    // The scrubber's actions: a chosen position as an instant jump, a turn as a step.
    page_turn::ThicknessScrubber::Actions scrubberActions(const ReaderPerform& perform);
    page_turn::PageTurnAnimation pdfPageTurnAnimation() const;
    page_turn::PageTurnAnimation webPageTurnAnimation() const;
    // The web book's folder in the library.
    std::filesystem::path bookFolder() const;
    // "Updating Pages…" shows over the web pages while they are paginated again.
    bool showsUpdatingPages() const { return state_.paginating; }

    // ---- The toolbar, printing and input (reader_commands.cpp) -------------------------------

    catalog::ReaderToolbarValues toolbarValues() const;
    // The reader's action behind each toolbar and options-menu control.
    ReaderToolbarActions toolbarActions(const ReaderPerform& perform);
    // The print action: a PDF-backed book with hidden pages asks first (`choosingPrintPages`),
    // anything else prints all its pages at once.
    void printBook();
    // The window's print command: present only while printing is possible and nothing covers the reader.
    std::optional<automation::PrintBook> printBookValue(const ReaderPerform& perform);
    page_turn::ControllerActions controllerActions(const ReaderPerform& perform);
    // Arrow keys turn pages: nothing covers the reader, and the book is paged or a scrolling PDF.
    bool inputKeys() const;
    // The toolbar's own controls.
    void openBook(const UUID& id);
    void openSearch(bool focused);
    void showTypographySheet();
    void editDetails();
    void toggleBookmark();
    void setFinished(bool finished);
    void setExternal(bool external);
    void setAnimation(const std::string& raw);
    void archive();
    void requestDelete();

    // ---- Sheets, dialogs and in-book search (reader_commands.cpp, reader_search.cpp) ----------

    // Whether a sheet or dialog is up, and its dismissal (the flag written false; nothing else runs).
    bool isPresented(ReaderPresentation presentation) const;
    void dismiss(ReaderPresentation presentation);
    // The typography sheet's binding: the current book's typography, written to the store for
    // the reader's book (which loads the book again).
    catalog::ReadingTypography typographyBindingGet() const { return typography(); }
    void typographyBindingSet(const catalog::ReadingTypography& typography);
    // The print choice shown while `choosingPrintPages`: "Print", its message and its buttons in
    // their order; each print button starts the print task.
    static std::string printChoiceTitle();
    static std::string printChoiceMessage();
    std::vector<ui::AlertButton> printChoiceButtons(const ReaderPerform& perform);
    ui::Alert printChoiceAlert(const ReaderPerform& perform);
    // The delete alert shown while `deleting`: its texts one above the other (the second only when
    // sync is on or the library was once bound to an account) and its buttons in their order.
    static std::string deleteConfirmationTitle();
    std::vector<std::string> deleteConfirmationMessage() const;
    std::vector<ui::AlertButton> deleteConfirmationButtons(const ReaderPerform& perform);
    ui::Alert deleteConfirmationAlert(const ReaderPerform& perform);
    // Deletes the book; the reader goes when the store deleted it and stays when it refused.
    Task<void> deleteBookTask();

    // In-book search: its availability is asked whenever the book's file comes or goes.
    web_reader::BookSearch& search() { return *search_; }
    const web_reader::BookSearch& search() const { return *search_; }
    // The position of a hit's page: its section in a PDF-held book, else the web page holding its
    // text offset; none without web pages or a page with the hit's path.
    std::optional<std::int64_t> pageForHit(const catalog::TextSearchHit& hit) const;
    // Clears the marks, marks the query on the hit's page and jumps there; a hit without a page,
    // or on a hidden page, only clears the marks.
    void selectSearchHit(const catalog::TextSearchHit& hit, std::string_view query);
    // The same from the page browser, which then closes.
    void selectSearchHitFromBrowser(const catalog::TextSearchHit& hit, std::string_view query);
    // A page (a real page number) chosen in the page browser, which then closes. A page the loaded
    // document leaves out loads the book again with every page and lands there, keeping the way back.
    void selectPageFromBrowser(std::int64_t page, std::optional<std::string> anchor);
    // The window's find-in-book command: present while the book can be searched, nothing covers
    // the reader and it loaded; it opens the page browser with the search focused.
    automation::FindInBook findInBookValue(const ReaderPerform& perform);
    // The find-in-book hook's report of whether the reader's window is the one in front.
    void setInFront(bool inFront);

    // ---- Lifetime ---------------------------------------------------------------------------

    // The screen came on screen / went away (each in its order); appearing again after going
    // away starts over.
    void appeared();
    void disappeared();
    bool isOnScreen() const { return onScreen_; }

    // ---- What the screen reports ------------------------------------------------------------

    // The surface shows another position: kept, and its real page stored in the book's record.
    void surfacePageChanged(std::int64_t position);
    void setControlsVisible(bool visible);
    // The Word surface's reports, the web margin, the "Page Display" button.
    void wordPositionChanged(std::int64_t position, std::int64_t textOffset);
    void wordScrollDidFail();
    void marginChanged(GraphicsColor colour);
    void showPageDisplay();
    void webSurfaceFailed();
    // Prints through the environment's printer; its sentence becomes the store's message.
    Task<void> printTask(bool allPages);
    // The web surfaces' reports (reader_web_positions.cpp): a chapter measured again, a page
    // chosen in the web view, links followed in the spread and the scroll, a scroll position.
    void chapterMeasured(const std::string& path, const document_import::ChapterMeasurement& measurement);
    void goToWebPosition(const std::string& path, std::int64_t pageOffset);
    void spreadLinkSelected(const std::string& path, const std::optional<std::string>& anchor);
    void linkSelected(const std::string& path, const std::optional<std::string>& anchor);
    void scrollPositionChanged(const std::string& path, std::int64_t textOffset);
    void toggleControls() { setControlsVisible(!state_.controlsVisible); }
    void setUsesSpread(bool usesSpread);
    void setCoverIsSinglePage(bool single);
    void setDirection(catalog::ReadingDirection direction);
    void setShowsHiddenPages(bool shows);
    void setPendingPage(std::optional<std::int64_t> page);
    void setPDFZoomed(bool zoomed);
    void setPDFSize(GraphicsSize size);
    void setWebSize(GraphicsSize size);
    void setBackButtonFrame(std::optional<GraphicsRect> frame);
    void setReduceMotion(bool reduceMotion);
    // The previous and next pages of the strip and the indicator.
    void showPreviousPage();
    void showNextPage();
    // The one operation that moves the reader: clamps the target, records a far jump, asks the
    // surfaces for the position and stores it. `origin` overrides where a jump starts (the strip's
    // touch start).
    void goToPage(std::int64_t position, std::optional<std::string> anchor, bool instant, catalog::PageMove move,
                  std::optional<std::pair<std::int64_t, catalog::JumpOrigin>> origin = std::nullopt);
    // A position asked of the surfaces as a jump, clamped to the shown pages.
    void requestPage(std::int64_t position, bool instant) {
        goToPage(position, std::nullopt, instant, catalog::PageMove::jump);
    }
    // Turns: the tap zones (x, y relative to the page, 0 … 1), the keys and controller (−1, 0, +1),
    // the thickness scrubber and a surface's own turn.
    void contentTapped(double x, double y);
    void stepPage(int step);
    void scrubberTurn(bool forward) { stepPage(forward ? 1 : -1); }
    void turnPage(bool forward, bool instant);
    // The preview strip's touch and its selections, each measured from where the touch began.
    void stripTouchChanged(bool touching);
    void stripSelect(std::int64_t position);
    // Leaves for the library.
    void backToLibrary();
    // "Sync Now" of the waiting state: asks for the book's file and a sync pass.
    bool canSyncNow() const;
    void syncNow();
    // Removes the PDF search annotations and the book folder's web search marks (also the page
    // browser's answer to a changed search).
    void clearSearchMarks();
    // The offers' answers.
    void acceptPositionOffer();
    void declinePositionOffer();
    void acceptFinishOffer();
    void declineFinishOffer();
    void returnToJumpOrigin();
    void dismissJumpBack();
    // The celebration has shown the moment and cleared it.
    void finishMomentEnded();

    // The load task's steps, open to the benchmark and the tests.
    static LoadedPDF openPDF(const std::filesystem::path& file, const std::set<std::int64_t>& hidden) {
        return LoadedPDF::open(file, hidden);
    }

private:
    // The values the change observers compare, taken when the reader appears and after each run.
    struct Observed {
        bool loadFailed = false;
        bool unavailable = false;
        bool usesSpread = true;
        bool coverIsSinglePage = true;
        catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
        std::string animationPreference;
        catalog::ReadingDisplayMode displayMode = catalog::ReadingDisplayMode::pages;
        bool inCatalog = true;
        std::optional<Date> archivedAt;
        std::int64_t page = 0;
    };
    Observed observed() const;
    // Runs the change observers, restarts the keyed tasks and raises the revision; reentrant
    // calls (a store change made by an observer) run once more after the running one.
    void changed();
    void runObservers();
    void readDefaults();
    // The change observer on `page`: answers an offer reached by other means, forgets a jump
    // origin returned to.
    void currentPageDidChange(std::int64_t oldPage, std::int64_t newPage);
    void dismissOnce();
    // clearSearchMarks without the redraw: for steps that redraw anyway.
    void removeSearchMarks();

    Task<void> loadTask(LoadKey key);
    Task<void> webLoad(LoadKey key);
    Task<void> pdfLoad(LoadKey key);
    void applyLoadedPDF(LoadedPDF loaded, const std::set<std::int64_t>& hidden,
                        std::optional<layout::TextLayoutPolicy> textLayout);
    Task<void> scrollChaptersTask(bool wanted);
    // The first web page of `path` a link leads to: the anchor's contents entry in that chapter,
    // else the chapter's first page.
    std::optional<std::int64_t> linkTarget(const std::string& path, const std::optional<std::string>& anchor) const;

    catalog::Book book_;
    library_store::LibraryStore& library_;
    std::function<void(bool)> focusChanged_;
    ReaderEnvironment environment_;
    ReaderState state_;
    Property<std::int64_t> revision_{0};

    bool onScreen_ = false;
    bool dismissed_ = false;
    bool inChange_ = false;
    bool changeAgain_ = false;
    Observed last_;
    std::vector<Subscription> subscriptions_;
    TaskOwner tasks_;  // the download request, Sync Now, printing
    KeyedTask<LoadKey> load_;
    KeyedTask<bool> scrollChapters_;
    std::unique_ptr<web_reader::BookSearch> search_;
    KeyedTask<bool> searchAvailability_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillary::reader
