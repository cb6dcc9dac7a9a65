/*
 * Converts bytes to hexadecimal digits and back, and builds the percent-encoding of URL paths on
 * the same two steps. Encoders append to a string and cannot fail on their input; decoders answer
 * nullopt at the first malformed digit. What percentEncodedPath writes, percentDecoded turns back
 * into the same bytes.
 */
#include "base/hex.h"

namespace quillary::hex {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendByte(std::string& out, std::uint8_t byte, LetterCase letterCase) {
    const char* digits = letterCase == LetterCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

std::string encode(ByteView bytes, LetterCase letterCase) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) appendByte(text, byte, letterCase);
    return text;
}

std::optional<std::uint8_t> decodeByte(char high, char low) {
    const int h = digitValue(high);
    const int l = digitValue(low);
    if (h < 0 || l < 0) return std::nullopt;
    // "3f" gives 3 * 16 + 15 = 63.
    return static_cast<std::uint8_t>(h * 16 + l);
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the sign is at 1, and 1 + 2 reaches the
        // size 3.
        if (i + 2 >= text.size()) return std::nullopt;
        const auto byte = decodeByte(text[i + 1], text[i + 2]);
        if (!byte) return std::nullopt;
        decoded.push_back(static_cast<char>(*byte));
        i += 2;
    }
    return decoded;
}

std::string percentEncodedPath(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed, which would make bytes from 0x80 up negative in the
        // comparisons. Each byte is encoded singly, so "é" becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~' || byte == '/';
        if (unreserved) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            appendByte(encoded, byte, LetterCase::upper);
        }
    }
    return encoded;
}

}  // namespace quillary::hex
