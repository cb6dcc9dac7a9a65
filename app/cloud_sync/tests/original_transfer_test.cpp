// The original step of a pass on the memory cloud over a real store: which books it takes and in
// which order, what each turn does, and how failures end the turn or the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cloud_sync/tests/support/transfer_fixture.h"

namespace quillary::cloud_sync {
namespace {

namespace fs = std::filesystem;
using catalog::SyncAsset;
using cloud::CloudError;
using library_store::LibraryStore;
using library_store::testing::bookUUID;
using library_store::testing::makeBook;

// Runs the controller's transferOriginals against a real store and an in-memory cloud, then reads
// the outcome from three places: claims_ (the order in which books were taken), the device's call
// log (chunks saved or fetched) and the store's sync state (assets recorded, documents pending). A
// test builds a library, seeds assets or cloud records, runs transfer() and compares. Book n has a
// fixed id and original, so expectations are lists of book numbers turned into ids or digests. To
// step in mid-run, a test holds a cloud call, the workers or an executor, changes the store, then
// lets the run go on.
class OriginalTransferTest : public testing::TransferFixture {
protected:
    // Dereferences controller_ as soon as it is called, so a controller must have been made first,
    // by started() or makeController().
    Task<void> transfer() { return controller_->transferOriginals(database(), generation()); }

    static UUID id(int n) { return bookUUID(n); }
    // Keeps the order given, because the result is compared with claims_, where the order of the
    // claims is what counts.
    static std::vector<UUID> ids(const std::vector<int>& numbers) {
        std::vector<UUID> result;
        for (int n : numbers) result.push_back(id(n));
        return result;
    }
    // The one chunk of book n's original (they are all small).
    static std::string digestOf(int n) { return Sha256::hex(originalOf(n)); }
    static std::vector<std::string> digests(const std::vector<int>& numbers) {
        std::vector<std::string> result;
        for (int n : numbers) result.push_back(digestOf(n));
        return result;
    }

    // Nullopt when the book has no document at all, so a test can expect "no asset" without first
    // checking for a document. The state is held in a local, which keeps the iterator valid until
    // the field is decoded.
    std::optional<SyncAsset> assetOfDocument(int n) {
        const catalog::LibrarySyncState state = syncState();
        const auto found = state.documents.find(catalog::bookDocumentID(id(n)));
        if (found == state.documents.end()) return std::nullopt;
        return found->second.decodedField<SyncAsset>("asset");
    }
    // The claims held at this moment. claims_ is different: it keeps a claim in its list after the
    // book has been given back.
    std::set<UUID> claimed() {
        return read([&] { return store_->transferringBookIDs().get(); });
    }

    // A library of its own for the next part of a test.
    void restart() {
        // The controller goes first and the main executor is then drained, so that work the old
        // controller left queued cannot add to claims_ after it is cleared for the next part.
        onMain([&] { controller_.reset(); });
        main_.runReady();
        claims_.clear();
        held_.clear();
    }

