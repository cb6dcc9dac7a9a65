#pragma once

// Originals on a started controller over a real store and the memory cloud, on virtual time: a
// library whose books are present (a real PDF of their own) or missing here, assets cut into
// chunks of any sizes, chunk records put in the cloud, asset fields recorded, the record names
// a device fetched, and the claims in the order the transfer took them.

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud_sync/tests/support/controller_fixture.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "base/sha256.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::cloud_sync::testing {

class TransferFixture : public ControllerFixture {
protected:
    using Op = cloud::CloudOperation;

    // A PDF of its own for book n.
    static Bytes originalOf(int n) {
        return document_import::testing::plainPDF(1 + n % 3, "(Book " + std::to_string(n) + ")");
    }

    // `count` PDF books, sync on; the numbers in `missing` have no file here, the others their
    // own original. `shape` changes the catalog before it is written.
    library_store::LibraryStore& library(int count, const std::set<int>& missing = {},
                                         const std::function<void(catalog::Catalog&)>& shape = {}) {
        catalog::Catalog catalog = syncLibrary(count, true);
        if (shape) shape(catalog);
        for (int n = 1; n <= count; ++n) {
            if (!missing.contains(n)) writeOriginal(catalog.books[static_cast<std::size_t>(n - 1)].id, originalOf(n));
        }
        saveDirectly(catalog);
        library_store::LibraryStore& store = makeStore(true, CloudSyncScope("Production"));
        if (workers_)
            runAll(store.load());
        else
            run(store.load());
        EXPECT_TRUE(store.isReady().get());
        host_ = std::make_shared<StoreSyncHost>(store);
        claimsObserver_ = store.transferringBookIDs().observe([this](const std::set<UUID>& claimed) {
            for (const UUID& id : claimed) {
                if (!held_.contains(id)) claims_.push_back(id);
            }
            held_ = claimed;
        });
        return store;
    }

    // With `holdWorkers()` before library(), the file actors (the store's worker and cloudFiles)
    // run on a loop of their own that only runAll and runWorkers turn.
    void holdWorkers() { workers_ = &workerLoop_; }
    template <class T>
    T runAll(Task<T> task) {
        TaskHandle<T> handle = spawn(main_, std::move(task));
        finish(handle);
        return handle.result();
    }
    template <class T>
    void finish(const TaskHandle<T>& handle) {
        while (!handle.isDone()) {
            if (main_.runReady() + workerLoop_.runReady() == 0) {
                ADD_FAILURE() << "stalled: nothing left to run on either loop";
                return;
            }
        }
    }

    // The controller started (its passes counted, so nothing transfers on its own) and both zones made.
    CloudSyncController& started(library_store::LibraryStore& store) {
        CloudSyncController& controller = startedController(store);
        makeZones(deviceA());
        deviceA().clearCalls();
        return controller;
    }

    void makeZones(cloud::MemoryContainer& device) {
        std::vector<cloud::RecordZone> zones = {cloud::RecordZone{controller_->scope().metadataZone},
                                                cloud::RecordZone{controller_->scope().assetsZone}};
        run(device.privateCloudDatabase().modifyRecordZones(std::move(zones), {}));
    }

    cloud::Database& database() { return deviceA().privateCloudDatabase(); }
    std::int64_t generation() {
        return read([&] { return controller_->generation(); });
    }

    void writeOriginal(const UUID& id, const Bytes& bytes) {
        document_import::testing::writeBytes(storedFile(id), bytes);
    }
    std::filesystem::path storedFile(const UUID& id) const { return root_ / "Books" / (id.uuidString() + ".pdf"); }
    std::filesystem::path downloadFolder(const UUID& id) const {
        return root_ / "Sync" / "Transfers" / ("download-" + id.uuidString());
    }
    std::filesystem::path uploadFolder(const UUID& id) const { return root_ / "Sync" / "Transfers" / id.uuidString(); }

