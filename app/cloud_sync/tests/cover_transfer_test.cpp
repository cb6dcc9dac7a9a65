// The cover step of a pass on the memory cloud over a real store: which covers go up and come
// down, the requests each batch makes, and how failures end a cover, a batch or the step.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cloud_sync/tests/support/transfer_fixture.h"
#include "base/testing/address_space_budget.h"
#include "base/testing/temporary_folder.h"

namespace quillary::cloud_sync {
namespace {

namespace fs = std::filesystem;
using catalog::SyncAssetChunk;
using cloud::CloudError;
using library_store::LibraryStore;
using library_store::testing::bookUUID;

// A database that forwards to another but hands out a planted file for the "bytes" asset of the
// records it names, as a server anyone can write could.
class PlantingDatabase final : public cloud::ForwardingDatabase {
public:
    // The keys of `planted` are record names and the values are the files to hand out; a record
    // that isn't named passes through with its own asset.
    PlantingDatabase(cloud::Database& inner, std::map<std::string, fs::path> planted)
        : ForwardingDatabase(inner), planted_(std::move(planted)) {}

    // Forwards the request first and then edits the answer in place, so the caller sees the ids
    // and errors of the inner database. An entry that failed there stays failed, even when its
    // name is planted.
    Task<std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>>> records(
        std::vector<cloud::RecordID> recordIDs, std::optional<std::vector<std::string>> desiredKeys) override {
        std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>> answer =
            co_await inner_.records(std::move(recordIDs), std::move(desiredKeys));
        for (auto& [id, entry] : answer) {
            const auto planted = planted_.find(id.recordName);
            if (planted == planted_.end() || !entry.succeeded()) continue;
            cloud::Record record = entry.value();
            // Once the asset is replaced the record no longer names the file the inner database
            // fetched, so that file is deleted here, before `set` overwrites its path. Otherwise
            // it would be left on disk with nobody to remove it.
            if (const cloud::Asset* bytes = record.get<cloud::Asset>("bytes")) fs::remove(bytes->file);
            record.set("bytes", cloud::Asset{planted->second});
            // `record` is a copy of the entry's value, so the change reaches the caller only by
            // putting a new successful entry in its place.
            entry = cloud::ItemResult<cloud::Record>(std::move(record));
        }
        co_return answer;
    }

private:
    std::map<std::string, fs::path> planted_;
};

// A file of `length` bytes that takes no disk.
void makeSparseFile(const fs::path& path, std::int64_t length) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    // Growing an empty file this way leaves a hole that reads as zeros, so a length of 1 GiB costs
    // no data blocks. A failed ASSERT leaves this helper alone, not the test that called it.
    ASSERT_EQ(::ftruncate(descriptor, length), 0);
    ::close(descriptor);
}

// Fixture for one cover step. A test makes a library, lays out cover files, cloud records and
// document fields, runs `transfer`, and then compares the sync state, the stored files and the
// logged requests. `coverLibrary` comes first, since the other helpers work on the store and host
// it sets up.
class CoverTransferTest : public testing::TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        failing_ = Failing{{}, nullptr};  // the host logs the members the step calls
    }

    // Runs the step against the fixture's own database. A test that puts another database in front
    // calls the controller directly instead.
    Task<void> transfer() { return controller_->transferCovers(database(), generation()); }

    static UUID id(int n) { return bookUUID(n); }
    static std::string documentOf(int n) { return catalog::bookDocumentID(id(n)); }
    // A real JPEG of its own for book n (its width tells them apart).
    static Bytes pictureOf(int n) {
        // The widths run from 41 for book 1 to 85 for book 45. Tests call this again to get the
        // expected bytes, so the encoder has to give the same bytes for the same n.
        return document_import::testing::encodedPicture(40 + n, 64, EncodedImageType::jpeg, 0.85);
    }
    // The digest doubles as the name of the cloud record, which is why tests compare requested
    // record names with `Sha256::hex` of a picture.
    static SyncAssetChunk chunkOf(const Bytes& bytes) {
        return {Sha256::hex(bytes), static_cast<std::int64_t>(bytes.size())};
    }

    // `count` books missing here (covers come from their stored file alone), sync on.
    LibraryStore& coverLibrary(int count, const std::function<void(catalog::Catalog&)>& shape = {}) {
        // Holds 1 to `count`, so each book of the library is listed as missing; a count of 0 gives
        // an empty set and an empty library.
        std::set<int> all;
        for (int n = 1; n <= count; ++n) all.insert(n);
        LibraryStore& store = library(count, all, shape);
        started(store);
        return store;
    }

    fs::path coverFile(int n) { return store_->worker().thumbnailFile(id(n)); }
    void putCover(int n, const Bytes& bytes) { document_import::testing::writeBytes(coverFile(n), bytes); }
    // An absent file answers nothing, so a test can tell "never installed" from "installed with
    // other bytes" with one helper.
    std::optional<Bytes> storedCover(int n) {
        if (!fs::exists(coverFile(n))) return std::nullopt;
        return files::readFile(coverFile(n));
    }
    // The "cover" field of book n's document, as another device's document brings it.
    void announceCover(int n, const SyncAssetChunk& chunk) {
        // Changes the sync state alone: no file is written and no record is made. A test can
        // therefore announce a cover that the cloud doesn't hold.
        run(host_->updateSyncState(
            [n, chunk](catalog::LibrarySyncState& state) { state.setEncodedField(chunk, "cover", documentOf(n)); }));
    }
    // Stores a sound record, whose name, size and bytes agree. Tests that need a disagreement call
    // `putRecord` themselves, and tests that count requests clear the call log after this setup.
    void putCoverRecord(const Bytes& bytes) {
        putRecord(Sha256::hex(bytes), static_cast<std::int64_t>(bytes.size()), bytes);
    }
    // Answers nothing both when the book has no document and when its document has no cover field.
    std::optional<SyncAssetChunk> coverOfDocument(int n) {
        const catalog::LibrarySyncState state = syncState();
        const auto found = state.documents.find(documentOf(n));
        if (found == state.documents.end()) return std::nullopt;
        return found->second.decodedField<SyncAssetChunk>("cover");
    }
    // The digest recorded as installed on this device, kept apart from the cover the document
    // names. After an announcement the document already names the new cover while this still lacks
    // it, until the install is done.
    std::optional<std::string> installedCover(int n) {
        const catalog::LibrarySyncState state = syncState();
        if (!state.installedCovers) return std::nullopt;
        const auto found = state.installedCovers->find(documentOf(n));
        if (found == state.installedCovers->end()) return std::nullopt;
        return found->second;
    }
    // The queue is optional in the state; an absent one counts as not queued.
    bool queuedForUpload(int n) {
        const catalog::LibrarySyncState state = syncState();
        return state.coverUploads && state.coverUploads->contains(documentOf(n));
    }
    std::int64_t coverGeneration() {
        return read([&] { return store_->coverGeneration().get(); });
    }
    // Compares whole names, so a member that is renamed in the host must be renamed in these tests
    // too: an unknown name simply counts 0.
    int hostCalls(const std::string& member) {
        return static_cast<int>(std::count(failingHost_->calls().begin(), failingHost_->calls().end(), member));
    }
    fs::path coverStaging() const { return root_ / "Sync" / "Transfers" / "covers"; }

    // The ids of each call of `operation`, by record name.
    std::vector<std::vector<std::string>> requests(Op operation) {
        // One inner list per call, in call order, so `front()` is the first batch and `back()` the
        // last request. The names keep the order they were sent in, which the tests on sorting
        // rely on.
        std::vector<std::vector<std::string>> all;
        for (const cloud::LoggedCall& call : deviceA().calls()) {
            if (call.operation != operation) continue;
            std::vector<std::string> names;
            for (const cloud::RecordID& recordID : call.recordIDs) names.push_back(recordID.recordName);
            all.push_back(std::move(names));
        }
        return all;
    }
    static std::vector<std::size_t> sizesOf(const std::vector<std::vector<std::string>>& calls) {
        std::vector<std::size_t> sizes;
        for (const auto& call : calls) sizes.push_back(call.size());
        return sizes;
    }
};

