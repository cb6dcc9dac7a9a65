#include "app/common/page_turn/page_turn_animation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/settings/user_defaults.h"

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

TEST(PageTurnAnimationTest, EachEffectHasItsTitle) {
    const std::pair<PageTurnAnimation, const char*> titles[] = {
        {PageTurnAnimation::instant, "Instant"},
        {PageTurnAnimation::slide, "Slide"},
        {PageTurnAnimation::stackedSlide, "Stacked Slide"},
        {PageTurnAnimation::curl, "Page Curl"},
        {PageTurnAnimation::crossfade, "Crossfade"},
        {PageTurnAnimation::slideOnePage, "Slide One Page"},
    };
    for (const auto& [animation, text] : titles) EXPECT_EQ(title(animation), text);
}

TEST(PageTurnAnimationTest, SlideOnePageStaysOnlyWhenASpreadMovesByOnePage) {
    using Pages = std::vector<std::int64_t>;
    constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t first = std::numeric_limits<std::int64_t>::min();
    struct Case {
        Pages from;
        Pages to;
        PageTurnAnimation expected;
    };
    const Case cases[] = {
        {{4, 5}, {5, 6}, PageTurnAnimation::slideOnePage},
        {{5, 6}, {4, 5}, PageTurnAnimation::slideOnePage},
        {{4, 5}, {6, 7}, PageTurnAnimation::slide},
        {{4}, {5}, PageTurnAnimation::slide},
        {{4, 5}, {5}, PageTurnAnimation::slide},
        {{4}, {5, 6}, PageTurnAnimation::slide},
        {{4, 5}, {4, 5}, PageTurnAnimation::slide},
        {{}, {}, PageTurnAnimation::slide},
        {{4, 5, 6}, {5, 6, 7}, PageTurnAnimation::slide},
        // Far apart at the ends of the range: no overflow takes them for neighbours.
        {{first, 0}, {last, 0}, PageTurnAnimation::slide},
        {{last, 0}, {first, 0}, PageTurnAnimation::slide},
        {{last - 1, last}, {last, 0}, PageTurnAnimation::slideOnePage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolved(c.from, c.to, PageTurnAnimation::slideOnePage), c.expected)
            << c.from.size() << " pages to " << c.to.size();
    }
    for (PageTurnAnimation effect : catalog::allCases<PageTurnAnimation>()) {
        if (effect == PageTurnAnimation::slideOnePage) continue;
        for (const Case& c : cases) EXPECT_EQ(resolved(c.from, c.to, effect), effect);
    }
}

TEST(PageTurnAnimationTest, AStoredTextThatNamesNoEffectReadsAsAbsent) {
    test_support::TemporaryFolder folder("quillary-page-turn-common");
    UserDefaults defaults(folder.path() / "settings.json");
    EXPECT_EQ(storedPageTurnAnimation(defaults), std::nullopt);
    defaults.set(pageTurnAnimationKey, "slideOnePage");
    EXPECT_EQ(storedPageTurnAnimation(defaults), PageTurnAnimation::slideOnePage);
    for (const Json& refused : {Json("Curl"), Json(""), Json("Page Curl"), Json(3), Json(true)}) {
        defaults.set(pageTurnAnimationKey, refused);
        EXPECT_EQ(storedPageTurnAnimation(defaults), std::nullopt) << refused.dump();
    }
}

}  // namespace
}  // namespace quillary::page_turn
