// Erasing the library's cloud data, on virtual time against the memory cloud and a real store.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/controller_fixture.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/tests/support/store_internals.h"
#include "core/sync_state/catalog_error.h"

namespace quillary::cloud_sync {
namespace {

using cloud::CloudError;
using cloud::CloudOperation;
using library_store::LibraryStore;

class CloudEraseTest : public testing::ControllerFixture {
protected:
    // A store and a controller not started, the library bound to "account" with sync on or off.
    CloudSyncController& fresh(bool enabled, const std::function<void(catalog::Catalog&)>& shape = {},
                               CloudConfiguration configuration = CloudConfiguration::build()) {
        if (controller_) onMain([&] { controller_.reset(); });
        statuses_.clear();
        requests_.clear();
        catalog::Catalog library = syncLibrary(2, enabled);
        if (shape) shape(library);
        LibraryStore& store = syncStore(library);
        return makeController(store, std::move(configuration));
    }

    void makeZones(cloud::MemoryContainer& device) {
        std::vector<cloud::RecordZone> zones = {cloud::RecordZone{scope().metadataZone},
                                                cloud::RecordZone{scope().assetsZone}};
        run(device.privateCloudDatabase().modifyRecordZones(std::move(zones), {}));
        device.clearCalls();
    }
    std::set<cloud::ZoneID> zonesOf(cloud::MemoryContainer& device) {
        std::set<cloud::ZoneID> zones;
        for (const cloud::RecordZone& zone : run(device.privateCloudDatabase().allRecordZones()))
            zones.insert(zone.zoneID);
        return zones;
    }
    static const CloudSyncScope& scope() {
        static const CloudSyncScope production("Production");
        return production;
    }
    std::vector<cloud::ZoneID> bothZones() const { return {scope().metadataZone, scope().assetsZone}; }
    std::set<cloud::ZoneID> bothZoneSet() const { return {scope().metadataZone, scope().assetsZone}; }

    catalog::LibrarySyncState state() {
        return read([&] { return host_->syncState(); });
    }
    std::vector<CloudOperation> operations(cloud::MemoryContainer& device) {
        std::vector<CloudOperation> made;
        for (const cloud::LoggedCall& call : device.calls()) made.push_back(call.operation);
        return made;
    }

