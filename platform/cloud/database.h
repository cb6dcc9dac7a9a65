#pragma once

// The cloud database as the sync units use it: a container per account and device with the
// account's status, its user and its private database; the database's zones, subscriptions,
// records and change feeds. Transports (a memory fake, a folder, a WebDAV server) implement these
// interfaces, and tests/conformance_suite.h holds the answers every transport must give.
//
// Every call is a task of base/async: it may suspend while the server answers, observes the
// cancellation of the task that awaits it (Cancelled), and takes its arguments by value. A call
// fails as a whole with CloudError (no account, no network, an expired token…) or with
// std::system_error for a local file; calls about several items answer per item instead, with an
// entry for each item the server answered for. An answer may lack an entry: callers look items up
// and treat a missing one as an unknown outcome.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/property.h"
#include "base/async/task.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/records.h"

namespace quillary::cloud {

// The outcome of one item of a call: a value, or the error of that item alone.
template <class T = void>
class ItemResult {
public:
    ItemResult(T value) : outcome_(std::move(value)) {}
    ItemResult(CloudError error) : outcome_(std::move(error)) {}

    bool succeeded() const noexcept { return outcome_.index() == 0; }
    // Throws the item's error when it failed.
    const T& value() const {
        if (const CloudError* failure = error()) throw *failure;
        return std::get<0>(outcome_);
    }
    const CloudError* error() const noexcept { return std::get_if<CloudError>(&outcome_); }

private:
    std::variant<T, CloudError> outcome_;
};

template <>
class ItemResult<void> {
public:
    ItemResult() = default;
    ItemResult(CloudError error) : error_(std::move(error)) {}

    bool succeeded() const noexcept { return !error_; }
    void value() const {
        if (error_) throw *error_;
    }
    const CloudError* error() const noexcept { return error_ ? &*error_ : nullptr; }

private:
    std::optional<CloudError> error_;
};

struct RecordZone {
    ZoneID zoneID;

    friend bool operator==(const RecordZone&, const RecordZone&) = default;
};

struct ModifyRecordZonesResult {
    std::map<ZoneID, ItemResult<RecordZone>> saveResults;
    std::map<ZoneID, ItemResult<>> deleteResults;
};

// How a save meets the server's copy of its record. The one policy: a record without a change
// tag may only create its id, one with a tag only replace the copy that still has that tag.
enum class SavePolicy : std::uint8_t { ifServerRecordUnchanged = 0 };

struct ModifyRecordsResult {
    // A saved record comes back with its new change tag.
    std::map<RecordID, ItemResult<Record>> saveResults;
    std::map<RecordID, ItemResult<>> deleteResults;
};

struct RecordDeletion {
    RecordID recordID;
    std::string recordType;

    friend bool operator==(const RecordDeletion&, const RecordDeletion&) = default;
};

// Zones changed since a token: modified ones hold record changes (or are new), deleted ones are
// gone; a zone deleted and made again since the token is in both.
struct DatabaseChanges {
    std::vector<ZoneID> modifiedZoneIDs;
    std::vector<ZoneID> deletedZoneIDs;
    ChangeToken changeToken;
    bool moreComing = false;
};

// Record changes of one zone since a token, each record once in the order of its last change:
// the present ones whole (assets as local files), the ones gone as deletions.
struct ZoneChanges {
    std::vector<Record> modifiedRecords;
    std::vector<RecordDeletion> deletions;
    ChangeToken changeToken;  // fetch from here for the changes after these
    bool moreComing = false;
};

// A push: something changed in the database of the subscription.
struct RemoteNotification {
    std::string subscriptionID;
};

class Container;

class Database {
public:
    virtual ~Database() = default;

    virtual Container& container() = 0;

    // Every zone of the database.
    virtual Task<std::vector<RecordZone>> allRecordZones() = 0;
    // A result per zone: saving a zone that exists leaves it and its records as they are;
    // deleting one deletes its records, and a missing zone's deletion fails with zoneNotFound.
    virtual Task<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone> saving,
                                                            std::vector<ZoneID> deleting) = 0;

    // Fails with unknownItem when no subscription has the id.
    virtual Task<DatabaseSubscription> subscription(std::string subscriptionID) = 0;
    // Saves or replaces the subscription of its id; answers it as saved.
    virtual Task<DatabaseSubscription> saveSubscription(DatabaseSubscription subscription) = 0;

