/*
 * Checks how projectToSync writes the difference between two catalogs into the documents of a
 * LibrarySyncState, and how a local order is merged with one received from another device. Most
 * tests fill a state from an empty catalog, edit a copy of the catalog and ask writesOf which
 * fields were written. Such steps can be chained, but each must start from the catalog the last
 * one ended with, because the state holds what was projected so far. The last tests cover
 * mergeSyncedOrder and keepsRemoteStack alone and then the whole merge.
 */
#include "core/catalog_db/sync_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "core/sync_state/sync_field_values.h"
#include "core/catalog_db/tests/sync_projection_support.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using namespace testing;

const UUID B1 = idNumber(1);
const UUID B2 = idNumber(2);
const UUID S1 = shelfNumber(1);
const UUID S2 = shelfNumber(2);
const UUID T1 = tagNumber(1);
const UUID T2 = tagNumber(2);
const std::string device = "D";

// A PDF book in two collections with two tags, hidden pages and bookmarks, read up to page 3, and
// a Word book of 11 pages read up to page 5.
Catalog sampleCatalog() {
    // Tags, bookmarks and hidden pages are listed out of order, so the sorted text expected in the
    // fields shows that the order of listing does not matter. One collection and one tag have a
    // colour and the others none, which covers both a value and null.
    Catalog catalog;
    Shelf first = manualShelf(1);
    first.iconColor = IconColor(1, 0.5, 0);
    catalog.shelves = {first, manualShelf(2)};
    catalog.tags = {BookTag::make(T1, "Red", IconColor(1, 0, 0)), BookTag::make(T2, "Plain")};

    Book pdf = bookNumber(1, "", {S1, S2});
    pdf.tagIDs = {T2, T1};
    pdf.bookmarks = {5, 2};
    pdf.hiddenPages = {7, 1};
    pdf.currentPage = 3;
    pdf.lastReadAt = referenceDay(10);

    Book word = bookNumber(2);
    word.format = BookFormat::docx;
    word.pageCount = 11;
    word.currentPage = 5;
    // Only the Word book has a measurement, so only its document gets the measuredPageCount field
    // in the first projection.
    word.measuredPageCount = 11;
    catalog.books = {pdf, word};
    // No arrangements are set above; normalizing adds three, one for the library and one for each
    // collection.
    return normalized(catalog);
}

LibrarySyncState projectedFromEmpty(const Catalog& catalog) {
    // Against an empty catalog each record counts as new, so the state afterwards holds the full
    // layout from which later edits start.
    LibrarySyncState state = stateOf(device);
    projectToSync(Catalog(), catalog, state);
    return state;
}

// Projects the change from `before` to `after` and answers the fields it wrote.
std::set<std::pair<std::string, std::string>> writesOf(const Catalog& before, const Catalog& after,
                                                       LibrarySyncState& state) {
    // projectToSync changes the state in place, so the copy has to be taken first. The comparison
    // walks the new state's documents and reports fields that were added or changed; a document or
    // field that disappeared would not show up.
    const LibrarySyncState old = state;
    projectToSync(before, after, state);
    return changedFields(old, state);
}

// Page, read date, bookmarks and memberships are absent because they have documents of their own,
// and archivedAt appears under the name deletedAt. measuredPageCount is absent because a book
// without a measurement does not get the field at first.
const std::set<std::string> bookFields = {"addedAt",
                                          "author",
                                          "coverIsSinglePage",
                                          "deletedAt",
                                          "displayMode",
                                          "fileName",
                                          "format",
                                          "hiddenPages",
                                          "id",
                                          "isFinished",
                                          "isFlagged",
                                          "pageCount",
                                          "rating",
                                          "readingDirection",
                                          "review",
                                          "tagIDs",
                                          "title",
                                          "titleReading",
                                          "typography",
                                          "usesSpread"};

// ---- The first projection ---------------------------------------------------------------------

