#pragma once

// Sentences the person sees, looked up by their English text in the program's message catalog
// (gettext, domain "quillary"); without a translation the English text itself.

#include <string>
#include <string_view>

namespace quillary::library_store {

inline constexpr const char* messageDomain = "quillary";

std::string localized(const char* english);

// The sentence with every "%@" of its localized text replaced by `name`, as text: the name is
// never read as a format, so a "%" or "%@" in it stays as it is.
std::string localized(const char* english, std::string_view name);

}  // namespace quillary::library_store
