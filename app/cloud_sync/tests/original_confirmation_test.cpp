// Confirming a book's original in the cloud before its local copy goes, on virtual time against
// the memory cloud and a real store: what the answer is, which failures pass on, what the checks
// after each wait catch, and the store's removal over it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud_sync/cloud_record_coders.h"
#include "app/cloud_sync/tests/support/transfer_fixture.h"
#include "base/files.h"
#include "core/sync_state/catalog_error.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::cloud_sync {
namespace {

using catalog::SyncAsset;
using cloud::CloudError;
using cloud::CloudOperation;

class OriginalConfirmationTest : public testing::TransferFixture {
protected:
    // Book 1 present here, its original cut into three chunks, each chunk stored in the cloud,
    // the asset recorded as uploaded and the book's record saved in the metadata zone.
    CloudSyncController& confirmedSetUp() {
        library_store::LibraryStore& store = library(1);
        CloudSyncController& controller = started(store);
        // A clean cloud for each case of a table: the zones made again, empty.
        std::vector<cloud::ZoneID> zones = {controller.scope().metadataZone, controller.scope().assetsZone};
        run(database().modifyRecordZones({}, std::move(zones)));
        makeZones(deviceA());
        book_ = store.catalog().books.front();
        bytes_ = originalOf(1);
        asset_ = assetOf(bytes_, {100, 200});
        recordUploadedAsset(book_.id, asset_);
        putChunks(bytes_, asset_);
        putBookRecord(localDocument());
        deviceA().clearCalls();
        return controller;
    }

