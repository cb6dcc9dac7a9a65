// The engine's events handed to a started controller over a real store (FailingSyncHost where a
// store call must fail): the engine state, account changes, deleted zones, fetched records and
// deletions, saved records and failed saves by code, and what a failing step leaves undone.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/cloud_sync/cloud_record_coders.h"
#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/pass_fixture.h"
#include "core/sync_state/catalog_error.h"

namespace quillary::cloud_sync {
namespace {

using catalog::LibrarySyncState;
using catalog::SyncDocument;
using cloud::CloudError;
using library_store::LibraryStore;
namespace event = cloud::event;

// Each test calls started() for a controller with an engine, sends it events through handle(),
// then checks what state(), status() and queued() show in the store, the host and the engine. Most
// helpers need the controller to exist, so started() comes first. Tests that loop over cases call
// TearDown() and SetUp() themselves to get a new controller for each case.
class CloudSyncEventTest : public testing::PassFixture {
protected:
    void SetUp() override {
        PassFixture::SetUp();
        // Set in SetUp() and not in the tests, so a case that rebuilds the fixture halfway through
        // a test gets counted passes again.
        countedPasses_ = true;
    }

    // A started controller (passes and resets counted) over a library of one book, with two
    // more documents pending: "tag.a" and "tag.b".
    CloudSyncController& started() {
        LibraryStore& store = syncStore(syncLibrary(1, true));
        CloudSyncController& controller = startedController(store);
        // These edits are made after the start, through the store, so the documents carry this
        // library's own stamps and lie in its pending set when a test's event arrives.
        changeState([](LibrarySyncState& state) {
            state.setEncodedField(std::string("a"), "name", "tag.a");
            state.setEncodedField(std::string("b"), "name", "tag.b");
        });
        return controller;
    }

    // Runs the event's handling to its end and then whatever it left ready on the main loop, so
    // the checks that follow see the final result. The event is sent as if from the controller's
    // present engine, which must exist because it is dereferenced here.
    void handle(CloudSyncController& controller, cloud::SyncEvent e) {
        run(controller.handleEvent(std::move(e), *controller.engine()));
        main_.runReady();
    }

    cloud::RecordID recordID(const std::string& name) { return {name, scope().metadataZone}; }
    // Reads controller_, so this and recordID(), which builds on it, can be used only after
    // started().
    const CloudSyncScope& scope() { return controller_->scope(); }

    // A document as another device wrote it: its own device id and a later counter.
    static SyncDocument remoteDocument(const std::string& id, const std::string& value, std::int64_t counter = 1000) {
        // A throwaway state gives the document its stamps. The counter is set before the field
        // because the field's edit is what uses it. With counters such as 1000 or 5000 the remote
        // edit counts as later than the few edits a test makes locally.
        LibrarySyncState other = LibrarySyncState::create();
        other.counter = counter;
        other.setEncodedField(value, "name", id);
        return other.documents.at(id);
    }
    // The LibraryItem of a document as the cloud hands it back, with a change tag.
    cloud::Record item(const SyncDocument& document, const std::string& tag = "t1") {
        // The last argument is an empty state, so nothing the test's store holds under this name
        // finds its way into the record. The tag is set afterwards, which lets a test tell one
        // cloud copy of a document from another.
        cloud::Record record = CloudSyncController::makeLibraryItem(recordID(document.id), encodeCloudPayload(document),
                                                                    LibrarySyncState());
        record.changeTag = tag;
        return record;
    }

