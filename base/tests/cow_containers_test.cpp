#include "base/chunked_cow_map.h"
#include "base/cow_set.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quillary {
namespace {

using Chunked = ChunkedCowMap<std::string, int>;

std::string chunkedKey(int number) {
    std::string text = std::to_string(number);
    return std::string(6 - text.size(), '0') + text;
}

std::vector<std::pair<std::string, int>> chunkedEntries(const Chunked& map) {
    return std::vector<std::pair<std::string, int>>(map.begin(), map.end());
}

std::vector<std::pair<std::string, int>> chunkedEntries(const std::map<std::string, int>& map) {
    return std::vector<std::pair<std::string, int>>(map.begin(), map.end());
}

// Random inserts, assignments and erasures on a copy that keeps being snapshotted, against
// std::map: the order, the lookups and every snapshot stay exact across chunk splits and drops.
TEST(ChunkedCowMapTest, BehavesLikeAStdMapAcrossSplitsAndSnapshots) {
    std::mt19937 random(7);
    Chunked map;
    std::map<std::string, int> expected;
    std::vector<std::pair<Chunked, std::map<std::string, int>>> snapshots;
    for (int step = 0; step < 6000; ++step) {
        const std::string key = chunkedKey(static_cast<int>(random() % 1500));
        switch (random() % 6) {
            case 0:
            case 1:
                map.try_emplace(key, step);
                expected.try_emplace(key, step);
                break;
            case 2:
                map.insert_or_assign(key, step);
                expected.insert_or_assign(key, step);
                break;
            case 3:
                map[key] += 1;
                expected[key] += 1;
                break;
            case 4:
                EXPECT_EQ(map.erase(key), expected.erase(key));
                break;
            case 5:
                map.emplace(key, -step);
                expected.emplace(key, -step);
                break;
        }
        if (step % 500 == 0) snapshots.emplace_back(map, expected);
    }
    ASSERT_EQ(map.size(), expected.size());
    EXPECT_EQ(chunkedEntries(map), chunkedEntries(expected));
    for (const auto& [snapshot, held] : snapshots) {
        EXPECT_EQ(snapshot.size(), held.size());
        EXPECT_EQ(chunkedEntries(snapshot), chunkedEntries(held)) << "a later change reached a copy";
    }
    const Chunked& view = map;
    for (const std::string& probe : {std::string(""), chunkedKey(0), chunkedKey(700), chunkedKey(1499), std::string("9")}) {
        auto lower = view.lower_bound(probe);
        auto expectedLower = expected.lower_bound(probe);
        EXPECT_EQ(lower == view.end(), expectedLower == expected.end()) << probe;
        if (expectedLower != expected.end() && lower != view.end()) {
            EXPECT_EQ(lower->first, expectedLower->first);
        }
        auto upper = view.upper_bound(probe);
        auto expectedUpper = expected.upper_bound(probe);
        EXPECT_EQ(upper == view.end(), expectedUpper == expected.end()) << probe;
        if (expectedUpper != expected.end() && upper != view.end()) {
            EXPECT_EQ(upper->first, expectedUpper->first);
        }
        EXPECT_EQ(view.contains(probe), expected.contains(probe));
    }
    // Walking backwards from the end meets every entry in reverse order.
    std::vector<std::string> backwards;
    for (auto it = view.end(); it != view.begin();) backwards.push_back((--it)->first);
    ASSERT_EQ(backwards.size(), expected.size());
    EXPECT_EQ(backwards.front(), expected.rbegin()->first);
    EXPECT_EQ(backwards.back(), expected.begin()->first);
}

TEST(ChunkedCowMapTest, AChangeCopiesOnlyItsChunkAndDifferencesSkipSharedChunks) {
    std::map<std::string, int> source;
    for (int i = 0; i < 2000; ++i) source.emplace(chunkedKey(i), i);
    const Chunked original(source);
    Chunked copy = original;
    EXPECT_TRUE(copy.sharesStorageWith(original));

    copy.at(chunkedKey(1000)) = -1;
    copy.erase(chunkedKey(5));
    copy.emplace(chunkedKey(3000), 3000);
    EXPECT_FALSE(copy.sharesStorageWith(original));
    EXPECT_EQ(original.at(chunkedKey(1000)), 1000) << "the original never sees the copy's change";
    EXPECT_TRUE(original.contains(chunkedKey(5)));
    EXPECT_NE(copy, original);

    std::vector<std::string> visited;
    std::vector<std::string> differing;
    Chunked::forEachDifference(original, copy, [&](const auto* before, const auto* after) {
        visited.push_back(before ? before->first : after->first);
        if (!before || !after || before->second != after->second) differing.push_back(before ? before->first : after->first);
    });
    EXPECT_EQ(differing, (std::vector<std::string>{chunkedKey(5), chunkedKey(1000), chunkedKey(3000)}));
    EXPECT_LE(visited.size(), 3 * Chunked::maxChunkSize) << "shared chunks are skipped";

    // Reads and erasures of missing keys leave the chunks shared.
    Chunked reader = original;
    const Chunked& view = reader;
    EXPECT_EQ(view.find(chunkedKey(7))->second, 7);
    EXPECT_EQ(reader.erase("missing"), 0u);
    EXPECT_EQ(reader.find("missing"), reader.end());
    EXPECT_TRUE(reader.sharesStorageWith(original));
    EXPECT_EQ(reader, original);

    // Writing through a mutable iteration unshares each chunk it reaches, never the original's.
    for (auto& [key, value] : reader) value += 1;
    EXPECT_EQ(reader.at(chunkedKey(1999)), 2000);
    EXPECT_EQ(original.at(chunkedKey(1999)), 1999);

    EXPECT_EQ(reader.eraseIf([](const auto& entry) { return entry.second % 2 == 0; }), 1000u);
    EXPECT_EQ(reader.size(), 1000u);
    EXPECT_EQ(original.size(), 2000u);
    reader.clear();
    EXPECT_TRUE(reader.empty());
    EXPECT_EQ(reader.begin(), reader.end());
    EXPECT_EQ(Chunked(), Chunked(std::map<std::string, int>{}));
}

TEST(CowSetTest, CopiesShareUntilOneChangesAndPresentInsertsDoNotUnshare) {
    CowSet<std::string> original{"a", "b"};
    CowSet<std::string> copy = original;
    EXPECT_FALSE(copy.insert("a").second);
    copy.emplace_hint(copy.end(), "b");
    EXPECT_EQ(copy.erase("missing"), 0u);
    EXPECT_TRUE(copy.sharesStorageWith(original));

    copy.insert(copy.end(), std::string("c"));
    EXPECT_FALSE(copy.sharesStorageWith(original));
    EXPECT_EQ(copy, (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(original, (std::set<std::string>{"a", "b"})) << "the original never sees the copy's change";
    EXPECT_EQ(copy.erase("a"), 1u);
    EXPECT_TRUE(original.contains("a"));
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy, CowSet<std::string>(std::set<std::string>{}));
}

}  // namespace
}  // namespace quillary
