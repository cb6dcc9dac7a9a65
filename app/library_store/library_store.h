#pragma once

// The application's one library model. It holds the whole catalog in memory, the state of every
// long-running operation and the workers that do file and cloud work for it. Used on the main
// executor only: every operation checks it and stops the program when called elsewhere.
//
// Observed properties are Property<T>: a write of an equal value tells no one (except where a
// property is made with Notify::always), an in-place change always tells. The catalog is written
// only through setCatalog and modifyCatalog, so that every replacement also runs the change
// observer, which raises listGeneration when the change shows in listings.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud_sync/common/cellular_downloads.h"
#include "app/cloud_sync/common/cloud_asset_files.h"
#include "app/cloud_sync/common/cloud_sync_scope.h"
#include "app/cloud_sync/common/cloud_sync_status.h"
#include "app/document_import/import/pdf_library_worker.h"
#include "app/library_store/catalog_persistence.h"
#include "app/library_store/import_requests.h"
#include "app/library_store/library_cloud_service.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/catalog.h"
#include "platform/settings/user_defaults.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::library_store {

// What the store runs on and reads from, apart from its own arguments.
struct StoreEnvironment {
    Executor& main;          // the main executor (GLib's in the application, a manual loop in tests)
    UserDefaults& defaults;  // presentationTextLayouts, pageTurnAnimation
    std::shared_ptr<document_import::DocumentServices> services;  // the file worker's format engines
    // Where the file worker and the cloud file actor run: the shared pool when null.
    Executor* workers = nullptr;
    // Where the persistence actor runs: a thread of its own when null.
    Executor* persistence = nullptr;
};

class LibraryStore {
    // First, as the catalog is the first field.
    Executor& main_;
    UserDefaults& defaults_;
    Property<catalog::Catalog> catalog_;

public:
    static constexpr const char* saveFailedMessage = "Changes could not be saved. Please try again.";
    static constexpr const char* loadFailedMessage = "The library could not be loaded. Your saved files have been kept.";

    // Opens no file and starts no task. `root` absent: "Quillary" in the XDG data folder.
    LibraryStore(std::optional<std::filesystem::path> root, bool cloudSyncAvailable, cloud_sync::CloudSyncScope cloudScope,
                 CloudFactory cloudFactory, StoreEnvironment environment);
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // The library folder when none is given.
    static std::filesystem::path defaultRoot();

    // ---- The catalog ----------------------------------------------------------------------------

    const catalog::Catalog& catalog() const { return catalog_.get(); }
    [[nodiscard]] Subscription observeCatalog(Property<catalog::Catalog>::Observer observer) {
        return catalog_.observe(std::move(observer));
    }
    // An assignment: an equal catalog is stored without telling anyone.
    void setCatalog(catalog::Catalog value);
    // An in-place change: always tells.
    template <class F>
    void modifyCatalog(F&& change) {
        requireMain();
        catalog::Catalog previous = catalog_.get();
        catalog_.modify(std::forward<F>(change));
        catalogReplaced(previous);
    }
    // Whether a change from `previous` to `next` shows in listings: collections, tags, books
    // (reading progress aside) or arrangements differ.
    static bool listingDiffers(const catalog::Catalog& previous, const catalog::Catalog& next);

    // ---- Fields, in their order --------------------------------------------------------------------

