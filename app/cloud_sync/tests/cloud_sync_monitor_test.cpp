// The path monitor, account changes and changes of the sync target, through the fakes.

#include <gtest/gtest.h>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/controller_fixture.h"
#include "app/common/cloud_sync/cloud_sync_status.h"

namespace quillary::cloud_sync {
namespace {

using cloud::CloudOperation;
using library_store::LibraryStore;
using Network = CellularDownloads::Network;

// Adds nothing to the shared fixture but a suite name. The tests drive its fakes and read what
// they recorded: monitors_ holds the path monitors in the order they were made, monitorKinds_ the
// target kind each was made for, and requests_ one entry for each time a container was asked for.
class CloudSyncMonitorTest : public testing::ControllerFixture {};

TEST_F(CloudSyncMonitorTest, ThePathSetsTheNetworkKindAndAsksForAPassUnlessUnsatisfied) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = startedController(store);
    ASSERT_EQ(monitors_.size(), 1u);
    EXPECT_EQ(monitorKinds_, std::vector<SyncTargetKind>{SyncTargetKind::folder});
    EXPECT_EQ(store.cellularDownloads().network.get(), Network::wifi);
    // Starting has already run passes, so later counts are measured from here.
    const int passes = passes_;

    // Unsatisfied: the last kind holds, and no pass.
    monitors_[0]->report({false, true, true});
    main_.runReady();
    EXPECT_EQ(store.cellularDownloads().network.get(), Network::wifi);
    EXPECT_EQ(passes_, passes);

    struct Case {
        NetworkPath path;
        Network network;
    };
    int expected = passes;
    // Either of the last two flags alone makes the network cellular; with neither it is wifi. The
    // order makes the kind change on each report, from wifi to cellular, back to wifi and to
    // cellular again, so a report that was ignored would show.
    for (const Case& each : {Case{{true, false, true}, Network::cellular}, Case{{true, false, false}, Network::wifi},
                             Case{{true, true, false}, Network::cellular}}) {
        monitors_[0]->report(each.path);
        main_.runReady();
        EXPECT_EQ(store.cellularDownloads().network.get(), each.network);
        // Each satisfied report asks for exactly one pass, whatever the network kind.
        EXPECT_EQ(passes_, ++expected);
    }
    EXPECT_TRUE(read([&] { return controller.isStarted(); }));

    // While sync is off a report changes nothing.
    run(store.setSyncEnabled(false));
    monitors_[0]->report({true, false, true});
    main_.runReady();
    EXPECT_EQ(store.cellularDownloads().network.get(), Network::cellular);
    // This is the report that tells: it would set wifi if it were heeded, while the one before it
    // matches the cellular value already held.
    monitors_[0]->report({true, false, false});
    main_.runReady();
    EXPECT_EQ(store.cellularDownloads().network.get(), Network::cellular);
    EXPECT_EQ(passes_, expected);
}

TEST_F(CloudSyncMonitorTest, AnAccountChangeTearsDownAndStartsAgain) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = startedController(store);
    // The old engine is kept alive here, so the new one cannot have the same address and pass for
    // it.
    const std::shared_ptr<cloud::SyncEngine> first = read([&] { return controller.engine(); });
    deviceA().signIn("account");  // the same user again: still an account change to check
    main_.runReady();
    onMain([&] {
        EXPECT_EQ(controller.generation(), 1);
        EXPECT_TRUE(controller.isStarted());
        EXPECT_NE(controller.engine(), first);
        EXPECT_TRUE(controller.hasMonitor());
    });
    // One request and one monitor for each start, so two starts give two of both, and the first
    // monitor is cancelled rather than left reporting beside the second.
    EXPECT_EQ(requests_.size(), 2u);
    EXPECT_EQ(monitors_.size(), 2u);
    EXPECT_TRUE(monitors_[0]->isCancelled());

    // Another user on the same target: the library keeps its account and stops.
    deviceA().signIn("someone");
    main_.runReady();
    // Sync stops but the monitor and the account observer stay, because a later sign-in of the
    // right user has to be noticed.
    onMain([&] {
        EXPECT_EQ(controller.generation(), 2);
        EXPECT_FALSE(controller.isStarted());
        EXPECT_TRUE(controller.hasMonitor());
        EXPECT_TRUE(controller.hasAccountObserver());
    });
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::differentAccount);
    // The stored account is not overwritten by the new user, which is what lets sync go on when
    // the first one comes back.
    EXPECT_EQ(store.catalog().syncState->accountID, std::optional<std::string>("account"));
}

