/*
 * Builds the cloud controller for a store and the container it syncs through, and keeps the id
 * under which a library writes to its target. The factory gives the controller a maker function;
 * each call of it picks a transport, reads or creates the device id, and wraps the target's
 * container in one that checks the id after writes. When the target reports the id as taken, a new
 * one goes to the device file and the registered account handlers are queued on the main executor.
 * The running container keeps its old id, so the new one counts from the next container made.
 */
#include "app/cloud_sync/application_sync.h"

#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "app/common/cloud_sync/cloud_configuration.h"
#include "app/common/cloud_sync/sync_target.h"
#include "app/common/library_folder/library_folder.h"
#include "app/library_store/library_store.h"
#include "base/async/attempt.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/uuid.h"
#include "platform/cloud/target/folder_transport.h"
#include "platform/cloud/target/target_container.h"
#include "platform/cloud/target/webdav_transport.h"

namespace quillary::cloud_sync {

namespace fs = std::filesystem;

namespace {

constexpr log::Domain applicationSyncLog("cloud_sync");

// The target's rule for an id: 1 to 64 of [A-Za-z0-9_-].
bool isDeviceID(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// The parent folder has to exist before the write. The format number is written for the file's own
// sake: libraryDeviceID looks at deviceID alone.
void writeDeviceID(const fs::path& root, const std::string& id) {
    const fs::path file = library_folder::LibraryFolder(root).deviceFile();
    fs::create_directories(file.parent_path());
    Json value = Json::object();
    value["format"] = 1;
    value["deviceID"] = id;
    const std::string text = value.dump();
    files::writeFileAtomically(file, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Stands between the controller and a TargetContainer: after each write it asks whether the target
// found another library writing under this id; the first time it did, the library takes a new id
// and the account-changed handlers run, so that the controller starts again with it.
class DeviceCheckedContainer final : public cloud::Container {
public:
    // database_ is built from *inner_, so inner_ must stay declared before it: members are
    // initialised in declaration order, whatever this list says.
    DeviceCheckedContainer(std::unique_ptr<cloud::target::TargetContainer> inner, fs::path root, Executor& main)
        : inner_(std::move(inner)), root_(std::move(root)), main_(main), database_(*this) {}

    Task<cloud::AccountStatus> accountStatus() override { return inner_->accountStatus(); }
    Task<cloud::RecordID> userRecordID() override { return inner_->userRecordID(); }
    cloud::Database& privateCloudDatabase() override { return database_; }
    // The handler is registered twice: with the inner container for the account changes it
    // reports, and in handlers_ for a renewed id. Cancelling undoes both. The subscription may
    // outlive this container, so handlers_ is touched only while life_ still exists.
    Subscription onAccountChanged(std::function<void()> handler) override {
        const std::uint64_t id = nextHandler_++;
        handlers_.emplace(id, handler);
        Subscription inner = inner_->onAccountChanged(std::move(handler));
        const std::weak_ptr<bool> alive = life_;
        return Subscription([this, id, alive, inner = std::make_shared<Subscription>(std::move(inner))] {
            inner->reset();
            if (!alive.expired()) handlers_.erase(id);
        });
    }
    Subscription onRemoteNotification(std::function<void(const cloud::RemoteNotification&)> handler) override {
        return inner_->onRemoteNotification(std::move(handler));
    }

private:
    class CheckedDatabase final : public cloud::ForwardingDatabase {
    public:
        explicit CheckedDatabase(DeviceCheckedContainer& owner)
            : ForwardingDatabase(owner.inner_->privateCloudDatabase()), owner_(owner) {}

        cloud::Container& container() override { return owner_; }
        Task<cloud::Record> save(cloud::Record record) override {
            // Taken before the wait, because the container may be destroyed while the save is
            // suspended and owner_ would then dangle. attempt holds a failure back, so the id is
            // checked after a failed save too, before the outcome is passed on.
            const std::weak_ptr<bool> alive = owner_.life_;
            Outcome<cloud::Record> saved = co_await attempt(inner_.save(std::move(record)));
            if (!alive.expired()) owner_.checkDeviceID();
            co_return saved.value();
        }
        Task<cloud::ModifyRecordsResult> modifyRecords(std::vector<cloud::Record> saving,
                                                       std::vector<cloud::RecordID> deleting, cloud::SavePolicy policy,
                                                       bool atomically) override {
            // Same order as in save: take the weak pointer, wait, check the id if the container
            // still lives, then hand on the outcome.
            const std::weak_ptr<bool> alive = owner_.life_;
            Outcome<cloud::ModifyRecordsResult> modified =
                co_await attempt(inner_.modifyRecords(std::move(saving), std::move(deleting), policy, atomically));
            if (!alive.expired()) owner_.checkDeviceID();
            co_return modified.value();
        }

    private:
        DeviceCheckedContainer& owner_;
    };

    // Acts at most once per container. renewed_ is set before the write, so a failed write is
    // logged once, runs no handlers and is not tried again by this container.
    void checkDeviceID() {
        if (renewed_ || !inner_->deviceIDInUse()) return;
        renewed_ = true;
        try {
            renewLibraryDeviceID(root_);
        } catch (const std::exception&) {
            log::caught(applicationSyncLog, log::Level::warning, "A new device id could not be written",
                        {log::operation("renewLibraryDeviceID")});
            return;
        }
        log::info(applicationSyncLog, "Another library syncs under this device id; this one takes a new id");
        // The job gets copies of the handlers and no pointer to this container, so it can still
        // run after the container is gone. Queueing also keeps handlers from running inside the
        // write that found the clash.
        std::vector<std::function<void()>> handlers;
        for (const auto& [id, handler] : handlers_) handlers.push_back(handler);
        main_.enqueue(Job::function([handlers] {
            for (const std::function<void()>& handler : handlers) handler();
        }));
    }

    std::unique_ptr<cloud::target::TargetContainer> inner_;
    fs::path root_;
    Executor& main_;
    CheckedDatabase database_;
    std::map<std::uint64_t, std::function<void()>> handlers_;
    std::uint64_t nextHandler_ = 0;
    bool renewed_ = false;
    // Declared last and so destroyed first: the weak pointers expire before handlers_, database_
    // and inner_ go.
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace

// A UUID's text is 36 hex digits and hyphens, which isDeviceID accepts on the next read. A failed
// write throws before the id is returned, so no caller gets an id that was not stored.
std::string renewLibraryDeviceID(const fs::path& root) {
    const std::string id = UUID::random().uuidString();
    writeDeviceID(root, id);
    return id;
}

std::string libraryDeviceID(const fs::path& root) {
    const fs::path file = library_folder::LibraryFolder(root).deviceFile();
    std::error_code missing;
    // file_size returns the largest uintmax_t on error, so an unreadable size fails the 4096-byte
    // limit as well. Every case that falls through ends in a new id.
    if (fs::is_regular_file(file, missing) && fs::file_size(file, missing) <= 4096 && !missing) {
        try {
            const Json value = json::parse(files::readTextFile(file));
            const Json* id = value.is_object() && value.contains("deviceID") ? &value["deviceID"] : nullptr;
            // An id that breaks the target's rule is replaced, not repaired: "my laptop" fails on
            // its space.
            if (id && id->is_string() && isDeviceID(id->get<std::string>())) return id->get<std::string>();
        } catch (const std::exception&) {
            log::caught(applicationSyncLog, log::Level::info, "The device file does not read; a new id is made",
                        {log::operation("libraryDeviceID")});
        }
    }
    // Outside the try, so a failed write reaches the caller instead of being logged as an
    // unreadable file.
    return renewLibraryDeviceID(root);
}

std::unique_ptr<cloud::Container> makeTargetContainer(const CloudSyncController::ContainerRequest& request,
                                                      const fs::path& root, Executor& main, const Clock& clock) {
    std::unique_ptr<cloud::target::Transport> transport;
    if (request.target.kind == SyncTargetKind::folder) {
        transport = std::make_unique<cloud::target::FolderTransport>(request.target.folder);
    } else {
        transport = std::make_unique<cloud::target::WebDavTransport>(request.target.url, request.target.user,
                                                                     request.password.value_or(std::string()));
    }
    cloud::target::TargetOptions options;
    options.containerIdentifier = std::string(cloudContainerIdentifier());
    options.environment = request.scope.environment;
    // The options hold plain pointers to the executor and, below, the clock; both must outlive the
    // container.
    options.notifications = &main;
    options.downloads = library_folder::LibraryFolder(root).fetchedAssets();
    options.clock = &clock;
    auto container =
        std::make_unique<cloud::target::TargetContainer>(std::move(transport), libraryDeviceID(root), options);
    return std::make_unique<DeviceCheckedContainer>(std::move(container), root, main);
}

library_store::CloudFactory applicationCloudFactory(ApplicationSyncEnvironment environment) {
    return [environment](library_store::LibraryStore& store) -> std::shared_ptr<library_store::LibraryCloudService> {
        // A reference to the executor itself, so the maker below may capture it by reference and
        // still use it after this function has returned. root is captured as a copy.
        Executor& main = environment.main;
        const fs::path root = store.root();
        const CloudConfiguration configuration = CloudConfiguration::build();
        return std::make_shared<CloudSyncController>(
            main, std::make_shared<StoreSyncHost>(store), CloudSyncScope(std::nullopt, std::nullopt, configuration),
            configuration, SyncTargetSettings(environment.defaults, environment.secrets),
            [root, &main](const CloudSyncController::ContainerRequest& request) {
                return makeTargetContainer(request, root, main);
            },
            CloudSyncController::defaultPathMonitor, environment.background);
    };
}

}  // namespace quillary::cloud_sync