    // An entry per id: the record with only the asked keys (every key when `desiredKeys` is
    // absent), or unknownItem for a missing record, zoneNotFound for a missing zone.
    virtual Task<std::map<RecordID, ItemResult<Record>>> records(
        std::vector<RecordID> recordIDs, std::optional<std::vector<std::string>> desiredKeys) = 0;
    // The whole record, assets downloaded. Without `allowsCellularAccess` it fails with
    // networkUnavailable on a cellular network; unknownItem or zoneNotFound when missing.
    virtual Task<Record> record(RecordID recordID, bool allowsCellularAccess) = 0;
    // Saves one record as modifyRecords does and answers it with its new tag; a record without a
    // tag whose id exists fails with serverRecordChanged, carrying the server's record.
    virtual Task<Record> save(Record record) = 0;
    // A result per id. Saves: a missing or stale tag over an existing record fails with
    // serverRecordChanged (with the server's record), a tag for a record that is gone with
    // unknownItem, a missing zone with zoneNotFound. Deletes: a missing record fails with
    // unknownItem. `atomically`: in a zone where anything fails nothing changes, and the changes
    // that would have succeeded fail with batchRequestFailed. A request naming an id twice fails
    // as a whole with invalidArguments; one the server finds too large with limitExceeded.
    virtual Task<ModifyRecordsResult> modifyRecords(std::vector<Record> saving, std::vector<RecordID> deleting,
                                                    SavePolicy policy, bool atomically) = 0;

    // Zones changed since the token (from the start without one). An expired or foreign token
    // fails with changeTokenExpired.
    virtual Task<DatabaseChanges> databaseChanges(std::optional<ChangeToken> since) = 0;
    // The zone's record changes since the token, at most `resultsLimit` (at least 1) at a time;
    // moreComing says that the token in the answer has more after it. A token of another zone,
    // or of the zone before it was deleted and made again, fails with changeTokenExpired; a
    // missing zone with zoneNotFound.
    virtual Task<ZoneChanges> zoneChanges(ZoneID zoneID, std::optional<ChangeToken> since,
                                          std::size_t resultsLimit) = 0;
};

// A database that hands every call to another: wrappers override only what they change.
class ForwardingDatabase : public Database {
public:
    explicit ForwardingDatabase(Database& inner) : inner_(inner) {}

    Container& container() override { return inner_.container(); }
    Task<std::vector<RecordZone>> allRecordZones() override { return inner_.allRecordZones(); }
    Task<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone> saving,
                                                    std::vector<ZoneID> deleting) override {
        return inner_.modifyRecordZones(std::move(saving), std::move(deleting));
    }
    Task<DatabaseSubscription> subscription(std::string subscriptionID) override {
        return inner_.subscription(std::move(subscriptionID));
    }
    Task<DatabaseSubscription> saveSubscription(DatabaseSubscription subscription) override {
        return inner_.saveSubscription(std::move(subscription));
    }
    Task<std::map<RecordID, ItemResult<Record>>> records(std::vector<RecordID> recordIDs,
                                                         std::optional<std::vector<std::string>> desiredKeys) override {
        return inner_.records(std::move(recordIDs), std::move(desiredKeys));
    }
    Task<Record> record(RecordID recordID, bool allowsCellularAccess) override {
        return inner_.record(std::move(recordID), allowsCellularAccess);
    }
    Task<Record> save(Record record) override { return inner_.save(std::move(record)); }
    Task<ModifyRecordsResult> modifyRecords(std::vector<Record> saving, std::vector<RecordID> deleting,
                                            SavePolicy policy, bool atomically) override {
        return inner_.modifyRecords(std::move(saving), std::move(deleting), policy, atomically);
    }
    Task<DatabaseChanges> databaseChanges(std::optional<ChangeToken> since) override {
        return inner_.databaseChanges(std::move(since));
    }
    Task<ZoneChanges> zoneChanges(ZoneID zoneID, std::optional<ChangeToken> since, std::size_t resultsLimit) override {
        return inner_.zoneChanges(std::move(zoneID), std::move(since), resultsLimit);
    }

protected:
    Database& inner_;
};

// One account's view of the cloud on one device. Notification handlers run as jobs of the
// executor the container names for them, never inside a call of the container.
class Container {
public:
    virtual ~Container() = default;

    virtual Task<AccountStatus> accountStatus() = 0;
    // The signed-in user; fails with notAuthenticated without an account.
    virtual Task<RecordID> userRecordID() = 0;
    virtual Database& privateCloudDatabase() = 0;

    // Called after the device's account changed (signed in, out or switched, or its status).
    [[nodiscard]] virtual Subscription onAccountChanged(std::function<void()> handler) = 0;
    // Called for each push of a content-available subscription of the account's database.
    [[nodiscard]] virtual Subscription onRemoteNotification(std::function<void(const RemoteNotification&)> handler) = 0;
};

}  // namespace quillary::cloud
