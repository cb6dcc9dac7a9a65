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

constexpr char detailsInlineCoverField[] = "coverThumbnail";

const Book* detailsBookIn(const catalog::Catalog& catalog, const UUID& bookID) {
    for (const Book& book : catalog.books) {
        if (book.id == bookID) return &book;
    }
    return nullptr;
}

}  // namespace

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
    const std::set<UUID> collectionIDs = book.shelfIDs;
    updateCatalog(false, [&](catalog::Catalog& working) {
        working.updateBook(merged);
        working.setBookCollections(merged.id, collectionIDs);
    });
}

TextLayoutPolicy LibraryStore::textLayout(const UUID& bookID) const {
    const auto& layouts = textLayouts.get();
    const auto found = layouts.find(bookID);
    return found == layouts.end() ? TextLayoutPolicy::preserveLayout : found->second;
}

Task<void> LibraryStore::setTextLayout(UUID bookID, TextLayoutPolicy policy) {
    requireMain();
    if (textLayout(bookID) == policy) co_return;
    const Book* found = detailsBookIn(catalog(), bookID);
    if (!found || found->format != catalog::BookFormat::pptx) co_return;
    Book book = *found;

    // The settings file and textLayouts change together: a choice that cannot be stored is none.
    bool stored = true;
    try {
        DocumentPages::storeTextLayout(policy, bookID, defaults_);
    } catch (const std::exception&) {
        stored = false;
    }
    if (!stored) co_return;
    textLayouts.modify([&](std::map<UUID, TextLayoutPolicy>& layouts) {
        if (policy == TextLayoutPolicy::preserveLayout) {
            layouts.erase(bookID);
        } else {
            layouts[bookID] = policy;
        }
    });
    PagePreviewCache::shared()->removeBook(bookID);

    // An open reader asks for its pages itself.
    if (!unavailableBookIDs.get().contains(bookID) && !activeReaderIDs.get().contains(bookID)) {
        co_await ensureDocumentPages(std::move(book), false);
    }
    // A slide deck's cover is its first slide, drawn with the choice.
    co_await rebuildCover(bookID);
}

Task<void> LibraryStore::rebuildCover(UUID bookID) {
    requireMain();
    if (!isReady.get()) co_return;
    const Book* found = detailsBookIn(catalog(), bookID);
    if (!found) co_return;
    Book book = *found;
    const std::string recordID = catalog::bookDocumentID(bookID);
    coverFailures.erase(bookID);

    co_await worker.removeCover(bookID);

    bool made = false;
    if (!unavailableBookIDs.get().contains(bookID)) {
        const std::optional<Bytes> data = co_await worker.makeCover(std::move(book));
        made = data.has_value();
    }
    if (made) {
        try {
            co_await queueCoverUpload(recordID);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            // The cover is uploaded when cover sync next finds it missing in the cloud.
        }
    } else {
        // The synced thumbnail, read from the catalog as it stands now.
        const catalog::LibrarySyncState fresh;
        const catalog::LibrarySyncState& state = catalog().syncState ? *catalog().syncState : fresh;
        std::optional<Bytes> thumbnail;
        const auto document = state.documents.find(recordID);
        if (document != state.documents.end())
            thumbnail = document->second.decodedField<Bytes>(detailsInlineCoverField);
        if (thumbnail) {
            try {
                co_await worker.installCover(std::move(*thumbnail), bookID);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception&) {
                // A thumbnail that cannot be installed leaves the book without a cover.
            }
        }
        // Cover sync downloads the synced cover again.
        try {
            co_await forgetInstalledCover(recordID);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {}
    }
    coverGeneration = coverGeneration.get() + 1;
    if (cloud) cloud->scheduleDebouncedSync();
}

fs::path LibraryStore::fileURL(const Book& book) const {
    const std::string extension =
        catalog::isPageBased(book.format) ? std::string("pdf") : std::string(catalog::fileExtension(book.format));
    return root / "Books" / (book.id.uuidString() + "." + extension);
}

Task<std::optional<fs::path>> LibraryStore::ensureDocumentPages(Book book, bool holdsCloudChanges) {
    requireMain();
    if (!catalog::hasDocumentPages(book.format)) co_return std::nullopt;
    const fs::path target = worker.documentPagesFile(book);
    const bool exists = co_await worker.hasDocumentPages(book);

    if (exists) {
        const Book* current = detailsBookIn(catalog(), book.id);
        if (current && !current->measuredPageCount) {
            Book measured = *current;
            measured.measuredPageCount = measured.pageCount;
            updateCatalog(holdsCloudChanges, [&](catalog::Catalog& working) { working.updateBook(measured); });
        }
        co_return target;
    }

    const std::optional<std::int64_t> generation = co_await worker.downloadGeneration(book.id);
    if (!generation) co_return std::nullopt;

    std::optional<Bytes> rendered;
    try {
        rendered = co_await worker.services().renderDocumentPages(fileURL(book), book.format, textLayout(book.id));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        rendered.reset();
    }
    if (!rendered) co_return std::nullopt;

    std::optional<std::int64_t> pageCount;
    try {
        pageCount = co_await worker.installDocumentPages(std::move(*rendered), book, *generation, target);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        pageCount.reset();
    }
    if (!pageCount) co_return std::nullopt;

    const Book* current = detailsBookIn(catalog(), book.id);
    if (!current) co_return std::nullopt;
    PagePreviewCache::shared()->removeBook(book.id);
    if (current->pageCount != *pageCount || current->measuredPageCount != pageCount) {
        Book counted = *current;
        counted.pageCount = *pageCount;
        counted.measuredPageCount = *pageCount;
        const catalog::LibrarySyncState fresh;
        const catalog::LibrarySyncState& state = catalog().syncState ? *catalog().syncState : fresh;
        if (const std::optional<std::int64_t> page = catalog::latestSyncedPage(state, counted)) {
            counted.currentPage = *page;
        }
        updateCatalog(holdsCloudChanges, [&](catalog::Catalog& working) { working.updateBook(counted); });
    }
    if (book.format == catalog::BookFormat::pptx) co_await rebuildCover(book.id);
    co_return target;
}

}  // namespace quillary::library_store
