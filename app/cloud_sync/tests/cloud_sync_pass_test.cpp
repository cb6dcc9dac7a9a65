// The sync pass on virtual time against the memory cloud and a real store: its steps in order
// (checked in the device's call log), failing steps, quiet ends, the closing status, and the
// bounded waits of refreshMetadata.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/pass_fixture.h"
#include "app/library_store/tests/support/store_internals.h"

namespace quillary::cloud_sync {
namespace {

using cloud::CloudError;
using cloud::CloudOperation;
using library_store::LibraryStore;
using Op = CloudOperation;

class CloudSyncPassTest : public testing::PassFixture {
protected:
    // The operations from the first zone step of a pass on (the start's calls left out).
    static std::vector<Op> passOperations(const std::vector<Op>& all) {
        auto first = std::find_if(all.begin(), all.end(),
                                  [](Op op) { return op == Op::allRecordZones || op == Op::modifyRecordZones; });
        return std::vector<Op>(first, all.end());
    }
    static int count(const std::vector<Op>& all, Op op) {
        return static_cast<int>(std::count(all.begin(), all.end(), op));
    }
    // Index of the first `op` at or after `from`; the size when absent.
    static std::size_t indexOf(const std::vector<Op>& all, Op op, std::size_t from = 0) {
        auto found = std::find(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), op);
        return static_cast<std::size_t>(found - all.begin());
    }

    // A pass asked for and run to its end (and the one it may cause).
    void pass(CloudSyncController& controller) {
        onMain([&] { controller.requestSyncPass(); });
        main_.runReady();
    }

    Task<void> refresh(CloudSyncController& controller) { co_await controller.refreshMetadata(); }
};

TEST_F(CloudSyncPassTest, AFirstPassMakesTheZonesFetchesSendsTwiceAndRecordsSuccess) {
    LibraryStore& store = readyLibrary(3);
    ASSERT_FALSE(state().lastSuccess);
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();

    const std::vector<Op> ops = passOperations(operations(deviceA()));
    ASSERT_FALSE(ops.empty());
    // No listing before the first success; the zones are made first, then the fetch, then the sends.
    EXPECT_EQ(count(ops, Op::allRecordZones), 0);
    EXPECT_EQ(ops.front(), Op::modifyRecordZones);
    const std::size_t fetch = indexOf(ops, Op::databaseChanges);
    const std::size_t firstSend = indexOf(ops, Op::modifyRecords);
    ASSERT_LT(fetch, ops.size());
    ASSERT_LT(firstSend, ops.size());
    EXPECT_LT(fetch, firstSend);
    const std::vector<std::vector<std::string>> sends = savedNames(deviceA());
    // The first send holds every document; the original step then sends each book's document
    // as it records its uploaded asset; what they saved left pending, so the second has nothing.
    ASSERT_EQ(sends.size(), 1U + 3U);
    EXPECT_EQ(sends.front().size(), state().documents.size());
    for (std::size_t n = 1; n < sends.size(); ++n) {
        ASSERT_EQ(sends[n].size(), 1U);
        EXPECT_TRUE(sends[n].front().starts_with(catalog::bookDocumentPrefix)) << sends[n].front();
    }
    // The three files are equal: their one chunk is stored once, and recorded for each book.
    EXPECT_EQ(deviceA().callCount(Op::save), 1U);
    EXPECT_TRUE(state().pending.empty());
    for (const cloud::LoggedCall& call : deviceA().calls()) EXPECT_TRUE(call.deletedRecordIDs.empty());

    EXPECT_TRUE(state().lastSuccess);
    onMain([&] {
        EXPECT_FALSE(controller.failureInPass());
        EXPECT_FALSE(controller.fetchingInPass());
        EXPECT_TRUE(controller.reportsMissingCovers());
        EXPECT_EQ(controller.retryDelay(), CloudSyncController::initialRetryDelay);
        EXPECT_EQ(controller.batchByteLimit(), CloudSyncController::defaultBatchByteLimit);
        EXPECT_FALSE(controller.hasWorkTask());
    });

    // The next pass lists the zones first and makes none.
    deviceA().clearCalls();
    pass(controller);
    const std::vector<Op> later = operations(deviceA());
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), Op::allRecordZones);
    EXPECT_EQ(count(later, Op::modifyRecordZones), 0);
    EXPECT_LT(indexOf(later, Op::databaseChanges), later.size());
}

