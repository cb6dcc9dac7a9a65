// The start, the account binding and the teardown, on virtual time against the memory cloud.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/controller_fixture.h"

namespace quillary::cloud_sync {
namespace {

using cloud::CloudOperation;
using library_store::LibraryStore;

class CloudSyncStartTest : public testing::ControllerFixture {
protected:
    // Both zones made on the server, as an earlier successful pass would have left them.
    void makeZones(cloud::MemoryContainer& device, bool metadata, bool assets) {
        const CloudSyncScope scope("Production");
        std::vector<cloud::RecordZone> zones;
        if (metadata) zones.push_back({scope.metadataZone});
        if (assets) zones.push_back({scope.assetsZone});
        run(device.privateCloudDatabase().modifyRecordZones(zones, {}));
        device.clearCalls();
    }
    void changeSyncState(const std::function<void(catalog::LibrarySyncState&)>& change) {
        run(host_->updateSyncState(change));
    }
    bool sawStatus(CloudSyncStatus status) const {
        return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
    }
};

TEST_F(CloudSyncStartTest, ASecondStartWhileTheFirstAwaitsTheAccountReturnsAtOnce) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = makeController(store);
    cloud::CallGate gate = deviceA().hold(CloudOperation::accountStatus);
    TaskHandle<void> first = spawn(main_, controller.start());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    const std::vector<CloudSyncStatus> before = statuses_;
    EXPECT_EQ(before, std::vector<CloudSyncStatus>{CloudSyncStatus::checking});

    run(controller.start());
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(monitors_.size(), 1u);
    EXPECT_EQ(deviceA().callCount(CloudOperation::accountStatus), 1u);
    EXPECT_EQ(statuses_, before);
    EXPECT_TRUE(read([&] { return controller.isStarting(); }));
    EXPECT_FALSE(read([&] { return controller.isStarted(); }));

    gate.release();
    main_.runUntil([&] { return first.isDone(); });
    main_.runReady();
    EXPECT_TRUE(read([&] { return controller.isStarted(); }));
    EXPECT_FALSE(read([&] { return controller.isStarting(); }));
    EXPECT_EQ(passes_, 1);
}

TEST_F(CloudSyncStartTest, AStartedControllerGetsOnePassAndKeepsItsEngine) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = startedController(store);
    EXPECT_EQ(passes_, 1);
    const std::shared_ptr<cloud::SyncEngine> engine = read([&] { return controller.engine(); });
    deviceA().clearCalls();

    run(controller.start());
    main_.runReady();
    EXPECT_EQ(passes_, 2);
    EXPECT_EQ(read([&] { return controller.engine(); }), engine);
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_TRUE(deviceA().calls().empty());
}

TEST_F(CloudSyncStartTest, AConfigurationFaultStopsTheStartBeforeItChecksAnything) {
    const CloudConfiguration build = CloudConfiguration::build();
    Json otherContainer = build.info();
    otherContainer[std::string(CloudConfiguration::containerKey)] = "org.example.another";
    Json numberContainer = build.info();
    numberContainer[std::string(CloudConfiguration::containerKey)] = 7;
    struct Case {
        const char* name;
        bool unbound;
        CloudConfiguration configuration;
    };
    const std::vector<Case> cases = {
        {"no bound scope", true, build},
        {"no entitlements", false, CloudConfiguration(build.info(), Json::object())},
        {"another container key", false, CloudConfiguration(otherContainer, build.entitlements())},
        {"a container key that is no string", false, CloudConfiguration(numberContainer, build.entitlements())},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        statuses_.clear();
        requests_.clear();
        monitors_.clear();
        if (controller_) onMain([&] { controller_.reset(); });
        LibraryStore& store = syncStore(syncLibrary(2, true));
        CloudSyncController& controller = makeController(store, each.configuration);
        if (each.unbound) changeSyncState([](catalog::LibrarySyncState& state) { state.boundScopeID.reset(); });

        run(controller.start());
        main_.runReady();
        EXPECT_EQ(statuses_, std::vector<CloudSyncStatus>{CloudSyncStatus::configurationError});
        EXPECT_TRUE(requests_.empty());
        EXPECT_TRUE(monitors_.empty());
        onMain([&] {
            EXPECT_FALSE(controller.isStarting());
            EXPECT_FALSE(controller.isStarted());
            EXPECT_FALSE(controller.hasMonitor());
            EXPECT_FALSE(controller.hasAccountObserver());
            EXPECT_FALSE(controller.hasRetryTask());
            EXPECT_FALSE(controller.hasWorkTask());
            EXPECT_EQ(controller.retryDelay(), CloudSyncController::initialRetryDelay);
        });
    }
}

