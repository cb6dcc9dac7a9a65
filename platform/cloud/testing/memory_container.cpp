#include "platform/cloud/testing/memory_container.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "base/async/cancellation.h"

namespace quillary::cloud {

namespace fs = std::filesystem;

// ---- Gates --------------------------------------------------------------------------------------

struct CallGate::State {
    std::mutex mutex;
    bool released = false;
    bool cancelled = false;
    bool holding = false;
    std::coroutine_handle<> waiter;
    ExecutorRef executor;

    // Lets the waiting call go on (posted to its executor), or marks the gate for the call to come.
    void open(bool byCancellation) {
        std::coroutine_handle<> resume;
        ExecutorRef target;
        {
            std::lock_guard lock(mutex);
            if (byCancellation) {
                cancelled = true;
            } else {
                released = true;
            }
            if (!holding) return;
            holding = false;
            resume = std::exchange(waiter, {});
            target = executor;
        }
        target.post(resume);
    }
};

bool CallGate::isHolding() const {
    std::lock_guard lock(state_->mutex);
    return state_->holding;
}

void CallGate::release() { state_->open(false); }

namespace {

class MemoryGateAwaiter {
public:
    explicit MemoryGateAwaiter(std::shared_ptr<CallGate::State> gate) : gate_(std::move(gate)) {}

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        promise_ = &detail::basePromise(handle);
        return suspend(handle);
    }
    void await_resume() {
        onCancel_.reset();
        detail::enterTask(promise_);
        std::lock_guard lock(gate_->mutex);
        if (gate_->cancelled) throw Cancelled();
    }

private:
    bool suspend(std::coroutine_handle<> handle) {
        // Registered before the waiter is, so a cancellation between the two is seen below.
        onCancel_ = std::make_unique<CancellationCallback>(promise_->token, [gate = gate_] { gate->open(true); });
        std::lock_guard lock(gate_->mutex);
        if (gate_->released || gate_->cancelled) return false;
        gate_->holding = true;
        gate_->waiter = handle;
        gate_->executor = promise_->executor;
        return true;  // the awaiter is not touched after this: the call may resume at once
    }

    std::shared_ptr<CallGate::State> gate_;
    detail::TaskPromiseBase* promise_ = nullptr;
    std::unique_ptr<CancellationCallback> onCancel_;
};

constexpr std::string_view memoryUserZone = "_defaultZone";

}  // namespace

const char* cloudOperationName(CloudOperation operation) {
    switch (operation) {
        case CloudOperation::accountStatus: return "accountStatus";
        case CloudOperation::userRecordID: return "userRecordID";
        case CloudOperation::allRecordZones: return "allRecordZones";
        case CloudOperation::modifyRecordZones: return "modifyRecordZones";
        case CloudOperation::subscription: return "subscription";
        case CloudOperation::saveSubscription: return "saveSubscription";
        case CloudOperation::records: return "records";
        case CloudOperation::record: return "record";
        case CloudOperation::save: return "save";
        case CloudOperation::modifyRecords: return "modifyRecords";
        case CloudOperation::databaseChanges: return "databaseChanges";
        case CloudOperation::zoneChanges: return "zoneChanges";
    }
    return "unknown";
}

// ---- The device ---------------------------------------------------------------------------------

struct MemoryContainer::Device {
    struct Handlers {
        std::uint64_t lastID = 0;
        std::vector<std::pair<std::uint64_t, std::function<void()>>> accountChanged;
        std::vector<std::pair<std::uint64_t, std::function<void(const RemoteNotification&)>>> pushes;
    };
    struct CallFailure {
        CloudOperation operation;
        std::size_t remaining;
        CloudError error;
    };

    Device(Executor& executor, std::string userRecordName)
        : notifications(executor),
          user(std::move(userRecordName)),
          status(user.empty() ? AccountStatus::noAccount : AccountStatus::available) {}

    Executor& notifications;
    std::string user;  // empty without an account
    AccountStatus status;
    bool cellular = false;
    std::vector<CallFailure> callFailures;
    std::map<RecordID, CloudError> recordFailures;
    std::map<ZoneID, CloudError> zoneFailures;
    std::set<RecordID> omitted;
    std::set<RecordID> untagged;
    std::set<ZoneID> omittedZones;
    std::map<CloudOperation, std::deque<std::shared_ptr<CallGate::State>>> gates;
    std::vector<LoggedCall> log;
    std::shared_ptr<Handlers> handlers = std::make_shared<Handlers>();

