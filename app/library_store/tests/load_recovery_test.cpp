// The load's recovery before the install and its duties after it, on a real library folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/common/library_folder/library_folder.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store::testing {
namespace load_recovery_test {

using catalog::Book;
using catalog::Catalog;
using catalog::CollectionCondition;

std::string textOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// Each test lays out the folder and saves a catalog first, then makes a store and runs load(), so
// recovery has only the disk to work from. The helpers below leave that disk state behind.
class LoadRecoveryTest : public SyncFixture {
protected:
    void SetUp() override { dutiesAfterLoad_ = true; }
    // A journal or staging as an earlier run's worker left it.
    fs::path journalOf(const Book& book) {
        // The worker lives only as long as this call. What it wrote under root_ is all that
        // remains for the store made later.
        document_import::LibraryFileWorker worker(root_, services_, defaults_, main_);
        return run(worker.journalDeletion(book));
    }
    fs::path stagingOf(const Book& book) {
        document_import::LibraryFileWorker worker(root_, services_, defaults_, main_);
        return run(worker.stageDownloadRemoval(book));
    }
    // A library bound to "Production" under an account, sync off unless asked.
    Catalog boundLibrary(int count, bool enabled = false) { return syncLibrary(count, enabled); }
    bool markerExists() { return fs::exists(library_folder::LibraryFolder(root_).downloadsOnRequestMarker()); }
};

// The saved catalog decides what becomes of a journal. Book 1 is still listed, so its file goes
// back to Books; book 3 is not, so its file stays gone. Both journal folders disappear either way.
TEST_F(LoadRecoveryTest, JournalsAreSettledBeforeTheInstall) {
    Catalog library = boundLibrary(2);
    // Not one of the library's two books, so the catalog saved below does not know it.
    const Book gone = makeBook(3);
    for (const Book& book : library.books) putBookFile(book);
    putBookFile(gone);
    journalOf(library.books[0]);
    journalOf(gone);
    // The name is not a book's UUID, so recovery must leave the folder alone.
    fs::create_directories(root_ / "PendingDeletions" / "keep-me");
    saveDirectly(library);

    LibraryStore& store = makeStore();
    bool filesWhenReady = false;
    // The disk is looked at inside the observer because a check after load() could not tell
    // whether the files were settled before or after the store became ready.
    Subscription ready = store.isReady().observe([&](bool) {
        filesWhenReady = fs::exists(root_ / "Books" / library.books[0].storedFileName()) &&
                         !fs::exists(root_ / "Books" / gone.storedFileName()) &&
                         !fs::exists(root_ / "PendingDeletions" / gone.id.uuidString());
    });
    run(store.load());
    EXPECT_TRUE(store.isReady().get());
    EXPECT_TRUE(filesWhenReady);
    EXPECT_FALSE(fs::exists(root_ / "PendingDeletions" / library.books[0].id.uuidString()));
    EXPECT_TRUE(fs::exists(root_ / "PendingDeletions" / "keep-me"));
    EXPECT_TRUE(store.unavailableBookIDs().get().empty());
}

TEST_F(LoadRecoveryTest, AJournalThatCannotBeReadFailsTheLoadAndAnEmptyOneDoesNot) {
    Catalog library = boundLibrary(1);
    putBookFile(library.books[0]);
    saveDirectly(library);
    const fs::path journal = root_ / "PendingDeletions" / library.books[0].id.uuidString();
    // The journal is written by hand here, since the worker would leave a readable one.
    fs::create_directories(journal);
    std::ofstream(journal / "0") << "item";
    // The JSON breaks off inside a string, so the list of assets cannot be parsed. Together with
    // the item above, that leaves a file whose place is unknown.
    std::ofstream(journal / "assets.json") << "[\"Books/";

    LibraryStore& store = makeStore();
    run(store.load());
    EXPECT_FALSE(store.isReady().get());
    EXPECT_TRUE(store.loadFailed().get());
    // The failed load keeps the item, so the book's content is not lost with the unreadable list.
    EXPECT_TRUE(fs::exists(journal / "0"));

    // Without items the journal held nothing yet: it goes and the library loads.
    fs::remove(journal / "0");
    // The same store loads a second time: a failed load does not rule out a later one. assets.json
    // is still broken, so only the missing item makes the difference.
    run(store.load());
    EXPECT_TRUE(store.isReady().get());
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(LoadRecoveryTest, AnUncommittedStagingIsUndoneAndItsRecordDroppedBeforeReady) {
    Catalog library = boundLibrary(2);
    for (const Book& book : library.books) putBookFile(book);
    library.removedDownloads[library.books[0].id] =
        catalog::RemovedDownload::make("account", std::nullopt, catalog::BookFormat::pdf);
    stagingOf(library.books[0]);
    saveDirectly(library);
    // Shows that the staging really took the file out of Books. Otherwise the check for its return
    // at the end would pass without any recovery.
    ASSERT_FALSE(fs::exists(root_ / "Books" / library.books[0].storedFileName()));

    LibraryStore& store = makeStore();
    std::optional<Catalog> onDiskWhenReady;
    // A value the test does not expect, so an observer that was never called cannot pass for a
    // saved revision of 0.
    std::int64_t savedWhenReady = -2;
    Subscription ready = store.isReady().observe([&](bool) {
        // Reads the database rather than the store's memory, which proves that the record was
        // dropped on disk by the time the store reported ready.
        onDiskWhenReady = loadDirectly();
        savedWhenReady = store.persistence().savedRevision();
    });
    run(store.load());
    ASSERT_TRUE(onDiskWhenReady);
    EXPECT_TRUE(onDiskWhenReady->removedDownloads.empty());
    EXPECT_EQ(savedWhenReady, 0);  // written once, before ready
    EXPECT_TRUE(store.catalog().removedDownloads.empty());
    EXPECT_TRUE(fs::exists(root_ / "Books" / library.books[0].storedFileName()));
    EXPECT_FALSE(fs::exists(root_ / "PendingDownloadRemovals" / library.books[0].id.uuidString()));
}

TEST_F(LoadRecoveryTest, TheMigrationMarksBooksWithoutFilesOnce) {
    Catalog library = boundLibrary(4);
    library.removedDownloads[library.books[2].id] = catalog::RemovedDownload::make("account", catalog::BookFormat::pdf);
    putBookFile(library.books[3]);  // books 1–3 have no file; 3 already has a record
    saveDirectly(library);

    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    std::vector<std::int64_t> revisions;
    Subscription watch = store.revision().observe([&](std::int64_t value) { revisions.push_back(value); });
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    // Books 1 and 2 get new records and book 3 keeps the one it had. Book 4 has its file and gets
    // none, which makes three.
    EXPECT_EQ(store.catalog().removedDownloads.size(), 3u);
    for (int index : {0, 1}) {
        const catalog::RemovedDownload& record = store.catalog().removedDownloads.at(library.books[index].id);
        EXPECT_TRUE(record.isCommitted);
        EXPECT_EQ(record.accountID, "account");
    }
    // A single entry means that both books were marked in one change; a change for each book would
    // have given 1 and 2.
    EXPECT_EQ(revisions, std::vector<std::int64_t>{1});
    EXPECT_EQ(loadDirectly().removedDownloads, store.catalog().removedDownloads);
    EXPECT_TRUE(markerExists());

    // The next load does not run it: a book that lost its file since keeps no record.
    fs::remove(root_ / "Books" / library.books[3].storedFileName());
    // A second store on the same folder starts from what the first one left there, the marker
    // included. Book 4 now lacks its file just as books 1 and 2 did, yet it is only reported
    // unavailable.
    LibraryStore& again = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    run(again.load());
    EXPECT_TRUE(again.unavailableBookIDs().get().contains(library.books[3].id));
    EXPECT_FALSE(again.catalog().removedDownloads.contains(library.books[3].id));
}

TEST_F(LoadRecoveryTest, WithoutCloudSyncThereIsNoMigrationAndNoMarker) {
    Catalog library = boundLibrary(2);
    saveDirectly(library);
    LibraryStore& store = makeStore(false);
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    // Both books are still found to lack their files; only the records and the marker are left
    // out.
    EXPECT_EQ(store.unavailableBookIDs().get().size(), 2u);
    EXPECT_TRUE(store.catalog().removedDownloads.empty());
    EXPECT_FALSE(markerExists());
}

TEST_F(LoadRecoveryTest, AFailingMigrationWriteKeepsTheRecordsAndWritesTheMarker) {
    Catalog library = boundLibrary(2);
    saveDirectly(library);
    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    // Once the files were looked for, a record the database cannot write makes the write fail.
    Subscription known = store.availabilityKnown().observe([&](bool) {
        // This runs between the search for files and the migration's write, so the bad record
        // joins the same write. The edit itself does not count as a revision: the 1 expected below
        // is the migration's.
        store.modifyCatalog([](Catalog& catalog) { catalog.removedDownloads[bookUUID(9)] = unwritableRecord(); });
    });
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    EXPECT_FALSE(store.loadFailed().get());
    EXPECT_TRUE(store.catalog().removedDownloads.contains(bookUUID(1)));
    EXPECT_TRUE(store.catalog().removedDownloads.contains(bookUUID(2)));
    EXPECT_EQ(store.revision().get(), 1);
    // The good records for books 1 and 2 are missing from the file too, because the one bad record
    // fails the whole write.
    EXPECT_TRUE(loadDirectly().removedDownloads.empty());
    EXPECT_TRUE(markerExists());
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(LoadRecoveryTest, TheDutiesAfterTheLoadRunInOrder) {
    Catalog library = boundLibrary(3, true);
    for (const Book& book : library.books) putBookFile(book);
    // Book 3's file is missing: the migration records it. Book 1's installed cover is gone: the
    // cover bookkeeping forgets it. A collection whose rule matches every book: the rules add them.
    fs::remove(root_ / "Books" / library.books[2].storedFileName());
    // The optional has to hold a map. The observer below takes a map that is present and empty as
    // the sign that the cover was forgotten.
    library.syncState->installedCovers.emplace();
    (*library.syncState->installedCovers)[catalog::bookDocumentID(bookUUID(1))] = "digest";
    catalog::Shelf shelf;
    shelf.id = bookUUID(500);
    shelf.title = "Old";
    CollectionCondition condition;
    condition.id = bookUUID(501);
    condition.field = CollectionCondition::Field::dateAdded;
    condition.op = CollectionCondition::Operator::notInLast;
    condition.number = 1;
    condition.unit = CollectionCondition::TimeUnit::days;
    shelf.rule = catalog::CollectionRule{
        catalog::CollectionRuleMode::addMatching, catalog::CollectionRuleMatch::all, {condition}};
    library.shelves.push_back(shelf);
    library.normalizeArrangements();
    // The state is projected in a copy and then put back, because the projection reads the library
    // it belongs to. With the documents already matching the library, the revisions seen during
    // the load come from the duties.
    catalog::LibrarySyncState state = *library.syncState;
    catalog::projectToSync(Catalog(), library, state);
    library.syncState = std::move(state);
    saveDirectly(library);

    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    std::vector<std::string> events;
    // Each condition stays true once it is met, so a name already listed is passed over and the
    // next branch gets its turn. When the migration raises the revision, the covers are still
    // empty, but "covers" is listed and "migration" is added. One revision adds at most one name.
    Subscription revisions = store.revision().observe([&](std::int64_t) {
        const Catalog& now = store.catalog();
        if (now.syncState->installedCovers && now.syncState->installedCovers->empty() &&
            std::find(events.begin(), events.end(), "covers") == events.end()) {
            events.push_back("covers");
        } else if (now.removedDownloads.contains(bookUUID(3)) &&
                   std::find(events.begin(), events.end(), "migration") == events.end()) {
            events.push_back("migration");
        } else if (!now.arrangement(bookUUID(500)).order.empty() &&
                   std::find(events.begin(), events.end(), "rules") == events.end()) {
            events.push_back("rules");
        }
    });
    Subscription known = store.availabilityKnown().observe([&](bool) { events.push_back("availability"); });
    cloud_->onCall = [&](const RecordingCloudService::Call& call) {
        if (call.operation != "start") return;
        // The clock has no event of its own. It is looked up at the moment sync starts, so "clock"
        // ahead of "sync" means that it was already set by then.
        if (internals(store).ruleClock) events.push_back("clock");
        events.push_back("sync");
    };
    run(store.load());
    EXPECT_EQ(events, (std::vector<std::string>{"covers", "availability", "migration", "rules", "clock", "sync"}));
    EXPECT_EQ(servicesMade_, 1);
}

}  // namespace load_recovery_test
}  // namespace quillary::library_store::testing
