// Chunk records of originals on the memory cloud: the existence check, the upload of one chunk
// and the download of one original into a real library folder, installed through the real import.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/cloud_sync/tests/support/transfer_fixture.h"
#include "app/document_import/tests/epub_builder.h"

namespace quillary::cloud_sync {
namespace {

namespace fs = std::filesystem;
using catalog::SyncAsset;
using cloud::CloudError;
using library_store::LibraryStore;
using library_store::testing::bookUUID;
using test_support::itemsBelow;

class OriginalChunksTest : public testing::TransferFixture {
protected:
    static std::string digestOf(int n) { return Sha256::hex(toBytes("chunk " + std::to_string(n))); }

    // The number of ids in each records call, in order.
    std::vector<std::size_t> existenceSlices() {
        std::vector<std::size_t> sizes;
        for (const cloud::LoggedCall& call : deviceA().calls()) {
            if (call.operation == Op::records) sizes.push_back(call.recordIDs.size());
        }
        return sizes;
    }
};

TEST_F(OriginalChunksTest, MissingChunksAsksInSlicesOfTwoHundred) {
    CloudSyncController& controller = started(library(1));
    struct Case {
        int digests;
        std::vector<std::size_t> slices;
    };
    for (const Case& c : std::vector<Case>{{0, {}}, {200, {200}}, {201, {200, 1}}, {450, {200, 200, 50}}}) {
        SCOPED_TRACE(c.digests);
        std::vector<std::string> digests;
        for (int n = 0; n < c.digests; ++n) digests.push_back(digestOf(n));
        deviceA().clearCalls();
        const std::set<std::string> missing = run(controller.missingChunks(digests, database()));
        EXPECT_EQ(missing, std::set<std::string>(digests.begin(), digests.end()));
        EXPECT_EQ(existenceSlices(), c.slices);
    }
}

TEST_F(OriginalChunksTest, AStoredRecordIsPresentWhateverItsSize) {
    CloudSyncController& controller = started(library(1));
    putRecord(digestOf(1), 999, toBytes("five!"));
    const std::set<std::string> missing = run(controller.missingChunks({digestOf(1), digestOf(2)}, database()));
    EXPECT_EQ(missing, std::set<std::string>{digestOf(2)});
    // Only "size" travels: no asset is fetched.
    EXPECT_EQ(deviceA().callCount(Op::record), 0U);
}

TEST_F(OriginalChunksTest, AnEntryFailingOtherwiseBesideAnUnknownItemThrowsItsError) {
    CloudSyncController& controller = started(library(1));
    deviceA().failRecord(controller.chunkRecordID(digestOf(2)), CloudError::permissionFailure());
    EXPECT_EQ(failureText(controller.missingChunks({digestOf(1), digestOf(2)}, database())), "permissionFailure");
    // A failing request is thrown as well.
    deviceA().failCall(Op::records, CloudError::networkFailure());
    EXPECT_EQ(failureText(controller.missingChunks({digestOf(1)}, database())), "networkFailure");
}

TEST_F(OriginalChunksTest, UploadChunkChecksTheStoredRecordFirstUnlessKnownMissing) {
    CloudSyncController& controller = started(library(1));
    const Bytes content = toBytes("the chunk's bytes");
    const std::string digest = Sha256::hex(content);
    const std::int64_t size = static_cast<std::int64_t>(content.size());
    const fs::path file = cloudFolder_.path() / "staged";
    document_import::testing::writeBytes(file, content);

    // No entry for the id (an answer that lacks it): saved.
    deviceA().omitFromAnswers(controller.chunkRecordID(digest));
    run(controller.uploadChunk(digest, size, file, database(), false));
    EXPECT_EQ(saved(deviceA()), std::vector<std::string>{digest});
    deviceA().clearFaults();

    // An equal record: only the check, nothing saved.
    deviceA().clearCalls();
    run(controller.uploadChunk(digest, size, file, database(), false));
    EXPECT_EQ(deviceA().callCount(Op::records), 1U);
    EXPECT_EQ(deviceA().callCount(Op::save), 0U);

    // The same digest with another size is no chunk of ours.
    deviceA().clearCalls();
    EXPECT_EQ(failureText(controller.uploadChunk(digest, size + 1, file, database(), false)), invalidAsset());
    EXPECT_EQ(deviceA().callCount(Op::save), 0U);

    // Known missing: saved without a check; the record is there already, and equal.
    deviceA().clearCalls();
    run(controller.uploadChunk(digest, size, file, database(), true));
    EXPECT_EQ(deviceA().callCount(Op::records), 0U);
    EXPECT_EQ(deviceA().callCount(Op::save), 1U);

    // ... but not equal: the save's conflict is thrown as it came.
    EXPECT_EQ(failureText(controller.uploadChunk(digest, size + 1, file, database(), true)), "serverRecordChanged");

    // The check failing otherwise is thrown; nothing saved.
    const std::string other = Sha256::hex(toBytes("other"));
    deviceA().failRecord(controller.chunkRecordID(other), CloudError::permissionFailure());
    deviceA().clearCalls();
    EXPECT_EQ(failureText(controller.uploadChunk(other, size, file, database(), false)), "permissionFailure");
    EXPECT_EQ(deviceA().callCount(Op::save), 0U);
}

TEST_F(OriginalChunksTest, TwoDevicesSavingOneChunkAtOnceBothSucceed) {
    CloudSyncController& controller = started(library(1));
    cloud::MemoryContainer& second = device(folderB);
    const Bytes content = toBytes("shared chunk");
    const std::string digest = Sha256::hex(content);
    const std::int64_t size = static_cast<std::int64_t>(content.size());
    const fs::path file = cloudFolder_.path() / "staged";
    document_import::testing::writeBytes(file, content);

    // Both find the chunk missing; A's save waits while B saves first.
    cloud::CallGate gate = deviceA().hold(Op::save);
    TaskHandle<void> first = spawn(main_, controller.uploadChunk(digest, size, file, database(), false));
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    run(controller.uploadChunk(digest, size, file, second.privateCloudDatabase(), false));
    gate.release();
    main_.runUntil([&] { return first.isDone(); });
    EXPECT_NO_THROW(first.result());
    EXPECT_EQ(saved(deviceA()), std::vector<std::string>{digest});
    EXPECT_EQ(saved(second), std::vector<std::string>{digest});
    EXPECT_TRUE(run(controller.missingChunks({digest}, database())).empty());
}

// ---- Downloads ------------------------------------------------------------------------------------

class OriginalDownloadTest : public OriginalChunksTest {
protected:
    void SetUp() override {
        OriginalChunksTest::SetUp();
        LibraryStore& store = library(2, {1});
        transfers_ = &started(store);
        original_ = document_import::testing::plainPDF(3, "(Downloaded)");
        const std::size_t quarter = original_.size() / 4;
        asset_ = assetOf(original_, {quarter, quarter, quarter});
        ASSERT_EQ(asset_.chunks.size(), 4U);
        putChunks(original_, asset_);
        deviceA().clearCalls();
        ASSERT_TRUE(isUnavailable(book_));
    }
    Task<void> download(SyncAsset asset) {
        return transfers_->downloadOriginal(book_, std::move(asset), database(), generation());
    }
    Task<void> download() { return download(asset_); }

