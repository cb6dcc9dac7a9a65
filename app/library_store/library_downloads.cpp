// Removing a book's local files while it stays in the library, and asking for them back.
//
// A removal must never lose the only copy: nothing is written or moved before the cloud has
// confirmed every chunk of the original and the local file was hashed equal to it. The removal
// then records itself in the catalog as not committed, moves the files into a staging folder,
// commits, and deletes the folder. It checks its conditions again after every suspension, and any
// failure runs the undo; a crash anywhere is settled by the next load from the saved record and
// the staging folder.

#include <exception>
#include <utility>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/step_hook.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::library_store {

namespace {

using cloud_sync::CloudFileError;
using cloud_sync::CloudSyncStatus;
using Step = DownloadRemovalStep;

const catalog::Book* downloadBookIn(const catalog::Catalog& catalog, const UUID& id) {
    for (const catalog::Book& book : catalog.books) {
        if (book.id == id) return &book;
    }
    return nullptr;
}

// The account the library is bound to (a catalog without sync state has none).
std::optional<std::string> downloadAccountOf(const catalog::Catalog& catalog) {
    if (!catalog.syncState) return std::nullopt;
    return catalog.syncState->accountID;
}

// The book's document, if the catalog has one.
const catalog::SyncDocument* downloadDocumentOf(const catalog::Catalog& catalog, const UUID& bookID) {
    if (!catalog.syncState) return nullptr;
    const auto document = catalog.syncState->documents.find(catalog::bookDocumentID(bookID));
    return document == catalog.syncState->documents.end() ? nullptr : &document->second;
}

// The uploaded original its document records.
std::optional<catalog::SyncAsset> recordedOriginalOf(const catalog::Catalog& catalog, const UUID& bookID) {
    const catalog::SyncDocument* document = downloadDocumentOf(catalog, bookID);
    if (!document) return std::nullopt;
    return document->decodedField<catalog::SyncAsset>("asset");
}

bool syncStatusAllowsRemoval(CloudSyncStatus status) {
    return status == CloudSyncStatus::syncing || status == CloudSyncStatus::current ||
           status == CloudSyncStatus::waiting;
}

}  // namespace

// ---- Removal ----------------------------------------------------------------------------------------

bool LibraryStore::canRemoveDownload(const UUID& bookID) const {
    if (!isReady_.get() || !isCloudSyncEnabled()) return false;
    if (!downloadAccountOf(catalog())) return false;
    if (!canStartTransfer(bookID)) return false;
    if (unavailableBookIDs_.get().contains(bookID)) return false;
    if (activeReaderIDs_.get().contains(bookID) || sharingBookIDs_.get().contains(bookID) ||
        transferringBookIDs_.get().contains(bookID)) {
        return false;
    }
    if (!recordedOriginalOf(catalog(), bookID)) return false;
    return syncStatusAllowsRemoval(cloudStatus_.get());
}

Task<bool> LibraryStore::removeDownload(UUID bookID) {
    requireMain();
    // Test, claim and store without suspending: two calls for one book never both start a task.
    if (downloadRemovalTasks_.contains(bookID)) co_return false;
    if (!canRemoveDownload(bookID)) co_return false;
    removingDownloadIDs_.modify([&](std::set<UUID>& ids) { ids.insert(bookID); });
    TaskHandle<bool> task = spawn(main_, downloadRemovalTask(bookID));
    downloadRemovalTasks_.emplace(bookID, task);

    // The removal undoes its own failures and tells the person; an error that still comes out of it
    // (its undo's last steps) is a fault of ours, and the call answers false as for any failure.
    const Outcome<bool> outcome = co_await attempt(task);
    if (!outcome) {
        log::failure(storeLog, log::Level::warning, "A download removal failed after its undo", outcome.error(),
                     {log::operation("removeDownload"), log::book(bookID)});
    }
    const bool removed = outcome && outcome.value();
    downloadRemovalTasks_.erase(bookID);
    if (removingDownloadIDs_.get().contains(bookID)) {
        removingDownloadIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
    }
    co_return removed;
}

Task<bool> LibraryStore::downloadRemovalTask(UUID bookID) {
    const bool removed = co_await runDownloadRemoval(bookID);
    removingDownloadIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
    co_return removed;
}