TEST_F(CloudSyncStartTest, TheAccountBindsWhenAbsentOrEqualAndRefusesAnother) {
    struct Case {
        const char* name;
        std::optional<std::string> accountID;
        bool binds;
    };
    for (const Case& each : {Case{"absent", std::nullopt, true}, Case{"equal", "account", true},
                             Case{"another", std::string("someone"), false}}) {
        SCOPED_TRACE(each.name);
        statuses_.clear();
        if (controller_) onMain([&] { controller_.reset(); });
        catalog::Catalog library = syncLibrary(2, true);
        library.syncState->accountID = each.accountID;
        LibraryStore& store = syncStore(library);
        CloudSyncController& controller = makeController(store);
        const std::int64_t revision = store.revision().get();

        run(controller.start());
        main_.runReady();
        onMain([&] {
            EXPECT_EQ(controller.isStarted(), each.binds);
            EXPECT_TRUE(controller.hasMonitor());
            EXPECT_TRUE(controller.hasAccountObserver());
            EXPECT_FALSE(controller.hasRetryTask());
        });
        if (each.binds) {
            EXPECT_EQ(store.catalog().syncState->accountID, std::optional<std::string>("account"));
            EXPECT_FALSE(sawStatus(CloudSyncStatus::differentAccount));
        } else {
            EXPECT_EQ(store.catalog().syncState->accountID, each.accountID);
            EXPECT_EQ(store.revision().get(), revision);
            // The path monitor's first report asks for a pass, whose start finds the same.
            EXPECT_EQ(statuses_,
                      (std::vector<CloudSyncStatus>{CloudSyncStatus::checking, CloudSyncStatus::differentAccount,
                                                    CloudSyncStatus::checking, CloudSyncStatus::differentAccount}));
        }
    }
}

TEST_F(CloudSyncStartTest, ATeardownWhileTheStartAwaitsTheUserRecordLeavesNoEngineAndStartsAgain) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = makeController(store);
    cloud::CallGate user = deviceA().hold(CloudOperation::userRecordID);
    TaskHandle<void> first = spawn(main_, controller.start());
    main_.runReady();
    ASSERT_TRUE(user.isHolding());
    onMain([&] { controller.tearDown(); });
    EXPECT_EQ(read([&] { return controller.generation(); }), 1);

    // The start that the pass request begins waits at the account status, after `checking`.
    cloud::CallGate again = deviceA().hold(CloudOperation::accountStatus);
    statuses_.clear();
    user.release();
    main_.runUntil([&] { return first.isDone(); });
    main_.runReady();
    EXPECT_TRUE(statuses_.empty());
    EXPECT_EQ(store.catalog().syncState->accountID, std::optional<std::string>("account"));
    EXPECT_EQ(deviceA().callCount(CloudOperation::allRecordZones) + deviceA().callCount(CloudOperation::subscription),
              0u);
    // The first start cleared `starting`, asked for a pass, and the loop began a new start.
    EXPECT_TRUE(again.isHolding());
    EXPECT_EQ(requests_.size(), 2u);
    onMain([&] {
        EXPECT_FALSE(controller.isStarted());
        EXPECT_TRUE(controller.hasWorkTask());
        EXPECT_TRUE(controller.isStarting());
    });
    EXPECT_EQ(passes_, 0);

    again.release();
    main_.runReady();
    EXPECT_TRUE(read([&] { return controller.isStarted(); }));
    EXPECT_EQ(passes_, 2);  // the loop's start asks for one more
    EXPECT_EQ(passGenerations_, (std::vector<std::int64_t>{1, 1}));
}

TEST_F(CloudSyncStartTest, ALibraryNeverSyncedListsNoZonesAndSavesTheMetadataZone) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    ASSERT_FALSE(store.catalog().syncState->lastSuccess);
    CloudSyncController& controller = startedController(store);
    EXPECT_EQ(deviceA().callCount(CloudOperation::allRecordZones), 0u);
    onMain([&] {
        EXPECT_EQ(controller.engine()->state().pendingDatabaseChanges(),
                  std::vector<cloud::PendingDatabaseChange>{
                      cloud::PendingDatabaseChange::saveZone(controller.scope().metadataZone)});
    });
}

