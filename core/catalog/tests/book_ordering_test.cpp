/*
 * Checks the order of books for each sort order, and the reading keys and section letters that the
 * text orders rest on. Most tests go through sortedChecked, which sorts the books forward and
 * reversed and compares the outcome with the pairwise answer of precedes. That works only if no
 * two different books tie, so ids settle what dates, ratings, tags and titles leave open. The
 * later tests sort values that carry a book, supply reading texts made beforehand, and sort on
 * several threads at once.
 */
#include "core/catalog/book_ordering.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/catalog/text_services.h"
#include "core/catalog/tests/test_support.h"

namespace quillary::catalog {
namespace {

using testing::idNumber;

// An empty reading makes the title supply the key.
Book titled(std::uint8_t id, std::string title, std::string reading = "") {
    Book book;
    book.id = idNumber(id);
    book.title = std::move(title);
    book.titleReading = std::move(reading);
    return book;
}

std::vector<std::string> titlesOf(const std::vector<Book>& books) {
    std::vector<std::string> titles;
    for (const Book& book : books) titles.push_back(book.title);
    return titles;
}

// Reads the last byte of the id, where idNumber puts its number, so expected orders can be written
// as plain integers.
std::vector<int> idsOf(const std::vector<Book>& books) {
    std::vector<int> ids;
    for (const Book& book : books) ids.push_back(book.id.bytes()[15]);
    return ids;
}

// Sorted in every input order tried (forward and reversed), and each neighbour pair agrees with precedes.
std::vector<Book> sortedChecked(std::vector<Book> books, BookSortOrder order, const PrimaryTagNames& names = {}) {
    // The books passed in need distinct ids. Two with equal contents and the same id would precede
    // each other in neither direction, and the neighbour check would fail.
    std::vector<Book> reversed(books.rbegin(), books.rend());
    auto result = BookOrdering::sorted(books, order, names);
    EXPECT_EQ(idsOf(BookOrdering::sorted(reversed, order, names)), idsOf(result)) << "independent of the input order";
    for (std::size_t i = 0; i + 1 < result.size(); ++i) {
        EXPECT_TRUE(BookOrdering::precedes(result[i], result[i + 1], order, names))
            << result[i].title << " before " << result[i + 1].title;
        // Asking the reverse as well rules out ties and a comparison that says yes both ways.
        EXPECT_FALSE(BookOrdering::precedes(result[i + 1], result[i], order, names));
    }
    return result;
}

TEST(ReadingKeyTest, KeysAndSectionLetters) {
    struct Row {
        const char* title;
        const char* reading;
        const char* key;
        const char* letter;
    };
    const Row rows[] = {
        {"漢字", "かんじ", "かんじ", "か"},
        {"漢字", "カンジ", "かんじ", "か"},           // katakana readings are keyed as hiragana
        {"カメラ", "", "かめら", "か"},
        {"ｶﾒﾗ", "", "かめら", "か"},                 // half-width katakana
        {"がっこう", "", "がっこう", "が"},           // voiced kana keep their own letter
        {"Zebra", "   ", "zebra", "Z"},               // a reading of spaces only falls back to the title
        {"  Moby Dick\n", "", "moby dick", "M"},
        {"Ｂｏｏｋ ２", "", "book 2", "B"},            // full width gets the same letter as ordinary width
        {"Book 2", "", "book 2", "B"},
        {"10 Cats", "", "10 cats", "1"},
        {"émile", "", "émile", "É"},
        {"", "", "", "#"},
        {" \n", "\u3000", "", "#"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.title) + " / " + row.reading);
        Book book = titled(1, row.title, row.reading);
        EXPECT_EQ(BookOrdering::readingKey(book), row.key);
        EXPECT_EQ(book.sectionLetter(), row.letter);
    }
}

TEST(BookOrderingTest, ReadingOrdersByLetterThenKeyThenTitleThenId) {
    // Latin, then kana by sound (a kanji title with a reading among its sound), then kanji without a reading.
    auto sorted = sortedChecked(
        {titled(1, "きつね"), titled(2, "漢字", "かんじ"), titled(3, "がっこう"), titled(4, "かさ"),
         titled(5, "Apple"), titled(6, "東京"), titled(7, "カメラ"), titled(8, "さくら"), titled(9, "Zebra", "  ")},
        BookSortOrder::reading);
    // The letter is compared before the rest of the key, so がっこう follows all titles under か; by
    // its sounds without the voicing it would stand between かさ and カメラ. 漢字 is placed by its
    // reading かんじ, while 東京 has none and comes after the kana.
    EXPECT_EQ(titlesOf(sorted), (std::vector<std::string>{"Apple", "Zebra", "かさ", "カメラ", "漢字", "がっこう",
                                                          "きつね", "さくら", "東京"}));
}

TEST(BookOrderingTest, ReadingExamples) {
    struct Row {
        const char* name;
        std::vector<Book> books;
        std::vector<std::string> expected;
    };
    // Expected titles are spelled as stored: folding is used only to compare, so the full-width
    // title comes back in full width. The empty title shows that # sorts before digits and
    // letters.
    const Row rows[] = {
        {"numbers compare by value within a letter",
         {titled(1, "Book 10"), titled(2, "Book 2"), titled(3, "Book 1")},
         {"Book 1", "Book 2", "Book 10"}},
        {"the section letter decides before the numbers",
         {titled(1, "9 Lives"), titled(2, "10 Cats")},
         {"10 Cats", "9 Lives"}},
        {"case does not order", {titled(1, "beta"), titled(2, "Alpha"), titled(3, "alpha zulu")}, {"Alpha", "alpha zulu", "beta"}},
        {"a full-width title sorts with its ordinary twin",
         {titled(1, "Book 3"), titled(2, "Ｂｏｏｋ ２"), titled(3, "Book 10")},
         {"Ｂｏｏｋ ２", "Book 3", "Book 10"}},
        {"titles without letters come under #",
         {titled(1, "a"), titled(2, ""), titled(3, "1")},
         {"", "1", "a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(titlesOf(sortedChecked(row.books, BookSortOrder::reading)), row.expected);
    }
    // The plain comparison of the keys alone would put 9 Lives first; the letters come first.
    EXPECT_TRUE(compareInJapanese("9 lives", "10 cats") < 0);
}

TEST(BookOrderingTest, EqualKeysFallBackToTitlesAndThenIds) {
    Book katakana = titled(2, "アップル");
    Book hiragana = titled(1, "あっぷる");
    // Both keys are あっぷる, so the key can't separate the two books.
    EXPECT_EQ(BookOrdering::readingKey(katakana), BookOrdering::readingKey(hiragana));
    // The ordering comparison finds the two titles the same too, so the id text decides.
    EXPECT_EQ(idsOf(sortedChecked({katakana, hiragana}, BookSortOrder::reading)), (std::vector<int>{1, 2}));
    // Giving the katakana book the lower id turns the order round, which shows that the id decides
    // and not the script.
    katakana.id = idNumber(0);
    EXPECT_EQ(idsOf(sortedChecked({katakana, hiragana}, BookSortOrder::reading)), (std::vector<int>{0, 1}));

    // Same key, different stored titles: the titles decide (untrimmed, as stored).
    Book reading1 = titled(1, "Zed", "あ");
    // The ids would put Zed first, so Abc leading proves that titles are compared before ids.
    Book reading2 = titled(2, "Abc", "あ");
    EXPECT_EQ(titlesOf(sortedChecked({reading1, reading2}, BookSortOrder::reading)), (std::vector<std::string>{"Abc", "Zed"}));
}

// Without a third argument the book counts as never read. The title follows from the id and plays
// no part in the date orders.
Book added(std::uint8_t id, double at, std::optional<double> read = std::nullopt) {
    Book book = titled(id, "T" + std::to_string(id));
    book.addedAt = Date(at);
    if (read) book.lastReadAt = Date(*read);
    return book;
}

TEST(BookOrderingTest, DateOrders) {
    // Two books added at the same instant are ordered by ascending id text, newest or oldest.
    std::vector<Book> books = {added(3, 100), added(1, 200), added(2, 200), added(4, 50)};
    EXPECT_EQ(idsOf(sortedChecked(books, BookSortOrder::newest)), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(idsOf(sortedChecked(books, BookSortOrder::oldest)), (std::vector<int>{4, 3, 1, 2}));
    // No arrangement is at hand here, yet the manual order must still place any two books the same
    // way for both input orders.
    EXPECT_EQ(idsOf(sortedChecked(books, BookSortOrder::manual)), (std::vector<int>{1, 2, 3, 4}));

    // Never-read books come last, newest-added first among themselves.
    std::vector<Book> reads = {added(1, 10), added(2, 30), added(3, 20, 500), added(4, 5, 900), added(5, 40, 500),
                               added(6, 30)};
    // Book 4 was read last, at 900. Books 5 and 3 were both read at 500, so the later added one, 5
    // at 40 against 3 at 20, leads. Among the unread, 2 and 6 were both added at 30 and follow
    // their ids, and 1 at 10 ends the list.
    EXPECT_EQ(idsOf(sortedChecked(reads, BookSortOrder::recentlyOpened)), (std::vector<int>{4, 5, 3, 2, 6, 1}));
}

TEST(BookOrderingTest, RatingThenReading) {
    auto rated = [](std::uint8_t id, const char* title, std::int64_t rating) {
        Book book = titled(id, title);
        book.rating = rating;
        return book;
    };
    // Higher ratings come first, and the four books rated 3 follow reading order, where Book 2
    // precedes Book 10 because numbers compare by value. The book rated 0 comes last.
    auto sorted = sortedChecked({rated(1, "Cherry", 3), rated(2, "apple", 5), rated(3, "Banana", 3), rated(4, "Date", 0),
                                 rated(5, "Book 10", 3), rated(6, "Book 2", 3)},
                                BookSortOrder::rating);
    EXPECT_EQ(titlesOf(sorted), (std::vector<std::string>{"apple", "Banana", "Book 2", "Book 10", "Cherry", "Date"}));
}

TEST(BookOrderingTest, TagOrderPutsUntaggedBooksLast) {
    std::vector<Book> books = {titled(1, "Zeta"), titled(2, "Alpha"), titled(3, "Mu"), titled(4, "Beta"),
                               titled(5, "Gamma"), titled(6, "Omega")};
    // This map alone says which books are tagged: the books carry no tag ids, and one missing from
    // the map counts as untagged.
    PrimaryTagNames names = {{idNumber(1), "Tag 2"}, {idNumber(3), "Tag 10"}, {idNumber(5), "tag 2"},
                             {idNumber(6), "あ"}};
    // "Tag 2" before "Tag 10"; books with the same tag name (in any case) follow reading; untagged last, by reading.
    EXPECT_EQ(titlesOf(sortedChecked(books, BookSortOrder::tag, names)),
              (std::vector<std::string>{"Gamma", "Zeta", "Mu", "Omega", "Alpha", "Beta"}));

    auto reading = idsOf(sortedChecked(books, BookSortOrder::reading));
    EXPECT_EQ(idsOf(sortedChecked(books, BookSortOrder::tag)), reading) << "an empty names map orders as reading";
    // Id 99 belongs to none of the books, so the map is not empty but still tags nothing here.
    EXPECT_EQ(idsOf(sortedChecked(books, BookSortOrder::tag, {{idNumber(99), "Tag"}})), reading)
        << "no tagged book at all orders as reading";
}

TEST(BookOrderingTest, SortsValuesThatCarryBooksStably) {
    struct Entry {
        std::string label;
        Book book;
    };
    Book b = titled(2, "Beta");
    std::vector<Entry> entries = {{"first beta", b}, {"alpha", titled(1, "Alpha")}, {"second beta", b}};
    // The explicit return type matters: without it the lambda would return a copy of the book
    // instead of a reference into the entry.
    auto sorted = BookOrdering::sorted(entries, BookSortOrder::reading, {},
                                       [](const Entry& entry) -> const Book& { return entry.book; });
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].label, "alpha");
    EXPECT_EQ(sorted[1].label, "first beta") << "entries of the same book keep their input order";
    EXPECT_EQ(sorted[2].label, "second beta");

    std::vector<const Book*> pointers = {&entries[2].book, &entries[1].book, &entries[0].book};
    // The result holds positions in the input, not books. All three share the default added date,
    // so the lower id at position 1 leads, and the two pointers to equal books keep their input
    // order, 0 before 2.
    EXPECT_EQ(BookOrdering::sortedPositions(pointers, BookSortOrder::newest, {}), (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_TRUE(BookOrdering::sorted(std::vector<Book>{}, BookSortOrder::reading, {}).empty());
}

// Reading texts made beforehand (as a listing keeps them between builds) sort exactly as texts made
// on the spot, and each text is the book's own reading key and section letter.
TEST(BookOrderingTest, ReadingTextsMadeBeforehandSortAlike) {
    // Chosen to collide or to be awkward: titles that differ only in case or width, blank ones,
    // right-to-left scripts, accents, and Zeta twice, with nothing but the id between them.
    std::vector<Book> books = {titled(1, "Zeta"),         titled(2, "zeta"),          titled(3, "ｚｅｔａ"),
                               titled(4, "アオ"),           titled(5, "あい"),          titled(6, "本", "ほん"),
                               titled(7, "  "),            titled(8, ""),              titled(9, "עברית"),
                               titled(10, "العربية"),      titled(11, "été"),          titled(12, "Ete"),
                               titled(13, "Tag 10"),       titled(14, "Tag 2"),        titled(15, "Zeta")};
    // Two rated books make the rating order differ from the plain reading order.
    books[5].rating = 3;
    books[10].rating = 3;
    PrimaryTagNames names = {{idNumber(1), "Red"}, {idNumber(4), "red"}, {idNumber(9), "Blue"}, {idNumber(13), "Red"}};
    std::vector<const Book*> pointers;
    std::vector<BookOrdering::ReadingText> made;
    for (const Book& book : books) {
        pointers.push_back(&book);
        made.push_back(BookOrdering::readingText(book));
    }
    std::vector<const BookOrdering::ReadingText*> texts;
    // Pointers are taken only once made is complete, because a growing vector may move its
    // elements and leave earlier pointers dangling. texts[i] has to belong to pointers[i].
    for (const BookOrdering::ReadingText& text : made) texts.push_back(&text);
    for (std::size_t i = 0; i < books.size(); ++i) {
        EXPECT_EQ(made[i].key, BookOrdering::readingKey(books[i]));
        EXPECT_EQ(made[i].letter, books[i].sectionLetter());
    }
    for (BookSortOrder order : {BookSortOrder::reading, BookSortOrder::tag, BookSortOrder::rating,
                                BookSortOrder::newest, BookSortOrder::manual}) {
        SCOPED_TRACE(static_cast<int>(order));
        const std::vector<std::size_t> onTheSpot = BookOrdering::sortedPositions(pointers, order, names);
        // Texts made beforehand may save work but must not change the result, even in orders that
        // don't compare text first.
        EXPECT_EQ(BookOrdering::sortedPositions(pointers, order, names, texts), onTheSpot);
        for (std::size_t i = 0; i + 1 < onTheSpot.size(); ++i) {
            // No later book may precede its neighbour, which ties the positions to the pairwise
            // comparison as well.
            EXPECT_FALSE(BookOrdering::precedes(books[onTheSpot[i + 1]], books[onTheSpot[i]], order, names));
        }
    }
}

TEST(BookOrderingTest, SortingOnSeveralThreadsGivesOneOrder) {
    std::vector<Book> books;
    const char* titles[] = {"かんじ", "Book 10", "Book 2", "アップル", "ＡＢＣ", "漢字", "café", "cafe", "がっこう", "10 Cats"};
    for (std::uint8_t i = 0; i < std::size(titles); ++i) books.push_back(titled(i, titles[i]));
    // Sorted once before the threads start, as the yardstick for all of them.
    const auto expected = idsOf(BookOrdering::sorted(books, BookSortOrder::reading, {}));
    // One slot per thread, so no two threads write to the same counter. Failures are counted here
    // and reported from the main thread.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The number t is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go away.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                if (idsOf(BookOrdering::sorted(books, BookSortOrder::reading, {})) != expected) ++mismatches[t];
            }
        });
    }
    // Joining comes before the counters are read; reading them earlier would race with the
    // threads.
    for (auto& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}

TEST(BookSortOrderTest, RawTextsAndJson) {
    // In case order, since the loop compares by index.
    const char* texts[] = {"manual", "reading", "newest", "oldest", "tag", "recentlyOpened", "rating"};
    auto cases = allCases<BookSortOrder>();
    ASSERT_EQ(cases.size(), std::size(texts));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rawValue(cases[i]), texts[i]);
        EXPECT_EQ(json::decode<BookSortOrder>(json::encode(cases[i])), cases[i]);
    }
    EXPECT_EQ(fromRawValue<BookSortOrder>("title"), std::nullopt);
    // Raw texts are case-sensitive here too, so "Reading" is rejected although "reading" is a sort
    // order.
    EXPECT_THROW(json::decode<BookSortOrder>(Json("Reading")), json::Error);
}

}  // namespace
}  // namespace quillary::catalog
