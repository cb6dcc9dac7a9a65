#include "app/cloud_sync/cloud_sync_controller.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/cloud_sync/cloud_record_coders.h"
#include "app/cloud_sync/no_account_container.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "app/document_import/import/import_failure.h"
#include "base/async/attempt.h"
#include "base/async/thread_pool.h"
#include "base/json.h"
#include "base/log.h"
#include "core/sync_state/catalog_error.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::cloud_sync {

namespace {

constexpr log::Domain controllerLog("cloud_sync");

// Waits on the clock of the executor the task runs on.
Task<void> sleepSeconds(double seconds) { co_await sleepFor(std::chrono::duration<double>(seconds)); }

}  // namespace

// The engine's delegate as the engine holds it: the controller, looked up at each call, so an
// engine outliving its controller (a cancelled call still unwinding) reaches nothing freed.
class CloudSyncController::DelegateProxy final : public cloud::SyncEngineDelegate {
public:
    explicit DelegateProxy(Life life) : life_(std::move(life)) {}

    Task<void> handleEvent(cloud::SyncEvent event, cloud::SyncEngine& engine) override {
        CloudSyncController* controller = resolve(life_);
        if (!controller) throw Cancelled();
        co_await controller->handleEvent(std::move(event), engine);
    }
    Task<std::optional<cloud::RecordZoneChangeBatch>> nextRecordZoneChangeBatch(cloud::SendChangesContext context,
                                                                                cloud::SyncEngine& engine) override {
        CloudSyncController* controller = resolve(life_);
        if (!controller) throw Cancelled();
        co_return co_await controller->nextRecordZoneChangeBatch(std::move(context), engine);
    }
    Task<cloud::FetchChangesOptions> nextFetchChangesOptions(cloud::FetchChangesContext context,
                                                             cloud::SyncEngine& engine) override {
        CloudSyncController* controller = resolve(life_);
        if (!controller) throw Cancelled();
        co_return co_await controller->nextFetchChangesOptions(std::move(context), engine);
    }

private:
    Life life_;
};

// An engine with what it stands on: the container of its database and its delegate.
struct CloudSyncController::EngineBox {
    EngineBox(std::shared_ptr<cloud::Container> owner, Life life, std::optional<cloud::StateSerialization> state,
              std::string subscriptionID)
        : container(std::move(owner)),
          delegate(std::move(life)),
          engine({container->privateCloudDatabase(), std::move(state), delegate, std::move(subscriptionID)}) {}

    std::shared_ptr<cloud::Container> container;
    DelegateProxy delegate;
    cloud::SyncEngine engine;
};

CloudSyncController::CloudSyncController(Executor& main, std::shared_ptr<LibrarySyncHost> host, CloudSyncScope scope,
                                         CloudConfiguration configuration, SyncTargetSettings targets,
                                         ContainerMaker makeContainer, PathMonitorMaker makeMonitor,
                                         Executor* background)
    : library_(std::move(host)),
      scope_(std::move(scope)),
      main_(main),
      configuration_(std::move(configuration)),
      targets_(targets),
      makeContainer_(std::move(makeContainer)),
      makeMonitor_(std::move(makeMonitor)),
      background_(background) {
    requireMain();
}

// Tasks that outlive the controller find it gone and end; the running ones are cancelled.
CloudSyncController::~CloudSyncController() {
    self_.reset();
    // The callers of refreshMetadata go on (their timeout tasks end).
    std::map<UUID, std::function<void()>> waiters;
    waiters.swap(metadataWaiters_);
    for (auto& [id, resume] : waiters) resume();
    for (std::optional<TaskHandle<void>>* task : {&workTask_, &retryTask_, &debounceTask_}) {
        if (*task) (*task)->cancel();
    }
    if (engine_) engine_->cancelOperations();
    if (monitor_) monitor_->cancel();
}

std::unique_ptr<PathMonitor> CloudSyncController::defaultPathMonitor(SyncTargetKind kind) {
    if (kind == SyncTargetKind::folder) return std::make_unique<FixedPathMonitor>();
    return std::make_unique<GioPathMonitor>();
}

void CloudSyncController::requireMain() const {
    if (main_.isCurrent()) return;
    std::fputs("CloudSyncController: used outside the main executor; its state belongs to the main thread.\n", stderr);
    std::abort();
}

CloudSyncController* CloudSyncController::resolve(const Life& life) {
    std::shared_ptr<CloudSyncController*> alive = life.lock();
    return alive ? *alive : nullptr;
}

bool CloudSyncController::syncEnabled() const { return library_->isAlive() && library_->isCloudSyncEnabled(); }

bool CloudSyncController::isCurrent(std::int64_t noted) const {
    requireMain();
    return noted == generation_ && syncEnabled();
}

void CloudSyncController::setStatus(CloudSyncStatus status) {
    if (library_->cloudStatus() != status) library_->setCloudStatus(status);
}

// ---- Start ------------------------------------------------------------------------------------------

Task<void> CloudSyncController::start() {
    requireMain();
    if (!syncEnabled() || starting_) co_return;
    if (engine_) {
        requestSyncPass();
        co_return;
    }
    const std::optional<std::string> bound = library_->syncState().boundScopeID;
    if (!bound || *bound != scope_.scopeID() || !configuration_.entitlesCloudDatabase() ||
        !configuration_.namesContainer()) {
        setStatus(CloudSyncStatus::configurationError);
        co_return;
    }
    starting_ = true;
    const std::int64_t noted = generation_;
    const Life life = self_;
    const Outcome<void> outcome = co_await attempt(startUnderWay(life, noted));
    if (life.expired()) co_return;
    if (outcome.failed()) {
        if (isCurrent(noted)) {
            handleSyncError(outcome.error());
        } else {
            log::failure(controllerLog, log::Level::debug, "A start that was no longer current failed", outcome.error(),
                         {log::operation("start")});
        }
    }
    finishStart(noted);
}