    const CloudError* recordFailure(const RecordID& id) const {
        auto found = recordFailures.find(id);
        return found == recordFailures.end() ? nullptr : &found->second;
    }

    void tellAccountChanged() {
        std::weak_ptr<Handlers> weak = handlers;
        notifications.enqueue(Job::function([weak] {
            auto current = weak.lock();
            if (!current) return;
            auto snapshot = current->accountChanged;
            for (auto& [id, handler] : snapshot) handler();
        }));
    }

    void push(RemoteNotification notification) {
        std::weak_ptr<Handlers> weak = handlers;
        notifications.enqueue(Job::function([weak, notification = std::move(notification)] {
            auto current = weak.lock();
            if (!current) return;
            auto snapshot = current->pushes;
            for (auto& [id, handler] : snapshot) handler(notification);
        }));
    }
};

// ---- The server ---------------------------------------------------------------------------------

namespace {

struct MemoryStoredRecord {
    Record record;  // assets are the store's own files
    std::uint64_t sequence = 0;
};

struct MemoryTombstone {
    std::string recordType;
    std::uint64_t sequence = 0;
};

struct MemoryZone {
    std::uint64_t incarnation = 0;
    std::map<std::string, MemoryStoredRecord> records;
    std::map<std::string, MemoryTombstone> tombstones;
};

struct MemoryZoneLog {
    std::uint64_t lastChange = 0;
    std::uint64_t deletedAt = 0;
};

struct MemoryUserDatabase {
    std::uint64_t incarnation = 0;
    std::map<ZoneID, MemoryZone> zones;
    std::map<ZoneID, MemoryZoneLog> zoneLog;
    std::map<std::string, DatabaseSubscription> subscriptions;
};

// "<prefix><incarnation>.<sequence>", digits only.
std::optional<std::pair<std::uint64_t, std::uint64_t>> readMemoryToken(std::string_view text, char prefix) {
    if (text.size() < 4 || text.front() != prefix) return std::nullopt;
    text.remove_prefix(1);
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        if (digits.empty() || digits.size() > 19) return std::nullopt;
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    };
    auto incarnation = number(text.substr(0, dot));
    auto sequence = number(text.substr(dot + 1));
    if (!incarnation || !sequence) return std::nullopt;
    return std::pair(*incarnation, *sequence);
}

ChangeToken makeMemoryToken(char prefix, std::uint64_t incarnation, std::uint64_t sequence) {
    return ChangeToken{std::string(1, prefix) + std::to_string(incarnation) + "." + std::to_string(sequence)};
}

bool acceptableZone(const ZoneID& zone) { return isAcceptableName(zone.zoneName) && isAcceptableName(zone.ownerName); }
bool acceptableRecordID(const RecordID& id) { return isAcceptableName(id.recordName) && acceptableZone(id.zoneID); }

}  // namespace

struct MemoryStore::Impl {
    fs::path folder;
    std::uint64_t sequence = 0;  // every change, zone and database of the store takes the next number
    std::uint64_t fileNumber = 0;
    std::map<std::string, MemoryUserDatabase> databases;
    std::vector<std::weak_ptr<MemoryContainer::Device>> devices;

    MemoryUserDatabase& database(const std::string& user) {
        MemoryUserDatabase& database = databases[user];
        if (database.incarnation == 0) database.incarnation = ++sequence;
        return database;
    }

    Asset keepAsset(const Asset& given) {
        fs::path target = folder / "objects" / std::to_string(++fileNumber);
        fs::copy_file(given.file, target);
        return Asset{target};
    }
    Asset downloadAsset(const Asset& kept) {
        fs::path target = folder / "downloads" / std::to_string(++fileNumber);
        fs::copy_file(kept.file, target);
        return Asset{target};
    }
    static void dropAssets(const Record& record) {
        for (const auto& [key, value] : record.fields) {
            if (const Asset* asset = std::get_if<Asset>(&value)) {
                std::error_code ignored;
                fs::remove(asset->file, ignored);
            }
        }
    }

