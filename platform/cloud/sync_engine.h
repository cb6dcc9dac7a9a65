#pragma once

// The sync engine: sends a delegate's record changes to a cloud database and fetches the
// database's changes for it, keeping the change tokens and pending changes in a state that the
// caller stores and hands back to the next engine.
//
// The engine syncs only when asked (fetchChanges, sendChanges), one call at a time. Everything
// it learns reaches the delegate as events, one at a time and each awaited, before the call
// returns; a StateUpdate event follows every change of the tokens or of the pending changes,
// including changes added between calls (reported at the start of the next call). Each call
// first checks the account: a user other than the one the state last saw is reported as an
// AccountChange (sign-in, sign-out, switch), and after a sign-out or a switch the state starts
// afresh with no tokens and nothing pending, as the old account's changes are not the new one's.
//
// Not thread-safe: use an engine from the one executor its calls run on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/async/cancellation.h"
#include "base/async/task.h"
#include "base/bytes.h"
#include "base/json_fwd.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/database.h"
#include "platform/cloud/records.h"

namespace quillary::cloud {
class StateSerialization;
}

namespace quillary::json {
template <>
struct Codec<cloud::StateSerialization> {
    static cloud::StateSerialization decode(const Json& value);
    static Json encode(const cloud::StateSerialization& value);
};
}  // namespace quillary::json

namespace quillary::cloud {

struct PendingRecordZoneChange {
    enum class Kind : std::uint8_t { saveRecord, deleteRecord };

    Kind kind = Kind::saveRecord;
    RecordID recordID;

    static PendingRecordZoneChange saveRecord(RecordID id) { return {Kind::saveRecord, std::move(id)}; }
    static PendingRecordZoneChange deleteRecord(RecordID id) { return {Kind::deleteRecord, std::move(id)}; }

    friend bool operator==(const PendingRecordZoneChange&, const PendingRecordZoneChange&) = default;
    friend std::strong_ordering operator<=>(const PendingRecordZoneChange&, const PendingRecordZoneChange&) = default;
};

// A zone to save at the next send; the engine sends no other database change.
struct PendingDatabaseChange {
    ZoneID zoneToSave;

    static PendingDatabaseChange saveZone(ZoneID id) { return {std::move(id)}; }

    friend bool operator==(const PendingDatabaseChange&, const PendingDatabaseChange&) = default;
    friend std::strong_ordering operator<=>(const PendingDatabaseChange&, const PendingDatabaseChange&) = default;
};

// The zones a fetch or a send is about: every zone, or the ones listed.
class ZoneScope {
public:
    ZoneScope() = default;
    static ZoneScope all() { return {}; }
    static ZoneScope zoneIDs(std::vector<ZoneID> zones) { return ZoneScope(std::move(zones)); }

    bool contains(const ZoneID& zone) const;
    bool contains(const RecordID& record) const { return contains(record.zoneID); }
    // Absent for every zone.
    const std::optional<std::vector<ZoneID>>& zones() const { return zones_; }

    friend bool operator==(const ZoneScope&, const ZoneScope&) = default;

private:
    explicit ZoneScope(std::vector<ZoneID> zones) : zones_(std::move(zones)) {}
    std::optional<std::vector<ZoneID>> zones_;
};

struct FetchChangesOptions {
    ZoneScope scope;
    friend bool operator==(const FetchChangesOptions&, const FetchChangesOptions&) = default;
};
struct SendChangesOptions {
    ZoneScope scope;
    friend bool operator==(const SendChangesOptions&, const SendChangesOptions&) = default;
};
struct FetchChangesContext {
    FetchChangesOptions options;
};
struct SendChangesContext {
    SendChangesOptions options;
};

namespace detail {

struct ZoneSyncState {
    ZoneID zoneID;
    std::optional<ChangeToken> changeToken;
    bool needsFetch = false;  // the database feed named it and its changes are not all fetched yet

    friend bool operator==(const ZoneSyncState&, const ZoneSyncState&) = default;
};

struct SyncStateData {
    std::optional<RecordID> user;  // the last user the engine saw
    std::optional<ChangeToken> databaseChangeToken;
    std::vector<ZoneSyncState> zones;  // in the order the feed first named them
    std::vector<PendingDatabaseChange> pendingDatabaseChanges;
    std::vector<PendingRecordZoneChange> pendingRecordZoneChanges;

