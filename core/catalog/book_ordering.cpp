/*
 * Ranks books for a listing, either by testing one pair directly or by returning the sorted
 * positions of a whole list. Orders that compare dates or ids look at the books themselves, while
 * reading, tag and rating share one text chain of section letter, reading key, title and id. For a
 * list, that chain runs on collation keys made once per book, or on ranks the caller supplies, so
 * the sort never folds text inside a comparison. Positions index the input, which lets the caller
 * move its own values into place afterwards.
 */
#include "core/catalog/book_ordering.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <string_view>
#include <optional>

#include "core/formats/raw_value_json.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

// Id texts are canonical upper-case hexadecimal, so their code-point order is the order of the bytes.
bool idTextPrecedes(const Book& a, const Book& b) { return a.id < b.id; }

// Two books added at the same moment still get a fixed order from their ids, so the result does
// not depend on the input order.
bool newestPrecedes(const Book& a, const Book& b) {
    if (a.addedAt != b.addedAt) return a.addedAt > b.addedAt;
    return idTextPrecedes(a, b);
}

bool oldestPrecedes(const Book& a, const Book& b) {
    if (a.addedAt != b.addedAt) return a.addedAt < b.addedAt;
    return idTextPrecedes(a, b);
}

// A book that was read goes before one that never was. With read times 200, none and 100 the order
// is 200, 100, none; equal times, or two books never read, fall through to the newest order.
bool recentlyOpenedPrecedes(const Book& a, const Book& b) {
    if (a.lastReadAt && !b.lastReadAt) return true;
    if (b.lastReadAt && !a.lastReadAt) return false;
    if (a.lastReadAt && b.lastReadAt && *a.lastReadAt != *b.lastReadAt) return *a.lastReadAt > *b.lastReadAt;
    return newestPrecedes(a, b);
}

// The reading chain on values computed on the spot.
bool readingPrecedes(const Book& a, const Book& b) {
    // The letter is compared before the whole key, so the section decides first and the key only
    // orders books whose letters collate alike.
    std::string keyA = BookOrdering::readingKey(a);
    std::string keyB = BookOrdering::readingKey(b);
    auto letters = compareInJapanese(BookOrdering::sectionLetter(keyA), BookOrdering::sectionLetter(keyB));
    if (letters != 0) return letters < 0;
    auto keys = compareInJapanese(keyA, keyB);
    if (keys != 0) return keys < 0;
    auto titles = compareInJapanese(a.title, b.title);
    if (titles != 0) return titles < 0;
    return idTextPrecedes(a, b);
}

// The returned pointer leads into `names`, so it holds only while that map keeps the entry; null
// means the book has no primary tag.
const std::string* primaryTagName(const PrimaryTagNames& names, const Book& book) {
    auto it = names.find(book.id);
    return it == names.end() ? nullptr : &it->second;
}

// A book with its texts made once before sorting: the reading text and the collation key of the
// primary tag name.
struct Entry {
    // All three pointers are borrowed: the books, the reading texts and the map of tag keys must
    // outlive the entries.
    const Book* book;
    const BookOrdering::ReadingText* text;
    const std::string* tagKey;  // null when untagged or not sorting by tag
    // The first eight bytes, big-endian and padded with zeros, of letter key, 0, reading key, 0, title
    // key. Collation keys hold no zero byte, so that string orders as the three keys one after the
    // other, and a difference in its first bytes decides the chain without reading the keys.
    std::uint64_t prefix;
};

// With letter key 41, reading key 41 42 and title key 43 (hexadecimal bytes), the result is 41 00
// 41 42 00 43 00 00. Longer keys are cut at eight bytes, so equal prefixes do not prove equal
// keys.
std::uint64_t readingPrefix(const BookOrdering::ReadingText& text) {
    std::uint64_t prefix = 0;
    int taken = 0;
    auto take = [&](std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size() && taken < 8; ++i, ++taken) {
            // The first byte lands in the top eight bits and the eighth in the lowest, which makes
            // an integer comparison agree with a bytewise one. The cast to unsigned keeps bytes
            // from 0x80 upwards from counting as negative.
            prefix |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (7 - taken));
        }
    };
    take(text.letterSortKey);
    // The separator needs no write because the prefix starts as zero; skipping the place is
    // enough. Once eight bytes are taken the count stays at 8, and later calls of `take` add
    // nothing.
    if (taken < 8) ++taken;  // the zero between two keys
    take(text.keySortKey);
    if (taken < 8) ++taken;
    take(text.titleSortKey);
    return prefix;
}