    // The asset of `bytes` cut into chunks of `sizes` (the rest in a last chunk).
    static catalog::SyncAsset assetOf(const Bytes& bytes, std::vector<std::size_t> sizes = {},
                                      catalog::BookFormat format = catalog::BookFormat::pdf) {
        catalog::SyncAsset asset{Sha256::hex(bytes), static_cast<std::int64_t>(bytes.size()), format, {}};
        std::size_t at = 0;
        for (std::size_t size : sizes) {
            asset.chunks.push_back(chunkOf(bytes, at, size));
            at += size;
        }
        if (at < bytes.size()) asset.chunks.push_back(chunkOf(bytes, at, bytes.size() - at));
        return asset;
    }
    static catalog::SyncAssetChunk chunkOf(const Bytes& bytes, std::size_t at, std::size_t size) {
        return {Sha256::hex(ByteView(bytes.data() + at, size)), static_cast<std::int64_t>(size)};
    }
    // The bytes of chunk `index` of an asset cut from `bytes`.
    static Bytes chunkBytes(const Bytes& bytes, const catalog::SyncAsset& asset, std::size_t index) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < index; ++i) at += static_cast<std::size_t>(asset.chunks[i].size);
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        return Bytes(from, from + asset.chunks[index].size);
    }

    // Every chunk of the asset saved in the cloud, as an upload saves it.
    void putChunks(const Bytes& bytes, const catalog::SyncAsset& asset, cloud::MemoryContainer* device = nullptr) {
        for (std::size_t i = 0; i < asset.chunks.size(); ++i) {
            putRecord(asset.chunks[i].digest, asset.chunks[i].size, chunkBytes(bytes, asset, i), device);
        }
    }
    // A chunk record with the given fields.
    void putRecord(const std::string& digest, std::int64_t size, const Bytes& content,
                   cloud::MemoryContainer* device = nullptr) {
        const std::filesystem::path file = cloudFolder_.path() / "put" / digest;
        document_import::testing::writeBytes(file, content);
        cloud::Database& into = (device ? *device : deviceA()).privateCloudDatabase();
        run(controller_->uploadChunk(digest, size, file, into, true));
    }

    // The book document's "asset" field, as another device's document brings it.
    void recordAsset(const UUID& id, const catalog::SyncAsset& asset) {
        run(host_->updateSyncState([id, asset](catalog::LibrarySyncState& state) {
            state.setEncodedField(asset, "asset", catalog::bookDocumentID(id));
        }));
    }
    // Recorded and marked uploaded, as this device records an upload.
    void recordUploadedAsset(const UUID& id, const catalog::SyncAsset& asset) {
        run(host_->recordBookAsset(asset, catalog::bookDocumentID(id)));
    }

    // The record names the device fetched whole (downloads), in order.
    static std::vector<std::string> fetched(cloud::MemoryContainer& device) {
        std::vector<std::string> names;
        for (const cloud::LoggedCall& call : device.calls()) {
            if (call.operation != Op::record) continue;
            for (const cloud::RecordID& id : call.recordIDs) names.push_back(id.recordName);
        }
        return names;
    }
    // The record names of each save, in order.
    static std::vector<std::string> saved(cloud::MemoryContainer& device) {
        std::vector<std::string> names;
        for (const cloud::LoggedCall& call : device.calls()) {
            if (call.operation != Op::save) continue;
            for (const cloud::RecordID& id : call.recordIDs) names.push_back(id.recordName);
        }
        return names;
    }

    bool isUnavailable(const UUID& id) {
        return read([&] { return store_->unavailableBookIDs().get().contains(id); });
    }
    catalog::LibrarySyncState syncState() {
        return read([&] { return host_->syncState(); });
    }

    // The error a task ended with, as text: "" for none.
    template <class T>
    std::string failureText(Task<T> task) {
        const std::exception_ptr error = failureOf(std::move(task));
        return textOf(error);
    }
    static std::string textOf(const std::exception_ptr& error) {
        if (!error) return "";
        try {
            std::rethrow_exception(error);
        } catch (const cloud::CloudError& cloudError) {
            return cloud::CloudError::kindName(cloudError.kind());
        } catch (const std::exception& other) {
            return other.what();
        }
    }
    static std::string invalidAsset() { return CloudFileError::invalidAsset().what(); }

    ManualExecutor workerLoop_;
    std::vector<UUID> claims_;  // each book's id when its claim was taken, in order
    std::set<UUID> held_;
    Subscription claimsObserver_;
};

}  // namespace quillary::cloud_sync::testing
