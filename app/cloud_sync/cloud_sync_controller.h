#pragma once

// The one sync controller: it drives the sync engine (platform/cloud/sync_engine.h) on the cloud
// database of the person's sync target, serves the library store through LibraryCloudService and
// answers the engine as its delegate. Used on the main executor only (checked: a call elsewhere
// stops the program); the engine's delegate calls hop there first.
//
// Generations: `generation` rises by one at every teardown. Work notes it when it begins and,
// after every wait, gives up quietly when isCurrent says no: the generation changed, the store is
// gone, or sync is no longer enabled. Raising the generation is how sync is stopped.
//
// What this unit holds is the controller's state, its construction, the store's interface, the
// delegate entry points and the generation test. The start, passes, retries, transfers, the
// erase and the confirmation of originals land in later units; until then their operations do
// nothing, except that the erase and the confirmation refuse (they must never report success
// for work they did not do).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/cloud_sync/library_sync_host.h"
#include "app/common/cloud_sync/cloud_configuration.h"
#include "app/common/cloud_sync/cloud_sync_scope.h"
#include "app/library_store/library_cloud_service.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/uuid.h"
#include "platform/cloud/database.h"
#include "platform/cloud/sync_engine.h"

namespace quillary::cloud_sync {

class CloudSyncController final : public library_store::LibraryCloudService, public cloud::SyncEngineDelegate {
public:
    // Makes the container of the sync target for a scope; the start and the erase call it.
    using ContainerMaker = std::function<std::unique_ptr<cloud::Container>(const CloudSyncScope&)>;

    static constexpr double initialRetryDelay = 5.0;                  // seconds
    static constexpr std::int64_t defaultBatchByteLimit = 1'500'000;  // bytes of an outgoing batch

    // Nothing starts: the store starts the controller through start(). Must be made on `main`.
    CloudSyncController(Executor& main, std::shared_ptr<LibrarySyncHost> host, CloudSyncScope scope,
                        CloudConfiguration configuration, ContainerMaker makeContainer);
    ~CloudSyncController() override;
    CloudSyncController(const CloudSyncController&) = delete;
    CloudSyncController& operator=(const CloudSyncController&) = delete;

    // `noted` is the generation now, the store still exists and sync is enabled.
    bool isCurrent(std::int64_t noted) const;

    // ---- LibraryCloudService ----------------------------------------------------------------------
    Task<void> start() override;
    // tearDown, then waits for the work it returns.
    Task<void> stop() override;
    // requestSyncPass, then waits for the running work loop, if any.
    Task<void> syncNow() override;
    Task<void> refreshMetadata() override;
    Task<void> eraseCloudData() override;
    Task<catalog::SyncAsset> confirmOriginalInCloud(catalog::Book book) override;
    void scheduleDebouncedSync() override;
    void setPriorityBook(UUID bookID) override;

    // ---- The engine's delegate --------------------------------------------------------------------
    // Events of an engine other than the current one are dropped.
    Task<void> handleEvent(cloud::SyncEvent event, cloud::SyncEngine& engine) override;
    // None for an engine other than the current one.
    Task<std::optional<cloud::RecordZoneChangeBatch>> nextRecordZoneChangeBatch(cloud::SendChangesContext context,
                                                                                cloud::SyncEngine& engine) override;
    // Every fetch asks for the metadata zone alone: the assets zone is read by record id only.
    Task<cloud::FetchChangesOptions> nextFetchChangesOptions(cloud::FetchChangesContext context,
                                                             cloud::SyncEngine& engine) override;

    // ---- Lifecycle ---------------------------------------------------------------------------------
    // Back to not started: the generation rises, the waiting retry and debounce and the work loop
    // are cancelled, engine and container dropped. Answers the work loop that was running, for the
    // caller to wait on.
    std::optional<TaskHandle<void>> tearDown();
    // A pass is wanted (the work loop and its scheduling land with the pass scheduling).
    void requestSyncPass();

    // ---- State, read by tests and by the later units ------------------------------------------------
    const CloudSyncScope& scope() const { return scope_; }
    const CloudConfiguration& configuration() const { return configuration_; }
    std::int64_t generation() const { return generation_; }
    bool isStarted() const { return engine_ != nullptr; }
    bool isStarting() const { return starting_; }
    bool needsAnotherPass() const { return needsAnotherPass_; }
    const std::optional<UUID>& priorityBook() const { return priorityBook_; }
    bool hasWorkTask() const { return workTask_.has_value(); }
    bool hasRetryTask() const { return retryTask_.has_value(); }
    bool hasDebounceTask() const { return debounceTask_.has_value(); }
    double retryDelay() const { return retryDelay_; }
    std::int64_t batchByteLimit() const { return batchByteLimit_; }
    bool failureInPass() const { return failureInPass_; }
    bool reportsMissingCovers() const { return reportsMissingCovers_; }
    bool fetchingInPass() const { return fetchingInPass_; }
    bool hasMonitor() const { return monitor_.has_value(); }
    bool hasAccountObserver() const { return accountObserver_.has_value(); }
    bool hasCancellationTask() const { return cancellationTask_.has_value(); }
    std::size_t metadataWaiterCount() const { return metadataWaiters_.size(); }
    bool hasContainer() const { return container_ != nullptr; }

private:
    // Stops the program unless called on the main executor.
    void requireMain() const;

    // The stored state, in this order, with these initial values.
    std::shared_ptr<LibrarySyncHost> library_;      // the store, held weakly by the host
    const CloudSyncScope scope_;                    // where this controller syncs
    std::unique_ptr<cloud::Container> container_;   // made by the start, dropped by the teardown
    std::unique_ptr<cloud::SyncEngine> engine_;     // none: not started
    std::int64_t generation_ = 0;                   // raised by one at every teardown
    bool starting_ = false;                         // a start is under way
    bool needsAnotherPass_ = false;                 // a pass was asked for since the work loop looked
    std::optional<UUID> priorityBook_;              // the book whose original goes first
    std::optional<TaskHandle<void>> workTask_;      // the running work loop
    std::optional<TaskHandle<void>> retryTask_;     // the waiting retry
    std::optional<TaskHandle<void>> debounceTask_;  // the waiting debounced request
    double retryDelay_ = initialRetryDelay;         // back-off of the next retry, seconds
    std::int64_t batchByteLimit_ = defaultBatchByteLimit;
    bool failureInPass_ = false;                        // keeps the pass from recording success
    bool reportsMissingCovers_ = false;                 // read by the batch builder
    bool fetchingInPass_ = false;                       // the pass is fetching; events read it
    std::optional<Subscription> monitor_;               // the network monitor
    std::optional<Subscription> accountObserver_;       // the container's account changes
    std::optional<TaskHandle<void>> cancellationTask_;  // cancels a retired engine's operations
    // Callers of refreshMetadata waiting for the end of a fetch, each resumed by its function.
    std::map<UUID, std::function<void()>> metadataWaiters_;

    // What the controller was made with besides the above.
    Executor& main_;
    const CloudConfiguration configuration_;
    const ContainerMaker makeContainer_;
};

}  // namespace quillary::cloud_sync
