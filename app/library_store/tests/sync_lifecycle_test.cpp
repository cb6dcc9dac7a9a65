// The sync switch and lifecycle, the account and erase operations, and the transfer claims, on
// real database files with the recording cloud service and virtual time.

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Catalog;
using cloud_sync::CloudEraseError;
using cloud_sync::CloudSyncStatus;

// Drives a store through its sync switch, its account and erase operations, and its per-book
// transfer claims, and compares what each leaves in memory, in the database file and in the
// recording cloud service. Every test but the first begins with syncStore, which loads a library
// and then clears the recorded calls and the count of services made, so later expectations see
// only what the test caused. The tests then force a state through internals or changeInMemory, run
// one operation, and check calls, status, revision and file against each other.
class SyncLifecycleTest : public SyncFixture {
protected:
    // Reads the switch from the file instead of the store, so a change made in memory but not
    // saved shows as a difference. The file must hold a sync state, as the optional is
    // dereferenced unchecked.
    bool enabledInFile() { return loadDirectly().syncState->enabled; }
};

// The table holds all eight combinations of the three flags and three rows without a sync state.
// Only the first row, available, not blocked and switched on, expects true.
TEST_F(SyncLifecycleTest, SyncIsEnabledOnlyWhenAvailableNotBlockedAndSwitchedOn) {
    struct Case {
        bool available;
        bool blocked;
        std::optional<bool> enabled;  // none: no sync state
        bool expected;
    };
    const std::vector<Case> cases = {
        {true, false, true, true},         {true, false, false, false},         {true, true, true, false},
        {true, true, false, false},        {false, false, true, false},         {false, false, false, false},
        {false, true, true, false},        {false, true, false, false},         {true, false, std::nullopt, false},
        {true, true, std::nullopt, false}, {false, false, std::nullopt, false},
    };
    for (const Case& each : cases) {
        // Prints -1 when there is no sync state, so that a failing row of that kind can be told
        // from one whose switch is off, printed as 0.
        SCOPED_TRACE(::testing::Message() << "available " << each.available << ", blocked " << each.blocked
                                          << ", enabled " << (each.enabled ? int(*each.enabled) : -1));
        LibraryStore& store = makeStore(each.available);
        onMain([&] {
            Catalog library;
            if (each.enabled) {
                library.syncState = catalog::LibrarySyncState::create();
                library.syncState->enabled = *each.enabled;
            }
            // The catalog and the blocked flag are set directly, with no load, so
            // isCloudSyncEnabled answers from these values even in a store that was never loaded.
            store.setCatalog(library);
            internals(store).cloudScopeBlocked = each.blocked;
            EXPECT_EQ(store.isCloudSyncEnabled(), each.expected);
        });
    }
}

TEST_F(SyncLifecycleTest, TwoStartsInOneTurnMakeOneServiceAndStartItTwice) {
    LibraryStore& store = syncStore(syncLibrary());
    // Loading a library with sync on does not make the service by itself; the first start does.
    EXPECT_FALSE(internals(store).cloud);
    onMain([&] {
        // The handles go out of scope before the executor is drained, and the two recorded
        // operations show that both tasks still reach the service.
        auto first = spawn(main_, store.startCloudSync());
        auto second = spawn(main_, store.startCloudSync());
        (void)first;
        (void)second;
    });
    main_.run();
    EXPECT_EQ(servicesMade_, 1);
    EXPECT_EQ(internals(store).cloud, cloud_);
    EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"start", "start"}));

    // Not ready, or off: nothing made, nothing started.
    LibraryStore& fresh = makeStore(true);
    // The first half left one service and two calls behind; without this reset the zero
    // expectations below would count them.
    servicesMade_ = 0;
    cloud_->clearCalls();
    run(fresh.startCloudSync());
    run(fresh.syncNow());
    EXPECT_EQ(servicesMade_, 0);
    EXPECT_TRUE(cloud_->calls().empty());
}

// With the switch off, syncNow makes no service. Once on, it starts the service and then asks for
// the pass, in that order. The start is repeated although the toggle has already done one, and the
// service is not made a second time.
TEST_F(SyncLifecycleTest, SyncNowStartsAndAsksForAPassOnlyWhenEnabled) {
    LibraryStore& store = syncStore(syncLibrary(2, false));
    run(store.syncNow());
    EXPECT_EQ(servicesMade_, 0);
    run(store.toggleCloudSync(true));
    cloud_->clearCalls();
    run(store.syncNow());
    EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"start", "syncNow"}));
    EXPECT_EQ(servicesMade_, 1);
}