    friend bool operator==(const SyncStateData&, const SyncStateData&) = default;
};

}  // namespace detail

// A snapshot of an engine's state for storing; opaque to everyone but the engine.
class StateSerialization {
public:
    StateSerialization() = default;

    Bytes toJSONBytes() const;
    // Fails with json::Error (dataCorrupted, typeMismatch, keyNotFound…) for bytes that are not a
    // serialization this version wrote, whole and consistent; nothing of them is used then.
    static StateSerialization fromJSONBytes(ByteView bytes);

    friend bool operator==(const StateSerialization&, const StateSerialization&) = default;

private:
    friend class SyncEngine;
    friend struct json::Codec<StateSerialization>;
    explicit StateSerialization(detail::SyncStateData data) : data_(std::move(data)) {}

    detail::SyncStateData data_;
};

namespace event {

struct StateUpdate {
    StateSerialization stateSerialization;
};

struct AccountChange {
    enum class Kind : std::uint8_t { signIn, signOut, switchAccounts };
    Kind kind = Kind::signIn;
    std::optional<RecordID> previousUser;  // sign-out and switch
    std::optional<RecordID> currentUser;   // sign-in and switch
};

struct FetchedDatabaseChanges {
    std::vector<ZoneID> modifications;
    std::vector<ZoneID> deletions;
};

// One page of a zone's changes.
struct FetchedRecordZoneChanges {
    std::vector<Record> modifications;
    std::vector<RecordDeletion> deletions;
};

struct FailedZoneSave {
    RecordZone zone;
    CloudError error;
};
struct SentDatabaseChanges {
    std::vector<RecordZone> savedZones;
    std::vector<FailedZoneSave> failedZoneSaves;
};

struct FailedRecordSave {
    Record record;  // as the delegate gave it
    CloudError error;
};
struct FailedRecordDelete {
    RecordID recordID;
    CloudError error;
};
// One batch as sent, in the batch's order: saved records carry their new change tags.
struct SentRecordZoneChanges {
    std::vector<Record> savedRecords;
    std::vector<FailedRecordSave> failedRecordSaves;
    std::vector<RecordID> deletedRecordIDs;
    std::vector<FailedRecordDelete> failedRecordDeletes;
};

struct WillFetchChanges {
    FetchChangesContext context;
};
struct WillFetchRecordZoneChanges {
    ZoneID zoneID;
};
// The end of a zone's fetch in this call; `error` when it stopped on one.
struct DidFetchRecordZoneChanges {
    ZoneID zoneID;
    std::optional<CloudError> error;
};
struct DidFetchChanges {
    FetchChangesContext context;
};
struct WillSendChanges {
    SendChangesContext context;
};
struct DidSendChanges {
    SendChangesContext context;
};

}  // namespace event

using SyncEvent =
    std::variant<event::StateUpdate, event::AccountChange, event::FetchedDatabaseChanges,
                 event::FetchedRecordZoneChanges, event::SentDatabaseChanges, event::SentRecordZoneChanges,
                 event::WillFetchChanges, event::WillFetchRecordZoneChanges, event::DidFetchRecordZoneChanges,
                 event::DidFetchChanges, event::WillSendChanges, event::DidSendChanges>;

struct RecordZoneChangeBatch {
    std::vector<Record> recordsToSave;
    std::vector<RecordID> recordIDsToDelete;
    bool atomicByZone = false;
};

class SyncEngine;

// Called by the engine during its calls, one call at a time; each call gets the asking engine.
// Whatever a delegate call throws ends the engine's call with it.
class SyncEngineDelegate {
public:
    virtual ~SyncEngineDelegate() = default;

    virtual Task<void> handleEvent(SyncEvent event, SyncEngine& engine) = 0;
    // The next changes to send, usually taken from the engine's pending changes in the
    // context's scope; nullopt (or an empty batch) when there is nothing more to send.
    virtual Task<std::optional<RecordZoneChangeBatch>> nextRecordZoneChangeBatch(SendChangesContext context,
                                                                                 SyncEngine& engine) = 0;
    // The options a fetch runs with; by default the ones it was called with.
    virtual Task<FetchChangesOptions> nextFetchChangesOptions(FetchChangesContext context, SyncEngine& engine);
};

class SyncEngine {
public:
    // Record changes a fetch asks a zone for at a time.
    static constexpr std::size_t fetchPageSize = 400;

