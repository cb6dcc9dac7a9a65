#pragma once

// Rebuilding the catalog from the sync documents after documents from other devices were merged:
// books, collections, tags and arrangements come from the live documents; of the local catalog
// only what never travels stays (the measured pages of books that are not page-based, and the
// reading position of books open in a reader here).

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json_fwd.h"
#include "base/chunked_cow_map.h"
#include "base/uuid.h"
#include "core/catalog/catalog.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/sync_records.h"

namespace quillary::catalog {

// The catalog the documents of `state` describe. `current` gives what stays local, and its
// removed downloads, opened books and sync state, which are kept as they are. Books of
// `protectedBookIDs` keep their local reading position. Throws json::Error for the first
// collection, tag or book document (in id order) that does not decode; records whose id is not
// their document's, and repeats of an id, are left out.
Catalog applySyncDocuments(const LibrarySyncState& state, const Catalog& current,
                           const std::set<UUID>& protectedBookIDs = {});

// What a rebuild leaves for the next one: the documents it read, the books it kept the local
// position of, and the books it built. Copies share the documents.
struct SyncRebuildBasis {
    ChunkedCowMap<std::string, SyncDocument> documents;
    std::set<UUID> protectedBookIDs;
    decltype(Catalog::books) books;  // shares the rebuilt catalog's chunks
    std::set<UUID> collectionIDs;
    std::set<UUID> tagIDs;

    // The basis of `rebuilt`, built from `state` with `protectedBookIDs`.
    static SyncRebuildBasis of(const LibrarySyncState& state, const Catalog& rebuilt, std::set<UUID> protectedBookIDs);
};

// As above, with the same result, but a book of `current` that equals the one `basis` built, is
// protected or not as it was then, and whose book, reader, membership and bookmark documents are
// those `basis` read, is taken as it stands instead of being decoded again (when the collection
// and tag ids are also those of `basis`'s books). Without a basis, a full rebuild.
Catalog applySyncDocuments(const LibrarySyncState& state, const Catalog& current,
                           const std::set<UUID>& protectedBookIDs, const SyncRebuildBasis* basis);

// A document's fields as one record object: each field's bytes parsed as exactly one JSON value
// (a field that is not one is left out), the book file fields left out, and `defaults` (an
// object) filling keys the document has no field for.
Json syncRecordJSON(const SyncDocument& document, const Json& defaults);

// The collection a membership document puts its book in: when its id begins with `prefix`
// ("membership." B "."), its "included" is true, and its last id part names a collection of
// `collections`.
std::optional<UUID> membershipShelfID(const SyncDocument& document, std::string_view prefix,
                                      const std::unordered_set<UUID>& collections);

// The order of collections under a received collection order: smaller position first, collections
// the order does not name last, and those among themselves by id text.
bool idStringPositionPrecedes(const UUID& a, const UUID& b,
                              const std::unordered_map<std::string, std::size_t>& positions);

}  // namespace quillary::catalog
