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
// Start and teardown, the monitors, pass requests, the debounce, retries, the error policy, the
// pass and the outgoing LibraryItem batches are here; the original chunk records and the original
// step of the pass in original_transfers.cpp, the cover step in cover_transfers.cpp, the
// collection step in chunk_collection.cpp, the erase of the library's cloud data in
// cloud_erase.cpp, the confirmation of an original in original_confirmation.cpp.
//
// Tasks that outlive a call (the work loop, retry, debounce, monitor and account handlers) hold
// the controller weakly: each looks it up after every wait and ends once it is gone. Timers run
// on the main executor's clock (GLib's monotonic clock in the application, virtual in tests).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud_sync/library_sync_host.h"
#include "app/common/cloud_sync/cloud_configuration.h"
#include "app/common/cloud_sync/cloud_sync_scope.h"
#include "app/common/cloud_sync/sync_target.h"
#include "app/library_store/library_cloud_service.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/uuid.h"
#include "platform/cloud/database.h"
#include "platform/cloud/sync_engine.h"
#include "platform/network/path_monitor.h"

namespace quillary::cloud_sync {

class CloudSyncController final : public library_store::LibraryCloudService, public cloud::SyncEngineDelegate {
public:
    // What a container is made from: the scope, the person's sync target (a server or a folder)
    // and, for a server, its password as the keyring holds it at this start.
    struct ContainerRequest {
        const CloudSyncScope& scope;
        SyncTarget target;
        std::optional<std::string> password;
    };
    // Makes the container of a sync target; the start calls it once per start with a target.
    // May throw (a CloudError, as the transports do for a URL they refuse).
    using ContainerMaker = std::function<std::unique_ptr<cloud::Container>(const ContainerRequest&)>;
    // Makes the network path monitor for the kind of target.
    using PathMonitorMaker = std::function<std::unique_ptr<PathMonitor>(SyncTargetKind)>;
    // For tests: one pass of the work loop under a generation in place of runPass, and the
    // handling of zones gone from the cloud in place of handleCloudReset. Neither may throw except
    // Cancelled.
    using PassBody = std::function<Task<void>(CloudSyncController&, std::int64_t generation)>;
    using CloudResetHandler = std::function<Task<void>(CloudSyncController&)>;

    static constexpr double initialRetryDelay = 5.0;    // seconds
    static constexpr double longestRetryDelay = 300.0;  // seconds
    // A retry-after longer than this (a day) from a server waits this long.
    static constexpr double longestRetryAfter = 86'400.0;
    static constexpr double debounceDelay = 2.0;                      // seconds after the last change
    static constexpr std::int64_t defaultBatchByteLimit = 1'500'000;  // bytes of an outgoing batch
    static constexpr std::int64_t batchByteFloor = 65'536;
    static constexpr std::int64_t halvingThreshold = 131'072;  // a budget below it drops to the floor
    // A payload longer than this cannot be sent (counted in our encoder's bytes).
    static constexpr std::size_t largestPayload = 899'999;
    static constexpr std::size_t recordsPerBatch = 100;
    static constexpr std::int64_t recordVersion = 1;  // the only "version" written and accepted
    static constexpr const char* libraryItemType = "LibraryItem";
    static constexpr double metadataWaitLimit = 25.0;  // seconds a refreshMetadata caller waits at most

    // GIO's monitor for a server (or no target), a fixed unmetered path for a local folder.
    static std::unique_ptr<PathMonitor> defaultPathMonitor(SyncTargetKind kind);

    // Nothing starts: the store starts the controller through start(). Must be made on `main`.
    // `background` runs what would hold the main executor up: the password look-ups (they block
    // on D-Bus) and the scans of every book or document in the original, cover and collection
    // steps; the shared pool when null.
    CloudSyncController(Executor& main, std::shared_ptr<LibrarySyncHost> host, CloudSyncScope scope,
                        CloudConfiguration configuration, SyncTargetSettings targets, ContainerMaker makeContainer,
                        PathMonitorMaker makeMonitor = defaultPathMonitor, Executor* background = nullptr);
    ~CloudSyncController() override;
    CloudSyncController(const CloudSyncController&) = delete;
    CloudSyncController& operator=(const CloudSyncController&) = delete;

    // `noted` is the generation now, the store still exists and sync is enabled.
    bool isCurrent(std::int64_t noted) const;