Task<void> CloudSyncController::startUnderWay(Life life, std::int64_t noted) {
    if (cancellationTask_) {
        const TaskHandle<void> retiring = *cancellationTask_;
        co_await attempt(retiring);
        if (life.expired() || !isCurrent(noted)) co_return;
    }
    cancellationTask_.reset();
    setStatus(CloudSyncStatus::checking);
    const SyncTarget target = targets_.target();
    installMonitors(target.kind);

    const std::shared_ptr<cloud::Container> container = co_await makeContainer(life, noted, target);
    if (life.expired() || !container) co_return;

    const cloud::AccountStatus status = co_await container->accountStatus();
    if (life.expired()) co_return;
    if (status != cloud::AccountStatus::available) {
        if (isCurrent(noted)) setStatus(CloudSyncStatus::unavailable);
        co_return;
    }

    const cloud::RecordID user = co_await container->userRecordID();
    if (life.expired() || !isCurrent(noted)) co_return;
    const std::optional<std::string> bound = library_->syncState().accountID;
    if (bound && *bound != user.recordName) {
        setStatus(CloudSyncStatus::differentAccount);
        co_return;
    }
    co_await library_->setSyncAccountID(user.recordName);
    if (life.expired() || !isCurrent(noted)) co_return;

    if (!co_await ensureZones(container->privateCloudDatabase(), noted)) co_return;
    if (life.expired()) co_return;
    co_await ensureSubscription(container->privateCloudDatabase());
    if (life.expired() || !isCurrent(noted)) co_return;

    makeEngine(container);
    queuePendingSaves(*engine_);
    requestSyncPass();
}

Task<std::shared_ptr<cloud::Container>> CloudSyncController::makeContainer(Life life, std::int64_t noted,
                                                                           SyncTarget target) {
    std::shared_ptr<cloud::Container> container = co_await targetContainer(life, std::move(target), noted);
    if (!container) co_return nullptr;
    container_ = container;
    containerAccountObserver_ = container->onAccountChanged([life] {
        if (CloudSyncController* controller = resolve(life))
            controller->handlers_.spawn(controller->main_, accountChanged(life));
    });
    co_return container;
}

Task<std::shared_ptr<cloud::Container>> CloudSyncController::targetContainer(Life life, SyncTarget target,
                                                                             std::optional<std::int64_t> noted) {
    CloudSyncController* controller = resolve(life);
    if (!controller) co_return nullptr;
    std::optional<std::string> password;
    if (target.kind == SyncTargetKind::server) {
        Executor& keyring = controller->backgroundExecutor();
        password = co_await on(keyring, lookUpPassword(controller->targets_, target));
        controller = resolve(life);
        if (!controller || (noted && !controller->isCurrent(*noted))) co_return nullptr;
    }
    if (target.kind == SyncTargetKind::none || (target.kind == SyncTargetKind::server && !password)) {
        co_return std::make_shared<NoAccountContainer>();
    }
    co_return controller->makeContainer_(ContainerRequest{controller->scope_, target, std::move(password)});
}

Task<std::optional<std::string>> CloudSyncController::lookUpPassword(SyncTargetSettings targets, SyncTarget target) {
    co_return targets.password(target);
}

void CloudSyncController::makeEngine(const std::shared_ptr<cloud::Container>& container) {
    const catalog::LibrarySyncState state = library_->syncState();
    std::optional<cloud::StateSerialization> saved;
    if (state.engineState) {
        try {
            saved = cloud::StateSerialization::fromJSONBytes(*state.engineState);
        } catch (const json::Error&) {
            log::caught(controllerLog, log::Level::debug,
                        "The saved sync engine state does not read; the engine starts afresh",
                        {log::operation("start")});
        }
    }
    auto box = std::make_shared<EngineBox>(container, self_, std::move(saved), scope_.subscriptionID);
    engine_ = std::shared_ptr<cloud::SyncEngine>(box, &box->engine);

    const Life life = self_;
    pushObserver_ = container->onRemoteNotification([life](const cloud::RemoteNotification&) {
        if (CloudSyncController* controller = resolve(life))
            controller->handlers_.spawn(controller->main_, pushArrived(life));
    });
    if (!state.lastSuccess) {
        engine_->state().addPendingDatabaseChanges({cloud::PendingDatabaseChange::saveZone(scope_.metadataZone)});
    }
}

void CloudSyncController::finishStart(std::int64_t noted) {
    requireMain();
    starting_ = false;
    if (noted != generation_ && syncEnabled() && !engine_) requestSyncPass();
}

Task<bool> CloudSyncController::ensureZones(cloud::Database& database, std::int64_t noted) {
    requireMain();
    if (!isCurrent(noted)) co_return false;
    if (!library_->syncState().lastSuccess) co_return true;
    const Life life = self_;
    const std::vector<cloud::RecordZone> zones = co_await database.allRecordZones();
    if (life.expired() || !isCurrent(noted)) co_return false;
    const auto listed = [&](const cloud::ZoneID& zone) {
        return std::any_of(zones.begin(), zones.end(),
                           [&](const cloud::RecordZone& each) { return each.zoneID == zone; });
    };
    if (listed(scope_.metadataZone) && listed(scope_.assetsZone)) co_return syncEnabled();
    // The library's data was deleted elsewhere.
    co_await resetForCloud();
    co_return false;
}

Task<void> CloudSyncController::resetForCloud() {
    if (cloudResetHandler_) {
        const CloudResetHandler handler = cloudResetHandler_;
        co_await handler(*this);
    } else {
        co_await handleCloudReset();
    }
}

