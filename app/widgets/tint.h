#pragma once

// Colours of the small views: a collection's or tag's IconColor drawn as sRGB at full opacity.

#include <optional>
#include <string>

#include <gtkmm/widget.h>

#include "core/catalog/collection_icon.h"

namespace quillary::library_views {

enum class Fallback { secondary, accent };

// Sets the widget's foreground (what symbolic icons are drawn in) to the colour, or to the
// secondary or accent colour when there is none.
void tintWidget(Gtk::Widget& widget, const std::optional<catalog::IconColor>& color, Fallback fallback);
// A widget's foreground as CSS: "rgb(r,g,b)" with components 0…255.
std::string cssColor(const catalog::IconColor& color);

}  // namespace quillary::library_views