    // ---- LibraryCloudService ----------------------------------------------------------------------
    // Configuration and scope binding, the account, zones and subscription, then the engine from
    // the saved state and a pass; on a started controller a pass. Never throws: failures become
    // statuses (and, through handleSyncError, retries).
    Task<void> start() override;
    // tearDown, then waits for the cancellation task it returns.
    Task<void> stop() override;
    // syncAndWait.
    Task<void> syncNow() override;
    // Asks for a pass and returns once a fetch and the catalog refresh after it are done (of
    // this pass or one already between the two), the work loop ends, sync stops, or after 25 s;
    // at once while sync is off. Never throws.
    Task<void> refreshMetadata() override;
    // Deletes the scope's two zones and leaves the library with sync off and no account binding
    // (cloud_erase.cpp). Refuses with CloudEraseError::unavailable, changing nothing, without a
    // store or a configuration that allows sync. Then sync goes off, the controller is torn down
    // (the retired engine's cancellation awaited), a new container's account must be available
    // and, when the library is bound, the bound one (else differentAccount), and one request
    // deletes both zones (a zone already gone counts as deleted). A failure after sync went off
    // and before the zones went puts the switch back as it was and throws the cause (the undo's
    // own error is dropped); the account is forgotten last, and its failure leaves sync off. The
    // controller stays torn down; no status is set.
    Task<void> eraseCloudData() override;
    // The book's original, as its local document records it, proven whole in the cloud
    // (original_confirmation.cpp): the bound account signed in, both zones listed, the book's
    // record saved, alive and naming the same asset, each chunk record fetched and its file
    // verified, then the account, zones and book record looked at again. Throws
    // CloudFileError::unconfirmedOriginal when a check fails or the work is no longer current
    // (generation, store, sync on; a controller not started fails before any request); the
    // errors of the cloud, of decoding the record and of the file checks (invalidAsset) pass on
    // unchanged. Writes nothing, here or in the cloud.
    Task<catalog::SyncAsset> confirmOriginalInCloud(catalog::Book book) override;
    // Hands the pending saves to the engine now and asks for a pass 2 s after the last call.
    void scheduleDebouncedSync() override;
    // Stored also while sync is off; a pass only while it is on.
    void setPriorityBook(UUID bookID) override;

    // ---- The engine's delegate --------------------------------------------------------------------
    // Events of an engine other than the current one, or while sync is off, are dropped. Never
    // throws: failures become statuses or go to the error policy. Saved records leave pending
    // (unless edited since), fetched records are merged (all or none), deleted records are sent
    // again, failed saves are sorted by their code.
    Task<void> handleEvent(cloud::SyncEvent event, cloud::SyncEngine& engine) override;
    // The next LibraryItem saves from the pending documents of the state saveBeforeSync wrote, in
    // ascending id order: at most recordsPerBatch, and no more payload bytes than batchByteLimit
    // (the first record always goes). Documents not ready, too large or not encodable are
    // skipped and stay pending (the last two set failureInPass and a status). None for an engine
    // other than the current one, while sync is off, or when saveBeforeSync answers nothing or
    // fails (storageError, failureInPass).
    Task<std::optional<cloud::RecordZoneChangeBatch>> nextRecordZoneChangeBatch(cloud::SendChangesContext context,
                                                                                cloud::SyncEngine& engine) override;
    // Every fetch asks for the metadata zone alone: the assets zone is read by record id only.
    Task<cloud::FetchChangesOptions> nextFetchChangesOptions(cloud::FetchChangesContext context,
                                                             cloud::SyncEngine& engine) override;

    // ---- The pass -------------------------------------------------------------------------------------
    // One pass under the loop's generation: zones (made before a first success, else listed),
    // fetch of the metadata zone, catalog refresh, waiters released, first send, cover and
    // original transfers, second send, then (unless failureInPass) collection, success, the budget
    // and back-off reset and the status current or waiting. A failing step ends the pass: quietly
    // for a cancellation or when no longer current, else through handleSyncError. Never throws.
    Task<void> runPass(std::int64_t generation);
    // One send of the pass: the pending saves queued into `engine`, then its send of the
    // metadata zone; each batch of the send walks on from where the one before stopped. Throws
    // the send's error.
    Task<void> sendPending(std::shared_ptr<cloud::SyncEngine> engine);
    // The zones were deleted in the cloud: tear down, reset the sync state (sync off), cloudReset.
    // Throws the reset's error (the status then stays).
    Task<void> handleCloudReset();