// Equal prefixes settle nothing, so the full keys are then compared from their start. The string
// comparison treats bytes as unsigned, as the prefix does, so both steps agree on the order.
bool readingEntryPrecedes(const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (int c = a.text->letterSortKey.compare(b.text->letterSortKey)) return c < 0;
    if (int c = a.text->keySortKey.compare(b.text->keySortKey)) return c < 0;
    if (int c = a.text->titleSortKey.compare(b.text->titleSortKey)) return c < 0;
    return idTextPrecedes(*a.book, *b.book);
}

// Names with equal collation keys are treated as one tag here, and their books are mixed by the
// reading chain.
bool tagEntryPrecedes(const Entry& a, const Entry& b) {
    if (a.tagKey && !b.tagKey) return true;
    if (b.tagKey && !a.tagKey) return false;
    if (a.tagKey && b.tagKey) {
        if (int c = a.tagKey->compare(*b.tagKey)) return c < 0;
    }
    return readingEntryPrecedes(a, b);
}

// The operands are turned round so that a higher rating comes first: 5 precedes 3. Equal ratings
// go on to the reading chain.
bool ratingEntryPrecedes(const Entry& a, const Entry& b) {
    if (a.book->rating != b.book->rating) return a.book->rating > b.book->rating;
    return readingEntryPrecedes(a, b);
}

}  // namespace

// The steps build on each other: the letter is taken from the finished key, and the collation keys
// from the letter, the key and the untouched title. The title is not trimmed or folded here, so it
// can separate books whose reading keys are equal.
BookOrdering::ReadingText BookOrdering::readingText(const Book& book) {
    ReadingText text;
    text.key = readingKey(book);
    text.letter = sectionLetter(text.key);
    text.letterSortKey = japaneseSortKey(text.letter);
    text.keySortKey = japaneseSortKey(text.key);
    text.titleSortKey = japaneseSortKey(book.title);
    return text;
}

// Both `sortedPositions` overloads and `sortedPositionsByRank` branch on this, so a new order that
// uses the reading chain has to be added here as well as to their own selections.
bool BookOrdering::comparesText(BookSortOrder order) {
    return order == BookSortOrder::reading || order == BookSortOrder::tag || order == BookSortOrder::rating;
}

// A title reading of nothing but white space counts as missing and the title takes its place. If
// both are blank the key is empty, which puts the book under "#".
std::string BookOrdering::readingKey(const Book& book) {
    std::string source = trimmingWhitespaceAndNewlines(book.titleReading);
    if (source.empty()) source = trimmingWhitespaceAndNewlines(book.title);
    std::string folded = foldingCaseAndWidth(source);
    auto hiragana = transliteratingKatakanaToHiragana(folded);
    // When the transliteration gives no result, the folded text serves as the key, so katakana may
    // then remain in it.
    return hiragana ? std::move(*hiragana) : folded;
}

// Works on the first grapheme rather than the first byte, so a multi-byte character stays whole:
// "apple" gives "A".
std::string BookOrdering::sectionLetter(std::string_view readingKey) {
    if (readingKey.empty()) return "#";
    return upperCasedJapanese(firstGrapheme(readingKey));
}

