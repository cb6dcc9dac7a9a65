/*
 * Finds a query in the text of sections and cuts a snippet around each match. Query and text are
 * folded by the same function, character by character, and compared as UTF-16; arrays alongside
 * the folded text lead each unit back to the character it came from. Ranges are therefore UTF-16
 * offsets into the text as written, while slicing needs byte offsets into its UTF-8, and
 * Characters translates between the two.
 */
#include "core/catalog/reading/text_search.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

// Invalid UTF-8 reads as U+FFFD, as everywhere else in the catalog's text services.
utf8::Scalar scalarAt(std::string_view text, std::size_t position) { return utf8::decodeReplacing(text, position); }

std::int64_t utf16Length(std::string_view text) {
    std::int64_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        utf8::Scalar scalar = scalarAt(text, i);
        units += U16_LENGTH(scalar.value);
        i += scalar.length;
    }
    return units;
}

std::u16string toUTF16(std::string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        utf8::Scalar scalar = scalarAt(text, i);
        if (U16_LENGTH(scalar.value) == 1) {
            result.push_back(static_cast<char16_t>(scalar.value));
        } else {
            result.push_back(static_cast<char16_t>(U16_LEAD(scalar.value)));
            result.push_back(static_cast<char16_t>(U16_TRAIL(scalar.value)));
        }
        i += scalar.length;
    }
    return result;
}

// The user-perceived characters of a text: their boundaries as byte offsets and as UTF-16 offsets.
struct Characters {
    // Both lists start at 0, end at the length of the text and run in step, one entry longer than
    // the number of characters. For a, U+1F600 and b, bytes is 0, 1, 5, 6 and units is 0, 1, 3, 4.
    std::vector<std::size_t> bytes;
    std::vector<std::int64_t> units;

    explicit Characters(std::string_view text) : bytes(graphemeBoundaries(text)) {
        units.reserve(bytes.size());
        units.push_back(0);
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            units.push_back(units.back() + utf16Length(text.substr(bytes[i], bytes[i + 1] - bytes[i])));
    }
    std::size_t count() const { return bytes.size() - 1; }
    std::string_view at(std::string_view text, std::size_t i) const { return text.substr(bytes[i], bytes[i + 1] - bytes[i]); }

    // The byte offset of a UTF-16 offset; inside a surrogate pair it falls back to the pair's start.
    std::size_t byteOffset(std::string_view text, std::int64_t unit) const {
        // Takes the last boundary at or below unit, then walks on scalar by scalar. A negative
        // unit has no such boundary, and the index would wrap. With a, U+1F600 and b, unit 2
        // starts from boundary 1 and stays at byte 1, as the pair would end at 3.
        auto k = static_cast<std::size_t>(std::upper_bound(units.begin(), units.end(), unit) - units.begin()) - 1;
        std::size_t byte = bytes[k];
        std::int64_t at = units[k];
        while (at < unit && byte < text.size()) {
            utf8::Scalar scalar = scalarAt(text, byte);
            if (at + U16_LENGTH(scalar.value) > unit) break;
            at += U16_LENGTH(scalar.value);
            byte += scalar.length;
        }
        return byte;
    }
};

// starts and ends hold one entry per folded unit, so they stay as long as the folded text. When
// the second character of aß folds to ss, the text is ass, starts is 0, 1, 1 and ends is 1, 2, 2.
TextSearch::NormalizedText normalize(std::string_view text, const Characters& characters) {
    TextSearch::NormalizedText result;
    result.text.reserve(text.size());
    result.starts.reserve(text.size());
    result.ends.reserve(text.size());
    std::unordered_map<std::string_view, std::u16string> folded;  // each distinct character folded once
    for (std::size_t i = 0; i < characters.count(); ++i) {
        std::string_view character = characters.at(text, i);
        auto found = folded.find(character);
        if (found == folded.end()) found = folded.emplace(character, toUTF16(normalizeForMatching(character))).first;
        result.text += found->second;
        result.starts.insert(result.starts.end(), found->second.size(), characters.units[i]);
        result.ends.insert(result.ends.end(), found->second.size(), characters.units[i + 1]);
    }
    return result;
}