    // ---- Records --------------------------------------------------------------------------------------
    // A new book (no system fields) waits for its cover chunk to be uploaded, or without one for a
    // "coverThumbnail", unless its cover could not be made (`coverFailures`); every book waits
    // for all chunks of its "asset". Tombstones and documents of other kinds are ready.
    static bool isReadyToSend(const catalog::SyncDocument& document, const catalog::LibrarySyncState& state,
                              const std::set<UUID>& coverFailures);
    // The record to save: from the archived system fields of `payload`'s id when they read back
    // as a LibraryItem of that id, else a new one; "version" and "payload" set on both.
    static cloud::Record makeLibraryItem(const cloud::RecordID& recordID, Bytes payload,
                                         const catalog::LibrarySyncState& state);
    // The document of a LibraryItem. CatalogError::unsupportedVersion for another type, a
    // "version" other than the integer 1, no bytes "payload", or a document of another id or
    // version; json::Error for a payload that is no document.
    static catalog::SyncDocument decodeLibraryItem(const cloud::Record& record);
    // The original must move: up when present and not every chunk is uploaded (or not yet
    // digested), down when absent and the cloud has it.
    static bool originalNeedsTransfer(bool filePresent, const std::optional<catalog::SyncAsset>& asset,
                                      const std::set<std::string>& uploaded);
    static bool originalIsSettled(const UUID& bookID, const LibrarySyncHost& library,
                                  const catalog::LibrarySyncState& state);
    // The same over the books whose files are not here (the host's unavailableBookIDs).
    static bool originalIsSettled(const UUID& bookID, const std::set<UUID>& unavailable,
                                  const ChunkedCowMap<std::string, catalog::SyncDocument>& documents,
                                  const std::set<std::string>& uploaded);

    // ---- Original chunk records and the transfer of originals (original_transfers.cpp) -------------
    // One chunk of an original (or a cover) in the assets zone: named by its digest text, with
    // "digest", "size" and the "bytes" asset; written once, never changed.
    static constexpr const char* originalChunkType = "OriginalChunk";
    // Record ids asked for in one existence request.
    static constexpr std::size_t existenceSliceSize = 200;
    // The chunk's record id: its digest in the assets zone, so any device finds it without a look-up.
    cloud::RecordID chunkRecordID(const std::string& digest) const;
    // The fields a chunk record's checks compare: "digest" a string and "size" a number, both equal.
    static bool holdsChunk(const cloud::Record& record, const std::string& digest, std::int64_t size);
    // The digests that have no record, asked in slices of existenceSliceSize ids for "size" alone;
    // none at once without a request. A record counts as present whatever it holds. An entry
    // failing other than with unknownItem throws its error (what was gathered is dropped), so does
    // a failing request.
    Task<std::set<std::string>> missingChunks(std::vector<std::string> digests, cloud::Database& database);
    // Saves the chunk record from the staged `file`. Unless `knownMissing`, a stored record is
    // looked up first ("digest" and "size"): an equal one saves nothing, any other throws
    // CloudFileError::invalidAsset. A save refused with serverRecordChanged over an equal record
    // (another device stored it first) succeeds. Other errors are thrown as they came.
    Task<void> uploadChunk(std::string digest, std::int64_t size, std::filesystem::path file, cloud::Database& database,
                           bool knownMissing);
    // Fetches the asset's chunks into the book's download staging folder (keeping every staged
    // chunk that still verifies, or the assembled original), then assembles, installs and
    // announces the original, and removes the folder last. Returns quietly once the download is
    // no longer wanted (generation, store, sync on), the mobile-data policy holds it, or the book
    // can no longer be installed (before assembly, install and announcement); Cancelled before a
    // chunk. An install that leaves the catalog book without its files (an asset of another
    // format) throws CloudFileError::invalidAsset and announces nothing. The staging folder stays
    // after every failure and quiet stop.
    Task<void> downloadOriginal(UUID bookID, catalog::SyncAsset asset, cloud::Database& database,
                                std::int64_t generation);
    // The order of the transfer pass: the priority book, then books missing here, then the one
    // added earlier.
    bool transferPrecedes(const catalog::Book& a, const catalog::Book& b) const;
    // The original step of a pass: one turn per book that is not settled, chosen by
    // transferPrecedes (catalog order among equals), each claimed for its turn: an upload (digest,
    // existence check, chunk by chunk staged, uploaded and unstaged; the asset recorded and the
    // book's document sent at once) or a download. Ends quietly once no longer current or
    // cancelled at a turn's start; Cancelled and the CloudErrors that stop every request (network,
    // service, rate limit, account) end it at once; any other failure is the book's own, and the
    // first is thrown once every book had its turn.
    Task<void> transferOriginals(cloud::Database& database, std::int64_t generation);