Task<void> CloudSyncController::ensureSubscription(cloud::Database& database) {
    requireMain();
    const std::string id = scope_.subscriptionID;
    const Outcome<cloud::DatabaseSubscription> fetched = co_await attempt(database.subscription(id));
    if (fetched) {
        const cloud::DatabaseSubscription& existing = fetched.value();
        if (existing.kind == cloud::DatabaseSubscription::Kind::database && existing.contentAvailable) co_return;
    } else {
        try {
            fetched.rethrow();
        } catch (const cloud::CloudError& error) {
            if (error.code() != static_cast<std::int32_t>(cloud::CloudError::Kind::unknownItem)) throw;
        }
    }
    // Made before the await: GCC 12 destroys an aggregate made inside a co_await expression twice.
    cloud::DatabaseSubscription wanted{id, cloud::DatabaseSubscription::Kind::database, true};
    co_await database.saveSubscription(std::move(wanted));
}

void CloudSyncController::installMonitors(SyncTargetKind kind) {
    requireMain();
    const Life life = self_;
    if (!monitor_) {
        monitor_ = makeMonitor_(kind);
        monitor_->start(main_, [life](const NetworkPath& path) {
            if (CloudSyncController* controller = resolve(life)) controller->pathChanged(path);
        });
    }
    if (!accountObserver_) {
        accountObserver_ = targets_.observe(main_, [life] {
            if (CloudSyncController* controller = resolve(life))
                controller->handlers_.spawn(controller->main_, accountChanged(life));
        });
    }
}

void CloudSyncController::pathChanged(const NetworkPath& path) {
    // An unsatisfied path changes nothing: the last kind holds.
    const std::optional<CellularDownloads::Network> network = CellularDownloads::networkOf(path);
    if (!network || !syncEnabled()) return;
    library_->cellularDownloads().setNetwork(*network);
    requestSyncPass();
}

// The account behind the container changed, or the person chose another target: start afresh.
Task<void> CloudSyncController::accountChanged(Life life) {
    CloudSyncController* controller = resolve(life);
    if (!controller || !controller->syncEnabled()) co_return;
    if (std::optional<TaskHandle<void>> retiring = controller->tearDown()) co_await attempt(*retiring);
    controller = resolve(life);
    if (!controller) co_return;
    controller->requestSyncPass();
}

Task<void> CloudSyncController::pushArrived(Life life) {
    CloudSyncController* controller = resolve(life);
    if (!controller || !controller->syncEnabled()) co_return;
    const Outcome<void> refreshed = co_await attempt(controller->refreshMetadata());
    if (refreshed.failed()) {
        log::failure(controllerLog, log::Level::info, "A push's refresh failed", refreshed.error(),
                     {log::operation("refreshMetadata")});
    }
}

// ---- LibraryCloudService --------------------------------------------------------------------------

Task<void> CloudSyncController::stop() {
    requireMain();
    std::optional<TaskHandle<void>> retiring = tearDown();
    if (retiring) co_await attempt(*retiring);
}

Task<void> CloudSyncController::syncNow() {
    requireMain();
    co_await syncAndWait();
}

Task<void> CloudSyncController::syncAndWait() {
    requireMain();
    requestSyncPass();
    // A copy: the loop may end and the field be cleared while this waits.
    if (std::optional<TaskHandle<void>> running = workTask_) co_await attempt(*running);
}

Task<void> CloudSyncController::refreshMetadata() {
    requireMain();
    if (!syncEnabled()) co_return;
    // The waiter is its timeout task: released early, it is cancelled; either way it removes its
    // own entry before it ends, so the caller resumes exactly once.
    const UUID id = UUID::random();
    const TaskHandle<void> timeout = spawn(main_, metadataWaitTimeout(self_, id));
    metadataWaiters_.insert_or_assign(id, [timeout] { timeout.cancel(); });
    requestSyncPass();
    co_await attempt(timeout);
}

Task<void> CloudSyncController::metadataWaitTimeout(Life life, UUID id) {
    co_await attempt(sleepSeconds(metadataWaitLimit));
    if (CloudSyncController* controller = resolve(life)) controller->metadataWaiters_.erase(id);
}

void CloudSyncController::scheduleDebouncedSync() {
    requireMain();
    if (!syncEnabled()) return;
    if (engine_) queuePendingSaves(*engine_);
    if (debounceTask_) debounceTask_->cancel();
    debounceTask_ = spawn(main_, requestAfter(self_, debounceDelay, false));
}

void CloudSyncController::setPriorityBook(UUID bookID) {
    requireMain();
    priorityBook_ = bookID;
    requestSyncPass();
}

// ---- Pass scheduling ----------------------------------------------------------------------------------

void CloudSyncController::requestSyncPass() {
    requireMain();
    if (!syncEnabled()) return;
    needsAnotherPass_ = true;
    if (workTask_) return;
    workTask_ = spawn(main_, runPasses(self_, generation_));
}

Task<void> CloudSyncController::runPasses(Life life, std::int64_t noted) {
    CloudSyncController* controller = resolve(life);
    if (!controller) co_return;
    while (noted == controller->generation_ && controller->syncEnabled() && controller->needsAnotherPass_ &&
           !isCancelled()) {
        controller->needsAnotherPass_ = false;
        if (!controller->engine_) {
            co_await controller->start();
            controller = resolve(life);
            if (!controller) co_return;
        }
        if (noted == controller->generation_ && controller->syncEnabled() && controller->engine_) {
            Outcome<void> pass = Outcome<void>::success();
            if (controller->passBody_) {
                const PassBody body = controller->passBody_;
                pass = co_await attempt(body(*controller, noted));
            } else {
                pass = co_await attempt(controller->runPass(noted));
            }
            controller = resolve(life);
            if (!controller) co_return;
            if (pass.failed() && controller->isCurrent(noted)) controller->handleSyncError(pass.error());
        }
    }
    // After a teardown the field may hold a newer loop, which stays.
    if (noted == controller->generation_) controller->workTask_.reset();
    controller->resumeMetadataWaiters();
}

// ---- The pass -----------------------------------------------------------------------------------------

