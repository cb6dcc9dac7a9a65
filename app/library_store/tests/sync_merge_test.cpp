// Changes from other devices: the rebuild of the catalog from the sync documents, the synced
// page-turn effect, fetched and server batches on virtual time, and conflicts, on a loaded store
// with real database files and book files.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/library_store/localized.h"
#include "app/library_store/tests/other_device.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/catalog_error.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/sync_field_values.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::library_store::testing {
namespace sync_merge_testing {

using catalog::Book;
using catalog::Catalog;
using catalog::LibrarySyncState;
using catalog::SyncDocument;

// Feeds a loaded store documents written by a simulated second device and checks what reaches the
// catalog, the file and the observers. A fetched batch is first merged into the sync state, which
// raises the revision and leaves a rebuild owed; the rebuild turns the documents into the catalog,
// raises the revision again and writes. lastProjection decides whether that rebuild follows at
// once or waits for refreshFromSyncState, while server documents and resolved conflicts rebuild
// regardless. Tests therefore count revisions from a baseline, and set lastProjection or move
// clock_ to choose the path.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A real JPEG, as another device writes an inline cover.
Bytes inlineCoverPicture() {
    // 32 by 48 pixels at three bytes each make 4608 bytes, all with the value 90, so the picture
    // is one flat grey.
    Pixels pixels;
    pixels.size = {32, 48};
    pixels.data.assign(32 * 48 * 3, 90);
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.9).value();
}

// Short ways to read the store's live catalog and to push in documents from elsewhere. catalog(),
// state() and book() return references into the store, so a test that needs a value from before a
// merge has to copy it first. state() also needs a sync state to be present.
class SyncMergeTest : public SyncFixture {
protected:
    const Catalog& catalog() { return store_->catalog(); }
    const LibrarySyncState& state() { return *store_->catalog().syncState; }
    // Throws when the book is missing, which ends the test there. Use hasBook where a missing book
    // is a possible outcome.
    const Book& book(int n) {
        for (const Book& candidate : catalog().books) {
            if (candidate.id == bookUUID(n)) return candidate;
        }
        throw std::logic_error("no such book");
    }
    bool hasBook(int n) {
        for (const Book& candidate : catalog().books) {
            if (candidate.id == bookUUID(n)) return true;
        }
        return false;
    }
    // The device begins with the store's catalog as it is at this call, so the place of the call
    // matters: a device taken before a local change knows nothing of that change. The conflict
    // tests depend on this.
    OtherDevice otherDevice() { return OtherDevice(catalog()); }
    std::vector<SyncDocument> from(const OtherDevice& device) { return device.documentsNewerThan(state()); }
    // Runs the merge to its end. Any rebuild it causes, with its writes, is over on return, and an
    // error from either comes out here as an exception.
    void fetched(std::vector<SyncDocument> documents, std::map<std::string, Bytes> systemFields = {}) {
        run(store_->mergeFetchedDocuments(std::move(documents), std::move(systemFields)));
    }
    // A reader opens the book; its first opening is written before the test goes on.
    void openReader(int n) {
        onMain([&] { store_->openReader(bookUUID(n)); });
        main_.runReady();
    }
    // A document no rebuild can read: a collection without its title.
    static SyncDocument undecodableCollection() {
        // Only the flag is set. The merge accepts such a document, and it is the rebuild that
        // throws json::Error on it, which lets a test fail the second step without failing the
        // first.
        LibrarySyncState scratch = LibrarySyncState::create();
        scratch.setEncodedField(true, "isFlagged", catalog::shelfDocumentID(bookUUID(700)));
        return scratch.documents.at(catalog::shelfDocumentID(bookUUID(700)));
    }
    static SyncDocument readerPreferences(const std::string& animation) {
        LibrarySyncState scratch = LibrarySyncState::create();
        // Another device ID and a counter far above what a small test library reaches make this
        // field newer than anything stored here, so the merge takes it.
        scratch.deviceID = "OTHER-DEVICE";
        scratch.counter = 1'000'000;
        scratch.setEncodedField(animation, "pageTurnAnimation", catalog::readerPreferencesDocumentID);
        return scratch.documents.at(catalog::readerPreferencesDocumentID);
    }
};

// ---- The rebuild ----------------------------------------------------------------------------------

