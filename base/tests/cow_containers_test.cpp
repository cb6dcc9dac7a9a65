#include "base/chunked_cow_map.h"
#include "base/chunked_cow_vector.h"
#include "base/cow_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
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

// Deferred chunks of 50 keys each (keys 0, 2, 4, … so that odd keys are missing), each maker
// counting its calls.
struct DeferredFixture {
    static constexpr int chunkCount = 8;
    static constexpr int perChunk = 50;
    std::shared_ptr<std::vector<std::atomic<int>>> makes = std::make_shared<std::vector<std::atomic<int>>>(chunkCount);

    Chunked map() const {
        std::vector<Chunked::DeferredChunk> chunks;
        for (int chunk = 0; chunk < chunkCount; ++chunk) {
            Chunked::DeferredChunk deferred;
            for (int i = 0; i < perChunk; ++i) deferred.keys.push_back(chunkedKey(2 * (chunk * perChunk + i)));
            deferred.make = [keys = deferred.keys, makes = makes, chunk] {
                (*makes)[static_cast<std::size_t>(chunk)] += 1;
                std::map<std::string, int> values;
                for (const std::string& key : keys) values.emplace(key, std::stoi(key));
                return values;
            };
            chunks.push_back(std::move(deferred));
        }
        chunks.push_back({});  // an empty one is left out
        return Chunked::fromDeferredChunks(std::move(chunks));
    }
    std::map<std::string, int> expected() const {
        std::map<std::string, int> values;
        for (int i = 0; i < chunkCount * perChunk; ++i) values.emplace(chunkedKey(2 * i), 2 * i);
        return values;
    }
    int made() const {
        int total = 0;
        for (const auto& count : *makes) total += count;
        return total;
    }
};

