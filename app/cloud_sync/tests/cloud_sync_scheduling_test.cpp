// Pass requests, the work loop, the debounce and the priority book, on virtual time.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/controller_fixture.h"

namespace quillary::cloud_sync {
namespace {

using library_store::LibraryStore;

class CloudSyncSchedulingTest : public testing::ControllerFixture {
protected:
    // The record ids the engine has pending saves for, in its order.
    static std::vector<std::string> pendingNames(const cloud::SyncEngine& engine) {
        std::vector<std::string> names;
        for (const cloud::PendingRecordZoneChange& change : engine.state().pendingRecordZoneChanges()) {
            names.push_back(change.recordID.recordName);
        }
        return names;
    }
    std::vector<std::string> storePending() const {
        const catalog::LibrarySyncState state = host_->syncState();
        std::vector<std::string> ids(state.pending.begin(), state.pending.end());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(CloudSyncSchedulingTest, RequestsDuringOnePassCostExactlyOneMore) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = startedController(store);
    passSeconds_ = 10;
    const int before = passes_;
    onMain([&] { controller.requestSyncPass(); });
    main_.runReady();
    EXPECT_EQ(passes_, before + 1);
    advance(3);
    onMain([&] {
        for (int n = 0; n < 3; ++n) controller.requestSyncPass();
        EXPECT_TRUE(controller.needsAnotherPass());
    });
    advance(7);
    EXPECT_EQ(passes_, before + 2);
    advance(10);
    EXPECT_EQ(passes_, before + 2);
    onMain([&] {
        EXPECT_FALSE(controller.hasWorkTask());
        EXPECT_FALSE(controller.needsAnotherPass());
    });
}

TEST_F(CloudSyncSchedulingTest, ARequestWithoutAnEngineStartsAndRunsTwoPasses) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = makeController(store);
    onMain([&] { controller.requestSyncPass(); });
    main_.runReady();
    EXPECT_TRUE(read([&] { return controller.isStarted(); }));
    // The start's own request and the path monitor's first report fall into the first pass.
    EXPECT_EQ(passes_, 2);
    EXPECT_FALSE(read([&] { return controller.hasWorkTask(); }));

