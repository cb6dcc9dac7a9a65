// Cover sync: the pending lists, covers for upload, recording uploads, checked installs of
// downloaded covers, inline covers and the pruning of installed-cover records, with the real
// file worker on the library folder.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/document_import/import/import_failure.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"
#include "base/files.h"
#include "base/sha256.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Catalog;
using catalog::LibrarySyncState;
using catalog::SyncAssetChunk;

// A real JPEG of a few stripes, padded after its end to `size` bytes when asked (decoders stop at
// the end of the image).
Bytes coverPicture(int seed = 1, std::size_t size = 0) {
    Pixels pixels;
    pixels.size = {48, 64};
    pixels.data.resize(48 * 64 * 3);
    for (std::size_t index = 0; index < pixels.data.size(); ++index) {
        // Dividing the index by 3 and then by 48 gives the row, and index % 3 the colour channel.
        // With seed 1, row 10 in the second channel is 40 + 80 + 50 = 170. The same seed gives the
        // same picture, so tests can call this again instead of keeping the bytes.
        pixels.data[index] = static_cast<std::uint8_t>((index / 3 / 48 * 4 + index % 3 * 80 + seed * 50) % 256);
    }
    Bytes data = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.9).value();
    // The size must be larger than the encoded picture, since a smaller one would cut the image
    // off. Zero means no padding.
    if (size) data.resize(size, 0);
    return data;
}

// The digest and size cover the whole byte string, padding included, so two pictures that look the
// same but are padded differently get different chunks.
SyncAssetChunk chunkOf(const Bytes& data) { return {Sha256::hex(data), static_cast<std::int64_t>(data.size())}; }

std::string bookDocument(int n) { return catalog::bookDocumentID(bookUUID(n)); }

class CoverSyncTest : public SyncFixture {
protected:
    fs::path coverFile(int n) { return root_ / "Covers" / (bookUUID(n).uuidString() + ".thumbnail"); }
    // Writes straight to the cover path without going through the store, so no record of an
    // installed cover is made.
    void putCover(int n, const Bytes& data) {
        fs::create_directories(root_ / "Covers");
        files::writeFileAtomically(coverFile(n), data);
    }
    std::optional<LibraryStore::CoverUpload> coverForUpload(int n) { return run(store_->coverForUpload(bookUUID(n))); }
    // Requires a sync state; after syncState has been reset this would dereference an empty
    // optional. The reference points into the store's catalog and therefore shows later changes.
    const LibrarySyncState& state() { return *store_->catalog().syncState; }
    // Counts since the services were created, not since the last check, so the expectations in a
    // test are running totals.
    int coverPictureCalls() {
        int count = 0;
        for (const auto& call : services_->calls()) count += call.operation == "firstPagePicture";
        return count;
    }
};