    // Finds a book by its position, not its id: {3, 20} sets books[2]. It must therefore run
    // before a test reorders the catalog.
    static void setAddedAt(catalog::Catalog& catalog, const std::vector<std::pair<int, double>>& dates) {
        for (const auto& [n, seconds] : dates) catalog.books[static_cast<std::size_t>(n - 1)].addedAt = Date(seconds);
    }
};

TEST_F(OriginalTransferTest, NothingToDoMakesNoRequestAndClaimsNothing) {
    {
        SCOPED_TRACE("an empty library");
        started(library(0));
        EXPECT_EQ(failureText(transfer()), "");
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_TRUE(claims_.empty());
    }
    restart();
    {
        SCOPED_TRACE("every book settled");
        // 1: present, every chunk recorded as uploaded; 2: present, an asset without chunks;
        // 3: missing without an asset.
        LibraryStore& store = library(3, {3});
        started(store);
        recordUploadedAsset(id(1), assetOf(originalOf(1)));
        SyncAsset empty = assetOf(originalOf(2));
        // With no chunks there is nothing to upload, so book 2 counts as settled although no chunk
        // of it was recorded as uploaded.
        empty.chunks.clear();
        recordAsset(id(2), empty);
        // Drops any requests made while the assets were recorded, so that the log holds those of
        // the run alone.
        deviceA().clearCalls();
        EXPECT_EQ(failureText(transfer()), "");
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_TRUE(claims_.empty());
    }
}

// Book 1 is settled by its uploaded chunks, and book 3 has neither a file here nor an asset to
// download. Only book 2 is left, and a successful turn leaves its asset and chunk recorded, its
// claim given back and its staging folder removed.
TEST_F(OriginalTransferTest, SettledBooksAreNeverClaimedBesideOneThatNeedsAnUpload) {
    started(library(3, {3}));
    recordUploadedAsset(id(1), assetOf(originalOf(1)));
    run(transfer());
    EXPECT_EQ(claims_, ids({2}));
    EXPECT_EQ(saved(deviceA()), digests({2}));
    EXPECT_EQ(assetOfDocument(2), assetOf(originalOf(2)));
    EXPECT_TRUE(syncState().uploadedChunks.contains(digestOf(2)));
    EXPECT_TRUE(claimed().empty());
    EXPECT_FALSE(fs::exists(uploadFolder(id(2))));
}

// The start-of-run scan (which books are settled) reads every book's document: it runs on the
// background executor, the main one free meanwhile, and the run goes on only if the controller does.
TEST_F(OriginalTransferTest, TheStartOfRunScanRunsOnTheBackgroundExecutor) {
    // An executor the test turns by hand: the scan stays queued until background.runReady() is
    // called, which makes the state before and after it observable.
    ManualExecutor background;
    background_ = &background;
    // Turns both executors until the run is done or neither had anything to run. The counts are
    // added, so both get a turn on each pass, and a stuck run ends the loop and fails the isDone()
    // check instead of hanging.
    const auto finish = [&](const TaskHandle<void>& running) {
        while (!running.isDone() && main_.runReady() + background.runReady() > 0) {}
    };
    {
        SCOPED_TRACE("the run waits for the scan");
        started(library(3, {3}));
        recordUploadedAsset(id(1), assetOf(originalOf(1)));
        deviceA().clearCalls();
        TaskHandle<void> running = spawn(main_, transfer());
        main_.runReady();
        EXPECT_FALSE(running.isDone());
        EXPECT_TRUE(claims_.empty());
        EXPECT_TRUE(deviceA().calls().empty());
        // More than zero means that the scan really was queued on the background executor, and
        // that the main one had not done it already.
        EXPECT_GT(background.runReady(), 0U);
        finish(running);
        ASSERT_TRUE(running.isDone());
        EXPECT_NO_THROW(running.result());
        EXPECT_EQ(claims_, ids({2}));
        EXPECT_EQ(saved(deviceA()), digests({2}));
    }
    restart();
    {
        SCOPED_TRACE("the controller goes during the scan");
        started(library(2));
        TaskHandle<void> running = spawn(main_, transfer());
        main_.runReady();
        // The scan is still outstanding when the controller is destroyed. The run must then end
        // quietly, without an error and without having claimed a book.
        onMain([&] { controller_.reset(); });
        finish(running);
        ASSERT_TRUE(running.isDone());
        EXPECT_NO_THROW(running.result());
        EXPECT_TRUE(claims_.empty());
        EXPECT_TRUE(claimed().empty());
        EXPECT_TRUE(saved(deviceA()).empty());
    }
}

// The priority book, then books missing here oldest first, then the other uploads oldest first.
// The downloads fail (their chunks are nowhere): each is the book's own failure, the run goes on
// and throws the first at the end.
TEST_F(OriginalTransferTest, ThePriorityBookFirstThenMissingBooksOldestFirstThenTheOthers) {
    // Book 5 is the priority and goes first although it was added last (40). Of the missing books,
    // 3 (20) goes before 2 (30). Of the remaining uploads, 4 (5) goes before 1 (10). That gives 5,
    // 3, 2, 4, 1.
    CloudSyncController& controller = started(library(5, {2, 3}, [](catalog::Catalog& catalog) {
        setAddedAt(catalog, {{1, 10}, {2, 30}, {3, 20}, {4, 5}, {5, 40}});
    }));
    recordAsset(id(2), assetOf(originalOf(2)));
    recordAsset(id(3), assetOf(originalOf(3)));
    onMain([&] { controller.setPriorityBook(id(5)); });
    // Lets anything that setting the priority queued run before the log is cleared, so that it is
    // not counted with the run.
    main_.runReady();
    deviceA().clearCalls();
    EXPECT_EQ(failureText(transfer()), "unknownItem");
    EXPECT_EQ(claims_, ids({5, 3, 2, 4, 1}));
    EXPECT_EQ(saved(deviceA()), digests({5, 4, 1}));
    EXPECT_EQ(fetched(deviceA()), digests({3, 2}));  // each download failed at its first chunk
    EXPECT_TRUE(claimed().empty());
    EXPECT_TRUE(isUnavailable(id(2)));
}

// Books 2 and 3 share the date 50, so only their catalog position can order them. Book 1 is older
// (10) but still comes last, since it is an upload and the missing books go first.
TEST_F(OriginalTransferTest, BooksTheOrderDoesNotTellApartGoInCatalogOrder) {
    struct Case {
        const char* name;
        bool swapped;  // book 3 before book 2 in the catalog
        std::vector<int> claims;
    };
    for (const Case& c : {Case{"in order", false, {2, 3, 1}}, Case{"swapped", true, {3, 2, 1}}}) {
        SCOPED_TRACE(c.name);
        restart();
        started(library(3, {2, 3}, [&](catalog::Catalog& catalog) {
            setAddedAt(catalog, {{1, 10}, {2, 50}, {3, 50}});
            // The swap comes after the dates are set, because setAddedAt goes by position.
            if (c.swapped) {
                const catalog::Book second = std::as_const(catalog.books)[1];
                catalog.books[1] = std::as_const(catalog.books)[2];
                catalog.books[2] = second;
            }
        }));
        // No chunks are put in the cloud for these assets, so both downloads fail. The failure
        // text is ignored because only the claim order matters here.
        recordAsset(id(2), assetOf(originalOf(2)));
        recordAsset(id(3), assetOf(originalOf(3)));
        (void)failureText(transfer());
        EXPECT_EQ(claims_, ids(c.claims));
    }
}

// The scan at the start saw both books as unsettled, so book 2 is still claimed in its turn. Its
// state is looked at again after the claim, and the single existence check shows that book 2 went
// no further.
TEST_F(OriginalTransferTest, ABookSettledByTheTimeItIsClaimedIsReleasedUntouched) {
    started(library(2));
    cloud::CallGate gate = deviceA().hold(Op::records);  // book 1's existence check
    TaskHandle<void> running = spawn(main_, transfer());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    recordUploadedAsset(id(2), assetOf(originalOf(2)));
    gate.release();
    main_.runUntil([&] { return running.isDone(); });
    EXPECT_NO_THROW(running.result());
    EXPECT_EQ(claims_, ids({1, 2}));
    EXPECT_EQ(deviceA().callCount(Op::records), 1U);
    EXPECT_EQ(saved(deviceA()), digests({1}));
    EXPECT_TRUE(claimed().empty());
}

TEST_F(OriginalTransferTest, ABookAddedDuringTheRunIsConsideredInTheSameRun) {
    started(library(1));
    cloud::CallGate gate = deviceA().hold(Op::records);
    TaskHandle<void> running = spawn(main_, transfer());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    // The original is written before the catalog gains the book, so the file is there whenever the
    // run reaches book 9.
    writeOriginal(id(9), originalOf(9));
    changeInMemory([](catalog::Catalog& catalog) { catalog.books.push_back(makeBook(9)); });
    gate.release();
    main_.runUntil([&] { return running.isDone(); });
    EXPECT_NO_THROW(running.result());
    EXPECT_EQ(claims_, ids({1, 9}));
    EXPECT_EQ(saved(deviceA()), digests({1, 9}));
    EXPECT_EQ(assetOfDocument(9), assetOf(originalOf(9)));
}

// A stored record under book 1's digest with another size: the upload's check refuses it.
TEST_F(OriginalTransferTest, AnInvalidAssetUploadLetsTheOthersGoOnAndIsThrownAtTheEnd) {
    started(library(3));
    putRecord(digestOf(1), 7, toBytes("seven!!"));
    deviceA().clearCalls();
    EXPECT_EQ(failureText(transfer()), invalidAsset());
    EXPECT_EQ(claims_, ids({1, 2, 3}));
    // Book 1's digest is absent: the size mismatch is found before its chunk would be saved.
    EXPECT_EQ(saved(deviceA()), digests({2, 3}));
    EXPECT_FALSE(assetOfDocument(1));
    EXPECT_TRUE(assetOfDocument(3));
    EXPECT_TRUE(claimed().empty());
}

// Book 1 fails on the stored record's size and book 2 on permission. Neither stops the run, so
// book 3 is uploaded, and the error that comes out at the end is book 1's.
TEST_F(OriginalTransferTest, OfTwoFailuresTheFirstIsThrown) {
    started(library(3));
    putRecord(digestOf(1), 7, toBytes("seven!!"));
    deviceA().failRecord(controller_->chunkRecordID(digestOf(2)), CloudError::permissionFailure());
    deviceA().clearCalls();
    EXPECT_EQ(failureText(transfer()), invalidAsset());
    EXPECT_EQ(claims_, ids({1, 2, 3}));
    EXPECT_EQ(saved(deviceA()), digests({3}));
}

TEST_F(OriginalTransferTest, ANetworkUnavailableErrorAtTheThirdBookEndsTheRunAtOnce) {
    started(library(4));
    // Each original is a single chunk, so the third save belongs to book 3. Unlike a book's own
    // failure, this error stops the run: book 4 is never claimed, while book 2's asset stays
    // recorded.
    deviceA().failCall(Op::save, CloudError::networkUnavailable(), 3);
    EXPECT_EQ(failureText(transfer()), "networkUnavailable");
    EXPECT_EQ(claims_, ids({1, 2, 3}));
    EXPECT_TRUE(claimed().empty());
    EXPECT_TRUE(assetOfDocument(2));
    EXPECT_FALSE(assetOfDocument(3));
    EXPECT_FALSE(assetOfDocument(4));
}

TEST_F(OriginalTransferTest, AnUnknownItemInADownloadIsTheBooksOwn) {
    started(library(2, {1}));
    recordAsset(id(1), assetOf(originalOf(1)));
    EXPECT_EQ(failureText(transfer()), "unknownItem");
    EXPECT_EQ(claims_, ids({1, 2}));
    EXPECT_EQ(saved(deviceA()), digests({2}));
    // A failed download leaves its folder in place; the claim and the run go on to book 2
    // regardless.
    EXPECT_TRUE(fs::exists(downloadFolder(id(1))));
}

// The run looks for the book again once the digest is back. A book that has left the catalog is
// dropped without an error, and its claim is given back.
TEST_F(OriginalTransferTest, ABookGoneWhileItsOriginalIsDigestedIsDroppedWithoutAnExistenceCheck) {
    holdWorkers();
    started(library(2));
    TaskHandle<void> running = spawn(main_, transfer());
    main_.runReady();  // book 1 claimed, its digest waiting on the file actor
    ASSERT_EQ(claims_, ids({1}));
    changeInMemory([](catalog::Catalog& catalog) {
        erase_if(catalog.books, [](const catalog::Book& book) { return book.id == id(1); });
    });
    finish(running);
    EXPECT_NO_THROW(running.result());
    EXPECT_EQ(claims_, ids({1, 2}));
    EXPECT_EQ(deviceA().callCount(Op::records), 1U);  // book 2's alone
    EXPECT_EQ(saved(deviceA()), digests({2}));
    EXPECT_FALSE(assetOfDocument(1));
    EXPECT_TRUE(claimed().empty());
}

TEST_F(OriginalTransferTest, AFailedUploadLeavesItsStagedChunkUntilTheNextSuccess) {
    started(library(1));
    deviceA().failCall(Op::save, CloudError::permissionFailure());
    EXPECT_EQ(failureText(transfer()), "permissionFailure");
    // The staged file is named by the chunk's digest and holds the chunk's bytes, here the whole
    // original.
    EXPECT_EQ(files::readFile(uploadFolder(id(1)) / digestOf(1)), originalOf(1));
    EXPECT_FALSE(assetOfDocument(1));

    // The failure was set for one save, so a second run with the same controller gets through and
    // removes the staging folder.
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_FALSE(fs::exists(uploadFolder(id(1))));
    EXPECT_TRUE(assetOfDocument(1));
}

TEST_F(OriginalTransferTest, AnAlreadyClaimedBookIsSkippedAndStaysClaimed) {
    started(library(2));
    onMain([&] { EXPECT_TRUE(host_->beginTransfer(id(1))); });
    run(transfer());
    EXPECT_EQ(claims_, ids({1, 2}));  // 1 by the test
    EXPECT_EQ(saved(deviceA()), digests({2}));
    // The run gives back only claims it took itself; releasing book 1 here would end a transfer
    // that belongs to someone else.
    EXPECT_EQ(claimed(), std::set<UUID>{id(1)});
}

TEST_F(OriginalTransferTest, WithoutAnEngineTheAssetIsRecordedAndItsDocumentWaits) {
    LibraryStore& store = library(2);
    makeController(store);  // never started: no engine
    makeZones(deviceA());
    deviceA().clearCalls();
    run(transfer());
    EXPECT_EQ(claims_, ids({1, 2}));
    EXPECT_EQ(saved(deviceA()), digests({1, 2}));
    // Chunks go out through Op::save and documents through Op::modifyRecords, so zero here means
    // that no document was sent, although both chunks were.
    EXPECT_EQ(deviceA().callCount(Op::modifyRecords), 0U);
    EXPECT_TRUE(syncState().pending.contains(catalog::bookDocumentID(id(1))));
    EXPECT_TRUE(assetOfDocument(2));
    EXPECT_TRUE(claimed().empty());
}

TEST_F(OriginalTransferTest, WithAnEngineTheBooksDocumentIsSentInItsTurn) {
    started(library(1));
    // A cover stands in, so that the new book's document is ready once its asset is recorded.
    run(host_->updateSyncState([](catalog::LibrarySyncState& state) {
        state.setEncodedField(Bytes{1, 2, 3}, "coverThumbnail", catalog::bookDocumentID(id(1)));
    }));
    run(transfer());
    std::vector<std::string> sent;
    // A batch can carry other records too, so the names from all modifyRecords calls are gathered
    // and searched for the book's.
    for (const cloud::LoggedCall& call : deviceA().calls()) {
        if (call.operation != Op::modifyRecords) continue;
        for (const cloud::RecordID& record : call.recordIDs) sent.push_back(record.recordName);
    }
    EXPECT_NE(std::find(sent.begin(), sent.end(), catalog::bookDocumentID(id(1))), sent.end());
    EXPECT_FALSE(syncState().pending.contains(catalog::bookDocumentID(id(1))));
}

// Turning sync off is not an error: the run ends without throwing and never claims book 2. The
// chunk whose save was under way is not recorded, and the staging folder is removed, whereas a
// failed upload leaves it.
TEST_F(OriginalTransferTest, SyncTurnedOffDuringAChunkUploadEndsTheRunWithNothingRecorded) {
    started(library(2));
    cloud::CallGate gate = deviceA().hold(Op::save);
    TaskHandle<void> running = spawn(main_, transfer());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    run(store_->setSyncEnabled(false));
    gate.release();
    main_.runUntil([&] { return running.isDone(); });
    EXPECT_NO_THROW(running.result());
    EXPECT_EQ(claims_, ids({1}));
    EXPECT_FALSE(fs::exists(uploadFolder(id(1))));
    EXPECT_FALSE(assetOfDocument(1));
    EXPECT_TRUE(claimed().empty());
}

}  // namespace
}  // namespace quillary::cloud_sync
