/*
 * Runs a sync engine against an in-memory server and checks what it requests, what it tells its
 * delegate and what it keeps as state. The engine works through the phone's container, while the
 * laptop's container, on the same store, plays a second device that changes the server. A manual
 * executor drives all tasks, so a test can stop in the middle of a request and look around. Tests
 * arrange failures or gates on the phone, run a fetch or send to its end, then read the recorded
 * events, the phone's call log and the engine's pending changes.
 */
#include "platform/cloud/sync_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/actor.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "platform/cloud/testing/memory_container.h"

namespace quillary::cloud {
namespace sync_engine_test {
namespace {

// Indexed by SyncEvent's variant index, so the names must stand in the order of its alternatives.
constexpr const char* eventNames[] = {"state",        "account",     "fetchedDatabase", "fetchedZone",
                                      "sentZones",    "sentRecords", "willFetch",       "willFetchZone",
                                      "didFetchZone", "didFetch",    "willSend",        "didSend"};
// Catches an alternative added or removed. Two alternatives swapped keep the count equal, so a
// reordering has to be carried into the table by hand.
static_assert(std::size(eventNames) == std::variant_size_v<SyncEvent>);

// Answers the engine as the sync units will: batches of the pending changes in the scope, each
// record made from its id; it can hand failed saves back to the pending set, and can handle each
// event after a hop to another executor, so an event not awaited would overlap the next.
class RecordingDelegate final : public SyncEngineDelegate {
public:
    // Events are kept in the order their handling finished. Tests clear the list between calls to
    // look at one call alone.
    std::vector<SyncEvent> events;
    std::size_t batchSize = SyncEngine::fetchPageSize;
    bool requeueFailedSaves = false;
    bool atomicByZone = false;
    Actor* handleOn = nullptr;
    std::optional<ZoneScope> fetchScope;  // narrows the fetches when set
    // Stays true once set, so one overlap anywhere in a test is enough to be seen.
    bool overlapped = false;
    std::size_t batchesAsked = 0;
    // Runs inside handleEvent before the event is kept.
    std::function<void(const SyncEvent&, SyncEngine&)> onEvent;

    // The counter is above zero while an earlier call is still suspended, which is how overlap is
    // noticed. The hop is the one point where this coroutine can suspend; without handleOn it runs
    // straight through and overlap could not show.
    Task<void> handleEvent(SyncEvent event, SyncEngine& engine) override {
        if (handling_++ > 0) overlapped = true;
        if (handleOn) co_await hopTo(*handleOn);
        if (onEvent) onEvent(event, engine);
        if (requeueFailedSaves) {
            // Failed saves alone go back to the pending set; failed deletes are left out.
            if (auto* sent = std::get_if<event::SentRecordZoneChanges>(&event)) {
                std::vector<PendingRecordZoneChange> again;
                for (const auto& failed : sent->failedRecordSaves) {
                    again.push_back(PendingRecordZoneChange::saveRecord(failed.record.recordID));
                }
                engine.state().addPendingRecordZoneChanges(again);
            }
        }
        // Moved last, because sent points into the event and onEvent reads it.
        events.push_back(std::move(event));
        --handling_;
    }

    // Walks the pending changes in order, takes those in scope until the batch is full, and
    // answers nothing when none is left, which ends the sending. With 150 pending and a batch size
    // of 100, the answers are 100 changes, 50 changes, then nothing. This relies on the engine
    // taking tried changes out of the pending set between calls.
    Task<std::optional<RecordZoneChangeBatch>> nextRecordZoneChangeBatch(SendChangesContext context,
                                                                         SyncEngine& engine) override {
        // An engine that never stops asking is a fault, not a hang.
        if (++batchesAsked > 100) {
            ADD_FAILURE() << "the engine keeps asking for batches";
            co_return std::nullopt;
        }
        RecordZoneChangeBatch batch;
        for (const PendingRecordZoneChange& change : engine.state().pendingRecordZoneChanges()) {
            if (!context.options.scope.contains(change.recordID)) continue;
            // Tested before adding, so a batch holds at most batchSize changes, saves and deletes
            // together. The scope test comes first, so changes outside it use up no room.
            if (batch.recordsToSave.size() + batch.recordIDsToDelete.size() == batchSize) break;
            if (change.kind == PendingRecordZoneChange::Kind::saveRecord) {
                Record record("Note", change.recordID);
                // The text follows from the id, so a test can recognise the record made here when
                // it comes back in a failure.
                record.set("text", "text of " + change.recordID.recordName);
                batch.recordsToSave.push_back(std::move(record));
            } else {
                batch.recordIDsToDelete.push_back(change.recordID);
            }
        }
        if (batch.recordsToSave.empty() && batch.recordIDsToDelete.empty()) co_return std::nullopt;
        batch.atomicByZone = atomicByZone;
        co_return batch;
    }

    Task<FetchChangesOptions> nextFetchChangesOptions(FetchChangesContext context, SyncEngine&) override {
        // The options the caller passed come in through the context and go back unchanged unless a
        // test set a narrower scope.
        if (fetchScope) context.options.scope = *fetchScope;
        co_return context.options;
    }