TEST_F(CloudSyncStartTest, AnEarlierSyncNeedsBothZones) {
    struct Case {
        const char* name;
        bool metadata;
        bool assets;
        bool starts;
    };
    for (const Case& each : {Case{"both", true, true, true}, Case{"assets gone", true, false, false},
                             Case{"both gone", false, false, false}}) {
        SCOPED_TRACE(each.name);
        if (controller_) onMain([&] { controller_.reset(); });
        resets_ = 0;
        passes_ = 0;
        cloud::MemoryContainer& account = freshTarget(each.name);
        makeZones(account, each.metadata, each.assets);
        catalog::Catalog library = syncLibrary(2, true);
        library.syncState->accountID = each.name;
        library.syncState->lastSuccess = Date(700'000'000.0);
        LibraryStore& store = syncStore(library);
        CloudSyncController& controller = makeController(store);

        run(controller.start());
        main_.runReady();
        EXPECT_EQ(account.callCount(CloudOperation::allRecordZones), 1u);
        EXPECT_EQ(resets_, each.starts ? 0 : 1);
        EXPECT_EQ(passes_, each.starts ? 1 : 0);
        onMain([&] {
            EXPECT_EQ(controller.isStarted(), each.starts);
            EXPECT_FALSE(controller.isStarting());
            if (each.starts) {
                EXPECT_TRUE(controller.engine()->state().pendingDatabaseChanges().empty());
            }
        });
    }
}

TEST_F(CloudSyncStartTest, TheSubscriptionIsSavedUnlessItAsksForContentAvailablePushes) {
    const std::string id = CloudSyncScope("Production").subscriptionID;
    using Kind = cloud::DatabaseSubscription::Kind;
    struct Case {
        const char* name;
        std::optional<cloud::DatabaseSubscription> existing;
        std::size_t saves;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, 1},
        {"without content-available", cloud::DatabaseSubscription{id, Kind::database, false}, 1},
        {"of another kind", cloud::DatabaseSubscription{id, Kind::recordZone, true}, 1},
        {"as wanted", cloud::DatabaseSubscription{id, Kind::database, true}, 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (controller_) onMain([&] { controller_.reset(); });
        cloud::MemoryContainer& account = freshTarget(each.name);
        if (each.existing) run(account.privateCloudDatabase().saveSubscription(*each.existing));
        account.clearCalls();
        catalog::Catalog library = syncLibrary(1, true);
        library.syncState->accountID = each.name;
        LibraryStore& store = syncStore(library);
        CloudSyncController& controller = startedController(store);
        EXPECT_EQ(account.callCount(CloudOperation::subscription), 1u);
        EXPECT_EQ(account.callCount(CloudOperation::saveSubscription), each.saves);
        EXPECT_EQ(run(account.privateCloudDatabase().subscription(id)),
                  (cloud::DatabaseSubscription{id, Kind::database, true}));
        EXPECT_TRUE(read([&] { return controller.isStarted(); }));
    }
}

// A state serialization as an engine reports it, with one pending save of `recordName`.
class StateCatcher final : public cloud::SyncEngineDelegate {
public:
    Task<void> handleEvent(cloud::SyncEvent event, cloud::SyncEngine&) override {
        if (auto* update = std::get_if<cloud::event::StateUpdate>(&event)) last = update->stateSerialization;
        co_return;
    }
    Task<std::optional<cloud::RecordZoneChangeBatch>> nextRecordZoneChangeBatch(cloud::SendChangesContext,
                                                                                cloud::SyncEngine&) override {
        co_return std::nullopt;
    }
    std::optional<cloud::StateSerialization> last;
};

TEST_F(CloudSyncStartTest, TheEngineStartsFromTheSavedStateOrAfreshWhenItDoesNotRead) {
    const CloudSyncScope scope("Production");
    const cloud::RecordID marker{"MARKER", scope.metadataZone};
    StateCatcher catcher;
    {
        cloud::SyncEngine earlier({deviceA().privateCloudDatabase(), std::nullopt, catcher, scope.subscriptionID});
        earlier.state().addPendingRecordZoneChanges({cloud::PendingRecordZoneChange::saveRecord(marker)});
        run(earlier.fetchChanges());
    }
    ASSERT_TRUE(catcher.last);
    const Bytes saved = catcher.last->toJSONBytes();

    struct Case {
        const char* name;
        Bytes bytes;
        bool keeps;  // the saved pending change survives
    };
    for (const Case& each :
         {Case{"saved", saved, true}, Case{"truncated", Bytes(saved.begin(), saved.begin() + 10), false},
          Case{"not JSON", toBytes("\xff garbage"), false}}) {
        SCOPED_TRACE(each.name);
        if (controller_) onMain([&] { controller_.reset(); });
        statuses_.clear();
        catalog::Catalog library = syncLibrary(1, true);
        library.syncState->engineState = each.bytes;
        LibraryStore& store = syncStore(library);
        CloudSyncController& controller = startedController(store);
        onMain([&] {
            const std::vector<cloud::PendingRecordZoneChange>& pending =
                controller.engine()->state().pendingRecordZoneChanges();
            const bool hasMarker = std::find(pending.begin(), pending.end(),
                                             cloud::PendingRecordZoneChange::saveRecord(marker)) != pending.end();
            EXPECT_EQ(hasMarker, each.keeps);
        });
        EXPECT_EQ(statuses_, std::vector<CloudSyncStatus>{CloudSyncStatus::checking});
    }
}

