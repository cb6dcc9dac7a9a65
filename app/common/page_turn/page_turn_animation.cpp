#include "app/common/page_turn/page_turn_animation.h"

namespace quillary::page_turn {

std::optional<PageTurnAnimation> pageTurnAnimationFromRawValue(std::string_view text) {
    return catalog::fromRawValue<PageTurnAnimation>(text);
}

std::string_view rawValue(PageTurnAnimation animation) { return catalog::rawValue(animation); }

}  // namespace quillary::page_turn
