// Open readers, the position offers of open books, the reading settings and positions readers
// store, and the storage upkeep the store asks of the file worker.

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "core/catalog/reading/preview_retention.h"
#include "core/catalog_db/reader_sync_state.h"
#include "core/formats/book_format.h"

namespace quillary::library_store {

using catalog::Book;
using catalog::BookFormat;

namespace {

// The first book with the id, as a copy to edit.
std::optional<Book> readerBookCopy(const catalog::Catalog& catalog, const UUID& id) {
    for (const Book& book : catalog.books) {
        if (book.id == id) return book;
    }
    return std::nullopt;
}

const Book* readerBookIn(const catalog::Catalog& catalog, const UUID& id) {
    for (const Book& book : catalog.books) {
        if (book.id == id) return &book;
    }
    return nullptr;
}

bool isWordDocument(BookFormat format) { return format == BookFormat::doc || format == BookFormat::docx; }

constexpr const char* wordPositionPath = "word";

// A trim after reading; what a failed one left is trimmed next time, so nobody is told.
Task<void> trimPreviewsAfterReading(document_import::LibraryFileWorker& worker, std::set<UUID> keep) {
    const Outcome<void> trimmed =
        co_await attempt(worker.prunePreviews(document_import::LibraryFileWorker::previewSizeLimit, std::move(keep)));
    if (!trimmed) {
        log::failure(storeLog, log::Level::info, "The previews were not trimmed after reading", trimmed.error(),
                     {log::operation("prunePreviewsAfterReading")});
    }
}

}  // namespace

// ---- Open readers -------------------------------------------------------------------------------

void LibraryStore::openReader(const UUID& bookID) {
    requireMain();
    readerCounts_.modify([&](std::map<UUID, std::int64_t>& counts) { ++counts[bookID]; });
    // Every opening tells, a second reader of an open book too.
    activeReaderIDs_.modify([&](std::set<UUID>& ids) { ids = countedBooks(readerCounts_.get()); });
    if (catalog().isUnopened(bookID)) {
        updateCatalog(false, [&](catalog::Catalog& working) { working.markOpened(bookID); });
    }
}

void LibraryStore::closeReader(const UUID& bookID) {
    requireMain();
    const auto found = readerCounts_.get().find(bookID);
    const std::int64_t count = std::max<std::int64_t>((found == readerCounts_.get().end() ? 0 : found->second) - 1, 0);
    if (count > 0) {
        readerCounts_.modify([&](std::map<UUID, std::int64_t>& counts) { counts[bookID] = count; });
        return;
    }
    // The last reader (or none at all) went away.
    if (found != readerCounts_.get().end()) {
        readerCounts_.modify([&](std::map<UUID, std::int64_t>& counts) { counts.erase(bookID); });
    }
    activeReaderIDs_ = countedBooks(readerCounts_.get());
    prunePreviewsAfterReading();
    if (positionOffers_.get().contains(bookID)) {
        positionOffers_.modify([&](std::map<UUID, std::int64_t>& offers) { offers.erase(bookID); });
    }
    if (answeredOffers_.get().contains(bookID)) {
        answeredOffers_.modify([&](std::map<UUID, catalog::SyncClock>& clocks) { clocks.erase(bookID); });
    }
    if (offeredClocks_.get().contains(bookID)) {
        offeredClocks_.modify([&](std::map<UUID, catalog::SyncClock>& clocks) { clocks.erase(bookID); });
    }
}

void LibraryStore::answerPositionOffer(const UUID& bookID) {
    requireMain();
    std::map<UUID, catalog::SyncClock> answered = answeredOffers_.get();
    if (const auto offered = offeredClocks_.get().find(bookID); offered != offeredClocks_.get().end()) {
        answered[bookID] = offered->second;
    } else {
        answered.erase(bookID);
    }
    answeredOffers_ = std::move(answered);
    if (positionOffers_.get().contains(bookID)) {
        positionOffers_.modify([&](std::map<UUID, std::int64_t>& offers) { offers.erase(bookID); });
    }
}

void LibraryStore::refreshPositionOffers() {
    requireMain();
    const catalog::LibrarySyncState noState;
    const catalog::LibrarySyncState& state = catalog().syncState ? *catalog().syncState : noState;
    std::map<UUID, std::int64_t> offers = positionOffers_.get();
    std::map<UUID, catalog::SyncClock> clocks = offeredClocks_.get();
    for (const UUID& id : activeReaderIDs_.get()) {
        const Book* book = readerBookIn(catalog(), id);
        if (!book) continue;
        const std::optional<catalog::OtherDevicePosition> position = catalog::otherDevicePosition(state, *book);
        if (!position) continue;
        if (const auto answered = answeredOffers_.get().find(id);
            answered != answeredOffers_.get().end() && answered->second == position->clock) {
            continue;
        }
        clocks[id] = position->clock;
        if (position->page != book->currentPage) {
            offers[id] = position->page;
        } else {
            offers.erase(id);  // the reader shows that page already
        }
    }
    offeredClocks_ = std::move(clocks);
    positionOffers_ = std::move(offers);
}

void LibraryStore::prunePreviewsAfterReading() {
    requireMain();
    // Before the library is loaded no book counts as read lately; the load trims once ready.
    if (!isReady_.get()) return;
    std::set<UUID> keep = catalog::PreviewRetention::retainedBookIDs(catalog().books, now());
    keep.insert(activeReaderIDs_.get().begin(), activeReaderIDs_.get().end());
    std::erase_if(previewTrims_, [](const TaskHandle<void>& trim) { return trim.isDone(); });
    previewTrims_.push_back(spawn(main_, trimPreviewsAfterReading(worker_, std::move(keep))));
}

Task<void> LibraryStore::finishPreviewTrims() {
    requireMain();
    const std::vector<TaskHandle<void>> trims = previewTrims_;
    // A trim never fails: trimPreviewsAfterReading logs what went wrong.
    for (const TaskHandle<void>& trim : trims) co_await trim;
}

// ---- Reading settings ---------------------------------------------------------------------------

void LibraryStore::setReadingDirection(const UUID& bookID, catalog::ReadingDirection direction) {
    std::optional<Book> book = readerBookCopy(catalog(), bookID);
    if (!book) return;
    book->readingDirection = direction;
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(*book); });
}

