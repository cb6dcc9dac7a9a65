// Received documents are data from elsewhere: their bytes, ids and page counts must not be able
// to corrupt the rebuilt catalog or exhaust memory.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_depth.h"
#include "core/catalog/reading/page_visibility.h"
#include "core/catalog_db/sync_projection.h"
#include "core/catalog_db/sync_rebuild.h"
#include "core/catalog_db/tests/sync_projection_support.h"
#include "core/sync_state/sync_field_values.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using namespace testing;

// Projecting against an empty catalog makes the whole given catalog count as new, so the returned
// state holds documents for its records. The device id "D" matters later: a reader document named
// with "D" is this device's own.
LibrarySyncState projected(const Catalog& catalog) {
    LibrarySyncState state = stateOf("D");
    projectToSync(Catalog(), catalog, state);
    return state;
}

// Puts raw bytes straight into a field, past the encoding and the merge, the way a faulty document
// could arrive. Indexing creates a missing document, so its id is set each time to keep it equal
// to its key; fields already there stay.
void setField(LibrarySyncState& state, const std::string& documentID, const std::string& field, std::string_view data) {
    state.documents[documentID].id = documentID;
    state.documents[documentID].fields[field] = valueOf(data, 1, "X");
}

// ---- Field bytes are taken only as whole JSON values -----------------------------------------

TEST(SyncRebuildMendsTest, BytesThatWouldAddKeysToTheRecordAreLeftOut) {
    Catalog catalog;
    catalog.books = {bookNumber(1)};
    LibrarySyncState state = projected(catalog);
    // Pasted into the record's text, these bytes would set two more keys.
    setField(state, bookDocumentID(idNumber(1)), "review", R"("nice","isFlagged":true,"rating":5)");

    // The rebuild starts from an empty catalog, so what the book holds can only come from the
    // documents or from defaults.
    const Book rebuilt = applySyncDocuments(state, Catalog()).books.at(0);
    // The field is dropped whole: not even its readable start, "nice", is kept, and the review
    // falls back to its default.
    EXPECT_EQ(rebuilt.review, "");
    EXPECT_FALSE(rebuilt.isFlagged);
    EXPECT_EQ(rebuilt.rating, 0);
    EXPECT_EQ(rebuilt.title, "Book 1");
}

TEST(SyncRebuildMendsTest, BytesThatAreNotJSONDoNotBreakTheRecord) {
    Catalog catalog;
    catalog.books = {bookNumber(1)};
    LibrarySyncState state = projected(catalog);
    // Three ways to fail as one JSON value: an object left open, no bytes at all, and two values
    // in a row. The last matters because a parser that stops after the first value would accept it
    // as true.
    setField(state, bookDocumentID(idNumber(1)), "titleReading", "{");
    setField(state, bookDocumentID(idNumber(1)), "review", "");
    setField(state, bookDocumentID(idNumber(1)), "isFinished", "true true");

    Catalog rebuilt;
    ASSERT_NO_THROW(rebuilt = applySyncDocuments(state, Catalog()));
    // The bad fields fall back to their defaults one by one; they do not cost the catalog the
    // book.
    ASSERT_EQ(rebuilt.books.size(), 1u);
    EXPECT_EQ(rebuilt.books[0].titleReading, "");
    EXPECT_FALSE(rebuilt.books[0].isFinished);
}

TEST(SyncRebuildMendsTest, TheRecordIsAnObjectOfWholeValues) {
    SyncDocument document = SyncDocument::create("book.X");
    document.fields["title"] = valueOf(R"("T")", 1, "A");
    document.fields["odd\"key"] = valueOf("[1,{\"a\":null}]", 1, "A");
    // Two values in one field, so "two" must be missing from the result. "asset" below is a whole
    // value and is still expected to be missing, so being valid JSON is not enough for a field to
    // enter the record.
    document.fields["two"] = valueOf("1 2", 1, "A");
    document.fields["asset"] = valueOf(R"({"digest":"d","size":1})", 1, "A");
    const Json defaults = Json{{"title", "default"}, {"currentPage", 0}};

    const Json record = syncRecordJSON(document, defaults);
    // The title from the document replaces the default, while currentPage, which the document
    // lacks, keeps its default of 0. The quote inside the odd key must come out escaped, or it
    // would end the key early.
    EXPECT_EQ(json::writeCanonical(record), R"({"currentPage":0,"odd\"key":[1,{"a":null}],"title":"T"})");
}