    template <class E>
    std::vector<E> eventsOf() const {
        // Copies the matching events in order, so the result stays valid after events is cleared.
        std::vector<E> found;
        for (const SyncEvent& event : events) {
            if (const E* typed = std::get_if<E>(&event)) found.push_back(*typed);
        }
        return found;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const SyncEvent& event : events) list.push_back(eventNames[event.index()]);
        return list;
    }
    // The state of the last StateUpdate.
    StateSerialization lastState() const {
        // Clearing events also forgets earlier updates; with none since then, this gives a default
        // state and not the engine's current one.
        auto updates = eventsOf<event::StateUpdate>();
        return updates.empty() ? StateSerialization() : updates.back().stateSerialization;
    }

private:
    int handling_ = 0;
};

// Both containers share one store and one user, so what the laptop saves is what the phone's
// engine finds on its next fetch. The laptop has its own container, which keeps its requests out
// of the phone's call log.
class SyncEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The laptop makes both zones before the engine exists, so the first fetch meets them as
        // changes already on the server.
        wait(laptop_.privateCloudDatabase().modifyRecordZones({RecordZone{zone_}, RecordZone{otherZone_}}, {}));
        makeEngine();
    }
    // Runs what is still queued while the engine, delegate and containers are alive; after this
    // the members are destroyed.
    void TearDown() override { main_.run(); }

    SyncEngine& makeEngine(std::optional<StateSerialization> state = std::nullopt) {
        // The old engine goes before the new one is built, so two engines do not share the
        // delegate. References from an earlier makeEngine or engine call are invalid from here on.
        engine_.reset();
        engine_ = std::make_unique<SyncEngine>(
            SyncEngine::Configuration{phone_.privateCloudDatabase(), std::move(state), delegate_, "library-changes"});
        return *engine_;
    }
    SyncEngine& engine() { return *engine_; }

    template <class T>
    T wait(Task<T> task) {
        // Drives the executor just until the task is done, then returns its value or rethrows its
        // error. Work queued beyond that point stays queued for a later run.
        TaskHandle<T> handle = spawn(main_, std::move(task));
        main_.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }
    template <class T>
    CloudError failure(Task<T> task) {
        // A CloudError is caught and returned, while other exceptions pass through and fail the
        // test. If the call succeeds, the failure is recorded and a stand-by error is returned so
        // that the caller's comparisons can still run.
        try {
            wait(std::move(task));
        } catch (const CloudError& error) {
            return error;
        }
        ADD_FAILURE() << "the call did not fail";
        return CloudError::internalError("no failure");
    }

    RecordID id(std::string name) const { return RecordID{std::move(name), zone_}; }
    // Names count up from zero: ids(3, "stuck") gives stuck0, stuck1 and stuck2, in that order.
    std::vector<RecordID> ids(std::size_t count, const std::string& prefix = "n") const {
        std::vector<RecordID> list;
        for (std::size_t i = 0; i < count; ++i) list.push_back(id(prefix + std::to_string(i)));
        return list;
    }
    void addSaves(const std::vector<RecordID>& records) {
        std::vector<PendingRecordZoneChange> changes;
        for (const RecordID& record : records) changes.push_back(PendingRecordZoneChange::saveRecord(record));
        engine().state().addPendingRecordZoneChanges(changes);
    }
    // Saves `count` notes from the laptop in one request.
    void laptopSaves(const std::vector<RecordID>& records) {
        std::vector<Record> saving;
        for (const RecordID& record : records) {
            Record note("Note", record);
            note.set("text", std::string("from the laptop"));
            saving.push_back(std::move(note));
        }
        ModifyRecordsResult result = wait(laptop_.privateCloudDatabase().modifyRecords(
            std::move(saving), {}, SavePolicy::ifServerRecordUnchanged, false));
        // A fatal assertion leaves this helper and not the calling test, which then goes on with
        // its own checks.
        for (const auto& [record, outcome] : result.saveResults) ASSERT_TRUE(outcome.succeeded());
    }
    // Reads the change feed of zone_ from its start, page after page, and adds up the records.
    // Records in otherZone_ are not counted.
    std::size_t recordsOnServer() {
        std::size_t count = 0;
        std::optional<ChangeToken> since;
        for (;;) {
            ZoneChanges page = wait(laptop_.privateCloudDatabase().zoneChanges(zone_, since, 1000));
            count += page.modifiedRecords.size();
            // Each page's token is where the next page begins; without carrying it over, the loop
            // would read the first page again.
            since = page.changeToken;
            if (!page.moreComing) return count;
        }
    }
    // Counts the saves tried in each batch, whether they succeeded or failed. Deletes are not
    // included.
    static std::vector<std::size_t> sizesOf(const std::vector<event::SentRecordZoneChanges>& sent) {
        std::vector<std::size_t> sizes;
        for (const auto& batch : sent) sizes.push_back(batch.savedRecords.size() + batch.failedRecordSaves.size());
        return sizes;
    }

    // Members are destroyed in reverse order: the engine first, then the delegate, the containers,
    // the store and the executor, and the folder holding the server's files last. Keep that order
    // when adding a member.
    test_support::TemporaryFolder folder_{"quillary-sync-engine"};
    ManualExecutor main_;
    MemoryStore store_{folder_.path() / "server"};
    MemoryContainer phone_{store_, main_, "_alice"};
    MemoryContainer laptop_{store_, main_, "_alice"};
    ZoneID zone_{"QuillaryMetadata"};
    ZoneID otherZone_{"QuillaryAssets"};
    RecordingDelegate delegate_;
    std::unique_ptr<SyncEngine> engine_;
};