    // ---- Cover transfers (cover_transfers.cpp) -------------------------------------------------------
    // Books handled by one request of the cover step.
    static constexpr std::size_t coversPerBatch = 20;
    // The cover step of a pass: the covers this device owes go up as chunk records (one per
    // distinct picture, looked up first and saved only when missing) and are recorded in batch
    // order; then the covers it lacks are fetched and installed, coversPerBatch books a request.
    // Ends quietly once no longer current (before every batch, and before an upload batch is
    // recorded). A stored record other than its cover throws CloudFileError::invalidAsset for the
    // batch (nothing saved or recorded); a record refused otherwise than by serverRecordChanged
    // (stored by another device first) goes to the error policy and the step goes on. A fetched
    // cover without a file, unreadable, longer than its chunk (never read) or not matching is
    // skipped; a chunk the cloud lacks is queued for upload when this device has a cover. Staged
    // covers are removed after each upload batch, also a failing one. coverGeneration rises once
    // when the step installed any cover and ended without error.
    Task<void> transferCovers(cloud::Database& database, std::int64_t generation);

    // ---- Collection of unreferenced chunks (chunk_collection.cpp) ----------------------------------
    // A released chunk is deleted once it has waited this long (inclusive) as seen from here.
    static constexpr double chunkGracePeriod = 86'400.0;  // seconds
    // Record ids deleted in one request.
    static constexpr std::size_t collectionBatchSize = 200;
    // The collection step of a pass that recorded no failure: nothing before a first success.
    // The released chunks not yet collected are the candidates; each gets its first-seen date
    // (one "now" a run) in unreferencedSince, saved only when the map changed. Those seen at
    // least chunkGracePeriod ago are deleted in ascending digest order, collectionBatchSize at a
    // time, not atomically; a deletion or unknownItem counts as collected, other entry failures
    // wait for a later pass. The guard before each request and before the final
    // markChunksCollected ends the run quietly, recording nothing of it. A failing request or
    // save throws its error (earlier batches are then not recorded).
    Task<void> collectUnreferencedChunks(cloud::Database& database, std::int64_t generation);

    // ---- Lifecycle ---------------------------------------------------------------------------------
    // Back to not started, in this order: the generation rises (no pass wanted any more), the
    // metadata waiters resume, work loop, retry and debounce are cancelled, container and engine
    // dropped (a retired engine's operations cancelled by the cancellation task, which also waits
    // for the cancelled work loop), the path monitor cancelled, the cellular policy reset, the
    // account observers removed. `starting` stays: a start under way clears it when it resumes.
    // Answers the cancellation task (maybe an earlier teardown's), for the caller to wait on.
    std::optional<TaskHandle<void>> tearDown();
    // Clears `starting`; after a teardown during the start (a generation other than `noted`),
    // with sync on and no engine, asks for a pass so the work loop starts again.
    void finishStart(std::int64_t noted);
    // The path monitor (by the target's kind) and the observer of the sync target setting, each
    // when absent.
    void installMonitors(SyncTargetKind kind);
    // True when syncing may go on: a library that never synced goes on without asking; else
    // both zones must be listed (zones gone: the cloud-reset handler runs, then false). Throws
    // the listing's error.
    Task<bool> ensureZones(cloud::Database& database, std::int64_t noted);
    // Makes sure a content-available database subscription has the scope's id. Throws the
    // fetch's errors other than unknownItem, and the save's.
    Task<void> ensureSubscription(cloud::Database& database);