TEST_F(CoverTransferTest, NothingToDoMakesNoRequestAndLeavesTheCoverGeneration) {
    {
        SCOPED_TRACE("an empty library");
        coverLibrary(0);
        EXPECT_EQ(failureText(transfer()), "");
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_EQ(coverGeneration(), 0);
    }
    // Drops the first library's controller on the main executor and lets the work queued there run
    // before the second library is made.
    onMain([&] { controller_.reset(); });
    main_.runReady();
    {
        SCOPED_TRACE("documents without a title, one naming a cover the cloud holds");
        coverLibrary(2, [](catalog::Catalog& catalog) {
            for (auto& [key, document] : catalog.syncState->documents.mutate()) document.fields.mutate().erase("title");
        });
        // Book 1 has a file to upload and book 2 a cover ready to fetch, so the missing titles are
        // what keeps both directions idle.
        putCover(1, pictureOf(1));
        putCoverRecord(pictureOf(2));
        announceCover(2, chunkOf(pictureOf(2)));
        deviceA().clearCalls();
        EXPECT_EQ(failureText(transfer()), "");
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_EQ(hostCalls("coverForUpload"), 0);
        EXPECT_FALSE(coverOfDocument(1));
        EXPECT_FALSE(storedCover(2));
        EXPECT_EQ(coverGeneration(), 0);
    }
}