// One book for each combination of document, announced cover, installed digest and uploaded chunk.
// The numbers in the comments below are the book numbers.
TEST_F(CoverSyncTest, ThePendingListsFollowTheDocumentsAndTheCoverBookkeeping) {
    Catalog library = syncLibrary(9);
    LibrarySyncState& state = *library.syncState;
    // Made-up digests are enough, because the lists are worked out from the records and no cover
    // bytes are read. They have 64 characters like a SHA-256 in hex.
    const SyncAssetChunk announced{std::string(64, 'a'), 100};
    const SyncAssetChunk other{std::string(64, 'b'), 200};
    const SyncAssetChunk sixth{std::string(64, 'c'), 300};
    // These five share one chunk, so their different outcomes come from the other records. Book 2
    // gets a cover too, so that its tombstone is what keeps it off the download list.
    for (int n : {2, 4, 5, 7, 8}) state.setEncodedField(announced, "cover", bookDocument(n));
    state.setEncodedField(sixth, "cover", bookDocument(6));
    state.documents.at(bookDocument(1)).fields.mutate().erase("title");  // 1: no title (and no cover)
    state.deleteDocument(bookDocument(2));                               // 2: tombstone
                                                                         // 3: no cover → upload
    state.coverUploads = std::set<std::string>{bookDocument(4)};         // 4: re-upload asked → upload
    state.installedCovers = std::map<std::string, std::string>{
        {bookDocument(4), announced.digest},
        {bookDocument(5), announced.digest},  // 5: installed and in the cloud → neither
        {bookDocument(6), sixth.digest},      // 6: installed, gone from the cloud → upload
        {bookDocument(7), other.digest},      // 7: another digest installed → download
    };                                        // 8: nothing installed → download
    // This is what separates book 5 from book 6: both have their announced digest installed, but
    // only that of book 5 is known to be in the cloud. Book 4 is in the same position as 5 and
    // gets onto the upload list through coverUploads alone.
    state.uploadedChunks = {announced.digest};
    state.documents.erase(bookDocument(9));  // 9: no document
    LibraryStore& store = syncStore(library);

    const LibraryStore::CoverTransfers transfers = store.pendingCoverDownloads();
    std::vector<UUID> uploads;
    for (const catalog::Book& book : transfers.uploads) uploads.push_back(book.id);
    // Books 1, 2, 5 and 9 appear in neither list, and the rest keep the order of the catalog.
    EXPECT_EQ(uploads, (std::vector<UUID>{bookUUID(3), bookUUID(4), bookUUID(6)}));
    ASSERT_EQ(transfers.downloads.size(), 2u);
    EXPECT_EQ(transfers.downloads[0].first.id, bookUUID(7));
    EXPECT_EQ(transfers.downloads[0].second, announced);
    EXPECT_EQ(transfers.downloads[1].first.id, bookUUID(8));
    EXPECT_EQ(transfers.downloads[1].second, announced);

    // Without a sync state: both lists empty.
    changeInMemory([](Catalog& catalog) { catalog.syncState.reset(); });
    const LibraryStore::CoverTransfers none = store.pendingCoverDownloads();
    EXPECT_TRUE(none.uploads.empty());
    EXPECT_TRUE(none.downloads.empty());
}