TEST_F(SyncEngineTest, PendingChangesAreSetsInTheOrderFirstAdded) {
    using Change = PendingRecordZoneChange;
    SyncEngine::State& state = engine().state();
    // The second save of a is dropped as a duplicate, but the delete of a is a different change
    // and stays beside the save.
    state.addPendingRecordZoneChanges({Change::saveRecord(id("a")), Change::saveRecord(id("b")),
                                       Change::saveRecord(id("a")), Change::deleteRecord(id("a"))});
    state.addPendingRecordZoneChanges({Change::saveRecord(id("b")), Change::saveRecord(id("c"))});
    EXPECT_EQ(state.pendingRecordZoneChanges(),
              (std::vector<Change>{Change::saveRecord(id("a")), Change::saveRecord(id("b")),
                                   Change::deleteRecord(id("a")), Change::saveRecord(id("c"))}));
    // Removing a change that is not pending does nothing. b loses its place by being removed, so
    // adding it again puts it last.
    state.removePendingRecordZoneChanges({Change::saveRecord(id("b")), Change::saveRecord(id("absent"))});
    state.addPendingRecordZoneChanges({Change::saveRecord(id("b"))});
    EXPECT_EQ(state.pendingRecordZoneChanges(),
              (std::vector<Change>{Change::saveRecord(id("a")), Change::deleteRecord(id("a")),
                                   Change::saveRecord(id("c")), Change::saveRecord(id("b"))}));

    state.addPendingDatabaseChanges({PendingDatabaseChange::saveZone(otherZone_),
                                     PendingDatabaseChange::saveZone(zone_),
                                     PendingDatabaseChange::saveZone(otherZone_)});
    EXPECT_EQ(state.pendingDatabaseChanges(),
              (std::vector<PendingDatabaseChange>{PendingDatabaseChange::saveZone(otherZone_),
                                                  PendingDatabaseChange::saveZone(zone_)}));
}

TEST_F(SyncEngineTest, EachBatchIsOneRequestAndOneEvent) {
    addSaves(ids(150));
    delegate_.batchSize = 100;
    phone_.clearCalls();
    wait(engine().sendChanges());

    std::vector<LoggedCall> requests;
    // A send also asks about the account, so the log is filtered down to the requests that carry
    // records.
    for (const LoggedCall& call : phone_.calls()) {
        if (call.operation == CloudOperation::modifyRecords) requests.push_back(call);
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].recordIDs.size(), 100u);
    EXPECT_EQ(requests[1].recordIDs.size(), 50u);
    auto sent = delegate_.eventsOf<event::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].savedRecords.size(), 100u);
    EXPECT_EQ(sent[1].savedRecords.size(), 50u);
    for (const auto& batch : sent) {
        EXPECT_TRUE(batch.failedRecordSaves.empty());
        // The delegate builds its records without a tag, so a tag here shows that the event holds
        // the records as the server returned them.
        for (const Record& record : batch.savedRecords) EXPECT_TRUE(record.changeTag);
    }
    EXPECT_EQ(sent[0].savedRecords.front().recordID, id("n0"));
    EXPECT_TRUE(engine().state().pendingRecordZoneChanges().empty());
    EXPECT_EQ(recordsOnServer(), 150u);
    // The delegate was asked once more, and had nothing.
    EXPECT_EQ(delegate_.batchesAsked, 3u);
    // The saves were added before the call, so the engine first reports a state that includes
    // them.
    EXPECT_EQ(delegate_.names().front(), "state");
    EXPECT_EQ(delegate_.names().back(), "didSend");
}

TEST_F(SyncEngineTest, ADelegateOfferingTheSameFailuresForeverIsHeardOnceForEachID) {
    std::vector<RecordID> failing = ids(3, "stuck");
    for (const RecordID& record : failing) phone_.failRecord(record, CloudError::quotaExceeded());
    addSaves(failing);
    delegate_.batchSize = 2;
    delegate_.requeueFailedSaves = true;
    phone_.clearCalls();
    wait(engine().sendChanges());

    // A multiset keeps repeats, so a record sent twice would show up as a second entry.
    std::multiset<std::string> sentNames;
    for (const LoggedCall& call : phone_.calls()) {
        for (const RecordID& record : call.recordIDs) sentNames.insert(record.recordName);
    }
    EXPECT_EQ(sentNames, (std::multiset<std::string>{"stuck0", "stuck1", "stuck2"}));
    // The first batch takes stuck0 and stuck1. Both fail and are put back behind stuck2, so the
    // delegate next offers stuck2 and stuck0. The engine has already tried stuck0 in this call and
    // sends stuck2 alone, which gives sizes 2 and 1.
    EXPECT_EQ(sizesOf(delegate_.eventsOf<event::SentRecordZoneChanges>()), (std::vector<std::size_t>{2, 1}));
    for (const auto& batch : delegate_.eventsOf<event::SentRecordZoneChanges>()) {
        // 25 is the code of the quotaExceeded error set up above.
        for (const auto& failed : batch.failedRecordSaves) EXPECT_EQ(failed.error.code(), 25);
    }
    // The delegate put them back; the next call tries them again.
    EXPECT_EQ(engine().state().pendingRecordZoneChanges().size(), 3u);
    phone_.clearCalls();
    wait(engine().sendChanges());
    // What was tried is remembered for one call. The new call starts afresh and needs two requests
    // again for three records at two a batch.
    EXPECT_EQ(phone_.callCount(CloudOperation::modifyRecords), 2u);
}