TEST_F(CoverTransferTest, FortyFiveUploadsGoInBatchesOfTwentyEachCheckedSavedCleanedAndRecorded) {
    // 45 covers make two full batches of 20 and a last one of 5, so both a full and a partial
    // batch are seen.
    coverLibrary(45);
    for (int n = 1; n <= 45; ++n) putCover(n, pictureOf(n));

    // At the second batch's existence check only its own covers are staged.
    cloud::CallGate first = deviceA().hold(Op::records);
    // The gate above is in place before the step starts; `runReady` then carries the step as far
    // as the first existence check and leaves it waiting there.
    TaskHandle<void> running = spawn(main_, transfer());
    main_.runReady();
    ASSERT_TRUE(first.isHolding());
    EXPECT_EQ(std::distance(fs::directory_iterator(coverStaging()), fs::directory_iterator()), 20);
    // The second gate is set before the first is released. The other way round, the second batch's
    // check could pass before the test looked at the staging folder.
    cloud::CallGate second = deviceA().hold(Op::records);
    first.release();
    main_.runUntil([&] { return second.isHolding(); });
    // Again 20, not 40: the first batch's staged files were removed before the second batch was
    // staged.
    EXPECT_EQ(std::distance(fs::directory_iterator(coverStaging()), fs::directory_iterator()), 20);
    // Batches follow the order of the books, so book 20 closes the first batch and book 21 opens
    // the second. The first is recorded before the second is looked up, so a later failure doesn't
    // lose it.
    EXPECT_TRUE(coverOfDocument(20));
    EXPECT_FALSE(coverOfDocument(21));
    second.release();
    main_.runUntil([&] { return running.isDone(); });
    EXPECT_NO_THROW(running.result());

    EXPECT_EQ(sizesOf(requests(Op::records)), (std::vector<std::size_t>{20, 20, 5}));
    EXPECT_EQ(sizesOf(requests(Op::modifyRecords)), (std::vector<std::size_t>{20, 20, 5}));
    // The covers go up in one `modifyRecords` per batch, without a single-record save.
    EXPECT_EQ(deviceA().callCount(Op::save), 0U);
    EXPECT_EQ(hostCalls("recordCoverUploads"), 3);
    EXPECT_FALSE(fs::exists(coverStaging()));
    const std::vector<std::string> firstIDs = requests(Op::records).front();
    // Within a batch the ids are ordered by digest, which has nothing to do with the order of the
    // books.
    EXPECT_TRUE(std::is_sorted(firstIDs.begin(), firstIDs.end()));
    for (int n = 1; n <= 45; ++n) {
        SCOPED_TRACE(n);
        const SyncAssetChunk chunk = chunkOf(pictureOf(n));
        EXPECT_EQ(coverOfDocument(n), chunk);
        EXPECT_EQ(installedCover(n), chunk.digest);
        EXPECT_TRUE(syncState().uploadedChunks.contains(chunk.digest));
    }
    // A record in the cloud per cover, with its bytes.
    std::vector<cloud::RecordID> ids;
    // Looks the records up by the digest of each picture, then hashes the file that comes back:
    // the name and the content have to agree.
    for (int n = 1; n <= 45; ++n) ids.push_back(controller_->chunkRecordID(Sha256::hex(pictureOf(n))));
    const auto stored = run(database().records(std::move(ids), std::nullopt));
    for (const auto& [recordID, entry] : stored) {
        ASSERT_TRUE(entry.succeeded()) << recordID.recordName;
        EXPECT_EQ(Sha256::hex(files::readFile(entry.value().get<cloud::Asset>("bytes")->file)), recordID.recordName);
    }
    // Settled: the next step asks nothing.
    deviceA().clearCalls();
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_TRUE(deviceA().calls().empty());
}