// Walks through the sources in turn: a stored cover is used as it is, otherwise one is generated
// from the book, unless a reader is open or the book's file is unavailable. Only a generation that
// yields nothing leaves a mark in coverFailures.
TEST_F(CoverSyncTest, CoverForUploadMakesStoredOrNewCoversAndMarksFailures) {
    syncStore(syncLibrary(4));
    const Bytes stored = coverPicture(1);
    putCover(1, stored);

    // A stored cover, with its lower-case digest and size.
    std::optional<LibraryStore::CoverUpload> upload = coverForUpload(1);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->data, stored);
    EXPECT_EQ(upload->chunk, chunkOf(stored));
    EXPECT_EQ(upload->chunk.digest, Sha256::hex(stored));
    EXPECT_EQ(upload->chunk.digest.find_first_of("ABCDEF"), std::string::npos);

    // Generated from the book and stored.
    services_->onFirstPagePicture = [](const fs::path&) {
        return std::optional<Bytes>(coverPicture(2));
    };
    upload = coverForUpload(2);
    ASSERT_TRUE(upload);
    // The uploaded bytes are compared with the stored file, so the digest that gets announced
    // belongs to the cover kept on this device.
    EXPECT_EQ(upload->data, files::readFile(coverFile(2)));
    // A single call so far: book 1 was answered from its stored cover.
    EXPECT_EQ(coverPictureCalls(), 1);

    // Generation yields nothing: marked, and not tried again.
    services_->onFirstPagePicture = [](const fs::path&) { return std::optional<Bytes>(); };
    EXPECT_FALSE(coverForUpload(3));
    EXPECT_EQ(internals(*store_).coverFailures, std::set<UUID>{bookUUID(3)});
    EXPECT_FALSE(coverForUpload(3));
    // One call for book 2 and one for book 3. The second request for book 3 stopped at the mark
    // without reaching the service.
    EXPECT_EQ(coverPictureCalls(), 2);

    // While a reader is open: the stored cover only, nothing generated, nothing marked.
    onMain([&] { store_->openReader(bookUUID(1)); });
    // Generation would succeed now, so the empty answer for book 4 can only come from the open
    // reader.
    services_->onFirstPagePicture = [](const fs::path&) {
        return std::optional<Bytes>(coverPicture(4));
    };
    EXPECT_EQ(coverForUpload(1)->data, stored);
    EXPECT_FALSE(coverForUpload(4));
    EXPECT_EQ(coverPictureCalls(), 2);
    EXPECT_FALSE(fs::exists(coverFile(4)));
    // Book 4 is not marked, so it can still get a cover once the reader is closed. A mark would
    // have excluded it, as it did book 3.
    EXPECT_EQ(internals(*store_).coverFailures, std::set<UUID>{bookUUID(3)});
    onMain([&] { store_->closeReader(bookUUID(1)); });

    // A missing file: the stored cover only; none stored, nothing.
    onMain([&] { internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(4)}; });
    EXPECT_FALSE(coverForUpload(4));
    EXPECT_EQ(coverPictureCalls(), 2);

    // Over 196,608 bytes: nothing, and no mark.
    putCover(4, coverPicture(5, 196'609));
    // Book 4 counts as available again, which leaves the size of its stored cover as the one
    // reason for a refusal.
    onMain([&] { internals(*store_).unavailableBookIDs = std::set<UUID>{}; });
    EXPECT_FALSE(coverForUpload(4));
    EXPECT_FALSE(internals(*store_).coverFailures.contains(bookUUID(4)));
    // The limit is inclusive: 196,608 bytes are accepted where 196,609 were not. The accepted
    // answer also shows that the earlier refusals left book 4 usable.
    putCover(4, coverPicture(5, 196'608));
    ASSERT_TRUE(coverForUpload(4));
    EXPECT_EQ(coverForUpload(4)->chunk.size, 196'608);
}

// Book 7 is not in this library of two, as if it had been removed during its upload. Its entry is
// skipped while the one for book 1 in the same batch is still recorded.
TEST_F(CoverSyncTest, RecordedUploadsSkipBooksThatLeftTheCatalog) {
    LibraryStore& store = syncStore(syncLibrary(2));
    const Bytes first = coverPicture(1);
    const std::int64_t revision = store.revision().get();
    run(store.recordCoverUploads({{bookUUID(1), chunkOf(first)}, {bookUUID(7), chunkOf(coverPicture(2))}}));
    // A recorded upload touches three places: the cover field of the document, the installed
    // digest and the set of uploaded chunks. Together they take book 1 off both pending lists;
    // without the uploaded chunk it would be listed again, as book 6 is in the first test.
    EXPECT_EQ(state().documents.at(bookDocument(1)).decodedField<SyncAssetChunk>("cover"), chunkOf(first));
    EXPECT_EQ(state().installedCovers, (std::map<std::string, std::string>{{bookDocument(1), chunkOf(first).digest}}));
    EXPECT_TRUE(state().uploadedChunks.contains(chunkOf(first).digest));
    EXPECT_FALSE(state().documents.contains(bookDocument(7)));
    // The whole batch is a single update, so the revision rises by one and not once per book.
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_EQ(loadDirectly().syncState, state());
    // The book is no longer pending.
    for (const catalog::Book& book : store.pendingCoverDownloads().uploads) EXPECT_NE(book.id, bookUUID(1));
}

// The checks come in layers: the bytes against the given chunk, the size limit in the worker, and
// the chunk against what the document announces now. The first two end in different errors, the
// last in a quiet drop.
TEST_F(CoverSyncTest, ADownloadedCoverIsCheckedBeforeItIsInstalledAndRecorded) {
    Catalog library = syncLibrary(3);
    const Bytes largest = coverPicture(1, 196'608);
    const Bytes tooLarge = coverPicture(2, 196'609);
    const Bytes fitting = coverPicture(3);
    library.syncState->setEncodedField(chunkOf(largest), "cover", bookDocument(1));
    library.syncState->setEncodedField(chunkOf(tooLarge), "cover", bookDocument(2));
    library.syncState->setEncodedField(chunkOf(fitting), "cover", bookDocument(3));
    LibraryStore& store = syncStore(library);
    const std::int64_t revision = store.revision().get();

    // Bad input: a size or digest that does not match the chunk.
    struct Bad {
        const char* name;
        Bytes data;
        SyncAssetChunk chunk;
    };
    // The same hash value in other letters. Digests are compared as text in lower case, so this
    // has to be refused.
    SyncAssetChunk upperCase = chunkOf(fitting);
    for (char& c : upperCase.digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Bytes flipped = fitting;
    // Keeps the size the same, so the digest alone can reveal the change.
    flipped[flipped.size() / 2] ^= 0x01;
    const std::vector<Bad> bad = {
        {"one byte more",
         [&] {
             Bytes data = fitting;
             data.push_back(0);
             return data;
         }(),
         chunkOf(fitting)},
        {"one byte less", Bytes(fitting.begin(), fitting.end() - 1), chunkOf(fitting)},
        {"a flipped byte", flipped, chunkOf(fitting)},
        {"an upper-case digest", fitting, upperCase},
    };
    for (const Bad& each : bad) {
        SCOPED_TRACE(each.name);
        // Book 3 announces exactly the fitting chunk, so the first three cases fail because of
        // their bytes. The upper-case chunk is reported as an error too, not quietly dropped like
        // a chunk the document no longer names.
        const std::exception_ptr error = failureOf(store.installDownloadedCover(each.data, each.chunk, bookUUID(3)));
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const cloud_sync::CloudFileError& thrown) {
            EXPECT_EQ(thrown.kind(), cloud_sync::CloudFileError::Kind::invalidAsset);
        } catch (...) {
            ADD_FAILURE() << "another error";
        }
    }
    EXPECT_FALSE(fs::exists(coverFile(3)));
    // The optional itself is still empty: a refused cover does not even create the map of
    // installed covers.
    EXPECT_FALSE(state().installedCovers);
    EXPECT_EQ(store.revision().get(), revision);

    // 196,608 bytes: installed and recorded.
    run(store.installDownloadedCover(largest, chunkOf(largest), bookUUID(1)));
    EXPECT_EQ(files::readFile(coverFile(1)), largest);
    EXPECT_EQ(state().installedCovers->at(bookDocument(1)), chunkOf(largest).digest);
    EXPECT_TRUE(state().uploadedChunks.contains(chunkOf(largest).digest));
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_EQ(loadDirectly().syncState, state());

    // 196,609 bytes: the worker refuses it; nothing installed or recorded.
    const std::exception_ptr refused =
        failureOf(store.installDownloadedCover(tooLarge, chunkOf(tooLarge), bookUUID(2)));
    ASSERT_TRUE(refused);
    try {
        std::rethrow_exception(refused);
    } catch (const document_import::ImportFailure& thrown) {
        EXPECT_EQ(thrown.kind(), document_import::ImportFailure::Kind::unavailableCover);
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    EXPECT_FALSE(fs::exists(coverFile(2)));
    EXPECT_FALSE(state().installedCovers->contains(bookDocument(2)));
    EXPECT_EQ(store.revision().get(), revision + 1);

    // The document moved on to another cover while this one downloaded: dropped without error.
    const Bytes newer = coverPicture(4);
    changeInMemory(
        [&](Catalog& catalog) { catalog.syncState->setEncodedField(chunkOf(newer), "cover", bookDocument(3)); });
    run(store.installDownloadedCover(fitting, chunkOf(fitting), bookUUID(3)));
    EXPECT_FALSE(fs::exists(coverFile(3)));
    EXPECT_FALSE(state().installedCovers->contains(bookDocument(3)));
    // Nor for a book without a document.
    run(store.installDownloadedCover(fitting, chunkOf(fitting), bookUUID(8)));
    // Still the one update from book 1: neither the dropped covers nor the change made in memory
    // raised the revision.
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_FALSE(store.errorMessage().get());
}

// An inline cover is carried as bytes in the coverThumbnail field. The store remembers which
// version of that field it installed for each book, so a repeated run leaves the files alone until
// the field is written again.
TEST_F(CoverSyncTest, InlineCoversInstallOncePerClockAndRaiseTheGenerationOncePerRun) {
    Catalog library = syncLibrary(5);
    LibrarySyncState& state = *library.syncState;
    const Bytes first = coverPicture(1);
    const Bytes second = coverPicture(2);
    state.setEncodedField(std::optional<Bytes>(first), "coverThumbnail", bookDocument(1));
    state.setEncodedField(std::optional<Bytes>(second), "coverThumbnail", bookDocument(2));
    // 3: the chunk form wins; 4: this device's own cover waits for upload; 5: not an image.
    state.setEncodedField(std::optional<Bytes>(first), "coverThumbnail", bookDocument(3));
    state.setEncodedField(chunkOf(second), "cover", bookDocument(3));
    state.setEncodedField(std::optional<Bytes>(first), "coverThumbnail", bookDocument(4));
    // The inline cover of book 4 must not be installed, since it would overwrite the very cover
    // that still has to be uploaded.
    state.coverUploads = std::set<std::string>{bookDocument(4)};
    state.setEncodedField(std::optional<Bytes>(toBytes("not a picture")), "coverThumbnail", bookDocument(5));
    LibraryStore& store = syncStore(library);
    int raised = 0;
    // The subscription is kept in a variable so that the observer stays registered for the whole
    // test. Observing does not report the current value, so raised counts changes only.
    Subscription seen = store.coverGeneration().observe([&](const std::int64_t&) { ++raised; });

    run(store.installSyncedThumbnails());
    EXPECT_EQ(files::readFile(coverFile(1)), first);
    EXPECT_EQ(files::readFile(coverFile(2)), second);
    EXPECT_FALSE(fs::exists(coverFile(3)));
    EXPECT_FALSE(fs::exists(coverFile(4)));
    EXPECT_FALSE(fs::exists(coverFile(5)));
    EXPECT_EQ(store.coverGeneration().get(), 1);
    // Two covers were installed but observers hear of it once, after the run, not once for each
    // file.
    EXPECT_EQ(raised, 1);
    // Only books 1 and 2 have a remembered version; the three that were passed over have none.
    EXPECT_EQ(internals(store).installedCoverVersions.size(), 2u);

    // The same clocks again: nothing installed, no raise (a file changed meanwhile stays).
    files::writeFileAtomically(coverFile(1), coverPicture(3));
    run(store.installSyncedThumbnails());
    // The file was replaced by a different picture beforehand, so a second installation would show
    // up here as the first picture.
    EXPECT_EQ(files::readFile(coverFile(1)), coverPicture(3));
    EXPECT_EQ(store.coverGeneration().get(), 1);

    // A new clock installs once.
    changeInMemory([&](Catalog& catalog) {
        // Writes the same bytes back, so the clock of the field is the only thing that changes.
        // That alone must lead to a new installation.
        catalog.syncState->writeField(catalog.syncState->documents.at(bookDocument(1)).value("coverThumbnail")->data,
                                      "coverThumbnail", bookDocument(1));
    });
    run(store.installSyncedThumbnails());
    EXPECT_EQ(files::readFile(coverFile(1)), first);
    EXPECT_EQ(store.coverGeneration().get(), 2);
    run(store.installSyncedThumbnails());
    EXPECT_EQ(store.coverGeneration().get(), 2);
    EXPECT_EQ(raised, 2);
}

// The file worker on a loop of its own, so that the catalog can change while a cover installs.
class CoverSyncOnWorkerLoopTest : public CoverSyncTest {
protected:
    // Has to be in place before a store is made, because the store is to use this loop for its
    // file work.
    CoverSyncOnWorkerLoopTest() { workers_ = &workerLoop_; }
    void TearDown() override {
        // The condition is never true, so this runs until both loops are idle. It comes before the
        // base TearDown and before workerLoop_ is destroyed, so no file work is left waiting on
        // it.
        runBothLoops([] { return false; });
        CoverSyncTest::TearDown();
    }
    // Runs both loops until `done` or until neither has work.
    void runBothLoops(const std::function<bool()>& done) {
        // Stops as well when a round finds nothing ready, so a task that hangs cannot block the
        // test. For that reason callers check afterwards whether their condition was really met.
        // Timers are not moved forward here.
        while (!done()) {
            // A result the worker hands back to main_ is picked up in the next round, which is why
            // a single pass is not enough.
            const std::size_t ran = main_.runReady() + workerLoop_.runReady();
            if (ran == 0) break;
        }
    }
    // Runs main_ alone after the spawn, so the task advances until it waits for the worker and
    // stays there. This gives a test the chance to change the catalog in between.
    template <class T>
    TaskHandle<T> start(Task<T> task) {
        TaskHandle<T> handle = spawn(main_, std::move(task));
        main_.runReady();
        return handle;
    }

    ManualExecutor workerLoop_;
};

TEST_F(CoverSyncOnWorkerLoopTest, ABookThatLeavesTheCatalogWhileAnotherCoverInstallsGetsNoInlineCover) {
    Catalog library = syncLibrary(2);
    for (const catalog::Book& book : library.books) putBookFile(book);
    library.syncState->setEncodedField(std::optional<Bytes>(coverPicture(1)), "coverThumbnail", bookDocument(1));
    library.syncState->setEncodedField(std::optional<Bytes>(coverPicture(2)), "coverThumbnail", bookDocument(2));
    saveDirectly(library);
    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    TaskHandle<void> load = start(store.load());
    // Loading needs the worker as well, so both loops have to run until it is done.
    runBothLoops([&] { return load.isDone(); });
    ASSERT_TRUE(store.isReady().get());

    TaskHandle<void> install = start(store.installSyncedThumbnails());
    EXPECT_FALSE(install.isDone());  // the first cover is on its way to the worker
    // Removes book 2 while the cover of book 1 is still being installed. The run began with both
    // books, so it has to look at the catalog again before it turns to the second.
    onMain([&] { store.modifyCatalog([](Catalog& catalog) { catalog.books.pop_back(); }); });
    runBothLoops([&] { return install.isDone(); });
    ASSERT_TRUE(install.isDone());
    install.result();
    EXPECT_TRUE(fs::exists(coverFile(1)));
    EXPECT_FALSE(fs::exists(coverFile(2)));
    // The one cover that was installed still raises the generation, and the removed book leaves no
    // remembered version behind.
    EXPECT_EQ(store.coverGeneration().get(), 1);
    EXPECT_FALSE(internals(store).installedCoverVersions.contains(bookUUID(2)));
}

// Only keys made of "book." and a full UUID are judged by whether the cover file exists; other
// keys stay as they are, with or without a file.
TEST_F(CoverSyncTest, PruningForgetsRecordsWhoseFileIsGoneAndKeepsOtherKeys) {
    Catalog library = syncLibrary(3);
    library.syncState->installedCovers = std::map<std::string, std::string>{
        {bookDocument(1), std::string(64, '1')},                     // file present: kept
        {bookDocument(2), std::string(64, '2')},                     // file gone: dropped
        {"book." + bookUUID(3).uuidString().substr(0, 35), "x"},     // not a UUID: kept
        {"shelf." + bookUUID(3).uuidString(), "y"},                  // another kind: kept
        {"bookX" + bookUUID(3).uuidString(), "z"},                   // not "book.": kept
        {"book." + bookUUID(8).uuidString(), std::string(64, '8')},  // no book, no file: dropped
    };
    putCover(1, coverPicture(1));
    // An older PNG cover alone is not the cover file.
    fs::create_directories(root_ / "Covers");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // store is made.
    std::ofstream(root_ / "Covers" / (bookUUID(2).uuidString() + ".png")) << "png";
    LibraryStore& store = syncStore(library);
    const std::int64_t revision = store.revision().get();

    run(store.pruneInstalledCovers());
    // Built from the original map by removing just the two records without a file, so an extra
    // loss among the odd keys would fail the comparison too.
    std::map<std::string, std::string> expected = *library.syncState->installedCovers;
    expected.erase(bookDocument(2));
    expected.erase("book." + bookUUID(8).uuidString());
    EXPECT_EQ(state().installedCovers, expected);
    // Both records go in one update.
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_EQ(loadDirectly().syncState->installedCovers, expected);

    // Nothing gone: no update.
    run(store.pruneInstalledCovers());
    EXPECT_EQ(store.revision().get(), revision + 1);

    // A failing update is ignored.
    fs::remove(coverFile(1));
    // The added record cannot be written, so the save that follows the pruning fails. The record
    // of book 1 is still gone from memory, and the failure does not become an error message.
    changeInMemory([](Catalog& catalog) { catalog.removedDownloads[bookUUID(9)] = unwritableRecord(); });
    run(store.pruneInstalledCovers());
    EXPECT_FALSE(state().installedCovers->contains(bookDocument(1)));
    EXPECT_FALSE(store.errorMessage().get());
}

}  // namespace
}  // namespace quillary::library_store::testing
