// The collection step on the memory cloud over a real store, on the store's pinned clock: when
// released chunks are deleted, in which requests, and what is recorded of each run.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cloud_sync/tests/support/transfer_fixture.h"

namespace quillary::cloud_sync {
namespace {

using catalog::LibrarySyncState;
using catalog::SyncAsset;
using catalog::SyncAssetChunk;
using cloud::CloudError;
using library_store::LibraryStore;
using library_store::testing::bookUUID;

constexpr double day = CloudSyncController::chunkGracePeriod;

class ChunkCollectionTest : public testing::TransferFixture {
protected:
    Task<void> collect() { return controller_->collectUnreferencedChunks(database(), generation()); }

    // A started controller over `count` books whose sync has succeeded once.
    LibraryStore& succeeded(int count = 2) {
        LibraryStore& store = library(count);
        started(store);
        changeState([&](LibrarySyncState& state) { state.lastSuccess = clock_.now(); });
        return store;
    }

    void changeState(std::function<void(LibrarySyncState&)> change) { run(host_->updateSyncState(std::move(change))); }

    // A digest of its own for n, as the real ones look (64 lower-case hexadecimal characters).
    static std::string digestOf(int n) {
        return Sha256::hex(Bytes{static_cast<std::uint8_t>(n % 256), 7, 1, 7, static_cast<std::uint8_t>(n / 256)});
    }

    // A chunk record of digest n in the cloud.
    void putChunk(const std::string& digest) { putRecord(digest, 3, Bytes{1, 2, 3}); }
    bool inCloud(const std::string& digest) {
        const std::set<std::string> missing = run(controller_->missingChunks({digest}, database()));
        return missing.empty();
    }

    // Book n's original recorded as uploaded, its chunks in the cloud.
    SyncAsset uploadedOriginal(int n) {
        const Bytes bytes = originalOf(n);
        const SyncAsset asset = assetOf(bytes, {bytes.size() / 2});
        putChunks(bytes, asset);
        recordUploadedAsset(bookUUID(n), asset);
        return asset;
    }
    static std::vector<std::string> digestsOf(const SyncAsset& asset) {
        std::vector<std::string> digests;
        for (const SyncAssetChunk& chunk : asset.chunks) digests.push_back(chunk.digest);
        std::sort(digests.begin(), digests.end());
        return digests;
    }
    void tombstone(int n) {
        changeState([n](LibrarySyncState& state) { state.deleteDocument(catalog::bookDocumentID(bookUUID(n))); });
    }

    // The record names of each deletion request, in order.
    std::vector<std::vector<std::string>> deletions() {
        std::vector<std::vector<std::string>> result;
        for (const cloud::LoggedCall& call : deviceA().calls()) {
            if (call.operation != Op::modifyRecords) continue;
            std::vector<std::string> names;
            for (const cloud::RecordID& id : call.deletedRecordIDs) {
                EXPECT_EQ(id.zoneID, controller_->scope().assetsZone);
                names.push_back(id.recordName);
            }
            EXPECT_TRUE(call.recordIDs.empty()) << "a collection saves nothing";
            result.push_back(std::move(names));
        }
        return result;
    }
    static std::map<std::string, Date> since(const LibrarySyncState& state) {
        return state.unreferencedSince.value_or(std::map<std::string, Date>());
    }