TEST(SyncProjectionTest, FirstProjectionWritesTheWholeDocumentLayout) {
    const Catalog catalog = sampleCatalog();
    const LibrarySyncState state = projectedFromEmpty(catalog);

    // Book documents: exactly the shared fields; the Word book also its measured page count.
    const std::string pdfID = bookDocumentID(B1);
    const std::string wordID = bookDocumentID(B2);
    EXPECT_EQ(fieldNames(state.documents.at(pdfID)), bookFields);
    std::set<std::string> wordFields = bookFields;
    wordFields.insert("measuredPageCount");
    EXPECT_EQ(fieldNames(state.documents.at(wordID)), wordFields);
    EXPECT_EQ(fieldText(state, pdfID, "pageCount"), "100");
    // The catalog says 11, but the shared field holds 1 and the real count goes into
    // measuredPageCount.
    EXPECT_EQ(fieldText(state, wordID, "pageCount"), "1");  // depends on the device
    EXPECT_EQ(fieldText(state, wordID, "measuredPageCount"), "11");
    EXPECT_EQ(fieldText(state, pdfID, "tagIDs"), "[" + quoted(T1) + "," + quoted(T2) + "]");
    EXPECT_EQ(fieldText(state, pdfID, "hiddenPages"), "[1,7]");
    EXPECT_EQ(fieldText(state, pdfID, "deletedAt"), "null");
    EXPECT_EQ(fieldText(state, pdfID, "title"), "\"Book 1\"");
    EXPECT_EQ(fieldText(state, pdfID, "format"), "\"pdf\"");

    // Memberships, reading positions and bookmarks travel in documents of their own.
    EXPECT_EQ(documentIDsWithPrefix(state, membershipDocumentPrefix),
              (std::vector<std::string>{membershipDocumentID(B1, S1), membershipDocumentID(B1, S2)}));
    EXPECT_EQ(fieldText(state, membershipDocumentID(B1, S1), "included"), "true");
    EXPECT_EQ(fieldText(state, membershipDocumentID(B1, S2), "included"), "true");

    const std::string pdfReader = readerDocumentID(B1, device);
    const std::string wordReader = readerDocumentID(B2, device);
    // A PDF's reader document has no progress. The Word book's has one, 5 / (11 - 1) = 0.5, and
    // carries readAt as null because the book has no read date.
    EXPECT_EQ(fieldNames(state.documents.at(pdfReader)), (std::set<std::string>{"location", "readAt"}));
    EXPECT_EQ(fieldText(state, pdfReader, "location"), R"({"page":3})");
    EXPECT_EQ(fieldText(state, pdfReader, "readAt"), json::writeCanonical(json::encode(referenceDay(10))));
    EXPECT_EQ(fieldNames(state.documents.at(wordReader)), (std::set<std::string>{"location", "progress", "readAt"}));
    EXPECT_EQ(fieldText(state, wordReader, "readAt"), "null");
    EXPECT_EQ(fieldText(state, wordReader, "progress"), "0.5");

    std::set<std::string> bookmarkLocations;
    // Bookmarks are looked up by prefix and compared by location, so the test does not depend on
    // the ids given to them.
    for (const std::string& id : documentIDsWithPrefix(state, perBookPrefix(bookmarkDocumentPrefix, B1))) {
        EXPECT_EQ(fieldNames(state.documents.at(id)), (std::set<std::string>{"included", "location"}));
        EXPECT_EQ(fieldText(state, id, "included"), "true");
        bookmarkLocations.insert(fieldText(state, id, "location"));
    }
    EXPECT_EQ(bookmarkLocations, (std::set<std::string>{R"({"page":2})", R"({"page":5})"}));
    EXPECT_TRUE(documentIDsWithPrefix(state, perBookPrefix(bookmarkDocumentPrefix, B2)).empty());

    // Collections with their optional parts present as null; tags likewise.
    const std::set<std::string> shelfFields = {"excludedBookIDs", "icon", "iconColor", "id",
                                               "isFlagged",       "rule", "title"};
    EXPECT_EQ(fieldNames(state.documents.at(shelfDocumentID(S1))), shelfFields);
    EXPECT_EQ(fieldNames(state.documents.at(shelfDocumentID(S2))), shelfFields);
    // Canonical JSON sorts the keys and writes whole numbers without a fraction, so the text can
    // be compared exactly.
    EXPECT_EQ(fieldText(state, shelfDocumentID(S1), "iconColor"), R"({"blue":0,"green":0.5,"red":1})");
    EXPECT_EQ(fieldText(state, shelfDocumentID(S2), "iconColor"), "null");
    EXPECT_EQ(fieldText(state, shelfDocumentID(S2), "rule"), "null");
    EXPECT_EQ(fieldText(state, shelfDocumentID(S2), "excludedBookIDs"), "[]");
    EXPECT_EQ(fieldNames(state.documents.at(tagDocumentID(T1))), (std::set<std::string>{"color", "id", "name"}));
    EXPECT_EQ(fieldText(state, tagDocumentID(T2), "color"), "null");

    // Each arrangement as it stands.
    ASSERT_EQ(catalog.arrangements.size(), 3u);
    for (const BookArrangement& arrangement : catalog.arrangements) {
        const SyncDocument& document = state.documents.at(arrangementDocumentID(arrangement.shelfID));
        EXPECT_EQ(fieldNames(document), std::set<std::string>{"placement"});
        EXPECT_EQ(document.decodedField<BookArrangement>("placement"), arrangement);
    }
    EXPECT_TRUE(state.documents.contains("arrangement.library"));

    // No collection order before the first reorder; nothing else; everything waits to be sent.
    EXPECT_FALSE(state.documents.contains(libraryPreferencesDocumentID));
    // Two each of books, memberships, reader documents, bookmarks, collections and tags and three
    // arrangements make 15. The exact total would reveal a document of an unexpected kind.
    EXPECT_EQ(state.documents.size(), 2u + 2u + 2u + 2u + 2u + 2u + 3u);
    std::set<std::string> all;
    for (const auto& [id, document] : state.documents) all.insert(id);
    EXPECT_EQ(state.pending, all);
}

