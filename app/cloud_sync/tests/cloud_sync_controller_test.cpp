#include "app/cloud_sync/cloud_sync_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/cloud_sync/cloud_record_coders.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "app/cloud_sync/tests/support/controller_fixture.h"

namespace quillary::cloud_sync {
namespace {

using library_store::LibraryStore;

class CloudSyncControllerTest : public testing::ControllerFixture {};

TEST_F(CloudSyncControllerTest, ANewControllerHoldsItsInitialStateAndStartsNothing) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    const catalog::Catalog before = store.catalog();
    const std::int64_t revision = store.revision().get();
    CloudSyncController& controller = makeController(store);
    main_.runReady();
    onMain([&] {
        EXPECT_EQ(controller.scope(), CloudSyncScope("Production"));
        EXPECT_FALSE(controller.hasContainer());
        EXPECT_FALSE(controller.isStarted());
        EXPECT_EQ(controller.generation(), 0);
        EXPECT_FALSE(controller.isStarting());
        EXPECT_FALSE(controller.needsAnotherPass());
        EXPECT_EQ(controller.priorityBook(), std::nullopt);
        EXPECT_FALSE(controller.hasWorkTask());
        EXPECT_FALSE(controller.hasRetryTask());
        EXPECT_FALSE(controller.hasDebounceTask());
        EXPECT_EQ(controller.retryDelay(), 5.0);
        EXPECT_EQ(controller.batchByteLimit(), 1'500'000);
        EXPECT_FALSE(controller.failureInPass());
        EXPECT_FALSE(controller.reportsMissingCovers());
        EXPECT_FALSE(controller.fetchingInPass());
        EXPECT_FALSE(controller.hasMonitor());
        EXPECT_FALSE(controller.hasAccountObserver());
        EXPECT_FALSE(controller.hasCancellationTask());
        EXPECT_EQ(controller.metadataWaiterCount(), 0u);
    });
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(store.catalog(), before);
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::off);
}

TEST_F(CloudSyncControllerTest, IsCurrentNeedsTheSameGenerationALiveStoreAndSyncOn) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = makeController(store);
    std::int64_t noted = 0;
    onMain([&] {
        noted = controller.generation();
        EXPECT_TRUE(controller.isCurrent(noted));
        EXPECT_FALSE(controller.isCurrent(noted + 1));
    });

    // A teardown (here through stop) retires every generation noted before it.
    run(controller.stop());
    onMain([&] {
        EXPECT_EQ(controller.generation(), noted + 1);
        EXPECT_FALSE(controller.isCurrent(noted));
        EXPECT_TRUE(controller.isCurrent(noted + 1));
        noted = controller.generation();
    });

    // Sync turned off: false with the same generation, and true again once it is back on.
    run(store.setSyncEnabled(false));
    onMain([&] { EXPECT_FALSE(controller.isCurrent(noted)); });
    run(store.setSyncEnabled(true));
    onMain([&] { EXPECT_TRUE(controller.isCurrent(noted)); });

    // The store gone: false, and the controller does not touch it.
    onMain([&] { store_.reset(); });
    onMain([&] {
        EXPECT_FALSE(controller.isCurrent(noted));
        EXPECT_EQ(controller.generation(), noted);
    });
}

TEST_F(CloudSyncControllerTest, TheEngineFetchesTheMetadataZoneAlone) {
    LibraryStore& store = syncStore(syncLibrary(1, true));
    CloudSyncController& controller = makeController(store);
    cloud::MemoryContainer container(cloudStore_, main_, "ann");
    cloud::SyncEngine engine({container.privateCloudDatabase(), std::nullopt, controller, "quillary-metadata-v1"});
    const CloudSyncScope& scope = controller.scope();
    for (const cloud::ZoneScope& asked : {cloud::ZoneScope::all(), cloud::ZoneScope::zoneIDs({scope.assetsZone}),
                                          cloud::ZoneScope::zoneIDs({scope.metadataZone, scope.assetsZone})}) {
        const cloud::FetchChangesOptions options =
            run(controller.nextFetchChangesOptions(cloud::FetchChangesContext{{asked}}, engine));
        ASSERT_TRUE(options.scope.zones().has_value());
        EXPECT_EQ(*options.scope.zones(), std::vector<cloud::ZoneID>{scope.metadataZone});
        EXPECT_FALSE(options.scope.contains(scope.assetsZone));
    }
    // An engine that is not the controller's gets nothing to send, and its events change nothing.
    EXPECT_EQ(run(controller.nextRecordZoneChangeBatch(cloud::SendChangesContext{}, engine)), std::nullopt);
    const catalog::Catalog before = store.catalog();
    run(controller.handleEvent(cloud::event::StateUpdate{}, engine));
    EXPECT_EQ(store.catalog(), before);
}

struct Payload {
    std::string name;
    Bytes data;
    Date at;

    friend bool operator==(const Payload&, const Payload&) = default;
};

}  // namespace
}  // namespace quillary::cloud_sync

namespace quillary::json {
template <>
struct Codec<cloud_sync::Payload> {
    static cloud_sync::Payload decode(const Json& value) {
        return {required<std::string>(value, "name"), required<Bytes>(value, "data"), required<Date>(value, "at")};
    }
    static Json encode(const cloud_sync::Payload& value) {
        Json object = Json::object();
        object["name"] = value.name;
        object["data"] = json::encode(value.data);
        object["at"] = json::encode(value.at);
        return object;
    }
};
}  // namespace quillary::json

namespace quillary::cloud_sync {
namespace {

TEST(CloudRecordCodersTest, KeysInTheCodersOrderBase64BytesAndDatesSince2001) {
    const Payload payload{"zeta", Bytes{0x00, 0xFF, 0x10}, Date(1.5)};
    const Bytes encoded = encodeCloudPayload(payload);
    EXPECT_EQ(asText(encoded), R"({"name":"zeta","data":"AP8Q","at":1.5})");
    EXPECT_EQ(decodeCloudPayload<Payload>(encoded), payload);
    EXPECT_THROW(decodeCloudPayload<Payload>(toBytes(std::string(10'000, '['))), json::Error);
    EXPECT_THROW(decodeCloudPayload<Payload>(toBytes(R"({"name":1})")), json::Error);
}

}  // namespace
}  // namespace quillary::cloud_sync
