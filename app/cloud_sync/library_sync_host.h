#pragma once

// What the sync controller uses of the library store: the members it reads and calls, under the
// store's names, and nothing else. StoreSyncHost forwards them to a real LibraryStore; tests wrap
// it (FailingSyncHost) to make named members fail. Main executor only, as the store.
//
// A host whose store is gone answers isAlive() false, and every other member throws
// CloudSyncError::storeGone (a task throws when it is awaited). The members' own failures are the
// store's: see library_store.h for what each changes and throws.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/cloud_sync/cellular_downloads.h"
#include "app/common/cloud_sync/cloud_asset_files.h"
#include "app/common/cloud_sync/cloud_sync_status.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/library_store/library_store.h"
#include "base/async/task.h"
#include "base/bytes.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/catalog.h"
#include "core/sync_state/library_sync_state.h"

namespace quillary::cloud_sync {

class LibrarySyncHost {
public:
    using CoverTransfers = library_store::LibraryStore::CoverTransfers;
    using CoverUpload = library_store::LibraryStore::CoverUpload;

    virtual ~LibrarySyncHost() = default;

    // The store still exists.
    virtual bool isAlive() const = 0;

    // ---- State read and the status ----------------------------------------------------------------
    virtual bool isReady() const = 0;
    virtual bool isCloudSyncEnabled() const = 0;
    // "Now" on the store's clock.
    virtual Date now() const = 0;
    virtual const catalog::Catalog& catalog() const = 0;
    // The catalog's sync state, or a default one when it has none.
    virtual catalog::LibrarySyncState syncState() const = 0;
    // LibrarySyncState::unreferencedChunkDigests of that state.
    virtual std::set<std::string> unreferencedChunkDigests() const = 0;
    virtual const std::set<UUID>& unavailableBookIDs() const = 0;
    // Books whose cover could not be made.
    virtual const std::set<UUID>& coverFailures() const = 0;
    virtual const std::set<UUID>& transferringBookIDs() const = 0;
    virtual const std::set<UUID>& activeReaderIDs() const = 0;
    virtual CloudSyncStatus cloudStatus() const = 0;
    // An equal status tells no observer.
    virtual void setCloudStatus(CloudSyncStatus status) = 0;
    virtual CellularDownloads& cellularDownloads() = 0;
    virtual CloudAssetFiles& cloudFiles() = 0;
    virtual document_import::LibraryFileWorker& worker() = 0;

    // ---- Sync switch and account ------------------------------------------------------------------
    virtual Task<void> setSyncAccountID(std::string accountID) = 0;
    virtual Task<void> setSyncEnabled(bool enabled) = 0;
    virtual Task<void> clearSyncEnabled() = 0;
    virtual Task<void> forgetSyncAccount() = 0;
    virtual Task<void> resetSyncState() = 0;

    // ---- Sync state and documents -----------------------------------------------------------------
    virtual Task<void> updateSyncState(std::function<void(catalog::LibrarySyncState&)> change) = 0;
    virtual Task<std::optional<catalog::LibrarySyncState>> saveBeforeSync() = 0;
    virtual Task<void> setEngineState(Bytes data) = 0;
    virtual Task<void> mergeFetchedDocuments(std::vector<catalog::SyncDocument> documents,
                                             std::map<std::string, Bytes> systemFields) = 0;
    virtual Task<void> mergeServerDocuments(std::vector<catalog::SyncDocument> documents,
                                            std::map<std::string, Bytes> systemFields) = 0;
    virtual Task<void> requeueDocuments(std::vector<std::string> recordIDs) = 0;
    virtual Task<void> recordSavedDocuments(std::vector<catalog::SavedDocumentRecord> saved) = 0;
    virtual Task<void> refreshFromSyncState() = 0;
    virtual Task<void> markSyncSucceeded() = 0;
    // The person's request for a pass now (the store's syncNow).
    virtual Task<void> syncNow() = 0;