    // ---- Pass scheduling and the error policy --------------------------------------------------------
    // Marks that a pass is wanted and starts the work loop when none runs (only while sync is on).
    void requestSyncPass();
    // requestSyncPass, then waits for the running work loop, if any.
    Task<void> syncAndWait();
    // One pending save per pending document id (ascending byte order) in one call, only into
    // the current engine and only while sync is on.
    void queuePendingSaves(cloud::SyncEngine& engine);
    // The error policy: a status, the batch budget, and (but for configuration errors) a retry
    // after the back-off. Nothing at all while sync is off.
    void handleSyncError(const std::exception_ptr& error);
    // Every waiter of refreshMetadata returns; the map is emptied before the first resumes.
    void resumeMetadataWaiters();

    // Test hooks in place of runPass and handleCloudReset (defaults: those).
    void setPassBody(PassBody body) { passBody_ = std::move(body); }
    void setCloudResetHandler(CloudResetHandler handler) { cloudResetHandler_ = std::move(handler); }

    // ---- State, read by tests and by the later units ------------------------------------------------
    const CloudSyncScope& scope() const { return scope_; }
    const CloudConfiguration& configuration() const { return configuration_; }
    std::int64_t generation() const { return generation_; }
    bool isStarted() const { return engine_ != nullptr; }
    // The running engine, for the pass and tests; null when not started.
    const std::shared_ptr<cloud::SyncEngine>& engine() const { return engine_; }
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
    bool hasMonitor() const { return monitor_ != nullptr; }
    bool hasAccountObserver() const { return accountObserver_ || containerAccountObserver_; }
    bool hasCancellationTask() const { return cancellationTask_.has_value(); }
    std::size_t metadataWaiterCount() const { return metadataWaiters_.size(); }
    bool hasContainer() const { return container_ != nullptr; }

private:
    using Life = std::weak_ptr<CloudSyncController*>;
    class DelegateProxy;
    struct EngineBox;

    // Stops the program unless called on the main executor.
    void requireMain() const;
    // The store is there and sync is enabled.
    bool syncEnabled() const;
    // Writes the status when it differs from the stored one.
    void setStatus(CloudSyncStatus status);
    // The controller while it lives (on the main executor only).
    static CloudSyncController* resolve(const Life& life);

    // Steps 7 to 13 of the start; returns at Finish, throws for the error path.
    Task<void> startUnderWay(Life life, std::int64_t noted);
    Task<std::shared_ptr<cloud::Container>> makeContainer(Life life, std::int64_t noted, SyncTarget target);
    // A container of the target, made afresh and installed nowhere: the password looked up for a
    // server, NoAccountContainer without a target or a password. Null when the controller went
    // during the look-up, or `noted` (when given) stopped being current. Throws what the maker
    // throws.
    static Task<std::shared_ptr<cloud::Container>> targetContainer(Life life, SyncTarget target,
                                                                   std::optional<std::int64_t> noted);
    // The erase from turning sync off to the zones deleted (steps the undo covers); throws the cause.
    static Task<void> eraseWhileOff(Life life, std::shared_ptr<LibrarySyncHost> host);
    void makeEngine(const std::shared_ptr<cloud::Container>& container);
    void pathChanged(const NetworkPath& path);

    static Task<void> runPasses(Life life, std::int64_t noted);
    static Task<void> cancelRetiredEngine(std::shared_ptr<cloud::SyncEngine> engine,
                                          std::optional<TaskHandle<void>> loop);
    static Task<void> requestAfter(Life life, double seconds, bool isRetry);
    static Task<void> accountChanged(Life life);
    static Task<void> pushArrived(Life life);
    static Task<std::optional<std::string>> lookUpPassword(SyncTargetSettings targets, SyncTarget target);
    // The controller when `noted` is still current, else null.
    static CloudSyncController* guard(const Life& life, std::int64_t noted);
    // A step's outcome: the controller to go on with, or null when the pass ends (the failure
    // handed to the error policy while current; a cancellation quietly).
    static CloudSyncController* afterStep(const Life& life, std::int64_t noted, const std::exception_ptr& error,
                                          const char* step);
    static Task<void> metadataWaitTimeout(Life life, UUID id);
    static Task<void> resetSyncState(Executor& main, std::shared_ptr<LibrarySyncHost> host);
    // handleCloudReset, or the test's handler in its place.
    Task<void> resetForCloud();

