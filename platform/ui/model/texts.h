#pragma once

// Texts the person sees. Keys are English sentences looked up through gettext (domain
// "quillary"); numbers and texts are put into a looked-up key by our own formatter, never by
// printf, so a title that holds "%@" or "%s" stays as typed. No display here: view models use
// these, and platform/ui/texts.h puts library texts into labels.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace quillary::ui {

inline constexpr const char* textDomain = "quillary";

// The key's translation, or the key itself.
std::string text(const char* key);

// One value for a placeholder: "%lld" takes an integer, "%@" a text.
using TextArgument = std::variant<std::int64_t, std::string_view>;

// Replaces the placeholders of `pattern` ("%lld", "%@", and "%%" for a percent sign) with the
// arguments in order. Arguments are copied as they are and never scanned again. A placeholder
// without an argument, or an argument of the other kind, stays as written in the pattern.
std::string format(std::string_view pattern, std::initializer_list<TextArgument> arguments);

// text(key) formatted with the arguments.
std::string localizedFormat(const char* key, std::initializer_list<TextArgument> arguments);

// The one plural rule for every count put into a text: the translation of `singular` or `plural`
// for `count` (ngettext, English forms as keys: "%lld page" / "%lld pages"), its first "%lld"
// filled with the count and any further placeholders with `more`, in order.
std::string pluralFormat(const char* singular, const char* plural, std::int64_t count,
                         std::initializer_list<TextArgument> more = {});
// The translation of `singular` or `plural` for `count`, with no number in it ("Flag Book" /
// "Flag Books").
std::string pluralText(const char* singular, const char* plural, std::int64_t count);

}  // namespace quillary::ui
