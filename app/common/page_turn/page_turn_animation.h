#pragma once

// The six page-turn effects. The person picks one for all books; it is stored (in the settings
// and in the synced reader preferences) by its raw text, "curl" by default.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/formats/raw_values.h"

namespace quillary {
class UserDefaults;
}

namespace quillary::page_turn {

enum class PageTurnAnimation : std::uint8_t { instant, slide, stackedSlide, curl, crossfade, slideOnePage };

// The user default that holds the effect's raw text, and the effect when it holds none.
inline constexpr const char* pageTurnAnimationKey = "pageTurnAnimation";
inline constexpr PageTurnAnimation defaultPageTurnAnimation = PageTurnAnimation::curl;

// Exactly one of the six raw texts (case-sensitive); nullopt for any other text.
std::optional<PageTurnAnimation> pageTurnAnimationFromRawValue(std::string_view text);
std::string_view rawValue(PageTurnAnimation animation);

// The effect's display title ("Page Curl"), looked up for the current locale.
std::string title(PageTurnAnimation animation);

// The effect to play for one turn from the pages shown (`from`) to the pages to show (`to`):
// `slideOnePage` stays itself only when a two-page spread moves by one page (both hold two pages
// whose first pages differ by exactly one, either way) and becomes `slide` otherwise; every other
// effect is returned as it is.
PageTurnAnimation resolved(std::span<const std::int64_t> from, std::span<const std::int64_t> to,
                           PageTurnAnimation effect);

// The stored effect; nullopt when the setting is absent, not a text, or a text naming no effect.
std::optional<PageTurnAnimation> storedPageTurnAnimation(const UserDefaults& defaults);

}  // namespace quillary::page_turn

template <>
struct quillary::catalog::RawValues<quillary::page_turn::PageTurnAnimation> {
    static constexpr std::array<std::string_view, 6> texts = {"instant",   "slide",     "stackedSlide",
                                                              "curl",      "crossfade", "slideOnePage"};
};
