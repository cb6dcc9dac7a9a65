#pragma once

// The one UTF-8 decoder. Each call says by its name what invalid bytes do: the *Replacing calls
// read them as U+FFFD, taking the maximal subpart of a broken sequence (the lead byte and the
// continuation bytes that could still have completed it, at least one byte), as ICU and the
// WHATWG decoder do; the *Strict calls fail. Valid means well-formed: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut off by the end of the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillary::utf8 {

inline constexpr char32_t replacementCharacter = 0xFFFD;

struct Scalar {
    char32_t value = 0;      // U+FFFD for invalid bytes
    std::size_t length = 0;  // bytes taken, at least 1
    bool valid = false;
};

// The scalar that starts at `position` (< text.size()).
Scalar decodeReplacing(std::string_view text, std::size_t position);

// The scalar that ends at `end` (> floor) and starts at or after `floor`. Bytes that do not end a
// valid sequence there read as one U+FFFD of one byte.
Scalar decodeBeforeReplacing(std::string_view text, std::size_t end, std::size_t floor = 0);

// The scalar that starts at `position` (< text.size()), or nullopt for invalid bytes.
std::optional<Scalar> decodeStrict(std::string_view text, std::size_t position);

bool isValid(std::string_view text);

// `text` with every invalid sequence replaced by U+FFFD (a copy of it when it is valid).
std::string repaired(std::string_view text);

// Appends the UTF-8 form of `scalar`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append(std::string& out, char32_t scalar);

}  // namespace quillary::utf8
