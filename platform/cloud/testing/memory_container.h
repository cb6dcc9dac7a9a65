#pragma once

// The in-memory cloud for tests. A MemoryStore is the server: a private database per user with
// zones, tagged records, change feeds and subscriptions, and the records' assets as files in a
// folder the test owns. A MemoryContainer is one device's view of it, with the device's own
// account, network, call log and faults:
//
// - an error (a CloudError, with its retry-after) for the nth call of an operation, for every
//   entry of a record id, or for a zone saved or deleted;
// - answers that lack a record's or a zone's entry (the change is made, the answer does not say
//   so), or a fetched record's change tag;
// - a cellular network, on which a fetch that may not use it fails with networkUnavailable;
// - gates that hold the next call of an operation until the test releases it (a cancelled call
//   stops waiting with Cancelled and changes nothing).
//
// Every call of the container's database is logged and checked in that order (log, gate, nth-
// call error, account) before it does anything. Pushes of a content-available database
// subscription reach the other devices signed in to the account that changed, as jobs of their
// notification executors. Meant for one thread: the test's and its executor's.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/async/executor.h"
#include "platform/cloud/database.h"

namespace quillary::cloud {

enum class CloudOperation : std::uint8_t {
    accountStatus,
    userRecordID,
    allRecordZones,
    modifyRecordZones,
    subscription,
    saveSubscription,
    records,
    record,
    save,
    modifyRecords,
    databaseChanges,
    zoneChanges,
};

const char* cloudOperationName(CloudOperation operation);

struct LoggedCall {
    CloudOperation operation;
    std::vector<ZoneID> zoneIDs;         // zones saved, or the zone fetched
    std::vector<ZoneID> deletedZoneIDs;  // zones deleted
    std::vector<RecordID> recordIDs;     // records saved or fetched
    std::vector<RecordID> deletedRecordIDs;
};

// Holds one call until released.
class CallGate {
public:
    struct State;
    explicit CallGate(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // True while a call waits at the gate.
    bool isHolding() const;
    // Lets the waiting call go on, or the call still to come pass.
    void release();

private:
    std::shared_ptr<State> state_;
};

class MemoryStore {
public:
    // Asset files live under `folder`, made when missing; the caller removes it.
    explicit MemoryStore(std::filesystem::path folder);
    ~MemoryStore();
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    struct Impl;

private:
    friend class MemoryContainer;
    std::unique_ptr<Impl> impl_;
};

class MemoryContainer final : public Container {
public:
    // A device signed in as `userRecordName`; notification handlers run as jobs of `notifications`.
    MemoryContainer(MemoryStore& store, Executor& notifications, std::string userRecordName);
    ~MemoryContainer() override;
    MemoryContainer(const MemoryContainer&) = delete;
    MemoryContainer& operator=(const MemoryContainer&) = delete;

    // The device's account; each change tells the account-changed handlers.
    void signIn(std::string userRecordName);
    void signOut();
    // Another status for the signed-in user; calls of the database fail with notAuthenticated
    // unless it is available.
    void setAccountStatus(AccountStatus status);
    void setCellular(bool onCellular);

    // The `nth` call of the operation from now on (1: the next) fails with `error`.
    void failCall(CloudOperation operation, CloudError error, std::size_t nth = 1);
    // Every entry of the id fails with `error`: per item in records and modifyRecords, as the
    // whole call in record and save.
    void failRecord(RecordID recordID, CloudError error);
    // Saving or deleting the zone in modifyRecordZones fails with `error` for that zone alone,
    // which stays as it is; the other zones of the request are saved or deleted.
    void failZone(ZoneID zoneID, CloudError error);
    // Answers of records and modifyRecords have no entry for the id; what was asked is done.
    void omitFromAnswers(RecordID recordID);
    // Answers of modifyRecordZones have no entry for the zone; what was asked is done.
    void omitFromAnswers(ZoneID zoneID);
    // Whole-record fetches (record) of the id answer it without its change tag, as a record the
    // server never saved would come.
    void untagInAnswers(RecordID recordID);
    // Holds the next call of the operation at its start.
    CallGate hold(CloudOperation operation);
    // Drops the errors, omissions and gates not used yet (a call waiting at a gate stays there).
    void clearFaults();

    std::vector<LoggedCall> calls() const;
    std::size_t callCount(CloudOperation operation) const;
    void clearCalls();

    Task<AccountStatus> accountStatus() override;
    Task<RecordID> userRecordID() override;
    Database& privateCloudDatabase() override;
    [[nodiscard]] Subscription onAccountChanged(std::function<void()> handler) override;
    [[nodiscard]] Subscription onRemoteNotification(std::function<void(const RemoteNotification&)> handler) override;

    struct Device;

private:
    class PrivateDatabase;
    MemoryStore::Impl& storeImpl();

    MemoryStore& store_;
    std::shared_ptr<Device> device_;
    std::unique_ptr<PrivateDatabase> database_;
};

}  // namespace quillary::cloud
