/*
 * Extracts a title from raw HTML and replaces character references, using regular expressions and
 * forward passes instead of a parser. htmlTitle cuts out comments and script elements, takes the
 * first title element of what is left, sends its content through decodeHTMLEntities and collapses
 * white space last, so spaces written as references collapse too. When a pattern is not available
 * or a search fails, htmlTitle answers nothing and decodeHTMLEntities answers its input unchanged.
 * The patterns are function-local statics, made once on first use and shared by later calls.
 */
#include "app/document_import/publication/html_title.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "app/document_import/html_regex.h"
#include "app/document_import/white_space.h"
#include "base/utf8.h"

namespace quillary::document_import {

namespace {

// Names are compared exactly, so "&AMP;" matches the pattern below but finds no entry and stays as
// written.
constexpr std::array<std::pair<std::string_view, char32_t>, 20> namedReferences{{
    {"amp", U'&'},        {"lt", U'<'},         {"gt", U'>'},         {"quot", U'"'},       {"apos", U'\''},
    {"nbsp", U' '},       {"copy", U'\u00A9'},  {"reg", U'\u00AE'},   {"trade", U'\u2122'}, {"hellip", U'\u2026'},
    {"ndash", U'\u2013'}, {"mdash", U'\u2014'}, {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'}, {"ldquo", U'\u201C'},
    {"rdquo", U'\u201D'}, {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"yen", U'\u00A5'},   {"euro", U'\u20AC'},
}};

std::string encoded(char32_t scalar) {
    std::string text;
    utf8::append(text, scalar);
    return text;
}

// The character a reference's group (without "&" and ";") stands for, or nullopt to keep it.
std::optional<char32_t> referencedCharacter(std::string_view reference) {
    if (reference.starts_with('#')) {
        std::string_view digits = reference.substr(1);
        int base = 10;
        if (digits.starts_with('x') || digits.starts_with('X')) {
            digits.remove_prefix(1);
            base = 16;
        }
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        // A number past 32 bits sets the error, so "#4294967296" is kept as text instead of being
        // cut down to a wrong character.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        // Surrogates are not Unicode scalar values and have no valid UTF-8 form: "#x41" gives "A",
        // "#xD800" is refused.
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
        return static_cast<char32_t>(value);
    }
    for (const auto& [name, character] : namedReferences)
        if (name == reference) return character;
    return std::nullopt;
}

}  // namespace

std::string decodeHTMLEntities(std::string_view text) {
    static const std::optional<HTMLRegex> reference = HTMLRegex::make("&(#(?:[xX][0-9a-fA-F]+|[0-9]+)|[a-zA-Z]+);");
    if (!reference) return std::string(text);
    // The matches never overlap, so replacing them in one forward pass gives what replacing them
    // from the last to the first does, and no replacement is searched again.
    std::optional<std::string> decoded = reference->replacingMatches(text, [&](const HTMLRegex::Match& match) {
        // Group 1 takes part in every match of this pattern, so it can be dereferenced without a
        // check.
        if (std::optional<char32_t> character = referencedCharacter(*match.group(text, 1))) return encoded(*character);
        return std::string(match.whole.of(text));
    });
    return decoded ? std::move(*decoded) : std::string(text);
}

std::optional<std::string> htmlTitle(std::string_view html) {
    // The lazy repeats stop at the first end marker, so two comments do not swallow the text
    // between them. A comment or script that is never closed does not match and stays in the text.
    static const std::optional<HTMLRegex> hidden =
        HTMLRegex::make(R"(<!--[\s\S]*?-->|<script\b[^>]*>[\s\S]*?</script\s*>)", true);
    static const std::optional<HTMLRegex> title = HTMLRegex::make(R"(<title\b[^>]*>([\s\S]*?)</title\s*>)", true);
    if (!hidden || !title) return std::nullopt;

    std::optional<std::string> visible = hidden->replacingMatches(html, [](const HTMLRegex::Match&) { return ""; });
    if (!visible) return std::nullopt;
    // The outer optional is empty when the search itself fails, the inner one when there is no
    // title element.
    std::optional<std::optional<HTMLRegex::Match>> found = title->firstMatch(*visible);
    if (!found || !*found) return std::nullopt;

    const std::string decoded = decodeHTMLEntities(*(*found)->group(*visible, 1));
    // Split at white space, empty pieces dropped, joined by single spaces.
    std::string result;
    std::size_t position = 0;
    bool pendingSpace = false;
    while (position < decoded.size()) {
        const utf8::Scalar scalar = utf8::decodeReplacing(decoded, position);
        const std::string_view piece = std::string_view(decoded).substr(position, scalar.length);
        position += scalar.length;
        if (scalar.valid && isWhiteSpace(scalar.value)) {
            // Nothing is written until another piece follows, which trims both ends: " A  B "
            // becomes "A B".
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result.push_back(' ');
        pendingSpace = false;
        // The piece is copied from the source bytes, so an invalid sequence passes through
        // unchanged.
        result.append(piece);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace quillary::document_import
