/*
 * Gives tests direct references to private members of a LibraryStore. The free function internals
 * forwards to StoreTestAccess, which binds the members to the fields of a StoreInternals. No
 * member is copied, so a write through a field changes the store itself without passing through
 * its operations. The references last only as long as that store: the fixture's makeStore destroys
 * the previous one, so call internals again afterwards.
 */
#pragma once

// The store's private state, for tests only: a test arranges a case the operations would take long
// to reach (a removal running, a revision raised, a fake cloud service in place) or checks
// bookkeeping that no caller reads. Callers outside tests use the store's accessors and operations.
//
//     internals(store).removingDownloadIDs = std::set<UUID>{id};
//     EXPECT_FALSE(internals(store).heldCloudChanges);

#include "app/library_store/library_store.h"

namespace quillary::library_store::testing {

// References into one store, in the store's order.
struct StoreInternals {
    Property<bool>& isReady;
    Property<bool>& isImporting;
    Property<std::optional<std::string>>& errorMessage;
    Property<bool>& isImportPresented;
    Property<std::optional<BookOpenRequest>>& bookOpenRequest;
    Property<std::set<URL>>& activeImportURLs;
    // Empty when no task is held, so test it before use, as the fixture's TearDown does before it
    // cancels the task.
    std::optional<TaskHandle<void>>& sharedImportTask;
    Property<cloud_sync::CloudSyncStatus>& cloudStatus;
    Property<std::set<UUID>>& unavailableBookIDs;
    Property<std::map<UUID, layout::TextLayoutPolicy>>& textLayouts;
    Property<std::set<UUID>>& unmeasurableBookIDs;
    std::optional<UUID>& measuringBookID;
    bool& measuringBooks;
    bool& heldCloudChanges;
    std::set<UUID>& coverFailures;
    Property<std::int64_t>& ruleTick;
    std::optional<TaskHandle<void>>& ruleClock;
    Property<std::map<UUID, std::int64_t>>& readerCounts;
    Property<std::set<UUID>>& sharingBookIDs;
    Property<std::map<UUID, std::int64_t>>& sharingCounts;
    // Assigning a set replaces the whole content; to add one book to those already there, assign a
    // set that holds them too.
    Property<std::set<UUID>>& removingDownloadIDs;
    std::map<UUID, TaskHandle<bool>>& downloadRemovalTasks;
    std::map<UUID, TaskHandle<void>>& downloadRequestTasks;
    Property<std::set<UUID>>& requestingDownloadIDs;
    std::map<UUID, bool>& arrivingBooks;
    // Assigning here swaps the service the store holds. The fixture's readyStore does so once the
    // load has finished, then clears the recorded calls so that a test starts with an empty log.
    std::shared_ptr<LibraryCloudService>& cloud;
    Property<bool>& cloudScopeBlocked;
    Property<std::map<UUID, std::int64_t>>& positionOffers;
    // Has the same type as offeredClocks below, so the compiler would not notice if the two were
    // swapped in the initializer.
    Property<std::map<UUID, catalog::SyncClock>>& answeredOffers;
    Property<std::map<UUID, catalog::SyncClock>>& offeredClocks;
    Property<std::vector<PendingImport>>& pendingImports;
    Property<std::set<UUID>>& deletingIDs;
    Property<std::int64_t>& revision;
    Date& lastProjection;
    std::map<UUID, catalog::SyncClock>& installedCoverVersions;
    std::optional<TaskHandle<void>>& documentDecoding;
};

// The store's friend: the one way tests reach its private state.
class StoreTestAccess {
public:
    static StoreInternals internals(LibraryStore& store) {
        // The fields are filled by position, so this list must keep the order of the struct. A new
        // member goes in the same place in both, and its field type must match the store's
        // exactly, as these references cannot bind to a converted copy.
        return {store.isReady_,
                store.isImporting_,
                store.errorMessage_,
                store.isImportPresented_,
                store.bookOpenRequest_,
                store.activeImportURLs_,
                store.sharedImportTask_,
                store.cloudStatus_,
                store.unavailableBookIDs_,
                store.textLayouts_,
                store.unmeasurableBookIDs_,
                store.measuringBookID_,
                store.measuringBooks_,
                store.heldCloudChanges_,
                store.coverFailures_,
                store.ruleTick_,
                store.ruleClock_,
                store.readerCounts_,
                store.sharingBookIDs_,
                store.sharingCounts_,
                store.removingDownloadIDs_,
                store.downloadRemovalTasks_,
                store.downloadRequestTasks_,
                store.requestingDownloadIDs_,
                store.arrivingBooks_,
                store.cloud_,
                store.cloudScopeBlocked_,
                store.positionOffers_,
                store.answeredOffers_,
                store.offeredClocks_,
                store.pendingImports_,
                store.deletingIDs_,
                store.revision_,
                store.lastProjection_,
                store.installedCoverVersions_,
                store.documentDecoding_};
    }
};

// The result is a temporary, but its fields refer to the store, so a statement such as
// internals(store).revision = 5 has a lasting effect.
inline StoreInternals internals(LibraryStore& store) { return StoreTestAccess::internals(store); }

}  // namespace quillary::library_store::testing
