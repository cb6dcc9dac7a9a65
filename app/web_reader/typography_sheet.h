#pragma once

// The "Text Appearance" sheet over TypographyControls (typography_controls.h): its own header bar
// with "Done"; the "Font" picker ("Original Font", then the installed families); the size row
// (smaller and larger buttons, the size field in the locale's number format, "pt"), the slider,
// the caption and "Restore Original Typography". Every change goes through the controls' setter
// at once; the sheet shows the getter's value again after each one and whenever `observe` tells
// it the typography changed elsewhere.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/web_reader/typography_controls.h"
#include "base/async/property.h"

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::web_reader {

struct TypographySheetSize {
    static constexpr int width = 440;
    static constexpr int height = 350;
};

// Subscribes `changed` to outside changes of the typography while the subscription lives.
using TypographyObserver = std::function<Subscription(std::function<void()> changed)>;

// Every family pango knows through fontconfig, in no particular order.
std::vector<std::string> installedFontFamilies();

// The sheet's content, named "typographySheet": "typographyFont" (the picker), "decreaseFontSize",
// "fontSizeField", "increaseFontSize", "fontSizeSlider", "restoreTypography" and "done" (which
// calls `dismiss`). `families` as installedFontFamilies() gives them.
Gtk::Widget* makeTypographySheet(std::shared_ptr<TypographyControls> controls, std::vector<std::string> families,
                                 std::function<void()> dismiss, TypographyObserver observe = {});

// The sheet in a modal window of 440 × 350 over `parent`, closed by "Done" (or Escape).
Gtk::Window* presentTypographySheet(Gtk::Window& parent, std::shared_ptr<TypographyControls> controls,
                                    TypographyObserver observe = {});

}  // namespace quillary::web_reader