    // A copy for the caller, with only the asked keys and assets of its own.
    Record downloaded(const Record& kept, const std::optional<std::vector<std::string>>& keys) {
        Record copy(kept.recordType, kept.recordID);
        copy.changeTag = kept.changeTag;
        for (const auto& [key, value] : kept.fields) {
            if (keys && std::find(keys->begin(), keys->end(), key) == keys->end()) continue;
            if (const Asset* asset = std::get_if<Asset>(&value)) {
                copy.fields.emplace(key, downloadAsset(*asset));
            } else {
                copy.fields.emplace(key, value);
            }
        }
        return copy;
    }

    // The other devices signed in to `user` hear of a change, once per subscription that asks.
    void announce(const std::string& user, const MemoryContainer::Device* origin) {
        MemoryUserDatabase& db = database(user);
        std::erase_if(devices, [](const auto& device) { return device.expired(); });
        for (const auto& weak : devices) {
            auto device = weak.lock();
            if (!device || device.get() == origin || device->user != user || device->status != AccountStatus::available)
                continue;
            for (const auto& [id, subscription] : db.subscriptions) {
                if (subscription.kind == DatabaseSubscription::Kind::database && subscription.contentAvailable)
                    device->push(RemoteNotification{id});
            }
        }
    }

    ItemResult<Record> fetch(MemoryUserDatabase& db, const RecordID& id,
                             const std::optional<std::vector<std::string>>& keys) {
        if (!acceptableRecordID(id)) return CloudError::invalidArguments("Not an acceptable record id.");
        auto zone = db.zones.find(id.zoneID);
        if (zone == db.zones.end()) return CloudError::zoneNotFound("No zone " + id.zoneID.zoneName + ".");
        auto found = zone->second.records.find(id.recordName);
        if (found == zone->second.records.end()) return CloudError::unknownItem("No record " + id.recordName + ".");
        return downloaded(found->second.record, keys);
    }

    std::optional<CloudError> refusalToSave(MemoryUserDatabase& db, const Record& record) {
        if (!isAcceptableName(record.recordType) || !acceptableRecordID(record.recordID))
            return CloudError::invalidArguments("Not an acceptable record type or id.");
        for (const auto& [key, value] : record.fields) {
            if (!isAcceptableName(key)) return CloudError::invalidArguments("Not an acceptable field name.");
            if (const Asset* asset = std::get_if<Asset>(&value)) {
                std::error_code error;
                if (!fs::is_regular_file(asset->file, error))
                    return CloudError::assetFileNotFound("No file at " + asset->file.string() + ".");
            }
        }
        auto zone = db.zones.find(record.recordID.zoneID);
        if (zone == db.zones.end()) return CloudError::zoneNotFound("No zone " + record.recordID.zoneID.zoneName + ".");
        auto existing = zone->second.records.find(record.recordID.recordName);
        if (existing == zone->second.records.end()) {
            if (record.changeTag) return CloudError::unknownItem("The record was deleted.");
            return std::nullopt;
        }
        const Record& server = existing->second.record;
        if (!record.changeTag || *record.changeTag != server.changeTag) {
            return CloudError::serverRecordChanged(downloaded(server, std::nullopt),
                                                   "The server's record has changed.");
        }
        if (server.recordType != record.recordType)
            return CloudError::invalidArguments("A record cannot change its type.");
        return std::nullopt;
    }

    std::optional<CloudError> refusalToDelete(MemoryUserDatabase& db, const RecordID& id) {
        if (!acceptableRecordID(id)) return CloudError::invalidArguments("Not an acceptable record id.");
        auto zone = db.zones.find(id.zoneID);
        if (zone == db.zones.end()) return CloudError::zoneNotFound("No zone " + id.zoneID.zoneName + ".");
        if (zone->second.records.count(id.recordName) == 0)
            return CloudError::unknownItem("No record " + id.recordName + ".");
        return std::nullopt;
    }

