#pragma once

// A controller over a real store (through StoreSyncHost) and the memory cloud, on the test's
// virtual clock. The sync target is a folder whose device (a MemoryContainer signed in as the
// library's account) the maker hands out behind a forwarding container, so a test keeps each
// device however often the controller makes and drops containers. Path monitors are fakes the
// test keeps too. With `countedPasses_` (the default) passes and cloud resets are hooks that
// count; without it the controller runs its own pass and reset. `failingHost_`, when set before
// the controller is made, stands between the controller and the store.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/failing_sync_host.h"
#include "app/library_store/tests/sync_fixture.h"
#include "platform/cloud/testing/memory_container.h"
#include "platform/network/testing/fake_path_monitor.h"
#include "platform/secrets/secret_store.h"

namespace quillary::cloud_sync::testing {

// A container that forwards to a device the test holds.
class SharedContainer final : public cloud::Container {
public:
    explicit SharedContainer(std::shared_ptr<cloud::MemoryContainer> device) : device_(std::move(device)) {}

    Task<cloud::AccountStatus> accountStatus() override { return device_->accountStatus(); }
    Task<cloud::RecordID> userRecordID() override { return device_->userRecordID(); }
    cloud::Database& privateCloudDatabase() override { return device_->privateCloudDatabase(); }
    Subscription onAccountChanged(std::function<void()> handler) override {
        return device_->onAccountChanged(std::move(handler));
    }
    Subscription onRemoteNotification(std::function<void(const cloud::RemoteNotification&)> handler) override {
        return device_->onRemoteNotification(std::move(handler));
    }

private:
    std::shared_ptr<cloud::MemoryContainer> device_;
};

// A monitor that forwards to a fake the test holds.
class SharedMonitor final : public PathMonitor {
public:
    explicit SharedMonitor(quillary::testing::FakePathMonitor& fake) : fake_(fake) {}
    ~SharedMonitor() override { fake_.cancel(); }
    void start(Executor& executor, Handler handler) override { fake_.start(executor, std::move(handler)); }
    void cancel() override { fake_.cancel(); }

private:
    quillary::testing::FakePathMonitor& fake_;
};

class ControllerFixture : public library_store::testing::SyncFixture {
protected:
    static constexpr const char* folderA = "/srv/sync/a";
    static constexpr const char* folderB = "/srv/sync/b";

    void SetUp() override {
        SyncFixture::SetUp();
        targets_.setTarget(SyncTarget::folderAt(folderA));
        device(folderA, "account");
    }

    void TearDown() override {
        for (auto& [folder, device] : devices_) device->clearFaults();
        if (controller_) onMain([&] { controller_.reset(); });
        main_.runReady();
        SyncFixture::TearDown();
    }

    // The device behind a folder target, made on first use signed in as `user`.
    cloud::MemoryContainer& device(const std::string& folder, const std::string& user = "account") {
        std::shared_ptr<cloud::MemoryContainer>& slot = devices_[folder];
        if (!slot) slot = std::make_shared<cloud::MemoryContainer>(cloudStore_, main_, user);
        return *slot;
    }
    cloud::MemoryContainer& deviceA() { return device(folderA); }
    // A folder target of its own whose device is signed in as `name`, now the chosen target.
    cloud::MemoryContainer& freshTarget(const std::string& name) {
        const std::string folder = std::string("/srv/sync/") + name;
        targets_.setTarget(SyncTarget::folderAt(folder));
        return device(folder, name);
    }