// Keys alone and the differences of copies that share chunks make nothing; a value reached makes
// its chunk only, once for every copy; a change makes and copies only the chunk it touches, and
// the difference then makes only that chunk of the other side.
TEST(ChunkedCowMapTest, DeferredChunksAreMadeOnlyWhereTheirValuesAreReached) {
    DeferredFixture fixture;
    const Chunked original = fixture.map();
    Chunked copy = original;
    EXPECT_EQ(original.size(), 400u);
    EXPECT_EQ(original.unmadeChunkCount(), 8u);
    EXPECT_TRUE(original.contains(chunkedKey(798)));
    EXPECT_FALSE(original.contains(chunkedKey(799)));
    EXPECT_FALSE(original.contains(""));
    EXPECT_EQ(original.count(chunkedKey(100)), 1u);
    EXPECT_EQ(original.find(chunkedKey(101)), original.end());
    EXPECT_EQ(copy.erase(chunkedKey(3)), 0u);
    EXPECT_EQ(copy.find(chunkedKey(5)), copy.end());
    EXPECT_EQ(original, copy);
    std::vector<std::string> keys;
    original.forEachKey([&](const std::string& key) { keys.push_back(key); });
    EXPECT_EQ(keys.size(), 400u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    int visits = 0;
    Chunked::forEachDifference(original, copy, [&](const auto*, const auto*) { ++visits; });
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(fixture.made(), 0);

    EXPECT_EQ(std::as_const(copy).at(chunkedKey(120)), 120);
    EXPECT_EQ((*fixture.makes)[1], 1);
    EXPECT_EQ(original.find(chunkedKey(120))->second, 120) << "made once for every copy";
    EXPECT_EQ(fixture.made(), 1);
    EXPECT_EQ(original.unmadeChunkCount(), 7u);

    copy.at(chunkedKey(500)) = -1;  // chunk 5, made, then copied for the copy alone
    copy.emplace(chunkedKey(501), 501);
    EXPECT_EQ((*fixture.makes)[5], 1);
    std::vector<std::string> differing;
    Chunked::forEachDifference(original, copy, [&](const auto* before, const auto* after) {
        if (!before || !after || before->second != after->second)
            differing.push_back(before ? before->first : after->first);
    });
    EXPECT_EQ(differing, (std::vector<std::string>{chunkedKey(500), chunkedKey(501)}));
    EXPECT_EQ(fixture.made(), 2) << "only the changed chunk was compared entry by entry";
    EXPECT_EQ(original.at(chunkedKey(500)), 500);

    // Whole walks see exactly the entries; making them all ahead leaves nothing to make.
    EXPECT_EQ(chunkedEntries(original), chunkedEntries(fixture.expected()));
    original.makeDeferredChunks();
    EXPECT_EQ(original.unmadeChunkCount(), 0u);
    for (const auto& count : *fixture.makes) EXPECT_EQ(count, 1);

    // A copy that holds a deferred chunk alone changes it in place, as any other.
    DeferredFixture alone;
    Chunked single = alone.map();
    single.erase(chunkedKey(0));
    single[chunkedKey(1)] = 1;
    EXPECT_EQ(single.size(), 400u);
    EXPECT_TRUE(single.contains(chunkedKey(1)));
    EXPECT_FALSE(single.contains(chunkedKey(0)));
    EXPECT_EQ(single.begin()->first, chunkedKey(1));
    EXPECT_EQ(alone.made(), 1);
    auto lower = std::as_const(single).lower_bound(chunkedKey(99));
    EXPECT_EQ(lower->first, chunkedKey(100));
    EXPECT_EQ(alone.made(), 2);
}

// The chunks that hold a range of keys are found by the chunks' first keys, making nothing:
// every chunk that may hold a key of the range, and no other.
TEST(ChunkedCowMapTest, TheChunksHoldingARangeOfKeysAreFoundWithoutMakingThem) {
    DeferredFixture fixture;
    const Chunked map = fixture.map();  // chunk c holds the even keys 100c … 100c + 98
    struct Case {
        std::string low, high;
        std::pair<std::size_t, std::size_t> chunks;
    };
    const std::vector<Case> cases = {
        {chunkedKey(100), chunkedKey(300), {1, 3}},  // from a chunk's first key to another's
        {chunkedKey(101), chunkedKey(301), {1, 4}},  // inside chunks, both ends
        {chunkedKey(150), chunkedKey(160), {1, 2}},  // within one chunk
        {chunkedKey(199), chunkedKey(200), {1, 2}},  // between keys: the chunk before may hold it
        {"", chunkedKey(1), {0, 1}},                 // below every key
        {"", "~", {0, 8}},                           // every key
        {chunkedKey(799), "~", {7, 8}},              // above every key
        {"", "", {0, 0}},                            // nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.low + " … " + c.high);
        EXPECT_EQ(map.chunksBetween(c.low, c.high), c.chunks);
    }
    EXPECT_EQ(Chunked().chunksBetween(std::string("a"), std::string("b")), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(fixture.made(), 0);
}

// A maker that throws leaves its chunk deferred: the read that reached it throws, the next one
// makes it.
TEST(ChunkedCowMapTest, ADeferredChunkWhoseMakerThrowsIsMadeByTheNextRead) {
    auto attempts = std::make_shared<int>(0);
    std::vector<Chunked::DeferredChunk> chunks(1);
    chunks[0].keys = {"a", "b"};
    chunks[0].make = [attempts] {
        if (++*attempts == 1) throw std::runtime_error("first attempt");
        return std::map<std::string, int>{{"a", 1}, {"b", 2}};
    };
    const Chunked map = Chunked::fromDeferredChunks(std::move(chunks));
    EXPECT_THROW(map.at("a"), std::runtime_error);
    EXPECT_EQ(map.unmadeChunkCount(), 1u);
    EXPECT_EQ(map.at("b"), 2);
    EXPECT_EQ(*attempts, 2);
}

// Copies read on many threads at once make each chunk once and all see the same values.
TEST(ChunkedCowMapTest, CopiesReadOnManyThreadsAtOnceMakeEachDeferredChunkOnce) {
    DeferredFixture fixture;
    const Chunked original = fixture.map();
    const std::map<std::string, int> expected = fixture.expected();
    std::vector<std::thread> readers;
    std::atomic<int> mismatches = 0;
    for (int thread = 0; thread < 8; ++thread) {
        readers.emplace_back([&, copy = original, thread] {
            // Each thread starts at another chunk, so that several meet in the middle of a making.
            for (int step = 0; step < DeferredFixture::chunkCount; ++step) {
                const int chunk = (thread + step) % DeferredFixture::chunkCount;
                const std::string key = chunkedKey(2 * chunk * DeferredFixture::perChunk);
                if (copy.at(key) != expected.at(key)) mismatches += 1;
            }
            if (chunkedEntries(copy) != chunkedEntries(expected)) mismatches += 1;
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(mismatches, 0);
    for (const auto& count : *fixture.makes) EXPECT_EQ(count, 1);
}

using ChunkedList = ChunkedCowVector<std::string>;

// Random appends, element writes, inserts, erasures and removals on a list that keeps being
// snapshotted, against std::vector: the elements and every snapshot stay exact across chunk
// boundaries, and equality agrees with std::vector's.
TEST(ChunkedCowVectorTest, BehavesLikeAStdVectorAcrossChunksAndSnapshots) {
    std::mt19937 random(11);
    ChunkedList list;
    std::vector<std::string> expected;
    std::vector<std::pair<ChunkedList, std::vector<std::string>>> snapshots;
    for (int step = 0; step < 4000; ++step) {
        const std::string value = std::to_string(step);
        const std::size_t at = expected.empty() ? 0 : random() % expected.size();
        switch (random() % 10) {
            case 0:
            case 1:
            case 2:
            case 9:
                list.push_back(value);
                expected.push_back(value);
                break;
            case 3:
                if (!expected.empty()) {
                    list.mutate(at) = value;
                    expected[at] = value;
                }
                break;
            case 4:
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), value);
                expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), value);
                break;
            case 5:
                if (!expected.empty()) {
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            case 6:
                if (!expected.empty()) {
                    list.pop_back();
                    expected.pop_back();
                }
                break;
            case 7: {
                if (step % 16 != 0) break;  // rare, as each takes about one element in ninety
                const std::string suffix = std::to_string(10 + random() % 90);
                auto ends = [&suffix](const std::string& text) { return text.ends_with(suffix); };
                EXPECT_EQ(erase_if(list, ends), std::erase_if(expected, ends));
                break;
            }
            case 8:
                if (!expected.empty()) {
                    const std::size_t count = std::min<std::size_t>(random() % 5, expected.size() - at);
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at),
                               list.begin() + static_cast<std::ptrdiff_t>(at + count));
                    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at),
                                   expected.begin() + static_cast<std::ptrdiff_t>(at + count));
                }
                break;
        }
        if (step % 300 == 0) snapshots.emplace_back(list, expected);
    }
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_TRUE(list == expected);
    for (const auto& [snapshot, held] : snapshots) {
        EXPECT_EQ(snapshot.toVector(), held) << "a later change reached a copy";
        EXPECT_EQ(snapshot == list, held == expected);
    }
    // Reading backwards, by iterator arithmetic and through the standard algorithms.
    const ChunkedList& view = list;
    EXPECT_EQ(std::vector<std::string>(view.rbegin(), view.rend()),
              std::vector<std::string>(expected.rbegin(), expected.rend()));
    ASSERT_GT(view.size(), 100u);
    EXPECT_EQ(*(view.begin() + 70), expected[70]);
    EXPECT_EQ(view.end() - view.begin(), static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(std::find(view.begin(), view.end(), expected[99]) - view.begin(),
              std::find(expected.begin(), expected.end(), expected[99]) - expected.begin());
    list.resize(5);
    expected.resize(5);
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_THROW(static_cast<void>(view.at(5)), std::out_of_range);
}