    // The error a task ended with, by its case name: "" for none.
    template <class T>
    std::string failureName(Task<T> task) {
        const std::exception_ptr error = failureOf(std::move(task));
        if (!error) return "";
        try {
            std::rethrow_exception(error);
        } catch (const CloudError& cloudError) {
            return CloudError::kindName(cloudError.kind());
        } catch (const catalog::CatalogError&) {
            return "catalog";
        } catch (const std::exception& other) {
            return other.what();
        }
    }
    static std::exception_ptr storageFailure() {
        return std::make_exception_ptr(catalog::CatalogError::storage(5, "busy"));
    }
};

TEST_F(CloudEraseTest, BothZonesGoAndTheLibraryIsLeftUnboundWithSyncOff) {
    struct Case {
        const char* name;
        bool zonesThere;  // else both already gone: zoneNotFound twice
        bool bound;       // else whoever is signed in has the zones erased
    };
    for (const Case& each : {Case{"zones there", true, true}, Case{"zones already gone", false, true},
                             Case{"a library never bound", true, false}}) {
        SCOPED_TRACE(each.name);
        CloudSyncController& controller = fresh(true, [&](catalog::Catalog& library) {
            if (!each.bound) library.syncState->accountID.reset();
        });
        cloud::MemoryContainer& device = each.bound ? deviceA() : freshTarget("someone");
        if (each.zonesThere) makeZones(device);
        device.clearCalls();

        EXPECT_EQ(failureName(controller.eraseCloudData()), "");
        EXPECT_EQ(operations(device),
                  (std::vector<CloudOperation>{CloudOperation::accountStatus, CloudOperation::userRecordID,
                                               CloudOperation::modifyRecordZones}));
        ASSERT_EQ(device.calls().size(), 3u);
        EXPECT_TRUE(device.calls()[2].zoneIDs.empty());
        EXPECT_EQ(device.calls()[2].deletedZoneIDs, bothZones());
        EXPECT_TRUE(zonesOf(device).empty());
        EXPECT_FALSE(state().enabled);
        EXPECT_FALSE(state().accountID);
        EXPECT_TRUE(statuses_.empty()) << "the store shows the result";
        EXPECT_FALSE(read([&] { return controller.hasCancellationTask(); }));
        EXPECT_EQ(read([&] { return controller.generation(); }), 1);
    }
}

TEST_F(CloudEraseTest, AFailureAfterSyncWentOffPutsTheSwitchBackAsItWas) {
    struct Case {
        const char* name;
        std::function<void(CloudEraseTest&, cloud::MemoryContainer&)> fault;
        std::string thrown;
        bool zoneRequest;  // the zone request was sent
        std::set<cloud::ZoneID> zonesLeft;
    };
    const CloudSyncScope& zones = scope();
    const std::set<cloud::ZoneID> both = bothZoneSet();
    const std::vector<Case> cases = {
        {"another account signed in", [](CloudEraseTest&, cloud::MemoryContainer& device) { device.signIn("other"); },
         "differentAccount", false, both},
        {"no account", [](CloudEraseTest&, cloud::MemoryContainer& device) { device.signOut(); }, "unavailable", false,
         both},
        {"an account restricted",
         [](CloudEraseTest&, cloud::MemoryContainer& device) {
             device.setAccountStatus(cloud::AccountStatus::restricted);
         },
         "unavailable", false, both},
        {"the account status call fails",
         [](CloudEraseTest&, cloud::MemoryContainer& device) {
             device.failCall(CloudOperation::accountStatus, CloudError::networkFailure());
         },
         "networkFailure", false, both},
        {"the user record call fails",
         [](CloudEraseTest&, cloud::MemoryContainer& device) {
             device.failCall(CloudOperation::userRecordID, CloudError::serviceUnavailable());
         },
         "serviceUnavailable", false, both},
        {"the zone request fails as a whole",
         [](CloudEraseTest&, cloud::MemoryContainer& device) {
             device.failCall(CloudOperation::modifyRecordZones, CloudError::networkFailure());
         },
         "networkFailure", true, both},
        {"the assets zone fails with a network error",
         [&](CloudEraseTest&, cloud::MemoryContainer& device) {
             device.failZone(zones.assetsZone, CloudError::networkUnavailable());
         },
         "networkUnavailable",
         true,
         {zones.assetsZone}},
        {"an answer that says nothing of the assets zone",
         [&](CloudEraseTest&, cloud::MemoryContainer& device) { device.omitFromAnswers(zones.assetsZone); },
         "internalError",
         true,
         {}},  // both went, though the answer did not say so
        {"the metadata zone fails with a quota error",
         [&](CloudEraseTest&, cloud::MemoryContainer& device) {
             device.failZone(zones.metadataZone, CloudError::quotaExceeded());
         },
         "quotaExceeded",
         true,
         {zones.metadataZone}},
    };
    for (const Case& each : cases) {
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(std::string(each.name) + (enabled ? ", sync on before" : ", sync off before"));
            CloudSyncController& controller = fresh(enabled);
            deviceA().signIn("account");
            deviceA().clearFaults();
            makeZones(deviceA());
            each.fault(*this, deviceA());
            main_.runReady();
            deviceA().clearCalls();

            EXPECT_EQ(failureName(controller.eraseCloudData()), each.thrown);
            EXPECT_EQ(state().enabled, enabled);
            EXPECT_EQ(state().accountID, std::optional<std::string>("account"));
            EXPECT_EQ(deviceA().callCount(CloudOperation::modifyRecordZones), each.zoneRequest ? 1u : 0u);
            deviceA().signIn("account");
            deviceA().clearFaults();
            main_.runReady();
            EXPECT_EQ(zonesOf(deviceA()), each.zonesLeft);
            EXPECT_TRUE(statuses_.empty());
            EXPECT_EQ(read([&] { return controller.generation(); }), 1) << "torn down all the same";
        }
    }
}

TEST_F(CloudEraseTest, AConfigurationThatDoesNotAllowSyncRefusesBeforeAnythingChanges) {
    const CloudConfiguration build = CloudConfiguration::build();
    const auto infoWith = [&](const std::function<void(Json&)>& change) {
        Json info = build.info();
        change(info);
        return CloudConfiguration(info, build.entitlements());
    };
    struct Case {
        const char* name;
        CloudConfiguration configuration;
    };
    const std::vector<Case> cases = {
        {"no container key", infoWith([](Json& info) { info.erase(std::string(CloudConfiguration::containerKey)); })},
        {"another container",
         infoWith([](Json& info) { info[std::string(CloudConfiguration::containerKey)] = "org.example.another"; })},
        {"a container key that is no string",
         infoWith([](Json& info) { info[std::string(CloudConfiguration::containerKey)] = Json::array(); })},
        {"no entitlements", CloudConfiguration(build.info(), Json::object())},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        CloudSyncController& controller = fresh(true, {}, each.configuration);
        makeZones(deviceA());
        const std::int64_t revision = store_->revision().get();

        EXPECT_EQ(failureName(controller.eraseCloudData()), "unavailable");
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_TRUE(requests_.empty()) << "no container made";
        EXPECT_EQ(store_->revision().get(), revision) << "nothing written";
        EXPECT_TRUE(state().enabled);
        EXPECT_EQ(read([&] { return controller.generation(); }), 0) << "not torn down";
        EXPECT_EQ(zonesOf(deviceA()), bothZoneSet());
    }
}

TEST_F(CloudEraseTest, AFailingUndoIsDroppedAndTheCauseThrown) {
    failing_ = Failing{{"setSyncEnabled"}, storageFailure()};
    CloudSyncController& controller = fresh(true);
    makeZones(deviceA());
    deviceA().signIn("other");
    main_.runReady();

    EXPECT_EQ(failureName(controller.eraseCloudData()), "differentAccount");
    EXPECT_EQ(failingHost_->failures(), std::vector<std::string>{"setSyncEnabled"});
    EXPECT_FALSE(state().enabled) << "the switch stays as the failed undo left it";
    EXPECT_EQ(state().accountID, std::optional<std::string>("account"));
}

TEST_F(CloudEraseTest, StoreFailuresAtEitherEndAreThrownWithoutAnUndo) {
    struct Case {
        const char* member;
        bool zonesGone;
    };
    for (const Case& each : {Case{"clearSyncEnabled", false}, Case{"forgetSyncAccount", true}}) {
        SCOPED_TRACE(each.member);
        failing_ = Failing{{each.member}, storageFailure()};
        CloudSyncController& controller = fresh(true);
        makeZones(deviceA());

        EXPECT_EQ(failureName(controller.eraseCloudData()), "catalog");
        EXPECT_EQ(failingHost_->callCount("setSyncEnabled"), 0u);
        EXPECT_EQ(state().enabled, !each.zonesGone) << "off once the zones went";
        EXPECT_EQ(state().accountID, std::optional<std::string>("account"));
        EXPECT_EQ(zonesOf(deviceA()).empty(), each.zonesGone);
        if (!each.zonesGone) {
            EXPECT_EQ(deviceA().callCount(CloudOperation::accountStatus), 0u);
        }
    }
}

TEST_F(CloudEraseTest, TheRunningEnginesCancellationEndsBeforeTheAccountIsAsked) {
    passSeconds_ = 10;  // the start-up pass holds the work loop, whose end the cancellation awaits
    CloudSyncController& controller = fresh(true);
    run(controller.start());
    main_.runReady();
    ASSERT_TRUE(read([&] { return controller.isStarted(); }));
    ASSERT_TRUE(read([&] { return controller.hasWorkTask(); }));
    makeZones(deviceA());

    TaskHandle<void> erase = spawn(main_, controller.eraseCloudData());
    main_.runReady();
    EXPECT_FALSE(erase.isDone());
    EXPECT_FALSE(state().enabled) << "sync went off first";
    onMain([&] {
        EXPECT_FALSE(controller.isStarted());
        EXPECT_TRUE(controller.hasCancellationTask());
    });
    EXPECT_EQ(deviceA().callCount(CloudOperation::accountStatus), 0u);

    advance(10);
    main_.runUntil([&] { return erase.isDone(); });
    EXPECT_NO_THROW(erase.result());
    EXPECT_EQ(operations(deviceA()),
              (std::vector<CloudOperation>{CloudOperation::accountStatus, CloudOperation::userRecordID,
                                           CloudOperation::modifyRecordZones}));
    EXPECT_FALSE(read([&] { return controller.hasCancellationTask(); }));
    EXPECT_FALSE(state().accountID);
}

TEST_F(CloudEraseTest, TheStoreShowsTheEraseOfTheRealController) {
    for (const bool sameAccount : {true, false}) {
        SCOPED_TRACE(sameAccount ? "the bound account" : "another account");
        CloudSyncController& controller = fresh(true);
        makeZones(deviceA());
        deviceA().signIn(sameAccount ? "account" : "other");
        main_.runReady();
        onMain([&] {
            // Not owned: the fixture's controller outlives the store's use of it.
            library_store::testing::internals(*store_).cloud =
                std::shared_ptr<library_store::LibraryCloudService>(std::shared_ptr<void>(), &controller);
        });

        EXPECT_EQ(run(store_->eraseCloudData()), sameAccount);
        main_.runReady();
        if (sameAccount) {
            EXPECT_EQ(store_->cloudStatus().get(), CloudSyncStatus::cloudErased);
            EXPECT_TRUE(zonesOf(deviceA()).empty());
            EXPECT_FALSE(store_->catalog().syncState->accountID);
        } else {
            EXPECT_EQ(store_->errorMessage().get(),
                      std::optional<std::string>(LibraryStore::eraseDifferentAccountMessage));
            // The switch is back on and the store starts sync again, which finds the other account.
            EXPECT_TRUE(store_->catalog().syncState->enabled);
            EXPECT_EQ(store_->cloudStatus().get(), CloudSyncStatus::differentAccount);
            deviceA().signIn("account");
            EXPECT_EQ(zonesOf(deviceA()), bothZoneSet());
        }
        onMain([&] { library_store::testing::internals(*store_).cloud.reset(); });
        deviceA().signIn("account");
        main_.runReady();
    }
}

}  // namespace
}  // namespace quillary::cloud_sync
