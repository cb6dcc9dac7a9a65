/*
 * Checks a text type that behaves like a std::string but whose copies share one block. The tests
 * compare it with plain strings, follow the block through copies, moves and threads, and decode it
 * from JSON. Equality looks at the characters, while sharesTextWith asks whether two values use
 * the same block, so equal texts may still not share.
 */
#include "base/shared_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"

namespace quillary {
namespace {

// Short (inline in std::string), long (on the heap), empty and non-ASCII texts.
const std::string sharedTextTestTexts[] = {"", "a", "OEBPS/ch01.xhtml", "OEBPS/Text/chapter-0001-a-rather-long-name.xhtml",
                                           "Kapitel/Übersicht.xhtml"};

TEST(SharedTextTest, ReadsComparesAndHashesLikeItsText) {
    for (const std::string& text : sharedTextTestTexts) {
        const SharedText shared = text;
        EXPECT_EQ(shared.str(), text);
        EXPECT_EQ(shared.view(), text);
        EXPECT_EQ(shared.size(), text.size());
        EXPECT_EQ(shared.empty(), text.empty());
        EXPECT_STREQ(shared.c_str(), text.c_str());
        EXPECT_TRUE(shared == text);
        EXPECT_TRUE(shared == std::string_view(text));
        EXPECT_TRUE(shared == text.c_str());
        EXPECT_EQ(shared, SharedText(text));
        EXPECT_NE(shared, SharedText(text + "x"));
        EXPECT_EQ(std::hash<SharedText>()(shared), std::hash<std::string_view>()(text));
        const std::string& asString = shared;  // passes where a std::string is asked for
        // The same address shows that the conversion hands out the string held in the block and
        // makes no temporary copy.
        EXPECT_EQ(&asString, &shared.str());
        for (const std::string& other : sharedTextTestTexts) {
            // Goes through every pair in both orders, each text with itself included, so less,
            // equal and greater all occur.
            EXPECT_EQ(shared <=> SharedText(other), text <=> other) << text << " / " << other;
        }
    }
}

TEST(SharedTextTest, CopiesShareOneBlockThatOutlivesTheOriginal) {
    std::vector<SharedText> copies;
    {
        SharedText original = std::string("OEBPS/Text/chapter-0001-a-rather-long-name.xhtml");
        for (int index = 0; index < 100; ++index) copies.push_back(original);
        EXPECT_TRUE(copies.front().sharesTextWith(original));
        // The move passes the block on: the new owner shares with the copies, and the source reads
        // as empty.
        SharedText moved = std::move(original);
        EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
        EXPECT_TRUE(moved.sharesTextWith(copies.back()));
        // Gives up only this one share of the long text; the copies keep theirs, as the check
        // after the block shows.
        moved = SharedText("other");
        EXPECT_FALSE(moved.sharesTextWith(copies.back()));
        moved = copies[3];
        const SharedText& itself = moved;  // through a reference: compilers refuse a plain `moved = moved`
        moved = itself;                    // self-assignment keeps the text
        EXPECT_EQ(moved, copies[3]);
    }
    // Both the original and the value moved from it are gone by now, so only the copies keep the
    // block alive.
    for (const SharedText& copy : copies) EXPECT_EQ(copy, "OEBPS/Text/chapter-0001-a-rather-long-name.xhtml");
    EXPECT_FALSE(SharedText("a").sharesTextWith(SharedText("a")));  // equal, not shared
    EXPECT_EQ(SharedText("a"), SharedText("a"));

    // Copies made and dropped on several threads at once release the block exactly once.
    const SharedText text = std::string(200, 'p');
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        // The threads use the outer text by reference, so they must be joined before it goes out
        // of scope.
        threads.emplace_back([&] {
            for (int round = 0; round < 20000; ++round) {
                SharedText copy = text;
                SharedText again = copy;
                // Drops one share while the other is still in use. Were the block released too
                // early, the size read next would come from freed memory.
                copy = SharedText();
                EXPECT_EQ(again.size(), 200u);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The 80,000 rounds of all four threads must leave this last share intact.
    EXPECT_EQ(text, std::string(200, 'p'));
}

TEST(SharedTextTest, DecodingSharesRunsOfEqualTextsAndEncodesThePlainText) {
    const Json pages =
        json::parse(R"(["OEBPS/a.xhtml", "OEBPS/a.xhtml", "OEBPS/b.xhtml", "OEBPS/b.xhtml", "OEBPS/a.xhtml", ""])");
    // Each text is compared with the one decoded just before it on the same thread. The second
    // shares with the first and the fourth with the third; the fifth equals the first but follows
    // another text, so only its characters are checked.
    const std::vector<SharedText> decoded = json::decode<std::vector<SharedText>>(pages);
    ASSERT_EQ(decoded.size(), 6u);
    EXPECT_TRUE(decoded[0].sharesTextWith(decoded[1]));
    EXPECT_TRUE(decoded[2].sharesTextWith(decoded[3]));
    EXPECT_FALSE(decoded[1].sharesTextWith(decoded[2]));
    EXPECT_EQ(decoded[4], "OEBPS/a.xhtml");
    EXPECT_TRUE(decoded[5].empty());
    EXPECT_EQ(json::encode(decoded), pages);  // the same JSON as plain texts

    // Other threads share nothing with this one's last text, and still decode it.
    SharedText elsewhere;
    // Joined at once, so the result is written before it is read below.
    std::thread([&] { elsewhere = SharedText::sharingRecent("OEBPS/a.xhtml"); }).join();
    EXPECT_EQ(elsewhere, decoded[4]);
    EXPECT_FALSE(elsewhere.sharesTextWith(decoded[4]));

    // A non-text fails exactly as a std::string field does.
    for (const char* bad : {"12", "null", "[\"a\"]", "{}"}) {
        std::string expected;
        json::ErrorKind expectedKind{};
        try {
            // Decoding as a plain std::string supplies the message and kind that the shared form
            // has to match.
            json::decode<std::string>(json::parse(bad));
        } catch (const json::Error& error) {
            expected = error.what();
            expectedKind = error.kind();
        }
        try {
            json::decode<SharedText>(json::parse(bad));
            // Reached only if the decoding above did not throw.
            ADD_FAILURE() << bad;
        } catch (const json::Error& error) {
            EXPECT_EQ(error.what(), expected) << bad;
            EXPECT_EQ(error.kind(), expectedKind) << bad;
        }
    }
}

}  // namespace
}  // namespace quillary
