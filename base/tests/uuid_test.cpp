/*
 * Checks the UUID type from both ends: random values must print as canonical upper-case text that
 * parses back to the same value, and parsing must take either letter case yet refuse malformed
 * text. The tests share no state, since each one builds its own values.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace quillary {
namespace {

TEST(UUIDTest, TextIsCanonicalUpperCaseAndRoundTrips) {
    for (int i = 0; i < 100; ++i) {
        UUID id = UUID::random();
        std::string text = id.uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[8], '-');
        EXPECT_EQ(text[14], '4') << "version 4";
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << "RFC 4122 variant";
        for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'z') << text;
        EXPECT_EQ(UUID::parse(text), id);
    }
}

TEST(UUIDTest, ParseIgnoresCase) {
    auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(UUIDTest, ParseRefusesMalformedText) {
    // Only the "G" and "_" cases have the full 36 characters; the others already fail on their
    // length.
    for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
                             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"}) {
        EXPECT_FALSE(UUID::parse(text)) << text;
    }
}

TEST(UUIDTest, RandomValuesDifferAndOrderIsTotal) {
    std::set<UUID> seen;
    // A set drops values that compare equal, so a full count means no repeats.
    for (int i = 0; i < 1000; ++i) seen.insert(UUID::random());
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(UUID().isNil());
}

}  // namespace
}  // namespace quillary
