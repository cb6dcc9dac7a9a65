#include "presentation/presentation_rendering/text_layout_policy.h"

#include <gtest/gtest.h>

namespace quillary::layout {
namespace {

TEST(TextLayoutPolicyTest, RawTextsInCaseOrder) {
    const char* expected[] = {"preserve", "shrink", "expand"};
    ASSERT_EQ(allTextLayoutPolicies.size(), 3u);
    for (std::size_t i = 0; i < allTextLayoutPolicies.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(allTextLayoutPolicies[i]), i);
        EXPECT_EQ(rawValue(allTextLayoutPolicies[i]), expected[i]);
        EXPECT_EQ(textLayoutPolicyFromRawValue(expected[i]), allTextLayoutPolicies[i]);
    }
    for (const char* other : {"Shrink", "preserveLayout", "", " expand"}) {
        EXPECT_EQ(textLayoutPolicyFromRawValue(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace quillary::layout
