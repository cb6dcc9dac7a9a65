/*
 * Decodes, checks, repairs and writes UTF-8 one scalar at a time. Multi-byte reading goes through
 * decode, which takes the sequence length and the allowed second byte from leadOf; the public
 * calls differ in what they make of an invalid result. Loops move on by the returned length, which
 * is at least 1, so they end on broken text too.
 */
#include "base/utf8.h"

#include <cstdint>

namespace quillary::utf8 {

namespace {

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The range the second byte of a sequence must fall into; it excludes overlong forms,
// surrogates and values above U+10FFFF (the table of well-formed sequences in Unicode §3.9).
struct Lead {
    std::size_t length;  // 0: not a lead byte
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
    // The payload bits of the lead byte, which decode shifts up by six for each byte that follows.
    char32_t bits;
};

Lead leadOf(std::uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF, char32_t(byte & 0x1F)};
    if (byte == 0xE0) return {3, 0xA0, 0xBF, char32_t(byte & 0x0F)};
    if (byte == 0xED) return {3, 0x80, 0x9F, char32_t(byte & 0x0F)};
    // This range includes 0xED, so the narrower test above must come first; otherwise surrogates
    // would decode as valid.
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF, char32_t(byte & 0x0F)};
    if (byte == 0xF0) return {4, 0x90, 0xBF, char32_t(byte & 0x07)};
    if (byte == 0xF4) return {4, 0x80, 0x8F, char32_t(byte & 0x07)};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF, char32_t(byte & 0x07)};
    // Continuation bytes end here, and so do 0xC0, 0xC1 and everything from 0xF5 up, which cannot
    // start a well-formed sequence.
    return {0, 0, 0, 0};
}

// Decodes at `position`; for invalid bytes answers valid = false with the maximal subpart's length.
Scalar decode(std::string_view text, std::size_t position) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t first = byte(position);
    if (first < 0x80) return {first, 1, true};
    const Lead lead = leadOf(first);
    if (lead.length == 0) return {replacementCharacter, 1, false};
    char32_t value = lead.bits;
    std::size_t taken = 1;
    // For the bytes E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    for (; taken < lead.length; ++taken) {
        if (position + taken >= text.size()) return {replacementCharacter, taken, false};
        const std::uint8_t next = byte(position + taken);
        const bool fits = taken == 1 ? next >= lead.secondLow && next <= lead.secondHigh : isContinuation(next);
        // The byte that does not fit is left out of the length, so the next call starts on it: E2
        // 41 reads as one U+FFFD and then "A".
        if (!fits) return {replacementCharacter, taken, false};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, taken, true};
}

}  // namespace

Scalar decodeReplacing(std::string_view text, std::size_t position) { return decode(text, position); }

Scalar decodeBeforeReplacing(std::string_view text, std::size_t end, std::size_t floor) {
    std::size_t start = end - 1;
    while (start > floor && end - start < 4 && isContinuation(static_cast<std::uint8_t>(text[start]))) --start;
    // Cutting the text at `end` keeps bytes after it from completing a sequence.
    Scalar scalar = decode(text.substr(0, end), start);
    // The scalar must also reach `end` exactly. With "A" and a stray 0x80, the walk back stops at
    // "A", whose one byte falls short, so the stray byte reads as U+FFFD.
    if (scalar.valid && start + scalar.length == end) return scalar;
    return {replacementCharacter, 1, false};
}

std::optional<Scalar> decodeStrict(std::string_view text, std::size_t position) {
    Scalar scalar = decode(text, position);
    if (!scalar.valid) return std::nullopt;
    return scalar;
}

bool isValid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        Scalar scalar = decode(text, i);
        if (!scalar.valid) return false;
        i += scalar.length;
    }
    return true;
}

std::string repaired(std::string_view text) {
    if (isValid(text)) return std::string(text);
    std::string result;
    // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const Scalar scalar = decodeReplacing(text, position);
        append(result, scalar.value);
        position += scalar.length;
    }
    return result;
}

void append(std::string& out, char32_t scalar) {
    if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = replacementCharacter;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

}  // namespace quillary::utf8