    // `count` retired covers whose first-seen date lies a day back; the digests in ascending order.
    std::vector<std::string> expiredCovers(int count) {
        std::vector<std::string> digests;
        for (int n = 0; n < count; ++n) digests.push_back(digestOf(n));
        std::sort(digests.begin(), digests.end());
        const Date seen = clock_.now().addingSeconds(-day);
        changeState([&](LibrarySyncState& state) {
            // Uploaded first: an upload takes a digest out of the waiting ones.
            for (const std::string& digest : digests) state.markChunkUploaded(digest);
            state.retiredCovers = std::set<std::string>(digests.begin(), digests.end());
            std::map<std::string, Date> dates;
            for (const std::string& digest : digests) dates.emplace(digest, seen);
            state.unreferencedSince = dates;
        });
        return digests;
    }
};

TEST_F(ChunkCollectionTest, BeforeAFirstSuccessNothingIsDeletedOrSaved) {
    LibraryStore& store = library(2);
    started(store);
    const SyncAsset asset = uploadedOriginal(1);
    tombstone(1);
    changeState([](LibrarySyncState& state) { state.retiredCovers = std::set<std::string>{digestOf(1)}; });
    ASSERT_FALSE(syncState().lastSuccess);
    const std::int64_t revision = savedRevision();
    deviceA().clearCalls();
    clock_.advance(10 * day);

    EXPECT_EQ(failureText(collect()), "");
    EXPECT_TRUE(deviceA().calls().empty());
    EXPECT_FALSE(syncState().unreferencedSince);
    EXPECT_EQ(savedRevision(), revision);
    for (const std::string& digest : digestsOf(asset)) EXPECT_TRUE(inCloud(digest));
}

TEST_F(ChunkCollectionTest, ADeletedBooksChunksGoAfterExactlyADay) {
    succeeded();
    const SyncAsset asset = uploadedOriginal(1);
    const std::vector<std::string> chunks = digestsOf(asset);
    tombstone(1);
    deviceA().clearCalls();
    const Date released = clock_.now();

    run(collect());
    EXPECT_TRUE(deletions().empty()) << "a chunk first seen in a run is not expired in it";
    std::map<std::string, Date> expected;
    for (const std::string& digest : chunks) expected.emplace(digest, released);
    EXPECT_EQ(since(syncState()), expected);

    {
        SCOPED_TRACE("86,399 s later: nothing deleted, nothing saved");
        clock_.advance(day - 1);
        const std::int64_t revision = savedRevision();
        run(collect());
        EXPECT_TRUE(deletions().empty());
        EXPECT_EQ(savedRevision(), revision);
        EXPECT_EQ(since(syncState()), expected);
    }
    {
        SCOPED_TRACE("86,400 s later: deleted in one request, in ascending order, and recorded");
        clock_.advance(1);
        run(collect());
        EXPECT_EQ(deletions(), std::vector<std::vector<std::string>>{chunks});
        for (const std::string& digest : chunks) EXPECT_FALSE(inCloud(digest));
        const LibrarySyncState state = syncState();
        EXPECT_TRUE(since(state).empty());
        EXPECT_EQ(state.collectedChunks, std::set<std::string>(chunks.begin(), chunks.end()));
        for (const std::string& digest : chunks) EXPECT_FALSE(state.uploadedChunks.contains(digest));
    }
    {
        SCOPED_TRACE("collected chunks are no candidates any more");
        deviceA().clearCalls();
        clock_.advance(2 * day);
        const std::int64_t revision = savedRevision();
        run(collect());
        EXPECT_TRUE(deletions().empty());
        EXPECT_EQ(savedRevision(), revision);
    }
}

TEST_F(ChunkCollectionTest, TheSameFileAddedAgainWithinTheDayKeepsItsRecords) {
    succeeded(2);
    const SyncAsset asset = uploadedOriginal(1);
    tombstone(1);
    run(collect());
    ASSERT_EQ(since(syncState()).size(), asset.chunks.size());

    // Book 2 is the same file, added again before the day is over.
    clock_.advance(day / 2);
    recordAsset(bookUUID(2), asset);
    run(collect());
    EXPECT_FALSE(syncState().unreferencedSince);

    clock_.advance(day);
    deviceA().clearCalls();
    run(collect());
    EXPECT_TRUE(deletions().empty());
    for (const std::string& digest : digestsOf(asset)) EXPECT_TRUE(inCloud(digest));
    EXPECT_FALSE(syncState().collectedChunks);
}

TEST_F(ChunkCollectionTest, AReplacedCoverIsCollectedUnlessALiveBookStillShowsIt) {
    succeeded(2);
    const std::string replaced = digestOf(1);
    const std::string shared = digestOf(2);
    putChunk(replaced);
    putChunk(shared);
    // Book 2 still shows the cover book 1 replaced.
    changeState([&](LibrarySyncState& state) {
        state.retiredCovers = std::set<std::string>{replaced, shared};
        state.setEncodedField(SyncAssetChunk{shared, 3}, "cover", catalog::bookDocumentID(bookUUID(2)));
    });
    run(collect());
    EXPECT_EQ(since(syncState()), (std::map<std::string, Date>{{replaced, clock_.now()}}));

    clock_.advance(day);
    run(collect());
    EXPECT_FALSE(inCloud(replaced));
    EXPECT_TRUE(inCloud(shared));
    EXPECT_EQ(syncState().retiredCovers, std::set<std::string>{shared});

    // Book 2's cover changes too: the last retired cover goes, and the set with it.
    changeState([&](LibrarySyncState& state) {
        state.setEncodedField(SyncAssetChunk{digestOf(3), 3}, "cover", catalog::bookDocumentID(bookUUID(2)));
    });
    run(collect());
    clock_.advance(day);
    run(collect());
    EXPECT_FALSE(inCloud(shared));
    const LibrarySyncState state = syncState();
    EXPECT_FALSE(state.retiredCovers);
    EXPECT_TRUE(since(state).empty());
    EXPECT_EQ(state.collectedChunks, (std::set<std::string>{replaced, shared}));
}

TEST_F(ChunkCollectionTest, ExpiredChunksGoInRequestsOf200InAscendingOrder) {
    succeeded();
    const std::vector<std::string> digests = expiredCovers(450);
    // Some records are there, the others gone already (another device collected them): both count.
    for (std::size_t i = 0; i < digests.size(); i += 7) putChunk(digests[i]);
    // One record refuses: it waits for a later pass.
    const std::string refusing = digests[301];
    deviceA().failRecord(controller_->chunkRecordID(refusing), CloudError::permissionFailure());
    deviceA().clearCalls();

    run(collect());
    const std::vector<std::vector<std::string>> requests = deletions();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0], std::vector<std::string>(digests.begin(), digests.begin() + 200));
    EXPECT_EQ(requests[1], std::vector<std::string>(digests.begin() + 200, digests.begin() + 400));
    EXPECT_EQ(requests[2], std::vector<std::string>(digests.begin() + 400, digests.end()));
    for (std::size_t i = 0; i < digests.size(); i += 7) {
        if (digests[i] != refusing) {
            EXPECT_FALSE(inCloud(digests[i]));
        }
    }