    Record applySave(MemoryUserDatabase& db, const Record& given) {
        MemoryZone& zone = db.zones.at(given.recordID.zoneID);
        std::uint64_t change = ++sequence;
        Record kept(given.recordType, given.recordID);
        for (const auto& [key, value] : given.fields) {
            if (const Asset* asset = std::get_if<Asset>(&value)) {
                kept.fields.emplace(key, keepAsset(*asset));
            } else {
                kept.fields.emplace(key, value);
            }
        }
        kept.changeTag = "t" + std::to_string(change);
        auto existing = zone.records.find(given.recordID.recordName);
        if (existing != zone.records.end()) dropAssets(existing->second.record);
        zone.records.insert_or_assign(given.recordID.recordName, MemoryStoredRecord{kept, change});
        zone.tombstones.erase(given.recordID.recordName);
        db.zoneLog[given.recordID.zoneID].lastChange = change;
        Record answer = given;
        answer.changeTag = kept.changeTag;
        return answer;
    }

    void applyDelete(MemoryUserDatabase& db, const RecordID& id) {
        MemoryZone& zone = db.zones.at(id.zoneID);
        std::uint64_t change = ++sequence;
        auto existing = zone.records.find(id.recordName);
        dropAssets(existing->second.record);
        zone.tombstones.insert_or_assign(id.recordName, MemoryTombstone{existing->second.record.recordType, change});
        zone.records.erase(existing);
        db.zoneLog[id.zoneID].lastChange = change;
    }

    ModifyRecordsResult modifyRecords(MemoryUserDatabase& db, const MemoryContainer::Device& device,
                                      const std::vector<Record>& saving, const std::vector<RecordID>& deleting,
                                      bool atomically) {
        std::set<RecordID> named;
        for (const Record& record : saving) {
            if (!named.insert(record.recordID).second) throw CloudError::invalidArguments("A record named twice.");
        }
        for (const RecordID& id : deleting) {
            if (!named.insert(id).second) throw CloudError::invalidArguments("A record named twice.");
        }
        // Decide every change first, so an atomic zone can refuse them all.
        std::vector<std::optional<CloudError>> saveRefusals;
        std::vector<std::optional<CloudError>> deleteRefusals;
        std::set<ZoneID> failedZones;
        for (const Record& record : saving) {
            const CloudError* injected = device.recordFailure(record.recordID);
            saveRefusals.push_back(injected ? std::optional<CloudError>(*injected) : refusalToSave(db, record));
            if (saveRefusals.back()) failedZones.insert(record.recordID.zoneID);
        }
        for (const RecordID& id : deleting) {
            const CloudError* injected = device.recordFailure(id);
            deleteRefusals.push_back(injected ? std::optional<CloudError>(*injected) : refusalToDelete(db, id));
            if (deleteRefusals.back()) failedZones.insert(id.zoneID);
        }
        auto heldBack = [&](const ZoneID& zone) { return atomically && failedZones.count(zone) > 0; };
        ModifyRecordsResult result;
        for (std::size_t i = 0; i < saving.size(); ++i) {
            const Record& record = saving[i];
            std::optional<ItemResult<Record>> outcome;
            if (saveRefusals[i]) {
                outcome.emplace(*saveRefusals[i]);
            } else if (heldBack(record.recordID.zoneID)) {
                outcome.emplace(CloudError::batchRequestFailed("Another change of the zone failed."));
            } else {
                outcome.emplace(applySave(db, record));
            }
            if (device.omitted.count(record.recordID) == 0)
                result.saveResults.emplace(record.recordID, std::move(*outcome));
        }
        for (std::size_t i = 0; i < deleting.size(); ++i) {
            const RecordID& id = deleting[i];
            std::optional<ItemResult<>> outcome;
            if (deleteRefusals[i]) {
                outcome.emplace(*deleteRefusals[i]);
            } else if (heldBack(id.zoneID)) {
                outcome.emplace(CloudError::batchRequestFailed("Another change of the zone failed."));
            } else {
                applyDelete(db, id);
                outcome.emplace();
            }
            if (device.omitted.count(id) == 0) result.deleteResults.emplace(id, std::move(*outcome));
        }
        return result;
    }