// The engine takes each id once a call: a walk that began at the first pending id again for each
// batch offered the same hundred documents and the send ended after them.
TEST_F(CloudSyncPassTest, OneSendGoesThroughEveryPendingDocumentInBatches) {
    LibraryStore& store = readyLibrary(1);
    changeState([](catalog::LibrarySyncState& state) {
        for (int n = 0; n < 249; ++n)
            state.setEncodedField(std::string("tag"), "name", catalog::tagDocumentID(UUID::random()));
    });
    const catalog::LibrarySyncState before = state();
    const std::vector<std::string> wanted(before.pending.begin(), before.pending.end());
    const std::size_t pending = wanted.size();
    ASSERT_GE(pending, 250U);
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();

    const std::vector<std::vector<std::string>> sends = savedNames(deviceA());
    ASSERT_GE(sends.size(), 3U);
    std::vector<std::string> first;
    std::size_t calls = 0;
    while (first.size() < pending && calls < sends.size()) {
        EXPECT_LE(sends[calls].size(), CloudSyncController::recordsPerBatch);
        first.insert(first.end(), sends[calls].begin(), sends[calls].end());
        ++calls;
    }
    EXPECT_EQ(first, wanted);
    EXPECT_TRUE(state().pending.empty());
}

TEST_F(CloudSyncPassTest, ZonesDeletedElsewhereResetSyncWithoutAFetchAndEndTheLoop) {
    LibraryStore& store = readyLibrary(2);
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();
    ASSERT_TRUE(state().lastSuccess);

    // Another device of the account deletes the library's zones.
    cloud::MemoryContainer& other = device(folderB, "account");
    const CloudSyncScope scope("Production");
    run(other.privateCloudDatabase().modifyRecordZones({}, {scope.metadataZone, scope.assetsZone}));
    deviceA().clearCalls();

    pass(controller);
    EXPECT_EQ(operations(deviceA()), std::vector<Op>{Op::allRecordZones});
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::cloudReset);
    EXPECT_FALSE(store.isCloudSyncEnabled());
    onMain([&] {
        EXPECT_FALSE(controller.isStarted());
        EXPECT_FALSE(controller.hasWorkTask());
        EXPECT_FALSE(controller.hasRetryTask());
    });
}

TEST_F(CloudSyncPassTest, ARecordFailingInTheFirstSendStillRunsTheSecondSendThenStopsBeforeSuccess) {
    LibraryStore& store = readyLibrary(2);
    // A document too large to send: the batch builder reports it and goes on.
    changeState([](catalog::LibrarySyncState& state) {
        state.setEncodedField(std::string(1'000'000, 'x'), "title", catalog::tagDocumentID(UUID::random()));
    });
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();

    // The sends of the original step (one per uploaded book) and the second send offer only the
    // large document again besides, which gives no batch.
    const std::vector<std::vector<std::string>> sends = savedNames(deviceA());
    EXPECT_EQ(sends.size(), 1U + 2U);
    EXPECT_EQ(state().pending.size(), 1U);
    EXPECT_FALSE(state().lastSuccess);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::newerVersion);
    onMain([&] {
        EXPECT_TRUE(controller.failureInPass());
        EXPECT_TRUE(controller.reportsMissingCovers());
    });
}

TEST_F(CloudSyncPassTest, AFailingFetchClearsFetchingAndRefreshesNothing) {
    LibraryStore& store = readyLibrary(1);
    failing_ = Failing{{}, nullptr};
    CloudSyncController& controller = makeController(store);
    deviceA().failCall(Op::databaseChanges, CloudError::networkFailure());
    run(controller.start());
    main_.runReady();

    EXPECT_EQ(failingHost_->callCount("refreshFromSyncState"), 0U);
    EXPECT_EQ(count(operations(deviceA()), Op::modifyRecords), 0);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::waiting);
    EXPECT_FALSE(state().lastSuccess);
    onMain([&] {
        EXPECT_FALSE(controller.fetchingInPass());
        EXPECT_TRUE(controller.failureInPass());
        EXPECT_TRUE(controller.hasRetryTask());
    });
}

TEST_F(CloudSyncPassTest, SyncTurnedOffDuringAStepEndsThePassQuietly) {
    LibraryStore& store = readyLibrary(2);
    CloudSyncController& controller = makeController(store);
    cloud::CallGate gate = deviceA().hold(Op::modifyRecords);
    spawn(main_, controller.start());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::syncing);

    run(host_->setSyncEnabled(false));
    gate.release();
    main_.runReady();

    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::syncing);
    EXPECT_FALSE(state().lastSuccess);
    onMain([&] {
        EXPECT_FALSE(controller.hasRetryTask());
        EXPECT_FALSE(controller.hasWorkTask());
    });
}

TEST_F(CloudSyncPassTest, ABookFileMissingHereKeepsTheStatusWaitingUntilItIsBack) {
    LibraryStore& store = readyLibrary(2);
    const UUID missing = library_store::testing::bookUUID(1);
    onMain([&] { library_store::testing::internals(store).unavailableBookIDs.set({missing}); });
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();
    ASSERT_TRUE(state().lastSuccess);
    // Every document went out; nothing is pending any more once the cloud confirmed them.
    changeState([](catalog::LibrarySyncState& state) { state.pending = {}; });
    pass(controller);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::waiting);

    // A removed download is not due.
    changeInMemory([&](catalog::Catalog& library) {
        library.removedDownloads.emplace(missing, catalog::RemovedDownload::make("account", catalog::BookFormat::pdf));
    });
    pass(controller);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::current);

    changeInMemory([](catalog::Catalog& library) { library.removedDownloads.clear(); });
    pass(controller);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::waiting);
    onMain([&] { host_->markFileAvailable(missing); });
    pass(controller);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::current);
}