    LibrarySyncState state = syncState();
    std::set<std::string> collected(digests.begin(), digests.end());
    collected.erase(refusing);
    EXPECT_EQ(state.collectedChunks, collected);
    EXPECT_EQ(since(state).size(), 1U);
    EXPECT_TRUE(since(state).contains(refusing));
    EXPECT_TRUE(state.uploadedChunks.contains(refusing));
    EXPECT_EQ(state.retiredCovers, std::set<std::string>{refusing});

    // The next run tries it again, alone.
    deviceA().clearFaults();
    deviceA().clearCalls();
    run(collect());
    EXPECT_EQ(deletions(), std::vector<std::vector<std::string>>{{refusing}});
    state = syncState();
    EXPECT_TRUE(since(state).empty());
    EXPECT_FALSE(state.retiredCovers);
    EXPECT_EQ(state.collectedChunks->size(), 450U);
}

TEST_F(ChunkCollectionTest, ANetworkFailureRecordsNothingAndTheNextRunRepeatsTheFirstBatch) {
    succeeded();
    const std::vector<std::string> digests = expiredCovers(450);
    for (const std::string& digest : digests) putChunk(digest);
    deviceA().failCall(Op::modifyRecords, CloudError::networkFailure(), 2);
    deviceA().clearCalls();

    EXPECT_EQ(failureText(collect()), "networkFailure");
    EXPECT_EQ(deletions().size(), 2U);
    LibrarySyncState state = syncState();
    EXPECT_FALSE(state.collectedChunks);
    EXPECT_EQ(since(state).size(), 450U);
    EXPECT_FALSE(inCloud(digests[0]));
    EXPECT_TRUE(inCloud(digests[200]));

    deviceA().clearCalls();
    run(collect());
    const std::vector<std::vector<std::string>> requests = deletions();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0], std::vector<std::string>(digests.begin(), digests.begin() + 200));
    for (const std::string& digest : digests) EXPECT_FALSE(inCloud(digest));
    state = syncState();
    EXPECT_EQ(state.collectedChunks, std::set<std::string>(digests.begin(), digests.end()));
    EXPECT_TRUE(since(state).empty());
}

