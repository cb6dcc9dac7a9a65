// Merging received sync documents and rebuilding the catalog from them, on arbitrary bytes: a
// JSON array of documents, merged one after the other into one state (an id met again merges
// into what the earlier ones left). Every merge must be idempotent and keep the bookkeeping
// consistent; the catalog the documents describe must rebuild, and projecting that catalog into
// fresh documents must rebuild the very same catalog.

#include <algorithm>
#include <string>

#include "base/json.h"
#include "base/testing/fuzzing.h"
#include "core/catalog/catalog.h"
#include "core/catalog_db/sync_projection.h"
#include "core/catalog_db/sync_rebuild.h"
#include "core/sync_state/catalog_error.h"
#include "core/sync_state/library_sync_state.h"

namespace {

using namespace quillary;
using namespace quillary::catalog;

LibrarySyncState emptyState() {
    LibrarySyncState state;
    state.deviceID = "00000000-0000-4000-8000-000000000001";
    state.enabled = true;
    return state;
}

void checkBookkeeping(const LibrarySyncState& state) {
    for (const std::string& id : state.pending) QUILLARY_FUZZ_CHECK(state.documents.get().contains(id));
    for (std::size_t index = 0; index < state.conflicts.size(); ++index) {
        const SyncConflict& conflict = state.conflicts[index];
        QUILLARY_FUZZ_CHECK(state.documents.get().contains(conflict.record));
        QUILLARY_FUZZ_CHECK(std::find(state.conflicts.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                      state.conflicts.end(), conflict) == state.conflicts.end());
    }
}

// The rebuild lists arrangements in document order, and the catalog appends those it had to make
// up; which place an arrangement takes in the list means nothing.
Catalog byShelf(Catalog catalog) {
    std::vector<BookArrangement> arrangements = catalog.arrangements.toVector();
    std::sort(arrangements.begin(), arrangements.end(),
              [](const BookArrangement& a, const BookArrangement& b) { return a.shelfID < b.shelfID; });
    catalog.arrangements = std::move(arrangements);
    return catalog;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::optional<Json> input = json::tryParse(std::string_view(reinterpret_cast<const char*>(bytes), size));
    if (!input || !input->is_array()) return 0;

    LibrarySyncState state = emptyState();
    for (const Json& element : *input) {
        SyncDocument received;
        try {
            received = json::decode<SyncDocument>(element);
        } catch (const json::Error&) {
            continue;
        }
        const LibrarySyncState before = state;
        try {
            state.mergeRemoteDocument(received);
        } catch (const CatalogError&) {
            QUILLARY_FUZZ_CHECK(state == before);  // a refused document changes nothing
            continue;
        }
        for (const auto& [field, value] : received.fields) QUILLARY_FUZZ_CHECK(state.counter >= value.clock.counter);
        checkBookkeeping(state);
        LibrarySyncState again = state;
        again.mergeRemoteDocument(received);
        QUILLARY_FUZZ_CHECK(again == state);
    }

    Catalog rebuilt;
    try {
        rebuilt = applySyncDocuments(state, Catalog());
    } catch (const json::Error&) {
        return 0;
    }
    LibrarySyncState projected = emptyState();
    try {
        projectToSync(Catalog(), rebuilt, projected);
    } catch (const json::Error& error) {
        std::fprintf(stderr, "a rebuilt catalog does not project: %s\n", error.what());
        QUILLARY_FUZZ_CHECK(!"rebuilt catalogs project");
    }
    QUILLARY_FUZZ_CHECK(byShelf(applySyncDocuments(projected, Catalog())) == byShelf(std::move(rebuilt)));
    return 0;
}