TEST_F(SyncMergeTest, AnOpenBookKeepsItsPageAndIsOfferedTheOtherDevicesPosition) {
    syncStore(syncLibrary(3));
    openReader(1);
    const std::int64_t revision = store_->revision().get();
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) {
        bookIn(library, bookUUID(1))->currentPage = 40;
        bookIn(library, bookUUID(2))->currentPage = 12;
        bookIn(library, bookUUID(3))->title = "Renamed Elsewhere";
    });
    fetched(from(other));  // the first batch after launch: rebuilt at once

    EXPECT_EQ(book(1).currentPage, 0);  // open here: the reader's page stays
    EXPECT_EQ(book(2).currentPage, 12);
    EXPECT_EQ(book(3).title, "Renamed Elsewhere");
    // Only book 1 has an offer. Its page 40 could not be put in place under an open reader, while
    // page 12 of the closed book 2 went straight into the catalog.
    EXPECT_EQ(store_->positionOffers().get(), (std::map<UUID, std::int64_t>{{bookUUID(1), 40}}));
    EXPECT_EQ(store_->revision().get(), revision + 2);  // the merge, then the rebuild
    // The saved revision has caught up with the live one, so no write is left over for later.
    EXPECT_EQ(savedRevision(), store_->revision().get());
    EXPECT_FALSE(state().needsProjection);
    // Virtual time has not moved since the merge, so equality shows that the rebuild stamped the
    // current time.
    EXPECT_EQ(internals(*store_).lastProjection, clock_.now());
    const Catalog saved = loadDirectly();
    EXPECT_EQ(saved.books[2].title, "Renamed Elsewhere");
    EXPECT_FALSE(saved.syncState->needsProjection);
}

TEST_F(SyncMergeTest, ANewBookWithoutItsFileIsMarkedAndWrittenTwice) {
    syncStore(syncLibrary(2));
    // Given beforehand, so that the rebuild has to add book 5 to the set and not replace it.
    internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(1)};  // still listed: book 1 stays
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) {
        library.books.push_back(makeBook(5, catalog::BookFormat::epub));
        library.normalizeArrangements();
    });
    const std::int64_t revision = store_->revision().get();
    // The watch and the observer together check an order. When book 5 first enters the unavailable
    // set, the observer notes whether a commit came before, then resets the watch, so that the
    // commit seen at the end must be a later one.
    CommitWatch watch(root_ / "library.sqlite");
    bool committedBeforeMark = false;
    Subscription marks = store_->unavailableBookIDs().observe([&](const std::set<UUID>& ids) {
        if (ids.contains(bookUUID(5)) && !committedBeforeMark) {
            committedBeforeMark = watch.sawCommit();
            watch.reset();
        }
    });
    fetched(from(other));

    EXPECT_TRUE(committedBeforeMark);  // the rebuilt catalog was written first
    EXPECT_TRUE(watch.sawCommit());    // and again with the mark
    // One for the merge, then two for the rebuilt catalog and the mark.
    EXPECT_EQ(store_->revision().get(), revision + 1 + 2);
    EXPECT_EQ(savedRevision(), store_->revision().get());
    EXPECT_EQ(store_->unavailableBookIDs().get(), (std::set<UUID>{bookUUID(1), bookUUID(5)}));
    // Besides the unavailable mark, the book gets a committed removal record with the library's
    // account and the book's own format, here epub. The record is what keeps transfers from
    // starting until the file is asked for.
    ASSERT_TRUE(catalog().removedDownloads.contains(bookUUID(5)));
    EXPECT_TRUE(catalog().removedDownloads.at(bookUUID(5)).isCommitted);
    EXPECT_EQ(catalog().removedDownloads.at(bookUUID(5)).accountID, "account");
    EXPECT_EQ(catalog().removedDownloads.at(bookUUID(5)).format, catalog::BookFormat::epub);
    const Catalog saved = loadDirectly();
    EXPECT_TRUE(saved.removedDownloads.contains(bookUUID(5)));
    EXPECT_EQ(saved.books.size(), 3u);
}

TEST_F(SyncMergeTest, ANewBookWhoseFileIsHereIsWrittenOnceWithoutAMark) {
    syncStore(syncLibrary(2));
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) {
        library.books.push_back(makeBook(5));
        library.normalizeArrangements();
    });
    putBookFile(makeBook(5));  // installed before the rebuild
    const std::int64_t revision = store_->revision().get();
    fetched(from(other));

    EXPECT_TRUE(hasBook(5));
    // One less than for a book without its file, as there is no mark to write.
    EXPECT_EQ(store_->revision().get(), revision + 2);  // the merge and one write
    EXPECT_EQ(savedRevision(), store_->revision().get());
    EXPECT_TRUE(store_->unavailableBookIDs().get().empty());
    EXPECT_TRUE(catalog().removedDownloads.empty());
}

TEST_F(SyncMergeTest, ARebuildOntoAnEmptyCatalogAsksForEveryBooksFiles) {
    // This library serves only as a source of documents. The store starts with none of its books,
    // so all four count as new in the rebuild.
    const Catalog full = syncLibrary(4);
    syncStore(syncLibrary(0));
    // Every document of another device's library arrives; books 2 and 4 have their files here.
    std::vector<SyncDocument> documents;
    for (const auto& [id, document] : full.syncState->documents.get()) documents.push_back(document);
    // The vector counts from zero: index 1 is book 2 and index 3 is book 4.
    putBookFile(full.books[1]);
    putBookFile(full.books[3]);
    // Has to be set before the merge, because the rebuild consults it when it decides which books
    // without a file get a record.
    onMain([&] { internals(*store_).requestingDownloadIDs = std::set<UUID>{bookUUID(3)}; });
    fetched(std::move(documents));

    EXPECT_EQ(catalog().books.size(), 4u);
    EXPECT_EQ(store_->unavailableBookIDs().get(), (std::set<UUID>{bookUUID(1), bookUUID(3)}));
    // Book 3 is being requested: unavailable, but not recorded as stored only in the cloud.
    EXPECT_TRUE(catalog().removedDownloads.contains(bookUUID(1)));
    EXPECT_FALSE(catalog().removedDownloads.contains(bookUUID(3)));
    EXPECT_EQ(catalog().removedDownloads.size(), 1u);
}