TEST_F(SyncEngineTest, ZoneSavesGoFirstInOneRequest) {
    ZoneID newZone{"Fresh"};
    // The empty name is not acceptable, which gives the request one zone that fails beside one
    // that succeeds.
    ZoneID unnamed{""};
    ZoneID outside{"Outside"};
    engine().state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(newZone),
                                                PendingDatabaseChange::saveZone(unnamed),
                                                PendingDatabaseChange::saveZone(outside)});
    // This record belongs to the zone that the same call creates, so the zone request has to go
    // out before the record request.
    engine().state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(RecordID{"r", newZone})});
    phone_.clearCalls();
    wait(engine().sendChanges({ZoneScope::zoneIDs({newZone, unnamed})}));

    std::vector<LoggedCall> calls = phone_.calls();
    std::vector<CloudOperation> operations;
    for (const LoggedCall& call : calls) operations.push_back(call.operation);
    // The account is looked up before anything is changed, then one request carries the zones and
    // one the record.
    EXPECT_EQ(operations,
              (std::vector<CloudOperation>{CloudOperation::accountStatus, CloudOperation::userRecordID,
                                           CloudOperation::modifyRecordZones, CloudOperation::modifyRecords}));
    EXPECT_EQ(calls[2].zoneIDs, (std::vector<ZoneID>{newZone, unnamed}));
    auto sentZones = delegate_.eventsOf<event::SentDatabaseChanges>();
    ASSERT_EQ(sentZones.size(), 1u);
    EXPECT_EQ(sentZones[0].savedZones, std::vector<RecordZone>{RecordZone{newZone}});
    ASSERT_EQ(sentZones[0].failedZoneSaves.size(), 1u);
    // The refused zone was part of the request and is reported with its own error, while the other
    // zone in that request was still saved.
    EXPECT_EQ(sentZones[0].failedZoneSaves[0].error.code(), 12);
    // Tried, whatever came of it; the zone outside the scope waits.
    EXPECT_EQ(engine().state().pendingDatabaseChanges(),
              std::vector<PendingDatabaseChange>{PendingDatabaseChange::saveZone(outside)});
    EXPECT_EQ(delegate_.eventsOf<event::SentRecordZoneChanges>().at(0).savedRecords.size(), 1u);
}

TEST_F(SyncEngineTest, AThousandChangesArriveInPagesBeforeTheFetchReturns) {
    laptopSaves(ids(1000));
    // The actor runs on the same manual executor, so each event handler suspends and finishes in a
    // later step. An engine that did not wait for it would start the next event too early.
    Actor elsewhere(main_);
    delegate_.handleOn = &elsewhere;
    phone_.clearCalls();
    // Spawned by hand and not through wait, so the number of events can be read at the moment the
    // fetch is done. Draining the executor afterwards would reveal one that came late.
    TaskHandle<void> fetch = spawn(main_, engine().fetchChanges());
    main_.runUntil([&] { return fetch.isDone(); });
    fetch.result();
    std::size_t eventsAtReturn = delegate_.events.size();
    main_.run();
    EXPECT_EQ(delegate_.events.size(), eventsAtReturn) << "every event came before the return";
    EXPECT_FALSE(delegate_.overlapped);

    std::size_t zoneFetches = 0;
    for (const LoggedCall& call : phone_.calls()) {
        // The other zone is fetched too, so the count is limited to requests for zone_.
        if (call.operation == CloudOperation::zoneChanges && call.zoneIDs == std::vector<ZoneID>{zone_}) ++zoneFetches;
    }
    // Three full pages for 1000 records fit a fetchPageSize from 334 to 499; changing that
    // constant beyond this range changes the counts here.
    EXPECT_EQ(zoneFetches, 3u);
    auto pages = delegate_.eventsOf<event::FetchedRecordZoneChanges>();
    ASSERT_EQ(pages.size(), 3u);
    // A set, so a record delivered on two pages counts once and cannot hide another that was left
    // out.
    std::set<RecordID> fetched;
    for (const auto& page : pages) {
        EXPECT_LE(page.modifications.size(), SyncEngine::fetchPageSize);
        for (const Record& record : page.modifications) fetched.insert(record.recordID);
    }
    EXPECT_EQ(fetched.size(), 1000u);
    // Each page is followed by the state with its token.
    std::vector<std::string> names = delegate_.names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "fetchedZone") {
            // Stops before the next line reads past the end of the list if a page were the last
            // event.
            ASSERT_LT(i + 1, names.size());
            // The pairing matters for a restart: a state saved after a page resumes behind it, so
            // no page that was handled has to be fetched again.
            EXPECT_EQ(names[i + 1], "state") << i;
        }
    }
    EXPECT_EQ(names.back(), "didFetch");

    // The next fetch brings only what changed since.
    laptopSaves({id("n1000")});
    wait(laptop_.privateCloudDatabase().modifyRecords({}, {id("n5")}, SavePolicy::ifServerRecordUnchanged, false));
    delegate_.events.clear();
    wait(engine().fetchChanges());
    pages = delegate_.eventsOf<event::FetchedRecordZoneChanges>();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].modifications.size(), 1u);
    EXPECT_EQ(pages[0].modifications[0].recordID, id("n1000"));
    // The deleted record arrives as an id among the deletions, on the same page as the new record.
    ASSERT_EQ(pages[0].deletions.size(), 1u);
    EXPECT_EQ(pages[0].deletions[0].recordID, id("n5"));
}