// A received value nested far deeper than any record is one more unreadable field: skipped,
// whatever follows it in the record, and the rebuild goes on (a crash here would recur at every
// start, since the merged document is kept). Just under the limit, it is an ordinary value.
TEST(SyncRebuildMendsTest, ReceivedValuesNestedTooDeeplyAreLeftOut) {
    // Gives balanced arrays of exactly the asked depth: nested(3) is [[[]]]. The text is valid
    // JSON, so depth is the only reason to refuse it.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    Catalog catalog;
    catalog.books = {bookNumber(1), bookNumber(2)};
    LibrarySyncState state = projected(catalog);
    const std::string first = bookDocumentID(idNumber(1));
    setField(state, first, "aaa", nested(70'000));  // before the record's other keys
    // One level over the limit here, and exactly at the limit for book 2 below: together they pin
    // the boundary.
    setField(state, first, "review", nested(json::maxDepth + 1));
    setField(state, bookDocumentID(idNumber(2)), "zzz", nested(json::maxDepth));

    Catalog rebuilt;
    ASSERT_NO_THROW(rebuilt = applySyncDocuments(state, Catalog()));
    ASSERT_EQ(rebuilt.books.size(), 2u);
    EXPECT_EQ(rebuilt.books[0].title, "Book 1");
    EXPECT_EQ(rebuilt.books[0].review, "");
    // A rebuilt Book does not show fields it has no member for, so "aaa" and "zzz" are looked up
    // in the record itself. The limit applies to the field's value alone; the object around it
    // does not count as a level.
    EXPECT_EQ(syncRecordJSON(state.documents.at(first), Json::object()).count("aaa"), 0u);
    EXPECT_EQ(syncRecordJSON(state.documents.at(bookDocumentID(idNumber(2))), Json::object()).count("zzz"), 1u);
}

// A placement received under another document's id must not give its collection a second
// arrangement: the catalog keeps one per collection, the one from the document named after it.
TEST(SyncRebuildMendsTest, EachCollectionKeepsOneArrangement) {
    Catalog catalog;
    catalog.books = {bookNumber(1), bookNumber(2)};
    catalog.shelves = {manualShelf(1)};
    catalog.books[0].shelfIDs = {shelfNumber(1)};
    catalog.books[1].shelfIDs = {shelfNumber(1)};
    catalog = normalized(catalog);
    LibrarySyncState state = projected(catalog);
    // The two placements list the same books in opposite orders, so the order found after the
    // rebuild tells which document was used.
    BookArrangement own{shelfNumber(1), ids({2, 1}), {}};
    BookArrangement stray{shelfNumber(1), ids({1, 2}), {}};
    state.setEncodedField(own, "placement", arrangementDocumentID(shelfNumber(1)));
    state.setEncodedField(stray, "placement", "arrangement.0");  // sorts before the collection's own
    BookArrangement strayLibrary{std::nullopt, ids({2, 1}), {}};
    // In ASCII "~" comes after letters and digits, so this stray sorts late where the other sorts
    // early. A rebuild that simply kept the first or the last arrangement it met would fail on one
    // of them.
    state.setEncodedField(strayLibrary, "placement", "arrangement.~");

    const Catalog rebuilt = applySyncDocuments(state, Catalog());
    // One for the collection and one for the whole library, whose shelf id is nullopt.
    ASSERT_EQ(rebuilt.arrangements.size(), 2u);
    EXPECT_EQ(rebuilt.arrangement(shelfNumber(1)).order, ids({2, 1}));
    EXPECT_EQ(rebuilt.arrangement(std::nullopt), catalog.arrangement(std::nullopt));
}

// ---- A record's id is its document's ------------------------------------------------------------

TEST(SyncRebuildMendsTest, RecordsWhoseIdIsNotTheirDocumentsAreLeftOut) {
    Catalog catalog;
    catalog.shelves = {manualShelf(1), manualShelf(2)};
    catalog.tags = {BookTag::make(tagNumber(1), "One"), BookTag::make(tagNumber(2), "Two")};
    catalog.books = {bookNumber(1), bookNumber(2)};
    catalog = normalized(catalog);
    LibrarySyncState state = projected(catalog);
    // Each first document claims the record of the second.
    setField(state, bookDocumentID(idNumber(1)), "id", quoted(idNumber(2)));
    setField(state, shelfDocumentID(shelfNumber(1)), "id", quoted(shelfNumber(2)));
    setField(state, tagDocumentID(tagNumber(1)), "id", quoted(tagNumber(2)));

    // The catalog passed in still holds both records of each kind. The left-out ones must
    // disappear all the same, since the documents decide what exists.
    const Catalog rebuilt = applySyncDocuments(state, catalog);
    ASSERT_EQ(rebuilt.books.size(), 1u);
    EXPECT_EQ(rebuilt.books[0].id, idNumber(2));
    // Record 2 keeps the title from its own document; nothing from the document that claimed its
    // id leaks into it.
    EXPECT_EQ(rebuilt.books[0].title, "Book 2");
    ASSERT_EQ(rebuilt.shelves.size(), 1u);
    EXPECT_EQ(rebuilt.shelves[0].title, "Collection 2");
    ASSERT_EQ(rebuilt.tags.size(), 1u);
    EXPECT_EQ(rebuilt.tags[0].name, "Two");
}

TEST(SyncRebuildMendsTest, ARecordNamedByTwoDocumentsIsTakenOnce) {
    // Ids with letters, so that their texts can be spelled in two cases.
    const UUID book = idNumber(0xAB);
    const UUID shelf = idNumber(0xCD);
    const UUID tag = idNumber(0xEF);
    Catalog catalog;
    catalog.shelves = {Shelf{shelf, "Shelf", CollectionIcon::stack, std::nullopt, false, std::nullopt, {}}};
    catalog.tags = {BookTag::make(tag, "Tag")};
    catalog.books = {bookNumber(0xAB)};
    catalog = normalized(catalog);
    LibrarySyncState state = projected(catalog);
    // Lowercasing the text gives a different document key that still reads as the same UUID. The
    // cast to unsigned char is needed because tolower is undefined for negative char values.
    auto lowerCased = [](std::string id) {
        for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return id;
    };
    for (const std::string& id : {bookDocumentID(book), shelfDocumentID(shelf), tagDocumentID(tag)}) {
        SyncDocument copy = state.documents.at(id);
        copy.id = lowerCased(id);
        // The copy differs in its visible text, so the result shows which document was read. Its
        // value carries 9 where setField uses 1, yet it must lose: these are separate documents,
        // so their fields are not weighed against each other. Uppercase sorts before lowercase in
        // ASCII, which puts the original first.
        copy.fields[hasIDPrefix(id, tagDocumentPrefix) ? "name" : "title"] = valueOf(R"("Copy")", 9, "X");
        state.documents[copy.id] = copy;
    }

    const Catalog rebuilt = applySyncDocuments(state, catalog);
    ASSERT_EQ(rebuilt.books.size(), 1u);
    EXPECT_EQ(rebuilt.books[0].title, "Book 171");  // the first document by id wins
    ASSERT_EQ(rebuilt.shelves.size(), 1u);
    EXPECT_EQ(rebuilt.shelves[0].title, "Shelf");
    ASSERT_EQ(rebuilt.tags.size(), 1u);
    EXPECT_EQ(rebuilt.tags[0].name, "Tag");
}

// ---- Page counts are limited and hidden pages cost no memory per page -------------------------

TEST(SyncRebuildMendsTest, StoredPageCountsAreLimited) {
    Book book = bookNumber(1);
    Json stored = json::encode(book);
    stored["pageCount"] = std::int64_t{1'000'000'000'000};
    stored["measuredPageCount"] = std::int64_t{5'000'000'000'000};
    stored["currentPage"] = std::int64_t{3'000'000};
    const Book decoded = json::decode<Book>(stored);
    // Counts are cut to the maximum, but a current page is a zero-based index, so its largest
    // value is one less than the count.
    EXPECT_EQ(decoded.pageCount, Book::maximumPageCount);
    EXPECT_EQ(decoded.measuredPageCount, Book::maximumPageCount);
    EXPECT_EQ(decoded.currentPage, Book::maximumPageCount - 1);

    // The maximum itself is allowed and must come back unchanged.
    stored["pageCount"] = Book::maximumPageCount;
    EXPECT_EQ(json::decode<Book>(stored).pageCount, Book::maximumPageCount);
}

TEST(SyncRebuildMendsTest, ReceivedPageCountsAreLimited) {
    const UUID id = idNumber(1);
    Catalog catalog;
    catalog.books = {bookNumber(1)};
    LibrarySyncState state = projected(catalog);
    setField(state, bookDocumentID(id), "pageCount", "1000000000000000");
    // The reader document must carry the state's own device id, "D", for its location to become
    // the book's current page.
    setField(state, readerDocumentID(id, "D"), "location", R"({"page":5000000})");
    // The bookmark document does not exist yet: this call creates it and the next adds "included"
    // to it. A bookmark past the end is moved to the last page, not dropped.
    setField(state, bookmarkDocumentID(id, idNumber(50)), "location", R"({"page":2000000000})");
    setField(state, bookmarkDocumentID(id, idNumber(50)), "included", "true");

    const Book rebuilt = applySyncDocuments(state, Catalog()).books.at(0);
    EXPECT_EQ(rebuilt.pageCount, Book::maximumPageCount);
    EXPECT_EQ(rebuilt.currentPage, Book::maximumPageCount - 1);
    EXPECT_EQ(rebuilt.bookmarks, std::set<std::int64_t>{Book::maximumPageCount - 1});
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Runs in a child process whose address space is limited, so that a per-page list would fail to
// allocate there instead of taking the machine's memory.
[[noreturn]] void checkHugeVisibility() {
    // The limit of 2^30 bytes is 1 GiB. It holds for the whole process and the hard limit is
    // lowered too, so this must not run in the test process itself.
    const rlim_t limit = rlim_t{1} << 30;
    const struct rlimit space { limit, limit };
    setrlimit(RLIMIT_AS, &space);
    // With 2^60 pages, even one bit per page would need 2^57 bytes, far over the limit.
    const std::int64_t count = std::int64_t{1} << 60;
    const PageVisibility visibility(count, {0, 5, count - 1, count + 3});
    // Three hidden pages are in range and count + 3 is ignored, leaving count - 3 shown. They
    // begin 1, 2, 3, 4, 6, so position 4 is page 6, and hidden page 5 maps to position 4, the next
    // shown page. Past the end, the answer is the last shown page, count - 2, at position count -
    // 4.
    const bool right =
        visibility.count == count && visibility.shown.size() == static_cast<std::size_t>(count - 3) &&
        visibility.pageAt(0) == 1 && visibility.pageAt(4) == 6 && visibility.pageAt(count) == count - 2 &&
        visibility.shownIndex(5) == 4 && visibility.shownIndex(count - 1) == count - 4 && !visibility.isShown(5) &&
        visibility.isShown(count - 2) && visibility.hiddenPages() == std::vector<std::int64_t>{0, 5, count - 1};
    // The exit status is the only result the parent sees. _Exit leaves at once, without running
    // exit handlers or static destructors in the child.
    std::_Exit(right ? 0 : 1);
}

TEST(SyncRebuildMendsTest, HiddenPagesOfAHugeBookCostNoMemoryPerPage) {
    if (sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    // The threadsafe style starts the test binary afresh for the child instead of only forking, so
    // it does not inherit the state of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkHugeVisibility(), ::testing::ExitedWithCode(0), "");
}

TEST(SyncRebuildMendsTest, LazyShownPagesBehaveAsTheList) {
    // Against the list they stand for, over every small case of page count and hidden pages.
    for (std::int64_t count = 1; count <= 6; ++count) {
        // Each bit of the mask hides one page. The extra bit stands for page number count, just
        // past the end, which must change nothing. With count 2 there are 8 masks.
        for (unsigned mask = 0; mask < (1u << (count + 1)); ++mask) {
            std::set<std::int64_t> hidden;
            for (std::int64_t page = 0; page <= count; ++page) {
                if (mask & (1u << page)) hidden.insert(page);
            }
            std::vector<std::int64_t> list;
            for (std::int64_t page = 0; page < count; ++page) {
                if (!hidden.contains(page)) list.push_back(page);
            }
            // Hiding every page counts as hiding none: for count 2 with pages 0 and 1 hidden, the
            // list is 0, 1 again.
            if (list.empty()) {
                for (std::int64_t page = 0; page < count; ++page) list.push_back(page);
            }
            const PageVisibility visibility(count, hidden);
            ASSERT_EQ(visibility.shown, list) << count << " " << mask;
            for (std::int64_t page = -1; page <= count + 1; ++page) {
                // A hidden page maps to the next shown one, or to the last if none follows. With 4
                // pages and page 1 hidden the list is 0, 2, 3: page 1 gives index 1, and page 5
                // gives index 2.
                auto at = std::lower_bound(list.begin(), list.end(), page);
                const std::int64_t expected =
                    at == list.end() ? static_cast<std::int64_t>(list.size()) - 1 : at - list.begin();
                EXPECT_EQ(visibility.shownIndex(page), expected) << count << " " << mask << " " << page;
                // When the list is full, isShown is true even for pages out of range, such as -1.
                // Once something is really hidden, only pages in the list count as shown.
                const bool shown = list.size() == static_cast<std::size_t>(count) ||
                                   std::binary_search(list.begin(), list.end(), page);
                EXPECT_EQ(visibility.isShown(page), shown);
            }
            // Positions before the start or past the end are clamped to the first or last shown
            // page.
            for (std::int64_t position = -1; position <= count; ++position) {
                const auto clamped = std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(list.size()) - 1);
                EXPECT_EQ(visibility.pageAt(position), list[static_cast<std::size_t>(clamped)]);
            }
        }
    }
    // Page 7 is out of range for 5 pages, so hiding it makes no difference to equality.
    EXPECT_EQ(PageVisibility(5, {1}), PageVisibility(5, {1, 7}));
    EXPECT_NE(PageVisibility(5, {1}), PageVisibility(5, {2}));
    EXPECT_NE(PageVisibility(5, {4}), PageVisibility(4, {}));  // same shown pages, other counts
}

}  // namespace
}  // namespace quillary::catalog