TEST_F(ChunkCollectionTest, SyncTurnedOffBetweenBatchesEndsQuietly) {
    succeeded();
    const std::vector<std::string> digests = expiredCovers(450);
    deviceA().clearCalls();
    cloud::CallGate gate = deviceA().hold(Op::modifyRecords);
    TaskHandle<void> collecting = spawn(main_, collect());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());

    run(host_->setSyncEnabled(false));
    gate.release();
    main_.runReady();
    ASSERT_TRUE(collecting.isDone());
    collecting.result();  // ended without an error
    EXPECT_EQ(deletions().size(), 1U);
    const LibrarySyncState state = syncState();
    EXPECT_FALSE(state.collectedChunks);
    EXPECT_EQ(since(state).size(), 450U);
}

TEST_F(ChunkCollectionTest, TheScanOfTheDocumentsRunsOnTheBackgroundExecutor) {
    ManualExecutor background;
    background_ = &background;
    const auto finish = [&](const TaskHandle<void>& running) {
        while (!running.isDone() && main_.runReady() + background.runReady() > 0) {}
    };
    {
        SCOPED_TRACE("the run waits for the scan");
        succeeded();
        const std::vector<std::string> expired = expiredCovers(3);
        deviceA().clearCalls();
        const std::int64_t revision = savedRevision();
        TaskHandle<void> running = spawn(main_, collect());
        main_.runReady();
        EXPECT_FALSE(running.isDone());
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_EQ(savedRevision(), revision);
        EXPECT_GT(background.runReady(), 0U);
        finish(running);
        ASSERT_TRUE(running.isDone());
        EXPECT_NO_THROW(running.result());
        EXPECT_EQ(deletions(), std::vector<std::vector<std::string>>{expired});
        EXPECT_EQ(syncState().collectedChunks, std::set<std::string>(expired.begin(), expired.end()));
    }
    onMain([&] { controller_.reset(); });
    main_.runReady();
    {
        SCOPED_TRACE("the controller goes during the scan");
        succeeded();
        expiredCovers(3);
        uploadedOriginal(2);
        tombstone(2);
        deviceA().clearCalls();
        const std::int64_t revision = savedRevision();
        TaskHandle<void> running = spawn(main_, collect());
        main_.runReady();
        onMain([&] { controller_.reset(); });
        finish(running);
        ASSERT_TRUE(running.isDone());
        EXPECT_NO_THROW(running.result());
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_EQ(savedRevision(), revision) << "the new chunks' dates are not saved either";
        EXPECT_FALSE(syncState().collectedChunks);
    }
}

TEST_F(ChunkCollectionTest, AFailingSaveOfTheDatesEndsTheRunBeforeAnyDeletion) {
    succeeded();
    const std::vector<std::string> expired = expiredCovers(3);
    uploadedOriginal(2);
    tombstone(2);
    changeInMemory([](catalog::Catalog& catalog) { catalog.removedDownloads[bookUUID(9)] = unwritableRecord(); });
    deviceA().clearCalls();

    EXPECT_NE(failureText(collect()), "");
    EXPECT_TRUE(deletions().empty());

    changeInMemory([](catalog::Catalog& catalog) { catalog.removedDownloads.erase(bookUUID(9)); });
    run(collect());
    EXPECT_EQ(deletions(), std::vector<std::vector<std::string>>{expired});
}

}  // namespace
}  // namespace quillary::cloud_sync
