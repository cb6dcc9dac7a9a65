#include "app/cloud_sync/cloud_sync_controller.h"

#include <cstdio>
#include <cstdlib>

#include "app/common/cloud_sync/cloud_errors.h"

namespace quillary::cloud_sync {

CloudSyncController::CloudSyncController(Executor& main, std::shared_ptr<LibrarySyncHost> host, CloudSyncScope scope,
                                         CloudConfiguration configuration, ContainerMaker makeContainer)
    : library_(std::move(host)),
      scope_(std::move(scope)),
      main_(main),
      configuration_(std::move(configuration)),
      makeContainer_(std::move(makeContainer)) {
    requireMain();
}

// Releasing the controller releases what it holds; tasks that outlive it hold it weakly.
CloudSyncController::~CloudSyncController() = default;

void CloudSyncController::requireMain() const {
    if (main_.isCurrent()) return;
    std::fputs("CloudSyncController: used outside the main executor; its state belongs to the main thread.\n", stderr);
    std::abort();
}

bool CloudSyncController::isCurrent(std::int64_t noted) const {
    requireMain();
    return noted == generation_ && library_->isAlive() && library_->isCloudSyncEnabled();
}

// ---- LibraryCloudService --------------------------------------------------------------------------

Task<void> CloudSyncController::start() {
    requireMain();
    co_return;
}

Task<void> CloudSyncController::stop() {
    requireMain();
    std::optional<TaskHandle<void>> running = tearDown();
    if (running) co_await *running;
}

Task<void> CloudSyncController::syncNow() {
    requireMain();
    requestSyncPass();
    // A copy: the loop may end and the field be cleared while this waits.
    if (std::optional<TaskHandle<void>> running = workTask_) co_await *running;
}

Task<void> CloudSyncController::refreshMetadata() {
    requireMain();
    co_return;
}

Task<void> CloudSyncController::eraseCloudData() {
    requireMain();
    // The erase lands with its own unit; until then nothing is erased, and saying so keeps the
    // store from reporting the library's data as erased.
    throw CloudEraseError::unavailable();
    co_return;
}

Task<catalog::SyncAsset> CloudSyncController::confirmOriginalInCloud(catalog::Book) {
    requireMain();
    // Without the confirmation no local file may be removed.
    throw CloudFileError::unconfirmedOriginal();
    co_return catalog::SyncAsset{};
}

void CloudSyncController::scheduleDebouncedSync() { requireMain(); }

void CloudSyncController::setPriorityBook(UUID bookID) {
    requireMain();
    priorityBook_ = bookID;
    requestSyncPass();
}

// ---- The engine's delegate ------------------------------------------------------------------------

Task<void> CloudSyncController::handleEvent(cloud::SyncEvent, cloud::SyncEngine& engine) {
    co_await hopTo(main_);
    if (&engine != engine_.get()) co_return;
}

Task<std::optional<cloud::RecordZoneChangeBatch>> CloudSyncController::nextRecordZoneChangeBatch(
    cloud::SendChangesContext, cloud::SyncEngine& engine) {
    co_await hopTo(main_);
    if (&engine != engine_.get()) co_return std::nullopt;
    co_return std::nullopt;
}

Task<cloud::FetchChangesOptions> CloudSyncController::nextFetchChangesOptions(cloud::FetchChangesContext,
                                                                              cloud::SyncEngine&) {
    co_await hopTo(main_);
    co_return cloud::FetchChangesOptions{cloud::ZoneScope::zoneIDs({scope_.metadataZone})};
}

// ---- Lifecycle --------------------------------------------------------------------------------------

std::optional<TaskHandle<void>> CloudSyncController::tearDown() {
    requireMain();
    ++generation_;
    for (std::optional<TaskHandle<void>>* task : {&retryTask_, &debounceTask_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    std::optional<TaskHandle<void>> running = std::move(workTask_);
    workTask_.reset();
    if (running) running->cancel();
    if (engine_) engine_->cancelOperations();
    engine_.reset();
    container_.reset();
    starting_ = false;
    needsAnotherPass_ = false;
    return running;
}

void CloudSyncController::requestSyncPass() { requireMain(); }

}  // namespace quillary::cloud_sync
