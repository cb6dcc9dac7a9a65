// Book details, slide-text layouts, cover rebuilds, the stored file's place and the rendered pages
// of Word and PowerPoint books. Every step that writes a book back after a suspension looks it up
// again: other changes to the same book may have run meanwhile.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"
#include "core/catalog/text_services.h"
#include "core/catalog_db/reader_sync_state.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::library_store {

namespace fs = std::filesystem;
using catalog::Book;
using document_import::DocumentPages;
using document_import::PagePreviewCache;
using layout::TextLayoutPolicy;

namespace {

// The key under which a book's sync document carries its small cover. rebuildCover reads it; under
// another string, documents that already hold a thumbnail would seem to have none.
constexpr char detailsInlineCoverField[] = "coverThumbnail";

// The result points into the catalog passed in, so it is good only until that catalog changes or
// the caller suspends. Callers copy the book before either happens. An unknown id gives null.
const Book* detailsBookIn(const catalog::Catalog& catalog, const UUID& bookID) {
    for (const Book& book : catalog.books) {
        if (book.id == bookID) return &book;
    }
    return nullptr;
}

}  // namespace

// Lays the edited fields over the stored book, so whatever the editor does not own, such as page
// counts and reading position, keeps its current value even if the argument is stale. An id no
// longer in the catalog is ignored, so a late edit cannot bring a deleted book back.
void LibraryStore::updateBookDetails(const Book& book) {
    requireMain();
    const Book* stored = detailsBookIn(catalog(), book.id);
    if (!stored) return;
    Book merged = *stored;
    merged.title = catalog::trimmingWhitespaceAndNewlines(book.title);
    merged.titleReading = catalog::trimmingWhitespaceAndNewlines(book.titleReading);
    merged.fileName = catalog::trimmingWhitespaceAndNewlines(book.fileName);
    merged.author = book.author;
    merged.tagIDs = book.tagIDs;
    merged.rating = Book::clampedRating(book.rating);
    merged.review = catalog::trimmingWhitespaceAndNewlines(book.review);
    // The merged copy still has the stored shelfIDs when updateBook gets it; the edited set goes
    // in through setBookCollections, inside the same catalog update.
    const std::set<UUID> collectionIDs = book.shelfIDs;
    updateCatalog(false, [&](catalog::Catalog& working) {
        working.updateBook(merged);
        working.setBookCollections(merged.id, collectionIDs);
    });
}

// The map holds only choices that differ from preserveLayout, so a missing entry means the
// default.
TextLayoutPolicy LibraryStore::textLayout(const UUID& bookID) const {
    const auto& layouts = textLayouts_.get();
    const auto found = layouts.find(bookID);
    return found == layouts.end() ? TextLayoutPolicy::preserveLayout : found->second;
}

// Works from the choice outwards: settings, memory, cached previews, pages, cover. An unchanged
// policy returns before any of that, and books other than pptx are refused.
Task<void> LibraryStore::setTextLayout(UUID bookID, TextLayoutPolicy policy) {
    requireMain();
    if (textLayout(bookID) == policy) co_return;
    const Book* found = detailsBookIn(catalog(), bookID);
    if (!found || found->format != catalog::BookFormat::pptx) co_return;
    Book book = *found;

    // The settings file and textLayouts change together: a choice that cannot be stored is none.
    try {
        DocumentPages::storeTextLayout(policy, bookID, defaults_);
    } catch (const std::exception&) {
        log::caught(storeLog, log::Level::info, "The slide-text layout was not stored; the choice is dropped",
                    {log::operation("setTextLayout"), log::book(bookID)});
        co_return;
    }
    textLayouts_.modify([&](std::map<UUID, TextLayoutPolicy>& layouts) {
        // Storing the default as an absent entry keeps the rule textLayout reads by.
        if (policy == TextLayoutPolicy::preserveLayout) {
            layouts.erase(bookID);
        } else {
            layouts[bookID] = policy;
        }
    });
    PagePreviewCache::shared()->removeBook(bookID);

    // An open reader asks for its pages itself.
    if (!unavailableBookIDs_.get().contains(bookID) && !activeReaderIDs_.get().contains(bookID)) {
        co_await ensureDocumentPages(std::move(book), false);
    }
    // A slide deck's cover is its first slide, drawn with the choice.
    co_await rebuildCover(bookID);
}

