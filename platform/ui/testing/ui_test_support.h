#pragma once

// For GUI test programs: they run under a virtual display (dbus-run-session -- xvfb-run -a).
// Every fixture that touches GTK calls useDisplay() first: it starts GTK and libadwaita once and
// installs the log writer that fails the running test on any warning or critical that GTK, GDK,
// GSK, GLib, GIO, Pango or libadwaita logs (every domain counts).

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Gtk {
class Popover;
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::ui::testing {

void useDisplay();

// Warnings and criticals seen since the program started (each also failed its test).
int loggedProblems();

// Runs the default main context until `done` answers true or the time is up; the answer.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Runs the main context for the given time.
void runFor(std::chrono::milliseconds duration);

// The first widget, `root` included, depth first, whose lookup name (ui::lookupName: the widget name
// unless the widget was given a lookup name) is `name`.
Gtk::Widget* findByName(Gtk::Widget& root, std::string_view name);

// The shown top-level window whose widget name is `name`, or null.
Gtk::Window* shownWindowNamed(std::string_view name);

// The action of the item labelled `label` in `menu`, its sections and submenus; empty if none.
std::string menuItemAction(GMenuModel* menu, std::string_view label);

// Draws a shown window (after its first frame) into a PNG file; false when nothing was drawn.
bool renderToPNG(Gtk::Window& window, const std::filesystem::path& file);
// Draws a shown popover (its own surface) likewise.
bool renderToPNG(Gtk::Popover& popover, const std::filesystem::path& file);

// Activates what the widget's own shortcuts bind to Escape, as a key press would; false when it
// has none.
bool pressEscape(Gtk::Widget& widget);

// A key press (a trigger as GTK writes one: "Escape", "<Control>w", "<Alt>Left") delivered as it
// bubbles: the local shortcuts of `focus`, then of each of its ancestors up to its window, class
// key bindings among them, until one handles it; false when none does. Managed and global
// shortcuts (which the window's shortcut manager runs) are left out.
bool pressKey(Gtk::Widget& focus, const char* trigger);

}  // namespace quillary::ui::testing
