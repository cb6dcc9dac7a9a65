#pragma once

// Plain-text books: decoding a text file's bytes and turning text into the HTML pages of a web
// publication with the built-in style sheet (typography, light and dark colours).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quillary::catalog {

struct TextBook {
    // The style sheet of every converted page (2,104 characters).
    static const std::string_view stylesheet;
    // The limit publication building cuts plain text with.
    static constexpr std::int64_t chapterLimit = 1800;

    // A UTF-16 byte-order mark decides alone (UTF-16 in that byte order, or nothing); otherwise
    // UTF-8 (a UTF-8 byte-order mark is dropped), then Shift_JIS. nullopt when none of them fits.
    static std::optional<std::string> decodeText(ByteView data);
    // The bytes in the character set an IANA name ("Shift_JIS", "windows-1252", any case) stands
    // for, as UTF-8; nothing for a name ICU does not know as an IANA name and at the first byte
    // sequence that does not decode.
    static std::optional<std::string> decodeCharset(std::string_view ianaName, ByteView data);

    // The text cut into pieces of whole lines (each ending in a line feed), at most `limit`
    // user-perceived characters plus that line feed; a longer line is cut into pieces of exactly
    // `limit` characters. CR LF and CR count as line feeds. Never empty: one empty piece when the
    // text holds nothing but white space. Throws std::invalid_argument for a limit below 1.
    static std::vector<std::string> splitIntoChunks(std::string_view text, std::int64_t limit);

    // The complete page of a piece of plain text: one element per line.
    static std::string html(std::string_view text);
    // The same page frame around HTML that is already made; the article's class is "plain-text"
    // or "document".
    static std::string htmlPage(std::string_view body, bool isPlainText);
    // "# " … "##### " start a heading h1 … h5; every other line is a paragraph.
    static std::string lineHTML(std::string_view line);
    // & < > and the double quote; single quotes stay.
    static std::string escapeHTML(std::string_view text);
};

}  // namespace quillary::catalog