TEST_F(SyncMergeTest, ABookDeletedElsewhereLeavesTheUnavailableBooks) {
    syncStore(syncLibrary(3));
    // Book 3 is the counterpart: it is unavailable too, but still in the catalog, so its mark must
    // survive.
    internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(2), bookUUID(3)};
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) {
        erase_if(library.books, [](const Book& book) { return book.id == bookUUID(2); });
        library.normalizeArrangements();
    });
    fetched(from(other));

    EXPECT_FALSE(hasBook(2));
    EXPECT_EQ(store_->unavailableBookIDs().get(), std::set<UUID>{bookUUID(3)});
}

// The effect lives in two places. The synced document takes whatever text arrives, while the user
// default is written only with an effect known here, matched exactly. So "slide" replaces "curl",
// but "pageFlip3D" and "Slide" change the document and leave the default alone.
TEST_F(SyncMergeTest, TheSyncedPageTurnEffectReachesTheUserDefaultOnlyWhenKnownHere) {
    struct Case {
        std::string synced;
        std::string expected;
    };
    const Case cases[] = {
        {"slide", "slide"},
        {"curl", "curl"},           // equal: written again, stays
        {"pageFlip3D", "curl"},     // a newer version's effect
        {"Slide", "curl"},          // raw texts are case-sensitive
    };
    for (const Case& sample : cases) {
        SCOPED_TRACE(sample.synced);
        syncStore(syncLibrary(1));
        defaults_.set("pageTurnAnimation", "curl");
        fetched({readerPreferences(sample.synced)});
        EXPECT_EQ(defaults_.string("pageTurnAnimation"), sample.expected);
        // Text that means nothing here is still kept in the document, so this device does not wipe
        // out a choice made on a newer one.
        EXPECT_EQ(state().documents.at("preferences.reader").decodedField<std::string>("pageTurnAnimation"),
                  sample.synced);
        // Ends this round's store before the next round saves its own library and makes another.
        store_.reset();
    }
}

TEST_F(SyncMergeTest, AFailingRebuildMovesOnlyLastProjection) {
    syncStore(syncLibrary(3));
    openReader(1);
    internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(2)};
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) {
        bookIn(library, bookUUID(1))->currentPage = 30;
        bookIn(library, bookUUID(3))->title = "Not Yet";
    });
    // The good changes travel in the same batch as the unreadable collection. The merge takes them
    // all, the rebuild then throws, and so even the new title of book 3 must not appear.
    std::vector<SyncDocument> documents = from(other);
    documents.push_back(undecodableCollection());
    const std::int64_t revision = store_->revision().get();
    CommitWatch watch(root_ / "library.sqlite");

    EXPECT_THROW(fetched(documents), json::Error);
    EXPECT_EQ(book(3).title, "Book 3");
    EXPECT_EQ(store_->revision().get(), revision + 1);  // the merge alone
    EXPECT_EQ(state().needsProjection, true);         // still owed
    // The time moves although the rebuild failed, so further batches within the next second do not
    // try the same failing rebuild again.
    EXPECT_EQ(internals(*store_).lastProjection, clock_.now());
    // Offers and marks belong to a rebuild that succeeds. Book 1 is open and has a new page
    // elsewhere, so an offer would show here if the failed rebuild had left one behind.
    EXPECT_TRUE(store_->positionOffers().get().empty());
    EXPECT_EQ(store_->unavailableBookIDs().get(), std::set<UUID>{bookUUID(2)});
    EXPECT_FALSE(watch.sawCommit());

    // Called again directly: the catalog and revision stay, only the time moves.
    clock_.advance(5);
    const Catalog before = catalog();
    EXPECT_THROW(run(store_->applySyncState()), json::Error);
    EXPECT_EQ(catalog(), before);
    EXPECT_EQ(store_->revision().get(), revision + 1);
    EXPECT_EQ(internals(*store_).lastProjection, clock_.now());
    EXPECT_FALSE(watch.sawCommit());
}