CloudSyncController* CloudSyncController::guard(const Life& life, std::int64_t noted) {
    CloudSyncController* controller = resolve(life);
    return controller && controller->isCurrent(noted) ? controller : nullptr;
}

CloudSyncController* CloudSyncController::afterStep(const Life& life, std::int64_t noted,
                                                    const std::exception_ptr& error, const char* step) {
    CloudSyncController* controller = guard(life, noted);
    if (!error) return controller;
    if (controller && !Outcome<void>::ofError(error).wasCancelled()) {
        controller->handleSyncError(error);
    } else {
        log::failure(controllerLog, log::Level::debug, "A pass step ended the pass quietly", error,
                     {log::operation(step)});
    }
    return nullptr;
}

Task<void> CloudSyncController::sendPending(std::shared_ptr<cloud::SyncEngine> engine) {
    requireMain();
    queuePendingSaves(*engine);
    sendCursor_ = SendCursor{std::string(), false};
    const Life life = self_;
    // Made before the await: GCC 12 destroys an aggregate made inside a co_await expression twice.
    cloud::SendChangesOptions options{cloud::ZoneScope::zoneIDs({scope_.metadataZone})};
    const Outcome<void> sent = co_await attempt(engine->sendChanges(std::move(options)));
    if (CloudSyncController* controller = resolve(life)) controller->sendCursor_.reset();
    sent.rethrow();
}

Task<void> CloudSyncController::runPass(std::int64_t noted) {
    requireMain();
    const Life life = self_;
    if (!isCurrent(noted)) co_return;
    const std::shared_ptr<cloud::SyncEngine> engine = engine_;
    const std::shared_ptr<cloud::Container> container = container_;
    if (!engine || !container) co_return;
    cloud::Database& database = container->privateCloudDatabase();
    setStatus(CloudSyncStatus::syncing);
    failureInPass_ = false;

    // Zones: listed once a pass has succeeded (missing ones reset sync), else made.
    const Outcome<bool> zones = co_await attempt(ensureZones(database, noted));
    if (!afterStep(life, noted, zones.error(), "ensureZones") || !zones.value()) co_return;
    if (!library_->syncState().lastSuccess) {
        std::vector<cloud::RecordZone> saving = {cloud::RecordZone{scope_.metadataZone},
                                                 cloud::RecordZone{scope_.assetsZone}};
        std::vector<cloud::ZoneID> deleting;
        const Outcome<cloud::ModifyRecordZonesResult> made =
            co_await attempt(database.modifyRecordZones(std::move(saving), std::move(deleting)));
        if (!afterStep(life, noted, made.error(), "modifyRecordZones")) co_return;
    }

    fetchingInPass_ = true;
    cloud::FetchChangesOptions options{cloud::ZoneScope::zoneIDs({scope_.metadataZone})};
    const Outcome<void> fetched = co_await attempt(engine->fetchChanges(std::move(options)));
    if (life.expired()) co_return;
    fetchingInPass_ = false;
    if (!afterStep(life, noted, fetched.error(), "fetchChanges")) co_return;

    const Outcome<void> refreshed = co_await attempt(library_->refreshFromSyncState());
    if (!afterStep(life, noted, refreshed.error(), "refreshFromSyncState")) co_return;
    // What the waiters waited for is done.
    resumeMetadataWaiters();

    reportsMissingCovers_ = false;
    const Outcome<void> firstSend = co_await attempt(sendPending(engine));
    if (!afterStep(life, noted, firstSend.error(), "sendChanges")) co_return;

    const Outcome<void> covers = co_await attempt(transferCovers(database, noted));
    if (!afterStep(life, noted, covers.error(), "transferCovers")) co_return;
    const Outcome<void> originals = co_await attempt(transferOriginals(database, noted));
    if (!afterStep(life, noted, originals.error(), "transferOriginals")) co_return;

    reportsMissingCovers_ = true;
    const Outcome<void> secondSend = co_await attempt(sendPending(engine));
    if (!afterStep(life, noted, secondSend.error(), "sendChanges")) co_return;
    // A failure the pass went on after (a record, a report) keeps it from counting as a success.
    if (failureInPass_) co_return;

    const Outcome<void> collected = co_await attempt(collectUnreferencedChunks(database, noted));
    if (!afterStep(life, noted, collected.error(), "collectUnreferencedChunks")) co_return;

    const Outcome<void> marked = co_await attempt(library_->markSyncSucceeded());
    if (!afterStep(life, noted, marked.error(), "markSyncSucceeded")) co_return;
    retryDelay_ = initialRetryDelay;
    batchByteLimit_ = defaultBatchByteLimit;

    const catalog::LibrarySyncState state = library_->syncState();
    bool downloadDue = false;
    const std::map<UUID, catalog::RemovedDownload>& removed = library_->catalog().removedDownloads;
    for (const UUID& book : library_->unavailableBookIDs()) {
        if (!removed.contains(book)) {
            downloadDue = true;
            break;
        }
    }
    setStatus(!state.pending.empty() || downloadDue ? CloudSyncStatus::waiting : CloudSyncStatus::current);
}

Task<void> CloudSyncController::handleCloudReset() {
    requireMain();
    if (!library_->isAlive()) co_return;
    const Life life = self_;
    // The generation rises: the running pass and the loop end at their next guard.
    tearDown();
    co_await resetSyncState(main_, library_);
    if (life.expired() || !library_->isAlive()) co_return;
    setStatus(CloudSyncStatus::cloudReset);
}

// Runs apart from the caller's task: the loop that called it is cancelled by the teardown, and
// the reset must still turn sync off.
Task<void> CloudSyncController::resetSyncState(Executor& main, std::shared_ptr<LibrarySyncHost> host) {
    const TaskHandle<void> reset = spawn(main, [host] { return host->resetSyncState(); });
    co_await reset;
}