    // ---- Covers -----------------------------------------------------------------------------------
    // The store's scan of the covers to upload and download, holding what it reads: run it on any thread.
    virtual std::function<CoverTransfers()> pendingCoverScan() const = 0;
    virtual Task<std::optional<CoverUpload>> coverForUpload(UUID bookID) = 0;
    virtual Task<void> recordCoverUploads(std::vector<std::pair<UUID, catalog::SyncAssetChunk>> uploads) = 0;
    virtual Task<void> installDownloadedCover(Bytes data, catalog::SyncAssetChunk chunk, UUID bookID) = 0;
    virtual void noteCoversInstalled() = 0;

    // ---- Originals --------------------------------------------------------------------------------
    virtual bool canStartTransfer(const UUID& bookID) const = 0;
    virtual bool beginTransfer(const UUID& bookID) = 0;
    virtual void endTransfer(const UUID& bookID) = 0;
    virtual Task<void> recordBookAsset(catalog::SyncAsset asset, std::string recordID) = 0;
    virtual Task<void> markChunksUploaded(std::vector<catalog::SyncAssetChunk> chunks) = 0;
    virtual void markFileAvailable(const UUID& bookID) = 0;
};

// The host of a real store, held weakly through the store's lifetime token.
class StoreSyncHost final : public LibrarySyncHost {
public:
    explicit StoreSyncHost(library_store::LibraryStore& store);

    bool isAlive() const override;

    bool isReady() const override;
    bool isCloudSyncEnabled() const override;
    Date now() const override;
    const catalog::Catalog& catalog() const override;
    catalog::LibrarySyncState syncState() const override;
    std::set<std::string> unreferencedChunkDigests() const override;
    const std::set<UUID>& unavailableBookIDs() const override;
    const std::set<UUID>& coverFailures() const override;
    const std::set<UUID>& transferringBookIDs() const override;
    const std::set<UUID>& activeReaderIDs() const override;
    CloudSyncStatus cloudStatus() const override;
    void setCloudStatus(CloudSyncStatus status) override;
    CellularDownloads& cellularDownloads() override;
    CloudAssetFiles& cloudFiles() override;
    document_import::LibraryFileWorker& worker() override;

    Task<void> setSyncAccountID(std::string accountID) override;
    Task<void> setSyncEnabled(bool enabled) override;
    Task<void> clearSyncEnabled() override;
    Task<void> forgetSyncAccount() override;
    Task<void> resetSyncState() override;

    Task<void> updateSyncState(std::function<void(catalog::LibrarySyncState&)> change) override;
    Task<std::optional<catalog::LibrarySyncState>> saveBeforeSync() override;
    Task<void> setEngineState(Bytes data) override;
    Task<void> mergeFetchedDocuments(std::vector<catalog::SyncDocument> documents,
                                     std::map<std::string, Bytes> systemFields) override;
    Task<void> mergeServerDocuments(std::vector<catalog::SyncDocument> documents,
                                    std::map<std::string, Bytes> systemFields) override;
    Task<void> requeueDocuments(std::vector<std::string> recordIDs) override;
    Task<void> recordSavedDocuments(std::vector<catalog::SavedDocumentRecord> saved) override;
    Task<void> refreshFromSyncState() override;
    Task<void> markSyncSucceeded() override;
    Task<void> syncNow() override;

    std::function<CoverTransfers()> pendingCoverScan() const override;
    Task<std::optional<CoverUpload>> coverForUpload(UUID bookID) override;
    Task<void> recordCoverUploads(std::vector<std::pair<UUID, catalog::SyncAssetChunk>> uploads) override;
    Task<void> installDownloadedCover(Bytes data, catalog::SyncAssetChunk chunk, UUID bookID) override;
    void noteCoversInstalled() override;

    bool canStartTransfer(const UUID& bookID) const override;
    bool beginTransfer(const UUID& bookID) override;
    void endTransfer(const UUID& bookID) override;
    Task<void> recordBookAsset(catalog::SyncAsset asset, std::string recordID) override;
    Task<void> markChunksUploaded(std::vector<catalog::SyncAssetChunk> chunks) override;
    void markFileAvailable(const UUID& bookID) override;

private:
    // The store; throws CloudSyncError::storeGone once it is destroyed.
    library_store::LibraryStore& store() const;

    std::weak_ptr<library_store::LibraryStore*> store_;
};

}  // namespace quillary::cloud_sync