// The rebuild changes memory first, then writes, and only then installs covers, looks for files
// and copies the page-turn effect. Here the first write throws, so the rebuilt catalog stays in
// memory while every later step is left undone.
TEST_F(SyncMergeTest, AFailingFirstWriteKeepsTheRebuiltCatalogAndSkipsTheRest) {
    syncStore(syncLibrary(2));
    defaults_.set("pageTurnAnimation", "curl");
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) {
        library.books.push_back(makeBook(5));
        library.normalizeArrangements();
    });
    // Gives book 5 a real cover, so that a skipped cover step can be told from a book that has
    // none.
    other.state().setEncodedField(std::optional<Bytes>(inlineCoverPicture()), "coverThumbnail",
                                  catalog::bookDocumentID(bookUUID(5)));
    std::vector<SyncDocument> documents = from(other);
    // Differs from the stored "curl", so the default would change if that step were reached.
    documents.push_back(readerPreferences("slide"));
    // A record the database cannot encode: every write fails.
    changeInMemory([](Catalog& library) { library.removedDownloads[bookUUID(1)] = unwritableRecord(); });
    const std::int64_t revision = store_->revision().get();

    EXPECT_ANY_THROW(fetched(documents));
    EXPECT_TRUE(hasBook(5));  // rebuilt in memory
    EXPECT_FALSE(state().needsProjection);
    // The merge and the rebuild both count, whether or not the result could be written.
    EXPECT_EQ(store_->revision().get(), revision + 2);
    EXPECT_EQ(store_->coverGeneration().get(), 0);  // no covers,
    EXPECT_FALSE(fs::exists(root_ / "Covers" / (bookUUID(5).uuidString() + ".thumbnail")));
    EXPECT_TRUE(store_->unavailableBookIDs().get().empty());  // no marks,
    EXPECT_FALSE(catalog().removedDownloads.contains(bookUUID(5)));
    EXPECT_EQ(defaults_.string("pageTurnAnimation"), "curl");  // no default
    EXPECT_FALSE(store_->errorMessage().get());
    EXPECT_EQ(loadDirectly().books.size(), 2u);
    EXPECT_TRUE(internals(*store_).arrivingBooks.empty());  // no request waits on it

    // Once the record is gone, the next rebuild installs the cover and copies the effect; the
    // book counts as known by then, so its file is looked for again only by the next load.
    changeInMemory([](Catalog& library) { library.removedDownloads.erase(bookUUID(1)); });
    // No new batch is needed: applySyncState rebuilds and writes even though needsProjection was
    // already false after the failed write.
    run(store_->applySyncState());
    EXPECT_EQ(store_->coverGeneration().get(), 1);
    EXPECT_TRUE(fs::exists(root_ / "Covers" / (bookUUID(5).uuidString() + ".thumbnail")));
    EXPECT_EQ(defaults_.string("pageTurnAnimation"), "slide");
    EXPECT_EQ(loadDirectly().books.size(), 3u);
}

// The cloud file actor on a loop of its own: a rebuild is held after it has listed the arrived
// books and before their files are looked for, as a person can meet it.
class ArrivalRequestTest : public SyncMergeTest {
protected:
    // Points the fixture's workers at a loop that moves only when a test runs it, which is what
    // allows a stop between listing the books and looking for their files. It happens in the
    // constructor, before a test body can make a store.
    ArrivalRequestTest() { workers_ = &files_; }
    // The condition is never true, so runBoth goes on until both loops are idle and no task is
    // left halfway. The store is then released while files_, a member of this class, still exists.
    void TearDown() override {
        runBoth([] { return false; });
        SyncMergeTest::TearDown();
        store_.reset();  // before the loop its actors run on
    }
    // Runs both loops until `done` or until neither has work.
    void runBoth(const std::function<bool()>& done) {
        while (!done()) {
            // A sum of zero means that neither loop had anything to run. Without this exit, a
            // condition that never comes true would keep the loop going forever. Adding the two
            // also makes sure both loops run in each round.
            if (main_.runReady() + files_.runReady() == 0) break;
        }
    }
    // A loaded store over `count` books whose files are here, the recording service in place.
    void arrivalStore(int count) {
        // Does the work of syncStore, but drives the load on both loops, so that file work handed
        // to files_ gets done and the load can finish.
        const Catalog library = syncLibrary(count);
        for (const Book& book : library.books) putBookFile(book);
        saveDirectly(library);
        LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
        TaskHandle<void> load = spawn(main_, store.load());
        runBoth([&] { return load.isDone(); });
        load.result();
        ASSERT_TRUE(store.isReady().get());
        // Put in place by hand, so that requestDownload has a service to talk to without a start
        // that would add calls of its own.
        internals(store).cloud = cloud_;
        cloud_->clearCalls();
    }
    // Picks the books given priority out of the recorded calls, in the order they were asked for.
    // Each such call must carry a book ID, as it is dereferenced unchecked.
    std::vector<UUID> priorityBooks() const {
        std::vector<UUID> ids;
        for (const auto& call : cloud_->calls())
            if (call.operation == "setPriorityBook") ids.push_back(*call.bookID);
        return ids;
    }

    ManualExecutor files_;
};

