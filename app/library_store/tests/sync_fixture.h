#pragma once

// A store whose library syncs: cloud sync available in the "Production" environment, the sync
// state bound to it and projected from the catalog, so that loading writes nothing.

#include <gtest/gtest.h>

#include <string>

#include "app/library_store/tests/store_fixture.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store::testing {

class SyncFixture : public StoreFixture {
protected:
    static std::string productionScopeID() { return cloud_sync::CloudSyncScope("Production").scopeID(); }

    // `count` PDF books with every document projected; sync on (or off) under an account.
    static catalog::Catalog syncLibrary(int count = 3, bool enabled = true) {
        catalog::Catalog library;
        for (int n = 1; n <= count; ++n) library.books.push_back(makeBook(n));
        library.normalizeArrangements();
        library.openedBooks.emplace();
        catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
        catalog::projectToSync(catalog::Catalog(), library, state);
        state.enabled = enabled;
        state.accountID = "account";
        state.boundScopeID = productionScopeID();
        library.syncState = std::move(state);
        return library;
    }

    // A store that loaded `library` (its books' files present), the recording service not made yet.
    LibraryStore& syncStore(const catalog::Catalog& library, bool cloudSyncAvailable = true) {
        for (const catalog::Book& book : library.books) putBookFile(book);
        saveDirectly(library);
        LibraryStore& store = makeStore(cloudSyncAvailable, cloud_sync::CloudSyncScope("Production"));
        run(store.load());
        EXPECT_TRUE(store.isReady().get());
        EXPECT_FALSE(store.cloudScopeBlocked().get());
        cloud_->clearCalls();
        servicesMade_ = 0;
        return store;
    }

    std::int64_t savedRevision() {
        std::int64_t saved = 0;
        onMain([&] { saved = store_->persistence().savedRevision(); });
        return saved;
    }

    // Changes the catalog in memory only, as another writer between two writes would.
    void changeInMemory(const std::function<void(catalog::Catalog&)>& change) {
        onMain([&] { store_->modifyCatalog(change); });
    }

    // The error a task ends with (none when it succeeds).
    template <class T>
    std::exception_ptr failureOf(Task<T> task) {
        try {
            run(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // A record the database cannot encode: any write of a catalog holding it fails.
    static catalog::RemovedDownload unwritableRecord() {
        return catalog::RemovedDownload::make("\xff\xfe not text", catalog::BookFormat::pdf);
    }
};

}  // namespace quillary::library_store::testing
