/*
 * Checks that SmallBytes can stand in for Bytes: same contents, same comparisons and same JSON.
 * The tests run over one table of lengths, and a pattern function makes the expected bytes for
 * each, so every result is compared with an ordinary Bytes value. Assignments are tried for each
 * pair of lengths, since the old and the new contents may be stored differently.
 */
#include "base/small_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace quillary {
namespace {

// Each byte is at * 7 + length, cut to 8 bits; length 5 gives 5, 12, 19, 26, 33. Adding the length
// makes patterns of neighbouring lengths differ from the first byte on, so leftovers of an earlier
// value would show.
Bytes smallBytesTestPattern(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t at = 0; at < length; ++at) bytes[at] = static_cast<std::uint8_t>(at * 7 + length);
    return bytes;
}

// Lengths around the inline limit, and both forms replacing each other.
const std::size_t smallBytesTestLengths[] = {0, 1, 5, 22, 23, 24, 25, 100, 4096};

TEST(SmallBytesTest, HoldsAndComparesLikeTheBytes) {
    for (std::size_t length : smallBytesTestLengths) {
        const Bytes bytes = smallBytesTestPattern(length);
        const SmallBytes small = bytes;
        EXPECT_EQ(small.size(), length);
        EXPECT_EQ(small.empty(), length == 0);
        EXPECT_EQ(Bytes(small), bytes);
        EXPECT_EQ(Bytes(small.begin(), small.end()), bytes);
        EXPECT_TRUE(small == bytes);
        EXPECT_TRUE(bytes == small);
        EXPECT_TRUE(small == ByteView(bytes));
        EXPECT_EQ(small, SmallBytes(ByteView(bytes)));
        ByteView view = small;  // converts like any contiguous byte range
        EXPECT_EQ(view.size(), length);
        EXPECT_EQ(asText(small), asText(bytes));
        // An empty value has no last byte, and length - 1 would wrap around to a huge index.
        if (length > 0) {
            EXPECT_EQ(small[length - 1], bytes[length - 1]);
            Bytes changed = bytes;
            // Flips one bit in the last byte only, so a comparison that stops short of the end
            // would be caught.
            changed[length - 1] ^= 1;
            EXPECT_FALSE(small == changed);
            EXPECT_NE(small, SmallBytes(changed));
        }
        EXPECT_FALSE(small == smallBytesTestPattern(length + 1));
    }
}

TEST(SmallBytesTest, CopiesMovesAndAssignmentsKeepTheContents) {
    for (std::size_t from : smallBytesTestLengths) {
        // Nine lengths against nine make 81 pairs, which cover growing, shrinking and keeping the
        // size.
        for (std::size_t to : smallBytesTestLengths) {
            const Bytes source = smallBytesTestPattern(from);
            const Bytes target = smallBytesTestPattern(to);
            SmallBytes copied = target;
            // Assigns from a temporary, so this is the move path; the const value below has to be
            // copied and must stay unchanged.
            copied = SmallBytes(source);
            EXPECT_EQ(copied, source);
            SmallBytes assigned = target;
            const SmallBytes original = source;
            assigned = original;
            EXPECT_EQ(assigned, source);
            EXPECT_EQ(original, source);
            SmallBytes moved = target;
            SmallBytes donor = source;
            moved = std::move(donor);
            EXPECT_EQ(moved, source);
            EXPECT_TRUE(donor.empty());  // NOLINT(bugprone-use-after-move): a moved-from value is empty
            SmallBytes constructed(std::move(moved));
            EXPECT_EQ(constructed, source);
            SmallBytes a = source;
            SmallBytes b = target;
            a.swap(b);
            EXPECT_EQ(a, target);
            EXPECT_EQ(b, source);
            SmallBytes self = source;
            // The detour through *& keeps compilers from warning about a plain self-assignment.
            self = *&self;
            EXPECT_EQ(self, source);
            // A move normally leaves its source empty. Here source and target are one object,
            // which has to keep its contents.
            self = std::move(*&self);
            EXPECT_EQ(self, source);
            SmallBytes fromBytes = target;
            fromBytes = source;  // from Bytes
            EXPECT_EQ(fromBytes, source);
        }
    }
    std::vector<SmallBytes> grown;  // moves on reallocation
    for (std::size_t length : smallBytesTestLengths) grown.emplace_back(smallBytesTestPattern(length));
    // Compared only after the vector has finished growing, so the early elements have been through
    // its reallocations.
    for (std::size_t at = 0; at < grown.size(); ++at) EXPECT_EQ(grown[at], smallBytesTestPattern(smallBytesTestLengths[at]));
}

// The JSON form is the Base64 text Bytes have, and bad text fails the same way.
TEST(SmallBytesTest, JSONIsTheBase64TextOfBytes) {
    for (std::size_t length : smallBytesTestLengths) {
        const Bytes bytes = smallBytesTestPattern(length);
        const Json encoded = json::encode(SmallBytes(bytes));
        EXPECT_EQ(encoded, json::encode(bytes));
        EXPECT_EQ(json::decode<SmallBytes>(encoded), bytes);
    }
    // "Zh==" has the right shape, but the h leaves non-zero bits behind the single byte it
    // encodes; the canonical spelling is "Zg==". The other two are not texts at all.
    for (const Json& bad : {Json("Zh=="), Json(12), Json::array()}) {
        try {
            json::decode<Bytes>(bad);
            ADD_FAILURE() << bad.dump();
        } catch (const json::Error& expected) {
            // Nested inside the handler so that the first error is still alive to be compared with
            // the second.
            try {
                json::decode<SmallBytes>(bad);
                ADD_FAILURE() << bad.dump();
            } catch (const json::Error& error) {
                EXPECT_EQ(error.kind(), expected.kind()) << bad.dump();
                EXPECT_STREQ(error.what(), expected.what()) << bad.dump();
            }
        }
    }
}

}  // namespace
}  // namespace quillary
