/*
 * Runs fetches and sends against a cloud database as coroutines and reports their progress to a
 * delegate through awaited events. Both public calls take a CallScope, run under their own
 * cancellation, and start by reporting unreported state changes and checking the account. Fetching
 * reads the database feed to mark zones as due, then pages through the due zones in scope; sending
 * saves pending zones, then asks the delegate for batch after batch. The steps share one State,
 * whose revision number is compared with the last one reported to decide when a StateUpdate goes
 * out. Fetched pages reach the delegate before their token is stored, so a call that ends in
 * between leads to a repeated page, not a lost one.
 */
#include "platform/cloud/sync_engine.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

namespace quillary::cloud {

namespace {

// Stands in for a result the server left out, so that such a change is reported as failed and not
// silently dropped.
CloudError missingAnswer() { return CloudError::internalError("The server's answer has no entry for this change."); }

}  // namespace

// An absent list matches every zone, but a list that is present and empty matches none.
bool ZoneScope::contains(const ZoneID& zone) const {
    return !zones_ || std::find(zones_->begin(), zones_->end(), zone) != zones_->end();
}

Task<FetchChangesOptions> SyncEngineDelegate::nextFetchChangesOptions(FetchChangesContext context, SyncEngine&) {
    co_return context.options;
}

// ---- State --------------------------------------------------------------------------------------

SyncEngine::State::State(detail::SyncStateData data) : data_(std::move(data)) {
    // The sets repeat the two vectors for quick membership tests, while the vectors keep the order
    // and are what gets serialized. Each method that alters one must alter the other.
    recordChangeSet_.insert(data_.pendingRecordZoneChanges.begin(), data_.pendingRecordZoneChanges.end());
    databaseChangeSet_.insert(data_.pendingDatabaseChanges.begin(), data_.pendingDatabaseChanges.end());
}

// Raises the revision once for the whole list, and not at all when everything in it was already
// pending, so a repeated add causes no StateUpdate.
void SyncEngine::State::addPendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes) {
    bool added = false;
    for (const PendingRecordZoneChange& change : changes) {
        // The kind is part of the comparison: a save and a delete of the same record are two
        // different changes and can both be pending.
        if (!recordChangeSet_.insert(change).second) continue;
        data_.pendingRecordZoneChanges.push_back(change);
        added = true;
    }
    if (added) changed();
}

// Takes the changes out of the set first and remembers those that were really there, then clears
// them from the vector in one pass that keeps the order of the rest. Unknown changes are ignored
// and, alone, leave the revision as it was.
void SyncEngine::State::removePendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes) {
    std::set<PendingRecordZoneChange> removed;
    for (const PendingRecordZoneChange& change : changes) {
        if (recordChangeSet_.erase(change) > 0) removed.insert(change);
    }
    if (removed.empty()) return;
    std::erase_if(data_.pendingRecordZoneChanges, [&](const auto& change) { return removed.count(change) > 0; });
    changed();
}

void SyncEngine::State::addPendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes) {
    bool added = false;
    for (const PendingDatabaseChange& change : changes) {
        if (!databaseChangeSet_.insert(change).second) continue;
        data_.pendingDatabaseChanges.push_back(change);
        added = true;
    }
    if (added) changed();
}

// Works as removePendingRecordZoneChanges does, on the zone saves.
void SyncEngine::State::removePendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes) {
    std::set<PendingDatabaseChange> removed;
    for (const PendingDatabaseChange& change : changes) {
        if (databaseChangeSet_.erase(change) > 0) removed.insert(change);
    }
    if (removed.empty()) return;
    std::erase_if(data_.pendingDatabaseChanges, [&](const auto& change) { return removed.count(change) > 0; });
    changed();
}

// The revision goes on counting and is not reset with the data; otherwise it could land on the
// number last reported and the fresh state would go unreported.
void SyncEngine::State::startAfresh(std::optional<RecordID> user) {
    data_ = detail::SyncStateData{};
    data_.user = std::move(user);
    recordChangeSet_.clear();
    databaseChangeSet_.clear();
    changed();
}

// ---- Calls --------------------------------------------------------------------------------------

