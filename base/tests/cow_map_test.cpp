#include "base/cow_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quillary {
namespace {

using Map = CowMap<std::string, int>;

TEST(CowMapTest, CopiesShareUntilOneChanges) {
    Map original{{"a", 1}, {"b", 2}};
    Map copy = original;
    EXPECT_TRUE(copy.sharesStorageWith(original));
    EXPECT_EQ(copy, original);

    copy["c"] = 3;
    EXPECT_FALSE(copy.sharesStorageWith(original));
    EXPECT_EQ(original.size(), 2u) << "the original never sees the copy's change";
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_NE(copy, original);

    // An unshared map is changed in place.
    const auto* before = &copy.get();
    copy["d"] = 4;
    EXPECT_EQ(&copy.get(), before);
}

TEST(CowMapTest, ReadsAndMissingErasesDoNotUnshare) {
    Map original{{"a", 1}};
    Map copy = original;
    const Map& view = copy;
    EXPECT_EQ(view.find("a")->second, 1);
    EXPECT_TRUE(view.contains("a"));
    EXPECT_EQ(view.at("a"), 1);
    EXPECT_EQ(copy.erase("missing"), 0u);
    EXPECT_TRUE(copy.sharesStorageWith(original));

    EXPECT_EQ(copy.erase("a"), 1u);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(original.size(), 1u);
}

TEST(CowMapTest, EqualityComparesContentsAcrossStorage) {
    Map a{{"x", 1}};
    Map b{{"x", 1}};
    EXPECT_FALSE(a.sharesStorageWith(b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(Map(), Map(std::map<std::string, int>{}));
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.begin(), b.end());
    b.emplace("y", 2);
    EXPECT_EQ(b.at("y"), 2);
}

TEST(CowMapTest, IteratingAMutableCopyUnsharesFirst) {
    Map original{{"a", 1}, {"b", 2}};
    Map copy = original;
    for (auto& [key, value] : copy) value *= 10;
    EXPECT_EQ(copy.at("b"), 20);
    EXPECT_EQ(original.at("b"), 2);
}

}  // namespace
}  // namespace quillary