TEST_F(SyncEngineTest, TheStateComesBackUnchangedAndGoesOnFromWhereItWas) {
    laptopSaves(ids(3));
    wait(engine().fetchChanges());
    addSaves({id("waiting")});
    engine().state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(ZoneID{"Later"})});
    // Added between calls: the next call starts by reporting them.
    delegate_.events.clear();
    wait(engine().fetchChanges());
    ASSERT_FALSE(delegate_.events.empty());
    EXPECT_EQ(delegate_.names().front(), "state");
    // Both zones were already fetched to their end, so the pending changes are the only news this
    // call has to report.
    EXPECT_TRUE(delegate_.eventsOf<event::FetchedRecordZoneChanges>().empty());

    StateSerialization state = delegate_.lastState();
    Bytes stored = state.toJSONBytes();
    StateSerialization restored = StateSerialization::fromJSONBytes(stored);
    // Compared as values and as bytes: storing, reading and storing again must not alter the
    // state.
    EXPECT_EQ(restored, state);
    EXPECT_EQ(restored.toJSONBytes(), stored);

    SyncEngine& again = makeEngine(restored);
    EXPECT_EQ(again.state().pendingRecordZoneChanges(),
              std::vector<PendingRecordZoneChange>{PendingRecordZoneChange::saveRecord(id("waiting"))});
    EXPECT_EQ(again.state().pendingDatabaseChanges().size(), 1u);
    phone_.clearCalls();
    delegate_.events.clear();
    laptopSaves({id("new")});
    wait(again.fetchChanges());
    EXPECT_TRUE(delegate_.eventsOf<event::AccountChange>().empty()) << "the state knows the user";
    auto pages = delegate_.eventsOf<event::FetchedRecordZoneChanges>();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].modifications.size(), 1u);
    // The three records fetched by the earlier engine do not come again, which shows that the
    // zone's token came through the stored form.
    EXPECT_EQ(pages[0].modifications[0].recordID, id("new"));
}

TEST_F(SyncEngineTest, CancellingEndsASendMidRequestAndKeepsItsChanges) {
    addSaves(ids(3));
    CallGate gate = phone_.hold(CloudOperation::modifyRecords);
    TaskHandle<void> send = spawn(main_, engine().sendChanges());
    // Waits until the request has really begun, so the cancellation strikes in the middle of it
    // and not before.
    main_.runUntil([&] { return gate.isHolding(); });
    engine().cancelOperations();
    main_.runUntil([&] { return send.isDone(); });
    EXPECT_THROW(send.result(), Cancelled);
    EXPECT_TRUE(delegate_.eventsOf<event::SentRecordZoneChanges>().empty());
    // With no answer there is no sent event, and the changes remain pending for the next send.
    EXPECT_EQ(engine().state().pendingRecordZoneChanges().size(), 3u);
    EXPECT_EQ(recordsOnServer(), 0u);

    // The engine goes on with later calls.
    wait(engine().sendChanges());
    // Cancelling ended the call that was running and left no mark on the engine, so this send goes
    // through.
    EXPECT_EQ(recordsOnServer(), 3u);
    EXPECT_TRUE(engine().state().pendingRecordZoneChanges().empty());

    // The caller's own cancellation reaches the call too.
    addSaves({id("later")});
    CallGate second = phone_.hold(CloudOperation::modifyRecords);
    TaskHandle<void> cancelled = spawn(main_, engine().sendChanges());
    main_.runUntil([&] { return second.isHolding(); });
    // This cancels the task of the caller and not the engine, yet the held request ends in the
    // same way.
    cancelled.cancel();
    main_.runUntil([&] { return cancelled.isDone(); });
    EXPECT_THROW(cancelled.result(), Cancelled);
    EXPECT_EQ(recordsOnServer(), 3u);
}

TEST_F(SyncEngineTest, OneCallAtATime) {
    // Keeps the fetch suspended in its first database request, so the send below starts while
    // another call is under way.
    CallGate gate = phone_.hold(CloudOperation::databaseChanges);
    TaskHandle<void> fetch = spawn(main_, engine().fetchChanges());
    main_.runUntil([&] { return gate.isHolding(); });
    TaskHandle<void> send = spawn(main_, engine().sendChanges());
    main_.runUntil([&] { return send.isDone(); });
    // The second call is refused at once and not queued behind the first, so callers have to take
    // turns themselves.
    EXPECT_THROW(send.result(), std::logic_error);
    gate.release();
    main_.runUntil([&] { return fetch.isDone(); });
    // The refused send must not have disturbed the fetch that was waiting.
    EXPECT_NO_THROW(fetch.result());
}