bool BookOrdering::precedes(const Book& a, const Book& b, BookSortOrder order, const PrimaryTagNames& names) {
    switch (order) {
        case BookSortOrder::manual: return idTextPrecedes(a, b);
        case BookSortOrder::reading: return readingPrecedes(a, b);
        case BookSortOrder::newest: return newestPrecedes(a, b);
        case BookSortOrder::oldest: return oldestPrecedes(a, b);
        case BookSortOrder::tag: {
            // With no names every book would count as untagged, so the lookups are skipped and the
            // reading chain decides alone.
            if (names.empty()) return readingPrecedes(a, b);
            const std::string* nameA = primaryTagName(names, a);
            const std::string* nameB = primaryTagName(names, b);
            if (nameA && !nameB) return true;
            if (nameB && !nameA) return false;
            if (nameA && nameB) {
                auto c = compareInJapanese(*nameA, *nameB);
                if (c != 0) return c < 0;
            }
            return readingPrecedes(a, b);
        }
        case BookSortOrder::recentlyOpened: return recentlyOpenedPrecedes(a, b);
        case BookSortOrder::rating:
            if (a.rating != b.rating) return a.rating > b.rating;
            return readingPrecedes(a, b);
    }
    // Reached only by a value outside the enumeration; every pair then counts as equal.
    return false;
}

// Element k of the result is the input index of the book that belongs in place k. Books added at
// times 10, 30 and 20, sorted newest first, give 1, 2, 0.
std::vector<std::size_t> BookOrdering::sortedPositions(std::span<const Book* const> books, BookSortOrder order,
                                                       const PrimaryTagNames& names) {
    std::vector<std::size_t> positions(books.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;

    // The two overloads hand each other the orders they do not sort themselves: this one keeps
    // those without text, the other those with text. The test must stay the same in both, or they
    // would call each other without end.
    if (!comparesText(order)) {
        std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
            return precedes(*books[a], *books[b], order, names);
        });
        return positions;
    }

    // Fold, transliterate and make collation keys once per book, not once per comparison.
    std::vector<ReadingText> made;
    made.reserve(books.size());
    for (const Book* book : books) made.push_back(readingText(*book));
    std::vector<const ReadingText*> texts;
    texts.reserve(made.size());
    // Addresses are taken only after `made` is complete, and `made` lives until the call below
    // returns.
    for (const ReadingText& text : made) texts.push_back(&text);
    return sortedPositions(books, order, names, texts);
}

// For the text orders `texts` needs a non-null pointer for each book, at the same index as the
// book.
std::vector<std::size_t> BookOrdering::sortedPositions(std::span<const Book* const> books, BookSortOrder order,
                                                       const PrimaryTagNames& names,
                                                       std::span<const ReadingText* const> texts) {
    if (!comparesText(order)) return sortedPositions(books, order, names);

    std::vector<std::size_t> positions(books.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    // Tag names repeat across books: one collation key per name.
    std::unordered_map<std::string, std::string> tagKeys;
    std::vector<Entry> entries;
    entries.reserve(books.size());
    for (std::size_t i = 0; i < books.size(); ++i) {
        const std::string* tagKey = nullptr;
        if (order == BookSortOrder::tag) {
            if (const std::string* name = primaryTagName(names, *books[i])) {
                // Growing an unordered_map does not move its elements, so the key pointers held by
                // earlier entries stay valid while more names are added.
                auto [found, added] = tagKeys.try_emplace(*name);
                if (added) found->second = japaneseSortKey(*name);
                tagKey = &found->second;
            }
        }
        entries.push_back(Entry{books[i], texts[i], tagKey, readingPrefix(*texts[i])});
    }
    auto chain = order == BookSortOrder::rating                     ? ratingEntryPrecedes
                 : order == BookSortOrder::tag && !names.empty() ? tagEntryPrecedes
                                                                   : readingEntryPrecedes;
    // Only the positions move. The entries stay in input order, so a position can index them
    // throughout the sort.
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::size_t a, std::size_t b) { return chain(entries[a], entries[b]); });
    return positions;
}

// The same chain as `readingEntryPrecedes` without the prefix shortcut, for callers that hold
// texts and ids but no entries.
bool BookOrdering::readingTextPrecedes(const ReadingText& a, const UUID& idA, const ReadingText& b,
                                       const UUID& idB) {
    if (int c = a.letterSortKey.compare(b.letterSortKey)) return c < 0;
    if (int c = a.keySortKey.compare(b.keySortKey)) return c < 0;
    if (int c = a.titleSortKey.compare(b.titleSortKey)) return c < 0;
    return idA < idB;
}