    ModifyRecordZonesResult modifyZones(MemoryUserDatabase& db, const std::vector<RecordZone>& saving,
                                        const std::vector<ZoneID>& deleting) {
        ModifyRecordZonesResult result;
        for (const RecordZone& zone : saving) {
            if (!acceptableZone(zone.zoneID)) {
                result.saveResults.insert_or_assign(zone.zoneID,
                                                    CloudError::invalidArguments("Not an acceptable zone."));
                continue;
            }
            if (db.zones.count(zone.zoneID) == 0) {
                MemoryZone made;
                made.incarnation = ++sequence;
                db.zones.emplace(zone.zoneID, std::move(made));
                db.zoneLog[zone.zoneID].lastChange = sequence;
            }
            result.saveResults.insert_or_assign(zone.zoneID, zone);
        }
        for (const ZoneID& zone : deleting) {
            auto found = db.zones.find(zone);
            if (found == db.zones.end()) {
                result.deleteResults.insert_or_assign(zone, CloudError::zoneNotFound("No zone " + zone.zoneName + "."));
                continue;
            }
            for (const auto& [name, stored] : found->second.records) dropAssets(stored.record);
            db.zones.erase(found);
            db.zoneLog[zone].deletedAt = ++sequence;
            result.deleteResults.insert_or_assign(zone, ItemResult<>());
        }
        return result;
    }

    DatabaseChanges databaseChanges(MemoryUserDatabase& db, const std::optional<ChangeToken>& since) {
        std::uint64_t after = 0;
        if (since) {
            auto token = readMemoryToken(since->value, 'd');
            if (!token || token->first != db.incarnation || token->second > sequence)
                throw CloudError::changeTokenExpired("Not a change token of this database.");
            after = token->second;
        }
        std::vector<std::pair<std::uint64_t, ZoneID>> modified;
        std::vector<std::pair<std::uint64_t, ZoneID>> deleted;
        for (const auto& [zone, log] : db.zoneLog) {
            if (since && log.deletedAt > after) deleted.emplace_back(log.deletedAt, zone);
            if (log.lastChange > after && db.zones.count(zone) > 0) modified.emplace_back(log.lastChange, zone);
        }
        std::sort(modified.begin(), modified.end());
        std::sort(deleted.begin(), deleted.end());
        DatabaseChanges changes;
        for (auto& [order, zone] : modified) changes.modifiedZoneIDs.push_back(zone);
        for (auto& [order, zone] : deleted) changes.deletedZoneIDs.push_back(zone);
        changes.changeToken = makeMemoryToken('d', db.incarnation, sequence);
        return changes;
    }

    ZoneChanges zoneChanges(MemoryUserDatabase& db, const ZoneID& zoneID, const std::optional<ChangeToken>& since,
                            std::size_t limit) {
        if (limit == 0) throw CloudError::invalidArguments("A page of no changes.");
        auto found = db.zones.find(zoneID);
        if (found == db.zones.end()) throw CloudError::zoneNotFound("No zone " + zoneID.zoneName + ".");
        MemoryZone& zone = found->second;
        std::uint64_t after = 0;
        if (since) {
            auto token = readMemoryToken(since->value, 'z');
            if (!token || token->first != zone.incarnation || token->second > sequence)
                throw CloudError::changeTokenExpired("Not a change token of this zone.");
            after = token->second;
        }
        // (sequence, record name, present)
        std::vector<std::tuple<std::uint64_t, const std::string*, bool>> entries;
        for (const auto& [name, stored] : zone.records) {
            if (stored.sequence > after) entries.emplace_back(stored.sequence, &name, true);
        }
        for (const auto& [name, tombstone] : zone.tombstones) {
            if (tombstone.sequence > after) entries.emplace_back(tombstone.sequence, &name, false);
        }
        std::sort(entries.begin(), entries.end());
        ZoneChanges changes;
        changes.moreComing = entries.size() > limit;
        if (changes.moreComing) entries.resize(limit);
        for (const auto& [order, name, present] : entries) {
            if (present) {
                changes.modifiedRecords.push_back(downloaded(zone.records.at(*name).record, std::nullopt));
            } else {
                changes.deletions.push_back({RecordID{*name, zoneID}, zone.tombstones.at(*name).recordType});
            }
        }
        std::uint64_t upTo = changes.moreComing ? std::get<0>(entries.back()) : sequence;
        changes.changeToken = makeMemoryToken('z', zone.incarnation, upTo);
        return changes;
    }
};

MemoryStore::MemoryStore(fs::path folder) : impl_(std::make_unique<Impl>()) {
    impl_->folder = std::move(folder);
    fs::create_directories(impl_->folder / "objects");
    fs::create_directories(impl_->folder / "downloads");
}

MemoryStore::~MemoryStore() = default;

// ---- Calls --------------------------------------------------------------------------------------