TEST_F(SyncLifecycleTest, TurningOnIsRefusedWhileBlockedOrUnavailable) {
    {
        LibraryStore& store = syncStore(syncLibrary(2, false));
        // Set after syncStore, which itself expects a store that is not blocked.
        onMain([&] { internals(store).cloudScopeBlocked = true; });
        // A refused toggle must leave the revision and the switch as they were. Only the status
        // gives the reason: environmentChange when blocked, configurationError when cloud sync is
        // unavailable.
        const std::int64_t revision = store.revision().get();
        run(store.toggleCloudSync(true));
        EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::environmentChange);
        EXPECT_EQ(store.revision().get(), revision);
        EXPECT_FALSE(store.catalog().syncState->enabled);
        EXPECT_EQ(servicesMade_, 0);
    }
    {
        LibraryStore& store = syncStore(syncLibrary(2, false), false);
        const std::int64_t revision = store.revision().get();
        run(store.toggleCloudSync(true));
        EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::configurationError);
        EXPECT_EQ(store.revision().get(), revision);
        EXPECT_FALSE(store.catalog().syncState->enabled);
        // Unavailable: nothing starts, syncs, refreshes or erases.
        run(store.startCloudSync());
        run(store.syncNow());
        run(store.handleRemoteNotification());
        // Erasing reports its refusal through the false result. The other three calls return
        // nothing, so the empty call list is what shows that they did nothing.
        EXPECT_FALSE(run(store.eraseCloudData()));
        EXPECT_EQ(servicesMade_, 0);
        EXPECT_TRUE(cloud_->calls().empty());
    }
    {
        // Turning off while blocked still saves the switch.
        LibraryStore& store = syncStore(syncLibrary(2, true));
        onMain([&] { internals(store).cloudScopeBlocked = true; });
        run(store.toggleCloudSync(false));
        EXPECT_FALSE(store.catalog().syncState->enabled);
        EXPECT_FALSE(enabledInFile());
        EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::off);
    }
}

TEST_F(SyncLifecycleTest, TurningOnAndOffSavesStartsAndStops) {
    LibraryStore& store = syncStore(syncLibrary(2, false));
    run(store.toggleCloudSync(true));
    EXPECT_TRUE(enabledInFile());
    EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"start"}));
    // Moves the status away from what turning on left, so the off seen at the end must come from
    // turning off.
    onMain([&] { internals(store).cloudStatus = CloudSyncStatus::current; });
    run(store.toggleCloudSync(false));
    EXPECT_FALSE(enabledInFile());
    // The list has grown since syncStore cleared it, so it still begins with the start from
    // turning on.
    EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::off);
    EXPECT_FALSE(store.errorMessage().get());
}

// A failed save is handled differently each way. Turning on puts the switch back to off and makes
// no service. Turning off keeps the switch off in memory and still stops the service, although the
// file goes on saying on. Both end with storageError as the status and without an error message.
TEST_F(SyncLifecycleTest, AFailingSaveGivesStorageErrorPuttingEnabledBackAndStopsTheServiceAnyway) {
    LibraryStore& store = syncStore(syncLibrary(2, false));
    // Added after the load and in memory only, so the file keeps its earlier readable content and
    // enabledInFile can still be asked.
    changeInMemory([](Catalog& catalog) { catalog.removedDownloads[bookUUID(1)] = unwritableRecord(); });
    run(store.toggleCloudSync(true));
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::storageError);
    EXPECT_FALSE(store.catalog().syncState->enabled);  // put back
    EXPECT_FALSE(store.isCloudSyncEnabled());
    EXPECT_EQ(servicesMade_, 0);
    EXPECT_FALSE(enabledInFile());
    EXPECT_FALSE(store.errorMessage().get());

    // On, with a running service; then turning off fails to save.
    LibraryStore& running = syncStore(syncLibrary(2, true));
    run(running.startCloudSync());
    // Drops the start just made, leaving only what turning off does.
    cloud_->clearCalls();
    changeInMemory([](Catalog& catalog) { catalog.removedDownloads[bookUUID(1)] = unwritableRecord(); });
    run(running.toggleCloudSync(false));
    EXPECT_EQ(running.cloudStatus().get(), CloudSyncStatus::storageError);
    EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"stop"}));
    EXPECT_FALSE(running.catalog().syncState->enabled);  // stays off in memory
    // The file keeps the last state that was saved, so it says on while memory says off.
    EXPECT_TRUE(enabledInFile());
    EXPECT_FALSE(running.errorMessage().get());
}

