#include "app/common/page_turn/page_turn_animation.h"

#include <limits>

#include "platform/settings/user_defaults.h"
#include "platform/ui/model/texts.h"

namespace quillary::page_turn {

std::optional<PageTurnAnimation> pageTurnAnimationFromRawValue(std::string_view text) {
    return catalog::fromRawValue<PageTurnAnimation>(text);
}

std::string_view rawValue(PageTurnAnimation animation) { return catalog::rawValue(animation); }

std::string title(PageTurnAnimation animation) {
    switch (animation) {
        case PageTurnAnimation::instant: return ui::text("Instant");
        case PageTurnAnimation::slide: return ui::text("Slide");
        case PageTurnAnimation::stackedSlide: return ui::text("Stacked Slide");
        case PageTurnAnimation::curl: return ui::text("Page Curl");
        case PageTurnAnimation::crossfade: return ui::text("Crossfade");
        case PageTurnAnimation::slideOnePage: return ui::text("Slide One Page");
    }
    return ui::text("Page Curl");
}

PageTurnAnimation resolved(std::span<const std::int64_t> from, std::span<const std::int64_t> to,
                           PageTurnAnimation effect) {
    if (effect != PageTurnAnimation::slideOnePage) return effect;
    // a + 1 == b, written so that no page index near the end of int64 overflows.
    const auto followedBy = [](std::int64_t a, std::int64_t b) {
        return a < std::numeric_limits<std::int64_t>::max() && a + 1 == b;
    };
    const bool onePageMove =
        from.size() == 2 && to.size() == 2 && (followedBy(from[0], to[0]) || followedBy(to[0], from[0]));
    return onePageMove ? PageTurnAnimation::slideOnePage : PageTurnAnimation::slide;
}

std::optional<PageTurnAnimation> storedPageTurnAnimation(const UserDefaults& defaults) {
    const std::optional<std::string> stored = defaults.string(pageTurnAnimationKey);
    if (!stored) return std::nullopt;
    return pageTurnAnimationFromRawValue(*stored);
}

}  // namespace quillary::page_turn
