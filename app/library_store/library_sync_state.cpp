// The sync-state update family: the sync controller's bookkeeping, written beside the mutation
// path. Each member is one fixed change through updateSyncState.

#include <exception>
#include <utility>

#include "app/library_store/library_store.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store {

// Shared path of the small updates below. The change runs on a copy of the sync state, which then
// replaces the one in memory and goes to disk with the whole catalog under a new revision. Until
// the store is ready the change is not run and the task simply ends, so a caller can't tell from
// the result that nothing happened. When the write fails, the error reaches the caller but the
// change stays in memory.
Task<void> LibraryStore::updateSyncState(std::function<void(catalog::LibrarySyncState&)> change) {
    requireMain();
    if (!isReady_.get()) co_return;
    // A catalog without sync state gets a fresh one here, so even setSyncEnabled(false) leaves a
    // state behind.
    catalog::LibrarySyncState working =
        catalog_.get().syncState ? *catalog_.get().syncState : catalog::LibrarySyncState::create();
    change(working);  // a throw leaves everything as it was

    // Only the sync state differs, which listings never show: the listing generation stays.
    catalog_.modify([&](catalog::Catalog& current) { current.syncState = std::move(working); });
    revision_ = revision_.get() + 1;
    // Raised before the copy: a copy written later with an older revision is dropped by the
    // persistence actor, and this one already holds every earlier change.
    catalog::Catalog copy = catalog_.get();
    co_await persistence_.write(std::move(copy), revision_.get());
}

Task<void> LibraryStore::resetSyncState() {
    return updateSyncState([](catalog::LibrarySyncState& state) { state.disable(); });
}

Task<void> LibraryStore::setSyncAccountID(std::string accountID) {
    // Captures are const in a lambda that isn't mutable, so the ID is copied into the state, not
    // moved. The same holds for the other captured values below.
    return updateSyncState(
        [accountID = std::move(accountID)](catalog::LibrarySyncState& state) { state.accountID = accountID; });
}

// Unlike resetSyncState, this clears the account ID as well.
Task<void> LibraryStore::forgetSyncAccount() {
    return updateSyncState([](catalog::LibrarySyncState& state) {
        state.accountID.reset();
        state.disable();
    });
}

Task<void> LibraryStore::rebindSyncAccount() {
    return updateSyncState([](catalog::LibrarySyncState& state) {
        state.accountID.reset();
        state.disable();
        // Set after disable(), so that whatever that call does to the flag, sync ends up enabled,
        // with no account ID until setSyncAccountID stores one.
        state.enabled = true;
    });
}

Task<void> LibraryStore::setSyncEnabled(bool enabled) {
    return updateSyncState([enabled](catalog::LibrarySyncState& state) { state.enabled = enabled; });
}

// Changes the flag alone and doesn't call disable(), so the rest of the sync state stays.
Task<void> LibraryStore::clearSyncEnabled() {
    return updateSyncState([](catalog::LibrarySyncState& state) { state.enabled = false; });
}

Task<void> LibraryStore::markSyncSucceeded() {
    // The time is read when the change runs. The lambda holds this, so the store has to outlive
    // the task.
    return updateSyncState([this](catalog::LibrarySyncState& state) { state.lastSuccess = now(); });
}

Task<void> LibraryStore::setEngineState(Bytes data) {
    return updateSyncState([data = std::move(data)](catalog::LibrarySyncState& state) { state.engineState = data; });
}

Task<void> LibraryStore::requeueDocuments(std::vector<std::string> recordIDs) {
    return updateSyncState(
        [recordIDs = std::move(recordIDs)](catalog::LibrarySyncState& state) { state.requeueDocuments(recordIDs); });
}

Task<void> LibraryStore::recordSavedDocuments(std::vector<catalog::SavedDocumentRecord> saved) {
    return updateSyncState(
        [saved = std::move(saved)](catalog::LibrarySyncState& state) { state.recordSavedDocuments(saved); });
}

Task<void> LibraryStore::recordBookAsset(catalog::SyncAsset asset, std::string recordID) {
    return updateSyncState([asset = std::move(asset), recordID = std::move(recordID)](
                               catalog::LibrarySyncState& state) { state.setDocumentAsset(asset, recordID); });
}

Task<void> LibraryStore::markChunksUploaded(std::vector<catalog::SyncAssetChunk> chunks) {
    return updateSyncState([chunks = std::move(chunks)](catalog::LibrarySyncState& state) {
        // All chunks share one revision and one write: three chunks cost one write, and an empty
        // list still costs one.
        for (const catalog::SyncAssetChunk& chunk : chunks) state.markChunkUploaded(chunk.digest);
    });
}

Task<void> LibraryStore::queueCoverUpload(std::string recordID) {
    return updateSyncState([recordID = std::move(recordID)](catalog::LibrarySyncState& state) {
        // The set is optional and has to exist before the insert.
        if (!state.coverUploads) state.coverUploads.emplace();
        state.coverUploads->insert(recordID);
    });
}

Task<void> LibraryStore::forgetInstalledCover(std::string recordID) {
    return updateSyncState([recordID = std::move(recordID)](catalog::LibrarySyncState& state) {
        // Without a record there is nothing to erase and none is created, though the catalog is
        // still written.
        if (state.installedCovers) state.installedCovers->erase(recordID);
    });
}

Task<void> LibraryStore::setBookCovers(std::vector<std::pair<UUID, catalog::SyncAssetChunk>> uploads,
                                       std::set<UUID> bookIDs) {
    return updateSyncState(
        [uploads = std::move(uploads), bookIDs = std::move(bookIDs)](catalog::LibrarySyncState& state) {
            for (const auto& [bookID, chunk] : uploads) {
                // Uploads for books outside bookIDs are skipped: with uploads for A and B and
                // bookIDs holding only B, just B gets its cover.
                if (!bookIDs.contains(bookID)) continue;
                state.setCover(chunk, catalog::bookDocumentID(bookID));
            }
        });
}

Task<void> LibraryStore::recordInstalledCover(std::string recordID, std::string digest) {
    return updateSyncState(
        [recordID = std::move(recordID), digest = std::move(digest)](catalog::LibrarySyncState& state) {
            if (!state.installedCovers) state.installedCovers.emplace();
            (*state.installedCovers)[recordID] = digest;
            // Marked in the same change as the installed digest, so both reach the disk in one
            // write.
            state.markChunkUploaded(digest);
        });
}

// Writes the catalog under the current revision, without raising it, and returns the sync state
// that was written. The result is empty when the store isn't ready, sync is off or a deletion is
// under way, and also when the catalog has no sync state, although then the write still happens.
Task<std::optional<catalog::LibrarySyncState>> LibraryStore::saveBeforeSync() {
    requireMain();
    if (!isReady_.get() || !isCloudSyncEnabled() || !deletingIDs_.get().empty()) co_return std::nullopt;
    catalog::Catalog copy = catalog_.get();
    // Taken before the copy is moved away. Changes made while the write is awaited are not in the
    // result.
    std::optional<catalog::LibrarySyncState> written = copy.syncState;
    co_await persistence_.write(std::move(copy), revision_.get());
    co_return written;
}

}  // namespace quillary::library_store
