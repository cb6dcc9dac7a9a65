#pragma once

// Another device of a syncing library, for tests of changes that arrive from elsewhere: it shares
// the library's history up to the moment it is made, and its edits come back as the documents
// they changed, as a fetch delivers them.

#include <cstddef>
#include <functional>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/catalog.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::library_store::testing {

// Another device that shares the library's history up to now: its writes come back as the
// documents they changed, as a fetch delivers them.
class OtherDevice {
public:
    explicit OtherDevice(const catalog::Catalog& library) : library_(library), state_(*library.syncState) {
        state_.deviceID = "OTHER-DEVICE";
        library_.syncState.reset();
    }
    // A change made there, projected into its documents.
    OtherDevice& change(const std::function<void(catalog::Catalog&)>& edit) {
        catalog::Catalog before = library_;
        edit(library_);
        catalog::projectToSync(before, library_, state_);
        return *this;
    }
    catalog::LibrarySyncState& state() { return state_; }
    // Its documents that differ from those of `local`.
    std::vector<catalog::SyncDocument> documentsNewerThan(const catalog::LibrarySyncState& local) const {
        std::vector<catalog::SyncDocument> changed;
        for (const auto& [id, document] : state_.documents.get()) {
            const auto found = local.documents.get().find(id);
            if (found == local.documents.get().end() || !(found->second == document)) changed.push_back(document);
        }
        return changed;
    }

private:
    catalog::Catalog library_;
    catalog::LibrarySyncState state_;
};

inline catalog::Book* bookIn(catalog::Catalog& catalog, const UUID& id) {
    for (std::size_t position = 0; position < catalog.books.size(); ++position) {
        if (catalog.books[position].id == id) return &catalog.books[position];
    }
    return nullptr;
}

}  // namespace quillary::library_store::testing
