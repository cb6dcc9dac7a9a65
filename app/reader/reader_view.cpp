/*
 * Holds one reader's state and runs each change to it through a single funnel. Setters and store
 * subscriptions end in changed(), which compares a snapshot with the previous one, writes the
 * differences to the store, hands fresh keys to the keyed tasks and raises the revision that tells
 * the screen to redraw. Pages come in two numberings: state_.page is a position among the shown
 * pages, while the store keeps real page numbers, and state_.visibility converts between them when
 * pages were left out. The observers and keyed tasks run only between appeared() and
 * disappeared().
 */
#include "app/reader/reader_view.h"

#include <algorithm>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/web_reader/search_marks.h"
#include "base/log.h"
#include "core/catalog/reading/page_spread.h"
#include "core/formats/book_format.h"

namespace quillary::reader {

namespace {

constexpr log::Domain readerLog("reader");

}  // namespace

// Opens the PDF and removes its hidden pages before the document is shared as const. A file that
// does not open still gives a usable result: no document, the 0.72 aspect and no visibility.
LoadedPDF LoadedPDF::open(const std::filesystem::path& file, const std::set<std::int64_t>& hidden) {
    LoadedPDF loaded;
    std::shared_ptr<PDFDocument> document;
    try {
        document = std::make_shared<PDFDocument>(PDFDocument::open(file));
    } catch (const PDFError& error) {
        // A locked document counts as one that does not open: nothing of it can be shown.
        log::info(readerLog, "The book's PDF does not open", {log::file(file), log::field("reason", error.what())});
    }
    loaded.pageAspect = document ? reader::pageAspect(*document) : 0.72;
    // Built from the full page count, so it has to come before the removal below, which changes
    // that count. Five pages with page 2 hidden leave the shown list 0, 1, 3, 4. The removal uses
    // the list the visibility answers rather than the raw set, so document and mapping agree on
    // what is gone.
    catalog::PageVisibility visibility(document ? document->pageCount() : 1, hidden);
    if (document && visibility.hasHiddenPages()) {
        const std::vector<std::int64_t> pages = visibility.hiddenPages();
        document->removeHiddenPages(pages);
        loaded.visibility = std::move(visibility);
    }
    loaded.document = std::move(document);
    return loaded;
}

ReaderView::ReaderView(catalog::Book book, library_store::LibraryStore& library, std::function<void(bool)> focusChanged,
                       ReaderEnvironment environment)
    : book_(std::move(book)),
      library_(library),
      focusChanged_(std::move(focusChanged)),
      environment_(std::move(environment)) {
    // The book's real page serves as the position here: no visibility is loaded yet, and without
    // one the two numberings are the same.
    state_.page = book_.currentPage;
    state_.usesSpread = book_.usesSpread;
    state_.coverIsSinglePage = book_.coverIsSinglePage;
    state_.direction = book_.readingDirection;
    state_.reduceMotion = environment_.reduceMotion;
    readDefaults();
    // Filled in once here, because appeared() and disappeared() use the cache without checking for
    // null.
    if (!environment_.previewCache) environment_.previewCache = document_import::PagePreviewCache::shared();
    search_ = std::make_unique<web_reader::BookSearch>(
        book_, environment_.searchServices
                   ? *environment_.searchServices
                   : web_reader::BookSearchServices::library(library_.worker(), library_.mainExecutor()));
    subscriptions_.push_back(search_->available().observe([this](const std::optional<bool>&) { changed(); }));

    subscriptions_.push_back(library_.observeCatalog([this](const catalog::Catalog&) { changed(); }));
    subscriptions_.push_back(library_.unavailableBookIDs().observe([this](const std::set<UUID>&) { changed(); }));
    subscriptions_.push_back(
        library_.textLayouts().observe([this](const std::map<UUID, layout::TextLayoutPolicy>&) { changed(); }));
    subscriptions_.push_back(
        library_.positionOffers().observe([this](const std::map<UUID, std::int64_t>&) { changed(); }));
    // A changed setting is read into the state first, so that the changed() after it already
    // compares and draws the new value.
    for (const char* key : {page_turn::pageTurnAnimationKey, readerShowsThicknessKey, readerShowsPageIndicatorKey})
        subscriptions_.push_back(library_.defaults().observe(key, library_.mainExecutor(), [this] {
            readDefaults();
            changed();
        }));
    // Switching feeds neither the observers nor a task key, so raising the revision for a redraw
    // is enough.
    if (environment_.switching)
        subscriptions_.push_back(environment_.switching->observe(
            [this](const std::optional<automation::BookSwitching>&) { revision_.set(revision_.get() + 1); }));
}

// Clearing alive_ turns a dismissal job still in the queue into a no-op. The subscriptions go
// before the tasks are cancelled, so no store change can call changed() and start them again.
ReaderView::~ReaderView() {
    *alive_ = false;
    subscriptions_.clear();
    load_.cancel();
    scrollChapters_.cancel();
    searchAvailability_.cancel();
}

std::optional<automation::BookSwitching> ReaderView::switching() const {
    return environment_.switching ? environment_.switching->get() : std::nullopt;
}

// ---- Derived values -----------------------------------------------------------------------------

catalog::Book ReaderView::currentBook() const {
    // Looked up anew on each call and returned as a copy, so a caller may keep it across a catalog
    // change. Once the record is gone, the book given at construction stands in, with the values
    // it had then.
    for (const catalog::Book& book : library_.catalog().books)
        if (book.id == book_.id) return book;
    return book_;
}

bool ReaderView::bookInCatalog() const {
    const auto& books = library_.catalog().books;
    return std::any_of(books.begin(), books.end(), [&](const catalog::Book& book) { return book.id == book_.id; });
}

bool ReaderView::isUnavailable() const { return library_.unavailableBookIDs().get().contains(book_.id); }

// Counts positions, not real pages, when pages were left out. Every upper bound on state_.page has
// to use this count and not the book's own.
std::int64_t ReaderView::shownPageCount() const {
    if (state_.visibility) return static_cast<std::int64_t>(state_.visibility->shown.size());
    return currentBook().pageCount;
}

catalog::Book ReaderView::displayedBook() const {
    catalog::Book book = currentBook();
    if (!state_.visibility) return book;
    const catalog::PageVisibility& visibility = *state_.visibility;
    std::set<std::int64_t> bookmarks;
    // Bookmarks are stored as real pages. With page 2 of five hidden, a bookmark on page 3 becomes
    // position 2 and one on page 2 is left out of the copy; the store's record keeps both.
    for (std::int64_t page : book.bookmarks)
        if (visibility.isShown(page)) bookmarks.insert(visibility.shownIndex(page));
    book.bookmarks = std::move(bookmarks);
    book.pageCount = static_cast<std::int64_t>(visibility.shown.size());
    // The position can lie past the end when fewer pages are shown than before: position 9 with
    // eight pages shown becomes 7.
    book.currentPage = std::min(book.pageCount - 1, state_.page);
    return book;
}

// Answers the pages the next load leaves out. The set is empty for web books, while the reader
// shows hidden pages, and for Word books in scroll mode. It is part of loadKey(), so a different
// answer here loads the book again.
std::set<std::int64_t> ReaderView::hiddenPagesForLoad() const {
    const catalog::Book book = currentBook();
    if (!catalog::isPageBased(book.format) && !catalog::isMicrosoftOffice(book.format)) return {};
    if (state_.showsHiddenPages) return {};
    const bool word = book.format == catalog::BookFormat::doc || book.format == catalog::BookFormat::docx;
    if (word && book.displayMode == catalog::ReadingDisplayMode::scroll) return {};
    return book.hiddenPages;
}

bool ReaderView::nothingPresented() const {
    return !state_.showsPages && !state_.showsTypography && !state_.editingBook && !state_.deleting;
}

std::int64_t ReaderView::realPage(std::int64_t position) const {
    return state_.visibility ? state_.visibility->pageAt(position) : position;
}

// No list means that positions and real pages are the same, which differs from an empty list.
std::optional<std::vector<std::int64_t>> ReaderView::pageMap() const {
    if (!state_.visibility) return std::nullopt;
    return std::vector<std::int64_t>(state_.visibility->shown.begin(), state_.visibility->shown.end());
}

LoadKey ReaderView::loadKey() const {
    // Each field is read live from the store or the state, so the key has to be built after the
    // observers ran; changed() does so in every round.
    LoadKey key;
    key.typography = typography();
    key.unavailable = isUnavailable();
    key.textLayout = library_.textLayout(book_.id);
    key.hidden = hiddenPagesForLoad();
    return key;
}

bool ReaderView::scrollChaptersKey() const {
    return currentBook().displayMode == catalog::ReadingDisplayMode::scroll && state_.publication.has_value();
}

ReaderGeometry ReaderView::geometry() const {
    const catalog::Book book = currentBook();
    ReaderGeometry geometry;
    geometry.page = state_.page;
    geometry.usesSpread = state_.usesSpread;
    geometry.coverIsSinglePage = state_.coverIsSinglePage;
    geometry.direction = state_.direction;
    geometry.pdfPageAspect = state_.pdfPageAspect;
    geometry.pdfSize = state_.pdfSize;
    geometry.webSize = state_.webSize;
    geometry.animationPreference = state_.animationPreference;
    geometry.reduceMotion = state_.reduceMotion;
    geometry.showsThickness = state_.showsThickness;
    geometry.format = book.format;
    geometry.displayMode = book.displayMode;
    geometry.bookPageCount = book.pageCount;
    // The catalog's list outlives the geometry only while the catalog keeps it; take the book's own.
    if (const catalog::Book* stored = [&]() -> const catalog::Book* {
            for (const catalog::Book& b : library_.catalog().books)
                if (b.id == book_.id) return &b;
            return nullptr;
        }();
        stored && stored->webPages)
        geometry.webPages = &stored->webPages->get();
    geometry.shownPageCount = shownPageCount();
    if (state_.document) {
        // The closure holds its own share of the document, so a geometry still in use can measure
        // pages after a new load has replaced state_.document.
        std::shared_ptr<const PDFDocument> document = state_.document;
        geometry.documentPageCount = document->pageCount();
        geometry.pageSize = [document](std::int64_t index) -> std::optional<PageSize> {
            std::optional<PDFPage> page = document->page(index);
            if (!page) return std::nullopt;
            return page->size();
        };
    }
    return geometry;
}

// The result is a position, or the shown count as the mark for "nothing follows", which
// showsFinishOffer() tests for. In a plain spread of ten pages, 4 and 5 give 6, while 8 and 9 give
// 10.
std::int64_t ReaderView::nextPosition() const {
    const ReaderGeometry geometry = this->geometry();
    const std::vector<std::int64_t> shown = geometry.pagesShown(state_.page);
    const std::int64_t count = shownPageCount();
    if (shown.empty()) return count;
    // When a spread slides by one page, the next position is the second page of the pair: 4 and 5
    // give 5. At the end, asking for that page shows the same pair again, and this is taken as
    // having no next position.
    if (geometry.slidesOnePage() && geometry.effectiveSpread() && shown.size() == 2) {
        const std::int64_t next = shown.front() + 1;
        return geometry.pagesShown(next) == shown ? count : next;
    }
    return std::min(*std::max_element(shown.begin(), shown.end()) + 1, count);
}

bool ReaderView::showsPageIndicatorNow(bool clearsPaper) const {
    return !state_.controlsVisible && state_.showsPageIndicator && !state_.pdfZoomed && clearsPaper;
}

bool ReaderView::hasPageIndicator() const { return !state_.loadFailed && shownPageCount() >= 1 && !isUnavailable(); }

std::optional<std::int64_t> ReaderView::positionOffer() const {
    const std::map<UUID, std::int64_t>& offers = library_.positionOffers().get();
    const auto found = offers.find(book_.id);
    if (found == offers.end()) return std::nullopt;
    const std::int64_t real = found->second;
    // The offer arrives as a real page. A page left out of the loaded document has no position to
    // jump to, so it is not offered; neither is the position the reader is already on.
    if (state_.visibility && !state_.visibility->isShown(real)) return std::nullopt;
    const std::int64_t position = state_.visibility ? state_.visibility->shownIndex(real) : real;
    if (position == state_.page) return std::nullopt;
    return position;
}

bool ReaderView::showsFinishOffer() const {
    const catalog::Book book = currentBook();
    if (book.isFinished || state_.finishOfferDeclined || state_.loadFailed || shownPageCount() < 2) return false;
    const bool pdfBacked = catalog::isPageBased(book.format) || catalog::isMicrosoftOffice(book.format);
    // Books shown as PDF count as loaded once their document is there, the others once they are
    // laid out. Without this test the offer could appear before there is a last page on screen.
    if (pdfBacked ? !state_.document : !state_.laidOut) return false;
    if (isUnavailable()) return false;
    return nextPosition() >= shownPageCount();
}

std::optional<catalog::ReaderOfferKind> ReaderView::offer() const {
    return catalog::pickReaderOffer(positionOffer().has_value(), showsFinishOffer(), jumpBackOfferPage().has_value());
}

// ---- Lifetime -----------------------------------------------------------------------------------

void ReaderView::appeared() {
    // A second call while on screen does nothing, so openReader and closeReader stay paired.
    if (onScreen_) return;
    onScreen_ = true;
    // The baseline must be taken before the first changed(). Against the default values, a book
    // stored with usesSpread false would look like a change and be written back to the store.
    last_ = observed();
    if (focusChanged_) focusChanged_(true);
    // Done by hand because the observer reacts only to a change, and a book already unavailable is
    // part of the baseline.
    if (isUnavailable()) state_.controlsVisible = true;
    library_.openReader(book_.id);
    tasks_.spawn(library_.mainExecutor(),
                 [library = &library_, id = book_.id]() -> Task<void> { return library->requestDownload(id); });
    library_.setCurrentPage(book_.id, realPage(state_.page));
    environment_.previewCache->openBook(book_.id);
    // Starts the keyed tasks, which needs onScreen_ to be set already.
    changed();
}

void ReaderView::disappeared() {
    if (!onScreen_) return;
    // Cleared before the calls below: should one of them lead to changed(), it stops at the
    // onScreen_ check and does not start the tasks cancelled here.
    onScreen_ = false;
    if (focusChanged_) focusChanged_(false);
    library_.closeReader(book_.id);
    environment_.previewCache->closeBook(book_.id);
    removeSearchMarks();
    searchAvailability_.cancel();
    load_.cancel();
    scrollChapters_.cancel();
    tasks_.cancelAll();
    revision_.set(revision_.get() + 1);
}

ReaderView::Observed ReaderView::observed() const {
    const catalog::Book book = currentBook();
    Observed now;
    now.loadFailed = state_.loadFailed;
    now.unavailable = isUnavailable();
    now.usesSpread = state_.usesSpread;
    now.coverIsSinglePage = state_.coverIsSinglePage;
    now.direction = state_.direction;
    now.animationPreference = state_.animationPreference;
    now.displayMode = book.displayMode;
    now.inCatalog = bookInCatalog();
    now.archivedAt = book.archivedAt;
    now.page = state_.page;
    return now;
}

void ReaderView::changed() {
    // An observer that writes to the store can land here again through a subscription. Such a call
    // only leaves a mark, and the running loop goes round once more, however many calls came in.
    if (inChange_) {
        changeAgain_ = true;
        return;
    }
    inChange_ = true;
    do {
        // Reset before the observers run, so a change they cause is kept for the next round.
        changeAgain_ = false;
        if (!onScreen_) break;
        runObservers();
        // Asked again because an observer may have led to the reader leaving the screen, after
        // which no task may start.
        if (!onScreen_) break;
        searchAvailability_.run(library_.mainExecutor(), isUnavailable(),
                                [search = search_.get()] { return search->determineAvailability(); });
        load_.run(library_.mainExecutor(), loadKey(), [this, key = loadKey()] { return loadTask(key); });
        scrollChapters_.run(library_.mainExecutor(), scrollChaptersKey(),
                            [this, wanted = scrollChaptersKey()] { return scrollChaptersTask(wanted); });
    } while (changeAgain_);
    inChange_ = false;
    // Raised once after all rounds, and with inChange_ already false, so a listener that calls
    // changed() starts a round of its own instead of setting a mark nobody reads.
    revision_.set(revision_.get() + 1);
}

void ReaderView::runObservers() {
    const Observed before = last_;
    const Observed now = observed();
    // Stored before the observers act. What they change themselves then differs from this snapshot
    // and is noticed in the next round, while the differences handled now are not handled twice.
    last_ = now;
    if (now.loadFailed != before.loadFailed && now.loadFailed) state_.controlsVisible = true;
    if (now.unavailable != before.unavailable && now.unavailable) state_.controlsVisible = true;
    if (now.usesSpread != before.usesSpread) library_.setUsesSpread(book_.id, now.usesSpread);
    if (now.coverIsSinglePage != before.coverIsSinglePage)
        library_.setCoverIsSinglePage(book_.id, now.coverIsSinglePage);
    if (now.direction != before.direction) library_.setReadingDirection(book_.id, now.direction);
    if (now.animationPreference != before.animationPreference)
        library_.setSyncedPageTurnAnimation(now.animationPreference);
    // The new surface is asked for the position the reader is on. Raising requestID sets this
    // request apart from an earlier one for the same page. The scroll anchor belongs to the old
    // mode and is dropped.
    if (now.displayMode != before.displayMode) {
        state_.wordScrollFailed = false;
        state_.scrollAnchor.reset();
        state_.requestedPage = state_.page;
        ++state_.requestID;
    }
    if (now.page != before.page) currentPageDidChange(before.page, now.page);
    if (now.inCatalog != before.inCatalog && !now.inCatalog) dismissOnce();
    // Only gaining or changing an archive date closes the reader; losing the date does not.
    if (now.archivedAt != before.archivedAt && now.archivedAt) dismissOnce();
}

void ReaderView::readDefaults() {
    UserDefaults& defaults = library_.defaults();
    // Missing settings fall back to "curl" and to shown. A new animation value is not passed on
    // here: the observer in runObservers() hands it to the store.
    state_.animationPreference = defaults.string(page_turn::pageTurnAnimationKey).value_or(readerDefaultAnimation);
    state_.showsThickness = defaults.boolean(readerShowsThicknessKey).value_or(true);
    state_.showsPageIndicator = defaults.boolean(readerShowsPageIndicatorKey).value_or(true);
}

void ReaderView::dismissOnce() {
    // Archiving and leaving the catalog can both ask for this in one round; the flag lets a single
    // job through.
    if (dismissed_) return;
    dismissed_ = true;
    if (!environment_.dismiss) return;
    // A job of its own: the window takes the reader away when it pops, which must not happen
    // inside the reader's own call.
    library_.mainExecutor().enqueue(Job::function([alive = alive_, dismiss = environment_.dismiss] {
        if (*alive) dismiss();
    }));
}

// ---- What the screen reports --------------------------------------------------------------------

void ReaderView::surfacePageChanged(std::int64_t position) {
    if (position < 0) return;
    // Set before the store call, so that a catalog change raised by that call already finds the
    // new position. The store gets the real page: with page 2 hidden, position 2 is stored as page
    // 3.
    state_.page = position;
    library_.setCurrentPage(book_.id, realPage(position));
    changed();
}

void ReaderView::setControlsVisible(bool visible) {
    if (state_.controlsVisible == visible) return;
    state_.controlsVisible = visible;
    changed();
}

void ReaderView::setUsesSpread(bool usesSpread) {
    // Changes only the state. The store is written by the observer in runObservers(), which sees
    // the difference and skips the write when the value is the same.
    state_.usesSpread = usesSpread;
    changed();
}

void ReaderView::setCoverIsSinglePage(bool single) {
    state_.coverIsSinglePage = single;
    changed();
}

void ReaderView::setDirection(catalog::ReadingDirection direction) {
    state_.direction = direction;
    changed();
}

void ReaderView::setShowsHiddenPages(bool shows) {
    // Has no observer of its own: it alters hiddenPagesForLoad() and with it the load key, so a
    // book with hidden pages is loaded again.
    state_.showsHiddenPages = shows;
    changed();
}

void ReaderView::setPendingPage(std::optional<std::int64_t> page) {
    state_.pendingPage = page;
    changed();
}

void ReaderView::setPDFZoomed(bool zoomed) {
    if (state_.pdfZoomed == zoomed) return;
    state_.pdfZoomed = zoomed;
    changed();
}

void ReaderView::setPDFSize(GraphicsSize size) {
    // Equal sizes stop here. A screen that reports its size while redrawing for a revision would
    // otherwise raise the next revision itself and never settle.
    if (state_.pdfSize == size) return;
    state_.pdfSize = size;
    changed();
}

void ReaderView::setWebSize(GraphicsSize size) {
    if (state_.webSize == size) return;
    state_.webSize = size;
    changed();
}

void ReaderView::setBackButtonFrame(std::optional<GraphicsRect> frame) {
    if (state_.backButtonFrame == frame) return;
    state_.backButtonFrame = frame;
    changed();
}

void ReaderView::setReduceMotion(bool reduceMotion) {
    if (state_.reduceMotion == reduceMotion) return;
    state_.reduceMotion = reduceMotion;
    changed();
}

void ReaderView::backToLibrary() { dismissOnce(); }

void ReaderView::finishMomentEnded() {
    if (!state_.finishMoment) return;
    state_.finishMoment.reset();
    changed();
}

bool ReaderView::canSyncNow() const { return library_.isCloudSyncEnabled(); }

void ReaderView::syncNow() {
    if (!canSyncNow()) return;
    // The file request and the sync pass are separate tasks, so neither waits for the other. Both
    // belong to tasks_ and are cancelled when the reader goes away.
    tasks_.spawn(library_.mainExecutor(),
                 [library = &library_, id = book_.id]() -> Task<void> { return library->requestDownload(id); });
    tasks_.spawn(library_.mainExecutor(), [library = &library_]() -> Task<void> { return library->syncNow(); });
}

void ReaderView::clearSearchMarks() {
    removeSearchMarks();
    changed();
}

void ReaderView::removeSearchMarks() {
    // The highlights must be removed before the list is cleared, since the list is what says which
    // ones to remove. The web marks are shared beyond this reader, so only those of this book's
    // folder are cleared.
    removeSearchHighlights(state_.pdfMarks);
    state_.pdfMarks.clear();
    state_.paperMarks.clear();
    web_reader::SearchMarks::shared().clearFolder(bookFolder());
}

}  // namespace quillary::reader