TEST_F(CoverTransferTest, BooksWithTheSamePictureShareOneLookUpAndOneSave) {
    // Books 1 and 2 hold the same bytes and so the same digest: three covers lead to two record
    // ids, while each of the three documents still gets its cover.
    coverLibrary(3);
    putCover(1, pictureOf(1));
    putCover(2, pictureOf(1));
    putCover(3, pictureOf(3));
    EXPECT_EQ(failureText(transfer()), "");
    std::vector<std::string> expected = {Sha256::hex(pictureOf(1)), Sha256::hex(pictureOf(3))};
    // The request lists its ids sorted by digest, so the expected list is sorted the same way
    // before comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(requests(Op::records), std::vector<std::vector<std::string>>{expected});
    EXPECT_EQ(requests(Op::modifyRecords), std::vector<std::vector<std::string>>{expected});
    EXPECT_EQ(coverOfDocument(1), chunkOf(pictureOf(1)));
    EXPECT_EQ(coverOfDocument(2), chunkOf(pictureOf(1)));
    EXPECT_EQ(coverOfDocument(3), chunkOf(pictureOf(3)));
}

TEST_F(CoverTransferTest, AnEqualStoredRecordSavesNothingAndTheCoverIsStillRecorded) {
    coverLibrary(1);
    putCover(1, pictureOf(1));
    putCoverRecord(pictureOf(1));
    deviceA().clearCalls();
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_EQ(deviceA().callCount(Op::records), 1U);
    // The existence check finds the record with the right size, so there is nothing to save, yet
    // the digest still enters `uploadedChunks` and the document.
    EXPECT_EQ(deviceA().callCount(Op::modifyRecords), 0U);
    const SyncAssetChunk chunk = chunkOf(pictureOf(1));
    EXPECT_EQ(coverOfDocument(1), chunk);
    EXPECT_EQ(installedCover(1), chunk.digest);
    EXPECT_TRUE(syncState().uploadedChunks.contains(chunk.digest));
    EXPECT_FALSE(fs::exists(coverStaging()));
}

// A record of the cover's name holding another size is corrupt: the batch fails whole, and again
// at every pass, so the fault stays visible instead of being papered over.
TEST_F(CoverTransferTest, AStoredRecordOfAnotherSizeFailsTheBatchAtEveryPass) {
    coverLibrary(2);
    putCover(1, pictureOf(1));
    putCover(2, pictureOf(2));
    const Bytes poison = pictureOf(1);
    // The bytes are right but the size given is one too many, so the stored record disagrees with
    // the cover about to be uploaded.
    putRecord(Sha256::hex(poison), static_cast<std::int64_t>(poison.size()) + 1, poison);
    deviceA().clearCalls();
    // The second pass runs into the same record again. Book 2's cover is sound but shares the
    // batch, so it stays unrecorded both times.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(failureText(transfer()), invalidAsset());
        EXPECT_FALSE(coverOfDocument(1));
        EXPECT_FALSE(coverOfDocument(2));
        EXPECT_FALSE(installedCover(2));
        EXPECT_FALSE(fs::exists(coverStaging()));
    }
    EXPECT_EQ(deviceA().callCount(Op::modifyRecords), 0U);
    EXPECT_EQ(hostCalls("recordCoverUploads"), 0);
}