// The debounced request (2 s after the last change) and the retry: a pass once the wait ends,
// in full or cut short, unless the task was cancelled or the controller is gone.
Task<void> CloudSyncController::requestAfter(Life life, double seconds, bool isRetry) {
    co_await attempt(sleepSeconds(seconds));
    if (isCancelled()) co_return;
    CloudSyncController* controller = resolve(life);
    if (!controller) co_return;
    if (isRetry) {
        if (!controller->syncEnabled()) co_return;
        controller->retryTask_.reset();
    } else {
        controller->debounceTask_.reset();
    }
    controller->requestSyncPass();
}

void CloudSyncController::queuePendingSaves(cloud::SyncEngine& engine) {
    requireMain();
    if (!syncEnabled() || engine_.get() != &engine) return;
    const catalog::LibrarySyncState state = library_->syncState();
    std::vector<std::string> ids(state.pending.begin(), state.pending.end());
    std::sort(ids.begin(), ids.end());
    std::vector<cloud::PendingRecordZoneChange> changes;
    changes.reserve(ids.size());
    for (std::string& id : ids) {
        changes.push_back(
            cloud::PendingRecordZoneChange::saveRecord(cloud::RecordID{std::move(id), scope_.metadataZone}));
    }
    engine.state().addPendingRecordZoneChanges(changes);
}

void CloudSyncController::handleSyncError(const std::exception_ptr& error) {
    requireMain();
    if (!syncEnabled()) return;
    failureInPass_ = true;

    std::optional<std::int32_t> code;
    std::optional<double> retryAfter;
    bool outOfSpace = false;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const cloud::CloudError& cloudError) {
        code = cloudError.code();
        retryAfter = cloudError.retryAfterSeconds();
    } catch (const std::system_error& systemError) {
        outOfSpace = systemError.code() == std::errc::no_space_on_device;
    } catch (...) {
        // Any other error waits and tries again.
    }
    log::failure(controllerLog, log::Level::info, "Sync failed", error, {log::operation("sync")});

    using Kind = cloud::CloudError::Kind;
    const auto is = [&](Kind kind) { return code == static_cast<std::int32_t>(kind); };
    if (is(Kind::limitExceeded)) {
        batchByteLimit_ = batchByteLimit_ < halvingThreshold ? batchByteFloor : batchByteLimit_ / 2;
    }
    CloudSyncStatus status = CloudSyncStatus::waiting;
    bool retry = true;
    if (is(Kind::quotaExceeded)) {
        status = CloudSyncStatus::quotaExceeded;
    } else if (outOfSpace) {
        status = CloudSyncStatus::storageError;
    } else if (is(Kind::notAuthenticated)) {
        status = CloudSyncStatus::unavailable;
    } else if (is(Kind::badContainer) || is(Kind::missingEntitlement) || is(Kind::permissionFailure)) {
        status = CloudSyncStatus::configurationError;
        retry = false;
    }
    setStatus(status);
    if (!retry) return;

    if (retryTask_) retryTask_->cancel();
    double wait = retryDelay_;
    if (retryAfter && *retryAfter >= retryDelay_) wait = std::min(*retryAfter, longestRetryAfter);
    retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
    retryTask_ = spawn(main_, requestAfter(self_, wait, true));
}

void CloudSyncController::resumeMetadataWaiters() {
    requireMain();
    std::map<UUID, std::function<void()>> waiters;
    waiters.swap(metadataWaiters_);
    for (auto& [id, resume] : waiters) resume();
}

// ---- The engine's delegate ------------------------------------------------------------------------

Task<void> CloudSyncController::handleEvent(cloud::SyncEvent event, cloud::SyncEngine& engine) {
    co_await hopTo(main_);
    // Checked once: a teardown while a step waits does not stop the steps after it (queueing and
    // scheduling check for themselves).
    if (!syncEnabled() || !engine_ || &engine != engine_.get()) co_return;
    const Life life = self_;
    Outcome<void> handled = Outcome<void>::success();
    if (auto* update = std::get_if<cloud::event::StateUpdate>(&event)) {
        handled = co_await attempt(storeEngineState(std::move(update->stateSerialization)));
    } else if (auto* account = std::get_if<cloud::event::AccountChange>(&event)) {
        accountChangedInEngine(*account);
    } else if (auto* database = std::get_if<cloud::event::FetchedDatabaseChanges>(&event)) {
        handled = co_await attempt(handleDeletedZones(std::move(database->deletions)));
    } else if (auto* fetched = std::get_if<cloud::event::FetchedRecordZoneChanges>(&event)) {
        handled = co_await attempt(handleFetchedRecords(std::move(*fetched), engine));
    } else if (auto* sent = std::get_if<cloud::event::SentRecordZoneChanges>(&event)) {
        handled = co_await attempt(handleSentRecords(std::move(*sent), engine));
    } else if (auto* zones = std::get_if<cloud::event::SentDatabaseChanges>(&event)) {
        for (const cloud::event::FailedZoneSave& failed : zones->failedZoneSaves)
            handleSyncError(std::make_exception_ptr(failed.error));
    } else if (auto* zone = std::get_if<cloud::event::DidFetchRecordZoneChanges>(&event)) {
        if (zone->error) handleSyncError(std::make_exception_ptr(*zone->error));
    }
    if (handled.failed() && !life.expired()) eventFailed(handled.error());
}

Task<void> CloudSyncController::storeEngineState(cloud::StateSerialization state) {
    co_await library_->setEngineState(state.toJSONBytes());
}

