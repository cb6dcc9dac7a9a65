/*
 * Pins the raw texts of the text layout policies, since JSON stores a policy as that text. One
 * test converts between policy and text directly, the other goes through the JSON coder and checks
 * which error kind each bad value raises.
 */
#include "presentation/presentation_rendering/text_layout_policy.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace quillary::layout::text_layout_policy_test {
namespace {

TEST(TextLayoutPolicyTest, RawTextsInCaseOrder) {
    const char* expected[] = {"preserve", "shrink", "expand"};
    ASSERT_EQ(allTextLayoutPolicies.size(), 3u);
    for (std::size_t i = 0; i < allTextLayoutPolicies.size(); ++i) {
        // Ties the numeric value to the position in the list, so reordering either one fails here.
        EXPECT_EQ(static_cast<std::size_t>(allTextLayoutPolicies[i]), i);
        EXPECT_EQ(rawValue(allTextLayoutPolicies[i]), expected[i]);
        EXPECT_EQ(textLayoutPolicyFromRawValue(expected[i]), allTextLayoutPolicies[i]);
    }
    // Matching is exact: letter case, a leading space and the empty text all give no policy.
    for (const char* other : {"Shrink", "preserveLayout", "", " expand"}) {
        EXPECT_EQ(textLayoutPolicyFromRawValue(other), std::nullopt) << other;
    }
}

TEST(TextLayoutPolicyTest, CodedInJSONByRawText) {
    for (TextLayoutPolicy policy : allTextLayoutPolicies) {
        Json encoded = json::encode(policy);
        EXPECT_EQ(encoded, Json(std::string(rawValue(policy))));
        EXPECT_EQ(json::decode<TextLayoutPolicy>(encoded), policy);
    }
    for (const char* other : {"Preserve", "fit", "", "fitTextToLayout"}) {
        try {
            json::decode<TextLayoutPolicy>(Json(other));
            ADD_FAILURE() << other;
        } catch (const json::Error& error) {
            EXPECT_EQ(error.kind(), json::ErrorKind::dataCorrupted) << other;
        }
        EXPECT_EQ(textLayoutPolicyFromRawValue(other), std::nullopt) << other;
    }
    // A number fails on its JSON type, before any text is compared, hence the different kind.
    try {
        json::decode<TextLayoutPolicy>(Json(0));
        ADD_FAILURE();
    } catch (const json::Error& error) {
        EXPECT_EQ(error.kind(), json::ErrorKind::typeMismatch);
    }
}

}  // namespace
}  // namespace quillary::layout::text_layout_policy_test
