#pragma once

// Colours picked in a colour button as IconColors and back, for the tag and collection editors.

#include <gdk/gdk.h>

#include <optional>

#include "core/catalog/collection_icon.h"

namespace Gtk {
class Widget;
}

namespace quillary::library_views {

// The picked colour's red, green and blue, each clamped to 0…1 and a non-finite one taken as 0;
// the alpha is dropped. GTK 4.8 picks in sRGB only, so every colour converts.
catalog::IconColor iconColorFromColor(const GdkRGBA& color);

// The colour a colour button shows for `color`: its sRGB components at opacity 1, or, without a
// colour, the secondary colour of `widget`'s style (its foreground over the window's background
// as a dimmed label draws it).
GdkRGBA colorForButton(const std::optional<catalog::IconColor>& color, Gtk::Widget& widget);

}  // namespace quillary::library_views