TEST_F(ArrivalRequestTest, ADownloadAskedBeforeTheArrivedBookIsLookedForHolds) {
    arrivalStore(2);
    // Books 5, 6 and 7 arrive; only 7 has its file here. "Download File" is asked for 5 and 7.
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) {
        for (const int n : {5, 6, 7}) library.books.push_back(makeBook(n));
        library.normalizeArrangements();
    });
    putBookFile(makeBook(7));
    TaskHandle<void> merge = spawn(main_, store_->mergeFetchedDocuments(from(other), {}));
    // Only main_ runs here, so the merge goes as far as it can without files_ and stops there.
    main_.runReady();
    ASSERT_FALSE(merge.isDone());
    // Confirms that the test stands in the gap it is about. If the merge had already looked for
    // the files, the requests below would prove nothing.
    ASSERT_TRUE(hasBook(5) && hasBook(6) && hasBook(7));  // listed, their files not looked for yet
    ASSERT_TRUE(store_->unavailableBookIDs().get().empty());

    // Book 5 has no file and is asked for, book 7 has its file and is asked for anyway, and book 6
    // has none and is not asked for. The three can then be compared once the merge goes on.
    for (const int n : {5, 7}) {
        TaskHandle<void> request = spawn(main_, store_->requestDownload(bookUUID(n)));
        main_.runReady();
        ASSERT_TRUE(request.isDone());  // no record to take away
    }
    EXPECT_EQ(priorityBooks(), (std::vector<UUID>{bookUUID(5), bookUUID(7)}));

    runBoth([&] { return merge.isDone(); });
    merge.result();
    // Books 5 and 6 both lack their files, so both are unavailable. They differ in the record: the
    // request for 5 keeps it from getting one, so it can be transferred, while 6 gets one and
    // cannot. Book 7 has its file and needs neither.
    EXPECT_EQ(store_->unavailableBookIDs().get(), (std::set<UUID>{bookUUID(5), bookUUID(6)}));
    // The asked book stays free for the sync engine to fetch; the other waits to be asked for.
    EXPECT_FALSE(catalog().removedDownloads.contains(bookUUID(5)));
    EXPECT_TRUE(store_->canStartTransfer(bookUUID(5)));
    EXPECT_TRUE(catalog().removedDownloads.contains(bookUUID(6)));
    EXPECT_FALSE(store_->canStartTransfer(bookUUID(6)));
    EXPECT_FALSE(catalog().removedDownloads.contains(bookUUID(7)));
    EXPECT_EQ(store_->removedDownloadBookIDs(), std::set<UUID>{bookUUID(6)});
    EXPECT_EQ(savedRevision(), store_->revision().get());
    EXPECT_EQ(loadDirectly().removedDownloads.size(), 1u);
    EXPECT_TRUE(loadDirectly().removedDownloads.contains(bookUUID(6)));
    // Nothing may stay in either set after the merge. A book left in requestingDownloadIDs, for
    // instance, would go on refusing transfers.
    EXPECT_TRUE(internals(*store_).arrivingBooks.empty());
    EXPECT_TRUE(store_->requestingDownloadIDs().get().empty());
}

// ---- The synced page-turn effect -------------------------------------------------------------------

TEST_F(SyncMergeTest, ChoosingAnEffectWritesTheDocumentOnlyWhenItChanges) {
    syncStore(syncLibrary(1));
    std::int64_t revision = store_->revision().get();
    onMain([&] { store_->setSyncedPageTurnAnimation("slide"); });
    // The save is done by the executor, so it has to run before the file is read.
    main_.runReady();
    EXPECT_EQ(store_->revision().get(), revision + 1);
    EXPECT_EQ(savedRevision(), revision + 1);
    EXPECT_EQ(loadDirectly().syncState->documents.at("preferences.reader").decodedField<std::string>("pageTurnAnimation"),
              "slide");
    // The document is not only saved but also queued to be sent to the other devices.
    EXPECT_TRUE(state().pending.contains("preferences.reader"));

    revision = store_->revision().get();
    // The first text equals the stored one, and the other three are not taken as effects. None may
    // raise the revision, since a rise would bring a write for nothing.
    for (const char* text : {"slide", "Page Curl", "", "flip"}) {
        SCOPED_TRACE(text);
        onMain([&] { store_->setSyncedPageTurnAnimation(text); });
        main_.runReady();
        EXPECT_EQ(store_->revision().get(), revision);
        EXPECT_EQ(savedRevision(), revision);
    }
    EXPECT_EQ(state().documents.at("preferences.reader").decodedField<std::string>("pageTurnAnimation"), "slide");
}

TEST_F(SyncMergeTest, ChoosingAnEffectBeforeTheLibraryIsReadyWritesNothing) {
    saveDirectly(syncLibrary(1));
    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    // Before the load there is no sync state to write into. The choice is dropped and not kept for
    // later, as the loaded library, still without a preferences document, shows.
    onMain([&] { store.setSyncedPageTurnAnimation("slide"); });
    main_.runReady();
    EXPECT_EQ(store.revision().get(), 0);
    EXPECT_FALSE(store.catalog().syncState);
    run(store.load());
    EXPECT_FALSE(state().documents.contains("preferences.reader"));
}

// ---- Merges on virtual time ------------------------------------------------------------------------

