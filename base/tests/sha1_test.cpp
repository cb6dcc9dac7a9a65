/*
 * Checks SHA-1 digests of known texts, written as lowercase hex.
 */
#include "base/sha1.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"

namespace quillary {
namespace {

std::string sha1Hex(std::string_view text) {
    const std::array<std::uint8_t, 20> digest = sha1Digest(asBytes(text));
    return hex::encode(ByteView(digest.data(), digest.size()), hex::LetterCase::lower);
}

TEST(Sha1Test, PublishedVectors) {
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // At 56 bytes the padding marker and the 8-byte length no longer fit into the first 64-byte
    // block (56 + 1 + 8 = 65), so a second one is needed.
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1Hex(std::string(1'000'000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
}  // namespace quillary