void LibraryStore::setUsesSpread(const UUID& bookID, bool usesSpread) {
    std::optional<Book> book = readerBookCopy(catalog(), bookID);
    if (!book) return;
    book->usesSpread = usesSpread;
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(*book); });
}

void LibraryStore::setCoverIsSinglePage(const UUID& bookID, bool coverIsSinglePage) {
    std::optional<Book> book = readerBookCopy(catalog(), bookID);
    if (!book) return;
    book->coverIsSinglePage = coverIsSinglePage;
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(*book); });
}

void LibraryStore::setTypography(const UUID& bookID, std::optional<std::string> fontFamily,
                                 std::optional<double> fontSize) {
    std::optional<Book> book = readerBookCopy(catalog(), bookID);
    if (!book) return;
    if (fontSize) fontSize = catalog::ReadingTypography::clampedSize(*fontSize);
    book->typography.fontFamily = std::move(fontFamily);
    book->typography.fontSize = fontSize;
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(*book); });
}

void LibraryStore::setDisplayMode(const UUID& bookID, catalog::ReadingDisplayMode mode) {
    std::optional<Book> book = readerBookCopy(catalog(), bookID);
    if (!book) return;
    if (!catalog::isWebPublication(book->format) && !catalog::isPageBased(book->format) &&
        !catalog::isMicrosoftOffice(book->format)) {
        return;
    }
    if (mode == catalog::ReadingDisplayMode::scroll) {
        if (book->displayMode != catalog::ReadingDisplayMode::scroll && isWordDocument(book->format)) {
            book->scrollPosition.reset();
        }
        if (book->webPages && book->currentPage >= 0 &&
            book->currentPage < static_cast<std::int64_t>(book->webPages->size())) {
            book->scrollPosition = (*book->webPages)[static_cast<std::size_t>(book->currentPage)];
        }
    }
    book->displayMode = mode;
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(*book); });
}

