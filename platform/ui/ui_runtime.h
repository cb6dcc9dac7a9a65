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

}  // namespace quillary::ui