void CloudSyncController::accountChangedInEngine(const cloud::event::AccountChange& change) {
    using Kind = cloud::event::AccountChange::Kind;
    const SyncTargetKind kind = targets_.target().kind;
    switch (change.kind) {
        case Kind::signIn: {
            // Unbound counts as another account: binding happens at the start, never here.
            const std::optional<std::string> bound = library_->syncState().accountID;
            if (change.currentUser && bound && *bound == change.currentUser->recordName) return;
            tearDown();
            setStatus(CloudSyncStatus::differentAccount);
            installMonitors(kind);
            return;
        }
        case Kind::signOut:
            tearDown();
            setStatus(CloudSyncStatus::unavailable);
            installMonitors(kind);
            return;
        case Kind::switchAccounts:
            tearDown();
            setStatus(CloudSyncStatus::differentAccount);
            installMonitors(kind);
            return;
    }
    // A change this system does not know: sync stops until something else asks for a pass.
    tearDown();
    setStatus(CloudSyncStatus::unavailable);
}

Task<void> CloudSyncController::handleDeletedZones(std::vector<cloud::ZoneID> deletions) {
    for (const cloud::ZoneID& zone : deletions) {
        if (zone == scope_.metadataZone || zone == scope_.assetsZone) {
            co_await resetForCloud();
            co_return;
        }
    }
}

Task<void> CloudSyncController::handleFetchedRecords(cloud::event::FetchedRecordZoneChanges changes,
                                                     cloud::SyncEngine& engine) {
    const Life life = self_;
    std::vector<catalog::SyncDocument> documents;
    std::map<std::string, Bytes> systemFields;
    // All records decode before anything is merged: a payload that does not read changes nothing.
    for (const cloud::Record& record : changes.modifications) {
        if (record.recordID.zoneID != scope_.metadataZone) continue;
        documents.push_back(decodeLibraryItem(record));
        systemFields.insert_or_assign(record.recordID.recordName, cloud::encodeSystemFields(record));
    }
    // A device sends a book's asset only once its chunks are stored, so the chunks of a fetched
    // asset are in the cloud: recorded as such, a book whose file never comes here (a download on
    // request) can still send its own edits, which wait for every chunk of the asset.
    std::vector<catalog::SyncAssetChunk> stored;
    {
        const catalog::LibrarySyncState* state =
            library_->catalog().syncState ? &*library_->catalog().syncState : nullptr;
        std::set<std::string> seen;
        for (const catalog::SyncDocument& document : documents) {
            // A tombstone's chunks may be collected already; it is sent whatever they are.
            if (!document.id.starts_with(catalog::bookDocumentPrefix) || document.isDeleted()) continue;
            const std::optional<catalog::SyncAsset> asset = document.decodedField<catalog::SyncAsset>("asset");
            if (!asset) continue;
            for (const catalog::SyncAssetChunk& chunk : asset->chunks) {
                if ((state && state->uploadedChunks.contains(chunk.digest)) || !seen.insert(chunk.digest).second)
                    continue;
                stored.push_back(chunk);
            }
        }
    }
    const bool kept = !documents.empty();
    // Made even with no record: the merge is also where the store settles what it received.
    co_await library_->mergeFetchedDocuments(std::move(documents), std::move(systemFields));
    if (life.expired()) co_return;
    if (!stored.empty()) {
        co_await library_->markChunksUploaded(std::move(stored));
        if (life.expired()) co_return;
    }
    std::vector<std::string> deleted;
    for (const cloud::RecordDeletion& deletion : changes.deletions) {
        if (deletion.recordID.zoneID == scope_.metadataZone) deleted.push_back(deletion.recordID.recordName);
    }
    // A record gone from the cloud is not a deleted item (those travel as tombstones): it is sent again.
    if (!deleted.empty()) {
        co_await library_->requeueDocuments(std::move(deleted));
        if (life.expired()) co_return;
    }
    queuePendingSaves(engine);
    // A pass's own fetch is followed by that pass's refresh.
    if (!fetchingInPass_ && (kept || !changes.deletions.empty())) scheduleDebouncedSync();
}

Task<void> CloudSyncController::handleSentRecords(cloud::event::SentRecordZoneChanges changes,
                                                  cloud::SyncEngine& engine) {
    const Life life = self_;
    std::vector<catalog::SavedDocumentRecord> saved;
    saved.reserve(changes.savedRecords.size());
    for (const cloud::Record& record : changes.savedRecords) {
        saved.push_back({record.recordID.recordName, decodeLibraryItem(record), cloud::encodeSystemFields(record)});
    }
    if (!saved.empty()) {
        co_await library_->recordSavedDocuments(std::move(saved));
        if (life.expired()) co_return;
    }

    using Kind = cloud::CloudError::Kind;
    std::vector<catalog::SyncDocument> serverDocuments;
    std::map<std::string, Bytes> serverFields;
    std::vector<std::string> unknownNames;
    std::vector<cloud::PendingRecordZoneChange> again;
    const auto saveAgain = [&](const cloud::RecordID& id) {
        again.push_back(cloud::PendingRecordZoneChange::saveRecord(id));
    };
    for (const cloud::event::FailedRecordSave& failed : changes.failedRecordSaves) {
        const std::int32_t code = failed.error.code();
        const auto is = [&](Kind kind) { return code == static_cast<std::int32_t>(kind); };
        const cloud::RecordID& id = failed.record.recordID;
        if (is(Kind::serverRecordChanged) && failed.error.serverRecord()) {
            const cloud::Record& server = *failed.error.serverRecord();
            serverDocuments.push_back(decodeLibraryItem(server));
            serverFields.insert_or_assign(server.recordID.recordName, cloud::encodeSystemFields(server));
            saveAgain(id);
        } else if (is(Kind::unknownItem)) {
            unknownNames.push_back(id.recordName);
            saveAgain(id);
        } else if (is(Kind::limitExceeded)) {
            batchByteLimit_ = batchByteLimit_ < halvingThreshold ? batchByteFloor : batchByteLimit_ / 2;
            saveAgain(id);
        } else if (is(Kind::zoneNotFound)) {
            if (library_->syncState().lastSuccess) {
                // The zone was deleted after the library had synced: what else this event holds is moot.
                co_await resetForCloud();
                co_return;
            }
            // Never made yet: make it, then save again.
            engine.state().addPendingDatabaseChanges({cloud::PendingDatabaseChange::saveZone(scope_.metadataZone)});
            saveAgain(id);
        } else {
            // Still pending: queued again below.
            handleSyncError(std::make_exception_ptr(failed.error));
        }
    }
    if (!again.empty()) engine.state().addPendingRecordZoneChanges(again);

    if (!serverDocuments.empty()) {
        co_await library_->mergeServerDocuments(std::move(serverDocuments), std::move(serverFields));
        if (life.expired()) co_return;
    }
    if (!unknownNames.empty()) {
        // Made before the await: GCC 12 destroys a temporary made inside a co_await expression twice.
        std::function<void(catalog::LibrarySyncState&)> forget =
            [names = std::move(unknownNames)](catalog::LibrarySyncState& state) { state.forgetSystemFields(names); };
        co_await library_->updateSyncState(std::move(forget));
        if (life.expired()) co_return;
    }
    queuePendingSaves(engine);
}