TEST_F(SyncMergeTest, BatchesWithinASecondOfARebuildWaitForTheEndOfThePass) {
    syncStore(syncLibrary(3));
    // A batch without documents is enough. After a load lastProjection is still at distantPast, so
    // the second has long passed and the rebuild is due.
    fetched({}, {{"book.X", bytesOf("first")}});  // the first batch: rebuilt at once
    const Date firstRebuild = clock_.now();
    EXPECT_EQ(internals(*store_).lastProjection, firstRebuild);
    openReader(1);
    const std::int64_t revision = store_->revision().get();

    // 0.3 s after the last rebuild is within the second. The batch below therefore goes into the
    // sync state only; neither the catalog nor the file changes.
    clock_.advance(0.3);
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) {
        bookIn(library, bookUUID(2))->title = "Later";
        bookIn(library, bookUUID(1))->currentPage = 55;
    });
    CommitWatch watch(root_ / "library.sqlite");
    fetched(from(other));
    EXPECT_EQ(book(2).title, "Book 2");
    EXPECT_TRUE(store_->positionOffers().get().empty());  // offered once rebuilt
    EXPECT_EQ(state().needsProjection, true);
    EXPECT_EQ(store_->revision().get(), revision + 1);
    // A waiting batch leaves the time alone. If it moved it, a steady flow of batches could put
    // off the rebuild again and again.
    EXPECT_EQ(internals(*store_).lastProjection, firstRebuild);
    EXPECT_FALSE(watch.sawCommit());

    run(store_->refreshFromSyncState());  // the end of the pass
    EXPECT_EQ(book(2).title, "Later");
    EXPECT_EQ(book(1).currentPage, 0);
    EXPECT_EQ(store_->positionOffers().get(), (std::map<UUID, std::int64_t>{{bookUUID(1), 55}}));
    EXPECT_FALSE(state().needsProjection);
    // One for the merge that waited and one for the rebuild that made it visible.
    EXPECT_EQ(store_->revision().get(), revision + 2);
    EXPECT_TRUE(watch.sawCommit());
    EXPECT_EQ(loadDirectly().books[1].title, "Later");

    // A batch exactly a second after the last rebuild began is rebuilt when it arrives.
    clock_.advance(1.0);
    OtherDevice third = otherDevice();
    third.change([](Catalog& library) { bookIn(library, bookUUID(3))->title = "On Time"; });
    // The limit itself counts as passed: at 0.3 s the batch had to wait, at 1.0 s it does not.
    fetched(from(third));
    EXPECT_EQ(book(3).title, "On Time");
    EXPECT_FALSE(state().needsProjection);
}

TEST_F(SyncMergeTest, ARefusedDocumentDropsTheWholeBatchWithItsSystemFields) {
    syncStore(syncLibrary(2));
    changeInMemory([](Catalog& library) { library.syncState->systemFields["book.A"] = bytesOf("stored"); });
    // Puts the batches within the second, so that no rebuild is due and the comparison is about
    // the merge alone.
    internals(*store_).lastProjection = clock_.now();
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) { bookIn(library, bookUUID(1))->title = "Never"; });
    const std::vector<SyncDocument> good = from(other);
    ASSERT_FALSE(good.empty());

    SyncDocument newerVersion = good.front();
    // A document version above the current one is refused as unsupportedVersion.
    newerVersion.version = 2;
    SyncDocument hugeCounter = good.front();
    // 2^62 + 1 is a counter the merge refuses, with the same error kind as a newer version. Each
    // field gets it, so the document is refused whichever field is looked at first.
    for (auto& [name, value] : hugeCounter.fields.mutate()) value.clock.counter = (std::int64_t{1} << 62) + 1;
    for (const SyncDocument& refused : {newerVersion, hugeCounter}) {
        std::vector<SyncDocument> batch = good;
        // The refused document goes last. If the good ones before it were merged one by one, the
        // title "Never" would already be in the sync state when the error comes.
        batch.push_back(refused);
        const Catalog before = catalog();
        const std::int64_t revision = store_->revision().get();
        CommitWatch watch(root_ / "library.sqlite");
        // Caught by hand, since the kind of the error is checked as well as its type.
        try {
            fetched(batch, {{"book.A", bytesOf("given")}, {"book.B", bytesOf("new")}});
            ADD_FAILURE() << "the batch was accepted";
        } catch (const catalog::CatalogError& error) {
            EXPECT_EQ(error.kind(), catalog::CatalogError::Kind::unsupportedVersion);
        }
        EXPECT_EQ(catalog(), before);
        EXPECT_EQ(state().systemFields.at("book.A"), bytesOf("stored"));
        EXPECT_FALSE(state().systemFields.contains("book.B"));
        EXPECT_EQ(store_->revision().get(), revision);
        EXPECT_FALSE(watch.sawCommit());
    }
}

