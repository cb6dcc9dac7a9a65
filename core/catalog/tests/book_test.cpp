/*
 * Checks how a book record is read from JSON, cleaned, written back and created on import, along
 * with the values derived from it and the small types it is built from. Most reading tests start
 * from one minimal valid object, change a key or two, decode it and look at the resulting book or
 * at the kind and path of the error. Writing tests start from a record with every optional filled
 * in and compare key order, values and canonical bytes. Each test builds its own data, so they can
 * run in any order.
 */
#include "core/catalog/book.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/sync_state/catalog_error.h"
#include "core/catalog/tests/test_support.h"

namespace quillary::catalog {
namespace {

using testing::idNumber;

// The keys every readable book object must hold.
Json minimalBook() {
    // Every key here is required, so removing one makes decoding fail. The defaults test relies on
    // the optional keys staying out of this object; adding one would stop it from testing that
    // key's default.
    return json::parse(R"({
        "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF",
        "title": "Notes",
        "author": "Ada",
        "pageCount": 10,
        "currentPage": 3,
        "addedAt": 750000000,
        "shelfIDs": [],
        "usesSpread": false
    })");
}

Book read(const Json& object) { return json::decode<Book>(object); }

// The object is taken by value, so each call changes its own copy. The key is added if absent and
// overwritten if present, which lets one helper serve both optional and required keys.
Json with(Json object, const char* key, Json value) {
    object[key] = std::move(value);
    return object;
}

TEST(BookJsonTest, MissingKeysTakeTheirDefaults) {
    Book book = read(minimalBook());
    EXPECT_EQ(book.id.uuidString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(book.title, "Notes");
    EXPECT_EQ(book.author, "Ada");
    EXPECT_EQ(book.pageCount, 10);
    EXPECT_EQ(book.currentPage, 3);
    EXPECT_EQ(book.addedAt, Date(750000000));
    EXPECT_FALSE(book.usesSpread);

    EXPECT_EQ(book.lastReadAt, std::nullopt);
    EXPECT_TRUE(book.coverIsSinglePage);
    EXPECT_EQ(book.format, BookFormat::pdf);
    EXPECT_EQ(book.titleReading, "");
    // Without a stored name, the file name is put together from the title and the extension of the
    // format, here the default pdf.
    EXPECT_EQ(book.fileName, "Notes.pdf");
    EXPECT_EQ(book.readingDirection, ReadingDirection::leftToRight);
    EXPECT_EQ(book.archivedAt, std::nullopt);
    EXPECT_EQ(book.webPages, std::nullopt);
    EXPECT_EQ(book.displayMode, ReadingDisplayMode::pages);
    EXPECT_EQ(book.scrollPosition, std::nullopt);
    EXPECT_EQ(book.typography, ReadingTypography());
    EXPECT_FALSE(book.isFlagged);
    EXPECT_FALSE(book.isFinished);
    EXPECT_TRUE(book.tagIDs.empty());
    EXPECT_EQ(book.measuredPageCount, std::nullopt);
    EXPECT_TRUE(book.hiddenPages.empty());
    EXPECT_EQ(book.rating, 0);
    EXPECT_EQ(book.review, "");
    EXPECT_TRUE(book.bookmarks.empty());
}

// The archive date goes by its JSON key deletedAt here, not by the field name archivedAt. A new
// optional field should be added to this list as well as to the defaults test.
TEST(BookJsonTest, NullCountsAsMissingForEveryKeyThatMayBeMissing) {
    const Book expected = read(minimalBook());
    for (const char* key : {"lastReadAt", "coverIsSinglePage", "format", "titleReading", "fileName", "readingDirection",
                            "deletedAt", "webPages", "displayMode", "scrollPosition", "typography", "isFlagged",
                            "isFinished", "tagIDs", "measuredPageCount", "hiddenPages", "rating", "review",
                            "bookmarks"}) {
        SCOPED_TRACE(key);
        // Comparing whole books also shows that a null for one key leaves every other compared
        // field as it was.
        EXPECT_EQ(read(with(minimalBook(), key, nullptr)), expected);
    }
}

// One cleaning case: the keys laid over the minimal book, and a check that runs on the decoded
// result. Keys a row does not name keep their minimal values, such as 10 pages and current page 3.
struct CleanUpRow {
    const char* name;
    std::vector<std::pair<const char*, Json>> keys;
    std::function<void(const Book&)> check;
};

// Bad numbers are pulled into range instead of failing the record. The page count is raised to at
// least 1 first, because the other limits depend on it: with a count of 0 and bookmarks 0 and 1,
// the cleaned count 1 keeps bookmark 0 and drops 1. A current page of 12 in 10 pages becomes 9,
// the last zero-based index. Hidden pages lose only their negative entries, so 500 stays in a
// 10-page book.
TEST(BookJsonTest, PresentValuesAreCleanedOnReading) {
    const CleanUpRow rows[] = {
        {"page count 0 becomes 1, current page 0",
         {{"pageCount", 0}, {"currentPage", 0}},
         [](const Book& b) {
             EXPECT_EQ(b.pageCount, 1);
             EXPECT_EQ(b.currentPage, 0);
         }},
        {"negative page count with a current page",
         {{"pageCount", -4}, {"currentPage", 2}},
         [](const Book& b) {
             EXPECT_EQ(b.pageCount, 1);
             EXPECT_EQ(b.currentPage, 0);
         }},
        {"current page beyond the end", {{"pageCount", 10}, {"currentPage", 12}}, [](const Book& b) { EXPECT_EQ(b.currentPage, 9); }},
        {"negative current page", {{"currentPage", -5}}, [](const Book& b) { EXPECT_EQ(b.currentPage, 0); }},
        {"bookmarks outside the pages are dropped",
         {{"pageCount", 10}, {"bookmarks", Json::array({-1, 0, 9, 10})}},
         [](const Book& b) { EXPECT_EQ(b.bookmarks, (std::set<std::int64_t>{0, 9})); }},
        {"bookmarks follow the cleaned page count",
         {{"pageCount", 0}, {"bookmarks", Json::array({0, 1})}},
         [](const Book& b) { EXPECT_EQ(b.bookmarks, (std::set<std::int64_t>{0})); }},
        {"negative hidden pages are dropped, large ones kept",
         {{"hiddenPages", Json::array({-3, 4, 500})}},
         [](const Book& b) { EXPECT_EQ(b.hiddenPages, (std::set<std::int64_t>{4, 500})); }},
        {"rating above 5", {{"rating", 9}}, [](const Book& b) { EXPECT_EQ(b.rating, 5); }},
        {"negative rating", {{"rating", -2}}, [](const Book& b) { EXPECT_EQ(b.rating, 0); }},
        {"rating in range", {{"rating", 3}}, [](const Book& b) { EXPECT_EQ(b.rating, 3); }},
        {"measured page count 0", {{"measuredPageCount", 0}}, [](const Book& b) { EXPECT_EQ(b.measuredPageCount, 1); }},
        {"measured page count kept", {{"measuredPageCount", 42}}, [](const Book& b) { EXPECT_EQ(b.measuredPageCount, 42); }},
        {"file name from the format as read", {{"format", "text"}}, [](const Book& b) { EXPECT_EQ(b.fileName, "Notes.txt"); }},
        {"file name of a jpeg2000 book", {{"format", "jpeg2000"}}, [](const Book& b) { EXPECT_EQ(b.fileName, "Notes.jp2"); }},
        {"a stored file name is kept", {{"format", "text"}, {"fileName", "notes-v2.TXT"}},
         [](const Book& b) { EXPECT_EQ(b.fileName, "notes-v2.TXT"); }},
        {"the archive date is read from deletedAt", {{"deletedAt", 760000000.5}},
         [](const Book& b) { EXPECT_EQ(b.archivedAt, Date(760000000.5)); }},
        {"a key archivedAt is ignored", {{"archivedAt", 760000000}},
         [](const Book& b) { EXPECT_EQ(b.archivedAt, std::nullopt); }},
        {"a stored typography size outside the range is kept", {{"typography", Json::object({{"fontSize", 300}})}},
         [](const Book& b) { EXPECT_EQ(b.typography.fontSize, 300.0); }},
        {"unknown keys are ignored", {{"colour", "blue"}}, [](const Book& b) { EXPECT_EQ(b.title, "Notes"); }},
    };
    for (const CleanUpRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh object for each row keeps one row's keys from leaking into the next.
        Json object = minimalBook();
        for (const auto& [key, value] : row.keys) object[key] = value;
        row.check(read(object));
    }
}

// Absence and null are told apart for required keys: a missing key gives keyNotFound, a null gives
// valueNotFound with the key as the path. For optional keys both simply mean the default.
TEST(BookJsonTest, RequiredKeysFailWhenMissingOrNull) {
    for (const char* key : {"id", "title", "author", "pageCount", "currentPage", "addedAt", "shelfIDs", "usesSpread"}) {
        SCOPED_TRACE(key);
        Json missing = minimalBook();
        missing.erase(key);
        try {
            read(missing);
            // Reached only when decoding did not throw. Without it, a key that had become optional
            // would let the test pass unnoticed.
            ADD_FAILURE() << "decoded without " << key;
        } catch (const json::Error& error) {
            EXPECT_EQ(error.kind(), json::ErrorKind::keyNotFound);
        }
        try {
            read(with(minimalBook(), key, nullptr));
            ADD_FAILURE() << "decoded with null " << key;
        } catch (const json::Error& error) {
            EXPECT_EQ(error.kind(), json::ErrorKind::valueNotFound);
            EXPECT_EQ(error.path(), key);
        }
    }
}

// Being optional excuses a missing or null key, not a value of the wrong type. Nothing is
// converted either: the text "10" and the number 10.5 are no page count, and 1 is no boolean.
// Out-of-range numbers of the right type belong in the cleaning test instead, since they are
// repaired and do not fail.
TEST(BookJsonTest, AWrongTypeFailsRequiredAndOptionalKeysAlike) {
    const std::pair<const char*, Json> rows[] = {
        {"id", 7},
        {"title", 7},
        {"author", Json::array()},
        {"pageCount", "10"},
        {"pageCount", 10.5},
        {"currentPage", true},
        {"addedAt", "yesterday"},
        {"shelfIDs", "none"},
        {"usesSpread", 1},
        {"lastReadAt", "today"},
        {"coverIsSinglePage", "yes"},
        {"format", 3},
        {"titleReading", 1},
        {"fileName", false},
        {"readingDirection", Json::object()},
        {"deletedAt", true},
        {"webPages", Json::object()},
        {"displayMode", 0},
        {"scrollPosition", "top"},
        {"typography", "serif"},
        {"typography", Json::object({{"fontSize", "large"}})},
        {"isFlagged", "true"},
        {"isFinished", 0},
        {"tagIDs", Json::object()},
        {"tagIDs", Json::array({5})},
        {"measuredPageCount", 2.5},
        {"hiddenPages", Json::array({"1"})},
        {"rating", 4.5},
        {"review", 5},
        {"bookmarks", 3},
    };
    for (const auto& [key, value] : rows) {
        // The value is part of the trace because some keys, such as pageCount and typography,
        // appear in more than one row.
        SCOPED_TRACE(std::string(key) + " = " + value.dump());
        try {
            read(with(minimalBook(), key, value));
            ADD_FAILURE() << "decoded";
        } catch (const json::Error& error) {
            EXPECT_EQ(error.kind(), json::ErrorKind::typeMismatch);
            // rfind with position 0 can match only at the start, so this is a prefix test. It
            // leaves room for a longer path when the fault lies inside a nested value, as with the
            // fontSize of typography or an element of tagIDs.
            EXPECT_EQ(error.path().rfind(key, 0), 0u) << "the error names the key: " << error.path();
        }
    }
}

// A string that names no case has the right type but an unusable value, so the kind is
// dataCorrupted and not typeMismatch. Matching is case-sensitive: "PDF" fails and does not fall
// back to the default format.
TEST(BookJsonTest, EnumerationTextsThatNameNoCaseFailTheRecord) {
    // Each pair is spelled out so that all elements deduce to the same type, a pair of const char
    // pointers, which the braced list in a range-for needs.
    for (const auto& [key, text] : {std::pair{"format", "mobi"}, std::pair{"format", "PDF"},
                                    std::pair{"readingDirection", "upward"}, std::pair{"displayMode", "spiral"}}) {
        SCOPED_TRACE(std::string(key) + " = " + text);
        try {
            read(with(minimalBook(), key, text));
            ADD_FAILURE() << "decoded";
        } catch (const json::Error& error) {
            EXPECT_EQ(error.kind(), json::ErrorKind::dataCorrupted);
        }
    }
    EXPECT_EQ(read(minimalBook()).format, BookFormat::pdf) << "the same object without a format is a PDF book";
    EXPECT_THROW(read(with(minimalBook(), "id", "not-a-uuid")), json::Error);
}

// A record with every optional set, used by the key order and round-trip tests. Its values must
// already be clean, or reading would alter them and the round trip would fail: bookmark 119 is the
// last valid index of 120 pages, while hidden page 500 may lie beyond the end.
Book fullBook() {
    Book book;
    book.id = idNumber(9);
    book.title = "Rashōmon";
    book.titleReading = "らしょうもん";
    book.fileName = "rashomon.epub";
    book.author = "芥川龍之介";
    book.pageCount = 120;
    book.currentPage = 17;
    // The fraction .25 has an exact binary form, so the date can be compared for equality after
    // passing through text.
    book.addedAt = Date(700000000.25);
    book.lastReadAt = Date(750000000);
    book.shelfIDs = {idNumber(1), idNumber(2)};
    book.coverIsSinglePage = false;
    book.usesSpread = true;
    book.format = BookFormat::epub;
    book.readingDirection = ReadingDirection::rightToLeft;
    book.archivedAt = Date(760000000);
    book.bookmarks = {0, 5, 119};
    book.typography = ReadingTypography("Hiragino Mincho", 21.5);
    book.webPages = std::vector<PublicationPage>{
        {"OEBPS/ch1.xhtml", 0, 0, std::nullopt},
        {"OEBPS/ch1.xhtml", 1, 812, std::nullopt},
        {"OEBPS/plate.xhtml", 0, 0, FixedPageLayout{600, 800, PagePlacement::right}},
    };
    book.displayMode = ReadingDisplayMode::pages;
    book.scrollPosition = PublicationPage{"OEBPS/ch1.xhtml", 2, 1500, std::nullopt};
    book.isFlagged = true;
    book.tagIDs = {idNumber(3)};
    book.measuredPageCount = 118;
    book.hiddenPages = {4, 500};
    book.rating = 4;
    // The quotation marks make the writer escape them and the parser undo it.
    book.review = "Short and \"sharp\".";
    book.isFinished = true;
    return book;
}

// Collects the keys in the object's own iteration order, without sorting, since that order is what
// the caller checks.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The expected order is not alphabetical, and deletedAt comes ahead of id. The minimal book leaves
// out exactly the five optionals without a value: deletedAt, lastReadAt, webPages, scrollPosition
// and measuredPageCount. Empty sets, empty strings, zeros and false flags are still written.
TEST(BookJsonTest, KeysAreWrittenInCodingOrderLeavingOutAbsentOptionals) {
    EXPECT_EQ(keysOf(json::encode(fullBook())),
              (std::vector<std::string>{"deletedAt", "id", "title", "titleReading", "fileName", "author", "pageCount",
                                        "currentPage", "addedAt", "lastReadAt", "shelfIDs", "usesSpread",
                                        "coverIsSinglePage", "format", "readingDirection", "bookmarks", "typography",
                                        "webPages", "displayMode", "scrollPosition", "tagIDs", "measuredPageCount",
                                        "isFlagged", "hiddenPages", "rating", "review", "isFinished"}));
    EXPECT_EQ(keysOf(json::encode(read(minimalBook()))),
              (std::vector<std::string>{"id", "title", "titleReading", "fileName", "author", "pageCount", "currentPage",
                                        "addedAt", "shelfIDs", "usesSpread", "coverIsSinglePage", "format",
                                        "readingDirection", "bookmarks", "typography", "displayMode", "tagIDs",
                                        "isFlagged", "hiddenPages", "rating", "review", "isFinished"}));
    Json archived = json::encode(fullBook());
    EXPECT_FALSE(archived.contains("archivedAt"));
    EXPECT_EQ(archived["deletedAt"], Json(760000000.0));
    // With default typography the key stays and holds an empty object, so the settings are left
    // out inside it and not the key itself.
    EXPECT_EQ(json::encode(read(minimalBook()))["typography"], Json::object()) << "typography is always written";
}

// Equal values alone would not show that the written form is stable, so the record is encoded a
// second time and its bytes compared too.
TEST(BookJsonTest, RecordsRoundTripToEqualValuesAndCanonicalBytes) {
    const Book book = fullBook();
    const std::string bytes = json::writeCanonical(json::encode(book));
    const Book back = read(json::parse(bytes));
    EXPECT_EQ(back, book);
    EXPECT_EQ(json::writeCanonical(json::encode(back)), bytes);

    // A stored row (as another writer might lay it out) reads and writes back to the same canonical bytes.
    const char* stored = R"({"addedAt":700000000.25,"author":"A","bookmarks":[1],"coverIsSinglePage":true,)"
                         R"("currentPage":1,"deletedAt":5,"displayMode":"scroll","fileName":"a.md","format":"markdown",)"
                         R"("hiddenPages":[],"id":"00000000-0000-0000-0000-000000000001","isFinished":false,)"
                         R"("isFlagged":false,"lastReadAt":800000001,"measuredPageCount":3,"pageCount":4,"rating":0,)"
                         R"("readingDirection":"vertical","review":"","scrollPosition":{"offset":0,"path":"index.html",)"
                         R"("textOffset":12},"shelfIDs":["00000000-0000-0000-0000-000000000002"],"tagIDs":[],)"
                         R"("title":"A","titleReading":"","typography":{"fontSize":300},"usesSpread":false,)"
                         R"("webPages":[{"fixedLayout":{"height":1024.5,"placement":"center","width":768},)"
                         R"("offset":0,"path":"index.html","textOffset":0}]})";
    // The row has its keys in alphabetical order at every level and no spaces, as the canonical
    // form does, so the text itself can be the expected result. Its values must need no cleaning:
    // page 1 and bookmark 1 lie within 4 pages. The font size 300 must come back unchanged,
    // because limiting it on reading would alter the bytes.
    EXPECT_EQ(json::writeCanonical(json::encode(read(json::parse(stored)))), stored);
}

// Import applies the same lower limit as reading, so a page count of 0 becomes 1. The date comes
// from the clock passed in, which is fixed here so that addedAt can be compared exactly.
TEST(BookTest, NewlyImportedBooks) {
    FixedClock clock(Date(780000000));
    Book pdf = Book::create(idNumber(1), "Atlas", "Mercator", 0, {idNumber(7)}, BookFormat::pdf, std::nullopt, clock);
    EXPECT_EQ(pdf.pageCount, 1);
    EXPECT_EQ(pdf.currentPage, 0);
    EXPECT_EQ(pdf.addedAt, Date(780000000));
    EXPECT_EQ(pdf.fileName, "Atlas.pdf");
    EXPECT_EQ(pdf.titleReading, "");
    EXPECT_TRUE(pdf.coverIsSinglePage);
    EXPECT_TRUE(pdf.usesSpread);
    EXPECT_EQ(pdf.readingDirection, ReadingDirection::leftToRight);
    EXPECT_EQ(pdf.displayMode, ReadingDisplayMode::pages);
    EXPECT_EQ(pdf.typography, ReadingTypography());
    EXPECT_EQ(pdf.shelfIDs, std::set<UUID>{idNumber(7)});
    // Each optional counts as true when it holds a value, whatever that value is, so this passes
    // only if all five are empty.
    EXPECT_FALSE(pdf.lastReadAt || pdf.archivedAt || pdf.webPages || pdf.scrollPosition || pdf.measuredPageCount);
    EXPECT_TRUE(pdf.bookmarks.empty() && pdf.tagIDs.empty() && pdf.hiddenPages.empty());
    EXPECT_FALSE(pdf.isFlagged || pdf.isFinished);
    EXPECT_EQ(pdf.rating, 0);
    EXPECT_EQ(pdf.review, "");

    // The starting display mode depends on the format: markdown, html, text, rtf and webarchive
    // scroll, while epub, docx and png open in pages.
    const std::pair<BookFormat, ReadingDisplayMode> modes[] = {
        {BookFormat::epub, ReadingDisplayMode::pages},     {BookFormat::markdown, ReadingDisplayMode::scroll},
        {BookFormat::html, ReadingDisplayMode::scroll},    {BookFormat::text, ReadingDisplayMode::scroll},
        {BookFormat::rtf, ReadingDisplayMode::scroll},     {BookFormat::webarchive, ReadingDisplayMode::scroll},
        {BookFormat::docx, ReadingDisplayMode::pages},     {BookFormat::png, ReadingDisplayMode::pages},
    };
    for (const auto& [format, mode] : modes) {
        EXPECT_EQ(Book::create(idNumber(2), "T", "", 5, {}, format, std::nullopt, clock).displayMode, mode)
            << rawValue(format);
    }
    // With no name given, the title and the format's extension make one. A given name is kept as
    // it is, including the case of its extension.
    EXPECT_EQ(Book::create(idNumber(3), "Notes", "", 5, {}, BookFormat::text, std::nullopt, clock).fileName, "Notes.txt");
    EXPECT_EQ(Book::create(idNumber(3), "Notes", "", 5, {}, BookFormat::text, "original.TEXT", clock).fileName,
              "original.TEXT");
}

TEST(BookTest, StoredFileNamesUseTheUpperCaseIdAndTheStoredExtension) {
    Book book;
    book.id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    const std::pair<BookFormat, const char*> rows[] = {
        {BookFormat::cbz, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.pdf"},
        {BookFormat::markdown, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.md"},
        {BookFormat::jpeg2000, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.pdf"},
        {BookFormat::docx, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.docx"},
        {BookFormat::text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.txt"},
        {BookFormat::pdf, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.pdf"},
    };
    for (const auto& [format, name] : rows) {
        book.format = format;
        EXPECT_EQ(book.storedFileName(), name) << rawValue(format);
    }
}

// Progress counts the current page as read: zero-based page 2 of 10 gives (2 + 1) / 10 = 0.3. A
// count of 0 must give 0.0 and not divide by zero.
TEST(BookTest, DerivedValues) {
    Book book;
    book.pageCount = 10;
    book.currentPage = 2;
    EXPECT_DOUBLE_EQ(book.progress(), 0.3);
    book.pageCount = 0;  // only hand-made records can hold this
    EXPECT_EQ(book.progress(), 0.0);

    // A cbz book falls back on its page count of 40 when nothing has been measured. An epub book
    // does not, so its count stays unknown until a measured one, here 12, is present.
    book.pageCount = 40;
    book.measuredPageCount = std::nullopt;
    book.format = BookFormat::cbz;
    EXPECT_EQ(book.knownPageCount(), 40);
    book.format = BookFormat::epub;
    EXPECT_EQ(book.knownPageCount(), std::nullopt);
    book.measuredPageCount = 12;
    EXPECT_EQ(book.knownPageCount(), 12);

    // The same limits as for ratings read from JSON: below 0 becomes 0, and above the maximum
    // becomes the maximum.
    EXPECT_EQ(Book::clampedRating(-1), 0);
    EXPECT_EQ(Book::clampedRating(3), 3);
    EXPECT_EQ(Book::clampedRating(6), Book::maximumRating);
}

// The fraction is (pages - 1) / 299, held between 0 and 1. One page gives 0, 150 pages give
// 149/299, and from 300 pages on the result stays 1. Zero and negative counts give 0 too.
TEST(BookThicknessTest, Fraction) {
    const std::pair<std::int64_t, double> rows[] = {
        {-3, 0.0}, {0, 0.0}, {1, 0.0}, {150, 149.0 / 299.0}, {299, 298.0 / 299.0}, {300, 1.0}, {5000, 1.0},
    };
    for (const auto& [pages, fraction] : rows) EXPECT_DOUBLE_EQ(BookThickness::fraction(pages), fraction) << pages;
}

// The expected arrays fix the order of the cases as well as their number, so adding or moving a
// case means updating them. An unknown raw text gives nullopt when looked up directly but throws
// when decoded from JSON.
TEST(ReadingEnumerationTest, RawTextsAndJson) {
    EXPECT_EQ(allCases<ReadingDirection>(),
              (std::array{ReadingDirection::leftToRight, ReadingDirection::rightToLeft, ReadingDirection::vertical}));
    EXPECT_EQ(fromRawValue<ReadingDirection>("rightToLeft"), ReadingDirection::rightToLeft);
    EXPECT_EQ(fromRawValue<ReadingDirection>("RightToLeft"), std::nullopt);
    EXPECT_EQ(allCases<ReadingDisplayMode>(), (std::array{ReadingDisplayMode::pages, ReadingDisplayMode::scroll}));
    EXPECT_EQ(json::encode(ReadingDisplayMode::scroll), Json("scroll"));
    EXPECT_THROW(json::decode<ReadingDisplayMode>(Json("Scroll")), json::Error);
}

// A page without fixedLayout reports automatic placement, yet that default is not written back.
TEST(PublicationPageTest, FixedLayoutIsOptionalAndPlacementsAreChecked) {
    Json page = json::parse(R"({"path":"ch1.xhtml","offset":2,"textOffset":40})");
    auto decoded = json::decode<PublicationPage>(page);
    EXPECT_EQ(decoded.fixedLayout, std::nullopt);
    EXPECT_EQ(decoded.placement(), PagePlacement::automatic);
    EXPECT_EQ(json::encode(decoded), page) << "written back without the key";

    Json fixed = json::parse(R"({"path":"p.xhtml","offset":0,"textOffset":0,)"
                             R"("fixedLayout":{"width":600,"height":800.5,"placement":"left"}})");
    auto fixedPage = json::decode<PublicationPage>(fixed);
    // ASSERT ends the test here if the layout is absent, so the next line never dereferences an
    // empty optional.
    ASSERT_TRUE(fixedPage.fixedLayout);
    EXPECT_EQ(*fixedPage.fixedLayout, (FixedPageLayout{600, 800.5, PagePlacement::left}));
    // Canonical bytes are compared so that the order in which the keys were written does not
    // matter.
    EXPECT_EQ(json::writeCanonical(json::encode(fixedPage)), json::writeCanonical(fixed));

    // An unknown placement fails the whole page instead of falling back to automatic, which is
    // only for pages without a layout.
    fixed["fixedLayout"]["placement"] = "middle";
    EXPECT_THROW(json::decode<PublicationPage>(fixed), json::Error);
    page.erase("textOffset");
    EXPECT_THROW(json::decode<PublicationPage>(page), json::Error);

    auto list = json::decode<std::vector<PublicationPage>>(json::parse(R"([{"path":"a","offset":0,"textOffset":0},)"
                                                                       R"({"path":"a","offset":1,"textOffset":9}])"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].textOffset, 9);
    // Pages with equal values must have equal hashes, or lookups in hashed containers would miss
    // them.
    EXPECT_EQ(std::hash<PublicationPage>()(list[0]), std::hash<PublicationPage>()(PublicationPage{"a", 0, 0, {}}));
}

// Equality takes in the code, not just the kind and message: the same text with code 5 instead of
// 0 is a different error.
TEST(CatalogErrorTest, Cases) {
    auto storage = CatalogError::storage(0, "The library is not loaded.");
    EXPECT_EQ(storage.kind(), CatalogError::Kind::storage);
    EXPECT_EQ(storage.code(), 0);
    EXPECT_EQ(storage.message(), "The library is not loaded.");
    EXPECT_EQ(storage, CatalogError::storage(0, "The library is not loaded."));
    EXPECT_FALSE(storage == CatalogError::storage(5, "The library is not loaded."));
    EXPECT_EQ(CatalogError::unsupportedVersion().kind(), CatalogError::Kind::unsupportedVersion);
    EXPECT_FALSE(CatalogError::unsupportedVersion() == storage);
}

}  // namespace
}  // namespace quillary::catalog
