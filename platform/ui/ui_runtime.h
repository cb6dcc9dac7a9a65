#pragma once

// Start-up of the GUI layer and the desktop's appearance settings.

namespace Gtk {
class Widget;
}

namespace quillary::ui {

// GTK, gtkmm's wrappers and libadwaita, once per process, on the main thread. The application
// calls it before it runs; test programs through their display fixture. Safe to call again.
void initialize();

// Whether the desktop asks for the dark style (libadwaita's style manager).
bool prefersDarkStyle();

// Whether the desktop allows animations (GTK's gtk-enable-animations setting).
bool animationsEnabled();

// Adds `css` for the default display at application priority, unless `installed` says it was
// added already; leaves `installed` false (to try again later) while there is no display.
void installDisplayStyle(bool& installed, const char* css);

}  // namespace quillary::ui