// ---- Changes write what changed ---------------------------------------------------------------

TEST(SyncProjectionTest, ATitleChangeWritesOnlyTheTitle) {
    const Catalog before = sampleCatalog();
    LibrarySyncState state = projectedFromEmpty(before);
    Catalog after = before;
    after.books[0].title = "Renamed";
    // Kept from before the projection: one written field must raise the counter by exactly one.
    const std::int64_t counter = state.counter;

    EXPECT_EQ(writesOf(before, after, state),
              (std::set<std::pair<std::string, std::string>>{{bookDocumentID(B1), "title"}}));
    EXPECT_EQ(state.counter, counter + 1);
    EXPECT_EQ(fieldText(state, bookDocumentID(B1), "title"), "\"Renamed\"");
}

TEST(SyncProjectionTest, AnUnchangedCatalogSpendsNoClock) {
    const Catalog catalog = sampleCatalog();
    LibrarySyncState state = projectedFromEmpty(catalog);
    // After the first projection pending already names all documents, so marking one again would
    // go unseen. Once emptied, it can show a document queued without need.
    state.pending.clear();
    const LibrarySyncState projected = state;

    projectToSync(catalog, catalog, state);
    EXPECT_EQ(state, projected);

    // Local bookkeeping that never travels, and a catalog rebuilt to equal values.
    Catalog touched = catalog;
    // These edits make the catalogs differ, yet the state must stay exactly as it was.
    touched.openedBooks = std::set<UUID>{B1};
    touched.removedDownloads[B2] = RemovedDownload{};
    projectToSync(catalog, touched, state);
    EXPECT_EQ(state, projected);
}

// Collections, tags and arrangements past the first chunk: a change projects only its records,
// an equal list that shares nothing projects nothing, and a list reordered is still compared by id.
TEST(SyncProjectionTest, ManyCollectionsAndTagsProjectOnlyTheRecordsThatChanged) {
    Catalog before;
    for (std::uint8_t n = 1; n <= 40; ++n) {
        before.shelves.push_back(manualShelf(n));
        before.tags.push_back(BookTag::make(tagNumber(n), "Tag " + std::to_string(n)));
    }
    before.books = {bookNumber(1, "", {shelfNumber(38)}), bookNumber(2, "", {shelfNumber(38)})};
    before = normalized(before);
    LibrarySyncState state = projectedFromEmpty(before);
    using Writes = std::set<std::pair<std::string, std::string>>;

    Catalog after = before;
    after.updateTag(BookTag::make(tagNumber(37), "Renamed"));
    // Collection number n sits at index n - 1, so index 35 is shelfNumber(36), the id expected
    // below.
    Shelf edited = after.shelves[35];
    edited.title = "Retitled";
    after.updateCollection(edited, referenceDay(1), *Calendar::inTimeZone("UTC"));
    std::vector<UUID> order = before.arrangement(shelfNumber(38)).order;
    // With fewer than two books, reversing the order would change nothing and the expected
    // placement write could not occur.
    ASSERT_EQ(order.size(), 2u);
    std::reverse(order.begin(), order.end());
    after.reorderBooks(order, shelfNumber(38), std::nullopt);
    ASSERT_EQ(after.arrangement(shelfNumber(38)).order, order);
    EXPECT_EQ(writesOf(before, after, state),
              (Writes{{tagDocumentID(tagNumber(37)), "name"},
                      {shelfDocumentID(shelfNumber(36)), "title"},
                      {arrangementDocumentID(shelfNumber(38)), "placement"}}));

    // The same records in lists of their own: nothing to write.
    Catalog rebuilt = after;
    rebuilt.shelves = after.shelves.toVector();
    rebuilt.tags = after.tags.toVector();
    rebuilt.arrangements = after.arrangements.toVector();
    EXPECT_EQ(writesOf(after, rebuilt, state), Writes());

    // Tags in another order, one of them changed: only that one is written.
    Catalog reordered = rebuilt;
    std::vector<BookTag> tags = rebuilt.tags.toVector();
    // After rotating by five, a different tag stands at each position, and comparing by position
    // would report them all. The tag order itself is not written, so only the renamed tag,
    // formerly at index 5, appears.
    std::rotate(tags.begin(), tags.begin() + 5, tags.end());
    tags[0].name = "Moved and renamed";
    reordered.tags = tags;
    EXPECT_EQ(writesOf(rebuilt, reordered, state), (Writes{{tagDocumentID(tags[0].id), "name"}}));
}

