/*
 * Checks that a copy shares its buffer with the original until one is changed, and that the change
 * then stays with that one.
 */
#include "base/cow_vector.h"

#include <gtest/gtest.h>

#include <string>

namespace quillary {
namespace {

TEST(CowVectorTest, CopiesShareUntilOneChanges) {
    CowVector<std::string> original{"a", "b"};
    CowVector<std::string> copy = original;
    EXPECT_TRUE(copy.sharesStorageWith(original));
    copy.mutate().push_back("c");
    EXPECT_EQ(original.size(), 2u);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[2], "c");
    EXPECT_NE(copy, original);
    EXPECT_EQ(original, (std::vector<std::string>{"a", "b"}));
    // A default-constructed vector and one built from an empty std::vector must compare equal.
    EXPECT_EQ(CowVector<int>(), CowVector<int>(std::vector<int>{}));
    EXPECT_TRUE(CowVector<int>().empty());
}

}  // namespace
}  // namespace quillary
