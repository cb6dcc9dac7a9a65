#pragma once

// The title of an HTML document and the decoding of its character references, for HTML files and
// web archives that become web publications. Both work on the text with regular expressions;
// neither parses HTML, and neither fails.

#include <optional>
#include <string>
#include <string_view>

namespace quillary::document_import {

// The text of the first title element outside comments and script elements, its references
// decoded and its white space collapsed to single spaces and trimmed; nullopt when there is none
// or nothing is left.
std::optional<std::string> htmlTitle(std::string_view html);

// `text` with its character references replaced: decimal and hexadecimal numbers (surrogates,
// values above U+10FFFF and numbers beyond 32 bits stay as written) and twenty names
// (case-sensitive; "nbsp" gives a plain space). Replacements are not scanned again, so "&amp;lt;"
// gives "&lt;". A reference without its ";" stays.
std::string decodeHTMLEntities(std::string_view text);

}  // namespace quillary::document_import