TEST(SyncProjectionTest, APageTurnWritesTheLocationAndReadDate) {
    const Catalog before = sampleCatalog();
    LibrarySyncState state = projectedFromEmpty(before);
    // Day 20 differs from the PDF's read date, day 10, so readAt changes along with the location.
    FixedClock clock(referenceDay(20));

    Catalog pdfTurned = before;
    pdfTurned.setCurrentPage(B1, 4, clock);
    const std::string pdfReader = readerDocumentID(B1, device);
    EXPECT_EQ(writesOf(before, pdfTurned, state),
              (std::set<std::pair<std::string, std::string>>{{pdfReader, "location"}, {pdfReader, "readAt"}}));
    EXPECT_EQ(fieldText(state, pdfReader, "location"), R"({"page":4})");

    // A Word book also writes its progress: page index 5 of 11 pages is half way.
    Catalog wordTurned = pdfTurned;
    // The Word book already stands on page 5, so it goes to page 2 first; the return can then
    // change both location and progress.
    wordTurned.setCurrentPage(B2, 2, clock);
    // Called only to bring the state up to wordTurned, from which the next projection starts.
    writesOf(pdfTurned, wordTurned, state);
    Catalog wordBack = wordTurned;
    // Without the advance both turns would carry the same read date, and readAt would not be
    // written the second time.
    clock.advance(60);
    wordBack.setCurrentPage(B2, 5, clock);
    const std::string wordReader = readerDocumentID(B2, device);
    EXPECT_EQ(writesOf(wordTurned, wordBack, state),
              (std::set<std::pair<std::string, std::string>>{
                  {wordReader, "location"}, {wordReader, "readAt"}, {wordReader, "progress"}}));
    EXPECT_EQ(fieldText(state, wordReader, "progress"), "0.5");

    // A Word book of one page is at 0.
    Catalog single;
    Book one = bookNumber(3);
    one.format = BookFormat::doc;
    // One page makes the divisor pageCount - 1 zero, so the progress has to be a plain 0 here
    // rather than a quotient.
    one.pageCount = 1;
    single.books = {one};
    EXPECT_EQ(fieldText(projectedFromEmpty(single), readerDocumentID(one.id, device), "progress"), "0");
}

