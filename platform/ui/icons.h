#pragma once

// The one table from the symbol names the views use to the freedesktop and Adwaita icon names
// drawn in their place. A symbol without an entry has no icon here: views leave it out.

#include <optional>
#include <span>
#include <string_view>

namespace quillary::ui {

struct SymbolIcon {
    std::string_view symbol;    // the name the views use ("tag.fill")
    std::string_view iconName;  // the themed icon drawn ("bookmark-new-symbolic")
};

// Every entry, in table order.
std::span<const SymbolIcon> symbolIcons();

// The themed icon of a symbol name; none for a name the table lacks.
std::optional<std::string_view> iconName(std::string_view symbol);

}  // namespace quillary::ui
