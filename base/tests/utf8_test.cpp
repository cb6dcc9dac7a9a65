/*
 * Checks the UTF-8 decoder and encoder against a table of broken sequences, against ICU and
 * against each other. Reading forwards or backwards yields a Scalar with its value, its length in
 * bytes and whether it was valid, and callers move on by that length. Broken input reads as U+FFFD
 * with a length of at least one byte, which is what lets such loops end.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quillary::utf8 {
namespace {

// ICU's U8_NEXT, the decoder the catalog's text services used before this one.
Scalar icuNext(std::string_view text, std::size_t position) {
    // The pointer already starts at the position, so the offset U8_NEXT leaves behind is the
    // length of what it read. It reads the first byte unchecked, so the position must lie before
    // the end of the text.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + position);
    auto length = static_cast<std::int32_t>(text.size() - position);
    std::int32_t offset = 0;
    UChar32 value;
    U8_NEXT(bytes, offset, length, value);
    // U8_NEXT reports a broken sequence with a negative value, and the offset then covers the
    // bytes it skipped.
    if (value < 0) return {replacementCharacter, static_cast<std::size_t>(offset), false};
    return {static_cast<char32_t>(value), static_cast<std::size_t>(offset), true};
}

std::vector<Scalar> readAll(std::string_view text) {
    std::vector<Scalar> scalars;
    // The step runs after the body, so back() is the scalar just read and the next one starts
    // right behind it.
    for (std::size_t i = 0; i < text.size(); i += scalars.back().length) scalars.push_back(decodeReplacing(text, i));
    return scalars;
}

TEST(UTF8Test, InvalidBytesReadAsReplacementOfTheirMaximalSubpart) {
    struct Case {
        std::string text;
        std::vector<std::size_t> lengths;  // of the scalars read, in order
        std::vector<bool> valid;
    };
    // F0 9F 98 is a correct start of a four-byte sequence, so when 41 breaks it off the three
    // bytes become one replacement, and the A is read by itself. After E0, however, 80 is not an
    // allowed second byte, so E0 80 80 gives three replacements of one byte each.
    const std::vector<Case> cases = {
        {"a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", {1, 2, 3, 4}, {true, true, true, true}},
        {"\xC0\x80", {1, 1}, {false, false}},                              // overlong
        {"\xE0\x80\x80", {1, 1, 1}, {false, false, false}},                // overlong
        {"\xED\xA0\x80", {1, 1, 1}, {false, false, false}},                // surrogate
        {"\xF4\x90\x80\x80", {1, 1, 1, 1}, {false, false, false, false}},  // above U+10FFFF
        {"\xE3\x81", {2}, {false}},                                        // cut off by the end
        {"\xF0\x9F\x98\x41", {3, 1}, {false, true}},                       // cut off by another character ("A")
        {"\x80\xBF", {1, 1}, {false, false}},                              // stray continuation bytes
        {"\xF5\xFF", {1, 1}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::vector<Scalar> scalars = readAll(c.text);
        ASSERT_EQ(scalars.size(), c.lengths.size());
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            EXPECT_EQ(scalars[i].length, c.lengths[i]) << i;
            EXPECT_EQ(scalars[i].valid, c.valid[i]) << i;
            if (!scalars[i].valid) {
                EXPECT_EQ(scalars[i].value, replacementCharacter);
            }
        }
        const bool allValid = std::find(c.valid.begin(), c.valid.end(), false) == c.valid.end();
        EXPECT_EQ(isValid(c.text), allValid);
        // Strict decoding looks only at the scalar at the given position, so just the first entry
        // matters.
        EXPECT_EQ(decodeStrict(c.text, 0).has_value(), c.valid.front());
    }
    EXPECT_EQ(readAll("\xE3\x81\x82").front().value, U'あ');
    EXPECT_TRUE(isValid(""));
    // The length is given because the literal would otherwise end at its NUL and leave only the a
    // to be checked.
    EXPECT_TRUE(isValid(std::string("a\0b", 3)));
}

// Every two-byte text, and every text of up to four bytes over the bytes where the rules change,
// reads exactly as with ICU: same scalars, same lengths for broken sequences.
TEST(UTF8Test, AgreesWithICU) {
    auto agree = [](const std::string& text) {
        // Both decoders start at the same position each time. The first difference ends the run,
        // since after unequal lengths they would no longer read the same sequence.
        for (std::size_t i = 0; i < text.size();) {
            Scalar ours = decodeReplacing(text, i);
            Scalar icu = icuNext(text, i);
            if (ours.value != icu.value || ours.length != icu.length || ours.valid != icu.valid) {
                ADD_FAILURE() << testing::PrintToString(text) << " at " << i;
                return false;
            }
            i += ours.length;
        }
        return true;
    };
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            if (!agree({static_cast<char>(a), static_cast<char>(b)})) return;
    // The limits of the lead bytes (C2 to F4 are valid) and of the second bytes: A0 is the lowest
    // after E0, 9F the highest after ED, 90 the lowest after F0 and 8F the highest after F4. With
    // 25 values there are 15,625 texts of three bytes and 390,625 of four.
    const std::vector<std::uint8_t> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                             0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                             0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    for (auto a : edges)
        for (auto b : edges)
            for (auto c : edges) {
                std::string three{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                if (!agree(three)) return;
                for (auto d : edges)
                    if (!agree(three + static_cast<char>(d))) return;
            }
}

TEST(UTF8Test, ReadingBackwards) {
    const std::string text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80";
    std::vector<char32_t> backwards;
    for (std::size_t end = text.size(); end > 0;) {
        // The end is exclusive and moves down by the length read: from 10 to 6, 3, 1 and 0, for
        // scalars of 4, 3, 2 and 1 bytes.
        Scalar scalar = decodeBeforeReplacing(text, end);
        ASSERT_TRUE(scalar.valid);
        backwards.push_back(scalar.value);
        end -= scalar.length;
    }
    EXPECT_EQ(backwards, (std::vector<char32_t>{0x1F600, U'あ', U'é', U'a'}));

    // A floor inside a sequence, a cut sequence and a stray continuation byte: one U+FFFD byte.
    EXPECT_FALSE(decodeBeforeReplacing(text, 6, 4).valid);
    EXPECT_EQ(decodeBeforeReplacing(text, 6, 4).length, 1u);
    EXPECT_FALSE(decodeBeforeReplacing("a\xE3\x81", 3).valid);
    EXPECT_FALSE(decodeBeforeReplacing("\xC3\xA9\xA9", 3).valid);
    EXPECT_EQ(decodeBeforeReplacing("\xC3\xA9\xA9", 3).length, 1u);
}

TEST(UTF8Test, AppendingWritesEveryScalarAndReplacesTheRest) {
    // Takes every scalar below U+1000, which includes all one-byte and two-byte forms, and every
    // 97th from there on.
    for (char32_t scalar = 0; scalar <= 0x10FFFF; scalar += (scalar < 0x1000 ? 1 : 97)) {
        // Surrogates are not scalars and have no UTF-8 form; the loop below checks what they turn
        // into.
        if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
        std::string text;
        append(text, scalar);
        auto read = decodeStrict(text, 0);
        ASSERT_TRUE(read) << static_cast<std::uint32_t>(scalar);
        EXPECT_EQ(read->value, scalar);
        EXPECT_EQ(read->length, text.size());
    }
    // Both ends of the surrogate range and the first value past U+10FFFF. Each is written as EF BF
    // BD, the UTF-8 form of U+FFFD.
    for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string text;
        append(text, bad);
        EXPECT_EQ(text, "\xEF\xBF\xBD");
    }
}

}  // namespace
}  // namespace quillary::utf8
