/*
 * Decides whether a library window is restored, left alone or newly opened, and reports which. The
 * decision goes through the window order and callbacks in the places struct, so it runs the same
 * over the real application or over fakes. The real callbacks hold a reference to the app, which
 * therefore has to outlive them.
 */
#include "app/automation/show_library_window.h"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include "app/shell/library_view.h"
#include "app/shell/quillary_app.h"

namespace quillary::automation {

LibraryWindowPlaces LibraryWindowPlaces::of(shell::QuillaryApp& app, const shell::LibraryWindowOrder& order) {
    LibraryWindowPlaces places;
    places.order = &order;
    places.isMinimized = [](Gtk::Window& window) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
        // A window without a surface yet, or whose surface is no toplevel, counts as not
        // minimised.
        return surface && GDK_IS_TOPLEVEL(surface) &&
               (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    };
    places.unminimize = [](Gtk::Window& window) { window.unminimize(); };
    places.anyWindowVisible = [&app] {
        for (Gtk::Window* window : app.get_windows()) {
            if (window->get_visible()) return true;
        }
        return false;
    };
    places.openWindowCount = [] { return shell::LibraryView::openWindowCount; };
    places.openLibraryWindow = [&app] { app.openLibraryWindow(); };
    return places;
}

ShowLibraryWindowOutcome showLibraryWindow(const LibraryWindowPlaces& places) {
    const std::vector<Gtk::Window*> windows =
        places.order ? places.order->libraryWindows() : std::vector<Gtk::Window*>{};
    if (!windows.empty()) {
        // Only the frontmost counts; it is not raised or focused otherwise.
        Gtk::Window& front = *windows.front();
        if (!places.isMinimized(front)) return ShowLibraryWindowOutcome::leftAsItIs;
        places.unminimize(front);
        return ShowLibraryWindowOutcome::restored;
    }
    // Both conditions are needed: with a count of 1 but every window hidden a new window opens,
    // and so it does with a count of 0 while some other window is visible.
    if (places.openWindowCount() > 0 && places.anyWindowVisible()) return ShowLibraryWindowOutcome::alreadyOnScreen;
    places.openLibraryWindow();
    return ShowLibraryWindowOutcome::opened;
}

}  // namespace quillary::automation