    catalog::SyncDocument localDocument() { return syncState().documents.at(catalog::bookDocumentID(book_.id)); }
    cloud::RecordID bookRecordID() const {
        return {catalog::bookDocumentID(book_.id), controller_->scope().metadataZone};
    }
    // The book's record saved (over the one there, if any) from `document`.
    void putBookRecord(const catalog::SyncDocument& document, cloud::MemoryContainer* device = nullptr) {
        cloud::Database& into = (device ? *device : deviceA()).privateCloudDatabase();
        cloud::Record record = CloudSyncController::makeLibraryItem(bookRecordID(), encodeCloudPayload(document),
                                                                    catalog::LibrarySyncState::create());
        const std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>> there =
            run(into.records({bookRecordID()}, std::nullopt));
        if (const auto found = there.find(bookRecordID()); found != there.end() && found->second.succeeded())
            record.changeTag = found->second.value().changeTag;
        run(into.save(std::move(record)));
    }
    // The local document with another asset, as another device's replacement would bring it.
    catalog::SyncDocument replacedDocument() {
        catalog::SyncDocument document = localDocument();
        catalog::LibrarySyncState other = catalog::LibrarySyncState::create();
        other.documents.insert_or_assign(document.id, document);
        other.counter = 10'000;
        other.setEncodedField(assetOf(originalOf(2)), "asset", document.id);
        return other.documents.at(document.id);
    }
    cloud::RecordID chunkID(std::size_t index) const {
        return controller_->chunkRecordID(asset_.chunks.at(index).digest);
    }
    void deleteRecord(const cloud::RecordID& id) {
        run(database().modifyRecords({}, {id}, cloud::SavePolicy::ifServerRecordUnchanged, false));
    }
    // The record names the device fetched whole, and whether it wrote anything.
    bool wroteNothing(cloud::MemoryContainer& device) {
        for (const cloud::LoggedCall& call : device.calls()) {
            if (call.operation == Op::save || call.operation == Op::modifyRecords ||
                call.operation == Op::modifyRecordZones || call.operation == Op::saveSubscription)
                return false;
        }
        return true;
    }
    static std::string unconfirmed() { return CloudFileError::unconfirmedOriginal().what(); }
    template <class T>
    static std::exception_ptr errorOf(const TaskHandle<T>& handle) {
        try {
            handle.result();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // The store removes downloads through this controller, its sync status current.
    void serveStore(CloudSyncController& controller) {
        onMain([&] {
            // Not owned: the fixture's controller outlives the store's use of it.
            library_store::testing::internals(*store_).cloud =
                std::shared_ptr<library_store::LibraryCloudService>(std::shared_ptr<void>(), &controller);
            host_->setCloudStatus(CloudSyncStatus::current);
        });
    }
    void TearDown() override {
        if (store_) onMain([&] { library_store::testing::internals(*store_).cloud.reset(); });
        TransferFixture::TearDown();
    }

    catalog::Book book_;
    Bytes bytes_;
    SyncAsset asset_;
};

TEST_F(OriginalConfirmationTest, EverythingInPlaceAnswersTheLocalAssetAndWritesNothing) {
    CloudSyncController& controller = confirmedSetUp();
    const std::int64_t revision = store_->revision().get();
    const catalog::LibrarySyncState before = syncState();

    EXPECT_EQ(run(controller.confirmOriginalInCloud(book_)), asset_);
    std::vector<Op> operations;
    for (const cloud::LoggedCall& call : deviceA().calls()) operations.push_back(call.operation);
    EXPECT_EQ(operations,
              (std::vector<Op>{Op::accountStatus, Op::userRecordID, Op::allRecordZones, Op::record, Op::record,
                               Op::record, Op::record, Op::allRecordZones, Op::userRecordID, Op::record}));
    const std::string book = catalog::bookDocumentID(book_.id);
    EXPECT_EQ(fetched(deviceA()), (std::vector<std::string>{book, asset_.chunks[0].digest, asset_.chunks[1].digest,
                                                            asset_.chunks[2].digest, book}));
    EXPECT_TRUE(wroteNothing(deviceA()));
    EXPECT_EQ(store_->revision().get(), revision);
    EXPECT_EQ(syncState(), before);
    EXPECT_EQ(files::readFile(storedFile(book_.id)), bytes_);
    EXPECT_FALSE(std::filesystem::exists(downloadFolder(book_.id)));
}

TEST_F(OriginalConfirmationTest, TheCloudsAndTheFileChecksErrorsPassOnUnchanged) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string thrown;
    };
    const std::vector<Case> cases = {
        {"a missing chunk record", [this] { deleteRecord(chunkID(1)); }, "unknownItem"},
        {"a missing book record", [this] { deleteRecord(bookRecordID()); }, "unknownItem"},
        {"bytes that do not hash to the record's name",
         [this] {
             Bytes other = chunkBytes(bytes_, asset_, 2);
             other.front() ^= 0x01;
             deleteRecord(chunkID(2));
             putRecord(asset_.chunks[2].digest, asset_.chunks[2].size, other);
         },
         invalidAsset()},
        {"a chunk fetch failing", [this] { deviceA().failRecord(chunkID(0), CloudError::networkFailure()); },
         "networkFailure"},
        {"a book record that is no library record",
         [this] {
             cloud::Record record = run(database().record(bookRecordID(), true));
             record.set("version", std::int64_t{2});
             run(database().save(std::move(record)));
         },
         catalog::CatalogError::unsupportedVersion().what()},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        CloudSyncController& controller = confirmedSetUp();
        each.fault();
        deviceA().clearCalls();
        EXPECT_EQ(failureText(controller.confirmOriginalInCloud(book_)), each.thrown);
        EXPECT_TRUE(wroteNothing(deviceA()));
        deviceA().clearFaults();
    }
}

TEST_F(OriginalConfirmationTest, WhatTheCloudHoldsMustBeTheSameOriginalSavedAndAlive) {
    struct Case {
        const char* name;
        std::function<void()> fault;
    };
    const std::vector<Case> cases = {
        {"a size field that disagrees with correct bytes",
         [this] {
             const catalog::SyncAssetChunk& chunk = asset_.chunks[1];
             deleteRecord(chunkID(1));
             putRecord(chunk.digest, chunk.size + 1, chunkBytes(bytes_, asset_, 1));
         }},
        {"a chunk record of another type",
         [this] {
             cloud::Record record = run(database().record(chunkID(0), true));
             deleteRecord(chunkID(0));
             record.recordType = "OriginalCover";
             record.changeTag.reset();
             run(database().save(std::move(record)));
         }},
        {"a chunk record without its bytes",
         [this] {
             cloud::Record record = run(database().record(chunkID(2), true));
             record.fields.erase("bytes");
             run(database().save(std::move(record)));
         }},
        {"a chunk record never saved (no change tag)", [this] { deviceA().untagInAnswers(chunkID(1)); }},
        {"a book record never saved (no change tag)", [this] { deviceA().untagInAnswers(bookRecordID()); }},
        {"a tombstoned book record",
         [this] {
             catalog::SyncDocument document = localDocument();
             document.tombstone = catalog::SyncClock{10'000, "other-device"};
             putBookRecord(document);
         }},
        {"a book record with another asset", [this] { putBookRecord(replacedDocument()); }},
        {"a book record without an asset",
         [this] {
             catalog::SyncDocument document = localDocument();
             document.fields.erase("asset");
             putBookRecord(document);
         }},
        {"the assets zone gone",
         [this] {
             std::vector<cloud::ZoneID> gone = {controller_->scope().assetsZone};
             run(database().modifyRecordZones({}, std::move(gone)));
         }},
        {"the library bound to no account",
         [this] { run(host_->updateSyncState([](catalog::LibrarySyncState& state) { state.accountID.reset(); })); }},
        {"no asset in the local document",
         [this] {
             run(host_->updateSyncState([&](catalog::LibrarySyncState& state) {
                 state.documents.at(catalog::bookDocumentID(book_.id)).fields.erase("asset");
             }));
         }},
        {"sync off", [this] { run(host_->setSyncEnabled(false)); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        CloudSyncController& controller = confirmedSetUp();
        each.fault();
        deviceA().clearCalls();
        EXPECT_EQ(failureText(controller.confirmOriginalInCloud(book_)), unconfirmed());
        EXPECT_TRUE(wroteNothing(deviceA()));
        deviceA().signIn("account");
        deviceA().clearFaults();
        main_.runReady();
    }
}

TEST_F(OriginalConfirmationTest, NoRequestIsMadeForALibraryUnboundOrAControllerNotStarted) {
    struct Case {
        const char* name;
        bool bound;
        bool started;
    };
    for (const Case& each : {Case{"unbound", false, true}, Case{"not started", true, false}}) {
        SCOPED_TRACE(each.name);
        library_store::LibraryStore& store = library(1);
        CloudSyncController& controller = each.started ? started(store) : makeController(store);
        const catalog::Book book = store.catalog().books.front();
        const SyncAsset asset = assetOf(originalOf(1));
        recordUploadedAsset(book.id, asset);
        if (!each.bound) run(host_->updateSyncState([](catalog::LibrarySyncState& state) { state.accountID.reset(); }));
        deviceA().clearCalls();
        EXPECT_EQ(failureText(controller.confirmOriginalInCloud(book)), unconfirmed());
        EXPECT_TRUE(deviceA().calls().empty());
    }
}

TEST_F(OriginalConfirmationTest, AnAssetReplacedWhileTheChunksAreReadIsSeenAtTheSecondLook) {
    CloudSyncController& controller = confirmedSetUp();
    cloud::MemoryContainer& other = device("/srv/sync/other-device", "account");
    cloud::CallGate first = deviceA().hold(Op::allRecordZones);
    TaskHandle<SyncAsset> check = spawn(main_, controller.confirmOriginalInCloud(book_));
    main_.runReady();
    ASSERT_TRUE(first.isHolding());
    // The second listing comes after every chunk was fetched and verified.
    cloud::CallGate second = deviceA().hold(Op::allRecordZones);
    first.release();
    main_.runUntil([&] { return second.isHolding() || check.isDone(); });
    ASSERT_TRUE(second.isHolding());
    EXPECT_EQ(fetched(deviceA()).size(), 1 + asset_.chunks.size());

    putBookRecord(replacedDocument(), &other);
    second.release();
    main_.runUntil([&] { return check.isDone(); });
    EXPECT_EQ(textOf(errorOf(check)), unconfirmed());
}

TEST_F(OriginalConfirmationTest, ASignInOrSyncTurnedOffDuringTheCheckFailsAtTheNextCheckPoint) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"another account signed in", [this] { deviceA().signIn("other"); }},
        {"sync turned off", [this] { run(host_->setSyncEnabled(false)); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        CloudSyncController& controller = confirmedSetUp();
        cloud::CallGate listing = deviceA().hold(Op::allRecordZones);
        TaskHandle<SyncAsset> check = spawn(main_, controller.confirmOriginalInCloud(book_));
        main_.runReady();
        ASSERT_TRUE(listing.isHolding());
        each.change();
        main_.runReady();
        listing.release();
        main_.runUntil([&] { return check.isDone(); });
        EXPECT_EQ(textOf(errorOf(check)), unconfirmed());
        EXPECT_TRUE(fetched(deviceA()).empty()) << "no record fetched after the check point";
        deviceA().signIn("account");
        main_.runReady();
    }
}

}  // namespace
}  // namespace quillary::cloud_sync

namespace quillary::cloud_sync {
namespace {

TEST_F(OriginalConfirmationTest, TheStoresRemovalGoesOnlyWhenEveryChunkIsInTheCloud) {
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "every chunk there" : "one chunk missing");
        CloudSyncController& controller = confirmedSetUp();
        if (!complete) deleteRecord(chunkID(2));
        deviceA().clearCalls();
        serveStore(controller);
        const catalog::Catalog before = store_->catalog();

        EXPECT_EQ(run(store_->removeDownload(book_.id)), complete);
        EXPECT_EQ(std::filesystem::exists(storedFile(book_.id)), !complete);
        EXPECT_EQ(isUnavailable(book_.id), complete);
        EXPECT_EQ(store_->catalog().removedDownloads.contains(book_.id), complete);
        EXPECT_EQ(store_->catalog().books, before.books) << "the book stays in the library";
        if (!complete) {
            EXPECT_EQ(files::readFile(storedFile(book_.id)), bytes_);
            EXPECT_EQ(store_->catalog().syncState, before.syncState);
        }
        EXPECT_TRUE(wroteNothing(deviceA()));
        onMain([&] { library_store::testing::internals(*store_).cloud.reset(); });
    }
}

}  // namespace
}  // namespace quillary::cloud_sync