void CloudSyncController::eventFailed(const std::exception_ptr& error) {
    const Outcome<void> outcome = Outcome<void>::ofError(error);
    if (outcome.wasCancelled() || !library_->isAlive()) {
        log::failure(controllerLog, log::Level::debug, "An engine event's handling ended quietly", error,
                     {log::operation("handleEvent")});
        return;
    }
    log::failure(controllerLog, log::Level::info, "An engine event could not be applied", error,
                 {log::operation("handleEvent")});
    bool newerVersion = false;
    try {
        std::rethrow_exception(error);
    } catch (const catalog::CatalogError& catalogError) {
        newerVersion = catalogError.kind() == catalog::CatalogError::Kind::unsupportedVersion;
    } catch (...) {
        // Any other failure is the store's.
    }
    if (newerVersion) {
        // What a newer version wrote cannot be read here: sync stops.
        tearDown();
        setStatus(CloudSyncStatus::newerVersion);
    } else {
        setStatus(CloudSyncStatus::storageError);
    }
}

Task<std::optional<cloud::RecordZoneChangeBatch>> CloudSyncController::nextRecordZoneChangeBatch(
    cloud::SendChangesContext context, cloud::SyncEngine& engine) {
    co_await hopTo(main_);
    if (!syncEnabled() || &engine != engine_.get()) co_return std::nullopt;
    const Life life = self_;
    Outcome<std::optional<catalog::LibrarySyncState>> saved = co_await attempt(library_->saveBeforeSync());
    if (life.expired()) co_return std::nullopt;
    saved.rethrowIfCancelled();
    if (saved.failed()) {
        log::failure(controllerLog, log::Level::info, "The catalog could not be saved before a send", saved.error(),
                     {log::operation("nextRecordZoneChangeBatch")});
        if (library_->isAlive()) {
            setStatus(CloudSyncStatus::storageError);
            // Else the pass would go on to record a success.
            failureInPass_ = true;
        }
        co_return std::nullopt;
    }
    if (!saved.value() || !syncEnabled() || &engine != engine_.get()) co_return std::nullopt;
    const catalog::LibrarySyncState& state = *saved.value();
    const std::set<UUID>& coverFailures = library_->coverFailures();

    cloud::RecordZoneChangeBatch batch;
    std::int64_t total = 0;
    // Pending ids are a sorted set: ascending byte order, "book." documents first.
    if (sendCursor_ && sendCursor_->atEnd) co_return std::nullopt;
    auto it = sendCursor_ ? state.pending.lower_bound(sendCursor_->next) : state.pending.begin();
    for (; it != state.pending.end(); ++it) {
        const std::string& id = *it;
        cloud::RecordID recordID{id, scope_.metadataZone};
        if (!context.options.scope.contains(recordID)) continue;
        const auto found = state.documents.find(id);
        if (found == state.documents.end()) continue;
        const catalog::SyncDocument& document = found->second;
        if (!isReadyToSend(document, state, coverFailures)) {
            // Reported once a pass, after its cover transfers, and not after another failure.
            if (reportsMissingCovers_ && !document.value("cover") && !failureInPass_) {
                handleSyncError(std::make_exception_ptr(document_import::ImportFailure::unavailableCover()));
            }
            continue;
        }
        Bytes payload;
        try {
            payload = encodeCloudPayload(document);
        } catch (const json::Error&) {
            // Skipped, so that the documents after it still go out; it stays pending.
            log::caught(controllerLog, log::Level::warning, "A sync document does not encode; it is not sent",
                        {log::operation("nextRecordZoneChangeBatch")});
            setStatus(CloudSyncStatus::storageError);
            failureInPass_ = true;
            continue;
        }
        if (payload.size() > largestPayload) {
            // Skipped as above: the order is fixed, so stopping here would hold every later
            // document back for good.
            log::info(controllerLog, "A sync document is too large to send",
                      {log::operation("nextRecordZoneChangeBatch"),
                       log::field("bytes", static_cast<std::int64_t>(payload.size()))});
            failureInPass_ = true;
            setStatus(CloudSyncStatus::newerVersion);
            continue;
        }
        const auto size = static_cast<std::int64_t>(payload.size());
        if (!batch.recordsToSave.empty() &&
            (batch.recordsToSave.size() >= recordsPerBatch || total + size > batchByteLimit_)) {
            break;
        }
        total += size;
        batch.recordsToSave.push_back(makeLibraryItem(recordID, std::move(payload), state));
    }
    // The next request of this send starts where this one stopped.
    if (sendCursor_) {
        if (it == state.pending.end()) {
            sendCursor_->atEnd = true;
        } else {
            sendCursor_->next = *it;
        }
    }
    if (batch.recordsToSave.empty()) co_return std::nullopt;
    co_return batch;
}

// ---- Records ----------------------------------------------------------------------------------------