TEST_F(SyncEngineTest, AnotherAccountIsReportedAndStartsAfresh) {
    laptopSaves(ids(2));
    wait(engine().fetchChanges());
    auto signIn = delegate_.eventsOf<event::AccountChange>();
    ASSERT_EQ(signIn.size(), 1u);
    EXPECT_EQ(signIn[0].kind, event::AccountChange::Kind::signIn);
    // A fresh engine has no user in its state, so the first account it meets counts as a sign-in
    // and not as a switch.
    EXPECT_FALSE(signIn[0].previousUser);
    EXPECT_EQ(signIn[0].currentUser->recordName, "_alice");
    addSaves({id("alices")});

    phone_.signIn("_bob");
    delegate_.events.clear();
    wait(engine().fetchChanges());
    auto switched = delegate_.eventsOf<event::AccountChange>();
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].kind, event::AccountChange::Kind::switchAccounts);
    EXPECT_EQ(switched[0].previousUser->recordName, "_alice");
    EXPECT_EQ(switched[0].currentUser->recordName, "_bob");
    // A switch empties the pending set, so the save added for the first user is not sent to the
    // second user's database.
    EXPECT_TRUE(engine().state().pendingRecordZoneChanges().empty()) << "Alice's changes are not Bob's";
    EXPECT_TRUE(delegate_.eventsOf<event::FetchedRecordZoneChanges>().empty()) << "Bob's database is empty";

    phone_.setAccountStatus(AccountStatus::temporarilyUnavailable);
    delegate_.events.clear();
    // The call fails with the same code as when signed out, but no account event is told, so a
    // delegate does not drop the user's data over a passing outage.
    EXPECT_EQ(failure(engine().fetchChanges()).code(), 9);
    EXPECT_TRUE(delegate_.eventsOf<event::AccountChange>().empty()) << "not known to be signed out";

    phone_.signOut();
    // A real sign-out is told to the delegate before the call fails, and it names the user who
    // left.
    EXPECT_EQ(failure(engine().sendChanges()).code(), 9);
    auto signedOut = delegate_.eventsOf<event::AccountChange>();
    ASSERT_EQ(signedOut.size(), 1u);
    EXPECT_EQ(signedOut[0].kind, event::AccountChange::Kind::signOut);
    EXPECT_EQ(signedOut[0].previousUser->recordName, "_bob");
    EXPECT_FALSE(signedOut[0].currentUser);

    // Signed in again, Alice's data comes from the start.
    phone_.signIn("_alice");
    delegate_.events.clear();
    wait(engine().fetchChanges());
    EXPECT_EQ(delegate_.eventsOf<event::AccountChange>().at(0).kind, event::AccountChange::Kind::signIn);
    // Both records arrive again because the tokens of the earlier session were dropped with the
    // account.
    EXPECT_EQ(delegate_.eventsOf<event::FetchedRecordZoneChanges>().at(0).modifications.size(), 2u);
}

TEST_F(SyncEngineTest, AWholeRequestsFailureEndsTheSendAfterTheEventsSoFar) {
    addSaves(ids(150));
    delegate_.batchSize = 100;
    // The last argument picks the second record request, so the first batch of 100 goes through
    // before the failure.
    phone_.failCall(CloudOperation::modifyRecords, CloudError::requestRateLimited().withRetryAfter(30), 2);
    CloudError limited = failure(engine().sendChanges());
    EXPECT_EQ(limited.kind(), CloudError::Kind::requestRateLimited);
    EXPECT_EQ(limited.retryAfterSeconds(), 30.0);
    // The failed request gets no sent event; its error, with the retry delay, leaves through
    // sendChanges.
    EXPECT_EQ(sizesOf(delegate_.eventsOf<event::SentRecordZoneChanges>()), std::vector<std::size_t>{100});
    EXPECT_EQ(engine().state().pendingRecordZoneChanges().size(), 50u) << "the failed request's changes wait";
    EXPECT_EQ(recordsOnServer(), 100u);
    // Starting an engine from the last reported state shows the same 50 changes, so a restart
    // after the failure would not send the first 100 again.
    EXPECT_EQ(makeEngine(delegate_.lastState()).state().pendingRecordZoneChanges().size(), 50u)
        << "the last state told has the first batch sent";
}

TEST_F(SyncEngineTest, ARequestTooLargeFailsEachOfItsChanges) {
    addSaves(ids(150));
    delegate_.batchSize = 100;
    // This error says the batch was too big. It is turned into a failure of each change in it, and
    // the send goes on with the next batch, whereas the rate limit in the test above ends the
    // whole call.
    phone_.failCall(CloudOperation::modifyRecords, CloudError::limitExceeded(), 1);
    wait(engine().sendChanges());
    auto sent = delegate_.eventsOf<event::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].failedRecordSaves.size(), 100u);
    for (const auto& failed : sent[0].failedRecordSaves) EXPECT_EQ(failed.error.code(), 27);
    EXPECT_EQ(sent[1].savedRecords.size(), 50u);
    // The 100 failed changes have left the pending set as well; trying them again is up to the
    // delegate.
    EXPECT_TRUE(engine().state().pendingRecordZoneChanges().empty());
}

TEST_F(SyncEngineTest, PerRecordFailuresAndMissingAnswersReachTheSentEvent) {
    addSaves({id("fine"), id("refused"), id("unanswered")});
    // Two deletes that fail for different reasons: the first record does not exist on the server,
    // and the answer for the second is held back.
    engine().state().addPendingRecordZoneChanges(
        {PendingRecordZoneChange::deleteRecord(id("never-saved")), PendingRecordZoneChange::deleteRecord(id("quiet"))});
    phone_.failRecord(id("refused"), CloudError::permissionFailure("no"));
    phone_.omitFromAnswers(id("unanswered"));
    phone_.omitFromAnswers(id("quiet"));
    wait(engine().sendChanges());
    auto sent = delegate_.eventsOf<event::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].savedRecords.size(), 1u);
    EXPECT_EQ(sent[0].savedRecords[0].recordID, id("fine"));
    ASSERT_EQ(sent[0].failedRecordSaves.size(), 2u);
    // Failures follow the order of the batch, so refused comes before unanswered.
    EXPECT_EQ(sent[0].failedRecordSaves[0].record.recordID, id("refused"));
    EXPECT_EQ(sent[0].failedRecordSaves[0].error.code(), 10);
    // The failure carries the record as the delegate made it, so its fields are at hand for
    // another try.
    EXPECT_EQ(*sent[0].failedRecordSaves[0].record.get<std::string>("text"), "text of refused");
    EXPECT_EQ(sent[0].failedRecordSaves[1].record.recordID, id("unanswered"));
    // An id without an answer must not vanish. The engine reports it as failed with an internal
    // error, for saves here and for deletes below.
    EXPECT_EQ(sent[0].failedRecordSaves[1].error.kind(), CloudError::Kind::internalError);
    ASSERT_EQ(sent[0].failedRecordDeletes.size(), 2u);
    EXPECT_EQ(sent[0].failedRecordDeletes[0].error.code(), 11);
    EXPECT_EQ(sent[0].failedRecordDeletes[1].error.kind(), CloudError::Kind::internalError);
    EXPECT_TRUE(engine().state().pendingRecordZoneChanges().empty());
}

