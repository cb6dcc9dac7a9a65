/*
 * Pins the hexadecimal form of bytes and the percent encoding of paths, with the malformed inputs
 * that are refused.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace quillary::hex {
namespace {

TEST(HexTest, DigitsAndBytes) {
    EXPECT_EQ(digitValue('0'), 0);
    EXPECT_EQ(digitValue('a'), 10);
    EXPECT_EQ(digitValue('F'), 15);
    // Most of these sit just outside a valid range: '/' and ':' enclose the digits, '@' comes
    // before 'A' and '`' before 'a'.
    for (char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0'}) EXPECT_EQ(digitValue(c), -1) << int(c);
    const Bytes bytes{0x00, 0x9F, 0xFF};
    EXPECT_EQ(encode(bytes, LetterCase::lower), "009fff");
    EXPECT_EQ(encode(bytes, LetterCase::upper), "009FFF");
    EXPECT_EQ(decodeByte('9', 'f'), 0x9F);
    EXPECT_EQ(decodeByte('9', 'g'), std::nullopt);
}

TEST(HexTest, PercentEncoding) {
    EXPECT_EQ(percentEncodedPath("/a b/ü~._-"), "/a%20b/%C3%BC~._-");
    EXPECT_EQ(percentDecoded("/a%20b/%c3%BC"), "/a b/ü");
    EXPECT_EQ(percentDecoded("100%"), std::nullopt);
    EXPECT_EQ(percentDecoded("%4"), std::nullopt);
    EXPECT_EQ(percentDecoded("%4g"), std::nullopt);
    EXPECT_EQ(percentDecoded("%41"), "A");
    for (int byte = 0; byte < 256; ++byte) {
        // One byte at a time, this covers '%' itself, zero and bytes that are not valid UTF-8
        // alone.
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(percentDecoded(percentEncodedPath(one)), one) << byte;
    }
}

}  // namespace
}  // namespace quillary::hex