bool LibraryStore::canContinueDownloadRemoval(const std::string& accountID, const UUID& bookID,
                                              const catalog::SyncAsset& asset) const {
    if (!isCloudSyncEnabled()) return false;
    if (downloadAccountOf(catalog()) != accountID) return false;
    if (!downloadBookIn(catalog(), bookID)) return false;
    if (activeReaderIDs_.get().contains(bookID) || sharingBookIDs_.get().contains(bookID) ||
        transferringBookIDs_.get().contains(bookID)) {
        return false;
    }
    const catalog::SyncDocument* document = downloadDocumentOf(catalog(), bookID);
    if (!document || document->tombstone || document->decodedField<catalog::SyncAsset>("asset") != asset) return false;
    return syncStatusAllowsRemoval(cloudStatus_.get());
}

Task<void> LibraryStore::writeCatalogAtNextRevision() {
    revision_ = revision_.get() + 1;
    co_await persistence_.write(catalog(), revision_.get());
}

Task<bool> LibraryStore::runDownloadRemoval(UUID bookID) {
    requireMain();
    // Refusals before the first suspension change nothing and tell nothing.
    const std::shared_ptr<LibraryCloudService> service = cloud_;
    if (!service) co_return false;
    const catalog::Book* listed = downloadBookIn(catalog(), bookID);
    if (!listed) co_return false;
    const catalog::Book book = *listed;
    const std::optional<std::string> accountID = downloadAccountOf(catalog());
    if (!accountID) co_return false;
    const std::optional<catalog::SyncAsset> asset = recordedOriginalOf(catalog(), bookID);
    if (!asset) co_return false;
    const catalog::RemovedDownload record = catalog::RemovedDownload::make(*accountID, *asset, book.format);
    std::optional<std::filesystem::path> staging;

    const Outcome<void> committed =
        co_await attempt(stageAndCommitDownloadRemoval(service, book, *accountID, *asset, record, staging));
    if (!committed) {
        // Refusals of the cloud, a re-check that fails, a failed write or move: the undo tells the person.
        log::failure(storeLog, log::Level::info, "Download removal stopped; undoing it", committed.error(),
                     {log::operation("removeDownload"), log::book(bookID)});
        co_return co_await undoDownloadRemoval(book, record.operationID, staging);
    }

    // Committed: should the folder stay, only space is lost, and the next load deletes it.
    const Outcome<void> cleaned = co_await attempt(worker_.removeFileItem(*staging));
    if (!cleaned) {
        log::failure(storeLog, log::Level::info, "The staging folder of a removed download stays until the next load",
                     cleaned.error(), {log::operation("removeDownload"), log::book(bookID), log::file(*staging)});
        showMessage(downloadCleanupFailedMessage);
        co_return false;
    }
    reachedStep(Step::stagingDeleted);
    co_return true;
}

Task<void> LibraryStore::stageAndCommitDownloadRemoval(std::shared_ptr<LibraryCloudService> service, catalog::Book book,
                                                       std::string accountID, catalog::SyncAsset asset,
                                                       catalog::RemovedDownload record,
                                                       std::optional<std::filesystem::path>& staging) {
    const UUID bookID = book.id;
    const auto check = [&] { return canContinueDownloadRemoval(accountID, bookID, asset); };

    const catalog::SyncAsset confirmed = co_await service->confirmOriginalInCloud(book);
    if (confirmed != asset) throw CloudFileError::unconfirmedOriginal();
    reachedStep(Step::confirmedInCloud);

    // The whole local file is read; until here nothing was written or moved.
    const bool matches = co_await cloudFiles_.matchesAsset(book, asset);
    if (!matches || !check()) throw CloudFileError::unconfirmedOriginal();
    reachedStep(Step::localFileMatched);

    // Straight into the catalog: no rules, no projection, no sync pass.
    modifyCatalog([&](catalog::Catalog& working) { working.removedDownloads[bookID] = record; });
    co_await writeCatalogAtNextRevision();
    reachedStep(Step::recorded);

    if (!check()) throw CloudFileError::downloadBusy();
    staging = co_await worker_.stageDownloadRemoval(book);
    reachedStep(Step::staged);

    // Only this attempt's record is committed; one that went or was replaced meanwhile fails the
    // step instead of committing a removal nobody recorded.
    const auto current = catalog().removedDownloads.find(bookID);
    if (!check() || current == catalog().removedDownloads.end() || current->second.operationID != record.operationID) {
        throw CloudFileError::downloadBusy();
    }
    modifyCatalog([&](catalog::Catalog& working) { working.removedDownloads[bookID].isCommitted = true; });
    co_await writeCatalogAtNextRevision();
    reachedStep(Step::committed);

    if (!check()) throw CloudFileError::downloadBusy();
    unavailableBookIDs_.modify([&](std::set<UUID>& ids) { ids.insert(bookID); });
    assetGeneration_ = assetGeneration_.get() + 1;
    reachedStep(Step::markedUnavailable);
}

