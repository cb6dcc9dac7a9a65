/*
 * Takes a store loaded from a small saved catalog through its changing calls and checks memory,
 * the revision, library.sqlite and the recorded cloud calls. A change made inside onMain shows in
 * the catalog and the revision at once; its write and the sync request follow when main_.run()
 * drains the loop, so checks of the disk come after that call. A failed projection undoes the
 * change, while a failed write keeps it in memory for the next write. The last part compares raw
 * database rows to see how much one change writes.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Book;
using catalog::Catalog;
using catalog::CollectionCondition;

// The numbers for collections, conditions and tags lie far from the books' 1 to 3 and from 99,
// which stands for an unknown book, so no two ids meet.
const UUID flaggedShelfID = bookUUID(700);

// Three books (the third of three pages), a collection that adds flagged books by rule, a tag,
// a sync state with everything projected: loading it writes nothing.
Catalog mutationLibrary() {
    Catalog catalog;
    for (int n = 1; n <= 3; ++n) catalog.books.push_back(makeBook(n));
    // Valid page indexes are therefore 0 to 2, which the tests of the current page, bookmarks and
    // hidden pages rely on.
    catalog.books[2].pageCount = 3;
    catalog::Shelf flagged;
    flagged.id = flaggedShelfID;
    flagged.title = "Flagged";
    CollectionCondition condition;
    condition.id = bookUUID(701);
    // Flagging a book is enough to make it join this collection, so one setter call changes both a
    // field and a membership.
    condition.field = CollectionCondition::Field::flagged;
    condition.op = CollectionCondition::Operator::isTrue;
    flagged.rule = catalog::CollectionRule{catalog::CollectionRuleMode::addMatching, catalog::CollectionRuleMatch::all,
                                           {condition}};
    catalog.shelves.push_back(flagged);
    catalog.tags.push_back(catalog::BookTag{bookUUID(600), "tag", {}});
    catalog.normalizeArrangements();
    catalog.openedBooks.emplace();
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    // Compared with an empty catalog everything counts as new, so all of it is projected. This
    // comes after the arrangements are normalized, so that the documents describe the catalog in
    // its final form.
    catalog::projectToSync(Catalog(), catalog, state);
    catalog.syncState = std::move(state);
    return catalog;
}

// A record the sync documents never carry and the database cannot encode: its write fails.
catalog::RemovedDownload unwritableRemovedDownload() {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the account name is not text.
    return catalog::RemovedDownload::make("\xff\xfe not text", catalog::BookFormat::pdf);
}

catalog::Shelf collectionNamedForTest() {
    catalog::Shelf shelf;
    shelf.id = bookUUID(800);
    shelf.title = "New";
    return shelf;
}

class MutationPathTest : public StoreFixture {
protected:
    LibraryStore& ready() { return readyStore(mutationLibrary()); }
    // The revision that the persistence has stored, as opposed to store_->revision(). The two
    // differ while a write is waiting and after one has failed.
    std::int64_t savedRevision() {
        std::int64_t saved = 0;
        onMain([&] { saved = store_->persistence().savedRevision(); });
        return saved;
    }
    int syncRequests() const {
        int count = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const std::string& operation : cloud_->operations()) count += operation == "scheduleDebouncedSync";
        return count;
    }
};

TEST_F(MutationPathTest, NothingRunsBeforeTheLibraryIsReady) {
    LibraryStore& store = makeStore();
    // Put in by hand because no load takes place. Without it, the check for no cloud calls at the
    // end would prove nothing.
    internals(store).cloud = cloud_;
    bool ran = false;
    onMain([&] {
        store.updateCatalog(false, [&](Catalog&) { ran = true; });
        store.setBooksRating({bookUUID(1)}, 3);
        store.setBooksFlagged({}, true);
        store.saveShelf(collectionNamedForTest(), {});
        store.applyCollectionRules();
        // These two report the refusal through their result; the calls above are simply ignored.
        EXPECT_FALSE(store.addTag("new"));
        EXPECT_FALSE(store.updateTag(catalog::BookTag{bookUUID(600), "renamed", {}}));
    });
    main_.run();
    EXPECT_FALSE(ran);
    EXPECT_EQ(store.catalog(), Catalog());
    EXPECT_EQ(store.revision().get(), 0);
    EXPECT_EQ(projections_, 0);
    EXPECT_FALSE(store.errorMessage().get());
    EXPECT_TRUE(cloud_->calls().empty());
    // Not even the library folder may come into being through a refused change.
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(MutationPathTest, AChangeThatAltersNothingRaisesTheRevisionAndWritesNoRow) {
    LibraryStore& store = ready();
    const Catalog before = store.catalog();
    const std::int64_t revision = store.revision().get();
    // Created after the load, so that only commits from the change below count.
    CommitWatch watch(root_ / "library.sqlite");
    onMain([&] { store.updateCatalog(false, [](Catalog&) {}); });
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_EQ(projections_, 1);
    EXPECT_EQ(store.catalog(), before);  // the projection found nothing to write into the documents
    main_.run();
    // The saved revision moves on although no row was written. Otherwise the store would seem to
    // have an unsaved change for good.
    EXPECT_EQ(savedRevision(), revision + 1);
    EXPECT_FALSE(watch.sawCommit());
    EXPECT_EQ(cloud_->operations(), std::vector<std::string>{"scheduleDebouncedSync"});
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(MutationPathTest, AFailedProjectionPutsBackTheCatalogAndTheRuleMemberships) {
    LibraryStore& store = ready();
    const Catalog before = store.catalog();
    const std::int64_t revision = store.revision().get();
    const std::int64_t generation = store.listGeneration().get();
    CommitWatch watch(root_ / "library.sqlite");
    // The change did move the book into the rule collection before the projection failed.
    bool sawMembership = false;
    Subscription seen = store.observeCatalog([&](const Catalog& catalog) {
        // Once true it stays true. The undoing may notify the observer again with the membership
        // gone, and a plain assignment would then lose what was seen.
        sawMembership = sawMembership || catalog.books[0].shelfIDs.contains(flaggedShelfID);
    });
    failProjection_ = true;
    onMain([&] { store.setBooksFlagged({bookUUID(1)}, true); });
    EXPECT_TRUE(sawMembership);
    EXPECT_EQ(store.catalog(), before);
    EXPECT_FALSE(store.catalog().books[0].shelfIDs.contains(flaggedShelfID));
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(store.errorMessage().get(), std::optional<std::string>(LibraryStore::saveFailedMessage));
    main_.run();
    EXPECT_FALSE(watch.sawCommit());
    EXPECT_TRUE(cloud_->calls().empty());
    // The list may have been rebuilt for the change and again for its undoing, so the generation
    // need not be the old one; it just must not go back.
    EXPECT_GE(store.listGeneration().get(), generation);

    // The same change once the projection works goes through, memberships and all.
    failProjection_ = false;
    onMain([&] { store.setBooksFlagged({bookUUID(1)}, true); });
    main_.run();
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_TRUE(store.catalog().books[0].shelfIDs.contains(flaggedShelfID));
    EXPECT_EQ(loadDirectly(), store.catalog());
}

TEST_F(MutationPathTest, TwoChangesInOneTurnRaiseTheRevisionByTwoAndTheFileEndsWithTheSecond) {
    LibraryStore& store = ready();
    const std::int64_t revision = store.revision().get();
    onMain([&] {
        store.setBooksRating({bookUUID(1)}, 3);
        store.setBooksRating({bookUUID(1)}, 4);
    });
    // Both changes count before the loop has run at all, so the revision does not wait for the
    // writes.
    EXPECT_EQ(store.revision().get(), revision + 2);
    main_.run();
    EXPECT_EQ(savedRevision(), revision + 2);
    const Catalog onDisk = loadDirectly();
    EXPECT_EQ(onDisk.books[0].rating, 4);
    EXPECT_EQ(onDisk, store.catalog());
    // A sync request after each successful write; the service's debounce makes them one pass.
    EXPECT_EQ(syncRequests(), 2);
}

TEST_F(MutationPathTest, HeldCloudChangesAskForNoSyncAndAFailedWriteLeavesTheFlag) {
    LibraryStore& store = ready();
    // A failing write with held changes: the flag stays false.
    onMain([&] {
        // The first argument, true, holds the cloud changes back: a successful write then sets
        // heldCloudChanges instead of asking for a sync. Here the write fails, so neither happens.
        store.updateCatalog(true, [](Catalog& catalog) { catalog.removedDownloads[bookUUID(1)] = unwritableRemovedDownload(); });
    });
    main_.run();
    EXPECT_FALSE(internals(store).heldCloudChanges);
    EXPECT_EQ(store.errorMessage().get(), std::optional<std::string>(LibraryStore::saveFailedMessage));
    EXPECT_TRUE(cloud_->calls().empty());

    onMain([&] {
        store.updateCatalog(true, [](Catalog& catalog) {
            // The bad record is still in memory from the failed write. Unless it goes, this write
            // would fail as well.
            catalog.removedDownloads.clear();
            catalog.books[0].rating = 2;
        });
    });
    main_.run();
    EXPECT_TRUE(internals(store).heldCloudChanges);
    EXPECT_TRUE(cloud_->calls().empty());
    EXPECT_EQ(loadDirectly().books[0].rating, 2);
}

TEST_F(MutationPathTest, AFailedWriteKeepsTheChangeInMemoryAndTheNextWriteStoresIt) {
    LibraryStore& store = ready();
    const std::int64_t saved = savedRevision();
    onMain([&] {
        store.updateCatalog(false, [](Catalog& catalog) {
            // A good change and the bad record share one write. The rating of 0 read back from
            // disk below shows that none of it was stored.
            catalog.books[1].rating = 5;
            catalog.removedDownloads[bookUUID(1)] = unwritableRemovedDownload();
        });
    });
    main_.run();
    EXPECT_EQ(store.errorMessage().get(), std::optional<std::string>(LibraryStore::saveFailedMessage));
    EXPECT_EQ(store.catalog().books[1].rating, 5);
    EXPECT_EQ(savedRevision(), saved);
    EXPECT_EQ(loadDirectly().books[1].rating, 0);
    EXPECT_EQ(syncRequests(), 0);  // never after a failed write

    // This change does not touch the rating, yet 5 reaches the disk with it: a write covers what
    // earlier failed ones left unsaved.
    onMain([&] { store.updateCatalog(false, [](Catalog& catalog) { catalog.removedDownloads.clear(); }); });
    main_.run();
    EXPECT_EQ(savedRevision(), store.revision().get());
    EXPECT_EQ(loadDirectly().books[1].rating, 5);
    EXPECT_EQ(syncRequests(), 1);
}

TEST_F(MutationPathTest, ChangesReachTheSyncDocuments) {
    LibraryStore& store = ready();
    // A copy, not a reference, since the setter changes the document in place. The loop is not run
    // afterwards because the projection belongs to the change itself, not to the write.
    const auto clockBefore = store.catalog().syncState->documents.at(catalog::bookDocumentID(bookUUID(2)));
    onMain([&] { store.setBooksFinished({bookUUID(2)}, true); });
    EXPECT_NE(store.catalog().syncState->documents.at(catalog::bookDocumentID(bookUUID(2))), clockBefore);
}

// ---- The book setters -------------------------------------------------------------------------

TEST_F(MutationPathTest, TheBulkSettersSetTheirFieldAndClampTheRating) {
    LibraryStore& store = ready();
    // Book 99 does not exist. It is passed over without keeping the change from books 1 and 3.
    const std::set<UUID> ids = {bookUUID(1), bookUUID(3), bookUUID(99)};
    struct Case {
        std::int64_t rating;
        std::int64_t stored;
    };
    // Ratings are limited to 0 to 5, so 7 becomes 5 and -2 becomes 0. The 0 follows a stored 5, so
    // it cannot be mistaken for a book's untouched rating.
    for (const Case& item : {Case{7, 5}, Case{-2, 0}, Case{3, 3}}) {
        onMain([&] { store.setBooksRating(ids, item.rating); });
        EXPECT_EQ(store.catalog().books[0].rating, item.stored) << item.rating;
        EXPECT_EQ(store.catalog().books[2].rating, item.stored) << item.rating;
        EXPECT_EQ(store.catalog().books[1].rating, 0) << item.rating;
    }
    onMain([&] {
        store.setBooksFlagged(ids, true);
        store.setBooksFinished(ids, true);
    });
    EXPECT_TRUE(store.catalog().books[0].isFlagged);
    EXPECT_TRUE(store.catalog().books[2].isFinished);
    EXPECT_FALSE(store.catalog().books[1].isFlagged);

    // Fixes the time, so that the dates set by archiving and by turning a page can be compared
    // exactly.
    clock_.set(Date(810'000'000.0));
    onMain([&] { store.setBooksArchived(ids, true); });
    EXPECT_EQ(store.catalog().books[0].archivedAt, Date(810'000'000.0));
    EXPECT_FALSE(store.catalog().books[1].archivedAt);
    onMain([&] { store.setBooksArchived({bookUUID(1)}, false); });
    EXPECT_FALSE(store.catalog().books[0].archivedAt);
    onMain([&] { store.archiveBook(bookUUID(2)); });
    EXPECT_EQ(store.catalog().books[1].archivedAt, Date(810'000'000.0));

    // With three pages the last index is 2, so page 9 is brought back to 2 rather than refused.
    onMain([&] { store.setCurrentPage(bookUUID(3), 9); });
    EXPECT_EQ(store.catalog().books[2].currentPage, 2);
    EXPECT_EQ(store.catalog().books[2].lastReadAt, Date(810'000'000.0));
    main_.run();
    EXPECT_EQ(loadDirectly(), store.catalog());
}

TEST_F(MutationPathTest, AnEmptySelectionStillPassesThroughThePath) {
    LibraryStore& store = ready();
    const std::int64_t revision = store.revision().get();
    // Neither call finds a book to change, yet each raises the revision by one: the setters do not
    // stop early on an empty or unknown selection.
    onMain([&] {
        store.setBooksFlagged({}, true);
        store.setBooksFlagged({bookUUID(99)}, true);
    });
    EXPECT_EQ(store.revision().get(), revision + 2);
}

TEST_F(MutationPathTest, BookmarksOutsideTheBookChangeNothing) {
    LibraryStore& store = ready();
    const std::int64_t revision = store.revision().get();
    onMain([&] {
        // Unlike the bulk setters, a bookmark on a page or book that does not exist is turned away
        // before the catalog is touched, so the revision stays. Index 3 is the first one past the
        // end.
        store.toggleBookmark(bookUUID(3), 3);  // pageCount
        store.toggleBookmark(bookUUID(3), -1);
        store.toggleBookmark(bookUUID(99), 0);
    });
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_TRUE(store.catalog().books[2].bookmarks.empty());
    onMain([&] { store.toggleBookmark(bookUUID(3), 2); });
    EXPECT_EQ(store.catalog().books[2].bookmarks, std::set<std::int64_t>{2});
    onMain([&] { store.toggleBookmark(bookUUID(3), 2); });
    EXPECT_TRUE(store.catalog().books[2].bookmarks.empty());
    EXPECT_EQ(store.revision().get(), revision + 2);
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(MutationPathTest, HidingKeepsOnePageShownAndIgnoresStalePages) {
    LibraryStore& store = ready();
    const UUID three = bookUUID(3);
    onMain([&] {
        store.setPageHidden(three, 0, true);
        store.setPageHidden(three, 1, true);
    });
    std::int64_t revision = store.revision().get();
    // Pages 0 and 1 are hidden, so hiding page 2 would leave nothing to show. The call is refused
    // without a new revision.
    onMain([&] { store.setPageHidden(three, 2, true); });
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(store.catalog().books[2].hiddenPages, (std::set<std::int64_t>{0, 1}));

    // A stale page left from a longer edition does not count, and does not help either.
    onMain([&] {
        Book book = store.catalog().books[2];
        // Put in through updateBook because setPageHidden does not accept a page outside the book.
        book.hiddenPages.insert(7);
        store.updateCatalog(false, [&](Catalog& catalog) { catalog.updateBook(book); });
    });
    revision = store.revision().get();
    onMain([&] {
        // Only hidden pages inside the book count: of 0, 1 and 7 these are two of three, so page 2
        // is the last one shown and stays so. Pages -1 and 3 are out of range and ignored, also
        // when asked to be shown.
        store.setPageHidden(three, 2, true);
        store.setPageHidden(three, -1, true);
        store.setPageHidden(three, 3, false);
    });
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(store.catalog().books[2].hiddenPages, (std::set<std::int64_t>{0, 1, 7}));

    onMain([&] {
        Book book = store.catalog().books[2];
        // With a fourth page, hiding page 2 still leaves page 3 to show, so the same call now goes
        // through.
        book.pageCount = 4;
        store.updateCatalog(false, [&](Catalog& catalog) { catalog.updateBook(book); });
        store.setPageHidden(three, 2, true);
    });
    EXPECT_TRUE(store.catalog().books[2].hiddenPages.contains(2));
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(MutationPathTest, ShowingPages) {
    LibraryStore& store = ready();
    const UUID three = bookUUID(3);
    std::int64_t revision = store.revision().get();
    onMain([&] { store.showAllPages(three); });
    EXPECT_EQ(store.revision().get(), revision);  // nothing hidden

    onMain([&] { store.setPageHidden(three, 1, false); });  // not hidden: still passes through
    EXPECT_EQ(store.revision().get(), revision + 1);

    onMain([&] {
        store.setPageHidden(three, 0, true);
        store.setPageHidden(three, 2, true);
    });
    // Read again after the hiding, so the step of one below belongs to showAllPages alone, however
    // many pages it brings back.
    revision = store.revision().get();
    onMain([&] { store.showAllPages(three); });
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_TRUE(store.catalog().books[2].hiddenPages.empty());
    main_.run();
    EXPECT_TRUE(loadDirectly().books[2].hiddenPages.empty());
}

// ---- What a change writes -----------------------------------------------------------------------

using StoredRows = std::map<std::pair<std::string, std::string>, std::string>;

// Every row of a library file: (kind, id) → value.
StoredRows storedRows(const fs::path& file) {
    StoredRows rows;
    sqlite3* db = nullptr;
    // Opened read-only on a connection of its own, so taking a snapshot cannot change the file
    // that the store still has open.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, and it has to be closed too;
        // closing a null one does nothing.
        sqlite3_close_v2(db);
        ADD_FAILURE() << "cannot open " << file;
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind, id, value FROM item", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Copies the column at once, since SQLite's pointer is good only until the next step. An
        // empty or NULL value comes as a null pointer and becomes an empty string.
        auto text = [&](int column) {
            const void* bytes = sqlite3_column_blob(statement, column);
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            return bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
        };
        rows[{text(0), text(1)}] = text(2);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return rows;
}

std::set<std::pair<std::string, std::string>> differingRows(const StoredRows& before, const StoredRows& after) {
    std::set<std::pair<std::string, std::string>> keys;
    // This pass finds rows that were removed or changed, the next one rows that were added. From
    // {a: 1, b: 2} to {b: 3, c: 4} the result is a, b and c.
    for (const auto& [key, value] : before) {
        auto found = after.find(key);
        if (found == after.end() || found->second != value) keys.insert(key);
    }
    for (const auto& [key, value] : after) {
        if (!before.contains(key)) keys.insert(key);
    }
    return keys;
}

// A page turn is the most frequent change: it rewrites the turned book's row, its reader document
// and the sync header (the clock), and nothing else; the files as they stand right after (no
// checkpoint, no clean close) read back the page.
TEST_F(MutationPathTest, APageTurnWritesOnlyTheBooksRowItsReaderDocumentAndTheSyncHeader) {
    LibraryStore& store = ready();
    const fs::path file = root_ / "library.sqlite";
    const UUID two = bookUUID(2);
    const std::string reader = catalog::readerDocumentID(two, store.catalog().syncState->deviceID);
    // The reader document is waiting to be sent before the page turn, so the turn does not have to
    // add it to the pending ones.
    ASSERT_TRUE(store.catalog().syncState->pending.contains(reader));
    const StoredRows before = storedRows(file);
    const std::int64_t revision = store.revision().get();

    // Moves the time on, so that the date of reading differs from any set before.
    clock_.advance(60);
    onMain([&] { store.setCurrentPage(two, 41); });
    main_.run();
    EXPECT_EQ(savedRevision(), revision + 1);
    EXPECT_EQ(differingRows(before, storedRows(file)),
              (std::set<std::pair<std::string, std::string>>{
                  {"book", two.uuidString()}, {"syncDocument", reader}, {"sync", "header"}}));
    // The comparison above cannot see a row rewritten with the same value. The count can, and it
    // matches the three keys.
    EXPECT_EQ(store_->persistence().database()->rowsWritten(), 3);
    EXPECT_EQ(syncRequests(), 1);

    // As after a crash: the database and its log copied as they are, without the shared memory.
    const fs::path copy = folder_.path() / "Crashed";
    fs::create_directories(copy);
    fs::copy_file(file, copy / "library.sqlite");
    // In write-ahead mode new commits sit in this log until a checkpoint, so a copy of the
    // database file alone could miss the page turn. SQLite rebuilds the shared memory file from
    // the log when it opens the copy.
    ASSERT_TRUE(fs::exists(root_ / "library.sqlite-wal"));
    fs::copy_file(root_ / "library.sqlite-wal", copy / "library.sqlite-wal");
    catalog::CatalogDatabase reopened(copy);
    const Catalog read = reopened.load();
    EXPECT_EQ(read.books[1].currentPage, 41);
    EXPECT_EQ(read.books[1].lastReadAt, clock_.now());
    EXPECT_EQ(read.syncState, store.catalog().syncState);
    EXPECT_EQ(read.books, store.catalog().books);
}

}  // namespace
}  // namespace quillary::library_store::testing