// Deletes the present cover, then tries to make one from the local files and falls back to the
// synced thumbnail. If neither works, the book is left without a cover.
Task<void> LibraryStore::rebuildCover(UUID bookID) {
    requireMain();
    if (!isReady_.get()) co_return;
    const Book* found = detailsBookIn(catalog(), bookID);
    if (!found) co_return;
    Book book = *found;
    const std::string recordID = catalog::bookDocumentID(bookID);
    coverFailures_.erase(bookID);

    co_await worker_.removeCover(bookID);

    // Stays false for a book whose files are not here, which sends it straight to the thumbnail.
    bool made = false;
    if (!unavailableBookIDs_.get().contains(bookID)) {
        const std::optional<Bytes> data = co_await worker_.makeCover(std::move(book));
        made = data.has_value();
    }
    // Each failure below leaves the book for cover sync to mend later, so nobody is told.
    const auto coverStepFailed = [&](const Outcome<void>& step, std::string_view what) {
        // attempt also captures cancellation. Passing it on first ends the rebuild here, instead
        // of logging it as a failure and running the remaining steps.
        step.rethrowIfCancelled();
        if (step.failed()) {
            log::failure(storeLog, log::Level::info, what, step.error(),
                         {log::operation("rebuildCover"), log::book(bookID)});
        }
    };
    if (made) {
        // The cover is uploaded when cover sync next finds it missing in the cloud.
        const Outcome<void> queued = co_await attempt(queueCoverUpload(recordID));
        coverStepFailed(queued, "The rebuilt cover was not queued for upload");
    } else {
        // The synced thumbnail, read from the catalog as it stands now.
        const catalog::LibrarySyncState fresh;
        // This refers to the live catalog, or to the empty state if there is none, so it must not
        // be used after the next suspension. The thumbnail is decoded into its own value before
        // installCover is awaited.
        const catalog::LibrarySyncState& state = catalog().syncState ? *catalog().syncState : fresh;
        std::optional<Bytes> thumbnail;
        const auto document = state.documents.find(recordID);
        if (document != state.documents.end())
            thumbnail = document->second.decodedField<Bytes>(detailsInlineCoverField);
        // Without a thumbnail only the installation is skipped; the installed cover is still
        // forgotten below.
        if (thumbnail) {
            // A thumbnail that cannot be installed leaves the book without a cover.
            const Outcome<void> installed = co_await attempt(worker_.installCover(std::move(*thumbnail), bookID));
            coverStepFailed(installed, "The synced thumbnail was not installed as the cover");
        }
        // Cover sync downloads the synced cover again.
        const Outcome<void> forgotten = co_await attempt(forgetInstalledCover(recordID));
        coverStepFailed(forgotten, "The installed cover was not forgotten; cover sync keeps it");
    }
    // Also reached after logged failures: the old cover is gone by then, whether or not another
    // replaced it.
    coverGeneration_ = coverGeneration_.get() + 1;
    if (cloud_) cloud_->scheduleDebouncedSync();
}

fs::path LibraryStore::fileURL(const Book& book) const { return worker_.folder().storedFile(book); }

// Answers with the path of the pages file, rendering it first if it is not there. No path means
// the format has no pages, there is no download generation, rendering or installing failed, or the
// book left the catalog meanwhile.
Task<std::optional<fs::path>> LibraryStore::ensureDocumentPages(Book book, bool holdsCloudChanges) {
    requireMain();
    if (!catalog::hasDocumentPages(book.format)) co_return std::nullopt;
    const fs::path target = worker_.documentPagesFile(book);
    const bool exists = co_await worker_.hasDocumentPages(book);

    if (exists) {
        const Book* current = detailsBookIn(catalog(), book.id);
        // Pages exist but their count was never marked as measured: a pageCount of 12 with no
        // measured count becomes 12 for both, without rendering again.
        if (current && !current->measuredPageCount) {
            Book measured = *current;
            measured.measuredPageCount = measured.pageCount;
            updateCatalog(holdsCloudChanges, [&](catalog::Catalog& working) { working.updateBook(measured); });
        }
        co_return target;
    }

    // Read before the long render and handed to the install; read afterwards, it could not show a
    // change made during the render.
    const std::optional<std::int64_t> generation = co_await worker_.downloadGeneration(book.id);
    if (!generation) co_return std::nullopt;

    // A book whose pages cannot be made has none; the readers and the measuring loop say so.
    const auto pagesFailed = [&](const std::exception_ptr& error, std::string_view what) {
        log::failure(storeLog, log::Level::info, what, error,
                     {log::operation("ensureDocumentPages"), log::book(book.id)});
    };
    Outcome<Bytes> rendered =
        co_await attempt(worker_.services().renderDocumentPages(fileURL(book), book.format, textLayout(book.id)));
    rendered.rethrowIfCancelled();
    if (!rendered) {
        pagesFailed(rendered.error(), "The document's pages were not rendered");
        co_return std::nullopt;
    }

    // There are two ways to fail here: an error, which is logged, and an empty page count without
    // an error, which quietly ends in no path.
    const Outcome<std::optional<std::int64_t>> installed =
        co_await attempt(worker_.installDocumentPages(std::move(rendered).value(), book, *generation, target));
    installed.rethrowIfCancelled();
    if (!installed) pagesFailed(installed.error(), "The rendered pages were not installed");
    if (!installed || !installed.value()) co_return std::nullopt;
    const std::optional<std::int64_t> pageCount = installed.value();

    const Book* current = detailsBookIn(catalog(), book.id);
    if (!current) co_return std::nullopt;
    PagePreviewCache::shared()->removeBook(book.id);
    // With 10 pages rendered, a book at 10 and 10 is left alone, while one at 10 with no measured
    // count is still written, since an empty optional never equals a number.
    if (current->pageCount != *pageCount || current->measuredPageCount != pageCount) {
        Book counted = *current;
        counted.pageCount = *pageCount;
        counted.measuredPageCount = *pageCount;
        const catalog::LibrarySyncState fresh;
        const catalog::LibrarySyncState& state = catalog().syncState ? *catalog().syncState : fresh;
        // The lookup gets the copy that already has the new count, not the stored book with its
        // old one. If it finds no page, the current one stays.
        if (const std::optional<std::int64_t> page = catalog::latestSyncedPage(state, counted)) {
            counted.currentPage = *page;
        }
        updateCatalog(holdsCloudChanges, [&](catalog::Catalog& working) { working.updateBook(counted); });
    }
    // Only freshly installed pages get this far; the early return for existing pages leaves the
    // cover as it is.
    if (book.format == catalog::BookFormat::pptx) co_await rebuildCover(book.id);
    co_return target;
}

}  // namespace quillary::library_store