TEST_F(SyncMergeTest, AnEmptyBatchStillMergesItsSystemFieldsAndTheGivenOnesWin) {
    syncStore(syncLibrary(2));
    changeInMemory([](Catalog& library) {
        library.syncState->systemFields["book.A"] = bytesOf("stored");
        library.syncState->systemFields["book.C"] = bytesOf("kept");
    });
    // Half a second back is within the limit, so the batch is merged without a rebuild. That makes
    // needsProjection visible afterwards, set although no document came with the batch.
    internals(*store_).lastProjection = clock_.now().addingSeconds(-0.5);
    const std::int64_t revision = store_->revision().get();
    fetched({}, {{"book.A", bytesOf("given")}, {"book.B", bytesOf("new")}});

    // Three cases of a key: "book.A" is on both sides and takes the given value, "book.B" is new
    // and is added, and "book.C" is only stored and stays.
    EXPECT_EQ(state().systemFields.at("book.A"), bytesOf("given"));
    EXPECT_EQ(state().systemFields.at("book.B"), bytesOf("new"));
    EXPECT_EQ(state().systemFields.at("book.C"), bytesOf("kept"));
    EXPECT_EQ(state().needsProjection, true);
    EXPECT_EQ(store_->revision().get(), revision + 1);

    // Written with the next newer revision.
    run(store_->refreshFromSyncState());
    EXPECT_EQ(loadDirectly().syncState->systemFields.at("book.A"), bytesOf("given"));
}

// A collection that adds every flagged book.
catalog::Shelf flaggedCollection() {
    catalog::Shelf shelf;
    shelf.id = bookUUID(800);
    shelf.title = "Flagged";
    catalog::CollectionCondition condition;
    condition.id = bookUUID(801);
    condition.field = catalog::CollectionCondition::Field::flagged;
    condition.op = catalog::CollectionCondition::Operator::isTrue;
    shelf.rule = catalog::CollectionRule{catalog::CollectionRuleMode::addMatching, catalog::CollectionRuleMatch::all,
                                         {condition}};
    return shelf;
}

// Follows syncLibrary for three books with sync on, with the rule's collection added. The
// collection must be in the library before projectToSync, or the sync state would have no document
// for it and a rebuild from the documents could not bring it back.
Catalog libraryWithRule() {
    Catalog library;
    for (int n = 1; n <= 3; ++n) library.books.push_back(makeBook(n));
    library.shelves.push_back(flaggedCollection());
    library.normalizeArrangements();
    library.openedBooks.emplace();
    LibrarySyncState state = LibrarySyncState::create();
    catalog::projectToSync(Catalog(), library, state);
    state.enabled = true;
    state.accountID = "account";
    state.boundScopeID = cloud_sync::CloudSyncScope("Production").scopeID();
    library.syncState = std::move(state);
    return library;
}

TEST_F(SyncMergeTest, ServerDocumentsRebuildWithinTheSecondAndApplyTheRules) {
    syncStore(libraryWithRule());
    // 0.1 s after the last rebuild a fetched batch would have to wait; server documents do not.
    internals(*store_).lastProjection = clock_.now().addingSeconds(-0.1);
    OtherDevice other = otherDevice();
    other.change([](Catalog& library) { bookIn(library, bookUUID(2))->isFlagged = true; });
    const std::int64_t revision = store_->revision().get();
    run(store_->mergeServerDocuments(from(other), {{"book.S", bytesOf("server")}}));

    EXPECT_TRUE(book(2).isFlagged);
    EXPECT_TRUE(book(2).shelfIDs.contains(bookUUID(800)));  // the rule, after the rebuild
    EXPECT_EQ(internals(*store_).lastProjection, clock_.now());
    EXPECT_EQ(state().systemFields.at("book.S"), bytesOf("server"));
    EXPECT_EQ(store_->revision().get(), revision + 2);  // the rebuild, then the rules' change
    // The membership added by the rules is saved on the executor after the call, so it has to run
    // before the file is read.
    main_.runReady();
    EXPECT_TRUE(loadDirectly().books[1].shelfIDs.contains(bookUUID(800)));
}

TEST_F(SyncMergeTest, ARefreshWithNothingOwedOnlyAppliesTheRules) {
    // Three ways of owing no rebuild: variant 0 keeps the state as loaded, variant 1 sets the flag
    // to false, and variant 2 has no sync state at all. The rules must run in each.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Catalog library = libraryWithRule();
        bookIn(library, bookUUID(3))->isFlagged = true;  // not yet a member
        syncStore(library);
        changeInMemory([&](Catalog& current) {
            if (variant == 1) current.syncState->needsProjection = false;
            if (variant == 2) current.syncState.reset();
        });
        run(store_->refreshFromSyncState());
        main_.runReady();
        // A rebuild would have stamped the time, so the starting value proves that none took
        // place.
        EXPECT_EQ(internals(*store_).lastProjection, Date(LibraryStore::distantPast));  // no rebuild
        EXPECT_TRUE(book(3).shelfIDs.contains(bookUUID(800)));
        EXPECT_TRUE(loadDirectly().books[2].shelfIDs.contains(bookUUID(800)));
        store_.reset();
    }
}

TEST_F(SyncMergeTest, AFailingRebuildAtTheEndOfThePassSkipsTheRulesAndStaysOwed) {
    Catalog library = libraryWithRule();
    bookIn(library, bookUUID(3))->isFlagged = true;
    syncStore(library);
    // Makes the batch wait, so that the failure comes from refreshFromSyncState and not already
    // from the merge.
    internals(*store_).lastProjection = clock_.now();
    fetched({undecodableCollection()});
    EXPECT_THROW(run(store_->refreshFromSyncState()), json::Error);
    EXPECT_EQ(state().needsProjection, true);
    // Book 3 is flagged and matches the rule, so it would be a member by now if the rules had run
    // after the failure.
    EXPECT_FALSE(book(3).shelfIDs.contains(bookUUID(800)));
}

