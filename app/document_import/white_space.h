#pragma once

// Trimming of white space for everything the import reads from documents: titles, layout values
// and the like. White space is every character with Unicode's White_Space property, line breaks
// included (U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).

#include <string>
#include <string_view>

namespace quillary::document_import {

// The UTF-8 text without the white space at its two ends. Invalid UTF-8 is never trimmed away.
std::string_view trimmedWhiteSpace(std::string_view text);

bool isWhiteSpace(char32_t character);

}  // namespace quillary::document_import