// ---- Reading positions --------------------------------------------------------------------------

void LibraryStore::setWebReadingPosition(const UUID& bookID, const std::string& chapterPath, std::int64_t textOffset) {
    const Book* stored = readerBookIn(catalog(), bookID);
    if (!stored || !stored->webPages || stored->webPages->empty()) return;
    const auto& pages = stored->webPages->get();
    const auto first = std::find_if(pages.begin(), pages.end(),
                                    [&](const catalog::PublicationPage& page) { return page.path == chapterPath; });
    if (first == pages.end()) return;
    // The last page of the chapter that starts at or before the offset; the chapter's first page
    // when the offset lies before all of them.
    std::size_t index = static_cast<std::size_t>(first - pages.begin());
    for (std::size_t k = pages.size(); k-- > 0;) {
        if (pages[k].path == chapterPath && pages[k].textOffset <= textOffset) {
            index = k;
            break;
        }
    }
    const catalog::PublicationPage position{chapterPath, pages[index].offset, std::max<std::int64_t>(textOffset, 0),
                                            std::nullopt};
    const auto page = static_cast<std::int64_t>(index);
    if (stored->scrollPosition == position && stored->currentPage == page) return;
    Book book = *stored;
    book.scrollPosition = position;
    book.currentPage = page;
    book.lastReadAt = now();
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(book); });
}

void LibraryStore::setWordReadingPosition(const UUID& bookID, std::int64_t page, std::int64_t offset) {
    const Book* stored = readerBookIn(catalog(), bookID);
    if (!stored || !isWordDocument(stored->format)) return;
    page = std::max<std::int64_t>(std::min(page, stored->pageCount - 1), 0);
    const catalog::PublicationPage position{wordPositionPath, page, std::max<std::int64_t>(offset, 0), std::nullopt};
    if (stored->scrollPosition == position && stored->currentPage == page) return;
    Book book = *stored;
    book.scrollPosition = position;
    book.currentPage = page;
    book.lastReadAt = now();
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(book); });
}

void LibraryStore::clearWordScrollPosition(const UUID& bookID) {
    const Book* stored = readerBookIn(catalog(), bookID);
    if (!stored || !isWordDocument(stored->format) || !stored->scrollPosition) return;
    Book book = *stored;
    book.scrollPosition.reset();
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(book); });
}

void LibraryStore::setWebPages(const UUID& bookID, const std::vector<catalog::PublicationPage>& pages,
                               const std::vector<std::string>& chapterPaths, bool recordsMeasuredCount,
                               bool holdsCloudChanges) {
    const Book* stored = readerBookIn(catalog(), bookID);
    if (!stored) return;
    Book book = *stored;
    book.replaceWebPages(pages, chapterPaths);
    const catalog::LibrarySyncState noState;
    book = catalog::bookWithReaderState(catalog().syncState ? *catalog().syncState : noState, book);
    if (recordsMeasuredCount && !pages.empty()) book.measuredPageCount = static_cast<std::int64_t>(pages.size());
    if (book == *stored) return;
    updateCatalog(holdsCloudChanges, [&](catalog::Catalog& working) { working.updateBook(book); });
}

// ---- Storage upkeep -----------------------------------------------------------------------------

namespace {

std::set<UUID> catalogBookIDs(const catalog::Catalog& catalog) {
    std::set<UUID> ids;
    for (const Book& book : catalog.books) ids.insert(book.id);
    return ids;
}

}  // namespace

Task<std::int64_t> LibraryStore::unusedFileSize() {
    requireMain();
    if (!isReady_.get() || isImporting_.get()) co_return 0;
    co_return co_await worker_.unusedFileSize(catalogBookIDs(catalog()));
}

Task<void> LibraryStore::removeUnusedFiles() {
    requireMain();
    if (!isReady_.get() || isImporting_.get()) co_return;
    co_await worker_.removeUnusedFiles(catalogBookIDs(catalog()));
}

}  // namespace quillary::library_store