// A change of the reading state alone leaves the book's document alone; one that also changes a
// field of that document (in the same change) still writes the field.
TEST(SyncProjectionTest, AReadingStateChangeWithABookFieldStillWritesTheField) {
    const Catalog before = sampleCatalog();
    FixedClock clock(referenceDay(20));
    const std::string document = bookDocumentID(B1);
    struct Case {
        const char* name;
        void (*change)(Book&);
        // Fields expected in the book's own document; writes to other documents are filtered out
        // below.
        std::set<std::string> bookFieldsWritten;
    };
    // Each case also turns to page 6, so the first one, with an empty change, shows that the turn
    // alone leaves the book document untouched. Archiving is expected as deletedAt, the name
    // archivedAt has in the document.
    const Case cases[] = {
        {"page only", [](Book&) {}, {}},
        {"rating", [](Book& book) { book.rating = 4; }, {"rating"}},
        {"title", [](Book& book) { book.title = "Renamed"; }, {"title"}},
        {"hidden pages", [](Book& book) { book.hiddenPages.insert(9); }, {"hiddenPages"}},
        {"archived", [](Book& book) { book.archivedAt = referenceDay(21); }, {"deletedAt"}},
        {"typography", [](Book& book) { book.typography.fontSize = 31; }, {"typography"}},
        {"bookmarks and memberships", [](Book& book) {
             // Both changes belong to bookmark and membership documents, so no field of the book
             // document is expected.
             book.bookmarks.insert(8);
             book.shelfIDs.erase(S2);
         }, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh state for each case keeps one case's writes from affecting the next.
        LibrarySyncState state = projectedFromEmpty(before);
        Catalog after = before;
        after.setCurrentPage(B1, 6, clock);
        test.change(after.books[0]);
        std::set<std::string> written;
        for (const auto& [id, field] : writesOf(before, after, state)) {
            if (id == document) written.insert(field);
        }
        EXPECT_EQ(written, test.bookFieldsWritten);
        EXPECT_EQ(fieldText(state, readerDocumentID(B1, device), "location"), R"({"page":6})");
    }
}

TEST(SyncProjectionTest, AScrolledBookTravelsByItsScrollPosition) {
    Book book = bookNumber(3);
    book.format = BookFormat::epub;
    // In scroll mode the location comes from the scroll position, offset 450, even after
    // measuring, when page 3 starts at 400.
    book.displayMode = ReadingDisplayMode::scroll;
    book.currentPage = 3;
    book.scrollPosition = PublicationPage{"c2.xhtml", 0, 450, std::nullopt};
    Catalog catalog;
    catalog.books = {book};
    // Not measured yet: the page's chapter index stays beside the scroll position.
    EXPECT_EQ(fieldText(projectedFromEmpty(catalog), readerDocumentID(book.id, device), "location"),
              R"({"chapterIndex":3,"path":"c2.xhtml","textOffset":450})");

    // Page 3 now exists in webPages, so the chapter index is dropped and only path and offset
    // remain.
    catalog.books[0].webPages = std::vector<PublicationPage>{
        {"c1.xhtml", 0, 0, {}}, {"c1.xhtml", 1, 300, {}}, {"c2.xhtml", 0, 0, {}}, {"c2.xhtml", 1, 400, {}}};
    EXPECT_EQ(fieldText(projectedFromEmpty(catalog), readerDocumentID(book.id, device), "location"),
              R"({"path":"c2.xhtml","textOffset":450})");
}

TEST(SyncProjectionTest, ArchivingAndOptionalsThatVanish) {
    const Catalog before = sampleCatalog();
    LibrarySyncState state = projectedFromEmpty(before);
    FixedClock clock(referenceDay(21));

    Catalog archived = before;
    archived.archiveBook(B1, clock);
    EXPECT_EQ(writesOf(before, archived, state),
              (std::set<std::pair<std::string, std::string>>{{bookDocumentID(B1), "deletedAt"}}));
    EXPECT_EQ(fieldText(state, bookDocumentID(B1), "deletedAt"), json::writeCanonical(json::encode(referenceDay(21))));
    EXPECT_FALSE(state.documents.at(bookDocumentID(B1)).fields.contains("archivedAt"));

    Catalog restored = archived;
    restored.unarchiveBook(B1);
    writesOf(archived, restored, state);
    EXPECT_EQ(fieldText(state, bookDocumentID(B1), "deletedAt"), "null");

    // A field never leaves a document: a cleared measurement becomes null.
    Catalog unmeasured = restored;
    // An optional that becomes empty has to overwrite the old 11; if the field were merely
    // skipped, the document would keep saying 11.
    unmeasured.books[1].measuredPageCount.reset();
    EXPECT_EQ(writesOf(restored, unmeasured, state),
              (std::set<std::pair<std::string, std::string>>{{bookDocumentID(B2), "measuredPageCount"}}));
    EXPECT_EQ(fieldText(state, bookDocumentID(B2), "measuredPageCount"), "null");
}

TEST(SyncProjectionTest, ANewMeasurementWritesNoReadingState) {
    Book book = bookNumber(3);
    book.format = BookFormat::epub;
    book.pageCount = 2;
    book.webPages = std::vector<PublicationPage>{{"c1", 0, 0, {}}, {"c1", 1, 500, {}}};
    book.bookmarks = {1};
    Catalog before;
    before.books = {book};
    LibrarySyncState state = projectedFromEmpty(before);

    Catalog after = before;
    Book& measured = after.books[0];
    // A page is inserted at offset 250, so offset 500 moves from index 1 to index 2, and the
    // bookmark with it. The marked place in the text is the same, so no bookmark document may be
    // written.
    measured.webPages = std::vector<PublicationPage>{{"c1", 0, 0, {}}, {"c1", 1, 250, {}}, {"c1", 2, 500, {}}};
    measured.pageCount = 3;
    measured.measuredPageCount = 3;
    // The current page moves in the same step as the measurement. That must not be written as
    // reading, since its newer clock could beat a position really read on another device.
    measured.currentPage = 2;
    measured.bookmarks = {2};
    for (const auto& [id, field] : writesOf(before, after, state)) {
        EXPECT_FALSE(hasIDPrefix(id, readerDocumentPrefix)) << id;
        EXPECT_FALSE(hasIDPrefix(id, bookmarkDocumentPrefix)) << id;
    }
    EXPECT_EQ(fieldText(state, bookDocumentID(book.id), "measuredPageCount"), "3");
}

TEST(SyncProjectionTest, MembershipsAndDeletedRecords) {
    const Catalog before = sampleCatalog();
    LibrarySyncState state = projectedFromEmpty(before);

    Catalog left = before;
    // Leaving a collection writes false into the membership document rather than deleting it, so
    // the departure itself has a clock.
    left.setMembership({B1}, S2, false);
    auto writes = writesOf(before, left, state);
    EXPECT_TRUE(writes.contains({membershipDocumentID(B1, S2), "included"}));
    EXPECT_FALSE(writes.contains({membershipDocumentID(B1, S1), "included"}));
    EXPECT_EQ(fieldText(state, membershipDocumentID(B1, S2), "included"), "false");

    // Deleting a collection deletes its document and ends its memberships; its arrangement stays.
    Catalog removed = left;
    // The book has already left the other collection, so this is the one membership still true,
    // and it turns to false here.
    removed.removeCollection(S1);
    writesOf(left, removed, state);
    EXPECT_TRUE(state.documents.at(shelfDocumentID(S1)).isDeleted());
    EXPECT_FALSE(state.documents.at(shelfDocumentID(S2)).isDeleted());
    EXPECT_EQ(fieldText(state, membershipDocumentID(B1, S1), "included"), "false");
    EXPECT_FALSE(state.documents.at(arrangementDocumentID(S1)).isDeleted());

    // Deleting a book deletes only its book document.
    Catalog gone = removed;
    gone.removeBook(B1);
    writesOf(removed, gone, state);
    EXPECT_TRUE(state.documents.at(bookDocumentID(B1)).isDeleted());
    EXPECT_FALSE(state.documents.at(bookDocumentID(B2)).isDeleted());
    EXPECT_FALSE(state.documents.at(readerDocumentID(B1, device)).isDeleted());
    EXPECT_FALSE(state.documents.at(membershipDocumentID(B1, S2)).isDeleted());
    for (const std::string& id : documentIDsWithPrefix(state, perBookPrefix(bookmarkDocumentPrefix, B1)))
        EXPECT_FALSE(state.documents.at(id).isDeleted());

    // Deleting a tag.
    Catalog untagged = gone;
    untagged.removeTag(T2);
    writesOf(gone, untagged, state);
    EXPECT_TRUE(state.documents.at(tagDocumentID(T2)).isDeleted());
    EXPECT_FALSE(state.documents.at(tagDocumentID(T1)).isDeleted());
}

TEST(SyncProjectionTest, ABookmarkRemovedAndAddedAgainGetsASecondDocument) {
    const Catalog before = sampleCatalog();
    LibrarySyncState state = projectedFromEmpty(before);
    // The lambda holds the state by reference, so each call looks at the documents as the latest
    // projection left them. It compares the location's exact text, so other forms of the same page
    // would not match.
    auto documentsOfPage = [&](std::int64_t page) {
        std::vector<std::string> found;
        for (const std::string& id : documentIDsWithPrefix(state, perBookPrefix(bookmarkDocumentPrefix, B1))) {
            if (fieldText(state, id, "location") == R"({"page":)" + std::to_string(page) + "}") found.push_back(id);
        }
        return found;
    };
    const std::vector<std::string> first = documentsOfPage(2);
    ASSERT_EQ(first.size(), 1u);

    Catalog removed = before;
    // Removal flips included to false and leaves the location, so the old document can still be
    // found by its page.
    removed.books[0].bookmarks = {5};
    EXPECT_EQ(writesOf(before, removed, state),
              (std::set<std::pair<std::string, std::string>>{{first[0], "included"}}));
    EXPECT_EQ(fieldText(state, first[0], "included"), "false");

    Catalog again = removed;
    again.books[0].bookmarks = {2, 5};
    writesOf(removed, again, state);
    const std::vector<std::string> both = documentsOfPage(2);
    ASSERT_EQ(both.size(), 2u);
    // The order of the two ids is not fixed, so the values are compared without order; first[0] is
    // then checked by its id to be the false one.
    std::multiset<std::string> included;
    for (const std::string& id : both) included.insert(fieldText(state, id, "included"));
    EXPECT_EQ(included, (std::multiset<std::string>{"false", "true"}));
    EXPECT_EQ(fieldText(state, first[0], "included"), "false");
}

TEST(SyncProjectionTest, CollectionOrderTravelsFromTheFirstReorder) {
    const Catalog start = sampleCatalog();
    LibrarySyncState state = projectedFromEmpty(start);

    Catalog added = start;
    // Adding a collection before any reorder must not create the preferences document.
    ASSERT_TRUE(added.addCollection(manualShelf(3), {}));
    writesOf(start, added, state);
    EXPECT_FALSE(state.documents.contains(libraryPreferencesDocumentID));

    Catalog reordered = added;
    reordered.reorderCollections({shelfNumber(3), S1, S2});
    writesOf(added, reordered, state);
    EXPECT_EQ(fieldText(state, libraryPreferencesDocumentID, collectionOrderFieldName),
              "[" + quoted(shelfNumber(3)) + "," + quoted(S1) + "," + quoted(S2) + "]");

    Catalog more = reordered;
    // Once an order has been shared, a new collection changes it too, so the whole list is written
    // again with the addition at its end.
    ASSERT_TRUE(more.addCollection(manualShelf(4), {}));
    writesOf(reordered, more, state);
    EXPECT_EQ(fieldText(state, libraryPreferencesDocumentID, collectionOrderFieldName),
              "[" + quoted(shelfNumber(3)) + "," + quoted(S1) + "," + quoted(S2) + "," + quoted(shelfNumber(4)) + "]");
}

TEST(SyncProjectionTest, AFailingEncodingIsPassedOn) {
    Catalog catalog = sampleCatalog();
    // JSON has no form for NaN, so encoding the typography throws. projectToSync must let the
    // error reach the caller rather than skip the field in silence.
    catalog.books[1].typography.fontSize = std::numeric_limits<double>::quiet_NaN();
    LibrarySyncState state = stateOf(device);
    EXPECT_THROW(projectToSync(Catalog(), catalog, state), json::Error);
}

// ---- Merging received orders and stacks -------------------------------------------------------

TEST(MergeSyncedOrderTest, KnownBooksTakeTheLocalOrderAndUnknownOnesKeepTheirPlaces) {
    const UUID A = idNumber(1), B = idNumber(2), C = idNumber(3), x = idNumber(50), y = idNumber(51);
    const std::unordered_set<UUID> known = {A, B, C};
    struct Case {
        const char* name;
        std::vector<UUID> received;
        std::vector<UUID> local;
        std::vector<UUID> merged;
    };
    // Each place of a known book in the received list takes the next book of the local order, and
    // unknown books stay put. In the example A's place takes B, B's place takes C, and the
    // left-over A goes to the end after y. When the local order is used up, the remaining known
    // places vanish: with only B local, {A, B, C} becomes {B}. A repeated unknown book is kept
    // once.
    const std::vector<Case> cases = {
        {"the example", {x, A, B, y}, {B, C, A}, {x, B, C, y, A}},
        {"local order runs out", {A, B, C}, {B}, {B}},
        {"nothing received", {}, {C, A}, {C, A}},
        {"only unknown books received", {x, y}, {A}, {x, y, A}},
        {"a repeated unknown book", {x, A, x}, {A}, {x, A}},
    };
    for (const Case& c : cases) EXPECT_EQ(mergeSyncedOrder(c.received, c.local, known), c.merged) << c.name;
}

TEST(MergeSyncedOrderTest, ReceivedStacksSurviveOnlyWithUnknownBooksAndNoOverlap) {
    const UUID A = idNumber(1), B = idNumber(2), x = idNumber(50);
    const std::unordered_set<UUID> known = {A, B};
    BookArrangement merged;
    merged.stacks = {BookStack{idNumber(90), {A}, std::nullopt}};
    // The books already in the stacks of merged, here A from stack 90. This set has to agree with
    // those stacks, or a book could end up in two of them.
    const std::unordered_set<UUID> stacked = {A};
    // Kept because the id is new, x is unknown here, and B is in no stack yet. Each of the later
    // cases breaks at least one of these conditions.
    EXPECT_TRUE(keepsRemoteStack(BookStack{idNumber(91), {x, B}, std::nullopt}, merged, known, stacked));
    EXPECT_FALSE(keepsRemoteStack(BookStack{idNumber(90), {x}, std::nullopt}, merged, known, stacked));     // present
    EXPECT_FALSE(keepsRemoteStack(BookStack{idNumber(91), {}, std::nullopt}, merged, known, stacked));      // empty
    EXPECT_FALSE(keepsRemoteStack(BookStack{idNumber(91), {A, B}, std::nullopt}, merged, known, stacked));  // all known
    EXPECT_FALSE(keepsRemoteStack(BookStack{idNumber(91), {x, A}, std::nullopt}, merged, known, stacked));  // overlap
}

TEST(SyncProjectionTest, ALocalReorderMergesWithTheReceivedPlacement) {
    const UUID L = idNumber(90), R1 = idNumber(91), R2 = idNumber(92), R3 = idNumber(93);
    Catalog before;
    before.books = {bookNumber(1), bookNumber(2), bookNumber(3), bookNumber(4)};
    before.arrangements = {BookArrangement{std::nullopt, ids({1, 2, 3, 4}), {BookStack{L, ids({2, 3}), std::nullopt}}}};
    before = normalized(before);
    // The expected orders below are worked out from this one, so the test stops if normalizing
    // changed it.
    ASSERT_EQ(before.arrangements[0].order, ids({1, 2, 3, 4}));
    LibrarySyncState state = projectedFromEmpty(before);

    // Another device knows books 6 to 9 as well and sends its placement of the library.
    BookArrangement remote;
    remote.order = ids({1, 9, 2, 3, 4});
    // L also exists locally. R1 holds only unknown books and survives; R2 holds only known ones
    // and is dropped; R3 has the unknown book 6 but overlaps L in book 3, so it is dropped too.
    remote.stacks = {BookStack{L, ids({3, 2, 7}), std::nullopt}, BookStack{R1, ids({9, 8}), "Far"},
                     BookStack{R2, ids({1, 2}), std::nullopt}, BookStack{R3, ids({3, 6}), std::nullopt}};
    LibrarySyncState other = stateOf("E");
    // A counter ten ahead makes the received placement later than the local one, so the merge
    // takes it.
    other.counter = state.counter + 10;
    other.setEncodedField(remote, "placement", "arrangement.library");
    // Only the state learns of the received placement; the catalog still has the old order.
    // projectToSync therefore has to merge the local reorder into the state's value, or book 9 and
    // the stack named "Far" would be lost.
    state.mergeRemoteDocument(other.documents.at("arrangement.library"));

    Catalog after = before;
    // Only books 4 and 1 are named. They take the places these two had, first and last, while 2
    // and 3 stay.
    after.reorderBooks({idNumber(4), idNumber(1)}, std::nullopt, std::nullopt);
    ASSERT_EQ(after.arrangements[0].order, ids({4, 2, 3, 1}));
    projectToSync(before, after, state);

    auto written = state.documents.at("arrangement.library").decodedField<BookArrangement>("placement");
    ASSERT_TRUE(written);
    // The places of 1, 2, 3 and 4 in the received order 1, 9, 2, 3, 4 are filled from the local
    // order 4, 2, 3, 1.
    EXPECT_EQ(written->order, ids({4, 9, 2, 3, 1}));  // book 9 keeps its place
    ASSERT_EQ(written->stacks.size(), 2u);
    // The shared stack takes the local order 2, 3 and keeps the unknown book 7 after them.
    EXPECT_EQ(written->stacks[0], (BookStack{L, ids({2, 3, 7}), std::nullopt}));
    EXPECT_EQ(written->stacks[1], (BookStack{R1, ids({9, 8}), "Far"}));
}

}  // namespace
}  // namespace quillary::catalog