// A push that comes before any service exists returns without making one, even with sync on. Later
// the push lasts exactly as long as the service's refresh: at 24,999 ms of 25 s the task is still
// open, and one more millisecond ends it.
TEST_F(SyncLifecycleTest, APushWaitsForTheRefreshOnlyOnceTheServiceExists) {
    LibraryStore& store = syncStore(syncLibrary());
    run(store.handleRemoteNotification());
    EXPECT_EQ(servicesMade_, 0);
    EXPECT_TRUE(cloud_->calls().empty());

    run(store.startCloudSync());
    cloud_->clearCalls();
    cloud_->refreshDuration = std::chrono::seconds(25);
    // Spawned instead of run, so the test can stop in the middle of the refresh and look at the
    // task.
    TaskHandle<void> push = spawn(main_, store.handleRemoteNotification());
    main_.runReady();
    EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"refreshMetadata"}));
    main_.advance(std::chrono::milliseconds(24'999));
    EXPECT_FALSE(push.isDone());
    main_.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(push.isDone());
    push.result();

    // Sync off: the service exists but is not asked.
    run(store.setSyncEnabled(false));
    // Whatever switching off asked of the service is dropped here, so the empty list below speaks
    // for the push alone.
    cloud_->clearCalls();
    run(store.handleRemoteNotification());
    EXPECT_TRUE(cloud_->calls().empty());
}

// With sync on, a failed erase returns false, shows a message and starts the service again. A
// different account gets its own advice about choosing the server or folder, while an unavailable
// service and a plain system error such as ECONNRESET share the general text.
TEST_F(SyncLifecycleTest, EraseShowsItsMessagesAndRestartsSyncOnFailure) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"different account", std::make_exception_ptr(CloudEraseError::differentAccount()),
         "Choose the sync server or folder this library uses to erase its data there."},
        {"unavailable", std::make_exception_ptr(CloudEraseError::unavailable()),
         "The library's data could not be erased. Check the connection and the sync settings, then try again."},
        {"connection", std::make_exception_ptr(std::system_error(ECONNRESET, std::generic_category())),
         "The library's data could not be erased. Check the connection and the sync settings, then try again."},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        LibraryStore& store = syncStore(syncLibrary(2, true));
        cloud_->failNext("eraseCloudData", each.error);
        EXPECT_FALSE(run(store.eraseCloudData()));
        EXPECT_EQ(store.errorMessage().get(), std::optional<std::string>(each.message));
        // The service kept sync on: it starts again.
        EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"eraseCloudData", "start"}));
        // The erase makes the service, as nothing had started it before, and the restart uses that
        // same one.
        EXPECT_EQ(servicesMade_, 1);
        // The erased status belongs to success; showing it here would tell the person the data is
        // gone although the erase failed.
        EXPECT_NE(store.cloudStatus().get(), CloudSyncStatus::cloudErased);
    }
}

// Erasing needs a service but not a running sync, so with the switch off the store makes one and
// calls eraseCloudData with no start before or after it.
TEST_F(SyncLifecycleTest, EraseWhileSyncIsOffMakesTheServiceWithoutStartingIt) {
    LibraryStore& store = syncStore(syncLibrary(2, false));
    EXPECT_TRUE(run(store.eraseCloudData()));
    EXPECT_EQ(servicesMade_, 1);
    EXPECT_EQ(cloud_->operations(), std::vector<std::string>{"eraseCloudData"});
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::cloudErased);
    EXPECT_FALSE(store.errorMessage().get());
    // The same service erases again; a failure with sync off does not start it.
    cloud_->failNext("eraseCloudData", std::make_exception_ptr(CloudEraseError::unavailable()));
    EXPECT_FALSE(run(store.eraseCloudData()));
    EXPECT_EQ(servicesMade_, 1);
    EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"eraseCloudData", "eraseCloudData"}));

    // Blocked: refused, nothing shown.
    onMain([&] { internals(store).cloudScopeBlocked = true; });
    // Clears any message left by the failed erase above, so that one seen afterwards could come
    // only from the blocked attempt.
    onMain([&] { internals(store).errorMessage = std::nullopt; });
    EXPECT_FALSE(run(store.eraseCloudData()));
    // Still the two erases from before; the refused attempt added no call.
    EXPECT_EQ(cloud_->calls().size(), 2u);
    EXPECT_FALSE(store.errorMessage().get());
}