bool CloudSyncController::isReadyToSend(const catalog::SyncDocument& document, const catalog::LibrarySyncState& state,
                                        const std::set<UUID>& coverFailures) {
    if (!document.id.starts_with(catalog::bookDocumentPrefix) || document.isDeleted()) return true;
    const auto uploaded = [&](const std::string& digest) { return state.uploadedChunks.contains(digest); };
    if (!state.systemFields.contains(document.id)) {
        if (const std::optional<catalog::SyncAssetChunk> cover =
                document.decodedField<catalog::SyncAssetChunk>("cover")) {
            if (!uploaded(cover->digest)) return false;
        } else if (!document.decodedField<Bytes>("coverThumbnail")) {
            // A book whose cover cannot be made goes without one; a cover made later follows.
            const std::optional<UUID> book =
                UUID::parse(std::string_view(document.id).substr(catalog::bookDocumentPrefix.size()));
            if (!book || !coverFailures.contains(*book)) return false;
        }
    }
    if (const std::optional<catalog::SyncAsset> asset = document.decodedField<catalog::SyncAsset>("asset")) {
        for (const catalog::SyncAssetChunk& chunk : asset->chunks) {
            if (!uploaded(chunk.digest)) return false;
        }
    }
    return true;
}

cloud::Record CloudSyncController::makeLibraryItem(const cloud::RecordID& recordID, Bytes payload,
                                                   const catalog::LibrarySyncState& state) {
    std::optional<cloud::Record> record;
    if (const auto archived = state.systemFields.find(recordID.recordName); archived != state.systemFields.end()) {
        record = cloud::Record::fromSystemFields(archived->second);
        // Archived fields of another record would save over that one.
        if (record && (record->recordType != libraryItemType || record->recordID != recordID)) record.reset();
    }
    if (!record) record.emplace(libraryItemType, recordID);
    record->set("payload", std::move(payload));
    record->set("version", recordVersion);
    return std::move(*record);
}

catalog::SyncDocument CloudSyncController::decodeLibraryItem(const cloud::Record& record) {
    if (record.recordType != libraryItemType) throw catalog::CatalogError::unsupportedVersion();
    const std::int64_t* version = record.get<std::int64_t>("version");
    if (!version || *version != recordVersion) throw catalog::CatalogError::unsupportedVersion();
    const Bytes* payload = record.get<Bytes>("payload");
    if (!payload) throw catalog::CatalogError::unsupportedVersion();
    catalog::SyncDocument document = decodeCloudPayload<catalog::SyncDocument>(*payload);
    if (document.id != record.recordID.recordName || document.version != catalog::SyncDocument::currentVersion) {
        throw catalog::CatalogError::unsupportedVersion();
    }
    return document;
}

bool CloudSyncController::originalNeedsTransfer(bool filePresent, const std::optional<catalog::SyncAsset>& asset,
                                                const std::set<std::string>& uploaded) {
    if (!filePresent) return asset.has_value();
    if (!asset) return true;
    return std::any_of(asset->chunks.begin(), asset->chunks.end(),
                       [&](const catalog::SyncAssetChunk& chunk) { return !uploaded.contains(chunk.digest); });
}

bool CloudSyncController::originalIsSettled(const UUID& bookID, const LibrarySyncHost& library,
                                            const catalog::LibrarySyncState& state) {
    return originalIsSettled(bookID, library.unavailableBookIDs(), state.documents, state.uploadedChunks);
}

bool CloudSyncController::originalIsSettled(const UUID& bookID, const std::set<UUID>& unavailable,
                                            const ChunkedCowMap<std::string, catalog::SyncDocument>& documents,
                                            const std::set<std::string>& uploaded) {
    const bool filePresent = !unavailable.contains(bookID);
    std::optional<catalog::SyncAsset> asset;
    if (const auto found = documents.find(catalog::bookDocumentID(bookID)); found != documents.end()) {
        asset = found->second.decodedField<catalog::SyncAsset>("asset");
    }
    return !originalNeedsTransfer(filePresent, asset, uploaded);
}

Executor& CloudSyncController::backgroundExecutor() const {
    return background_ ? *background_ : static_cast<Executor&>(ThreadPool::shared());
}

Task<cloud::FetchChangesOptions> CloudSyncController::nextFetchChangesOptions(cloud::FetchChangesContext,
                                                                              cloud::SyncEngine&) {
    co_await hopTo(main_);
    co_return cloud::FetchChangesOptions{cloud::ZoneScope::zoneIDs({scope_.metadataZone})};
}

// ---- Teardown ----------------------------------------------------------------------------------------

std::optional<TaskHandle<void>> CloudSyncController::tearDown() {
    requireMain();
    ++generation_;
    needsAnotherPass_ = false;
    resumeMetadataWaiters();

    std::optional<TaskHandle<void>> loop = std::move(workTask_);
    for (std::optional<TaskHandle<void>>* task : {&loop, &retryTask_, &debounceTask_}) {
        if (*task) (*task)->cancel();
    }
    workTask_.reset();
    retryTask_.reset();
    debounceTask_.reset();

    pushObserver_.reset();
    containerAccountObserver_.reset();
    container_.reset();
    if (std::shared_ptr<cloud::SyncEngine> retired = std::move(engine_)) {
        engine_.reset();
        cancellationTask_ = spawn(main_, cancelRetiredEngine(std::move(retired), std::move(loop)));
    }

    if (monitor_) monitor_->cancel();
    monitor_.reset();
    if (library_->isAlive()) library_->cellularDownloads().reset();
    accountObserver_.reset();
    return cancellationTask_;
}

// The retired engine stays alive (and with it its container) until the cancelled loop, the one
// caller of its operations, has ended.
Task<void> CloudSyncController::cancelRetiredEngine(std::shared_ptr<cloud::SyncEngine> engine,
                                                    std::optional<TaskHandle<void>> loop) {
    engine->cancelOperations();
    if (loop) co_await attempt(*loop);
}

}  // namespace quillary::cloud_sync
