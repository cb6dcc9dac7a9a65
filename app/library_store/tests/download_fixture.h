#pragma once

// A syncing library whose books' originals were uploaded: each book's document records the asset
// of the real file under Books/, the cloud service exists and confirms what it is told, and the
// sync status is current, so that a removal may start.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"
#include "base/sha256.h"
#include "base/step_hook.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store::testing {

namespace download_fixture {
// What runs at a removal step, for the test in progress.
inline std::function<void(DownloadRemovalStep)>& onDownloadRemovalStep() {
    static std::function<void(DownloadRemovalStep)> body;
    return body;
}
inline void downloadRemovalStepReached(DownloadRemovalStep step) {
    if (onDownloadRemovalStep()) onDownloadRemovalStep()(step);
}
}  // namespace download_fixture

class DownloadFixture : public SyncFixture {
protected:
    using Step = DownloadRemovalStep;

    void SetUp() override { test_hooks::setStepHook(download_fixture::downloadRemovalStepReached); }
    void TearDown() override {
        test_hooks::setStepHook<DownloadRemovalStep>(nullptr);
        download_fixture::onDownloadRemovalStep() = nullptr;
        SyncFixture::TearDown();
    }

    void onStep(std::function<void(DownloadRemovalStep)> body) {
        download_fixture::onDownloadRemovalStep() = std::move(body);
    }

    // The stored file of book n.
    static std::string originalText(const UUID& id) { return "%PDF-1.7 original of " + id.uuidString(); }
    static catalog::SyncAsset assetOf(const std::string& bytes) {
        const std::string digest = Sha256::hex(std::string_view(bytes));
        const auto size = static_cast<std::int64_t>(bytes.size());
        return catalog::SyncAsset{digest, size, catalog::BookFormat::pdf, {{digest, size}}};
    }
    static catalog::SyncAsset assetOf(const UUID& id) { return assetOf(originalText(id)); }

    // `count` books, each original recorded as uploaded.
    static catalog::Catalog uploadedLibrary(int count) {
        catalog::Catalog library = syncLibrary(count);
        for (const catalog::Book& book : library.books)
            library.syncState->setDocumentAsset(assetOf(book.id), catalog::bookDocumentID(book.id));
        return library;
    }

    fs::path storedFile(const UUID& id) const { return root_ / "Books" / (id.uuidString() + ".pdf"); }
    fs::path indexFile(const UUID& id) const { return root_ / "Books" / (id.uuidString() + ".index.json"); }
    fs::path stagingFolder(const UUID& id) const { return root_ / "PendingDownloadRemovals" / id.uuidString(); }

    static std::string contentsOf(const fs::path& file) {
        std::ifstream stream(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(stream), {}};
    }
    void putOriginal(const catalog::Book& book) {
        fs::create_directories(storedFile(book.id).parent_path());
        std::ofstream(storedFile(book.id), std::ios::binary) << originalText(book.id);
        std::ofstream(indexFile(book.id)) << "index";
    }
    // The stored file and the chapter index are where the book keeps them, unchanged.
    bool filesInPlace(const UUID& id) const {
        return contentsOf(storedFile(id)) == originalText(id) && contentsOf(indexFile(id)) == "index";
    }
    bool filesGone(const UUID& id) const { return !fs::exists(storedFile(id)) && !fs::exists(indexFile(id)); }

    // A store that loaded `library` with the files of every book not in `withoutFiles`, the cloud
    // service in place and the sync status current.
    LibraryStore& downloadStore(const catalog::Catalog& library, const std::set<UUID>& withoutFiles = {}) {
        for (const catalog::Book& book : library.books)
            if (!withoutFiles.contains(book.id)) putOriginal(book);
        saveDirectly(library);
        LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
        run(store.load());
        EXPECT_TRUE(store.isReady().get());
        internals(store).cloud = cloud_;
        internals(store).cloudStatus = cloud_sync::CloudSyncStatus::current;
        cloud_->clearCalls();
        return store;
    }

    // The removal of a book whose cloud copy is confirmed as recorded.
    bool removeConfirmed(const UUID& id) {
        cloud_->answerNextConfirmation(assetOf(id));
        return run(store_->removeDownload(id));
    }

    // Whether the worker counts the book's download as removed.
    bool workerMarksRemoved(const UUID& id) { return !run(store_->worker().downloadGeneration(id)).has_value(); }

    std::optional<std::string> message() const { return store_->errorMessage().get(); }
    void clearMessage() { internals(*store_).errorMessage = std::nullopt; }

    static catalog::RemovedDownload committedRecord(const UUID& id) {
        catalog::RemovedDownload record =
            catalog::RemovedDownload::make("account", assetOf(id), catalog::BookFormat::pdf);
        record.isCommitted = true;
        return record;
    }
};

}  // namespace quillary::library_store::testing