// The count joins the books that have a removal record with the unavailable ones, limited to books
// in the catalog. Book 1 comes from its record and book 2 from the unavailable set, while 9 and 8
// are not in this library of three, which gives 2. The refusal comes before the service is stopped
// or the account forgotten.
TEST_F(SyncLifecycleTest, UseCurrentAccountIsRefusedWhileBooksAreOnlyInTheCloud) {
    LibraryStore& store = syncStore(syncLibrary(3));
    // In another status useCurrentAccount returns early, and the refusal would never be reached.
    onMain([&] { internals(store).cloudStatus = CloudSyncStatus::differentAccount; });
    changeInMemory([](Catalog& catalog) {
        catalog.removedDownloads[bookUUID(1)] = catalog::RemovedDownload::make("account", catalog::BookFormat::pdf);
        // A record of a book no longer in the catalog does not count.
        catalog.removedDownloads[bookUUID(9)] = catalog::RemovedDownload::make("account", catalog::BookFormat::pdf);
    });
    onMain([&] { internals(store).unavailableBookIDs = std::set<UUID>{bookUUID(2), bookUUID(8)}; });
    EXPECT_EQ(store.cloudOnlyBookCount(), 2);
    // A copy and not a reference, as the comparison below needs the state from before the call.
    const catalog::LibrarySyncState before = *store.catalog().syncState;
    const std::int64_t revision = store.revision().get();
    run(store.useCurrentAccount());
    EXPECT_EQ(store.errorMessage().get(),
              std::optional<std::string>("Some books are stored only in the previous account's cloud. Download them "
                                         "with that account before switching."));
    EXPECT_EQ(*store.catalog().syncState, before);
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_TRUE(cloud_->calls().empty());

    // Both marks on one book count once.
    onMain([&] { internals(store).unavailableBookIDs = std::set<UUID>{bookUUID(1)}; });
    // Book 1 still has its record from above and is now unavailable too; adding up the marks would
    // give 2.
    EXPECT_EQ(store.cloudOnlyBookCount(), 1);
}