    // What the engine will send: record changes and zone saves, each a set that keeps the order
    // in which its members were first added.
    class State {
    public:
        void addPendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes);
        void removePendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes);
        void addPendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes);
        void removePendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes);

        const std::vector<PendingRecordZoneChange>& pendingRecordZoneChanges() const {
            return data_.pendingRecordZoneChanges;
        }
        const std::vector<PendingDatabaseChange>& pendingDatabaseChanges() const {
            return data_.pendingDatabaseChanges;
        }

    private:
        friend class SyncEngine;
        explicit State(detail::SyncStateData data);
        void changed() { ++revision_; }
        // Nothing pending and no tokens, for a new account.
        void startAfresh(std::optional<RecordID> user);

        detail::SyncStateData data_;
        std::set<PendingRecordZoneChange> recordChangeSet_;
        std::set<PendingDatabaseChange> databaseChangeSet_;
        std::uint64_t revision_ = 0;
    };

    struct Configuration {
        Database& database;
        // The state a previous engine left; a fresh state without one.
        std::optional<StateSerialization> stateSerialization;
        SyncEngineDelegate& delegate;
        // The database subscription whose pushes announce this engine's changes; the engine
        // keeps it for its caller, who saves the subscription.
        std::string subscriptionID;
    };

    explicit SyncEngine(Configuration configuration);
    // A call must not be running.
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    State& state() { return state_; }
    const State& state() const { return state_; }
    Database& database() { return database_; }
    const std::string& subscriptionID() const { return subscriptionID_; }

    // Fetches the database feed since the saved token (from the start after an expired one),
    // then every zone it named in the options' scope since that zone's token, in pages of
    // fetchPageSize, each page one FetchedRecordZoneChanges event followed by a StateUpdate with
    // its token; a zone whose token expired is fetched again from its start. A zone's failure
    // ends that zone's fetch and travels in its DidFetchRecordZoneChanges event; a failure of the
    // account check or of the database feed ends the call with the CloudError. Zones outside the
    // scope stay due for a later fetch. Fails with std::logic_error while another call runs, and
    // with Cancelled after cancelOperations.
    Task<void> fetchChanges(FetchChangesOptions options = {});
    // Sends the pending zone saves in the scope in one request, then the delegate's batches until
    // it has none: ids tried already in this call are dropped from a batch, and a batch with
    // nothing left ends the call, so each id goes at most once per call. Each batch is one
    // modifyRecords request and one SentRecordZoneChanges event; a request refused as too large
    // fails each of its changes with limitExceeded. A tried change leaves the pending set
    // whatever its outcome. Any other failure of a whole request ends the call with it after the
    // events so far, leaving that request's changes pending. Fails as fetchChanges does for the
    // account, another call and cancellation.
    Task<void> sendChanges(SendChangesOptions options = {});

    // Ends the running call with Cancelled; later calls run as usual.
    void cancelOperations();

private:
    class CallScope;

    Task<void> fetchInCall(FetchChangesOptions options);
    Task<void> sendInCall(SendChangesOptions options);
    Task<void> checkAccount();
    Task<void> handOver(SyncEvent event);
    Task<void> deliver(SyncEvent event);
    Task<void> reportStateIfChanged();
    Task<void> fetchDatabaseChanges();
    Task<void> fetchZone(ZoneID zone);
    Task<void> sendZoneSaves(const SendChangesOptions& options);
    Task<bool> sendNextBatch(const SendChangesContext& context, std::set<RecordID>& tried);
    detail::ZoneSyncState* zoneState(const ZoneID& zone);
    void dropZoneState(const ZoneID& zone);

    Database& database_;
    SyncEngineDelegate& delegate_;
    std::string subscriptionID_;
    State state_;
    std::uint64_t reportedRevision_ = 0;
    bool calling_ = false;
    CancellationSource* callCancellation_ = nullptr;
};

}  // namespace quillary::cloud