TEST(ChunkedCowVectorTest, AChangeCopiesOnlyItsChunkAndDifferencesSkipSharedChunks) {
    std::vector<std::string> source;
    for (int i = 0; i < 1000; ++i) source.push_back(chunkedKey(i));
    const ChunkedList original(source);
    ChunkedList copy = original;
    EXPECT_TRUE(copy.sharesStorageWith(original));
    EXPECT_EQ(copy, original);

    copy.mutate(500) = "changed";
    copy.push_back("appended");
    EXPECT_FALSE(copy.sharesStorageWith(original));
    EXPECT_EQ(original[500], chunkedKey(500)) << "the original never sees the copy's change";
    EXPECT_EQ(original.size(), 1000u);
    EXPECT_TRUE(copy.sharesChunkWith(original, 0));
    EXPECT_TRUE(copy.sharesChunkWith(original, 500 - ChunkedList::chunkSize));
    EXPECT_FALSE(copy.sharesChunkWith(original, 500));
    EXPECT_FALSE(copy.sharesChunkWith(original, 1000)) << "only the copy holds the appended element";
    EXPECT_NE(copy, original);

    std::vector<std::size_t> visited;
    std::vector<std::size_t> differing;
    ChunkedList::forEachDifference(original, copy,
                                   [&](std::size_t index, const std::string* before, const std::string* after) {
                                       visited.push_back(index);
                                       if (!before || !after || *before != *after) differing.push_back(index);
                                   });
    EXPECT_EQ(differing, (std::vector<std::size_t>{500, 1000}));
    EXPECT_LE(visited.size(), 2 * ChunkedList::chunkSize) << "shared chunks are skipped";

    // A visit answering false ends the walk.
    std::size_t stops = 0;
    ChunkedList::forEachDifference(original, copy, [&](std::size_t, const std::string*, const std::string*) {
        ++stops;
        return false;
    });
    EXPECT_EQ(stops, 1u);

    // Const reads, iteration (also of a list that is not const) and erase_if without a match leave
    // every chunk shared; the non-const operator[] unshares its element's chunk; writing every
    // element unshares every chunk, never the original's.
    ChunkedList reader = original;
    EXPECT_EQ(std::as_const(reader)[7], chunkedKey(7));
    EXPECT_EQ(std::count(reader.begin(), reader.end(), chunkedKey(9)), 1);
    for (const std::string& text : reader) EXPECT_FALSE(text.empty());
    EXPECT_EQ(erase_if(reader, [](const std::string& text) { return text.empty(); }), 0u);
    EXPECT_TRUE(reader.sharesStorageWith(original));
    EXPECT_EQ(reader[40], chunkedKey(40));
    EXPECT_FALSE(reader.sharesChunkWith(original, 40));
    EXPECT_TRUE(reader.sharesChunkWith(original, 0));
    EXPECT_EQ(reader, original);
    for (std::size_t index = 0; index < reader.size(); ++index) reader.mutate(index) += "!";
    EXPECT_EQ(reader.back(), chunkedKey(999) + "!");
    EXPECT_EQ(original.back(), chunkedKey(999));
    EXPECT_FALSE(reader.sharesChunkWith(original, 0));

    // Erasing near the end keeps the chunks before it shared.
    ChunkedList shortened = original;
    shortened.erase(shortened.begin() + 990);
    EXPECT_TRUE(shortened.sharesChunkWith(original, 0));
    EXPECT_EQ(shortened.size(), 999u);
    EXPECT_EQ(shortened[990], chunkedKey(991));
    shortened.clear();
    EXPECT_TRUE(shortened.empty());
    EXPECT_EQ(shortened.begin(), shortened.end());
    EXPECT_EQ(ChunkedList(), ChunkedList(std::vector<std::string>{}));
    EXPECT_TRUE(ChunkedList().sharesStorageWith(ChunkedList()));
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
