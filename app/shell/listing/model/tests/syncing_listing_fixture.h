#pragma once

// A listing over a real store whose library syncs: cloud sync available, the sync state bound to
// the store's environment and turned on (or off), the recording cloud service in place and the
// sync status current. Books named as missing have no file in the library folder, so the load
// finds them unavailable; the others have their original, recorded as uploaded, so that a removal
// of their download may run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/library_store/tests/support/recording_cloud_service.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/tests/listing_fixture.h"
#include "base/sha256.h"
#include "base/step_hook.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::shell::testing {

using library_store::testing::internals;

namespace syncing_listing {
// What runs at a download removal's step, for the test in progress.
inline std::function<void(library_store::DownloadRemovalStep)>& onRemovalStep() {
    static std::function<void(library_store::DownloadRemovalStep)> body;
    return body;
}
inline void removalStepReached(library_store::DownloadRemovalStep step) {
    if (onRemovalStep()) onRemovalStep()(step);
}
}  // namespace syncing_listing

class SyncingListingFixture : public ListingFixture {
protected:
    using Step = library_store::DownloadRemovalStep;

    void SetUp() override { test_hooks::setStepHook(syncing_listing::removalStepReached); }
    void TearDown() override {
        test_hooks::setStepHook<Step>(nullptr);
        syncing_listing::onRemovalStep() = nullptr;
        ListingFixture::TearDown();
    }

    static std::string originalText(const UUID& id) { return "%PDF-1.7 original of " + id.uuidString(); }
    static catalog::SyncAsset assetOf(const UUID& id) {
        const std::string bytes = originalText(id);
        const std::string digest = Sha256::hex(std::string_view(bytes));
        const auto size = static_cast<std::int64_t>(bytes.size());
        return catalog::SyncAsset{digest, size, catalog::BookFormat::pdf, {{digest, size}}};
    }

    // The store loads `library` with every book's file but those of `missing`; sync on unless
    // `syncOn` is false.
    BookListing& syncingListingOver(catalog::Catalog library, const std::set<UUID>& missing, bool syncOn = true) {
        library.normalizeArrangements();
        library.openedBooks.emplace();
        const cloud_sync::CloudSyncScope scope("Production");
        catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
        catalog::projectToSync(catalog::Catalog(), library, state);
        state.enabled = syncOn;
        state.accountID = "account";
        state.boundScopeID = scope.scopeID();
        for (const catalog::Book& book : library.books) {
            state.setDocumentAsset(assetOf(book.id), catalog::bookDocumentID(book.id));
            if (missing.contains(book.id)) continue;
            std::filesystem::create_directories(root_ / "Books");
            std::ofstream(root_ / "Books" / (book.id.uuidString() + ".pdf"), std::ios::binary) << originalText(book.id);
        }
        library.syncState = std::move(state);
        {
            catalog::CatalogDatabase database(root_);
            database.save(library);
        }
        store_ = std::make_unique<library_store::LibraryStore>(
            root_, true, scope,
            [this](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return cloud_; },
            library_store::StoreEnvironment{main_, defaults_, services_, &main_, &main_, &clock_,
                                            catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr, false});
        auto handle = spawn(main_, store_->load());
        main_.runUntil([&] { return handle.isDone(); });
        handle.result();
        EXPECT_TRUE(store_->isReady().get());
        EXPECT_EQ(store_->isCloudSyncEnabled(), syncOn);
        internals(*store_).cloud = cloud_;
        internals(*store_).cloudStatus = cloud_sync::CloudSyncStatus::current;
        cloud_->clearCalls();
        listing_ = std::make_unique<BookListing>(*store_, clock_, catalog::Calendar::inTimeZone("UTC"));
        return *listing_;
    }

    // The books the cloud service was asked to bring first, in order.
    std::vector<UUID> priorityBooks() const {
        std::vector<UUID> ids;
        for (const auto& call : cloud_->calls()) {
            if (call.operation == "setPriorityBook" && call.bookID) ids.push_back(*call.bookID);
        }
        return ids;
    }

    // Turns the sync switch in the catalog, as another device's change would.
    void setSyncOn(bool on) {
        onMain([&] { store_->modifyCatalog([on](catalog::Catalog& library) { library.syncState->enabled = on; }); });
        main_.runReady();
    }

    std::shared_ptr<library_store::testing::RecordingCloudService> cloud_ =
        std::make_shared<library_store::testing::RecordingCloudService>();
};

}  // namespace quillary::shell::testing
