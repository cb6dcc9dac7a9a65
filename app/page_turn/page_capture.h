#pragma once

// What a reading surface shows, turned into the page images that page turns work with, and a
// page's margin colour. Main thread only.

#include <gdkmm/texture.h>

#include <optional>
#include <vector>

#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"

namespace Gtk {
class Widget;
}

namespace quillary::page_turn {

// The widget drawn by its window's renderer at the widget's scale factor, at full opacity
// whatever its own opacity (a surface may be faded out while the host holds its page), which is
// left as it was. The widget is drawn as it was last laid out. None for a widget of no width or
// height, one that is not shown in a window, or when the bitmap cannot be made.
SharedPageImage snapshotImage(Gtk::Widget& widget);

// The widest of an image's textures (the first of equally wide ones) as a page image; none
// without a texture.
SharedPageImage largestBitmapCGImage(const std::vector<Glib::RefPtr<Gdk::Texture>>& textures);

// The top-left pixel drawn over a zeroed 1 × 1 bitmap without alpha: its premultiplied red, green
// and blue over 255, always opaque (a transparent pixel gives black). None for a null image.
std::optional<GraphicsColor> cornerPixelColor(const SharedPageImage& image);

}  // namespace quillary::page_turn