    Property<std::int64_t> listGeneration{0};
    Property<bool> isReady{false};
    Property<bool> loadFailed{false};
    Property<bool> isImporting{false};
    cloud_sync::CellularDownloads cellularDownloads;
    Property<std::optional<std::string>> errorMessage;
    Property<bool> isImportPresented{false};
    Property<std::optional<BookImportRequest>> importConfirmation{std::nullopt, Notify::always};
    Property<std::optional<BookOpenRequest>> bookOpenRequest;
    Property<std::vector<BookImportRequest>> importRequests{{}, Notify::always};
    Property<std::optional<BookImportRequest>> sharedImport{std::nullopt, Notify::always};
    Property<bool> processingImportRequests{false};
    Property<std::set<std::filesystem::path>> activeImportURLs;
    std::optional<TaskHandle<void>> sharedImportTask;
    const std::filesystem::path root;
    document_import::PDFLibraryWorker worker;
    cloud_sync::CloudAssetFiles cloudFiles;
    Property<cloud_sync::CloudSyncStatus> cloudStatus{cloud_sync::CloudSyncStatus::off};
    Property<std::set<UUID>> unavailableBookIDs;
    Property<std::int64_t> assetGeneration{0};
    Property<std::int64_t> coverGeneration{0};
    Property<std::map<UUID, layout::TextLayoutPolicy>> textLayouts;
    Property<std::set<UUID>> unmeasurableBookIDs;
    std::optional<UUID> measuringBookID;
    bool measuringBooks = false;
    bool heldCloudChanges = false;
    std::set<UUID> coverFailures;
    Property<bool> availabilityKnown{false};
    Property<std::set<UUID>> activeReaderIDs;
    Property<std::int64_t> ruleTick{0};
    std::optional<TaskHandle<void>> ruleClock;
    Property<std::map<UUID, std::int64_t>> readerCounts;
    Property<std::set<UUID>> sharingBookIDs;
    Property<std::map<UUID, std::int64_t>> sharingCounts;
    Property<std::set<UUID>> transferringBookIDs;
    Property<std::set<UUID>> removingDownloadIDs;
    std::map<UUID, TaskHandle<bool>> downloadRemovalTasks;
    std::map<UUID, TaskHandle<void>> downloadRequestTasks;
    Property<std::set<UUID>> requestingDownloadIDs;
    std::shared_ptr<LibraryCloudService> cloud;
    const CloudFactory cloudFactory;
    const bool cloudSyncAvailable;
    const cloud_sync::CloudSyncScope cloudScope;
    Property<bool> cloudScopeBlocked{false};
    Property<std::map<UUID, std::int64_t>> positionOffers;
    Property<std::map<UUID, catalog::SyncClock>> answeredOffers;
    Property<std::map<UUID, catalog::SyncClock>> offeredClocks;
    Property<std::vector<PendingImport>> pendingImports{{}, Notify::always};
    Property<std::set<UUID>> deletingIDs;
    Property<std::int64_t> revision{0};
    Date lastProjection{distantPast};
    std::map<UUID, catalog::SyncClock> installedCoverVersions;
    CatalogPersistence persistence;

    // ---- Operations -----------------------------------------------------------------------------

    // The message slot: the sentence, localized; the same text again tells no one.
    void showMessage(const char* english);
    // Writes the current catalog when it is newer than the last copy written; before the library
    // is ready, nothing. A failure shows "Changes could not be saved. Please try again.".
    Task<void> save();
    // Loads the library once (see library_load.cpp). Overlapping calls share one load; a call
    // after a failed load starts a new one; once ready, returns at once. Never throws: a failure
    // sets loadFailed and shows its message.
    Task<void> load();

    Executor& mainExecutor() { return main_; }
    UserDefaults& defaults() { return defaults_; }

    // Swift's distant past: 1 January of year 1, in seconds since 2001.
    static constexpr double distantPast = -63'114'076'800.0;

private:
    // Stops the program unless called on the main executor.
    void requireMain() const;
    void catalogReplaced(const catalog::Catalog& previous);

    Task<void> runLoad();
    Task<void> loadSteps();
    // The steps of load-time recovery and after-load duties that later work fills in.
    Task<void> finishInterruptedDeletions(catalog::Catalog& loaded);
    Task<std::set<UUID>> recoverInterruptedDownloadRemovals(catalog::Catalog& loaded);
    void dropRestoredRemovedDownloads(catalog::Catalog& loaded, const std::set<UUID>& restored);
    Task<void> clearStagingLeftovers();
    void runCoverBookkeeping();
    void startPreviewTrim();
    Task<void> migrateToDownloadsOnRequest();
    void applyCollectionRulesAndStartClock();
    void startCloudSyncAfterLoad();
    // CloudAssetFiles.hasLocalFiles for each book, in order.
    std::vector<TaskHandle<bool>> askForLocalFiles(std::vector<catalog::Book> books);
    // Steps 9 and 10: the bound cloud scope; answers whether the state changed.
    Task<bool> checkCloudScope(catalog::Catalog& loaded);

    std::optional<SharedTask<void>> loading_;  // the load in flight, or the last one
};

}  // namespace quillary::library_store
