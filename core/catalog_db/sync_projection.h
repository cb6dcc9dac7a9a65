#pragma once

// The projection of catalog changes into the sync documents of a library: every change of the
// catalog becomes field writes and deletions in its LibrarySyncState, written only where a
// record changed, so that an unchanged catalog spends no clock. Received documents are never
// projected; they are merged and then rebuilt into a catalog (sync_rebuild.h).

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "base/json_fwd.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/book_arrangement.h"
#include "core/catalog/catalog.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::catalog {

// Field name → the field's value bytes (compact JSON, sorted keys).
using SyncFieldTable = std::map<std::string, Bytes>;

// Writes into `state` what changed from `previous` to `current`: book, collection and tag fields,
// memberships, this device's reading position, bookmarks, the collection order, arrangements,
// and deletions of books, collections and tags that left the catalog. The order of the writes
// sets the order of the clocks. Throws json::Error when a record cannot be encoded; the fields
// written before stay in `state`, so callers work on a copy and keep it only on success.
void projectToSync(const Catalog& previous, const Catalog& current, LibrarySyncState& state);

// Each top-level value of an encoded record (a JSON object) as the bytes of its own field value.
// Throws json::Error when the record is not an object or a value cannot be written.
SyncFieldTable syncRecordFields(const Json& record);

// The fields of a book's document: the book's record without what travels in documents of its
// own (memberships, reading position, bookmarks) or stays on the device (measured web pages);
// "pageCount" 1 for books whose pages depend on the device; "deletedAt" always present.
SyncFieldTable bookSyncFields(const Book& book);

// A received order merged with the local one: ids of books this device knows take the local
// order, one for one, at the places the received order holds them; ids it does not know yet
// keep their places; local ids still missing are appended in local order.
// Example: received [x, A, B, y], local [B, C, A], known {A, B, C} → [x, B, C, y, A].
std::vector<UUID> mergeSyncedOrder(const std::vector<UUID>& received, const std::vector<UUID>& local,
                                   const std::unordered_set<UUID>& known);

// Whether a received stack joins the merged arrangement: only while it is new to it, holds a book
// this device does not know, and overlaps none of the books already stacked (`stacked`).
bool keepsRemoteStack(const BookStack& stack, const BookArrangement& merged, const std::unordered_set<UUID>& known,
                      const std::unordered_set<UUID>& stacked);

}  // namespace quillary::catalog