    // The turns of transferOriginals (original_transfers.cpp). Each answers whether the run goes
    // on; the claim is released by the caller.
    struct TransferRun;
    enum class TurnEnd : std::uint8_t { next, endRun };
    Task<TurnEnd> transferTurn(TransferRun& run, catalog::Book book);
    Task<TurnEnd> uploadOriginal(TransferRun& run, catalog::Book book, std::string documentID);
    // The book the run takes next: the least under transferPrecedes, earlier in the catalog first.
    std::optional<catalog::Book> nextTransferBook(const std::set<UUID>& skipped) const;
    // The books among `books` whose original is settled (originalIsSettled), judged on the
    // background executor over copies the caller took on the main one: finding and decoding
    // each book's asset takes many frames at 50,000 books.
    static Task<std::set<UUID>> settledBooks(ChunkedCowVector<catalog::Book> books, std::set<UUID> unavailable,
                                             ChunkedCowMap<std::string, catalog::SyncDocument> documents,
                                             std::set<std::string> uploaded);
    // background_, or the shared pool.
    Executor& backgroundExecutor() const;

    // The batches of transferCovers (cover_transfers.cpp); each answers whether the step goes on.
    struct CoverRun;
    struct StagedCover;
    Task<bool> uploadCoverBatch(CoverRun& run, std::vector<catalog::Book> batch);
    Task<void> stageAndSaveCovers(CoverRun& run, std::vector<catalog::Book> batch, std::vector<StagedCover>& prepared,
                                  bool& staged);
    Task<bool> installCoverBatch(CoverRun& run, std::vector<std::pair<catalog::Book, catalog::SyncAssetChunk>> batch,
                                 const std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>>& answer);

    // The events of the engine, after handleEvent's check. Each throws what ends the event's
    // handling; eventFailed turns it into a status.
    Task<void> storeEngineState(cloud::StateSerialization state);
    void accountChangedInEngine(const cloud::event::AccountChange& change);
    Task<void> handleDeletedZones(std::vector<cloud::ZoneID> deletions);
    Task<void> handleFetchedRecords(cloud::event::FetchedRecordZoneChanges changes, cloud::SyncEngine& engine);
    Task<void> handleSentRecords(cloud::event::SentRecordZoneChanges changes, cloud::SyncEngine& engine);
    // A store write, decode or reset failing: newerVersion (torn down) for data of a newer
    // version, else storageError; a cancellation or a gone store quietly.
    void eventFailed(const std::exception_ptr& error);

    // The stored state, in this order, with these initial values.
    std::shared_ptr<LibrarySyncHost> library_;      // the store, held weakly by the host
    const CloudSyncScope scope_;                    // where this controller syncs
    std::shared_ptr<cloud::Container> container_;   // made by the start, dropped by the teardown
    std::shared_ptr<cloud::SyncEngine> engine_;     // none: not started (owns its container)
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
    std::unique_ptr<PathMonitor> monitor_;              // the network path monitor
    std::optional<Subscription> accountObserver_;       // changes of the sync target setting
    std::optional<TaskHandle<void>> cancellationTask_;  // cancels a retired engine's operations
    // Callers of refreshMetadata waiting for the end of a fetch, each resumed by its function.
    std::map<UUID, std::function<void()>> metadataWaiters_;
    // Where the walk of the next batch of the pass's running send begins: the ids before it were
    // offered to the engine in this send already (it sends each id once a call).
    struct SendCursor {
        std::string next;
        bool atEnd;
    };
    std::optional<SendCursor> sendCursor_;

    // What the controller was made with besides the above.
    Executor& main_;
    const CloudConfiguration configuration_;
    const SyncTargetSettings targets_;
    const ContainerMaker makeContainer_;
    const PathMonitorMaker makeMonitor_;
    Executor* background_;
    PassBody passBody_;
    CloudResetHandler cloudResetHandler_;
    // The container's account-changed and push handlers: dropped with the container.
    std::optional<Subscription> containerAccountObserver_;
    std::optional<Subscription> pushObserver_;
    // Account changes and pushes handled, each in a task of its own; cancelled with the controller.
    TaskOwner handlers_;
    // The handle tasks hold weakly; the last member, so it goes first.
    std::shared_ptr<CloudSyncController*> self_ = std::make_shared<CloudSyncController*>(this);
};

}  // namespace quillary::cloud_sync