Task<bool> LibraryStore::undoDownloadRemoval(catalog::Book book, UUID operationID,
                                             std::optional<std::filesystem::path> staging) {
    const UUID bookID = book.id;
    reachedStep(Step::undoStarted);
    // Each failure below stops the undo with the files kept where they are; the next load settles
    // the rest from the record and the marker.
    const auto stop = [&](const Outcome<void>& failed, std::string_view what) {
        log::failure(storeLog, log::Level::info, what, failed.error(),
                     {log::operation("undoDownloadRemoval"), log::book(bookID)});
        showMessage(downloadRemovalFailedMessage);
        return false;
    };

    // From now on the next load restores the files even under a committed record.
    if (staging) {
        const Outcome<void> marked = co_await attempt(worker_.markStagedDownloadForRestore(*staging));
        if (!marked) co_return stop(marked, "The restore marker was not written; the next load restores the files");
        reachedStep(Step::restoreMarked);
    }

    // A record of another attempt, or none, is left alone.
    const auto record = catalog().removedDownloads.find(bookID);
    if (record != catalog().removedDownloads.end() && record->second.operationID == operationID) {
        modifyCatalog([&](catalog::Catalog& working) { working.removedDownloads.erase(bookID); });
        const Outcome<void> written = co_await attempt(writeCatalogAtNextRevision());
        if (!written) co_return stop(written, "The catalog without the record was not saved; the next load settles it");
        reachedStep(Step::recordDropped);
    }

    if (staging) {
        const Outcome<void> restored = co_await attempt(worker_.restoreStagedDownload(*staging, bookID));
        if (!restored) co_return stop(restored, "The staged files were not restored; the next load restores them");
        reachedStep(Step::filesRestored);
    }

    // Also when nothing was staged: a staging that failed may have set the mark.
    co_await worker_.clearRemovedDownload(bookID);

    const bool present = co_await cloudFiles_.hasLocalFiles(book);
    if (present) {
        if (unavailableBookIDs_.get().contains(bookID)) {
            unavailableBookIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
        }
        assetGeneration_ = assetGeneration_.get() + 1;
    }

    showMessage(downloadRemovalFailedMessage);
    co_return false;
}

// ---- Requests -------------------------------------------------------------------------------------

Task<void> LibraryStore::requestDownload(UUID bookID) {
    requireMain();
    cellularDownloads_.clearDeclined(bookID);
    // A running removal ends first, whatever its outcome: removeDownload reports it.
    if (const auto removal = downloadRemovalTasks_.find(bookID); removal != downloadRemovalTasks_.end()) {
        const TaskHandle<bool> running = removal->second;
        (void)co_await attempt(running);
    }
    // Joins the running request; its entry stays with the call that made it. A request never
    // fails (runDownloadRequest logs what goes wrong), so there is no outcome to look at.
    if (const auto request = downloadRequestTasks_.find(bookID); request != downloadRequestTasks_.end()) {
        const TaskHandle<void> running = request->second;
        co_await running;
        co_return;
    }
    // Tested above and stored here without suspending: one book never has two request tasks.
    requestingDownloadIDs_.modify([&](std::set<UUID>& ids) { ids.insert(bookID); });
    const TaskHandle<void> task = spawn(main_, runDownloadRequest(bookID));
    downloadRequestTasks_.emplace(bookID, task);
    co_await task;
    downloadRequestTasks_.erase(bookID);
}