// One record stored by another device meanwhile (taken as stored), one refused for quota (to the
// error policy, its cover not recorded), and the step goes on to the next batch.
TEST_F(CoverTransferTest, ASaveAnswerWithAChangedRecordAndAQuotaErrorRecordsTheFirstAndGoesOn) {
    // One more than a batch holds: book 21 falls into the second batch and shows that the step
    // went on after the error in the first.
    coverLibrary(21);
    for (int n = 1; n <= 21; ++n) putCover(n, pictureOf(n));
    // Stops the step after its existence check and before its save. The record added below was
    // absent when the step looked, so the save is what discovers it.
    cloud::CallGate gate = deviceA().hold(Op::modifyRecords);
    TaskHandle<void> running = spawn(main_, transfer());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    putCoverRecord(pictureOf(1));
    deviceA().failRecord(controller_->chunkRecordID(Sha256::hex(pictureOf(2))), CloudError::quotaExceeded());
    gate.release();
    main_.runUntil([&] { return running.isDone(); });
    EXPECT_NO_THROW(running.result());

    EXPECT_EQ(coverOfDocument(1), chunkOf(pictureOf(1)));
    EXPECT_FALSE(coverOfDocument(2));
    for (int n = 3; n <= 21; ++n) EXPECT_EQ(coverOfDocument(n), chunkOf(pictureOf(n))) << n;
    // One save for the first 20 covers and one for book 21; the refused record isn't tried again
    // within the step.
    EXPECT_EQ(deviceA().callCount(Op::modifyRecords), 2U);
    EXPECT_EQ(store_->cloudStatus().get(), CloudSyncStatus::quotaExceeded);
    // The step itself returned normally, so this flag is how the pass knows that something in it
    // failed.
    EXPECT_TRUE(read([&] { return controller_->failureInPass(); }));
}

TEST_F(CoverTransferTest, SyncTurnedOffWhileABatchIsSavedRemovesTheStagingAndRecordsNothing) {
    coverLibrary(2);
    putCover(1, pictureOf(1));
    putCoverRecord(pictureOf(2));
    announceCover(2, chunkOf(pictureOf(2)));  // a download that must not run
    deviceA().clearCalls();
    cloud::CallGate gate = deviceA().hold(Op::modifyRecords);
    TaskHandle<void> running = spawn(main_, transfer());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    EXPECT_TRUE(fs::exists(coverStaging()));
    // The save is under way at this point. When it answers, the step has to notice that sync is
    // off, and it ends without an error.
    run(store_->setSyncEnabled(false));
    gate.release();
    main_.runUntil([&] { return running.isDone(); });
    EXPECT_NO_THROW(running.result());
    EXPECT_FALSE(fs::exists(coverStaging()));
    EXPECT_FALSE(coverOfDocument(1));
    EXPECT_EQ(hostCalls("recordCoverUploads"), 0);
    EXPECT_EQ(deviceA().callCount(Op::records), 1U);  // the existence check alone
    EXPECT_FALSE(storedCover(2));
}

