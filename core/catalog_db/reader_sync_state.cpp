/*
 * Reads one book's position and bookmarks back out of sync documents. The position takes two
 * steps: latestReaderDocument picks one document by the clock of its "location", then
 * readerDocumentPage turns it into a page index for the book as laid out here. The functions given
 * a whole LibrarySyncState first gather pointers to the documents with a matching id prefix, so
 * the state must stay in place while those are in use. The state is only read;
 * applyReaderDocuments changes the book it is given, and bookWithReaderState hands it a copy.
 */
#include "core/catalog_db/reader_sync_state.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/formats/book_format.h"
#include "core/catalog_db/sync_locator.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::catalog {

namespace {

// The clock a document's location counts with: a document without one is the oldest.
SyncClock locationClock(const SyncDocument& document) {
    const SyncValue* location = document.value("location");
    return location ? location->clock : SyncClock{0, std::string()};
}

// The documents of a state whose ids begin with a prefix, in the state's order.
void appendWithPrefix(const LibrarySyncState& state, const std::string& prefix,
                      std::vector<const SyncDocument*>& documents) {
    // Ids with the same prefix are neighbours in the ordered documents, so the walk can stop at
    // the first mismatch instead of scanning the library.
    for (auto it = state.documents.lower_bound(prefix); it != state.documents.end() && hasIDPrefix(it->first, prefix);
         ++it) {
        documents.push_back(&it->second);
    }
}

const SyncDocument* latestInState(const LibrarySyncState& state, const Book& book) {
    std::vector<const SyncDocument*> documents;
    appendWithPrefix(state, perBookPrefix(readerDocumentPrefix, book.id), documents);
    return latestReaderDocument(documents, book);
}

// (pageCount − 1) × progress, rounded half away from zero, within the book's pages.
std::int64_t pageForProgress(double progress, std::int64_t pageCount) {
    // Needs pageCount of at least 1, or the clamp below would get reversed bounds; the caller asks
    // for 2. With 10 pages and progress 0.5, 9 × 0.5 = 4.5 rounds to index 5.
    const double last = static_cast<double>(pageCount - 1);
    const double page = std::clamp(last * progress, 0.0, last);
    return static_cast<std::int64_t>(std::round(page));
}

}  // namespace

const SyncDocument* latestReaderDocument(std::span<const SyncDocument* const> documents, const Book& book) {
    const std::string prefix = perBookPrefix(readerDocumentPrefix, book.id);
    const SyncDocument* best = nullptr;
    SyncClock bestClock;
    for (const SyncDocument* document : documents) {
        // Callers may pass a mixed list, with bookmarks and other books in it.
        if (!hasIDPrefix(document->id, prefix)) continue;
        SyncClock clock = locationClock(*document);
        // The strict comparison keeps the first of equal clocks, and the test for no best yet lets
        // a document without a location win when it stands alone.
        if (!best || clock > bestClock) {
            best = document;
            bestClock = std::move(clock);
        }
    }
    return best;
}

std::optional<std::int64_t> readerDocumentPage(const SyncDocument& document, const Book& book) {
    auto locator = document.decodedField<SyncLocator>("location");
    if (!locator) return std::nullopt;
    // Office documents are laid out anew on every device; the share read travels instead.
    if (!locator->path && isMicrosoftOffice(book.format) && book.pageCount >= 2) {
        // Index 3 of 10 pages was stored as 3/9; with 16 pages here it becomes 15 × 3/9 = 5. A
        // missing or non-finite progress falls through to the locator's own page.
        auto progress = document.decodedField<double>("progress");
        if (progress && std::isfinite(*progress)) return pageForProgress(*progress, book.pageCount);
    }
    return resolvedPage(*locator, book);
}

void applyReaderDocuments(Book& book, std::span<const SyncDocument* const> documents, const Book* local) {
    if (local) {
        book.currentPage = local->currentPage;
        book.lastReadAt = local->lastReadAt;
        book.scrollPosition = local->scrollPosition;
    } else if (const SyncDocument* latest = latestReaderDocument(documents, book)) {
        // If the latest location does not decode, the book keeps the position it came with; no
        // older document is tried.
        if (auto locator = latest->decodedField<SyncLocator>("location")) {
            book.currentPage = readerDocumentPage(*latest, book).value_or(resolvedPage(*locator, book));
            book.lastReadAt = latest->decodedField<Date>("readAt");
            if (locator->path)
                book.scrollPosition = PublicationPage{*locator->path, 0, locator->textOffset.value_or(0), {}};
        }
    }

    const std::string prefix = perBookPrefix(bookmarkDocumentPrefix, book.id);
    // A set, because bookmarks from several devices can resolve to the same page in this layout.
    std::set<std::int64_t> bookmarks;
    for (const SyncDocument* document : documents) {
        if (!hasIDPrefix(document->id, prefix)) continue;
        // An absent or undecodable "included" is an empty optional, which also differs from true,
        // so only an explicit true counts.
        if (document->decodedField<bool>("included") != true) continue;
        if (auto locator = document->decodedField<SyncLocator>("location"))
            bookmarks.insert(resolvedPage(*locator, book));
    }
    book.bookmarks = std::move(bookmarks);
}

std::optional<SyncLocator> latestSyncedLocation(const LibrarySyncState& state, const Book& book) {
    const SyncDocument* latest = latestInState(state, book);
    if (!latest) return std::nullopt;
    return latest->decodedField<SyncLocator>("location");
}

std::optional<std::int64_t> latestSyncedPage(const LibrarySyncState& state, const Book& book) {
    const SyncDocument* latest = latestInState(state, book);
    if (!latest) return std::nullopt;
    // Goes through readerDocumentPage rather than resolvedPage so that an office document's
    // progress is honoured.
    return readerDocumentPage(*latest, book);
}

std::optional<OtherDevicePosition> otherDevicePosition(const LibrarySyncState& state, const Book& book) {
    // Only the overall latest document is considered: when this device wrote it, older positions
    // from other devices are not offered.
    const SyncDocument* latest = latestInState(state, book);
    // Never offer this device its own position.
    if (!latest || latest->id == readerDocumentID(book.id, state.deviceID)) return std::nullopt;
    const SyncValue* location = latest->value("location");
    if (!location) return std::nullopt;
    auto page = readerDocumentPage(*latest, book);
    if (!page) return std::nullopt;
    return OtherDevicePosition{*page, location->clock};
}

Book bookWithReaderState(const LibrarySyncState& state, const Book& book) {
    // "bookmark." sorts before "reader.", so this is the state's document order.
    std::vector<const SyncDocument*> documents;
    appendWithPrefix(state, perBookPrefix(bookmarkDocumentPrefix, book.id), documents);
    appendWithPrefix(state, perBookPrefix(readerDocumentPrefix, book.id), documents);
    Book copy = book;
    // Without a local book the position comes from the documents, and the copy's bookmarks are
    // replaced even if no document was found.
    applyReaderDocuments(copy, documents, nullptr);
    return copy;
}

}  // namespace quillary::catalog