    // syncNow waits for the loop it asked for.
    passSeconds_ = 5;
    TaskHandle<void> now = spawn(main_, controller.syncNow());
    main_.runReady();
    EXPECT_FALSE(now.isDone());
    advance(5);
    EXPECT_TRUE(now.isDone());
    EXPECT_EQ(passes_, 3);
}

TEST_F(CloudSyncSchedulingTest, WhileSyncIsOffRequestsSetNothingAndThePriorityBookIsOnlyStored) {
    LibraryStore& store = syncStore(syncLibrary(2, false));
    CloudSyncController& controller = makeController(store);
    const UUID book = library_store::testing::bookUUID(2);
    onMain([&] {
        controller.requestSyncPass();
        controller.scheduleDebouncedSync();
        controller.setPriorityBook(book);
        EXPECT_FALSE(controller.needsAnotherPass());
        EXPECT_FALSE(controller.hasWorkTask());
        EXPECT_FALSE(controller.hasDebounceTask());
        EXPECT_EQ(controller.priorityBook(), book);
    });
    run(controller.start());
    advance(10);
    EXPECT_EQ(passes_, 0);
    EXPECT_TRUE(requests_.empty());

    // On, the priority book asks for a pass.
    run(store.setSyncEnabled(true));
    onMain([&] { controller.setPriorityBook(library_store::testing::bookUUID(1)); });
    main_.runReady();
    EXPECT_EQ(read([&] { return controller.priorityBook(); }), library_store::testing::bookUUID(1));
    EXPECT_TRUE(read([&] { return controller.isStarted(); }));
    EXPECT_GE(passes_, 1);
}

TEST_F(CloudSyncSchedulingTest, TenDebouncedCallsHalfASecondApartGiveOnePassTwoSecondsAfterTheLast) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = startedController(store);
    const std::shared_ptr<cloud::SyncEngine> engine = read([&] { return controller.engine(); });
    const int before = passes_;
    for (int n = 1; n <= 10; ++n) {
        // Each call hands the engine what is pending now, in ascending order.
        const std::string id = "ZZ-PENDING-" + std::to_string(10 - n);
        run(host_->updateSyncState([&](catalog::LibrarySyncState& state) { state.pending.insert(id); }));
        onMain([&] { controller.scheduleDebouncedSync(); });
        onMain([&] {
            std::vector<std::string> names = pendingNames(*engine);
            for (const std::string& wanted : storePending()) {
                EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
            }
        });
        if (n < 10) advance(0.5);
    }
    EXPECT_EQ(passes_, before);
    advance(1.999);
    EXPECT_EQ(passes_, before);
    EXPECT_TRUE(read([&] { return controller.hasDebounceTask(); }));
    advance(0.001);
    EXPECT_EQ(passes_, before + 1);
    EXPECT_FALSE(read([&] { return controller.hasDebounceTask(); }));
    advance(10);
    EXPECT_EQ(passes_, before + 1);
}

TEST_F(CloudSyncSchedulingTest, PendingSavesGoToTheCurrentEngineInOneSortedCall) {
    LibraryStore& store = syncStore(syncLibrary(3, true));
    CloudSyncController& controller = startedController(store);
    onMain([&] {
        cloud::SyncEngine& engine = *controller.engine();
        engine.state().removePendingRecordZoneChanges(engine.state().pendingRecordZoneChanges());
        controller.queuePendingSaves(engine);
        EXPECT_EQ(pendingNames(engine), storePending());
        for (const cloud::PendingRecordZoneChange& change : engine.state().pendingRecordZoneChanges()) {
            EXPECT_EQ(change.kind, cloud::PendingRecordZoneChange::Kind::saveRecord);
            EXPECT_EQ(change.recordID.zoneID, controller.scope().metadataZone);
        }
    });
    EXPECT_FALSE(storePending().empty());

    // A retired engine, or one that was never the controller's, gets nothing.
    const std::shared_ptr<cloud::SyncEngine> retired = read([&] { return controller.engine(); });
    std::optional<TaskHandle<void>> retiring;
    onMain([&] {
        retired->state().removePendingRecordZoneChanges(retired->state().pendingRecordZoneChanges());
        retiring = controller.tearDown();
    });
    main_.runUntil([&] { return retiring->isDone(); });
    run(store.setSyncEnabled(true));
    onMain([&] {
        controller.queuePendingSaves(*retired);
        EXPECT_TRUE(retired->state().pendingRecordZoneChanges().empty());
    });
    cloud::MemoryContainer other(cloudStore_, main_, "account");
    cloud::SyncEngine stranger({other.privateCloudDatabase(), std::nullopt, controller, "x"});
    onMain([&] {
        controller.queuePendingSaves(stranger);
        EXPECT_TRUE(stranger.state().pendingRecordZoneChanges().empty());
    });
}

TEST_F(CloudSyncSchedulingTest, ATeardownDuringAPassLeavesTheNewLoopAlone) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = startedController(store);
    passSeconds_ = 10;
    onMain([&] { controller.requestSyncPass(); });
    main_.runReady();
    const int before = passes_;
    ASSERT_TRUE(read([&] { return controller.hasWorkTask(); }));

    std::optional<TaskHandle<void>> retiring;
    onMain([&] {
        retiring = controller.tearDown();
        controller.requestSyncPass();
        EXPECT_TRUE(controller.hasWorkTask());
    });
    // The new loop starts the controller again once the old loop (still in its pass) has ended.
    main_.runReady();
    EXPECT_FALSE(retiring->isDone());
    EXPECT_FALSE(read([&] { return controller.isStarted(); }));
    advance(10);
    EXPECT_TRUE(retiring->isDone());
    onMain([&] {
        // The old loop ended at its check and left the new one's handle in place.
        EXPECT_TRUE(controller.hasWorkTask());
        EXPECT_TRUE(controller.isStarted());
    });
    EXPECT_EQ(passes_, before + 1);
    EXPECT_EQ(passGenerations_.back(), 1);
    advance(30);
    EXPECT_FALSE(read([&] { return controller.hasWorkTask(); }));
    EXPECT_EQ(std::count(passGenerations_.begin(), passGenerations_.end(), 0), before);
}

}  // namespace
}  // namespace quillary::cloud_sync