// Taking the current account stops the service, forgets the stored account ID in memory and in the
// file, and starts the service again. The switch stays on throughout, so only the binding to the
// old account is lost.
TEST_F(SyncLifecycleTest, UseCurrentAccountStopsRebindsAndStarts) {
    LibraryStore& store = syncStore(syncLibrary(2));
    run(store.startCloudSync());
    cloud_->clearCalls();
    // Only in the differentAccount state.
    run(store.useCurrentAccount());
    EXPECT_TRUE(cloud_->calls().empty());
    EXPECT_EQ(store.catalog().syncState->accountID, std::optional<std::string>("account"));

    onMain([&] { internals(store).cloudStatus = CloudSyncStatus::differentAccount; });
    run(store.useCurrentAccount());
    EXPECT_EQ(cloud_->operations(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_FALSE(store.catalog().syncState->accountID);
    EXPECT_TRUE(store.catalog().syncState->enabled);
    EXPECT_FALSE(loadDirectly().syncState->accountID);

    // A failed rebind: storage error, not started again.
    cloud_->clearCalls();
    // Set again because the switch above may have moved the status, and another one would end the
    // call before the save is tried.
    onMain([&] { internals(store).cloudStatus = CloudSyncStatus::differentAccount; });
    // A record the database cannot encode, of a book no longer in the catalog: not cloud-only, but
    // the write fails.
    changeInMemory([](Catalog& catalog) { catalog.removedDownloads[bookUUID(9)] = unwritableRecord(); });
    run(store.useCurrentAccount());
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::storageError);
    // The stop comes before the save, so it is recorded even though the save fails. The start that
    // follows a successful save is missing.
    EXPECT_EQ(cloud_->operations(), std::vector<std::string>{"stop"});
}

// ---- Transfer claims --------------------------------------------------------------------------

TEST_F(SyncLifecycleTest, ASecondClaimIsRefusedUntilTheFirstEnds) {
    LibraryStore& store = syncStore(syncLibrary(2));
    onMain([&] {
        // beginTransfer tests and claims in one step: true means the caller holds the book until
        // endTransfer, false means it got nothing. Claims are kept per book, so book 2 is free
        // while book 1 is held.
        EXPECT_TRUE(store.beginTransfer(bookUUID(1)));
        EXPECT_FALSE(store.beginTransfer(bookUUID(1)));
        EXPECT_TRUE(store.beginTransfer(bookUUID(2)));
        EXPECT_EQ(store.transferringBookIDs().get(), (std::set<UUID>{bookUUID(1), bookUUID(2)}));
        EXPECT_TRUE(store.canStartTransfer(bookUUID(1)));  // the claim itself does not stop the test
        store.endTransfer(bookUUID(1));
        store.endTransfer(bookUUID(1));  // again: nothing
        EXPECT_TRUE(store.beginTransfer(bookUUID(1)));
        EXPECT_FALSE(store.beginTransfer(bookUUID(7)));  // no such book
    });
}

// Removing, requesting and deleting each keep a set of books, and a book in any of them can be
// neither tested as free nor claimed. The holders are switched on and off in turn, so each set is
// seen to refuse by itself while book 2 stays free.
TEST_F(SyncLifecycleTest, TransfersAreRefusedWhileAnotherOperationHoldsTheBook) {
    LibraryStore& store = syncStore(syncLibrary(2));
    // Each function replaces its whole set, with book 1 alone or with nothing, so one holder does
    // not carry over into the next round.
    const std::vector<std::pair<const char*, std::function<void(bool)>>> holders = {
        {"removing",
         [&](bool on) { internals(store).removingDownloadIDs = on ? std::set<UUID>{bookUUID(1)} : std::set<UUID>{}; }},
        {"requesting",
         [&](bool on) {
             internals(store).requestingDownloadIDs = on ? std::set<UUID>{bookUUID(1)} : std::set<UUID>{};
         }},
        {"deleting",
         [&](bool on) { internals(store).deletingIDs = on ? std::set<UUID>{bookUUID(1)} : std::set<UUID>{}; }},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.first);
        const std::function<void(bool)>& hold = holder.second;
        onMain([&] {
            hold(true);
            EXPECT_FALSE(store.canStartTransfer(bookUUID(1)));
            EXPECT_FALSE(store.beginTransfer(bookUUID(1)));
            EXPECT_TRUE(store.canStartTransfer(bookUUID(2)));
            hold(false);
            EXPECT_TRUE(store.canStartTransfer(bookUUID(1)));
        });
    }
}

// A removal record outranks other news about the book's file. While it stands, transfers are
// refused, markFileAvailable leaves the unavailable mark in place, and markCloudOnly returns false
// without writing a record of its own over it.
TEST_F(SyncLifecycleTest, ARemovedDownloadRecordRefusesTransfersAvailabilityAndCloudOnly) {
    LibraryStore& store = syncStore(syncLibrary(2));
    const catalog::RemovedDownload record = catalog::RemovedDownload::make("account", catalog::BookFormat::pdf);
    changeInMemory([&](Catalog& catalog) { catalog.removedDownloads[bookUUID(1)] = record; });
    onMain([&] {
        internals(store).unavailableBookIDs = std::set<UUID>{bookUUID(1)};
        // Marking a file available normally raises this number by one, so an unchanged value shows
        // that the call was ignored.
        const std::int64_t generation = store.assetGeneration().get();
        EXPECT_FALSE(store.canStartTransfer(bookUUID(1)));
        EXPECT_FALSE(store.beginTransfer(bookUUID(1)));
        store.markFileAvailable(bookUUID(1));
        EXPECT_EQ(store.assetGeneration().get(), generation);
        EXPECT_TRUE(store.unavailableBookIDs().get().contains(bookUUID(1)));
        EXPECT_FALSE(store.markCloudOnly(bookUUID(1)));
        EXPECT_EQ(store.catalog().removedDownloads.at(bookUUID(1)), record);
        EXPECT_TRUE(store.transferringBookIDs().get().empty());

        // A removal under way also keeps the file state.
        internals(store).removingDownloadIDs = std::set<UUID>{bookUUID(2)};
        // Book 2 has no record, so it is the removal in progress alone that makes the next call
        // leave its mark.
        internals(store).unavailableBookIDs = std::set<UUID>{bookUUID(2)};
        store.markFileAvailable(bookUUID(2));
        EXPECT_EQ(store.assetGeneration().get(), generation);
        EXPECT_TRUE(store.unavailableBookIDs().get().contains(bookUUID(2)));
    });
}