void LibraryStore::releaseDownloadRequest(const UUID& bookID) {
    if (!requestingDownloadIDs_.get().contains(bookID)) return;
    requestingDownloadIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
}

Task<void> LibraryStore::runDownloadRequest(UUID bookID) {
    // The steps show the person what they can act on (a failed save); anything else that escapes
    // them is a fault of ours, and the request still ends and gives its claim back.
    const Outcome<void> outcome = co_await attempt(runDownloadRequestSteps(bookID));
    if (!outcome) {
        log::failure(storeLog, log::Level::warning, "A download request failed", outcome.error(),
                     {log::operation("requestDownload"), log::book(bookID)});
    }
    releaseDownloadRequest(bookID);
}

Task<void> LibraryStore::runDownloadRequestSteps(UUID bookID) {
    requireMain();
    if (!isReady_.get()) co_return;
    const catalog::Book* listed = downloadBookIn(catalog(), bookID);
    if (!listed) co_return;
    const catalog::Book book = *listed;
    if (deletingIDs_.get().contains(bookID)) co_return;

    // Observers are told also when there was no record.
    std::optional<catalog::RemovedDownload> removed;
    modifyCatalog([&](catalog::Catalog& working) {
        const auto record = working.removedDownloads.find(bookID);
        if (record == working.removedDownloads.end()) return;
        removed = std::move(record->second);
        working.removedDownloads.erase(record);
    });

    // The book is free to claim before the service is asked to transfer it.
    const auto priority = [&] {
        releaseDownloadRequest(bookID);
        if (cloud_) cloud_->setPriorityBook(bookID);
    };
    if (!removed) {
        // Listed by a rebuild that has not looked for its files yet: the rebuild leaves it unrecorded.
        if (const auto arriving = arrivingBooks_.find(bookID); arriving != arrivingBooks_.end()) {
            arriving->second = true;
        }
        priority();
        co_return;
    }

    // The record back in memory, at a revision the next save writes.
    const auto putBack = [&](const std::exception_ptr& error, std::string_view what) {
        log::failure(storeLog, log::Level::info, what, error, {log::operation("requestDownload"), log::book(bookID)});
        modifyCatalog([&](catalog::Catalog& working) { working.removedDownloads[bookID] = *removed; });
        revision_ = revision_.get() + 1;
        showMessage(saveFailedMessage);
    };

    const Outcome<void> written = co_await attempt(writeCatalogAtNextRevision());
    if (!written) {
        putBack(written.error(), "The catalog without the removed-download record was not saved");
        co_return;
    }

    const Outcome<bool> restored = co_await attempt(worker_.restoreDownloadRemovalIfStaged(bookID));
    if (!restored) {
        putBack(restored.error(), "The staged files of a removed download were not restored");
        co_return;
    }

    // The staging folder still held the files: they are here without a download.
    if (restored.value()) {
        const bool present = co_await cloudFiles_.hasLocalFiles(book);
        if (present) markFileAvailable(bookID);
    }

    co_await worker_.clearRemovedDownload(bookID);
    priority();
}

std::set<UUID> LibraryStore::removedDownloadBookIDs() const {
    std::set<UUID> ids;
    const catalog::Catalog& current = catalog();
    if (current.removedDownloads.empty()) return ids;
    for (const catalog::Book& book : current.books) {
        if (current.removedDownloads.contains(book.id) && !removingDownloadIDs_.get().contains(book.id)) {
            ids.insert(book.id);
        }
    }
    return ids;
}

Task<void> LibraryStore::downloadAll() {
    requireMain();
    std::vector<UUID> ids;
    ids.reserve(catalog().books.size());
    for (const catalog::Book& book : catalog().books) ids.push_back(book.id);
    for (const UUID& bookID : ids) {
        // Afresh for each book: a record may have gone, or a removal started, meanwhile.
        if (!catalog().removedDownloads.contains(bookID) || removingDownloadIDs_.get().contains(bookID)) continue;
        if (!downloadBookIn(catalog(), bookID)) continue;
        co_await requestDownload(bookID);
    }
}

}  // namespace quillary::library_store