std::vector<TextRange> findRanges(std::u16string_view query, const TextSearch::NormalizedText& folded) {
    std::vector<TextRange> result;
    // An empty query would be found at the same place again and again, and the loop would never
    // end.
    if (query.empty()) return result;
    std::size_t from = 0;
    while (true) {
        std::size_t found = folded.text.find(query, from);
        if (found == std::u16string::npos) break;
        // A match on part of a folded character is widened to all of it: s found in a folded ß
        // gives the range of ß.
        TextRange range{folded.starts[found], folded.ends[found + query.size() - 1]};
        // A character that folds to several units ("ß" to "ss") may be met by two folded matches;
        // it is reported once, so ranges never overlap in the text as written either.
        bool overlaps = !result.empty() && range.lowerBound < result.back().upperBound;
        if (range.lowerBound < range.upperBound && !overlaps) result.push_back(range);
        from = found + query.size();
    }
    return result;
}

// Folded like the text, or equal characters could differ. A query of white space alone becomes
// empty and finds nothing.
std::u16string foldedQuery(std::string_view query) {
    return TextSearch::normalizedWithMap(trimmingWhitespaceAndNewlines(query)).text;
}

void trimLeadingSpaces(std::string& text) { text.erase(0, text.find_first_not_of(' ')); }

void trimTrailingSpaces(std::string& text) {
    std::size_t last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
}

// Cuts before characters ahead of the range and after characters behind it. For the text one two
// three, the range 4 to 7 and 2 for both counts, head is bytes 2 to 4 and tail bytes 7 to 9, so
// the snippet reads e two t with an ellipsis on either side.
TextSearchSnippet makeSnippet(std::string_view text, const Characters& characters, TextRange range, std::size_t before,
                              std::size_t after) {
    const std::int64_t length = characters.units.back();
    // Offsets outside the text are pulled to its ends, and a range with its bounds swapped becomes
    // empty at lo, so the substr calls below stay in bounds.
    const std::int64_t lo = std::clamp<std::int64_t>(range.lowerBound, 0, length);
    const std::int64_t hi = std::max(std::clamp<std::int64_t>(range.upperBound, 0, length), lo);
    const std::size_t loByte = characters.byteOffset(text, lo);
    const std::size_t hiByte = std::max(characters.byteOffset(text, hi), loByte);

    // The last `before` characters ending at lo; a character cut by lo counts as one.
    const auto startsBelow = static_cast<std::size_t>(
        std::lower_bound(characters.units.begin(), characters.units.end(), lo) - characters.units.begin());
    std::size_t headStart = loByte;
    if (before > 0) headStart = characters.bytes[startsBelow > before ? startsBelow - before : 0];
    // The first `after` characters from hi on.
    const auto endsAbove = static_cast<std::size_t>(
        std::upper_bound(characters.units.begin(), characters.units.end(), hi) - characters.units.begin());
    std::size_t tailEnd = hiByte;
    if (after > 0 && endsAbove < characters.bytes.size())
        tailEnd = characters.bytes[std::min(endsAbove + after - 1, characters.bytes.size() - 1)];

    std::string head = TextSearch::collapseWhitespace(text.substr(headStart, loByte - headStart));
    std::string match = TextSearch::collapseWhitespace(text.substr(loByte, hiByte - loByte));
    std::string tail = TextSearch::collapseWhitespace(text.substr(hiByte, tailEnd - hiByte));
    // Only the outer edges are trimmed; a space next to the match has to stay, or words would run
    // together.
    trimLeadingSpaces(head);
    if (headStart > 0) head.insert(0, TextSearch::ellipsis);
    trimTrailingSpaces(tail);
    if (tailEnd < text.size()) tail += TextSearch::ellipsis;

    TextSearchSnippet snippet;
    // Measured once head has its final form, ellipsis included, because the match offsets count in
    // the snippet's text and not in the section's.
    const std::int64_t matchStart = utf16Length(head);
    snippet.match = {matchStart, matchStart + utf16Length(match)};
    snippet.text = std::move(head) + match + tail;
    return snippet;
}

}  // namespace