namespace {

LoggedCall memoryCall(CloudOperation operation) { return LoggedCall{operation, {}, {}, {}, {}}; }

// The start of every call: logged, held at a gate, failed as injected, refused without an account.
Task<void> enterMemoryCall(std::shared_ptr<MemoryContainer::Device> device, LoggedCall call, bool needsAccount) {
    std::shared_ptr<CallGate::State> gate;
    std::optional<CloudError> injected;
    CloudOperation operation = call.operation;
    device->log.push_back(std::move(call));
    for (auto& failure : device->callFailures) {
        if (failure.operation == operation && failure.remaining > 0) --failure.remaining;
    }
    auto due = std::find_if(device->callFailures.begin(), device->callFailures.end(), [&](const auto& failure) {
        return failure.operation == operation && failure.remaining == 0;
    });
    if (due != device->callFailures.end()) {
        injected = due->error;
        device->callFailures.erase(due);
    }
    auto& gates = device->gates[operation];
    if (!gates.empty()) {
        gate = std::move(gates.front());
        gates.pop_front();
    }
    if (gate) co_await MemoryGateAwaiter(gate);
    checkCancellation();
    if (injected) throw *injected;
    if (needsAccount && (device->status != AccountStatus::available || device->user.empty()))
        throw CloudError::notAuthenticated("No account is signed in.");
}

}  // namespace

class MemoryContainer::PrivateDatabase final : public Database {
public:
    explicit PrivateDatabase(MemoryContainer& container) : container_(container) {}

    Container& container() override { return container_; }

    Task<std::vector<RecordZone>> allRecordZones() override {
        LoggedCall call = memoryCall(CloudOperation::allRecordZones);
        co_await enterMemoryCall(device(), std::move(call), true);
        std::vector<RecordZone> zones;
        for (const auto& [id, zone] : db().zones) zones.push_back(RecordZone{id});
        co_return zones;
    }

