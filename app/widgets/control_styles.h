#pragma once

// What the small controls share: their symbols as themed images and their colours.

#include <string>

namespace Gtk {
class Image;
}

namespace quillary::shell {

// The dimmed colour: the secondary colour at 0.6 (an unflagged flag, the picker's empty stars).
inline constexpr double dimmedOpacity = 0.6;

// A themed image of a symbol at a pixel size; empty for a symbol without an icon.
Gtk::Image* makeSymbolImage(const std::string& symbol, int pixelSize);
// The controls' colours (orange, dimmed, the chip's capsule), installed once per display.
void installControlStyles();

}  // namespace quillary::shell
