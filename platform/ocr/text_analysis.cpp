/*
 * Joins recognised words back into plain text, choosing the separator from the characters that
 * meet at each boundary. Words on different lines get a line break; within a line a space is left
 * out only where both neighbours are in scripts written without spaces. Words are expected in
 * reading order with the index of their line.
 */
#include "platform/ocr/text_analysis.h"

#include <algorithm>
#include <cstdint>

namespace quillary {

namespace {

// The code point that starts (or ends) a UTF-8 word; 0 for none.
char32_t decodeAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A stray continuation byte or a sequence cut off by the end gives U+FFFD, which counts as a
    // spaced character.
    if (length == 0 || at + length > text.size()) return 0xFFFD;
    if (length == 1) return lead;
    // Keeps the lead byte's payload bits, then adds six from each following byte: E3 81 AE gives
    // 3, then 0xC1, then U+306E (の).
    char32_t value = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    return value;
}

char32_t firstCodePoint(const std::string& text) { return text.empty() ? 0 : decodeAt(text, 0); }

char32_t lastCodePoint(const std::string& text) {
    if (text.empty()) return 0;
    // Steps back over continuation bytes to the lead byte of the last character.
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return decodeAt(text, at);
}

// Scripts and punctuation written without spaces between words.
bool isUnspaced(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) ||  // CJK radicals, punctuation, kana, unified ideographs
           (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
           (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width forms
           (c >= 0x20000 && c <= 0x3FFFF);  // supplementary ideographs
}

}  // namespace

std::string TextAnalysis::text(std::size_t first, std::size_t last) const {
    std::string result;
    if (words.empty() || first > last || first >= words.size()) return result;
    // Both ends are inclusive; a last index past the end is cut to the final word.
    last = std::min(last, words.size() - 1);
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first) {
            const RecognizedWord& before = words[i - 1];
            if (before.line != words[i].line)
                result += '\n';
            else if (!isUnspaced(lastCodePoint(before.text)) || !isUnspaced(firstCodePoint(words[i].text)))
                result += ' ';
        }
        result += words[i].text;
    }
    return result;
}

std::string TextAnalysis::lineText(std::size_t line) const {
    // An empty line must stop here, as the inclusive last index would otherwise come out one below
    // its first word.
    if (line >= lines.size() || lines[line].wordCount == 0) return {};
    return text(lines[line].firstWord, lines[line].firstWord + lines[line].wordCount - 1);
}

}  // namespace quillary
