/*
 * Checks how a catalog is rebuilt from sync documents and a local copy. Most tests project a
 * catalog into documents, damage or change some of them or the local copy, call applySyncDocuments
 * and compare the result with the source. Together they fix which side wins for a value, which
 * faulty documents are passed over and which make the rebuild throw. The last tests use more than
 * 128 books, so that the work is split into parallel chunks, and compare that with runs small
 * enough for the calling thread.
 */
#include "core/catalog_db/sync_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/sync_state/sync_field_values.h"
#include "core/catalog_db/sync_projection.h"
#include "core/catalog_db/tests/sync_projection_support.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using namespace testing;

// sampleCatalog contains S1 and S2 but not S3, so a test can use S3 as a collection that does not
// exist, or add it first.
const UUID S1 = shelfNumber(1);
const UUID S2 = shelfNumber(2);
const UUID S3 = shelfNumber(3);
const UUID T1 = tagNumber(1);
const UUID T2 = tagNumber(2);

// Three PDF books in ascending id order, one of them in both collections, tagged and bookmarked.
Catalog sampleCatalog() {
    Catalog catalog;
    Shelf first = manualShelf(1);
    first.iconColor = IconColor(0, 0, 1);
    first.excludedBookIDs = {idNumber(3)};
    catalog.shelves = {first, manualShelf(2)};
    catalog.tags = {BookTag::make(T1, "Red", IconColor(1, 0, 0)), BookTag::make(T2, "Plain")};
    // Book 1 is in both collections, book 2 in S1 and book 3 in none. The tests index books[0] to
    // books[2] and rely on this id order.
    Book one = bookNumber(1, "", {S1, S2});
    one.tagIDs = {T1, T2};
    one.bookmarks = {2, 9};
    one.currentPage = 4;
    one.lastReadAt = referenceDay(9);
    one.hiddenPages = {0};
    one.measuredPageCount = 99;
    Book two = bookNumber(2, "", {S1});
    two.archivedAt = referenceDay(11);
    two.rating = 4;
    two.review = "Good";
    catalog.books = {one, two, bookNumber(3)};
    return normalized(catalog);
}

// Projects the step from an empty catalog to the given one, so every record counts as new and the
// state holds documents for the whole catalog.
LibrarySyncState projected(const Catalog& catalog, std::string device = "D") {
    LibrarySyncState state = stateOf(std::move(device));
    projectToSync(Catalog(), catalog, state);
    return state;
}

// Arrangements in the order of their collection ids, the library's last.
std::vector<BookArrangement> arrangementsByShelf(const ChunkedCowVector<BookArrangement>& stored) {
    std::vector<BookArrangement> arrangements = stored.toVector();
    // Sorting both sides keeps the storage order of the arrangements out of the comparison.
    std::sort(arrangements.begin(), arrangements.end(), [](const BookArrangement& a, const BookArrangement& b) {
        return arrangementDocumentID(a.shelfID) < arrangementDocumentID(b.shelfID);
    });
    return arrangements;
}

// Keeps the catalog's own order, which the collection order tests compare.
std::vector<UUID> shelfIDsOf(const Catalog& catalog) {
    std::vector<UUID> result;
    for (const Shelf& shelf : catalog.shelves) result.push_back(shelf.id);
    return result;
}

// Stores raw JSON text without checking that its type suits the field, so tests can plant wrong
// values. The subscript creates the document when the state has none, which is why the id is set
// as well.
void setField(LibrarySyncState& state, const std::string& documentID, const std::string& field, std::string_view data) {
    state.documents[documentID].id = documentID;
    state.documents[documentID].fields[field] = valueOf(data, 1, "X");
}

