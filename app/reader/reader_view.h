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
#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/layout/scroll_chapter.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/document_import/publication/web_publication.h"
#include "app/library_store/library_store.h"
#include "app/reader/pdf_paper.h"
#include "app/reader/reader_geometry.h"
#include "base/async/keyed_task.h"
#include "base/async/property.h"
#include "core/catalog/book.h"
#include "core/catalog/reading/jump_back.h"
#include "core/catalog/reading/page_visibility.h"
#include "platform/graphics/graphics_types.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_search_highlights.h"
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
    // (in-book search comes with the search sheet)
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
    // A position asked of the surfaces, clamped to the shown pages.
    void requestPage(std::int64_t position, bool instant);
    // Leaves for the library.
    void backToLibrary();
    // "Sync Now" of the waiting state: asks for the book's file and a sync pass.
    bool canSyncNow() const;
    void syncNow();
    // Removes the PDF search annotations and the book folder's web search marks.
    void clearSearchMarks();
    // The offers' answers.
    void acceptPositionOffer();
    void declinePositionOffer();
    void acceptFinishOffer();
    void declineFinishOffer();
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
    };
    Observed observed() const;
    // Runs the change observers, restarts the keyed tasks and raises the revision; reentrant
    // calls (a store change made by an observer) run once more after the running one.
    void changed();
    void runObservers();
    void readDefaults();
    // The person reached the offered position by other means.
    void answerOfferWhenReached();
    void dismissOnce();

    Task<void> loadTask(LoadKey key);
    Task<void> webLoad(LoadKey key);
    Task<void> pdfLoad(LoadKey key);
    void applyLoadedPDF(LoadedPDF loaded, const std::set<std::int64_t>& hidden,
                        std::optional<layout::TextLayoutPolicy> textLayout);
    Task<void> scrollChaptersTask(bool wanted);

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
    TaskOwner tasks_;  // the download request, Sync Now
    KeyedTask<LoadKey> load_;
    KeyedTask<bool> scrollChapters_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillary::reader
