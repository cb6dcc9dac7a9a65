#include "app/cloud_sync/cloud_sync_error.h"
#include "app/cloud_sync/library_sync_host.h"

namespace quillary::cloud_sync {

using library_store::LibraryStore;

StoreSyncHost::StoreSyncHost(LibraryStore& store) : store_(store.lifetime()) {}

bool StoreSyncHost::isAlive() const { return !store_.expired(); }

LibraryStore& StoreSyncHost::store() const {
    std::shared_ptr<LibraryStore*> alive = store_.lock();
    if (!alive) throw CloudSyncError::storeGone();
    return **alive;
}

bool StoreSyncHost::isReady() const { return store().isReady().get(); }
bool StoreSyncHost::isCloudSyncEnabled() const { return store().isCloudSyncEnabled(); }
Date StoreSyncHost::now() const { return store().now(); }
const catalog::Catalog& StoreSyncHost::catalog() const { return store().catalog(); }

catalog::LibrarySyncState StoreSyncHost::syncState() const {
    const std::optional<catalog::LibrarySyncState>& state = store().catalog().syncState;
    return state ? *state : catalog::LibrarySyncState::create();
}

std::set<std::string> StoreSyncHost::unreferencedChunkDigests() const {
    const std::optional<catalog::LibrarySyncState>& state = store().catalog().syncState;
    return state ? state->unreferencedChunkDigests() : std::set<std::string>();
}

const std::set<UUID>& StoreSyncHost::unavailableBookIDs() const { return store().unavailableBookIDs().get(); }
const std::set<UUID>& StoreSyncHost::coverFailures() const { return store().coverFailures(); }
const std::set<UUID>& StoreSyncHost::transferringBookIDs() const { return store().transferringBookIDs().get(); }
const std::set<UUID>& StoreSyncHost::activeReaderIDs() const { return store().activeReaderIDs().get(); }
CloudSyncStatus StoreSyncHost::cloudStatus() const { return store().cloudStatus().get(); }
void StoreSyncHost::setCloudStatus(CloudSyncStatus status) { store().setCloudStatus(status); }
CellularDownloads& StoreSyncHost::cellularDownloads() { return store().cellularDownloads(); }
CloudAssetFiles& StoreSyncHost::cloudFiles() { return store().cloudFiles(); }
document_import::LibraryFileWorker& StoreSyncHost::worker() { return store().worker(); }

// Each task looks the store up when it first runs, not when it is made.

Task<void> StoreSyncHost::setSyncAccountID(std::string accountID) {
    co_await store().setSyncAccountID(std::move(accountID));
}
Task<void> StoreSyncHost::setSyncEnabled(bool enabled) { co_await store().setSyncEnabled(enabled); }
Task<void> StoreSyncHost::clearSyncEnabled() { co_await store().clearSyncEnabled(); }
Task<void> StoreSyncHost::forgetSyncAccount() { co_await store().forgetSyncAccount(); }
Task<void> StoreSyncHost::resetSyncState() { co_await store().resetSyncState(); }

Task<void> StoreSyncHost::updateSyncState(std::function<void(catalog::LibrarySyncState&)> change) {
    co_await store().updateSyncState(std::move(change));
}
Task<std::optional<catalog::LibrarySyncState>> StoreSyncHost::saveBeforeSync() {
    co_return co_await store().saveBeforeSync();
}
Task<void> StoreSyncHost::setEngineState(Bytes data) { co_await store().setEngineState(std::move(data)); }
Task<void> StoreSyncHost::mergeFetchedDocuments(std::vector<catalog::SyncDocument> documents,
                                                std::map<std::string, Bytes> systemFields) {
    co_await store().mergeFetchedDocuments(std::move(documents), std::move(systemFields));
}
Task<void> StoreSyncHost::mergeServerDocuments(std::vector<catalog::SyncDocument> documents,
                                               std::map<std::string, Bytes> systemFields) {
    co_await store().mergeServerDocuments(std::move(documents), std::move(systemFields));
}
Task<void> StoreSyncHost::requeueDocuments(std::vector<std::string> recordIDs) {
    co_await store().requeueDocuments(std::move(recordIDs));
}
Task<void> StoreSyncHost::recordSavedDocuments(std::vector<catalog::SavedDocumentRecord> saved) {
    co_await store().recordSavedDocuments(std::move(saved));
}
Task<void> StoreSyncHost::refreshFromSyncState() { co_await store().refreshFromSyncState(); }
Task<void> StoreSyncHost::markSyncSucceeded() { co_await store().markSyncSucceeded(); }
Task<void> StoreSyncHost::syncNow() { co_await store().syncNow(); }

std::function<StoreSyncHost::CoverTransfers()> StoreSyncHost::pendingCoverScan() const {
    return store().pendingCoverScan();
}
Task<std::optional<StoreSyncHost::CoverUpload>> StoreSyncHost::coverForUpload(UUID bookID) {
    co_return co_await store().coverForUpload(bookID);
}
Task<void> StoreSyncHost::recordCoverUploads(std::vector<std::pair<UUID, catalog::SyncAssetChunk>> uploads) {
    co_await store().recordCoverUploads(std::move(uploads));
}
Task<void> StoreSyncHost::installDownloadedCover(Bytes data, catalog::SyncAssetChunk chunk, UUID bookID) {
    co_await store().installDownloadedCover(std::move(data), std::move(chunk), bookID);
}
void StoreSyncHost::noteCoversInstalled() { store().noteCoversInstalled(); }

bool StoreSyncHost::canStartTransfer(const UUID& bookID) const { return store().canStartTransfer(bookID); }
bool StoreSyncHost::beginTransfer(const UUID& bookID) { return store().beginTransfer(bookID); }
void StoreSyncHost::endTransfer(const UUID& bookID) { store().endTransfer(bookID); }
Task<void> StoreSyncHost::recordBookAsset(catalog::SyncAsset asset, std::string recordID) {
    co_await store().recordBookAsset(std::move(asset), std::move(recordID));
}
Task<void> StoreSyncHost::markChunksUploaded(std::vector<catalog::SyncAssetChunk> chunks) {
    co_await store().markChunksUploaded(std::move(chunks));
}
void StoreSyncHost::markFileAvailable(const UUID& bookID) { store().markFileAvailable(bookID); }

}  // namespace quillary::cloud_sync
