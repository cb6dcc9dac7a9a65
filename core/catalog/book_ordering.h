#pragma once

// The seven sort orders of a listing and the locale-aware ordering of books in "ja_JP".

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/book.h"
#include "base/json_fwd.h"
#include "core/formats/raw_values.h"

namespace quillary::catalog {

enum class BookSortOrder : std::uint8_t {
    manual,          // the arrangement's own order; here only by id text
    reading,         // section letter, reading key, title, id
    newest,          // date added, latest first, then id
    oldest,          // date added, earliest first, then id
    tag,             // primary tag name, untagged last, then as reading
    recentlyOpened,  // date last read, latest first, never read last, then as newest
    rating,          // rating, highest first, then as reading
};

template <>
struct RawValues<BookSortOrder> {
    static constexpr std::array<std::string_view, 7> texts = {"manual", "reading",        "newest", "oldest",
                                                              "tag",    "recentlyOpened", "rating"};
};

// Book id → name of its primary tag, for the tag order; empty for the other orders.
using PrimaryTagNames = std::unordered_map<UUID, std::string>;

struct BookOrdering {
    // What the reading chain reads of a book, made once: its reading key and section letter, and
    // the collation keys of the letter, the reading key and the title. Depends only on the book's
    // title and title reading.
    struct ReadingText {
        std::string key;
        std::string letter;
        std::string letterSortKey;
        std::string keySortKey;
        std::string titleSortKey;
    };
    static ReadingText readingText(const Book& book);
    // Whether the order compares reading texts (reading, tag, rating).
    static bool comparesText(BookSortOrder order);

    // The trimmed title reading (or title when it has none), case and width folded, katakana as hiragana.
    static std::string readingKey(const Book& book);
    // The section letter of a reading key: its first character upper-cased, or "#" when empty.
    static std::string sectionLetter(std::string_view readingKey);

    // Whether `a` sorts before `b`. Recomputes the reading keys at every call; sorted() does not.
    static bool precedes(const Book& a, const Book& b, BookSortOrder order, const PrimaryTagNames& names);

    // The positions of `books` in sort order. Stable: only entries that carry the same book keep their input order.
    static std::vector<std::size_t> sortedPositions(std::span<const Book* const> books, BookSortOrder order,
                                                    const PrimaryTagNames& names);
    // The same, with each book's reading text made beforehand (`texts[i]` of `books[i]`); the texts
    // are read only by the orders that compare text (reading, tag, rating).
    static std::vector<std::size_t> sortedPositions(std::span<const Book* const> books, BookSortOrder order,
                                                    const PrimaryTagNames& names,
                                                    std::span<const ReadingText* const> texts);

    // Whether `a`'s text sorts before `b`'s in the reading chain, ties going by the books' ids.
    static bool readingTextPrecedes(const ReadingText& a, const UUID& idA, const ReadingText& b, const UUID& idB);
    // The same, with each book's place in the reading chain given as a rank (`readingRanks[i]` of
    // `books[i]`; a lower rank first, equal ranks only for books the chain does not tell apart), so
    // no text is compared but the names of primary tags.
    static std::vector<std::size_t> sortedPositionsByRank(std::span<const Book* const> books, BookSortOrder order,
                                                          const PrimaryTagNames& names,
                                                          std::span<const std::uint32_t> readingRanks);

    static std::vector<Book> sorted(std::vector<Book> books, BookSortOrder order, const PrimaryTagNames& names);

    // Values that each carry a book; `bookOf` answers a reference to the book inside a value.
    template <class T, class BookOf>
    static std::vector<T> sorted(std::vector<T> values, BookSortOrder order, const PrimaryTagNames& names,
                                 BookOf&& bookOf) {
        static_assert(std::is_same_v<std::invoke_result_t<BookOf&, const T&>, const Book&>,
                      "bookOf must answer a const Book& that lives inside the value");
        std::vector<const Book*> books;
        books.reserve(values.size());
        for (const T& value : values) books.push_back(&std::invoke(bookOf, value));
        std::vector<std::size_t> positions = sortedPositions(books, order, names);
        std::vector<T> result;
        result.reserve(values.size());
        for (std::size_t position : positions) result.push_back(std::move(values[position]));
        return result;
    }
};

}  // namespace quillary::catalog

namespace quillary::json {
template <>
struct Codec<catalog::BookSortOrder, void> {
    static catalog::BookSortOrder decode(const Json& value);
    static Json encode(catalog::BookSortOrder value);
};
}  // namespace quillary::json