TEST(SyncRebuildTest, ProjectedRecordsComeBackUnchanged) {
    Catalog catalog = sampleCatalog();
    catalog.removedDownloads[idNumber(3)] = RemovedDownload::make("account", BookFormat::pdf);
    catalog.openedBooks = std::set<UUID>{idNumber(1)};
    const LibrarySyncState state = projected(catalog);

    const Catalog rebuilt = applySyncDocuments(state, catalog);
    EXPECT_EQ(rebuilt.books, catalog.books);
    EXPECT_EQ(rebuilt.shelves, catalog.shelves);
    EXPECT_EQ(rebuilt.tags, catalog.tags);
    EXPECT_EQ(arrangementsByShelf(rebuilt.arrangements), arrangementsByShelf(catalog.arrangements));
    EXPECT_EQ(rebuilt.removedDownloads, catalog.removedDownloads);
    EXPECT_EQ(rebuilt.openedBooks, catalog.openedBooks);

    // Another device, without any local copy, rebuilds the same records.
    const Catalog elsewhere = applySyncDocuments(state, Catalog());
    // Nothing local was passed in, so equality here shows that the documents alone carry these
    // books and shelves completely.
    EXPECT_EQ(elsewhere.books, catalog.books);
    EXPECT_EQ(elsewhere.shelves, catalog.shelves);
}

// The documents decide which records exist: a deleted document removes its record even though the
// local catalog still has it, and a local book without a document is not carried over.
TEST(SyncRebuildTest, DeletedOrUnprojectedRecordsAreLeftOut) {
    Catalog catalog = sampleCatalog();
    LibrarySyncState state = projected(catalog);
    state.deleteDocument(bookDocumentID(idNumber(2)));
    state.deleteDocument(shelfDocumentID(S2));
    state.deleteDocument(tagDocumentID(T2));
    Catalog local = catalog;
    local.books.push_back(bookNumber(7));  // never projected

    const Catalog rebuilt = applySyncDocuments(state, local);
    EXPECT_EQ(idsOf(rebuilt.books), ids({1, 3}));
    EXPECT_EQ(shelfIDsOf(rebuilt), std::vector<UUID>{S1});
    ASSERT_EQ(rebuilt.tags.size(), 1u);
    // Book 1 began with S1 and S2 and with T1 and T2. Its own document was not touched, so the
    // rebuild itself has to drop the ids of the deleted collection and tag.
    EXPECT_EQ(rebuilt.books[0].shelfIDs, std::set<UUID>{S1});  // the deleted collection's membership is dropped
    EXPECT_EQ(rebuilt.books[0].tagIDs, std::set<UUID>{T1});
    for (const BookArrangement& arrangement : rebuilt.arrangements) EXPECT_NE(arrangement.shelfID, S2);
}

// A collection without a title throws, unlike a tag without a name or a book without a title,
// which are skipped. A caller has to expect json::Error from a rebuild.
TEST(SyncRebuildTest, AnUndecodableCollectionFailsTheRebuild) {
    LibrarySyncState state = projected(sampleCatalog());
    state.documents.at(shelfDocumentID(S2)).fields.erase("title");
    EXPECT_THROW(applySyncDocuments(state, sampleCatalog()), json::Error);
}

TEST(SyncRebuildTest, TagsWithoutANameAreSkipped) {
    LibrarySyncState state = projected(sampleCatalog());
    state.documents.at(tagDocumentID(T2)).fields.erase("name");
    state.documents.at(tagDocumentID(T2)).fields.erase("id");
    const Catalog rebuilt = applySyncDocuments(state, Catalog());
    ASSERT_EQ(rebuilt.tags.size(), 1u);
    EXPECT_EQ(rebuilt.tags[0].id, T1);
    // Book 1 was projected with both tags; the id of the skipped tag must not stay behind on it.
    EXPECT_EQ(rebuilt.books[0].tagIDs, std::set<UUID>{T1});
}

