/*
 * Answers as a cloud with nobody signed in: the account status is noAccount, while the user's
 * record ID and the database's requests fail with notAuthenticated. The container owns a single
 * database, whose tasks ignore their arguments and share one refusing coroutine. Nothing is stored
 * or sent, and no state changes after construction.
 */
#include "app/cloud_sync/no_account_container.h"

namespace quillary::cloud_sync {

using namespace cloud;

class NoAccountContainer::Accountless final : public Database {
public:
    explicit Accountless(Container& container) : container_(container) {}

    Container& container() override { return container_; }
    Task<std::vector<RecordZone>> allRecordZones() override { return refuse<std::vector<RecordZone>>(); }
    Task<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone>, std::vector<ZoneID>) override {
        return refuse<ModifyRecordZonesResult>();
    }
    Task<DatabaseSubscription> subscription(std::string) override { return refuse<DatabaseSubscription>(); }
    Task<DatabaseSubscription> saveSubscription(DatabaseSubscription) override {
        return refuse<DatabaseSubscription>();
    }
    Task<std::map<RecordID, ItemResult<Record>>> records(std::vector<RecordID>,
                                                         std::optional<std::vector<std::string>>) override {
        return refuse<std::map<RecordID, ItemResult<Record>>>();
    }
    Task<Record> record(RecordID, bool) override { return refuse<Record>(); }
    Task<Record> save(Record) override { return refuse<Record>(); }
    Task<ModifyRecordsResult> modifyRecords(std::vector<Record>, std::vector<RecordID>, SavePolicy, bool) override {
        return refuse<ModifyRecordsResult>();
    }
    Task<DatabaseChanges> databaseChanges(std::optional<ChangeToken>) override { return refuse<DatabaseChanges>(); }
    Task<ZoneChanges> zoneChanges(ZoneID, std::optional<ChangeToken>, std::size_t) override {
        return refuse<ZoneChanges>();
    }

private:
    template <class T>
    static Task<T> refuse() {
        throw CloudError::notAuthenticated("No sync target is chosen");
        // Never reached, but the co_return makes this a coroutine: the throw ends up in the task
        // and surfaces when it is awaited, not at the call. T must be default-constructible for it
        // to compile.
        co_return T{};
    }

    Container& container_;
};

// The container is still being built here, which is fine because Accountless only keeps the
// reference.
NoAccountContainer::NoAccountContainer() : database_(std::make_unique<Accountless>(*this)) {}
NoAccountContainer::~NoAccountContainer() = default;

// A normal answer and not an error, so a caller can learn that there is no account without
// catching anything.
Task<AccountStatus> NoAccountContainer::accountStatus() { co_return AccountStatus::noAccount; }

Task<RecordID> NoAccountContainer::userRecordID() {
    throw CloudError::notAuthenticated("No sync target is chosen");
    co_return RecordID{};
}

Database& NoAccountContainer::privateCloudDatabase() { return *database_; }

// The callback is dropped uncalled, since the account here cannot change; the caller gets a
// default-constructed Subscription.
Subscription NoAccountContainer::onAccountChanged(std::function<void()>) { return Subscription(); }

Subscription NoAccountContainer::onRemoteNotification(std::function<void(const RemoteNotification&)>) {
    return Subscription();
}

}  // namespace quillary::cloud_sync
