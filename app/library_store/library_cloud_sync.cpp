// The sync switch and lifecycle, the account and erase operations, and the per-book file state
// the sync engine shares with downloads: transfer claims, files found present or cloud-only.

#include <exception>
#include <utility>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"

namespace quillary::library_store {

using cloud_sync::CloudSyncStatus;

void LibraryStore::setCloudStatus(CloudSyncStatus status) {
    requireMain();
    cloudStatus_ = status;
}

bool LibraryStore::isCloudSyncEnabled() const {
    if (!cloudSyncAvailable_ || cloudScopeBlocked_.get()) return false;
    const std::optional<catalog::LibrarySyncState>& state = catalog_.get().syncState;
    return state && state->enabled;
}

std::shared_ptr<LibraryCloudService> LibraryStore::cloudService() {
    // No suspension between the test and the assignment: at most one service is ever made.
    if (!cloud_) cloud_ = cloudFactory_(*this);
    return cloud_;
}

Task<void> LibraryStore::startCloudSync() {
    requireMain();
    if (!isReady_.get() || !isCloudSyncEnabled()) co_return;
    std::shared_ptr<LibraryCloudService> service = cloudService();
    if (!service) co_return;
    co_await service->start();
}

Task<void> LibraryStore::syncNow() {
    requireMain();
    if (!isCloudSyncEnabled()) co_return;
    co_await startCloudSync();
    std::shared_ptr<LibraryCloudService> service = cloud_;
    if (service) co_await service->syncNow();
}

Task<void> LibraryStore::handleRemoteNotification() {
    requireMain();
    std::shared_ptr<LibraryCloudService> service = cloud_;
    if (!isCloudSyncEnabled() || !service) co_return;
    co_await service->refreshMetadata();
}

Task<void> LibraryStore::toggleCloudSync(bool enabled) {
    requireMain();
    if (!isReady_.get()) co_return;
    if (enabled) {
        if (cloudScopeBlocked_.get()) {
            cloudStatus_ = CloudSyncStatus::environmentChange;
            co_return;
        }
        if (!cloudSyncAvailable_) {
            cloudStatus_ = CloudSyncStatus::configurationError;
            co_return;
        }
    }
    const bool wasEnabled = isCloudSyncEnabled();
    const Outcome<void> saved = co_await attempt(setSyncEnabled(enabled));
    saved.rethrowIfCancelled();

    if (saved) {
        if (enabled) {
            co_await startCloudSync();
        } else {
            if (std::shared_ptr<LibraryCloudService> service = cloud_) co_await service->stop();
            cloudStatus_ = CloudSyncStatus::off;
        }
        co_return;
    }
    // The status tells the person; the log keeps the error's text.
    log::failure(storeLog, log::Level::info, "The sync switch was not saved", saved.error(),
                 {log::operation("toggleCloudSync")});
    if (enabled) {
        // The switch did not hold: the state in memory says what the file says.
        if (catalog_.get().syncState) {
            catalog_.modify([&](catalog::Catalog& current) { current.syncState->enabled = wasEnabled; });
        }
    } else if (std::shared_ptr<LibraryCloudService> service = cloud_) {
        // Off in memory, so the service stops even though the file still says on.
        co_await service->stop();
    }
    cloudStatus_ = CloudSyncStatus::storageError;
}

Task<void> LibraryStore::useCurrentAccount() {
    requireMain();
    if (!isReady_.get() || cloudStatus_.get() != CloudSyncStatus::differentAccount) co_return;
    if (cloudOnlyBookCount() > 0) {
        showMessage(previousAccountMessage);
        co_return;
    }
    if (std::shared_ptr<LibraryCloudService> service = cloud_) co_await service->stop();
    const Outcome<void> rebound = co_await attempt(rebindSyncAccount());
    rebound.rethrowIfCancelled();
    if (!rebound) {
        // The status tells the person; the log keeps the error's text.
        log::failure(storeLog, log::Level::info, "The library was not bound to the current account", rebound.error(),
                     {log::operation("useCurrentAccount")});
        cloudStatus_ = CloudSyncStatus::storageError;
        co_return;
    }
    co_await startCloudSync();
}

Task<bool> LibraryStore::eraseCloudData() {
    requireMain();
    if (!isReady_.get() || !cloudSyncAvailable_ || cloudScopeBlocked_.get()) co_return false;
    // Made but not started: erasing does not need sync to be on.
    std::shared_ptr<LibraryCloudService> service = cloudService();
    if (!service) co_return false;
    const char* failure = nullptr;
    try {
        co_await service->eraseCloudData();
    } catch (const cloud_sync::CloudEraseError& error) {
        failure = error.kind() == cloud_sync::CloudEraseError::Kind::differentAccount ? eraseDifferentAccountMessage
                                                                                      : eraseFailedMessage;
        log::caught(storeLog, log::Level::info, "The cloud data was not erased", {log::operation("eraseCloudData")});
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        failure = eraseFailedMessage;
        log::caught(storeLog, log::Level::info, "The cloud data was not erased", {log::operation("eraseCloudData")});
    }
    if (!failure) {
        cloudStatus_ = CloudSyncStatus::cloudErased;
        co_return true;
    }
    showMessage(failure);
    // The service put the previous switch back; sync resumes when it was on.
    co_await startCloudSync();
    co_return false;
}

std::int64_t LibraryStore::cloudOnlyBookCount() const {
    const catalog::Catalog& current = catalog_.get();
    const std::set<UUID>& unavailable = unavailableBookIDs_.get();
    std::set<UUID> counted;
    for (const catalog::Book& book : current.books) {
        if (current.removedDownloads.contains(book.id) || unavailable.contains(book.id)) counted.insert(book.id);
    }
    return static_cast<std::int64_t>(counted.size());
}

// ---- Transfer claims and file state -------------------------------------------------------------

bool LibraryStore::canStartTransfer(const UUID& bookID) const {
    const catalog::Catalog& current = catalog_.get();
    bool inCatalog = false;
    for (const catalog::Book& book : current.books) {
        if (book.id == bookID) {
            inCatalog = true;
            break;
        }
    }
    // A removed or cloud-only download is fetched by a download request, not by the engine.
    return inCatalog && !current.removedDownloads.contains(bookID) && !removingDownloadIDs_.get().contains(bookID) &&
           !requestingDownloadIDs_.get().contains(bookID) && !deletingIDs_.get().contains(bookID);
}

bool LibraryStore::beginTransfer(const UUID& bookID) {
    requireMain();
    // Tested and taken in one step: two transfers of one book never both hold the claim.
    if (!canStartTransfer(bookID) || transferringBookIDs_.get().contains(bookID)) return false;
    transferringBookIDs_.modify([&](std::set<UUID>& ids) { ids.insert(bookID); });
    return true;
}

void LibraryStore::endTransfer(const UUID& bookID) {
    requireMain();
    if (!transferringBookIDs_.get().contains(bookID)) return;
    transferringBookIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
}

void LibraryStore::markFileAvailable(const UUID& bookID) {
    requireMain();
    if (catalog_.get().removedDownloads.contains(bookID)) return;
    if (removingDownloadIDs_.get().contains(bookID)) return;
    cellularDownloads_.forget(bookID);
    if (unavailableBookIDs_.get().contains(bookID)) {
        unavailableBookIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
    }
    assetGeneration_ = assetGeneration_.get() + 1;
    if (unmeasurableBookIDs_.get().contains(bookID)) {
        unmeasurableBookIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
    }
    coverFailures_.erase(bookID);  // its cover may be made again
}

bool LibraryStore::markCloudOnly(const UUID& bookID) {
    requireMain();
    const catalog::Catalog& current = catalog_.get();
    if (current.removedDownloads.contains(bookID)) return false;
    if (requestingDownloadIDs_.get().contains(bookID) || activeReaderIDs_.get().contains(bookID)) return false;
    const catalog::Book* found = nullptr;
    for (const catalog::Book& book : current.books) {
        if (book.id == bookID) {
            found = &book;
            break;
        }
    }
    if (!found) return false;
    const std::string accountID =
        current.syncState && current.syncState->accountID ? *current.syncState->accountID : std::string();
    catalog::RemovedDownload record = catalog::RemovedDownload::make(accountID, found->format);
    // Removed downloads never show in listings, so no copy of the catalog is kept to compare: a
    // rebuild marks every newly arrived book this way, one call each.
    catalog_.modify([&](catalog::Catalog& changed) { changed.removedDownloads[bookID] = std::move(record); });
    return true;
}

}  // namespace quillary::library_store