TEST_F(CloudSyncMonitorTest, ANewSyncTargetCountsAsAnAccountChange) {
    LibraryStore& store = syncStore(syncLibrary(2, true));
    CloudSyncController& controller = startedController(store);
    // The second folder exists beforehand and belongs to another identity, so the switch finds a
    // container and is refused for its account, not for a missing folder.
    device(folderB, "another");

    targets_.setTarget(SyncTarget::folderAt(folderB));
    main_.runReady();
    // Every start after the change asks the new folder (the new monitor's first report starts once more).
    ASSERT_GE(requests_.size(), 2u);
    // Counting begins at 1 because the first request belongs to the start on the old folder.
    for (std::size_t n = 1; n < requests_.size(); ++n) EXPECT_EQ(requests_[n].target, SyncTarget::folderAt(folderB));
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::differentAccount);
    EXPECT_EQ(statusText(store.cloudStatus().get(), targets_.target().kind),
              statusText(CloudSyncStatus::differentAccount, SyncTargetKind::folder));
    onMain([&] {
        // Only the change of target raises the generation; the further start set off by the new
        // monitor does not.
        EXPECT_EQ(controller.generation(), 1);
        EXPECT_FALSE(controller.isStarted());
        EXPECT_TRUE(controller.hasMonitor());
    });

    // Back to the first folder: the library's own identity, so sync goes on.
    targets_.setTarget(SyncTarget::folderAt(folderA));
    main_.runReady();
    EXPECT_TRUE(read([&] { return controller.isStarted(); }));
    EXPECT_EQ(read([&] { return controller.generation(); }), 2);
}

TEST_F(CloudSyncMonitorTest, NoTargetOrAServerWithoutItsPasswordIsUnavailableAndKeepsTheMonitors) {
    const SyncTarget server = SyncTarget::server("https://dav.example.org/ann/", "ann");
    // The server holds the library's own account, so once the password is there nothing else keeps
    // sync from starting.
    device(server.url, "account");
    struct Case {
        const char* name;
        SyncTarget target;
        std::optional<std::string> password;
        SyncTargetKind monitor;
    };
    for (const Case& each : {Case{"no target", SyncTarget(), std::nullopt, SyncTargetKind::none},
                             Case{"server without password", server, std::nullopt, SyncTargetKind::server}}) {
        SCOPED_TRACE(each.name);
        // The controller of the round before is destroyed, on the main thread, before the
        // recordings are cleared, so it cannot add to them or react to the target changes below.
        if (controller_) onMain([&] { controller_.reset(); });
        requests_.clear();
        monitorKinds_.clear();
        // The first round ends by storing a password for this server. Left in place, it would make
        // the second case start with the password it is meant to lack.
        secrets_.clear(server.secretKey());
        if (each.target.kind == SyncTargetKind::none) {
            targets_.clearTarget();
        } else {
            targets_.setTarget(each.target);
        }
        LibraryStore& store = syncStore(syncLibrary(2, true));
        // The controller is made and started by hand because this start is expected to end without
        // sync running.
        CloudSyncController& controller = makeController(store);
        run(controller.start());
        main_.runReady();
        EXPECT_TRUE(requests_.empty());
        EXPECT_EQ(monitorKinds_, std::vector<SyncTargetKind>{each.monitor});
        EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::unavailable);
        EXPECT_EQ(statusText(store.cloudStatus().get(), targets_.target().kind),
                  statusText(CloudSyncStatus::unavailable, each.target.kind));
        onMain([&] {
            EXPECT_FALSE(controller.isStarted());
            EXPECT_TRUE(controller.hasMonitor());
            EXPECT_TRUE(controller.hasAccountObserver());
            // No timed retry: waiting cannot bring a target or a password, so only a change
            // reported to the controller starts it again.
            EXPECT_FALSE(controller.hasRetryTask());
        });

        // The password given (for the server already chosen, too) restarts sync, whose start
        // makes the server's container with it.
        targets_.setTarget(server, "secret");
        main_.runReady();
        // At least one request, not exactly one, since the new monitor's first report may start
        // sync once more. Each of them must carry the new password.
        ASSERT_GE(requests_.size(), 1u);
        for (const Request& request : requests_) {
            EXPECT_EQ(request.target, server);
            EXPECT_EQ(request.password, std::optional<std::string>("secret"));
        }
        EXPECT_TRUE(read([&] { return controller.isStarted(); }));
    }
    // The status is the same in both cases, so the text has to take the target kind into account
    // to tell the user what is lacking.
    EXPECT_NE(statusText(CloudSyncStatus::unavailable, SyncTargetKind::none),
              statusText(CloudSyncStatus::unavailable, SyncTargetKind::server));
}

TEST(CloudSyncPathMonitorTest, AFolderIsAFixedPathAndAServerAsksGIO) {
    // The cast gives null for any other monitor type. The monitor is a temporary that is gone
    // after this statement, so the pointer is only compared and never kept.
    EXPECT_NE(dynamic_cast<FixedPathMonitor*>(CloudSyncController::defaultPathMonitor(SyncTargetKind::folder).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<GioPathMonitor*>(CloudSyncController::defaultPathMonitor(SyncTargetKind::server).get()),
              nullptr);
}

}  // namespace
}  // namespace quillary::cloud_sync