// A file that is here again settles everything open about its book: the offered, approved and
// declined cellular downloads, the unavailable and unmeasurable marks, and the cover failure. Book
// 2 sits in three of the same sets and has to stay in each.
TEST_F(SyncLifecycleTest, AFileAvailableAgainForgetsCellularOffersAndClearsItsMarks) {
    LibraryStore& store = syncStore(syncLibrary(2));
    const catalog::SyncAsset asset{std::string(64, 'a'), 3, catalog::BookFormat::pdf, {}};
    onMain([&] {
        store.cellularDownloads().pending.set({{bookUUID(1), asset}, {bookUUID(2), asset}});
        store.cellularDownloads().approved.set({{bookUUID(1), asset}});
        store.cellularDownloads().declined.set({{bookUUID(1), asset}});
        internals(store).unavailableBookIDs = std::set<UUID>{bookUUID(1), bookUUID(2)};
        internals(store).unmeasurableBookIDs = std::set<UUID>{bookUUID(1)};
        internals(store).coverFailures = {bookUUID(1), bookUUID(2)};
        const std::int64_t generation = store.assetGeneration().get();

        store.markFileAvailable(bookUUID(1));
        EXPECT_EQ(store.cellularDownloads().pending.get().size(), 1u);
        EXPECT_TRUE(store.cellularDownloads().pending.get().contains(bookUUID(2)));
        EXPECT_TRUE(store.cellularDownloads().approved.get().empty());
        EXPECT_TRUE(store.cellularDownloads().declined.get().empty());
        EXPECT_EQ(store.unavailableBookIDs().get(), std::set<UUID>{bookUUID(2)});
        // One step for the one call, however many marks it cleared.
        EXPECT_EQ(store.assetGeneration().get(), generation + 1);
        EXPECT_TRUE(store.unmeasurableBookIDs().get().empty());
        EXPECT_EQ(internals(store).coverFailures, std::set<UUID>{bookUUID(2)});
    });
}

// Three refusals come first: book 1 is open, book 2 is being requested, book 9 does not exist.
// Book 3 is free and gets a committed record with the account from the sync state, the book's own
// format and no asset.
TEST_F(SyncLifecycleTest, MarkCloudOnlyRecordsACommittedRemovalUnlessTheBookIsOpenOrRequested) {
    LibraryStore& store = syncStore(syncLibrary(3));
    onMain([&] {
        store.openReader(bookUUID(1));
        EXPECT_FALSE(store.markCloudOnly(bookUUID(1)));
        internals(store).requestingDownloadIDs = std::set<UUID>{bookUUID(2)};
        EXPECT_FALSE(store.markCloudOnly(bookUUID(2)));
        EXPECT_FALSE(store.markCloudOnly(bookUUID(9)));  // no such book
        EXPECT_TRUE(store.catalog().removedDownloads.empty());

        const std::int64_t revision = store.revision().get();
        EXPECT_TRUE(store.markCloudOnly(bookUUID(3)));
        const catalog::RemovedDownload& record = store.catalog().removedDownloads.at(bookUUID(3));
        EXPECT_TRUE(record.isCommitted);
        EXPECT_EQ(record.accountID, "account");
        EXPECT_FALSE(record.asset);
        EXPECT_EQ(record.format, catalog::BookFormat::pdf);
        EXPECT_EQ(store.revision().get(), revision);     // the caller saves
        EXPECT_FALSE(store.markCloudOnly(bookUUID(3)));  // already recorded
    });

    // Without a sync state the account is empty.
    changeInMemory([](Catalog& catalog) { catalog.syncState.reset(); });
    onMain([&] {
        internals(store).requestingDownloadIDs = std::set<UUID>{};
        // Book 2 was refused above only because of its request; with that set emptied it is
        // accepted.
        EXPECT_TRUE(store.markCloudOnly(bookUUID(2)));
        EXPECT_EQ(store.catalog().removedDownloads.at(bookUUID(2)).accountID, "");
    });
}

}  // namespace
}  // namespace quillary::library_store::testing