TEST_F(CloudSyncStartTest, ATeardownLeavesNothingRunningAndTheCellularPolicyUnknown) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = startedController(store);
    const UUID book = library_store::testing::bookUUID(1);
    onMain([&] {
        CellularDownloads& cellular = store.cellularDownloads();
        EXPECT_EQ(cellular.network.get(), CellularDownloads::Network::wifi);
        cellular.approved.set({{book, catalog::SyncAsset{}}});
        controller.scheduleDebouncedSync();
        controller.handleSyncError(std::make_exception_ptr(cloud::CloudError::networkFailure()));
        EXPECT_TRUE(controller.hasRetryTask());
        EXPECT_TRUE(controller.hasDebounceTask());
        EXPECT_TRUE(controller.hasMonitor());
        EXPECT_TRUE(controller.hasAccountObserver());
        controller.requestSyncPass();
        EXPECT_TRUE(controller.hasWorkTask());
    });
    const std::int64_t before = read([&] { return controller.generation(); });

    std::optional<TaskHandle<void>> retiring;
    onMain([&] { retiring = controller.tearDown(); });
    ASSERT_TRUE(retiring);
    onMain([&] {
        EXPECT_EQ(controller.generation(), before + 1);
        EXPECT_FALSE(controller.hasWorkTask());
        EXPECT_FALSE(controller.hasRetryTask());
        EXPECT_FALSE(controller.hasDebounceTask());
        EXPECT_FALSE(controller.isStarted());
        EXPECT_FALSE(controller.hasContainer());
        EXPECT_FALSE(controller.hasMonitor());
        EXPECT_FALSE(controller.hasAccountObserver());
        EXPECT_FALSE(controller.needsAnotherPass());
        EXPECT_TRUE(controller.hasCancellationTask());
        EXPECT_EQ(store.cellularDownloads().network.get(), CellularDownloads::Network::unknown);
        EXPECT_TRUE(store.cellularDownloads().approved.get().empty());
    });
    EXPECT_TRUE(monitors_.back()->isCancelled());
    main_.runUntil([&] { return retiring->isDone(); });

    // Nothing planned before the teardown fires afterwards.
    const int passes = passes_;
    advance(600);
    EXPECT_EQ(passes_, passes);
    EXPECT_EQ(requests_.size(), 1u);

    // The next start waits for the cancellation task, then drops it and starts afresh.
    run(controller.start());
    main_.runReady();
    onMain([&] {
        EXPECT_TRUE(controller.isStarted());
        EXPECT_FALSE(controller.hasCancellationTask());
        EXPECT_TRUE(controller.hasMonitor());
    });
    EXPECT_EQ(requests_.size(), 2u);
    EXPECT_EQ(monitors_.size(), 2u);
}

TEST_F(CloudSyncStartTest, AControllerReleasedWhileItsWorkWaitsIsNotTouchedAgain) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    // A start held at the user record, a pass under way, a retry and a debounce waiting.
    CloudSyncController& controller = startedController(store);
    passSeconds_ = 10;
    onMain([&] {
        controller.requestSyncPass();
        controller.scheduleDebouncedSync();
        controller.handleSyncError(std::make_exception_ptr(cloud::CloudError::networkFailure()));
    });
    main_.runReady();
    const int passes = passes_;
    deviceA().signIn("account");  // the restart's start waits at the gate below
    cloud::CallGate user = deviceA().hold(CloudOperation::userRecordID);
    main_.runReady();
    advance(10);
    ASSERT_TRUE(user.isHolding());

    onMain([&] { controller_.reset(); });
    user.release();
    deviceA().signIn("account");
    advance(600);
    main_.runReady();
    EXPECT_EQ(passes_, passes);
    EXPECT_EQ(store.catalog().syncState->accountID, std::optional<std::string>("account"));
}

}  // namespace
}  // namespace quillary::cloud_sync
