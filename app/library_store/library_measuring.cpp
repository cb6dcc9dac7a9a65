// Measuring page counts in the background and rebuilding a book's previews. The library window
// runs the loop while a book needs measuring and no reader is open, and cancels it when a reader
// opens; the loop's writes hold their sync pass until the run ends.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/document_import/previews/page_preview_cache.h"
#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"

namespace quillary::library_store {

using catalog::Book;

namespace {

const Book* measuredBookIn(const catalog::Catalog& catalog, const UUID& bookID) {
    for (const Book& book : catalog.books) {
        if (book.id == bookID) return &book;
    }
    return nullptr;
}

}  // namespace

bool LibraryStore::needsMeasuring(const Book& book) const {
    if (book.measuredPageCount) return false;
    if (unavailableBookIDs_.get().contains(book.id)) return false;
    if (catalog().removedDownloads.contains(book.id)) return false;
    if (unmeasurableBookIDs_.get().contains(book.id)) return false;
    return catalog::isWebPublication(book.format) ||
           (catalog::isMicrosoftOffice(book.format) && catalog::hasDocumentPages(book.format));
}

std::optional<UUID> LibraryStore::nextUnmeasuredBook() const {
    if (!isReady_.get() || !availabilityKnown_.get() || !activeReaderIDs_.get().empty()) return std::nullopt;
    for (const Book& book : catalog().books) {
        if (needsMeasuring(book)) return book.id;
    }
    return std::nullopt;
}

Task<void> LibraryStore::measurePendingBooks() {
    requireMain();
    if (measuringBooks_) co_return;
    measuringBooks_ = true;

    std::exception_ptr error;
    try {
        while (!isCancelled()) {
            const std::optional<UUID> next = nextUnmeasuredBook();
            if (!next) break;
            co_await measureBook(*next);
            if (isCancelled()) break;
            const Book* measured = measuredBookIn(catalog(), *next);
            if (!measured || !measured->measuredPageCount) {
                // Not picked again this run, nor by the next one.
                unmeasurableBookIDs_.modify([&](std::set<UUID>& ids) { ids.insert(*next); });
            }
        }
        // The last book's write may still be on its way; its change is released with the others.
        co_await settlePendingWrites();
    } catch (...) {
        error = std::current_exception();
    }

    measuringBooks_ = false;
    if (heldCloudChanges_) {
        heldCloudChanges_ = false;
        if (cloud_) cloud_->scheduleDebouncedSync();
    }
    if (error) std::rethrow_exception(error);
}

Task<void> LibraryStore::settlePendingWrites() {
    // Writes start as tasks posted to the main executor and then queue on the persistence actor,
    // both in order: one round trip lets every write posted before it reach the actor, a second
    // lets them end and report back (setting heldCloudChanges) before this continues.
    for (int round = 0; round < 2; ++round) {
        co_await hopTo(persistence_.actor());
        co_await hopTo(main_);
    }
}

Task<void> LibraryStore::measureBook(UUID bookID) {
    requireMain();
    if (measuringBookID_) co_return;
    if (activeReaderIDs_.get().contains(bookID)) co_return;
    const Book* found = measuredBookIn(catalog(), bookID);
    if (!found) co_return;
    Book book = *found;
    measuringBookID_ = bookID;

    std::exception_ptr error;
    try {
        if (catalog::isMicrosoftOffice(book.format)) {
            // A cancelled rendering leaves the book to the next run; value() passes any other error on.
            const Outcome<std::optional<std::filesystem::path>> pages =
                co_await attempt(ensureDocumentPages(std::move(book), true));
            if (!pages.wasCancelled() && !pages.value() && !isCancelled()) {
                unmeasurableBookIDs_.modify([&](std::set<UUID>& ids) { ids.insert(bookID); });
            }
        } else {
            co_await measurePublication(std::move(book));
        }
    } catch (...) {
        error = std::current_exception();
    }
    measuringBookID_.reset();
    if (error) std::rethrow_exception(error);
}

Task<void> LibraryStore::measurePublication(Book book) {
    // A cancelled step leaves the book to the next run; a failed one marks it unmeasurable.
    const auto unmeasurable = [&](const std::exception_ptr& error) {
        log::failure(storeLog, log::Level::info, "The book's pages were not measured", error,
                     {log::operation("measurePublication"), log::book(book.id)});
        if (!isCancelled()) unmeasurableBookIDs_.modify([&](std::set<UUID>& ids) { ids.insert(book.id); });
    };
    const Outcome<document_import::WebPublication> publication = co_await attempt(worker_.loadPublication(book.id));
    if (publication.wasCancelled()) co_return;
    if (!publication) {
        unmeasurable(publication.error());
        co_return;
    }
    std::vector<std::string> chapterPaths;
    chapterPaths.reserve(publication.value().chapters.size());
    for (const auto& chapter : publication.value().chapters) chapterPaths.push_back(chapter.path);
    const Outcome<document_import::PublicationLayout> measured =
        co_await attempt(worker_.publicationLayout(book, true));
    if (measured.wasCancelled()) co_return;
    if (!measured) {
        unmeasurable(measured.error());
        co_return;
    }
    const document_import::PublicationLayout& layout = measured.value();

    // The catalog and the readers may have changed while the layout was measured.
    if (isCancelled() || activeReaderIDs_.get().contains(book.id)) co_return;
    if (layout.pages.empty()) co_return;
    const Book* current = measuredBookIn(catalog(), book.id);
    if (!current || current->typography != book.typography) co_return;
    setWebPages(book.id, layout.pages, chapterPaths, true, true);
}

Task<void> LibraryStore::rebuildPreviews(UUID bookID) {
    requireMain();
    if (!isReady_.get()) co_return;
    const Book* found = measuredBookIn(catalog(), bookID);
    if (!found) co_return;
    const catalog::BookFormat format = found->format;

    document_import::PagePreviewCache::shared()->removeBook(bookID);
    co_await worker_.removePreviews(bookID);

    if (!catalog::isWebPublication(format)) co_return;
    if (unavailableBookIDs_.get().contains(bookID) || activeReaderIDs_.get().contains(bookID)) co_return;
    if (unmeasurableBookIDs_.get().contains(bookID)) {
        unmeasurableBookIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
    }
    co_await measureBook(bookID);
}

}  // namespace quillary::library_store