    CloudSyncController& makeController(library_store::LibraryStore& store,
                                        CloudConfiguration configuration = CloudConfiguration::build()) {
        host_ = std::make_shared<StoreSyncHost>(store);
        std::shared_ptr<LibrarySyncHost> host = host_;
        if (failing_) {
            failingHost_ = std::make_shared<FailingSyncHost>(*host_, failing_->members, failing_->error);
            host = failingHost_;
        }
        statusObserver_ =
            store.cloudStatus().observe([this](const CloudSyncStatus& status) { statuses_.push_back(status); });
        onMain([&] {
            controller_ = std::make_unique<CloudSyncController>(
                main_, host, CloudSyncScope("Production"), std::move(configuration), targets_,
                [this](const CloudSyncController::ContainerRequest& request) -> std::unique_ptr<cloud::Container> {
                    requests_.push_back({request.target, request.password});
                    const std::string folder = request.target.kind == SyncTargetKind::folder
                                                   ? request.target.folder.string()
                                                   : request.target.url;
                    return std::make_unique<SharedContainer>(devices_.at(folder));
                },
                [this](SyncTargetKind kind) -> std::unique_ptr<PathMonitor> {
                    monitorKinds_.push_back(kind);
                    monitors_.push_back(std::make_unique<quillary::testing::FakePathMonitor>(nextPath_));
                    return std::make_unique<SharedMonitor>(*monitors_.back());
                },
                background_ ? background_ : &main_);
            if (!countedPasses_) return;
            controller_->setPassBody([this](CloudSyncController& controller, std::int64_t generation) {
                return countPass(controller, generation);
            });
            controller_->setCloudResetHandler([this](CloudSyncController&) { return countReset(); });
        });
        return *controller_;
    }

    // A started controller whose start-up pass has run.
    CloudSyncController& startedController(library_store::LibraryStore& store) {
        CloudSyncController& controller = makeController(store);
        run(controller.start());
        main_.runReady();
        EXPECT_TRUE(controller.isStarted());
        return controller;
    }

    // A pass: counted; held for `passSeconds_` of virtual time in a wait that the loop's
    // cancellation does not end, as a pass that only looks at the generation after its waits.
    Task<void> countPass(CloudSyncController&, std::int64_t generation) {
        ++passes_;
        passGenerations_.push_back(generation);
        if (passSeconds_ > 0) co_await spawn(main_, waitSeconds(passSeconds_));
    }
    static Task<void> waitSeconds(double seconds) { co_await sleepFor(std::chrono::duration<double>(seconds)); }

    Task<void> countReset() {
        ++resets_;
        co_return;
    }

    void advance(double seconds) {
        main_.advance(std::chrono::duration_cast<TimerService::Duration>(std::chrono::duration<double>(seconds)));
    }

    // The controller's state read on the main executor.
    template <class F>
    auto read(F body) {
        decltype(body()) value{};
        onMain([&] { value = body(); });
        return value;
    }

    struct Request {
        SyncTarget target;
        std::optional<std::string> password;
    };

    test_support::TemporaryFolder cloudFolder_{"quillary-cloud"};
    cloud::MemoryStore cloudStore_{cloudFolder_.path()};
    std::map<std::string, std::shared_ptr<cloud::MemoryContainer>> devices_;
    MemorySecretStore secrets_;
    SyncTargetSettings targets_{defaults_, secrets_};
    std::vector<Request> requests_;
    std::vector<SyncTargetKind> monitorKinds_;
    std::vector<std::unique_ptr<quillary::testing::FakePathMonitor>> monitors_;
    NetworkPath nextPath_{true, false, false};
    std::vector<CloudSyncStatus> statuses_;
    Subscription statusObserver_;
    int passes_ = 0;
    std::vector<std::int64_t> passGenerations_;
    double passSeconds_ = 0;
    int resets_ = 0;
    std::shared_ptr<StoreSyncHost> host_;
    bool countedPasses_ = true;
    struct Failing {
        std::set<std::string> members;
        std::exception_ptr error;
    };
    std::optional<Failing> failing_;
    std::shared_ptr<FailingSyncHost> failingHost_;
    // Where the controller's background work runs (password look-ups, the original step's scan):
    // the main loop when null.
    Executor* background_ = nullptr;
    std::unique_ptr<CloudSyncController> controller_;
};

}  // namespace quillary::cloud_sync::testing
