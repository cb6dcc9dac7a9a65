#pragma once

// A host for the controller's tests that throws from the members it names and forwards every
// other call to the host it wraps (a StoreSyncHost on a real store), so a case can meet a store
// failure at exactly one step. A member throws before it forwards: the store is left unchanged.

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/cloud_sync/library_sync_host.h"
#include "base/async/attempt.h"
#include "base/async/task_handle.h"

namespace quillary::cloud_sync::testing {

class FailingSyncHost final : public LibrarySyncHost {
public:
    // `failing` names members as they are spelled ("setEngineState"); each throws `error`.
    FailingSyncHost(LibrarySyncHost& inner, std::set<std::string> failing, std::exception_ptr error)
        : inner_(inner), failing_(std::move(failing)), error_(std::move(error)) {}

    // The members that threw, in order.
    const std::vector<std::string>& failures() const { return failures_; }
    // The members called, in order (of those that can fail).
    const std::vector<std::string>& calls() const { return calls_; }
    std::size_t callCount(const std::string& member) const {
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), member));
    }

    // Changes the state saveBeforeSync answers (what the store wrote stays as it is).
    std::function<void(catalog::LibrarySyncState&)> changeSaved;

    // Holds the next refreshFromSyncState (after its check) until releaseRefresh.
    void holdRefresh(Executor& executor) { refreshGate_ = spawn(executor, waitUntilCancelled()); }
    void releaseRefresh() {
        if (refreshGate_) refreshGate_->cancel();
    }
    bool isHoldingRefresh() const { return holdingRefresh_; }

    bool isAlive() const override { return inner_.isAlive(); }

    bool isReady() const override { return check("isReady"), inner_.isReady(); }
    bool isCloudSyncEnabled() const override { return check("isCloudSyncEnabled"), inner_.isCloudSyncEnabled(); }
    Date now() const override { return check("now"), inner_.now(); }
    const catalog::Catalog& catalog() const override { return check("catalog"), inner_.catalog(); }
    catalog::LibrarySyncState syncState() const override { return check("syncState"), inner_.syncState(); }
    std::set<std::string> unreferencedChunkDigests() const override {
        return check("unreferencedChunkDigests"), inner_.unreferencedChunkDigests();
    }
    const std::set<UUID>& unavailableBookIDs() const override {
        return check("unavailableBookIDs"), inner_.unavailableBookIDs();
    }
    const std::set<UUID>& coverFailures() const override { return check("coverFailures"), inner_.coverFailures(); }
    const std::set<UUID>& transferringBookIDs() const override {
        return check("transferringBookIDs"), inner_.transferringBookIDs();
    }
    const std::set<UUID>& activeReaderIDs() const override {
        return check("activeReaderIDs"), inner_.activeReaderIDs();
    }
    CloudSyncStatus cloudStatus() const override { return check("cloudStatus"), inner_.cloudStatus(); }
    void setCloudStatus(CloudSyncStatus status) override {
        check("setCloudStatus");
        inner_.setCloudStatus(status);
    }
    CellularDownloads& cellularDownloads() override { return check("cellularDownloads"), inner_.cellularDownloads(); }
    CloudAssetFiles& cloudFiles() override { return check("cloudFiles"), inner_.cloudFiles(); }
    document_import::LibraryFileWorker& worker() override { return check("worker"), inner_.worker(); }

    Task<void> setSyncAccountID(std::string accountID) override {
        check("setSyncAccountID");
        co_await inner_.setSyncAccountID(std::move(accountID));
    }
    Task<void> setSyncEnabled(bool enabled) override {
        check("setSyncEnabled");
        co_await inner_.setSyncEnabled(enabled);
    }
    Task<void> clearSyncEnabled() override {
        check("clearSyncEnabled");
        co_await inner_.clearSyncEnabled();
    }
    Task<void> forgetSyncAccount() override {
        check("forgetSyncAccount");
        co_await inner_.forgetSyncAccount();
    }
    Task<void> resetSyncState() override {
        check("resetSyncState");
        co_await inner_.resetSyncState();
    }
    Task<void> updateSyncState(std::function<void(catalog::LibrarySyncState&)> change) override {
        check("updateSyncState");
        co_await inner_.updateSyncState(std::move(change));
    }
    Task<std::optional<catalog::LibrarySyncState>> saveBeforeSync() override {
        check("saveBeforeSync");
        std::optional<catalog::LibrarySyncState> saved = co_await inner_.saveBeforeSync();
        if (saved && changeSaved) changeSaved(*saved);
        co_return saved;
    }
    Task<void> setEngineState(Bytes data) override {
        check("setEngineState");
        co_await inner_.setEngineState(std::move(data));
    }
    Task<void> mergeFetchedDocuments(std::vector<catalog::SyncDocument> documents,
                                     std::map<std::string, Bytes> systemFields) override {
        check("mergeFetchedDocuments");
        co_await inner_.mergeFetchedDocuments(std::move(documents), std::move(systemFields));
    }
    Task<void> mergeServerDocuments(std::vector<catalog::SyncDocument> documents,
                                    std::map<std::string, Bytes> systemFields) override {
        check("mergeServerDocuments");
        co_await inner_.mergeServerDocuments(std::move(documents), std::move(systemFields));
    }
    Task<void> requeueDocuments(std::vector<std::string> recordIDs) override {
        check("requeueDocuments");
        co_await inner_.requeueDocuments(std::move(recordIDs));
    }
    Task<void> recordSavedDocuments(std::vector<catalog::SavedDocumentRecord> saved) override {
        check("recordSavedDocuments");
        co_await inner_.recordSavedDocuments(std::move(saved));
    }
    Task<void> refreshFromSyncState() override {
        check("refreshFromSyncState");
        if (refreshGate_) {
            const TaskHandle<void> gate = *refreshGate_;
            holdingRefresh_ = true;
            co_await gate;
            holdingRefresh_ = false;
            refreshGate_.reset();
        }
        co_await inner_.refreshFromSyncState();
    }
    Task<void> markSyncSucceeded() override {
        check("markSyncSucceeded");
        co_await inner_.markSyncSucceeded();
    }
    Task<void> syncNow() override {
        check("syncNow");
        co_await inner_.syncNow();
    }

    std::function<CoverTransfers()> pendingCoverScan() const override {
        return check("pendingCoverScan"), inner_.pendingCoverScan();
    }
    Task<std::optional<CoverUpload>> coverForUpload(UUID bookID) override {
        check("coverForUpload");
        co_return co_await inner_.coverForUpload(bookID);
    }
    Task<void> recordCoverUploads(std::vector<std::pair<UUID, catalog::SyncAssetChunk>> uploads) override {
        check("recordCoverUploads");
        co_await inner_.recordCoverUploads(std::move(uploads));
    }
    Task<void> installDownloadedCover(Bytes data, catalog::SyncAssetChunk chunk, UUID bookID) override {
        check("installDownloadedCover");
        co_await inner_.installDownloadedCover(std::move(data), std::move(chunk), bookID);
    }
    void noteCoversInstalled() override {
        check("noteCoversInstalled");
        inner_.noteCoversInstalled();
    }

    bool canStartTransfer(const UUID& bookID) const override {
        return check("canStartTransfer"), inner_.canStartTransfer(bookID);
    }
    bool beginTransfer(const UUID& bookID) override { return check("beginTransfer"), inner_.beginTransfer(bookID); }
    void endTransfer(const UUID& bookID) override {
        check("endTransfer");
        inner_.endTransfer(bookID);
    }
    Task<void> recordBookAsset(catalog::SyncAsset asset, std::string recordID) override {
        check("recordBookAsset");
        co_await inner_.recordBookAsset(std::move(asset), std::move(recordID));
    }
    Task<void> markChunksUploaded(std::vector<catalog::SyncAssetChunk> chunks) override {
        check("markChunksUploaded");
        co_await inner_.markChunksUploaded(std::move(chunks));
    }
    void markFileAvailable(const UUID& bookID) override {
        check("markFileAvailable");
        inner_.markFileAvailable(bookID);
    }

private:
    void check(const char* member) const {
        calls_.emplace_back(member);
        if (!failing_.contains(member)) return;
        failures_.emplace_back(member);
        std::rethrow_exception(error_);
    }

    LibrarySyncHost& inner_;
    std::set<std::string> failing_;
    std::exception_ptr error_;
    mutable std::vector<std::string> failures_;
    mutable std::vector<std::string> calls_;
    std::optional<TaskHandle<void>> refreshGate_;
    bool holdingRefresh_ = false;

    static Task<void> sleepLong() { co_await sleepFor(std::chrono::hours(24 * 365)); }
    static Task<void> waitUntilCancelled() { co_await attempt(sleepLong()); }
};

}  // namespace quillary::cloud_sync::testing