// Marks the engine busy with one call and lets cancelOperations reach it.
class SyncEngine::CallScope {
public:
    CallScope(SyncEngine& engine, CancellationSource& cancellation) : engine_(engine) {
        // Throws before touching the engine. The destructor of a scope that failed to construct
        // does not run, so the call already in progress keeps its mark and its cancellation.
        if (engine.calling_) throw std::logic_error("The sync engine runs one call at a time");
        engine.calling_ = true;
        engine.callCancellation_ = &cancellation;
    }
    ~CallScope() {
        engine_.calling_ = false;
        // The source is a local of the calling coroutine, declared before the scope and so
        // destroyed after it; the engine never holds a pointer to a dead one.
        engine_.callCancellation_ = nullptr;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    SyncEngine& engine_;
};

// A restored state starts at revision 0, the same as reportedRevision_, so it is not reported back
// to the delegate until something changes.
SyncEngine::SyncEngine(Configuration configuration)
    : database_(configuration.database),
      delegate_(configuration.delegate),
      subscriptionID_(std::move(configuration.subscriptionID)),
      state_(configuration.stateSerialization ? std::move(configuration.stateSerialization->data_)
                                              : detail::SyncStateData{}) {}

SyncEngine::~SyncEngine() { assert(!calling_ && "a sync engine destroyed during a call"); }

// Does nothing between calls, when the pointer is null. A running call ends at its next
// cancellation check, for example right after the event in whose handler this was called.
void SyncEngine::cancelOperations() {
    if (callCancellation_) callCancellation_->cancel();
}

Task<void> SyncEngine::fetchChanges(FetchChangesOptions options) {
    // The call runs under a cancellation of its own, derived from the caller's.
    CancellationSource cancellation(CancellationScope::current());
    CallScope call(*this, cancellation);
    Task<void> work = fetchInCall(std::move(options));
    // The token is set before the task is awaited, so the work runs under this call's cancellation
    // and cancelOperations can reach it.
    work.promise().token = cancellation.token();
    co_await std::move(work);
}

Task<void> SyncEngine::sendChanges(SendChangesOptions options) {
    CancellationSource cancellation(CancellationScope::current());
    CallScope call(*this, cancellation);
    Task<void> work = sendInCall(std::move(options));
    work.promise().token = cancellation.token();
    co_await std::move(work);
}

// Checks on both sides of the delegate's work: a cancelled call hands over no further event, and a
// cancellation made while the event was handled takes effect at once.
Task<void> SyncEngine::handOver(SyncEvent event) {
    checkCancellation();
    co_await delegate_.handleEvent(std::move(event), *this);
    checkCancellation();
}

Task<void> SyncEngine::reportStateIfChanged() {
    // A delegate that changes the state while it is told of a change is told again.
    while (state_.revision_ != reportedRevision_) {
        // Noted before the await, not after. With revision 5 and 4 reported, this becomes 5; if
        // the handler then adds a change, the revision is 6 and the loop reports again. Setting it
        // afterwards would mark 6 as reported although the delegate was given the state of 5.
        reportedRevision_ = state_.revision_;
        SyncEvent update = event::StateUpdate{StateSerialization(state_.data_)};
        co_await handOver(std::move(update));
    }
}

// The state is reported after the event, so pending changes the delegate adds or removes while
// handling it are in the StateUpdate that follows.
Task<void> SyncEngine::deliver(SyncEvent event) {
    co_await handOver(std::move(event));
    co_await reportStateIfChanged();
}

// Compares the signed-in user with the one in the state, reports a difference, and throws if
// nobody is signed in. With no user before and none now there is no event, just the error.
Task<void> SyncEngine::checkAccount() {
    Container& container = database_.container();
    AccountStatus status = co_await container.accountStatus();
    checkCancellation();
    std::optional<RecordID> user;
    if (status == AccountStatus::available) {
        user = co_await container.userRecordID();
        checkCancellation();
    } else if (status != AccountStatus::noAccount) {
        // Not known to be signed out: the last user stays.
        throw CloudError::notAuthenticated(std::string("The account's status is ") + accountStatusName(status) + ".");
    }
    // A copy, because the state's user is overwritten below while the event still needs the old
    // one.
    std::optional<RecordID> previous = state_.data_.user;
    if (user != previous) {
        event::AccountChange change;
        change.kind = !previous ? event::AccountChange::Kind::signIn
                      : !user   ? event::AccountChange::Kind::signOut
                                : event::AccountChange::Kind::switchAccounts;
        change.previousUser = previous;
        change.currentUser = user;
        if (previous) {
            // The old account's tokens and changes mean nothing to the new one.
            state_.startAfresh(user);
        } else {
            // A first sign-in keeps what is pending, so changes queued before any user was known
            // are still sent.
            state_.data_.user = user;
            state_.changed();
        }
        SyncEvent reported = std::move(change);
        // The state is already the new user's here, so changes the delegate adds while handling
        // this event are not wiped by the reset.
        co_await deliver(std::move(reported));
    }
    if (!user) throw CloudError::notAuthenticated("No account is signed in.");
}

// The pointer leads into the zones vector and is good only until that vector is altered; look the
// zone up again after an await.
detail::ZoneSyncState* SyncEngine::zoneState(const ZoneID& zone) {
    for (detail::ZoneSyncState& entry : state_.data_.zones) {
        if (entry.zoneID == zone) return &entry;
    }
    return nullptr;
}

void SyncEngine::dropZoneState(const ZoneID& zone) {
    if (std::erase_if(state_.data_.zones, [&](const auto& entry) { return entry.zoneID == zone; }) > 0) {
        state_.changed();
    }
}

// ---- Fetching -----------------------------------------------------------------------------------

Task<void> SyncEngine::fetchInCall(FetchChangesOptions options) {
    co_await reportStateIfChanged();
    co_await checkAccount();
    // Made before the await: GCC 12 destroys an aggregate made inside a co_await expression twice
    // (a scope naming zones freed its vector twice).
    FetchChangesContext asked{std::move(options)};
    // The delegate's answer replaces the caller's options: it goes into both the opening and
    // closing events and decides which zones are fetched.
    FetchChangesOptions chosen = co_await delegate_.nextFetchChangesOptions(std::move(asked), *this);
    checkCancellation();
    FetchChangesContext context{std::move(chosen)};
    SyncEvent willFetch = event::WillFetchChanges{context};
    co_await deliver(std::move(willFetch));
    co_await fetchDatabaseChanges();
    // The ids are copied out first because fetchZone may erase entries from the vector. Zones left
    // due by earlier calls are included: with A due, B not due, and C due but out of scope, the
    // list is just A.
    std::vector<ZoneID> due;
    for (const detail::ZoneSyncState& zone : state_.data_.zones) {
        if (zone.needsFetch && context.options.scope.contains(zone.zoneID)) due.push_back(zone.zoneID);
    }
    for (ZoneID& zone : due) {
        co_await fetchZone(std::move(zone));
    }
    SyncEvent didFetch = event::DidFetchChanges{context};
    co_await deliver(std::move(didFetch));
}

Task<void> SyncEngine::fetchDatabaseChanges() {
    bool restarted = false;
    for (;;) {
        std::optional<ChangeToken> since = state_.data_.databaseChangeToken;
        DatabaseChanges changes;
        bool expired = false;
        try {
            changes = co_await database_.databaseChanges(since);
        } catch (const CloudError& error) {
            // An expired token is worth one restart. Without a token there is nothing to reset,
            // and a second expiry in the same call would risk an endless loop, so both are passed
            // on.
            if (error.kind() != CloudError::Kind::changeTokenExpired || !since || restarted) throw;
            expired = true;
        }
        checkCancellation();
        if (expired) {
            // From the start: the feed names every zone again.
            restarted = true;
            // The zones keep their own change tokens, so a zone named again goes on from its last
            // stored page.
            state_.data_.databaseChangeToken.reset();
            state_.changed();
            continue;
        }
        if (!changes.modifiedZoneIDs.empty() || !changes.deletedZoneIDs.empty()) {
            SyncEvent fetched = event::FetchedDatabaseChanges{changes.modifiedZoneIDs, changes.deletedZoneIDs};
            co_await deliver(std::move(fetched));
        }
        // Deletions first: a zone deleted and made again is fetched from its start.
        for (const ZoneID& zone : changes.deletedZoneIDs) dropZoneState(zone);
        for (const ZoneID& zone : changes.modifiedZoneIDs) {
            detail::ZoneSyncState* entry = zoneState(zone);
            if (!entry) {
                // A zone without a token is fetched from its start.
                state_.data_.zones.push_back({zone, std::nullopt, true});
            } else {
                // The stored token stays, so just the changes since then are fetched.
                entry->needsFetch = true;
            }
        }
        // Worked out before the token is moved away on the next line. If the request was made with
        // token "t7" and the answer says more is coming but again gives "t7", the loop would ask
        // the same question forever.
        bool stuck = changes.moreComing && since == changes.changeToken;
        state_.data_.databaseChangeToken = std::move(changes.changeToken);
        state_.changed();
        co_await reportStateIfChanged();
        // Thrown after the page is stored and reported, so the zones it named stay due for a later
        // call.
        if (stuck) throw CloudError::internalError("The database's change feed does not move on.");
        if (!changes.moreComing) break;
    }
}

// Fetches one zone page by page. A CloudError is kept in a local and travels in the closing event,
// so the remaining zones still get their turn; other exceptions, cancellation among them, end the
// whole call.
Task<void> SyncEngine::fetchZone(ZoneID zone) {
    SyncEvent willFetch = event::WillFetchRecordZoneChanges{zone};
    co_await deliver(std::move(willFetch));
    std::optional<CloudError> failure;
    bool restarted = false;
    for (;;) {
        detail::ZoneSyncState* entry = zoneState(zone);
        if (!entry) break;
        std::optional<ChangeToken> since = entry->changeToken;
        ZoneChanges page;
        bool expired = false;
        try {
            page = co_await database_.zoneChanges(zone, since, fetchPageSize);
        } catch (const CloudError& error) {
            // The first expiry of a stored token restarts the zone; a second one counts as a
            // failure.
            if (error.kind() == CloudError::Kind::changeTokenExpired && since && !restarted) {
                expired = true;
            } else {
                failure = error;
            }
        }
        checkCancellation();
        if (expired) {
            restarted = true;
            zoneState(zone)->changeToken.reset();
            state_.changed();
            continue;
        }
        // Pages already delivered keep their token and, unless the zone is gone, it stays due, so
        // a later fetch continues after the last stored page.
        if (failure) {
            // A zone that is gone is forgotten; the database feed reports its deletion.
            if (failure->kind() == CloudError::Kind::zoneNotFound) dropZoneState(zone);
            break;
        }
        // Checked before delivery, so a page that does not advance the token is not handed over.
        if (page.moreComing && since == page.changeToken) {
            failure = CloudError::internalError("The zone's change feed does not move on.");
            break;
        }
        if (!page.modifiedRecords.empty() || !page.deletions.empty()) {
            SyncEvent fetched =
                event::FetchedRecordZoneChanges{std::move(page.modifiedRecords), std::move(page.deletions)};
            co_await deliver(std::move(fetched));
        }
        // Looked up afresh, since the earlier pointer dates from before the awaits.
        entry = zoneState(zone);
        if (!entry) break;
        entry->changeToken = std::move(page.changeToken);
        // Cleared on the last page alone. If the call ends after the second of three pages was
        // stored, the zone is still due and the next fetch asks for the third.
        if (!page.moreComing) entry->needsFetch = false;
        state_.changed();
        co_await reportStateIfChanged();
        if (!page.moreComing) break;
    }
    // Reports a zone dropped above before its closing event goes out.
    co_await reportStateIfChanged();
    SyncEvent didFetch = event::DidFetchRecordZoneChanges{std::move(zone), std::move(failure)};
    co_await deliver(std::move(didFetch));
}

// ---- Sending ------------------------------------------------------------------------------------

Task<void> SyncEngine::sendInCall(SendChangesOptions options) {
    co_await reportStateIfChanged();
    co_await checkAccount();
    SendChangesContext context{std::move(options)};
    SyncEvent willSend = event::WillSendChanges{context};
    co_await deliver(std::move(willSend));
    // Zones go first, so records in the batches below can belong to a zone saved in this same
    // call.
    co_await sendZoneSaves(context.options);
    std::set<RecordID> tried;
    // Ends because each batch sent adds at least one new id to the tried set, and a batch without
    // new ids returns false.
    for (;;) {
        bool sent = co_await sendNextBatch(context, tried);
        if (!sent) break;
    }
    SyncEvent didSend = event::DidSendChanges{context};
    co_await deliver(std::move(didSend));
}

Task<void> SyncEngine::sendZoneSaves(const SendChangesOptions& options) {
    std::vector<PendingDatabaseChange> tried;
    std::vector<RecordZone> zones;
    for (const PendingDatabaseChange& change : state_.data_.pendingDatabaseChanges) {
        if (!options.scope.contains(change.zoneToSave)) continue;
        tried.push_back(change);
        zones.push_back(RecordZone{change.zoneToSave});
    }
    if (zones.empty()) co_return;
    // The request takes its own copies; the originals are needed afterwards to match the answers
    // and to name the zones that failed.
    std::vector<RecordZone> saving = zones;
    std::vector<ZoneID> deleting;
    ModifyRecordZonesResult result = co_await database_.modifyRecordZones(std::move(saving), std::move(deleting));
    checkCancellation();
    event::SentDatabaseChanges sent;
    for (RecordZone& zone : zones) {
        auto found = result.saveResults.find(zone.zoneID);
        if (found == result.saveResults.end()) {
            sent.failedZoneSaves.push_back({std::move(zone), missingAnswer()});
        } else if (const CloudError* error = found->second.error()) {
            sent.failedZoneSaves.push_back({std::move(zone), *error});
        } else {
            sent.savedZones.push_back(found->second.value());
        }
    }
    // Removed before the event goes out, so a delegate that wants to retry a failed zone can add
    // it again in its handler and have it stay pending. Zones out of scope were not tried and are
    // left alone.
    state_.removePendingDatabaseChanges(tried);
    SyncEvent reported = std::move(sent);
    co_await deliver(std::move(reported));
}

Task<bool> SyncEngine::sendNextBatch(const SendChangesContext& context, std::set<RecordID>& tried) {
    std::optional<RecordZoneChangeBatch> batch = co_await delegate_.nextRecordZoneChangeBatch(context, *this);
    checkCancellation();
    // The delegate may have altered the pending changes while choosing the batch; this reports it
    // even when the batch is absent and the call is about to finish.
    co_await reportStateIfChanged();
    if (!batch) co_return false;
    // Each id at most once per call: a delegate that offers the same changes again ends the call.
    std::vector<Record> saves;
    std::vector<RecordID> deletes;
    // Shared by saves and deletes, so an id in both goes as a save. With A already tried, saves A,
    // B, B and deletes B, C come out as save B and delete C.
    std::set<RecordID> inBatch;
    for (Record& record : batch->recordsToSave) {
        if (tried.count(record.recordID) == 0 && inBatch.insert(record.recordID).second)
            saves.push_back(std::move(record));
    }
    for (RecordID& id : batch->recordIDsToDelete) {
        if (tried.count(id) == 0 && inBatch.insert(id).second) deletes.push_back(std::move(id));
    }
    if (saves.empty() && deletes.empty()) co_return false;
    tried.insert(inBatch.begin(), inBatch.end());

    std::vector<Record> saving = saves;
    std::vector<RecordID> deleting = deletes;
    ModifyRecordsResult result;
    std::optional<CloudError> tooLarge;
    try {
        result = co_await database_.modifyRecords(std::move(saving), std::move(deleting),
                                                  SavePolicy::ifServerRecordUnchanged, batch->atomicByZone);
    } catch (const CloudError& error) {
        // Other failures of the whole request end the call, its changes still pending.
        if (error.kind() != CloudError::Kind::limitExceeded) throw;
        tooLarge = error;
    }
    checkCancellation();

    event::SentRecordZoneChanges sent;
    std::vector<PendingRecordZoneChange> done;
    for (Record& record : saves) {
        // Noted before the record may be moved into a failure below, which would leave its id
        // empty.
        done.push_back(PendingRecordZoneChange::saveRecord(record.recordID));
        auto found = result.saveResults.find(record.recordID);
        // Tested first: when the whole request was refused the results are empty, and each change
        // would otherwise be reported as having no answer.
        if (tooLarge) {
            sent.failedRecordSaves.push_back({std::move(record), *tooLarge});
        } else if (found == result.saveResults.end()) {
            sent.failedRecordSaves.push_back({std::move(record), missingAnswer()});
        } else if (const CloudError* error = found->second.error()) {
            sent.failedRecordSaves.push_back({std::move(record), *error});
        } else {
            // Takes the server's copy, not the one sent, because it carries the new change tag.
            sent.savedRecords.push_back(found->second.value());
        }
    }
    for (RecordID& id : deletes) {
        done.push_back(PendingRecordZoneChange::deleteRecord(id));
        auto found = result.deleteResults.find(id);
        if (tooLarge) {
            sent.failedRecordDeletes.push_back({std::move(id), *tooLarge});
        } else if (found == result.deleteResults.end()) {
            sent.failedRecordDeletes.push_back({std::move(id), missingAnswer()});
        } else if (const CloudError* error = found->second.error()) {
            sent.failedRecordDeletes.push_back({std::move(id), *error});
        } else {
            sent.deletedRecordIDs.push_back(std::move(id));
        }
    }
    // Done before the event, so a handler can put a failed change back among the pending ones. Its
    // id is already in the tried set, so it goes out in a later call, not this one.
    state_.removePendingRecordZoneChanges(done);
    SyncEvent reported = std::move(sent);
    co_await deliver(std::move(reported));
    // True means a batch was sent, even if all its changes failed; the caller then asks for the
    // next one.
    co_return true;
}

}  // namespace quillary::cloud
