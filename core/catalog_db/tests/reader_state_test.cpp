/*
 * Checks how the reader and bookmark documents of a sync state become a book's current page,
 * scroll position, read date and bookmarks. Most tests build documents with chosen clock counters,
 * pass pointers to them into applyReaderDocuments and look at the book it changed; others put
 * documents into a LibrarySyncState and ask which position is latest or can be offered. The reader
 * document with the latest location clock decides the position, while bookmarks are gathered from
 * documents of their own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/catalog_db/reader_sync_state.h"
#include "core/catalog_db/tests/sync_projection_support.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using namespace testing;

const UUID bookID = idNumber(1);

SyncValue valueAt(std::string_view data, std::int64_t counter, const std::string& device) {
    return valueOf(data, counter, device);
}

// A reader document of device `device` whose location was written at `counter`.
SyncDocument readerDocument(const std::string& device, std::int64_t counter, std::optional<std::string> location,
                            std::optional<std::string> readAt = std::nullopt,
                            std::optional<std::string> progress = std::nullopt) {
    // The read date gets counter + 1 and the progress counter + 2, so the fields of one document
    // carry different clocks. A test can thereby tell a choice made by the location's clock from
    // one made by the newest field.
    SyncDocument document = SyncDocument::create(readerDocumentID(bookID, device));
    if (location) document.fields["location"] = valueAt(*location, counter, device);
    if (readAt) document.fields["readAt"] = valueAt(*readAt, counter + 1, device);
    if (progress) document.fields["progress"] = valueAt(*progress, counter + 2, device);
    return document;
}

SyncDocument bookmarkDocument(int n, std::string location, std::string included) {
    // `n` gives both the bookmark's id and the clock counter of its two fields. The id takes only
    // eight bits of it, so numbers must stay below 256 to remain distinct.
    SyncDocument document = SyncDocument::create(bookmarkDocumentID(bookID, idNumber(static_cast<std::uint8_t>(n))));
    document.fields["location"] = valueAt(location, n, "A");
    document.fields["included"] = valueAt(included, n, "A");
    return document;
}

std::vector<const SyncDocument*> pointers(const std::vector<SyncDocument>& documents) {
    // The pointers lead into the caller's vector, which must outlive the result and not be resized
    // meanwhile. Results can then be compared by address, as with &documents[1].
    std::vector<const SyncDocument*> result;
    for (const SyncDocument& document : documents) result.push_back(&document);
    return result;
}

Book pdfBook(std::int64_t pages = 30) {
    Book book = bookNumber(1);
    book.pageCount = pages;
    return book;
}

Book webBook() {
    Book book = bookNumber(1);
    book.format = BookFormat::epub;
    // Page index 0 belongs to c1 and 1 to 3 to c2, whose pages start at text offsets 0, 400 and
    // 900.
    book.webPages =
        std::vector<PublicationPage>{{"c1", 0, 0, {}}, {"c2", 0, 0, {}}, {"c2", 1, 400, {}}, {"c2", 2, 900, {}}};
    book.pageCount = 4;
    return book;
}

Book wordBook() {
    Book book = bookNumber(1);
    book.format = BookFormat::docx;
    book.pageCount = 11;
    return book;
}

LibrarySyncState stateWith(std::string device, const std::vector<SyncDocument>& documents) {
    LibrarySyncState state = stateOf(std::move(device));
    // Documents go straight into the map under their ids, with no merge and no change of the
    // state's counter or pending set. A later document with the same id replaces an earlier one.
    for (const SyncDocument& document : documents) state.documents[document.id] = document;
    return state;
}

TEST(ReaderStateTest, TheLatestLocationClockWins) {
    const Book book = pdfBook();
    {
        const std::vector<SyncDocument> documents = {readerDocument("A", 12, R"({"page":3})"),
                                                     readerDocument("B", 12, R"({"page":7})")};
        EXPECT_EQ(latestReaderDocument(pointers(documents), book), &documents[1]);  // equal counters: greater device
        Book applied = book;
        applyReaderDocuments(applied, pointers(documents));
        EXPECT_EQ(applied.currentPage, 7);
    }
    {
        const std::vector<SyncDocument> documents = {readerDocument("A", 13, R"({"page":3})"),
                                                     readerDocument("B", 12, R"({"page":7})")};
        Book applied = book;
        applyReaderDocuments(applied, pointers(documents));
        EXPECT_EQ(applied.currentPage, 3);
    }
    // A document without a location counts as the oldest; documents of other books are ignored.
    SyncDocument otherBook = readerDocument("C", 99, R"({"page":9})");
    // The helper builds documents of book 1 only; the new id alone moves this one to book 2. Its
    // counter of 99 would win if the book were not checked.
    otherBook.id = readerDocumentID(idNumber(2), "C");
    // Z's read date has counter 1 on Z, which is later than A's location at 1 on A. A still wins
    // because only the location's clock counts.
    const std::vector<SyncDocument> documents = {readerDocument("Z", 0, std::nullopt, "1"),
                                                 readerDocument("A", 1, R"({"page":4})"), otherBook};
    EXPECT_EQ(latestReaderDocument(pointers(documents), book), &documents[1]);
    EXPECT_EQ(latestReaderDocument({}, book), nullptr);
}

TEST(ReaderStateTest, ThisDevicesOwnPositionIsNeverOffered) {
    const Book book = pdfBook();
    LibrarySyncState state =
        stateWith("D", {readerDocument("D", 20, R"({"page":5})"), readerDocument("E", 19, R"({"page":9})")});
    // D's own document is the latest, 20 against 19, so nothing is offered, although
    // latestSyncedPage still reports its page 5.
    EXPECT_EQ(otherDevicePosition(state, book), std::nullopt);
    EXPECT_EQ(latestSyncedPage(state, book), 5);

    state.documents[readerDocumentID(bookID, "E")] = readerDocument("E", 21, R"({"page":9})");
    EXPECT_EQ(otherDevicePosition(state, book), (OtherDevicePosition{9, SyncClock{21, "E"}}));
    EXPECT_EQ(latestSyncedLocation(state, book), (SyncLocator{9, std::nullopt, std::nullopt, std::nullopt}));

    // The latest document has no decodable location: nothing to offer.
    state.documents[readerDocumentID(bookID, "F")] = readerDocument("F", 30, R"({"page":"nine"})");
    // The choice by clock comes before decoding: F at 30 wins, its page is text, and there is no
    // falling back to E's valid page 9.
    EXPECT_EQ(otherDevicePosition(state, book), std::nullopt);
    EXPECT_EQ(latestSyncedPage(state, book), std::nullopt);
    EXPECT_EQ(otherDevicePosition(stateOf("D"), book), std::nullopt);
}

TEST(ReaderStateTest, APathLocatorFindsItsPageAndScrollPosition) {
    Book book = webBook();
    const std::vector<SyncDocument> documents = {readerDocument("A", 5, R"({"path":"c2","textOffset":500})")};
    applyReaderDocuments(book, pointers(documents));
    EXPECT_EQ(book.currentPage, 2);  // the last c2 page starting at or before 500
    // The scroll position keeps the exact offset 500 from the locator, not the 400 at which page 2
    // starts.
    EXPECT_EQ(book.scrollPosition, (PublicationPage{"c2", 0, 500, std::nullopt}));
}

TEST(ReaderStateTest, APageLocatorKeepsTheScrollPosition) {
    Book book = pdfBook();
    book.scrollPosition = PublicationPage{"kept", 0, 12, std::nullopt};
    const std::vector<SyncDocument> documents = {readerDocument("A", 5, R"({"page":40})")};
    applyReaderDocuments(book, pointers(documents));
    EXPECT_EQ(book.currentPage, 29);  // limited to the book's pages
    EXPECT_EQ(book.scrollPosition, (PublicationPage{"kept", 0, 12, std::nullopt}));
}

TEST(ReaderStateTest, OfficeDocumentsFollowTheirProgress) {
    struct Case {
        std::string progress;
        std::int64_t page;
    };
    // The page is the progress times the last index 10, rounded and held within 0 to 10: 0.54
    // gives 5.4 and page 5, 0.25 gives 2.5 and page 3, 3.0 and 1e308 end at 10. Text and null are
    // no numbers, so the locator's page 2 stands.
    const std::vector<Case> cases = {{"0.5", 5}, {"0.54", 5},   {"0.25", 3},     {"3.0", 10},
                                     {"-1", 0},  {"1e308", 10}, {"\"half\"", 2}, {"null", 2}};
    for (const Case& c : cases) {
        Book book = wordBook();
        const std::vector<SyncDocument> documents = {readerDocument("A", 5, R"({"page":2})", std::nullopt, c.progress)};
        applyReaderDocuments(book, pointers(documents));
        EXPECT_EQ(book.currentPage, c.page) << "progress " << c.progress;  // not a number: the locator's page
    }
    // A PDF book ignores a progress field.
    Book pdf = pdfBook(11);
    const std::vector<SyncDocument> documents = {readerDocument("A", 5, R"({"page":2})", std::nullopt, "0.5")};
    EXPECT_EQ(readerDocumentPage(documents[0], pdf), 2);
    EXPECT_EQ(readerDocumentPage(documents[0], wordBook()), 5);
}

TEST(ReaderStateTest, ReadDatesAndUndecodableLocations) {
    Book book = pdfBook();
    book.lastReadAt = referenceDay(3);
    book.currentPage = 6;
    // A stored null clears the read date, while the page from the same document is still taken.
    const std::vector<SyncDocument> nullDate = {readerDocument("A", 5, R"({"page":2})", "null")};
    Book applied = book;
    applyReaderDocuments(applied, pointers(nullDate));
    EXPECT_EQ(applied.lastReadAt, std::nullopt);
    EXPECT_EQ(applied.currentPage, 2);

    const std::vector<SyncDocument> dated = {readerDocument("A", 5, R"({"page":2})", "750000000")};
    applied = book;
    applyReaderDocuments(applied, pointers(dated));
    EXPECT_EQ(applied.lastReadAt, Date(750000000));

    // An undecodable location leaves the position as it was.
    const std::vector<SyncDocument> broken = {readerDocument("A", 5, R"([1,2])", "750000000")};
    applied = book;
    // The read date is left alone too, even though the document's readAt is valid: without a
    // usable location neither is applied.
    applyReaderDocuments(applied, pointers(broken));
    EXPECT_EQ(applied.currentPage, 6);
    EXPECT_EQ(applied.lastReadAt, referenceDay(3));
}

TEST(ReaderStateTest, ABookOpenHereKeepsItsPositionButTakesTheBookmarks) {
    Book local = pdfBook();
    local.currentPage = 11;
    local.lastReadAt = referenceDay(4);
    local.scrollPosition = PublicationPage{"here", 0, 1, std::nullopt};
    local.bookmarks = {1};
    const std::vector<SyncDocument> documents = {readerDocument("E", 50, R"({"page":20})", "760000000"),
                                                 bookmarkDocument(1, R"({"page":8})", "true")};
    Book rebuilt = pdfBook();
    // The third argument is the local copy of the open book. Page, read date and scroll position
    // come from it although E's document says page 20, but its bookmark 1 is not carried over.
    applyReaderDocuments(rebuilt, pointers(documents), &local);
    EXPECT_EQ(rebuilt.currentPage, 11);
    EXPECT_EQ(rebuilt.lastReadAt, referenceDay(4));
    EXPECT_EQ(rebuilt.scrollPosition, local.scrollPosition);
    EXPECT_EQ(rebuilt.bookmarks, (std::set<std::int64_t>{8}));
}

TEST(ReaderStateTest, BookmarksComeFromTheIncludedDocuments) {
    Book book = pdfBook();
    book.bookmarks = {1, 2};
    // Only documents 1 and 3 count, and both name page 3, so one bookmark results. Document 2 is
    // not included, 4 has null instead of a truth value, and 5 has a location that cannot be
    // decoded. The earlier bookmarks 1 and 2 are replaced, not added to.
    const std::vector<SyncDocument> documents = {
        bookmarkDocument(1, R"({"page":3})", "true"), bookmarkDocument(2, R"({"page":7})", "false"),
        bookmarkDocument(3, R"({"page":3})", "true"), bookmarkDocument(4, R"({"page":9})", "null"),
        bookmarkDocument(5, R"("nowhere")", "true")};
    applyReaderDocuments(book, pointers(documents));
    EXPECT_EQ(book.bookmarks, (std::set<std::int64_t>{3}));

    // The same through the state, with the reading position.
    LibrarySyncState state = stateWith("D", documents);
    state.documents[readerDocumentID(bookID, "E")] = readerDocument("E", 8, R"({"page":12})");
    const Book withState = bookWithReaderState(state, pdfBook());
    EXPECT_EQ(withState.bookmarks, (std::set<std::int64_t>{3}));
    EXPECT_EQ(withState.currentPage, 12);
}

}  // namespace
}  // namespace quillary::catalog