TEST_F(SyncEngineTest, AnAtomicBatchChangesAZoneWhollyOrNotAtAll) {
    addSaves({id("good"), id("refused")});
    engine().state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(RecordID{"apart", otherZone_})});
    phone_.failRecord(id("refused"), CloudError::permissionFailure());
    // All three records travel in one request, but each zone is judged by itself.
    delegate_.atomicByZone = true;
    wait(engine().sendChanges());
    auto sent = delegate_.eventsOf<event::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].savedRecords.size(), 1u);
    EXPECT_EQ(sent[0].savedRecords[0].recordID.recordName, "apart");
    ASSERT_EQ(sent[0].failedRecordSaves.size(), 2u);
    // The good record failed just because of its neighbour, so it gets the batch error, while the
    // refused one keeps the real reason.
    EXPECT_EQ(sent[0].failedRecordSaves[0].error.kind(), CloudError::Kind::batchRequestFailed);
    EXPECT_EQ(sent[0].failedRecordSaves[1].error.kind(), CloudError::Kind::permissionFailure);
    EXPECT_EQ(recordsOnServer(), 0u);
}

TEST_F(SyncEngineTest, AZoneFailureTravelsInItsEventAndTheZoneStaysDue) {
    laptopSaves(ids(2));
    // The feed names the zone changed last after the other one: its fetch is the second.
    phone_.failCall(CloudOperation::zoneChanges, CloudError::networkFailure(), 2);
    wait(engine().fetchChanges());
    auto done = delegate_.eventsOf<event::DidFetchRecordZoneChanges>();
    // Both zones report an end, also the one that failed. zone_ was made first, but the laptop's
    // saves changed it again after otherZone_ was made, so it comes second in the feed and meets
    // the failure.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].zoneID, otherZone_);
    EXPECT_FALSE(done[0].error);
    EXPECT_EQ(done[1].zoneID, zone_);
    ASSERT_TRUE(done[1].error);
    EXPECT_EQ(done[1].error->code(), 4);
    EXPECT_EQ(delegate_.names().back(), "didFetch") << "the fetch went on to its end";

    delegate_.events.clear();
    phone_.clearCalls();
    wait(engine().fetchChanges());
    ASSERT_EQ(phone_.callCount(CloudOperation::zoneChanges), 1u) << "only the zone that failed";
    EXPECT_EQ(phone_.calls().back().zoneIDs, std::vector<ZoneID>{zone_});
    // The failed zone remained due although the database feed had moved on, so both of its records
    // arrive now.
    EXPECT_EQ(delegate_.eventsOf<event::FetchedRecordZoneChanges>().at(0).modifications.size(), 2u);
}

TEST_F(SyncEngineTest, AFailedDatabaseFeedEndsTheFetch) {
    phone_.failCall(CloudOperation::databaseChanges, CloudError::serviceUnavailable().withRetryAfter(5), 1);
    CloudError unavailable = failure(engine().fetchChanges());
    EXPECT_EQ(unavailable.code(), 6);
    EXPECT_EQ(unavailable.retryAfterSeconds(), 5.0);
    // The error leaves through the call itself and no closing event is told, unlike the failure of
    // a single zone.
    EXPECT_TRUE(delegate_.eventsOf<event::DidFetchChanges>().empty());
    EXPECT_EQ(phone_.callCount(CloudOperation::zoneChanges), 0u);
}

TEST_F(SyncEngineTest, AnExpiredTokenFetchesAgainFromTheStart) {
    laptopSaves(ids(2));
    wait(engine().fetchChanges());

    // A zone token the server calls expired.
    laptopSaves({id("n2")});
    // Fails the next zone request as expired, which the engine should answer by asking again
    // without a token.
    phone_.failCall(CloudOperation::zoneChanges, CloudError::changeTokenExpired(), 1);
    delegate_.events.clear();
    wait(engine().fetchChanges());
    auto pages = delegate_.eventsOf<event::FetchedRecordZoneChanges>();
    ASSERT_EQ(pages.size(), 1u);
    // Three, not one: starting over brings the two records fetched before along with n2, so a
    // delegate must cope with seeing a record again.
    EXPECT_EQ(pages[0].modifications.size(), 3u);
    EXPECT_FALSE(delegate_.eventsOf<event::DidFetchRecordZoneChanges>().at(0).error);

    // A zone deleted and made again: its deletion is told, then its new records.
    Database& laptop = laptop_.privateCloudDatabase();
    // Deletion and creation are two requests, so the zone is really gone before it is made again
    // under the same name.
    wait(laptop.modifyRecordZones({}, {zone_}));
    wait(laptop.modifyRecordZones({RecordZone{zone_}}, {}));
    laptopSaves({id("reborn")});
    delegate_.events.clear();
    wait(engine().fetchChanges());
    auto database = delegate_.eventsOf<event::FetchedDatabaseChanges>();
    ASSERT_EQ(database.size(), 1u);
    EXPECT_EQ(database[0].deletions, std::vector<ZoneID>{zone_});
    EXPECT_EQ(database[0].modifications, std::vector<ZoneID>{zone_});
    pages = delegate_.eventsOf<event::FetchedRecordZoneChanges>();
    ASSERT_EQ(pages.size(), 1u);
    // Just the new record comes: the old ones went with the deleted zone and get no deletions of
    // their own.
    ASSERT_EQ(pages[0].modifications.size(), 1u);
    EXPECT_EQ(pages[0].modifications[0].recordID, id("reborn"));

    // The database token expired: the feed starts over and names every zone.
    phone_.failCall(CloudOperation::databaseChanges, CloudError::changeTokenExpired(), 1);
    phone_.clearCalls();
    delegate_.events.clear();
    wait(engine().fetchChanges());
    // Two requests in one fetch: the one refused as expired and the one that starts the feed over.
    EXPECT_EQ(phone_.callCount(CloudOperation::databaseChanges), 2u);
    EXPECT_EQ(delegate_.eventsOf<event::FetchedDatabaseChanges>().at(0).modifications.size(), 2u);
    EXPECT_TRUE(delegate_.eventsOf<event::FetchedRecordZoneChanges>().empty()) << "the zones' tokens still hold";
}

