#pragma once

// Texts the person sees. Keys are English sentences looked up through gettext (domain
// "quillary"); numbers and texts are put into a looked-up key by our own formatter, never by
// printf, so a title that holds "%@" or "%s" stays as typed. Library texts (titles, names) go
// into labels as plain text, never as Pango markup.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace Gtk {
class Label;
}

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

// Sets library text on a label as plain text: "<b>" shows as typed.
void setPlainText(Gtk::Label& label, std::string_view value);

}  // namespace quillary::ui