TextSearch::NormalizedText TextSearch::normalizedWithMap(std::string_view text) {
    return normalize(text, Characters(text));
}

std::vector<TextRange> TextSearch::ranges(std::u16string_view query, std::string_view text) {
    if (query.empty()) return {};
    return findRanges(query, normalizedWithMap(text));
}

std::vector<TextRange> TextSearch::matches(std::string_view query, std::string_view text) {
    return ranges(foldedQuery(query), text);
}

std::vector<TextSearchHit> TextSearch::hits(std::string_view query, const std::vector<TextSearchSection>& sections,
                                            const std::set<std::int64_t>& excluded) {
    std::vector<TextSearchHit> result;
    const std::u16string folded = foldedQuery(query);
    if (folded.empty()) return result;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        auto index = static_cast<std::int64_t>(i);
        if (excluded.contains(index)) continue;
        const TextSearchSection& section = sections[i];
        const Characters characters(section.text);
        for (const TextRange& range : findRanges(folded, normalize(section.text, characters))) {
            result.push_back({index, section.path, range,
                              makeSnippet(section.text, characters, range, contextBefore, contextAfter)});
        }
    }
    return result;
}

TextSearchSnippet TextSearch::snippet(std::string_view text, TextRange range, std::size_t before, std::size_t after) {
    return makeSnippet(text, Characters(text), range, before, after);
}

std::string TextSearch::collapseWhitespace(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        std::string_view character = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        // White_Space takes in every line break (U+000A…U+000D, U+0085, U+2028, U+2029).
        if (isWhitespaceOrNewline(static_cast<char32_t>(scalarAt(character, 0).value))) {
            // A run at either end of the text is kept as one space too; makeSnippet trims those it
            // does not want.
            if (result.empty() || result.back() != ' ') result.push_back(' ');
        } else {
            result.append(character);
        }
    }
    return result;
}

// The order of the tests matters. Beside the list, a book that is not in front leaves the search
// to the list even if it can be searched. There is no target when an unsearchable book is in front
// or has no list beside it.
std::optional<FindTarget> resolveFindTarget(bool bookOpen, bool canSearchBook, bool bookInFront, bool besideList) {
    if (!bookOpen) return FindTarget::list;
    if (besideList && !bookInFront) return FindTarget::list;
    if (canSearchBook) return FindTarget::book;
    return std::nullopt;
}

}  // namespace quillary::catalog

namespace {

// Shifting the seed into the sum makes the result depend on the order, so the bounds 1, 2 and 2, 1
// normally hash differently.
std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t std::hash<quillary::catalog::TextRange>::operator()(const quillary::catalog::TextRange& value) const noexcept {
    return combine(std::hash<std::int64_t>()(value.lowerBound), std::hash<std::int64_t>()(value.upperBound));
}

std::size_t std::hash<quillary::catalog::TextSearchSnippet>::operator()(
    const quillary::catalog::TextSearchSnippet& value) const noexcept {
    return combine(std::hash<std::string>()(value.text), std::hash<quillary::catalog::TextRange>()(value.match));
}

std::size_t std::hash<quillary::catalog::TextSearchHit>::operator()(const quillary::catalog::TextSearchHit& value) const noexcept {
    // Each field is mixed into the result of those before it, so the order of these steps is part
    // of the hash value.
    std::size_t seed = std::hash<std::int64_t>()(value.section);
    seed = combine(seed, std::hash<std::string>()(value.path));
    seed = combine(seed, std::hash<quillary::catalog::TextRange>()(value.range));
    return combine(seed, std::hash<quillary::catalog::TextSearchSnippet>()(value.snippet));
}