TEST_F(CoverTransferTest, ACoverOverTheLimitIsNeverUploaded) {
    coverLibrary(1);
    putCover(1, pictureOf(1));
    Bytes large = pictureOf(1);
    // One byte over 196'608, the bound that the read test below also uses. The zeros follow a
    // complete picture, so the length alone keeps this cover back.
    large.resize(196'609, 0);  // decoders stop at the image's end
    putCover(1, large);
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_TRUE(deviceA().calls().empty());
    EXPECT_FALSE(coverOfDocument(1));
    EXPECT_FALSE(fs::exists(coverStaging()));
}

TEST_F(CoverTransferTest, AChunkMissingInTheCloudQueuesThisDevicesCoverWhenItHasOne) {
    coverLibrary(2);
    putCover(1, pictureOf(1));
    // Picture 9 is never put in the cloud, so both documents name a record that doesn't exist.
    // Book 1 has a cover file of its own to offer instead, book 2 has none.
    const SyncAssetChunk lost = chunkOf(pictureOf(9));
    announceCover(1, lost);
    announceCover(2, lost);
    deviceA().clearCalls();
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_EQ(requests(Op::records), std::vector<std::vector<std::string>>{{lost.digest}});
    EXPECT_TRUE(queuedForUpload(1));
    EXPECT_FALSE(queuedForUpload(2));
    EXPECT_FALSE(storedCover(2));

    // The next step uploads book 1's own cover, which becomes its cover everywhere; book 2 asks again.
    deviceA().clearCalls();
    // Uploads run before downloads within a step: book 1's new cover goes up first, and the last
    // request is the one for book 2's chunk.
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_EQ(coverOfDocument(1), chunkOf(pictureOf(1)));
    EXPECT_FALSE(queuedForUpload(1));
    // The replaced digest is kept as retired once book 1 gives it up, although book 2's document
    // still names it.
    EXPECT_TRUE(syncState().retiredCovers && syncState().retiredCovers->contains(lost.digest));
    EXPECT_EQ(coverOfDocument(2), lost);
    EXPECT_EQ(requests(Op::records).back(), std::vector<std::string>{lost.digest});
}

TEST_F(CoverTransferTest, BooksNamingOneChunkShareOneFetchAndEachGetsItsInstall) {
    coverLibrary(2);
    const Bytes picture = pictureOf(5);
    putCoverRecord(picture);
    announceCover(1, chunkOf(picture));
    announceCover(2, chunkOf(picture));
    deviceA().clearCalls();
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_EQ(requests(Op::records), std::vector<std::vector<std::string>>{{Sha256::hex(picture)}});
    // One fetch serves both books, but each has its own stored file and its own record of the
    // install, hence two calls.
    EXPECT_EQ(hostCalls("installDownloadedCover"), 2);
    EXPECT_EQ(storedCover(1), picture);
    EXPECT_EQ(storedCover(2), picture);
    EXPECT_EQ(installedCover(1), Sha256::hex(picture));
    EXPECT_EQ(installedCover(2), Sha256::hex(picture));
    EXPECT_EQ(coverGeneration(), 1);
    // The fetched files are gone with the step.
    EXPECT_TRUE(fs::is_empty(cloudFolder_.path() / "downloads"));
}

TEST_F(CoverTransferTest, TheScanOfTheBooksRunsOnTheBackgroundExecutor) {
    ManualExecutor background;
    // Set before the library is made. A `ManualExecutor` runs its jobs only when the test calls
    // `runReady`, so the scan stays queued until then.
    background_ = &background;
    const Bytes picture = pictureOf(5);
    {
        SCOPED_TRACE("the step waits for the scan");
        coverLibrary(2);
        putCoverRecord(picture);
        announceCover(1, chunkOf(picture));
        deviceA().clearCalls();
        TaskHandle<void> running = spawn(main_, transfer());
        main_.runReady();
        EXPECT_FALSE(running.isDone());
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_EQ(hostCalls("installDownloadedCover"), 0);
        // More than 0 jobs shows that the scan was really waiting on this executor, and not that
        // the step had stalled elsewhere.
        EXPECT_GT(background.runReady(), 0U);
        main_.runUntil([&] { return running.isDone(); });
        EXPECT_NO_THROW(running.result());
        EXPECT_EQ(requests(Op::records), std::vector<std::vector<std::string>>{{Sha256::hex(picture)}});
        EXPECT_EQ(storedCover(1), picture);
        EXPECT_EQ(coverGeneration(), 1);
    }
    onMain([&] { controller_.reset(); });
    main_.runReady();
    {
        SCOPED_TRACE("the controller goes during the scan");
        coverLibrary(2);
        // One download and one upload are both waiting, so a step that carried on without its
        // controller would show in the requests, the host calls or the files.
        announceCover(2, chunkOf(picture));
        putCover(1, pictureOf(1));
        deviceA().clearCalls();
        TaskHandle<void> running = spawn(main_, transfer());
        main_.runReady();
        // The scan is queued but hasn't run. It still runs below, after the controller is gone,
        // and the step must end quietly without using its result.
        onMain([&] { controller_.reset(); });
        EXPECT_GT(background.runReady(), 0U);
        main_.runUntil([&] { return running.isDone(); });
        EXPECT_NO_THROW(running.result());
        EXPECT_TRUE(deviceA().calls().empty());
        EXPECT_EQ(hostCalls("coverForUpload"), 0);
        EXPECT_EQ(hostCalls("installDownloadedCover"), 0);
        EXPECT_FALSE(storedCover(2));
        EXPECT_FALSE(coverOfDocument(1));
    }
}

TEST_F(CoverTransferTest, BytesThatDoNotMatchTheirChunkAreSkippedWhileTheRestInstall) {
    coverLibrary(3);
    const Bytes wrong = pictureOf(1);
    const SyncAssetChunk claimed = chunkOf(pictureOf(7));
    // The name and size are those of picture 7 and only the bytes belong to picture 1, so the
    // contents have to be checked against the chunk the document names.
    putRecord(claimed.digest, claimed.size, wrong);  // another picture under the name
    announceCover(1, claimed);
    const Bytes longer = [] {
        Bytes bytes = pictureOf(8);
        bytes.push_back(0);
        return bytes;
    }();
    const SyncAssetChunk shorter = chunkOf(pictureOf(8));
    putRecord(shorter.digest, shorter.size, longer);  // one byte more than its chunk
    announceCover(2, shorter);
    putCoverRecord(pictureOf(3));
    announceCover(3, chunkOf(pictureOf(3)));
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_FALSE(storedCover(1));
    EXPECT_FALSE(storedCover(2));
    EXPECT_EQ(storedCover(3), pictureOf(3));
    EXPECT_EQ(coverGeneration(), 1);
    // The first call gets the scan from the host and the second runs it. Both skipped covers are
    // still listed as downloads, so a later pass tries them again.
    const LibrarySyncHost::CoverTransfers again = read([&] { return host_->pendingCoverScan()(); });
    ASSERT_EQ(again.downloads.size(), 2U);
    EXPECT_EQ(again.downloads[0].first.id, id(1));
    EXPECT_EQ(again.downloads[1].first.id, id(2));
}

TEST_F(CoverTransferTest, ACoverChangedBetweenFetchAndInstallIsNotInstalled) {
    coverLibrary(1);
    const Bytes picture = pictureOf(4);
    putCoverRecord(picture);
    announceCover(1, chunkOf(picture));
    // Holds the fetch of picture 4, whose id is already chosen, while the document is switched to
    // picture 6. The install has to look at the document as it is then, not as it was at the scan.
    cloud::CallGate gate = deviceA().hold(Op::records);
    TaskHandle<void> running = spawn(main_, transfer());
    main_.runReady();
    ASSERT_TRUE(gate.isHolding());
    announceCover(1, chunkOf(pictureOf(6)));  // another device chose another cover meanwhile
    gate.release();
    main_.runUntil([&] { return running.isDone(); });
    EXPECT_NO_THROW(running.result());
    EXPECT_FALSE(storedCover(1));
    EXPECT_FALSE(installedCover(1));
    EXPECT_EQ(coverGeneration(), 1);  // the install returned normally
}

TEST_F(CoverTransferTest, ThirtyInstallsRaiseTheCoverGenerationOnce) {
    coverLibrary(30);
    for (int n = 1; n <= 30; ++n) {
        putCoverRecord(pictureOf(n));
        announceCover(n, chunkOf(pictureOf(n)));
    }
    int raised = 0;
    // Counts the notifications as well as reading the final value. The subscription has to stay
    // alive for the whole step, so it is kept in a variable.
    const Subscription observer = store_->coverGeneration().observe([&](const std::int64_t&) { ++raised; });
    deviceA().clearCalls();
    EXPECT_EQ(failureText(transfer()), "");
    // 30 downloads make batches of 20 and 10, and the generation still rises once for the step
    // rather than once per batch or per cover.
    EXPECT_EQ(sizesOf(requests(Op::records)), (std::vector<std::size_t>{20, 10}));
    for (int n = 1; n <= 30; ++n) EXPECT_EQ(storedCover(n), pictureOf(n)) << n;
    EXPECT_EQ(coverGeneration(), 1);
    EXPECT_EQ(raised, 1);

    // Nothing left to install: no change.
    EXPECT_EQ(failureText(transfer()), "");
    EXPECT_EQ(coverGeneration(), 1);
}

TEST_F(CoverTransferTest, AnInstallThatFailsOtherwiseEndsTheStepWithoutRaisingTheGeneration) {
    coverLibrary(2);
    putCoverRecord(pictureOf(1));
    announceCover(1, chunkOf(pictureOf(1)));
    // 1000 equal bytes whose digest and length do match their chunk, so they pass the checks on
    // the download and fail only at the install. Mismatched bytes are skipped; this failure ends
    // the step.
    const Bytes notAPicture(1000, 7);  // the worker refuses it
    putCoverRecord(notAPicture);
    announceCover(2, chunkOf(notAPicture));
    EXPECT_NE(failureText(transfer()), "");
    EXPECT_EQ(storedCover(1), pictureOf(1));
    // Book 1's cover is already stored, but the generation is raised at the end of the step, which
    // the failure never reaches.
    EXPECT_EQ(coverGeneration(), 0);
}

// A planted record whose file is huge is refused from its length: the file is never read (no
// access event on it), and the other covers of the batch install.
TEST_F(CoverTransferTest, AHugeFetchedCoverFileIsSkippedWithoutBeingRead) {
    coverLibrary(2);
    const Bytes planted = pictureOf(1);
    putCoverRecord(planted);
    announceCover(1, chunkOf(planted));
    putCoverRecord(pictureOf(2));
    announceCover(2, chunkOf(pictureOf(2)));
    const fs::path huge = cloudFolder_.path() / "huge";
    makeSparseFile(huge, std::int64_t{1} << 30);
    // Non-blocking, so that the loop below ends when the queue is empty instead of waiting for an
    // event that should not come.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // The watch starts after the file is made and before the step runs, so any access it reports
    // comes from the transfer.
    ASSERT_GE(::inotify_add_watch(watcher, huge.c_str(), IN_ACCESS), 0);

    PlantingDatabase planting(database(), {{Sha256::hex(planted), huge}});
    EXPECT_EQ(failureText(controller_->transferCovers(planting, generation())), "");
    bool accessed = false;
    // The buffer is read as `inotify_event` structures, so it needs their alignment and not just
    // that of `char`.
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watcher, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            accessed = accessed || (event->mask & IN_ACCESS) != 0;
            // Events vary in length: a fixed header followed by `len` bytes of name. Stepping by
            // the header alone would land inside a name when there is one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watcher);
    EXPECT_FALSE(accessed) << "the planted file was read";
    EXPECT_FALSE(storedCover(1));
    EXPECT_EQ(storedCover(2), pictureOf(2));
    EXPECT_FALSE(fs::exists(huge));  // a fetched file is removed with its batch
}

// The bounded read itself: a 1 GiB file named as a cover needs no more memory than a cover.
TEST(ReadDownloadedCoverTest, AHugeFileIsRefusedWithinACoversMemory) {
    if (!test_support::addressSpaceBudgetsWork()) GTEST_SKIP() << "no address-space budgets here";
    test_support::TemporaryFolder folder("quillary-cover-read");
    const fs::path huge = folder.path() / "huge";
    makeSparseFile(huge, std::int64_t{1} << 30);
    // The budget is 16 MiB against a file of 1 GiB, so reading it whole can't succeed. The
    // callback gives 0 when the file is refused and 1 when bytes come back.
    const int code = test_support::runWithinAddressSpaceBudget(
        16u << 20, [&] { return readDownloadedCover(huge, 196'608).has_value() ? 1 : 0; });
    EXPECT_EQ(code, 0) << "125 is the budget exhausted: the file was read";
}

TEST(ReadDownloadedCoverTest, AnswersAtMostTheGivenBytesAndNothingForLongerOrUnreadableFiles) {
    test_support::TemporaryFolder folder("quillary-cover-read");
    const Bytes bytes(100, 3);
    const fs::path file = folder.path() / "cover";
    files::writeFileAtomically(file, bytes);
    // The bound is inclusive: 100 bytes pass with a bound of 100 and are refused with 99. A
    // negative bound, an absent file and a folder also give nothing instead of an exception.
    EXPECT_EQ(readDownloadedCover(file, 100), bytes);
    EXPECT_EQ(readDownloadedCover(file, 150), bytes);  // shorter: the store refuses its length
    EXPECT_FALSE(readDownloadedCover(file, 99));
    EXPECT_FALSE(readDownloadedCover(file, -1));
    EXPECT_FALSE(readDownloadedCover(folder.path() / "absent", 100));
    EXPECT_FALSE(readDownloadedCover(folder.path(), 100000));  // a folder
}

}  // namespace
}  // namespace quillary::cloud_sync
