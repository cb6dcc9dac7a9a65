#pragma once

// The six page-turn effects. The person picks one for all books; it is stored (in the settings
// and in the synced reader preferences) by its raw text, "curl" by default.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/formats/raw_values.h"

namespace quillary::page_turn {

enum class PageTurnAnimation : std::uint8_t { instant, slide, stackedSlide, curl, crossfade, slideOnePage };

// Exactly one of the six raw texts (case-sensitive); nullopt for any other text.
std::optional<PageTurnAnimation> pageTurnAnimationFromRawValue(std::string_view text);
std::string_view rawValue(PageTurnAnimation animation);

}  // namespace quillary::page_turn

template <>
struct quillary::catalog::RawValues<quillary::page_turn::PageTurnAnimation> {
    static constexpr std::array<std::string_view, 6> texts = {"instant",   "slide",     "stackedSlide",
                                                              "curl",      "crossfade", "slideOnePage"};
};
