#pragma once

// A book's reading state read back from the sync documents: the reading position of the
// device that read it last, as a page of this device's layout, and the bookmarks of every device.
// Reader documents ("reader." B "." device) hold "location", "readAt" and, for office
// documents, "progress"; bookmark documents ("bookmark." B "." random id) hold "location" and
// "included". A field that is missing or does not decode counts as absent.

#include <cstdint>
#include <optional>
#include <span>

#include "core/catalog/book.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/sync_records.h"

namespace quillary::catalog {

// A position read on another device, with the clock of its "location" value.
struct OtherDevicePosition {
    std::int64_t page = 0;
    SyncClock clock;

    friend bool operator==(const OtherDevicePosition&, const OtherDevicePosition&) = default;
};

// Sets the book's reading position, last-read time and scroll position from its latest reader
// document, or from `local` (a book open in a reader here, whose position stays), and always its
// bookmarks from the bookmark documents. Documents of other books are ignored.
void applyReaderDocuments(Book& book, std::span<const SyncDocument* const> documents, const Book* local = nullptr);

// The reader document of the book whose "location" has the greatest clock (a document without
// one counts as the smallest clock); of equal clocks the first in list order. Null when none.
const SyncDocument* latestReaderDocument(std::span<const SyncDocument* const> documents, const Book& book);

// The page of the book a reader document points at; none when its location does not decode.
// An office document's position without a chapter path comes from its progress, when it has one.
std::optional<std::int64_t> readerDocumentPage(const SyncDocument& document, const Book& book);

// The same, among all documents of a sync state.
std::optional<SyncLocator> latestSyncedLocation(const LibrarySyncState& state, const Book& book);
std::optional<std::int64_t> latestSyncedPage(const LibrarySyncState& state, const Book& book);
// The latest position when another device wrote it; none when it is this device's own.
std::optional<OtherDevicePosition> otherDevicePosition(const LibrarySyncState& state, const Book& book);
// A copy of the book with the reading state of its documents applied (after its web pages were
// measured again, when the projection wrote no reading state for it).
Book bookWithReaderState(const LibrarySyncState& state, const Book& book);

}  // namespace quillary::catalog