    std::string digest(std::size_t index) const { return asset_.chunks[index].digest; }
    fs::path staged(std::size_t index) const { return downloadFolder(book_) / digest(index); }
    void stage(std::size_t index, const Bytes& bytes) { document_import::testing::writeBytes(staged(index), bytes); }
    Bytes chunk(std::size_t index) const { return chunkBytes(original_, asset_, index); }

    void expectInstalled() {
        EXPECT_EQ(files::readFile(storedFile(book_)), original_);
        EXPECT_FALSE(isUnavailable(book_));
        EXPECT_FALSE(fs::exists(downloadFolder(book_)));
        for (const catalog::SyncAssetChunk& each : asset_.chunks)
            EXPECT_TRUE(syncState().uploadedChunks.contains(each.digest));
    }

    const UUID book_ = bookUUID(1);
    CloudSyncController* transfers_ = nullptr;
    Bytes original_;
    SyncAsset asset_;
};

TEST_F(OriginalDownloadTest, AllChunksFetchedInOrderThenInstalledAndAnnounced) {
    run(download());
    EXPECT_EQ(fetched(deviceA()), (std::vector<std::string>{digest(0), digest(1), digest(2), digest(3)}));
    expectInstalled();
}

TEST_F(OriginalDownloadTest, AnAssetWithoutChunksOrWithABadDigestFailsBeforeAnyFetch) {
    SyncAsset empty = asset_;
    empty.chunks.clear();
    SyncAsset upper = asset_;
    for (char& c : upper.chunks[1].digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SyncAsset traversing = asset_;
    traversing.chunks[0].digest = "../" + traversing.chunks[0].digest.substr(3);
    for (const SyncAsset& asset : {empty, upper, traversing}) {
        EXPECT_EQ(failureText(download(asset)), invalidAsset());
    }
    EXPECT_TRUE(deviceA().calls().empty());
    EXPECT_FALSE(fs::exists(downloadFolder(book_)));
    EXPECT_TRUE(isUnavailable(book_));
}

TEST_F(OriginalDownloadTest, StagedChunksThatDoNotVerifyAreFetchedAgain) {
    stage(0, chunk(0));  // verifies: kept
    Bytes changed = chunk(1);
    changed[0] ^= 1;
    stage(1, changed);  // the right length, another digest
    Bytes longer = chunk(2);
    longer.push_back('x');
    stage(2, longer);                                       // one byte longer
    const Bytes last = chunk(3);
    stage(3, Bytes(last.begin(), last.end() - 1));  // one byte shorter
    run(download());
    EXPECT_EQ(fetched(deviceA()), (std::vector<std::string>{digest(1), digest(2), digest(3)}));
    expectInstalled();
}

TEST_F(OriginalDownloadTest, AfterAFailureAtTheThirdChunkTheRetryFetchesOnlyTheRest) {
    deviceA().failCall(Op::record, CloudError::networkFailure(), 3);
    EXPECT_EQ(failureText(download()), "networkFailure");
    EXPECT_EQ(files::readFile(staged(0)), chunk(0));
    EXPECT_EQ(files::readFile(staged(1)), chunk(1));
    EXPECT_FALSE(fs::exists(staged(2)));
    EXPECT_TRUE(isUnavailable(book_));

    deviceA().clearCalls();
    run(download());
    EXPECT_EQ(fetched(deviceA()), (std::vector<std::string>{digest(2), digest(3)}));
    expectInstalled();
}

TEST_F(OriginalDownloadTest, AnAssembledOriginalSkipsEveryFetch) {
    document_import::testing::writeBytes(downloadFolder(book_) / "source.pdf", original_);
    run(download());
    EXPECT_TRUE(fetched(deviceA()).empty());
    expectInstalled();
}

TEST_F(OriginalDownloadTest, SyncTurnedOffDuringAFetchReturnsRightAfterIt) {
    stage(0, chunk(0));
    cloud::CallGate gate = deviceA().hold(Op::record);
    TaskHandle<void> downloading = spawn(main_, download());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    run(store_->setSyncEnabled(false));
    gate.release();
    main_.runUntil([&] { return downloading.isDone(); });
    EXPECT_NO_THROW(downloading.result());
    EXPECT_EQ(fetched(deviceA()), std::vector<std::string>{digest(1)});
    EXPECT_EQ(files::readFile(staged(0)), chunk(0));
    EXPECT_FALSE(fs::exists(staged(1)));
    EXPECT_FALSE(fs::exists(downloadFolder(book_) / "source.pdf"));
    EXPECT_TRUE(isUnavailable(book_));
}

TEST_F(OriginalDownloadTest, ABookGoneFromTheCatalogMeanwhileStopsBeforeAssembly) {
    cloud::CallGate gate = deviceA().hold(Op::record);
    TaskHandle<void> downloading = spawn(main_, download());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    changeInMemory([&](catalog::Catalog& catalog) {
        erase_if(catalog.books, [&](const catalog::Book& book) { return book.id == book_; });
    });
    gate.release();
    main_.runUntil([&] { return downloading.isDone(); });
    EXPECT_NO_THROW(downloading.result());
    // The chunk loop does not look at the book; the test before assembly does.
    EXPECT_EQ(fetched(deviceA()).size(), 4U);
    EXPECT_FALSE(fs::exists(downloadFolder(book_) / "source.pdf"));
    EXPECT_FALSE(fs::exists(storedFile(book_)));
}

// The deletion removes the staging folder too: the next chunk's copy fails with the file
// system's error, and nothing is installed.
TEST_F(OriginalDownloadTest, ABookDeletedDuringAFetchInstallsNothing) {
    cloud::CallGate gate = deviceA().hold(Op::record);
    TaskHandle<void> downloading = spawn(main_, download());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    EXPECT_TRUE(run(store_->deleteBook(book_)));
    gate.release();
    main_.runUntil([&] { return downloading.isDone(); });
    EXPECT_THROW(downloading.result(), std::system_error);
    EXPECT_EQ(fetched(deviceA()).size(), 1U);
    EXPECT_FALSE(fs::exists(storedFile(book_)));
}

TEST_F(OriginalDownloadTest, OnMobileDataALargeUnapprovedAssetFetchesNothingAndWaits) {
    Bytes large = original_;
    large.resize(CellularDownloads::smallOriginalLimit + 1, ' ');
    const SyncAsset asset = assetOf(large);
    onMain([&] { store_->cellularDownloads().setNetwork(CellularDownloads::Network::cellular); });
    run(download(asset));
    EXPECT_TRUE(fetched(deviceA()).empty());
    const CellularDownloads::Assets pending = read([&] { return store_->cellularDownloads().pending.get(); });
    ASSERT_EQ(pending.size(), 1U);
    EXPECT_EQ(pending.begin()->first, book_);
    EXPECT_EQ(pending.begin()->second, asset);
    EXPECT_TRUE(isUnavailable(book_));
}

// The asset names a format that does not fit the catalog book: the import succeeds, but what it
// makes is not the book's files. Announcing it would make the book count as present while
// opening it fails; installing it would leave a publication's files beside the missing one.
TEST_F(OriginalDownloadTest, AnAssetOfAnotherFormatInstallsNothingAndAnnouncesNothing) {
    namespace doc = document_import::testing;
    const fs::path epub = doc::zipEPUB(folder_.path() / "work", "book", doc::epub3Book({"a.xhtml"}, {"Chapter"}));
    const Bytes bytes = files::readFile(epub);
    const SyncAsset asset = assetOf(bytes, {}, catalog::BookFormat::epub);
    putChunks(bytes, asset);
    const auto booksBefore = itemsBelow(root_ / "Books");
    EXPECT_EQ(failureText(download(asset)), invalidAsset());
    // The book's folder is as before: no publication's files beside the missing PDF.
    EXPECT_EQ(itemsBelow(root_ / "Books"), booksBefore);
    EXPECT_FALSE(fs::exists(storedFile(book_)));
    EXPECT_TRUE(isUnavailable(book_));
    EXPECT_TRUE(fs::exists(downloadFolder(book_)));
}

}  // namespace
}  // namespace quillary::cloud_sync