// ---- refreshMetadata ---------------------------------------------------------------------------

TEST_F(CloudSyncPassTest, ARefreshReturnsAtOnceWhileSyncIsOff) {
    LibraryStore& store = syncStore(syncLibrary(1, false));
    CloudSyncController& controller = makeController(store);
    run(refresh(controller));
    onMain([&] {
        EXPECT_FALSE(controller.hasWorkTask());
        EXPECT_EQ(controller.metadataWaiterCount(), 0U);
    });
}

TEST_F(CloudSyncPassTest, ARefreshIsReleasedAfterTheFetchAndRefreshBeforeTheSends) {
    LibraryStore& store = readyLibrary(1);
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();

    // An edit to send (a field the catalog does not project), so the pass reaches a save.
    changeState([](catalog::LibrarySyncState& state) {
        state.setEncodedField(std::string("edited"), "note",
                              catalog::bookDocumentID(library_store::testing::bookUUID(1)));
    });
    cloud::CallGate gate = deviceA().hold(Op::modifyRecords);
    TaskHandle<void> waiter = spawn(main_, refresh(controller));
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    EXPECT_TRUE(waiter.isDone());
    EXPECT_EQ(read([&] { return controller.metadataWaiterCount(); }), 0U);
    gate.release();
    main_.runReady();
    // Its timeout, later, finds nothing.
    advance(CloudSyncController::metadataWaitLimit);
    main_.runReady();
    EXPECT_EQ(read([&] { return controller.metadataWaiterCount(); }), 0U);
}

TEST_F(CloudSyncPassTest, ARefreshIsReleasedWhenTheLoopEndsWithoutAPass) {
    LibraryStore& store = readyLibrary(1);
    CloudSyncController& controller = makeController(store);
    deviceA().setAccountStatus(cloud::AccountStatus::noAccount);
    TaskHandle<void> waiter = spawn(main_, refresh(controller));
    main_.runReady();
    EXPECT_TRUE(waiter.isDone());
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::unavailable);
    onMain([&] {
        EXPECT_FALSE(controller.isStarted());
        EXPECT_FALSE(controller.hasWorkTask());
        EXPECT_EQ(controller.metadataWaiterCount(), 0U);
    });
}

TEST_F(CloudSyncPassTest, ARefreshGivesUpAfterTwentyFiveSecondsAndALateTimeoutFindsNothing) {
    LibraryStore& store = readyLibrary(1);
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();

    // The fetch of the next pass hangs.
    cloud::CallGate gate = deviceA().hold(Op::databaseChanges);
    TaskHandle<void> first = spawn(main_, refresh(controller));
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    advance(10);
    TaskHandle<void> second = spawn(main_, refresh(controller));
    main_.runReady();
    EXPECT_EQ(read([&] { return controller.metadataWaiterCount(); }), 2U);

    advance(14.9);
    EXPECT_FALSE(first.isDone());
    advance(0.2);
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(second.isDone());
    EXPECT_EQ(read([&] { return controller.metadataWaiterCount(); }), 1U);
    advance(10);
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(read([&] { return controller.metadataWaiterCount(); }), 0U);

    // The pass itself was not cut short: it goes on once the fetch answers.
    gate.release();
    main_.runReady();
    EXPECT_TRUE(state().lastSuccess);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::current);
}

TEST_F(CloudSyncPassTest, AWaiterRegisteredBetweenTheFetchAndItsReleaseIsReleasedByThatPass) {
    LibraryStore& store = readyLibrary(1);
    failing_ = Failing{{}, nullptr};
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();

    failingHost_->holdRefresh(main_);
    onMain([&] { controller.requestSyncPass(); });
    main_.runReady();
    ASSERT_TRUE(failingHost_->isHoldingRefresh());
    TaskHandle<void> waiter = spawn(main_, refresh(controller));
    main_.runReady();
    EXPECT_FALSE(waiter.isDone());

    // The next pass's fetch hangs, so only this pass can release the waiter.
    cloud::CallGate gate = deviceA().hold(Op::databaseChanges);
    failingHost_->releaseRefresh();
    main_.runReady();
    EXPECT_TRUE(waiter.isDone());
    EXPECT_TRUE(gate.isHolding());
    gate.release();
    main_.runReady();
}

TEST_F(CloudSyncPassTest, ATeardownReleasesEveryWaiter) {
    LibraryStore& store = readyLibrary(1);
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();

    cloud::CallGate gate = deviceA().hold(Op::databaseChanges);
    TaskHandle<void> first = spawn(main_, refresh(controller));
    TaskHandle<void> second = spawn(main_, refresh(controller));
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    EXPECT_FALSE(first.isDone());
    onMain([&] { controller.tearDown(); });
    main_.runReady();
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(read([&] { return controller.metadataWaiterCount(); }), 0U);
}

}  // namespace
}  // namespace quillary::cloud_sync