    Task<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone> saving,
                                                    std::vector<ZoneID> deleting) override {
        LoggedCall call = memoryCall(CloudOperation::modifyRecordZones);
        call.deletedZoneIDs = deleting;
        for (const RecordZone& zone : saving) call.zoneIDs.push_back(zone.zoneID);
        co_await enterMemoryCall(device(), std::move(call), true);
        const auto& failures = device()->zoneFailures;
        const auto failing = [&](const ZoneID& zone) { return failures.count(zone) > 0; };
        std::vector<RecordZone> savingNow;
        for (const RecordZone& zone : saving) {
            if (!failing(zone.zoneID)) savingNow.push_back(zone);
        }
        std::vector<ZoneID> deletingNow;
        for (const ZoneID& zone : deleting) {
            if (!failing(zone)) deletingNow.push_back(zone);
        }
        std::uint64_t before = store().sequence;
        ModifyRecordZonesResult result = store().modifyZones(db(), savingNow, deletingNow);
        for (const RecordZone& zone : saving) {
            if (failing(zone.zoneID)) result.saveResults.insert_or_assign(zone.zoneID, failures.at(zone.zoneID));
        }
        for (const ZoneID& zone : deleting) {
            if (failing(zone)) result.deleteResults.insert_or_assign(zone, failures.at(zone));
        }
        for (const ZoneID& zone : device()->omittedZones) {
            result.saveResults.erase(zone);
            result.deleteResults.erase(zone);
        }
        announceChangesSince(before);
        co_return result;
    }

    Task<DatabaseSubscription> subscription(std::string subscriptionID) override {
        LoggedCall call = memoryCall(CloudOperation::subscription);
        co_await enterMemoryCall(device(), std::move(call), true);
        auto& subscriptions = db().subscriptions;
        auto found = subscriptions.find(subscriptionID);
        if (found == subscriptions.end()) throw CloudError::unknownItem("No subscription " + subscriptionID + ".");
        co_return found->second;
    }

    Task<DatabaseSubscription> saveSubscription(DatabaseSubscription subscription) override {
        LoggedCall call = memoryCall(CloudOperation::saveSubscription);
        co_await enterMemoryCall(device(), std::move(call), true);
        if (!isAcceptableName(subscription.subscriptionID))
            throw CloudError::invalidArguments("Not an acceptable subscription id.");
        db().subscriptions.insert_or_assign(subscription.subscriptionID, subscription);
        co_return subscription;
    }

    Task<std::map<RecordID, ItemResult<Record>>> records(std::vector<RecordID> recordIDs,
                                                         std::optional<std::vector<std::string>> desiredKeys) override {
        LoggedCall call = memoryCall(CloudOperation::records);
        call.recordIDs = recordIDs;
        co_await enterMemoryCall(device(), std::move(call), true);
        std::map<RecordID, ItemResult<Record>> answers;
        for (const RecordID& id : recordIDs) {
            if (device()->omitted.count(id) > 0 || answers.count(id) > 0) continue;
            if (const CloudError* injected = device()->recordFailure(id)) {
                answers.emplace(id, *injected);
            } else {
                answers.emplace(id, store().fetch(db(), id, desiredKeys));
            }
        }
        co_return answers;
    }

    Task<Record> record(RecordID recordID, bool allowsCellularAccess) override {
        LoggedCall call = memoryCall(CloudOperation::record);
        call.recordIDs.push_back(recordID);
        co_await enterMemoryCall(device(), std::move(call), true);
        if (!allowsCellularAccess && device()->cellular)
            throw CloudError::networkUnavailable("The fetch may not use the cellular network.");
        if (const CloudError* injected = device()->recordFailure(recordID)) throw *injected;
        Record fetched = store().fetch(db(), recordID, std::nullopt).value();
        if (device()->untagged.count(recordID) > 0) fetched.changeTag.reset();
        co_return fetched;
    }

    Task<Record> save(Record record) override {
        LoggedCall call = memoryCall(CloudOperation::save);
        call.recordIDs.push_back(record.recordID);
        co_await enterMemoryCall(device(), std::move(call), true);
        if (const CloudError* injected = device()->recordFailure(record.recordID)) throw *injected;
        if (auto refusal = store().refusalToSave(db(), record)) throw *refusal;
        Record saved = store().applySave(db(), record);
        announceChangesSince(0);
        co_return saved;
    }

    Task<ModifyRecordsResult> modifyRecords(std::vector<Record> saving, std::vector<RecordID> deleting, SavePolicy,
                                            bool atomically) override {
        LoggedCall call = memoryCall(CloudOperation::modifyRecords);
        call.deletedRecordIDs = deleting;
        for (const Record& record : saving) call.recordIDs.push_back(record.recordID);
        co_await enterMemoryCall(device(), std::move(call), true);
        std::uint64_t before = store().sequence;
        ModifyRecordsResult result = store().modifyRecords(db(), *device(), saving, deleting, atomically);
        announceChangesSince(before);
        co_return result;
    }

    Task<DatabaseChanges> databaseChanges(std::optional<ChangeToken> since) override {
        LoggedCall call = memoryCall(CloudOperation::databaseChanges);
        co_await enterMemoryCall(device(), std::move(call), true);
        co_return store().databaseChanges(db(), since);
    }

    Task<ZoneChanges> zoneChanges(ZoneID zoneID, std::optional<ChangeToken> since, std::size_t resultsLimit) override {
        LoggedCall call = memoryCall(CloudOperation::zoneChanges);
        call.zoneIDs.push_back(zoneID);
        co_await enterMemoryCall(device(), std::move(call), true);
        co_return store().zoneChanges(db(), zoneID, since, resultsLimit);
    }

private:
    const std::shared_ptr<Device>& device() { return container_.device_; }
    MemoryStore::Impl& store() { return container_.storeImpl(); }
    // The database of the account signed in now (checked by enterMemoryCall).
    MemoryUserDatabase& db() { return store().database(device()->user); }
    void announceChangesSince(std::uint64_t sequence) {
        if (store().sequence != sequence) store().announce(device()->user, device().get());
    }

    MemoryContainer& container_;
};

// ---- The container ------------------------------------------------------------------------------

MemoryContainer::MemoryContainer(MemoryStore& store, Executor& notifications, std::string userRecordName)
    : store_(store),
      device_(std::make_shared<Device>(notifications, std::move(userRecordName))),
      database_(std::make_unique<PrivateDatabase>(*this)) {
    store_.impl_->devices.push_back(device_);
}

MemoryContainer::~MemoryContainer() = default;

MemoryStore::Impl& MemoryContainer::storeImpl() { return *store_.impl_; }