TEST(SyncRebuildTest, CollectionOrderWithUnknownIds) {
    Catalog catalog = sampleCatalog();
    ASSERT_TRUE(catalog.addCollection(manualShelf(3), {}));
    const LibrarySyncState plain = projected(catalog);
    EXPECT_EQ(shelfIDsOf(applySyncDocuments(plain, catalog)), (std::vector<UUID>{S1, S2, S3}));  // by id text

    struct Case {
        const char* name;
        // JSON text stored as it stands in the order field, so a case can also hold a value that
        // is not a list.
        std::string order;
        std::vector<UUID> expected;
    };
    const std::vector<Case> cases = {
        {"listed first, the unknown id ignored, the rest by id",
         "[" + quoted(S2) + "," + quoted(S1) + "," + quoted(idNumber(250)) + "]",
         {S2, S1, S3}},
        {"the first of a repeated id counts",
         "[" + quoted(S3) + "," + quoted(S1) + "," + quoted(S3) + "]",
         {S3, S1, S2}},
        {"an empty list orders by id", "[]", {S1, S2, S3}},
        {"an undecodable order is ignored", "{}", {S1, S2, S3}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the plain state, so no order carries over to the
        // next. In the second case S3 takes the first place, S1 the second, the repeated S3 is
        // ignored, and S2, which is not listed, comes last.
        LibrarySyncState state = plain;
        setField(state, libraryPreferencesDocumentID, collectionOrderFieldName, c.order);
        EXPECT_EQ(shelfIDsOf(applySyncDocuments(state, catalog)), c.expected) << c.name;
    }
    // The stored order would put S3 first. Once its document is deleted the order no longer counts
    // and the collections fall back to id order.
    LibrarySyncState deleted = plain;
    setField(deleted, libraryPreferencesDocumentID, collectionOrderFieldName, "[" + quoted(S3) + "]");
    deleted.deleteDocument(libraryPreferencesDocumentID);
    EXPECT_EQ(shelfIDsOf(applySyncDocuments(deleted, catalog)), (std::vector<UUID>{S1, S2, S3}));
}

// A membership counts when its flag is true and its collection exists. The others here are ignored
// without an error: a false flag, a missing collection, an id that cannot be parsed and a flag
// that is a string.
TEST(SyncRebuildTest, MembershipsNeedAnIncludedFlagAndAnExistingCollection) {
    const Catalog catalog = sampleCatalog();
    LibrarySyncState state = projected(catalog);
    const UUID book = idNumber(3);
    setField(state, membershipDocumentID(book, S1), "included", "true");
    setField(state, membershipDocumentID(book, S2), "included", "false");
    setField(state, membershipDocumentID(book, S3), "included", "true");  // no such collection
    setField(state, "membership." + book.uuidString() + ".not-an-id", "included", "true");
    setField(state, membershipDocumentID(book, idNumber(251)), "included", "\"yes\"");
    const Catalog rebuilt = applySyncDocuments(state, catalog);
    // books[2] is book 3, which is in no collection locally, so S1 can only come from the document
    // written above.
    EXPECT_EQ(rebuilt.books[2].shelfIDs, std::set<UUID>{S1});
}

TEST(SyncRebuildTest, BooksThatAreNotPageBasedKeepTheirLocalPages) {
    Book epub = bookNumber(5);
    epub.format = BookFormat::epub;
    std::vector<PublicationPage> pages;
    // Ten pages to a section and 100 text units to a page: page 120 is in section 120 / 10 = c12,
    // at index 120 % 10 = 0 and offset 120 * 100 = 12000.
    for (int i = 0; i < 240; ++i) pages.push_back(PublicationPage{"c" + std::to_string(i / 10), i % 10, i * 100, {}});
    epub.webPages = pages;
    epub.pageCount = 240;
    epub.currentPage = 120;
    epub.scrollPosition = PublicationPage{"c3", 0, 300, std::nullopt};  // replaced by the synced position
    Book pdf = bookNumber(6);
    pdf.pageCount = 100;
    Catalog catalog;
    catalog.books = {epub, pdf};
    catalog = normalized(catalog);
    const LibrarySyncState state = projected(catalog);
    // The document holds 1 rather than the 240 local pages, so a rebuild that took this count
    // would lose the local one.
    EXPECT_EQ(fieldText(state, bookDocumentID(epub.id), "pageCount"), "1");

    Catalog local = catalog;
    local.books[1].pageCount = 50;  // a PDF's page count comes from its document
    const Catalog rebuilt = applySyncDocuments(state, local);
    ASSERT_EQ(rebuilt.books.size(), 2u);
    EXPECT_EQ(rebuilt.books[0].webPages, pages);
    EXPECT_EQ(rebuilt.books[0].pageCount, 240);
    // The locator (path and text offset of page 120) resolves on the local pages.
    EXPECT_EQ(rebuilt.books[0].currentPage, 120);
    // This is the entry for page 120, not the c3 position set above, which shows that the synced
    // position replaces the stored one.
    EXPECT_EQ(rebuilt.books[0].scrollPosition, (PublicationPage{"c12", 0, 12000, std::nullopt}));
    EXPECT_EQ(rebuilt.books[1].pageCount, 100);

    // Without a local copy the page count is the document's.
    const Catalog elsewhere = applySyncDocuments(state, Catalog());
    EXPECT_EQ(elsewhere.books[0].pageCount, 1);
    EXPECT_EQ(elsewhere.books[0].webPages, std::nullopt);
}

// A protected book keeps its local page and reading time, while its other values are still taken
// from the documents. The last check repeats the rebuild without protection and gets page 4, the
// projected one.
TEST(SyncRebuildTest, ProtectedBooksKeepTheirLocalPosition) {
    const Catalog catalog = sampleCatalog();
    const LibrarySyncState state = projected(catalog);
    Catalog local = catalog;
    local.books[0].currentPage = 40;
    local.books[0].lastReadAt = referenceDay(25);
    local.books[0].bookmarks = {77};

    const Catalog rebuilt = applySyncDocuments(state, local, {idNumber(1)});
    EXPECT_EQ(rebuilt.books[0].currentPage, 40);
    EXPECT_EQ(rebuilt.books[0].lastReadAt, referenceDay(25));
    EXPECT_EQ(rebuilt.books[0].bookmarks, (std::set<std::int64_t>{2, 9}));  // bookmarks still come from documents
    EXPECT_EQ(applySyncDocuments(state, local).books[0].currentPage, 4);
}

TEST(SyncRebuildTest, ArrangementsNeedTheirCollectionAndLoseUnknownBooks) {
    const Catalog catalog = sampleCatalog();
    LibrarySyncState state = projected(catalog);
    // Collection 9 is not in the catalog, so its arrangement has to disappear from the result even
    // though its placement can be decoded.
    BookArrangement gone{shelfNumber(9), ids({1, 2}), {}};
    state.setEncodedField(gone, "placement", arrangementDocumentID(shelfNumber(9)));
    // A placement of the whole library under another document's id, naming a book nobody has.
    BookArrangement library{std::nullopt, ids({3, 60, 1, 2}), {}};
    // Removes the library's own arrangement document, so the order checked below can only come
    // from the one stored under S2's id. The collection named inside the placement decides where
    // it belongs, not the document id.
    state.documents.erase(arrangementDocumentID(std::nullopt));
    state.setEncodedField(library, "placement", arrangementDocumentID(S2));
    state.deleteDocument(arrangementDocumentID(S2));  // deleted arrangement documents still count
    // An order that is a number cannot be decoded; the placement is ignored instead of failing the
    // rebuild.
    setField(state, arrangementDocumentID(S1), "placement", "{\"order\":5}");

    const Catalog rebuilt = applySyncDocuments(state, catalog);
    for (const BookArrangement& arrangement : rebuilt.arrangements) EXPECT_NE(arrangement.shelfID, shelfNumber(9));
    // Book 60 does not exist, so 3, 60, 1, 2 becomes 3, 1, 2 with the remaining order kept.
    EXPECT_EQ(rebuilt.arrangement(std::nullopt).order, ids({3, 1, 2}));
    EXPECT_EQ(rebuilt.arrangements.size(), 3u);  // normalisation gives S1 and S2 new ones
}

// ---- Parallel chunks --------------------------------------------------------------------------

Catalog numberedBooks(int count) {
    Catalog catalog;
    for (int n = 1; n <= count; ++n) {
        // The cast limits count to 255, beyond which ids would repeat. Page and bookmark vary with
        // n, so mixed-up books show in a comparison: book 129 gets page 29 and bookmark 3.
        Book book = bookNumber(static_cast<std::uint8_t>(n));
        book.currentPage = n % 50;
        book.bookmarks = {n % 7};
        catalog.books.push_back(book);
    }
    return normalized(catalog);
}

// Works on its own copy, so the caller's state stays whole. The documents are erased outright, not
// marked as deleted, as if they had never been there.
LibrarySyncState withoutBooks(LibrarySyncState state, const std::vector<UUID>& dropped) {
    for (const UUID& id : dropped) state.documents.erase(bookDocumentID(id));
    return state;
}

// 129 books are one more than the calling thread handles alone, the smallest number that takes the
// parallel path.
TEST(SyncRebuildTest, ChunksRebuiltInParallelEqualASequentialRun) {
    const Catalog catalog = numberedBooks(129);
    const LibrarySyncState state = projected(catalog);
    const Catalog parallel = applySyncDocuments(state, Catalog());
    ASSERT_EQ(parallel.books.size(), 129u);
    EXPECT_EQ(idsOf(parallel.books), idsOf(catalog.books));  // document id order
    EXPECT_EQ(parallel.books, catalog.books);

    // 128 and 1 documents run on the calling thread; together they give the same books.
    std::vector<UUID> first = idsOf(catalog.books);
    // Copied before pop_back, which would leave a reference to the last id dangling.
    const UUID last = first.back();
    first.pop_back();
    std::vector<Book> sequential = applySyncDocuments(withoutBooks(state, {last}), Catalog()).books.toVector();
    ASSERT_EQ(sequential.size(), 128u);
    std::vector<Book> rest = applySyncDocuments(withoutBooks(state, first), Catalog()).books.toVector();
    // Appending works because books come out in document id order, and the single book left out of
    // the first run has the last id.
    sequential.insert(sequential.end(), rest.begin(), rest.end());
    EXPECT_EQ(parallel.books, sequential);
}

// Two documents are damaged in different ways, and the error must be that of book 5, the lower id,
// whichever chunk finishes first. Otherwise the reported error could change from run to run.
TEST(SyncRebuildTest, TheFirstFailingDocumentInIdOrderFailsTheRebuild) {
    const Catalog catalog = numberedBooks(200);
    LibrarySyncState state = projected(catalog);
    state.documents.at(bookDocumentID(idNumber(180))).fields.erase("addedAt");
    state.documents.at(bookDocumentID(idNumber(5))).fields.erase("author");
    // In parallel chunks, and with no more than 128 documents (1 to 99 and 180) on the calling thread.
    std::vector<UUID> later;
    for (int n = 100; n <= 200; ++n) {
        if (n != 180) later.push_back(idNumber(static_cast<std::uint8_t>(n)));
    }
    for (const LibrarySyncState& candidate : {state, withoutBooks(state, later)}) {
        try {
            applySyncDocuments(candidate, Catalog());
            // Reached only when the rebuild did not throw.
            ADD_FAILURE() << "expected a decoding error";
        } catch (const json::Error& error) {
            EXPECT_EQ(error.kind(), json::ErrorKind::keyNotFound);
            // The error text names the missing key: author is missing from book 5, whereas book
            // 180 would report addedAt.
            EXPECT_NE(std::string(error.what()).find("author"), std::string::npos) << error.what();
        }
    }
    // Documents without a title are passed over.
    LibrarySyncState untitled = projected(catalog);
    // One of the 200 books loses its title, so 199 are left and nothing is thrown.
    untitled.documents.at(bookDocumentID(idNumber(150))).fields.erase("title");
    EXPECT_EQ(applySyncDocuments(untitled, Catalog()).books.size(), 199u);
}

}  // namespace
}  // namespace quillary::catalog
