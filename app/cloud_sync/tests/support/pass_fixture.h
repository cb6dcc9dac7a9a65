#pragma once

// The controller with its own pass and cloud reset (no counting hooks), and helpers that shape the
// sync state the pass and the batch builder read: documents made ready (a cover thumbnail), the
// pending set, the call log of a device as operations.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/cloud_sync/tests/support/controller_fixture.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::cloud_sync::testing {

class PassFixture : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        countedPasses_ = false;
    }

    void changeState(std::function<void(catalog::LibrarySyncState&)> change) {
        run(host_->updateSyncState(std::move(change)));
    }

    // Every book document gets an inline cover, so a new book is ready to go out.
    static void giveThumbnails(catalog::LibrarySyncState& state) {
        std::vector<std::string> books;
        for (const auto& [id, document] : state.documents) {
            if (id.starts_with(catalog::bookDocumentPrefix)) books.push_back(id);
        }
        for (const std::string& id : books) state.setEncodedField(Bytes{1, 2, 3}, "coverThumbnail", id);
    }

    // A library of `count` books whose documents are all ready to send.
    library_store::LibraryStore& readyLibrary(int count = 3) {
        library_store::LibraryStore& store = syncStore(syncLibrary(count, true));
        host_ = std::make_shared<StoreSyncHost>(store);
        changeState(giveThumbnails);
        return store;
    }

    // The operations of the device's calls since the last clearCalls, in order.
    static std::vector<cloud::CloudOperation> operations(cloud::MemoryContainer& device) {
        std::vector<cloud::CloudOperation> result;
        for (const cloud::LoggedCall& call : device.calls()) result.push_back(call.operation);
        return result;
    }
    // The record names of every modifyRecords call, one list per call.
    static std::vector<std::vector<std::string>> savedNames(cloud::MemoryContainer& device) {
        std::vector<std::vector<std::string>> result;
        for (const cloud::LoggedCall& call : device.calls()) {
            if (call.operation != cloud::CloudOperation::modifyRecords) continue;
            std::vector<std::string> names;
            for (const cloud::RecordID& id : call.recordIDs) names.push_back(id.recordName);
            result.push_back(std::move(names));
        }
        return result;
    }

    catalog::LibrarySyncState state() {
        return read([&] { return host_->syncState(); });
    }
};

}  // namespace quillary::cloud_sync::testing