TEST_F(SyncEngineTest, ADeletedZoneIsToldAndForgotten) {
    laptopSaves(ids(1));
    wait(engine().fetchChanges());
    // Makes sure the zone's name was in the state before the deletion, or its absence at the end
    // would prove nothing.
    ASSERT_NE(std::string(asText(delegate_.lastState().toJSONBytes())).find(otherZone_.zoneName), std::string::npos);
    wait(laptop_.privateCloudDatabase().modifyRecordZones({}, {otherZone_}));
    delegate_.events.clear();
    wait(engine().fetchChanges());
    auto database = delegate_.eventsOf<event::FetchedDatabaseChanges>();
    ASSERT_EQ(database.size(), 1u);
    EXPECT_EQ(database[0].deletions, std::vector<ZoneID>{otherZone_});
    EXPECT_TRUE(database[0].modifications.empty());
    // A deleted zone is not fetched, and the other zone has not changed since the last fetch.
    EXPECT_TRUE(delegate_.eventsOf<event::WillFetchRecordZoneChanges>().empty());
    EXPECT_EQ(std::string(asText(delegate_.lastState().toJSONBytes())).find(otherZone_.zoneName), std::string::npos)
        << "the state keeps nothing of a zone that is gone";
}

TEST_F(SyncEngineTest, ZonesOutsideTheFetchScopeStayDue) {
    laptopSaves(ids(1));
    Record asset("Chunk", RecordID{"c", otherZone_});
    asset.set("size", std::int64_t{1});
    wait(laptop_.privateCloudDatabase().save(asset));
    // Both zones have something new, so the scope alone decides which of them is fetched.
    delegate_.fetchScope = ZoneScope::zoneIDs({zone_});
    wait(engine().fetchChanges());
    auto fetched = delegate_.eventsOf<event::WillFetchRecordZoneChanges>();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].zoneID, zone_);

    delegate_.fetchScope.reset();
    delegate_.events.clear();
    wait(engine().fetchChanges());
    fetched = delegate_.eventsOf<event::WillFetchRecordZoneChanges>();
    // The zone left out is still due although the first fetch had already read past it in the
    // database feed. zone_ is up to date and is not fetched again.
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].zoneID, otherZone_);
    EXPECT_EQ(delegate_.eventsOf<event::FetchedRecordZoneChanges>().at(0).modifications.at(0).recordID.recordName, "c");
}

// The options a fetch is called with reach the delegate whole (their zone list was freed twice).
TEST_F(SyncEngineTest, AFetchCalledWithNamedZonesHandsThemToTheDelegate) {
    laptopSaves(ids(1));
    wait(engine().fetchChanges(FetchChangesOptions{ZoneScope::zoneIDs({zone_, otherZone_})}));
    auto fetched = delegate_.eventsOf<event::WillFetchChanges>();
    ASSERT_EQ(fetched.size(), 1u);
    // Compared with a scope built anew, so the zone list must arrive with both ids intact and in
    // place.
    EXPECT_EQ(fetched[0].context.options.scope, ZoneScope::zoneIDs({zone_, otherZone_}));
}

TEST_F(SyncEngineTest, ADelegateThatChangesTheStateWhileToldIsToldAgain) {
    laptopSaves(ids(1));
    // Adds a pending save while the engine is waiting for the delegate to handle a page, so the
    // state changes between two reports.
    delegate_.onEvent = [&](const SyncEvent& event, SyncEngine& engine) {
        if (std::holds_alternative<event::FetchedRecordZoneChanges>(event))
            engine.state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(id("reply"))});
    };
    wait(engine().fetchChanges());
    auto updates = delegate_.eventsOf<event::StateUpdate>();
    ASSERT_FALSE(updates.empty());
    // Restores from the last reported state and not from the live engine. The save is found there
    // only if the engine noticed the change and told a further state.
    SyncEngine& restored = makeEngine(updates.back().stateSerialization);
    EXPECT_EQ(restored.state().pendingRecordZoneChanges().size(), 1u);
}

}  // namespace
}  // namespace sync_engine_test
}  // namespace quillary::cloud
