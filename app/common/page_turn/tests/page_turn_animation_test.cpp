#include "app/common/page_turn/page_turn_animation.h"

#include <gtest/gtest.h>

namespace quillary::page_turn {
namespace {

TEST(PageTurnAnimationTest, TheSixRawTextsAndNothingElse) {
    const std::pair<const char*, PageTurnAnimation> accepted[] = {
        {"instant", PageTurnAnimation::instant},     {"slide", PageTurnAnimation::slide},
        {"stackedSlide", PageTurnAnimation::stackedSlide}, {"curl", PageTurnAnimation::curl},
        {"crossfade", PageTurnAnimation::crossfade}, {"slideOnePage", PageTurnAnimation::slideOnePage},
    };
    for (const auto& [text, animation] : accepted) {
        EXPECT_EQ(pageTurnAnimationFromRawValue(text), animation) << text;
        EXPECT_EQ(rawValue(animation), text);
    }
    for (const char* refused : {"Curl", "", "Page Curl", "curl ", "stackedslide"}) {
        EXPECT_EQ(pageTurnAnimationFromRawValue(refused), std::nullopt) << '"' << refused << '"';
    }
}

}  // namespace
}  // namespace quillary::page_turn