void MemoryContainer::signIn(std::string userRecordName) {
    if (userRecordName.empty()) throw std::invalid_argument("A user needs a name");
    device_->user = std::move(userRecordName);
    device_->status = AccountStatus::available;
    device_->tellAccountChanged();
}

void MemoryContainer::signOut() {
    device_->user.clear();
    device_->status = AccountStatus::noAccount;
    device_->tellAccountChanged();
}

void MemoryContainer::setAccountStatus(AccountStatus status) {
    if (status == AccountStatus::available && device_->user.empty())
        throw std::logic_error("An available account needs a signed-in user");
    device_->status = status;
    device_->tellAccountChanged();
}

void MemoryContainer::setCellular(bool onCellular) { device_->cellular = onCellular; }

void MemoryContainer::failCall(CloudOperation operation, CloudError error, std::size_t nth) {
    if (nth == 0) throw std::invalid_argument("Calls are counted from 1");
    device_->callFailures.push_back({operation, nth, std::move(error)});
}

void MemoryContainer::failRecord(RecordID recordID, CloudError error) {
    device_->recordFailures.insert_or_assign(std::move(recordID), std::move(error));
}

void MemoryContainer::failZone(ZoneID zoneID, CloudError error) {
    device_->zoneFailures.insert_or_assign(std::move(zoneID), std::move(error));
}

void MemoryContainer::omitFromAnswers(RecordID recordID) { device_->omitted.insert(std::move(recordID)); }

void MemoryContainer::omitFromAnswers(ZoneID zoneID) { device_->omittedZones.insert(std::move(zoneID)); }

void MemoryContainer::untagInAnswers(RecordID recordID) { device_->untagged.insert(std::move(recordID)); }

CallGate MemoryContainer::hold(CloudOperation operation) {
    auto state = std::make_shared<CallGate::State>();
    device_->gates[operation].push_back(state);
    return CallGate(std::move(state));
}

void MemoryContainer::clearFaults() {
    device_->callFailures.clear();
    device_->recordFailures.clear();
    device_->zoneFailures.clear();
    device_->omitted.clear();
    device_->untagged.clear();
    device_->omittedZones.clear();
    device_->gates.clear();
}

std::vector<LoggedCall> MemoryContainer::calls() const { return device_->log; }

std::size_t MemoryContainer::callCount(CloudOperation operation) const {
    return static_cast<std::size_t>(std::count_if(device_->log.begin(), device_->log.end(),
                                                  [&](const LoggedCall& call) { return call.operation == operation; }));
}

void MemoryContainer::clearCalls() { device_->log.clear(); }

Task<AccountStatus> MemoryContainer::accountStatus() {
    LoggedCall call = memoryCall(CloudOperation::accountStatus);
    co_await enterMemoryCall(device_, std::move(call), false);
    co_return device_->status;
}

Task<RecordID> MemoryContainer::userRecordID() {
    LoggedCall call = memoryCall(CloudOperation::userRecordID);
    co_await enterMemoryCall(device_, std::move(call), true);
    co_return RecordID{device_->user, ZoneID{std::string(memoryUserZone), std::string(ZoneID::defaultOwner)}};
}

Database& MemoryContainer::privateCloudDatabase() { return *database_; }

Subscription MemoryContainer::onAccountChanged(std::function<void()> handler) {
    auto& handlers = *device_->handlers;
    std::uint64_t id = ++handlers.lastID;
    handlers.accountChanged.emplace_back(id, std::move(handler));
    std::weak_ptr<Device::Handlers> weak = device_->handlers;
    return Subscription([weak, id] {
        if (auto current = weak.lock())
            std::erase_if(current->accountChanged, [id](auto& entry) { return entry.first == id; });
    });
}

Subscription MemoryContainer::onRemoteNotification(std::function<void(const RemoteNotification&)> handler) {
    auto& handlers = *device_->handlers;
    std::uint64_t id = ++handlers.lastID;
    handlers.pushes.emplace_back(id, std::move(handler));
    std::weak_ptr<Device::Handlers> weak = device_->handlers;
    return Subscription([weak, id] {
        if (auto current = weak.lock()) std::erase_if(current->pushes, [id](auto& entry) { return entry.first == id; });
    });
}

}  // namespace quillary::cloud