    // The save-record changes the engine holds, by name.
    std::set<std::string> queued(CloudSyncController& controller) {
        // A set drops order and repeats, so the tests can ask only whether a name is queued, not
        // how often or where. The loop takes the name of each pending change without looking at
        // its kind.
        std::set<std::string> names;
        onMain([&] {
            for (const cloud::PendingRecordZoneChange& change : controller.engine()->state().pendingRecordZoneChanges())
                names.insert(change.recordID.recordName);
        });
        return names;
    }
    void clearQueued(CloudSyncController& controller) {
        onMain([&] {
            cloud::SyncEngine::State& state = controller.engine()->state();
            // The list is copied first, so the removal does not walk the same list it is emptying.
            const std::vector<cloud::PendingRecordZoneChange> all = state.pendingRecordZoneChanges();
            state.removePendingRecordZoneChanges(all);
        });
    }
    CloudSyncStatus status() {
        return read([&] { return host_->cloudStatus(); });
    }
    // Gives an event with a single failed save. Tests that depend on the order of failures push
    // more entries behind it, since the controller takes them within one event.
    static event::SentRecordZoneChanges failedSave(cloud::Record record, CloudError error) {
        event::SentRecordZoneChanges sent;
        sent.failedRecordSaves.push_back({std::move(record), std::move(error)});
        return sent;
    }
};

TEST_F(CloudSyncEventTest, AStateUpdateIsStoredUnlessAReplacedEngineSendsIt) {
    CloudSyncController& controller = started();
    // Holding the first engine keeps it alive after the controller drops it. It can then still be
    // named as the sender, and the new engine cannot turn up at the same address and make the
    // comparison below meaningless.
    const std::shared_ptr<cloud::SyncEngine> first = controller.engine();
    handle(controller, event::StateUpdate{cloud::StateSerialization()});
    ASSERT_TRUE(state().engineState);
    EXPECT_EQ(*state().engineState, cloud::StateSerialization().toJSONBytes());

    // The stored state is cleared before the restart, so anything found at the end could only have
    // been written by the old engine's late event.
    changeState([](LibrarySyncState& state) { state.engineState.reset(); });
    onMain([&] { controller.tearDown(); });
    main_.runReady();
    run(controller.start());
    main_.runReady();
    ASSERT_TRUE(controller.isStarted());
    ASSERT_NE(controller.engine(), first);
    // Calls handleEvent() directly because handle() would name the present engine as the sender.
    // The event is the same one that was stored above; only the sender differs.
    run(controller.handleEvent(event::StateUpdate{cloud::StateSerialization()}, *first));
    main_.runReady();
    EXPECT_FALSE(state().engineState);
}

// A case without a status must leave the controller as it was. The others must stop sync and show
// their status, and all but the unknown kind must then have a path monitor and an account
// observer, so that a later change can start sync again.
TEST_F(CloudSyncEventTest, AccountChangesStopSyncWithTheirStatusAndMonitorsBackButForAnUnknownKind) {
    using Kind = event::AccountChange::Kind;
    struct Case {
        const char* name;
        Kind kind;
        std::optional<std::string> user;
        bool unbound;
        std::optional<CloudSyncStatus> status;  // none: nothing changes
        bool monitors;
    };
    // The library is bound to "account", so only a sign-in of that user passes. The value 9 names
    // no enumerator and stands for a kind the controller does not know: it ends as unavailable
    // with the monitors left off.
    const std::vector<Case> cases = {
        {"sign-in of the bound user", Kind::signIn, "account", false, std::nullopt, true},
        {"sign-in of another user", Kind::signIn, "someone", false, CloudSyncStatus::differentAccount, true},
        {"sign-in while unbound", Kind::signIn, "account", true, CloudSyncStatus::differentAccount, true},
        {"sign-out", Kind::signOut, std::nullopt, false, CloudSyncStatus::unavailable, true},
        {"switch", Kind::switchAccounts, "someone", false, CloudSyncStatus::differentAccount, true},
        {"unknown kind", static_cast<Kind>(9), std::nullopt, false, CloudSyncStatus::unavailable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSyncController& controller = started();
        // With no stored account there is nothing for the user to match, so even "account" is
        // treated as a different one.
        if (c.unbound) changeState([](LibrarySyncState& state) { state.accountID.reset(); });
        const CloudSyncStatus before = status();
        // The generation is noted before the event, so the case that changes nothing can show that
        // no teardown took place, not even one followed by a quick restart.
        const std::int64_t generation = controller.generation();
        event::AccountChange change{c.kind, std::nullopt, std::nullopt};
        if (c.user) change.currentUser = cloud::RecordID{*c.user, cloud::ZoneID{"_defaultZone"}};
        // Monitors made again report no network, so nothing restarts sync behind the check.
        nextPath_ = NetworkPath{false, false, false};
        handle(controller, change);
        if (!c.status) {
            EXPECT_TRUE(controller.isStarted());
            EXPECT_EQ(controller.generation(), generation);
            EXPECT_EQ(status(), before);
        } else {
            EXPECT_FALSE(controller.isStarted());
            EXPECT_EQ(status(), *c.status);
        }
        EXPECT_EQ(controller.hasMonitor(), c.monitors);
        EXPECT_EQ(controller.hasAccountObserver(), c.monitors);
        // Gives the next case an untouched store and controller. After the last case it leaves a
        // complete fixture behind, which the framework's own TearDown() then takes down.
        TearDown();
        SetUp();
    }
}

// The counted reset handler stands in for the real reset, so the controller keeps its engine and
// one test can send three events in a row. The count goes 0 for a foreign zone, 1 when the assets
// zone follows a foreign one, and 2 after the last event.
TEST_F(CloudSyncEventTest, DeletingEitherLibraryZoneResetsAndAnotherZoneChangesNothing) {
    CloudSyncController& controller = started();
    handle(controller, event::FetchedDatabaseChanges{{}, {cloud::ZoneID{"Elsewhere"}}});
    EXPECT_EQ(resets_, 0);
    EXPECT_TRUE(controller.isStarted());
    handle(controller, event::FetchedDatabaseChanges{{}, {cloud::ZoneID{"Elsewhere"}, scope().assetsZone}});
    EXPECT_EQ(resets_, 1);
    // Only the first library zone counts.
    handle(controller, event::FetchedDatabaseChanges{{}, {scope().metadataZone, scope().assetsZone}});
    // The last event names both library zones, yet the count rises from 1 to 2 and not to 3: one
    // event gives at most one reset.
    EXPECT_EQ(resets_, 2);
}

TEST_F(CloudSyncEventTest, ARealResetAfterAZoneDeletionGivesCloudReset) {
    CloudSyncController& controller = started();
    onMain([&] { controller.setCloudResetHandler({}); });
    handle(controller, event::FetchedDatabaseChanges{{}, {scope().metadataZone}});
    EXPECT_EQ(status(), CloudSyncStatus::cloudReset);
    EXPECT_FALSE(controller.isStarted());
    EXPECT_FALSE(state().enabled);
}

TEST_F(CloudSyncEventTest, FetchedRecordsOfOtherZonesAreIgnoredAndAPassFollowsTwoSecondsLater) {
    CloudSyncController& controller = started();
    const SyncDocument kept = remoteDocument("tag.new", "new");
    cloud::Record other = item(remoteDocument("tag.other", "other"));
    // This record has a valid payload and differs from the accepted one only in its document and
    // zone, so the zone is what keeps it out.
    other.recordID.zoneID = cloud::ZoneID{"Elsewhere"};
    // The start may already have run passes, so the count is compared with this value and not with
    // zero.
    const int passes = passes_;
    handle(controller, event::FetchedRecordZoneChanges{{other, item(kept, "t7")}, {}});
    const LibrarySyncState after = state();
    ASSERT_TRUE(after.documents.contains("tag.new"));
    // The store had no document under this id, so the merge must give exactly what the other
    // device wrote.
    EXPECT_EQ(after.documents.at("tag.new"), kept);
    EXPECT_FALSE(after.documents.contains("tag.other"));
    EXPECT_EQ(after.systemFields.at("tag.new"), cloud::encodeSystemFields(item(kept, "t7")));
    EXPECT_TRUE(controller.hasDebounceTask());
    // The delay is bracketed: nothing at 1.9 seconds, and exactly one pass by 2.1 seconds.
    advance(1.9);
    EXPECT_EQ(passes_, passes);
    advance(0.2);
    EXPECT_EQ(passes_, passes + 1);
}

// The bad record sits between two good ones, and neither may be stored. That holds only if the
// whole event is decoded before any of it is merged. A newer version also tears the controller
// down, while an unreadable payload only sets the status.
TEST_F(CloudSyncEventTest, ARecordOfANewerVersionOrAnUnreadablePayloadMergesNothingOfTheEvent) {
    struct Case {
        const char* name;
        bool newer;  // else a payload that is no document
        CloudSyncStatus status;
        bool tornDown;
    };
    for (const Case& c : {Case{"version 2", true, CloudSyncStatus::newerVersion, true},
                          Case{"no document", false, CloudSyncStatus::storageError, false}}) {
        SCOPED_TRACE(c.name);
        CloudSyncController& controller = started();
        cloud::Record bad = item(remoteDocument("tag.bad", "bad"));
        if (c.newer) {
            bad.set("version", std::int64_t{2});
        } else {
            // The two bytes open an object and then break off, so they cannot be parsed as JSON,
            // while the record's version stays as it was made.
            bad.set("payload", Bytes{'{', 'x'});
        }
        const LibrarySyncState before = state();
        handle(controller,
               event::FetchedRecordZoneChanges{
                   {item(remoteDocument("tag.one", "one")), bad, item(remoteDocument("tag.two", "two"))}, {}});
        const LibrarySyncState after = state();
        EXPECT_FALSE(after.documents.contains("tag.one"));
        EXPECT_FALSE(after.documents.contains("tag.two"));
        // The equal count also covers the bad record itself, which the two name checks before it
        // do not mention.
        EXPECT_EQ(after.documents.size(), before.documents.size());
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(!controller.isStarted(), c.tornDown);
        // No delayed pass may be waiting, since the event brought nothing into the store for a
        // pass to work on.
        EXPECT_FALSE(controller.hasDebounceTask());
        TearDown();
        SetUp();
    }
}

// A deletion in the cloud does not delete the local document. The document is made pending and
// queued so that it is uploaded again, and its system fields go because they describe a record
// that no longer exists there.
TEST_F(CloudSyncEventTest, AFetchedDeletionQueuesTheDocumentAgainWithoutItsSystemFields) {
    CloudSyncController& controller = started();
    const std::string book = catalog::bookDocumentID(library_store::testing::bookUUID(1));
    changeState([&](LibrarySyncState& state) {
        // Pending is emptied and made-up system fields are planted, and the engine's queue is
        // cleared below. Whatever is pending, missing or queued afterwards is then the work of the
        // event.
        state.pending = {};
        state.systemFields.mutate().insert_or_assign(book, Bytes{1, 2, 3});
    });
    clearQueued(controller);
    handle(controller, event::FetchedRecordZoneChanges{{}, {cloud::RecordDeletion{recordID(book), "LibraryItem"}}});
    const LibrarySyncState after = state();
    ASSERT_TRUE(after.documents.contains(book));
    EXPECT_FALSE(after.documents.at(book).isDeleted());
    EXPECT_TRUE(after.pending.contains(book));
    EXPECT_FALSE(after.systemFields.contains(book));
    EXPECT_TRUE(queued(controller).contains(book));
    EXPECT_TRUE(controller.hasDebounceTask());
}

TEST_F(CloudSyncEventTest, LimitExceededShrinksTheBudgetToTheFloorAndStaysWithoutAStatus) {
    CloudSyncController& controller = started();
    const CloudSyncStatus before = status();
    std::vector<std::int64_t> limits;
    for (int n = 0; n < 6; ++n) {
        handle(controller, failedSave(item(remoteDocument("tag.a", "a")), CloudError::limitExceeded()));
        limits.push_back(controller.batchByteLimit());
    }
    // From 750,000 each failure halves the limit: 375,000, 187,500, 93,750. Half of that would be
    // 46,875, under the floor, so the fifth failure gives 65,536 and the sixth leaves it there.
    EXPECT_EQ(limits, (std::vector<std::int64_t>{750'000, 375'000, 187'500, 93'750, 65'536, 65'536}));
    EXPECT_EQ(status(), before);
    // The save goes back to the queue with a smaller budget, so there is no timed retry and no
    // status for the user to see.
    EXPECT_FALSE(controller.hasRetryTask());
    EXPECT_TRUE(queued(controller).contains("tag.a"));
}

// The same error has two meanings. With no success on record the zone was simply never made, so it
// is queued for saving along with the record. Once a sync has succeeded, the zone must have been
// deleted, and the controller resets.
TEST_F(CloudSyncEventTest, ZoneNotFoundMakesTheZoneBeforeAFirstSuccessAndResetsAfterOne) {
    CloudSyncController& controller = started();
    onMain([&] { controller.setCloudResetHandler({}); });
    onMain([&] {
        // Starting may have queued zone saves of its own. They are removed so that the exact list
        // compared below holds only what the error added.
        cloud::SyncEngine::State& engine = controller.engine()->state();
        const std::vector<cloud::PendingDatabaseChange> all = engine.pendingDatabaseChanges();
        engine.removePendingDatabaseChanges(all);
    });
    clearQueued(controller);
    const CloudSyncStatus before = status();
    handle(controller, failedSave(item(remoteDocument("tag.a", "a")), CloudError::zoneNotFound()));
    EXPECT_EQ(status(), before);
    EXPECT_TRUE(controller.isStarted());
    const std::vector<cloud::PendingDatabaseChange> zones =
        read([&] { return controller.engine()->state().pendingDatabaseChanges(); });
    EXPECT_EQ(
        zones,
        (std::vector<cloud::PendingDatabaseChange>{cloud::PendingDatabaseChange::saveZone(scope().metadataZone)}));
    EXPECT_TRUE(queued(controller).contains("tag.a"));

    // A recorded success is the only thing changed between the two halves of the test, and it is
    // what turns the error into a reset.
    changeState([](LibrarySyncState& state) { state.lastSuccess = Date(1000.0); });
    event::SentRecordZoneChanges sent = failedSave(item(remoteDocument("tag.a", "a")), CloudError::zoneNotFound());
    // What follows the reset in the same event is dropped.
    sent.failedRecordSaves.push_back({item(remoteDocument("tag.b", "b")), CloudError::limitExceeded()});
    handle(controller, sent);
    EXPECT_EQ(status(), CloudSyncStatus::cloudReset);
    EXPECT_FALSE(controller.isStarted());
    // Had the second failure been handled, the limit would be below the default, as each
    // limitExceeded lowers it.
    EXPECT_EQ(controller.batchByteLimit(), CloudSyncController::defaultBatchByteLimit);
}

TEST_F(CloudSyncEventTest, ASavedRecordLeavesPendingUnlessEditedWhileInFlight) {
    CloudSyncController& controller = started();
    const LibrarySyncState before = state();
    // Both records are built from the documents before the edit to "tag.b", as if they had been
    // sent and the edit came while they were on their way. The saved copy of "tag.b" is therefore
    // older than the stored one.
    const cloud::Record a = item(before.documents.at("tag.a"), "ta");
    const cloud::Record b = item(before.documents.at("tag.b"), "tb");
    changeState([](LibrarySyncState& state) { state.setEncodedField(std::string("edited"), "name", "tag.b"); });
    clearQueued(controller);
    handle(controller, event::SentRecordZoneChanges{{a, b}, {}, {}, {}});
    const LibrarySyncState after = state();
    EXPECT_FALSE(after.pending.contains("tag.a"));
    EXPECT_TRUE(after.pending.contains("tag.b"));
    EXPECT_EQ(after.systemFields.at("tag.a"), cloud::encodeSystemFields(a));
    // The system fields are taken for "tag.b" too, even though it stays pending: the cloud did
    // accept that copy, and the next save has to build on it.
    EXPECT_EQ(after.systemFields.at("tag.b"), cloud::encodeSystemFields(b));
    EXPECT_TRUE(queued(controller).contains("tag.b"));
    EXPECT_FALSE(queued(controller).contains("tag.a"));
}

TEST_F(CloudSyncEventTest, TwoServerRecordChangesAreMergedInOneCallAndBothSavedAgain) {
    // No member is listed, so no call fails. The failing host is used here for its call counter
    // alone.
    failing_ = Failing{{}, nullptr};
    CloudSyncController& controller = started();
    clearQueued(controller);
    // The counters 5000 and 5001 are above that of the local edits, so the server's values win the
    // merge, which the name "server a" shows below.
    const cloud::Record serverA = item(remoteDocument("tag.a", "server a", 5000), "sa");
    const cloud::Record serverB = item(remoteDocument("tag.b", "server b", 5001), "sb");
    event::SentRecordZoneChanges sent;
    sent.failedRecordSaves.push_back({item(state().documents.at("tag.a")), CloudError::serverRecordChanged(serverA)});
    sent.failedRecordSaves.push_back({item(state().documents.at("tag.b")), CloudError::serverRecordChanged(serverB)});
    handle(controller, sent);
    // One call for both conflicts means they are collected first and merged together, not one
    // store write per failed record.
    EXPECT_EQ(failingHost_->callCount("mergeServerDocuments"), 1U);
    const LibrarySyncState after = state();
    EXPECT_EQ(after.systemFields.at("tag.a"), cloud::encodeSystemFields(serverA));
    EXPECT_EQ(after.systemFields.at("tag.b"), cloud::encodeSystemFields(serverB));
    EXPECT_EQ(after.documents.at("tag.a").decodedField<std::string>("name"), "server a");
    const std::set<std::string> again = queued(controller);
    EXPECT_TRUE(again.contains("tag.a"));
    EXPECT_TRUE(again.contains("tag.b"));
}

TEST_F(CloudSyncEventTest, UnknownItemsForgetTheirSystemFieldsAndOtherCodesGoToThePolicy) {
    CloudSyncController& controller = started();
    // Fields are planted for "tag.a" so that their absence afterwards shows the unknown item
    // removed them. The second failure, quotaExceeded, has no handling of its own here and ends in
    // a status and a timed retry.
    changeState([](LibrarySyncState& state) { state.systemFields.mutate().insert_or_assign("tag.a", Bytes{9}); });
    event::SentRecordZoneChanges sent = failedSave(item(state().documents.at("tag.a")), CloudError::unknownItem());
    sent.failedRecordSaves.push_back({item(state().documents.at("tag.b")), CloudError::quotaExceeded()});
    handle(controller, sent);
    EXPECT_FALSE(state().systemFields.contains("tag.a"));
    EXPECT_EQ(status(), CloudSyncStatus::quotaExceeded);
    EXPECT_TRUE(controller.hasRetryTask());
    // Both documents are queued again whichever path their error took, so neither save is lost.
    EXPECT_TRUE(queued(controller).contains("tag.a"));
    EXPECT_TRUE(queued(controller).contains("tag.b"));
}

TEST_F(CloudSyncEventTest, FailedZoneSavesAndFetchErrorsGoToThePolicy) {
    CloudSyncController& controller = started();
    // A fetch that ends without an error must pass through without setting up a retry; the same
    // event with an error then does reach the policy.
    handle(controller, event::DidFetchRecordZoneChanges{scope().metadataZone, std::nullopt});
    EXPECT_FALSE(controller.hasRetryTask());
    handle(controller, event::DidFetchRecordZoneChanges{scope().metadataZone, CloudError::quotaExceeded()});
    EXPECT_EQ(status(), CloudSyncStatus::quotaExceeded);
    handle(controller,
           event::SentDatabaseChanges{
               {}, {event::FailedZoneSave{cloud::RecordZone{scope().metadataZone}, CloudError::permissionFailure()}}});
    // The later error's status replaces the quota status that the fetch left.
    EXPECT_EQ(status(), CloudSyncStatus::configurationError);
}

// Each failing store call ends the event's handling with a status and leaves the rest undone.
class CloudSyncEventFailureTest : public CloudSyncEventTest {
protected:
    CloudSyncController& failingAt(const std::string& member, std::exception_ptr error) {
        // The failure is set up before started(), so it is in place when the controller is made.
        // The error is thrown only by the named member, which lets the steps before it do their
        // work.
        failing_ = Failing{{member}, std::move(error)};
        CloudSyncController& controller = started();
        // "tag.x" is pending and in no event: it is queued only by the event's last step.
        changeState([](LibrarySyncState& state) {
            state.setEncodedField(std::string("x"), "name", "tag.x");
            // Gives "tag.b" system fields for the unknown item to remove. If they are still there
            // after an event, that step did not finish.
            state.systemFields.mutate().insert_or_assign("tag.b", Bytes{9});
        });
        clearQueued(controller);
        return controller;
    }
};

// The blocks follow the order of the work. A fetch merges documents, requeues deleted ones, then
// queues what is pending and sets the delayed pass. A sent event records saves, merges server
// copies, updates the sync state, then queues. Each block fails one step, checks that the earlier
// ones hold and that the later ones never ran.
TEST_F(CloudSyncEventFailureTest, EachFailingStepDropsExactlyTheWorkAfterIt) {
    const std::exception_ptr storage = std::make_exception_ptr(catalog::CatalogError::storage(1, "disk"));
    // Fetched: a record, a deletion of tag.a.
    const auto fetched = [this] {
        return event::FetchedRecordZoneChanges{{item(remoteDocument("tag.new", "new"))},
                                               {cloud::RecordDeletion{recordID("tag.a"), "LibraryItem"}}};
    };
    // Sent: tag.a saved; a 14 for tag.a, an 11 for tag.b, a 27.
    const auto sent = [this] {
        event::SentRecordZoneChanges changes;
        changes.savedRecords.push_back(item(state().documents.at("tag.a"), "ta"));
        changes.failedRecordSaves.push_back(
            {item(state().documents.at("tag.a")),
             CloudError::serverRecordChanged(item(remoteDocument("tag.a", "s", 9000)))});
        changes.failedRecordSaves.push_back({item(state().documents.at("tag.b")), CloudError::unknownItem()});
        changes.failedRecordSaves.push_back({item(state().documents.at("tag.a")), CloudError::limitExceeded()});
        return changes;
    };

    {
        SCOPED_TRACE("setEngineState");
        CloudSyncController& controller = failingAt("setEngineState", storage);
        handle(controller, event::StateUpdate{cloud::StateSerialization()});
        EXPECT_EQ(status(), CloudSyncStatus::storageError);
        // Failing to store the engine's state shows an error but does not stop sync.
        EXPECT_TRUE(controller.isStarted());
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("mergeFetchedDocuments");
        CloudSyncController& controller = failingAt("mergeFetchedDocuments", storage);
        handle(controller, fetched());
        EXPECT_EQ(status(), CloudSyncStatus::storageError);
        EXPECT_EQ(failingHost_->callCount("requeueDocuments"), 0U);
        EXPECT_FALSE(state().documents.contains("tag.new"));
        EXPECT_FALSE(queued(controller).contains("tag.x"));
        EXPECT_FALSE(controller.hasDebounceTask());
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("requeueDocuments");
        CloudSyncController& controller = failingAt("requeueDocuments", storage);
        handle(controller, fetched());
        EXPECT_EQ(status(), CloudSyncStatus::storageError);
        // The merge came before the failing step and is kept; nothing is rolled back.
        EXPECT_TRUE(state().documents.contains("tag.new"));
        EXPECT_FALSE(queued(controller).contains("tag.x"));
        EXPECT_FALSE(controller.hasDebounceTask());
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("recordSavedDocuments");
        CloudSyncController& controller = failingAt("recordSavedDocuments", storage);
        handle(controller, sent());
        EXPECT_EQ(status(), CloudSyncStatus::storageError);
        EXPECT_EQ(failingHost_->callCount("mergeServerDocuments"), 0U);
        // The event also holds a limitExceeded, so an unchanged limit shows that the failed saves
        // were not looked at once recording the saved ones had failed.
        EXPECT_EQ(controller.batchByteLimit(), CloudSyncController::defaultBatchByteLimit);
        EXPECT_TRUE(queued(controller).empty());
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("mergeServerDocuments");
        CloudSyncController& controller = failingAt("mergeServerDocuments", storage);
        handle(controller, sent());
        EXPECT_EQ(status(), CloudSyncStatus::storageError);
        EXPECT_EQ(failingHost_->callCount("updateSyncState"), 0U);
        // The unknown item's fields are removed through updateSyncState, which was never called,
        // so the planted ones remain.
        EXPECT_TRUE(state().systemFields.contains("tag.b"));
        EXPECT_FALSE(state().pending.contains("tag.a"));  // recorded before
        EXPECT_FALSE(queued(controller).contains("tag.x"));
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("updateSyncState");
        CloudSyncController& controller = failingAt("updateSyncState", storage);
        handle(controller, sent());
        EXPECT_EQ(status(), CloudSyncStatus::storageError);
        // The server copies were merged before the failure, while the planted fields of "tag.b"
        // are still there because their removal is the call that failed.
        EXPECT_EQ(failingHost_->callCount("mergeServerDocuments"), 1U);
        EXPECT_TRUE(state().systemFields.contains("tag.b"));
        EXPECT_FALSE(queued(controller).contains("tag.x"));
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("resetSyncState after a deleted zone");
        CloudSyncController& controller = failingAt("resetSyncState", storage);
        onMain([&] { controller.setCloudResetHandler({}); });
        handle(controller, event::FetchedDatabaseChanges{{}, {scope().metadataZone}});
        // The status is storageError and not cloudReset, because the reset could not be written to
        // the store.
        EXPECT_EQ(status(), CloudSyncStatus::storageError);
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("resetSyncState after zone not found");
        CloudSyncController& controller = failingAt("resetSyncState", storage);
        onMain([&] { controller.setCloudResetHandler({}); });
        // Without a recorded success the error would only make the zone again, and the failing
        // reset would never be called.
        changeState([](LibrarySyncState& state) { state.lastSuccess = Date(1000.0); });
        event::SentRecordZoneChanges changes =
            failedSave(item(state().documents.at("tag.a")), CloudError::zoneNotFound());
        changes.failedRecordSaves.push_back({item(state().documents.at("tag.b")), CloudError::limitExceeded()});
        handle(controller, changes);
        EXPECT_EQ(status(), CloudSyncStatus::storageError);
        // A reset that fails still ends the event: the limitExceeded behind it is dropped just as
        // after one that succeeds.
        EXPECT_EQ(controller.batchByteLimit(), CloudSyncController::defaultBatchByteLimit);
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("a newer version from the store");
        // The version error comes from the store this time and not from a record's field. It is
        // told apart from other store errors: the controller is torn down and, unlike after an
        // account change, no monitor is left to start it again.
        CloudSyncController& controller =
            failingAt("mergeFetchedDocuments", std::make_exception_ptr(catalog::CatalogError::unsupportedVersion()));
        handle(controller, fetched());
        EXPECT_EQ(status(), CloudSyncStatus::newerVersion);
        EXPECT_FALSE(controller.isStarted());
        EXPECT_FALSE(controller.hasMonitor());
    }
}

}  // namespace
}  // namespace quillary::cloud_sync
