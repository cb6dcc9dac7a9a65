#pragma once

// Search inside an open book. Matching ignores case, diacritics, character width and the
// difference between hiragana and katakana (normalizeForMatching, one character at a time) and
// reports positions in the text as written, as UTF-16 code-unit offsets, so that highlights land
// on the characters themselves. Texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::catalog {

// A half-open range of UTF-16 code-unit offsets.
struct TextRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// One searchable unit of a book: a PDF page or a web chapter.
struct TextSearchSection {
    std::string path;  // where hits are placed: the chapter path of a web publication
    std::string text;

    friend bool operator==(const TextSearchSection&, const TextSearchSection&) = default;
};

// The excerpt shown for a hit: some context, the match, more context, "…" where it is cut.
struct TextSearchSnippet {
    std::string text;
    TextRange match;  // where the matched text lies inside `text`

    friend bool operator==(const TextSearchSnippet&, const TextSearchSnippet&) = default;
};

struct TextSearchHit {
    std::int64_t section = 0;  // index in the list searched
    std::string path;
    TextRange range;  // in the section's text
    TextSearchSnippet snippet;

    friend bool operator==(const TextSearchHit&, const TextSearchHit&) = default;
};

struct TextSearch {
    static constexpr std::size_t contextBefore = 20;  // characters
    static constexpr std::size_t contextAfter = 40;   // characters
    static constexpr std::string_view ellipsis = "\u2026";

    // A folded text with, for each of its UTF-16 units, the unfolded character it came from.
    struct NormalizedText {
        std::u16string text;
        std::vector<std::int64_t> starts;  // UTF-16 start of the source character
        std::vector<std::int64_t> ends;    // UTF-16 end of the source character
    };

    // Every match of the query (trimmed, then folded) in every section whose index is not excluded,
    // in section order and text order. No hits for a query that is blank once folded.
    static std::vector<TextSearchHit> hits(std::string_view query, const std::vector<TextSearchSection>& sections,
                                           const std::set<std::int64_t>& excluded = {});
    // The match ranges of the query in one text (highlights on a page).
    static std::vector<TextRange> matches(std::string_view query, std::string_view text);

    static NormalizedText normalizedWithMap(std::string_view text);
    // Non-overlapping matches, left to right, of an already folded query, compared unit by unit.
    static std::vector<TextRange> ranges(std::u16string_view foldedQuery, std::string_view text);
    // before/after: context lengths in user-perceived characters.
    static TextSearchSnippet snippet(std::string_view text, TextRange range, std::size_t before, std::size_t after);
    // Every run of white space and line breaks becomes one space.
    static std::string collapseWhitespace(std::string_view text);
};

// Where the Find command searches.
enum class FindTarget : std::uint8_t { book, list };

// The list when no book is open, or when the book is shown beside the list and is not in front;
// else the book when it offers in-book search; else nothing.
std::optional<FindTarget> resolveFindTarget(bool bookOpen, bool canSearchBook, bool bookInFront, bool besideList);

}  // namespace quillary::catalog

template <>
struct std::hash<quillary::catalog::TextRange> {
    std::size_t operator()(const quillary::catalog::TextRange& value) const noexcept;
};
template <>
struct std::hash<quillary::catalog::TextSearchSnippet> {
    std::size_t operator()(const quillary::catalog::TextSearchSnippet& value) const noexcept;
};
template <>
struct std::hash<quillary::catalog::TextSearchHit> {
    std::size_t operator()(const quillary::catalog::TextSearchHit& value) const noexcept;
};