// For the text orders `readingRanks` needs one rank per book. Positions are kept in 32 bits, which
// bounds the length of the list.
std::vector<std::size_t> BookOrdering::sortedPositionsByRank(std::span<const Book* const> books, BookSortOrder order,
                                                             const PrimaryTagNames& names,
                                                             std::span<const std::uint32_t> readingRanks) {
    if (!comparesText(order)) return sortedPositions(books, order, names);

    // Each book as (what the order puts before the reading chain, its rank, its position): sorting
    // these small values by all three is the stable sort of the books.
    struct Ranked {
        std::int64_t first;
        std::uint32_t rank;
        std::uint32_t position;
    };
    std::vector<Ranked> ranked(books.size());
    for (std::size_t i = 0; i < books.size(); ++i) {
        // A `first` of 0 for all books leaves the decision to the rank, which is all the reading
        // order needs.
        ranked[i] = Ranked{0, readingRanks[i], static_cast<std::uint32_t>(i)};
    }
    if (order == BookSortOrder::rating) {
        // Negating turns highest first into ascending order: ratings 5 and 3 become -5 and -3.
        for (Ranked& value : ranked) value.first = -books[value.position]->rating;
    } else if (order == BookSortOrder::tag && !names.empty()) {
        // The primary tag names in collation order, one key per name; names that collate alike
        // share a place, and untagged books come last.
        std::unordered_map<std::string, std::string> keyOfName;
        std::vector<const std::string*> keyOf(books.size(), nullptr);
        for (std::size_t i = 0; i < books.size(); ++i) {
            if (const std::string* name = primaryTagName(names, *books[i])) {
                auto [found, added] = keyOfName.try_emplace(*name);
                if (added) found->second = japaneseSortKey(*name);
                keyOf[i] = &found->second;
            }
        }
        std::vector<const std::string*> keys;
        keys.reserve(keyOfName.size());
        for (const auto& [name, key] : keyOfName) keys.push_back(&key);
        // Sorts the pointers by the strings they lead to, not by address.
        std::ranges::sort(keys, [](const std::string* a, const std::string* b) { return *a < *b; });
        std::unordered_map<const std::string*, std::int64_t> placeOfKey;
        std::int64_t place = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The place rises only when the key changes: sorted keys A, A, B get places 0, 0, 1.
            // Books of the first two names therefore share a `first` and are ordered among
            // themselves by rank.
            if (i > 0 && *keys[i - 1] != *keys[i]) ++place;
            // The map is looked up by the key's address, which works because `keyOf` holds the
            // very same pointers.
            placeOfKey.emplace(keys[i], place);
        }
        for (Ranked& value : ranked) {
            const std::string* key = keyOf[value.position];
            value.first = key ? placeOfKey.at(key) : std::numeric_limits<std::int64_t>::max();
        }
    }
    // This sort is not stable by itself. The position as last criterion leaves no two values equal
    // and so keeps books of equal rank in input order.
    std::ranges::sort(ranked, [](const Ranked& a, const Ranked& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.position < b.position;
    });
    std::vector<std::size_t> positions;
    positions.reserve(ranked.size());
    for (const Ranked& value : ranked) positions.push_back(value.position);
    return positions;
}

// The books are themselves the values here, so the function passed on just answers its argument by
// reference.
std::vector<Book> BookOrdering::sorted(std::vector<Book> books, BookSortOrder order, const PrimaryTagNames& names) {
    return sorted(std::move(books), order, names, [](const Book& book) -> const Book& { return book; });
}

// Makes the reading key anew at each call; where a `ReadingText` exists, its `letter` holds the
// same value.
std::string Book::sectionLetter() const { return BookOrdering::sectionLetter(BookOrdering::readingKey(*this)); }

}  // namespace quillary::catalog

namespace quillary::json {

catalog::BookSortOrder Codec<catalog::BookSortOrder, void>::decode(const Json& value) {
    return catalog::detail::decodeRawValue<catalog::BookSortOrder>(value);
}

Json Codec<catalog::BookSortOrder, void>::encode(catalog::BookSortOrder value) {
    return catalog::detail::encodeRawValue(value);
}

}  // namespace quillary::json
