#include "base/cow_flat_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cow_containers_json.h"

namespace quillary {
namespace {

using Flat = CowFlatMap<std::string, int>;
using FlatEntries = std::vector<std::pair<std::string, int>>;

FlatEntries flatEntries(const Flat& map) { return FlatEntries(map.begin(), map.end()); }
FlatEntries flatEntries(const std::map<std::string, int>& map) { return FlatEntries(map.begin(), map.end()); }

std::string flatKey(int number) { return "k" + std::to_string(number); }

// Random inserts, assignments and erasures on a copy that keeps being snapshotted, against
// std::map: the order, the lookups and every snapshot stay exact.
TEST(CowFlatMapTest, BehavesLikeAStdMapAndCopiesStayUntouched) {
    std::mt19937 random(11);
    Flat map;
    std::map<std::string, int> expected;
    std::vector<std::pair<Flat, std::map<std::string, int>>> snapshots;
    for (int step = 0; step < 3000; ++step) {
        const std::string key = flatKey(static_cast<int>(random() % 60));
        switch (random() % 7) {
            case 0:
                EXPECT_EQ(map.try_emplace(key, step).second, expected.try_emplace(key, step).second);
                break;
            case 1:
                EXPECT_EQ(map.insert_or_assign(key, step).second, expected.insert_or_assign(key, step).second);
                break;
            case 2:
                map[key] += 1;
                expected[key] += 1;
                break;
            case 3:
                EXPECT_EQ(map.erase(key), expected.erase(key));
                break;
            case 4:
                EXPECT_EQ(map.emplace(key, -step).second, expected.emplace(key, -step).second);
                break;
            case 5:
                if (auto found = map.find(key); found != map.end()) {
                    found->second *= 2;
                    expected[key] *= 2;
                }
                break;
            case 6:
                if (expected.contains(key)) {
                    map.at(key) -= 3;
                    expected.at(key) -= 3;
                } else {
                    EXPECT_THROW(map.at(key), std::out_of_range);
                }
                break;
        }
        if (step % 100 == 0) snapshots.emplace_back(map, expected);
    }
    ASSERT_EQ(map.size(), expected.size());
    EXPECT_EQ(flatEntries(map), flatEntries(expected));
    for (const auto& [snapshot, held] : snapshots) {
        EXPECT_EQ(flatEntries(snapshot), flatEntries(held)) << "a later change reached a copy";
    }
    const Flat& view = map;
    for (int number = -1; number <= 61; ++number) {
        const std::string key = number < 0 ? std::string() : flatKey(number);
        EXPECT_EQ(view.contains(key), expected.contains(key)) << key;
        EXPECT_EQ(view.count(std::string_view(key)), expected.count(key)) << key;
        auto lower = view.lower_bound(key);
        auto expectedLower = expected.lower_bound(key);
        ASSERT_EQ(lower == view.end(), expectedLower == expected.end()) << key;
        if (lower != view.end()) {
            EXPECT_EQ(lower->first, expectedLower->first);
        }
    }
    Flat copy = map;
    EXPECT_TRUE(copy.sharesStorageWith(map));
    EXPECT_EQ(copy.eraseIf([](const auto&) { return false; }), 0u);
    EXPECT_TRUE(copy.sharesStorageWith(map)) << "erasing nothing unshared";
    EXPECT_EQ(copy.erase("no such key"), 0u);
    EXPECT_TRUE(copy.sharesStorageWith(map)) << "erasing a missing key unshared";
    const std::size_t odd = static_cast<std::size_t>(std::erase_if(expected, [](const auto& entry) { return entry.second % 2 != 0; }));
    EXPECT_EQ(copy.eraseIf([](const auto& entry) { return entry.second % 2 != 0; }), odd);
    EXPECT_EQ(flatEntries(copy), flatEntries(expected));
    EXPECT_NE(flatEntries(map), flatEntries(copy));
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.begin(), copy.end());
}

TEST(CowFlatMapTest, BuildsFromEntriesMapsAndLists) {
    auto sorted = Flat::fromEntries({{"b", 2}, {"c", 3}, {"a", 1}});
    ASSERT_TRUE(sorted);
    EXPECT_EQ(flatEntries(*sorted), (FlatEntries{{"a", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_FALSE(Flat::fromEntries({{"a", 1}, {"b", 2}, {"a", 3}})) << "a key named twice";
    auto none = Flat::fromEntries({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const Flat listed = {{"b", 2}, {"a", 1}, {"b", 9}};  // the first of a repeated key stays, as in a map
    EXPECT_EQ(flatEntries(listed), (FlatEntries{{"a", 1}, {"b", 2}}));
    const std::map<std::string, int> map = {{"x", 1}, {"y", 2}};
    EXPECT_EQ(flatEntries(Flat(map)), flatEntries(map));
    EXPECT_EQ(flatEntries(Flat(std::map<std::string, int>(map))), flatEntries(map));
    EXPECT_EQ(Flat(map), Flat({{"y", 2}, {"x", 1}}));
    EXPECT_NE(Flat(map), Flat({{"x", 1}}));
    EXPECT_EQ(Flat(), Flat(std::map<std::string, int>()));
}

// The JSON object is the one a std::map of the same entries has.
TEST(CowFlatMapTest, JSONIsTheObjectOfTheMap) {
    const std::map<std::string, int> map = {{"b", 2}, {"a", 1}, {"ab", 3}};
    EXPECT_EQ(json::writeCompact(json::encode(Flat(map))), json::writeCompact(json::encode(map)));
    EXPECT_EQ(json::decode<Flat>(json::encode(map)), Flat(map));
    EXPECT_THROW(json::decode<Flat>(Json::array()), json::Error);
}

}  // namespace
}  // namespace quillary
