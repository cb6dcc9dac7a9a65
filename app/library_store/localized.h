#pragma once

// Sentences the person sees, looked up by their English text in the program's message catalog
// (gettext, domain "quillary"); without a translation the English text itself.

#include <string>

namespace quillary::library_store {

inline constexpr const char* messageDomain = "quillary";

std::string localized(const char* english);

}  // namespace quillary::library_store
