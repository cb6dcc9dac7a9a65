/*
 * Checks SHA-256 digests of known texts, hashed in one call and piece by piece.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

TEST(Sha256Test, PublishedVectors) {
    EXPECT_EQ(Sha256::hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Test, StreamingEqualsOneShotAndRestarts) {
    std::string million(1000000, 'a');
    Sha256 hasher;
    // 4099 is 64 * 64 + 3, so the pieces keep starting at other places within a 64-byte block.
    // substr cuts the last piece down to the 3943 bytes left.
    for (std::size_t i = 0; i < million.size(); i += 4099) hasher.update(std::string_view(million).substr(i, 4099));
    EXPECT_EQ(hasher.finishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // No reset in between: finishHex has to leave the hasher ready for a new text.
    hasher.update(std::string_view("abc"));
    EXPECT_EQ(hasher.finishHex(), Sha256::hex(std::string_view("abc")));
}

}  // namespace
}  // namespace quillary
