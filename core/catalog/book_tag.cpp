/*
 * Cleans tag names and decides whether two names mean the same tag. A name is turned from UTF-8
 * into code points, filtered, trimmed and written back as UTF-8. The matching key is that cleaned
 * name with case and width folded, and names match when their keys are equal. The field table at
 * the end ties the tag's members to their JSON names.
 */
#include "core/catalog/book_tag.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/json_fields.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

constexpr UChar32 zeroWidthNonJoiner = 0x200C;
constexpr UChar32 zeroWidthJoiner = 0x200D;

bool isControlOrFormat(UChar32 scalar) {
    auto type = u_charType(scalar);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Unicode classes both joiners as format characters, so they must be let through before the type
// is looked at.
bool isDroppedInside(UChar32 scalar) {
    if (scalar == zeroWidthNonJoiner || scalar == zeroWidthJoiner) return false;
    auto type = u_charType(scalar);
    return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || type == U_CONTROL_CHAR ||
           type == U_FORMAT_CHAR;
}

// Joiners have no exception here: one between two letters stays, one at either end goes.
bool isTrimmedAtEnds(UChar32 scalar) {
    return isWhitespaceOrNewline(static_cast<char32_t>(scalar)) || isControlOrFormat(scalar);
}

}  // namespace

BookTag BookTag::make(UUID id, std::string_view name, std::optional<IconColor> color) {
    return BookTag{id, normalizedName(name), color};
}

std::string BookTag::normalizedName(std::string_view name) {
    // Texts beyond 2 GiB are cut at that length; ICU counts in 32-bit integers.
    auto length = static_cast<std::int32_t>(
        std::min<std::size_t>(name.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), length));
    std::vector<UChar32> kept;
    kept.reserve(static_cast<std::size_t>(text.length()));
    for (std::int32_t i = 0; i < text.length();) {
        UChar32 scalar = text.char32At(i);
        // A code point outside the basic plane takes two UTF-16 units, so the step is 1 or 2.
        i += U16_LENGTH(scalar);
        if (!isDroppedInside(scalar)) kept.push_back(scalar);
    }
    std::size_t start = 0;
    std::size_t end = kept.size();
    while (start < end && isTrimmedAtEnds(kept[start])) ++start;
    while (end > start && isTrimmedAtEnds(kept[end - 1])) --end;
    icu::UnicodeString cleaned;
    for (std::size_t i = start; i < end; ++i) cleaned.append(kept[i]);
    std::string result;
    cleaned.toUTF8String(result);
    return result;
}

// Cleaning comes first, so characters that it drops cannot keep names apart: "Sci", a tab and "Fi"
// gives the same key as "scifi".
std::string BookTag::matchingKey(std::string_view name) { return foldingCaseAndWidth(normalizedName(name)); }

bool BookTag::namesMatch(std::string_view a, std::string_view b) { return matchingKey(a) == matchingKey(b); }

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::BookTag;

constexpr auto bookTagFields = fields(field::required("id", &BookTag::id), field::required("name", &BookTag::name),
                                      field::optional("color", &BookTag::color));
QUILLARY_JSON_FIELD_CODEC(BookTag, bookTagFields)

}  // namespace quillary::json