// ---- Conflicts --------------------------------------------------------------------------------------

class ConflictTest : public SyncMergeTest {
protected:
    // Book 1 renamed here and elsewhere at once: the merge keeps both as a conflict.
    std::string conflictingTitles() {
        // The other device is taken before the local rename, so neither title was written with
        // knowledge of the other. Taken afterwards, its title would simply follow the local one
        // and no conflict would arise.
        OtherDevice other = otherDevice();
        other.change([](Catalog& library) { bookIn(library, bookUUID(1))->title = "Theirs"; });
        onMain([&] {
            store_->updateCatalog(false, [](Catalog& library) { bookIn(library, bookUUID(1))->title = "Ours"; });
        });
        main_.runReady();
        fetched(from(other));
        EXPECT_FALSE(state().conflicts.empty());
        // Drops whatever the local rename may have asked of the service, leaving only what
        // resolving does.
        cloud_->clearCalls();
        return catalog::bookDocumentID(bookUUID(1));
    }
};

TEST_F(ConflictTest, TheChoiceIsRebuiltWrittenAndSent) {
    syncStore(syncLibrary(2));
    internals(*store_).cloud = cloud_;
    const std::string record = conflictingTitles();
    clock_.advance(0.2);  // within the interval: resolving rebuilds anyway
    const std::int64_t revision = store_->revision().get();
    // The value is given in its encoded form, JSON text with the quotes included. It need not be
    // one of the two titles in conflict: "Chosen" is neither "Ours" nor "Theirs".
    run(store_->resolveConflict(record, "title", bytesOf("\"Chosen\"")));

    EXPECT_EQ(book(1).title, "Chosen");
    EXPECT_TRUE(state().conflicts.empty());
    EXPECT_TRUE(state().pending.contains(record));
    // Resolving and rebuilding count as one change here, unlike a fetched batch, whose merge
    // counts by itself.
    EXPECT_EQ(store_->revision().get(), revision + 1);
    EXPECT_EQ(loadDirectly().books[0].title, "Chosen");
    // Only a debounced pass is asked for; resolving does not start the service or demand a pass at
    // once.
    EXPECT_EQ(cloud_->operations(), std::vector<std::string>{"scheduleDebouncedSync"});
    EXPECT_FALSE(store_->errorMessage().get());
}

TEST_F(ConflictTest, WithoutAServiceItRebuildsAndWritesWithoutAskingForAPass) {
    // The service is left unset although sync is on. Resolving then does not make one for its own
    // sake, and the choice still reaches the catalog and the file.
    syncStore(syncLibrary(2));
    const std::string record = conflictingTitles();
    run(store_->resolveConflict(record, "title", bytesOf("\"Theirs\"")));
    EXPECT_EQ(book(1).title, "Theirs");
    EXPECT_EQ(loadDirectly().books[0].title, "Theirs");
    EXPECT_TRUE(cloud_->calls().empty());
    EXPECT_EQ(servicesMade_, 0);
}

TEST_F(ConflictTest, AFailedRebuildShowsTheMessageAndAsksForNoPass) {
    syncStore(syncLibrary(2));
    internals(*store_).cloud = cloud_;
    const std::string record = conflictingTitles();
    // Added only after the conflict exists, because the record would also make the saves inside
    // conflictingTitles fail.
    changeInMemory([](Catalog& library) { library.removedDownloads[bookUUID(2)] = unwritableRecord(); });
    run(store_->resolveConflict(record, "title", bytesOf("\"Chosen\"")));  // does not throw
    // A failing write makes mergeFetchedDocuments throw to its caller. resolveConflict turns it
    // into this message for the person instead.
    EXPECT_EQ(store_->errorMessage().get(), localized(LibraryStore::saveFailedMessage));
    EXPECT_TRUE(state().conflicts.empty());  // resolved in memory
    // With the save failed, the file does not hold the choice, and no pass is asked for to send
    // it.
    EXPECT_TRUE(cloud_->calls().empty());
}

TEST_F(ConflictTest, BeforeTheLibraryIsReadyNothingHappens) {
    saveDirectly(syncLibrary(2));
    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    // Even with a service at hand, a store that is not ready returns before doing anything: no
    // sync state, revision 0 and the starting time are all as they were, and no message is shown.
    internals(store).cloud = cloud_;
    run(store.resolveConflict(catalog::bookDocumentID(bookUUID(1)), "title", bytesOf("\"Chosen\"")));
    EXPECT_FALSE(store.catalog().syncState);
    EXPECT_EQ(store.revision().get(), 0);
    EXPECT_EQ(internals(store).lastProjection, Date(LibraryStore::distantPast));
    EXPECT_TRUE(cloud_->calls().empty());
    EXPECT_FALSE(store.errorMessage().get());
}

}  // namespace sync_merge_testing
}  // namespace quillary::library_store::testing
