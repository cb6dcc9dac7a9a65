#pragma once

// Which window a widget is shown in, and the application's library windows front to back.
// Requests from outside a window (opening a book, the library command) go to the frontmost one.

#include <functional>
#include <vector>

#include "app/shell/library_view.h"

typedef struct _GtkApplication GtkApplication;

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::shell {

// A probe widget that draws nothing and reports the window it is in (none once it leaves its
// window) in a later turn of the main loop, never during the change itself. The pending report
// holds the probe weakly: a probe gone by then reports nothing.
class WindowReader {
public:
    using Changed = std::function<void(Gtk::Window*)>;

    // A new probe (managed: its parent owns it); `changed` may be empty.
    static Gtk::Widget* make(Changed changed = {});
    // Replaces the probe's callback; a report already waiting goes to the new one.
    static void update(Gtk::Widget& probe, Changed changed);
};

// The application's windows, the most recently focused first, that are shown or minimised and
// whose widget name begins with "library".
std::vector<Gtk::Window*> libraryWindows(GtkApplication* application);

// libraryWindows of one application.
class ApplicationWindowOrder : public LibraryWindowOrder {
public:
    explicit ApplicationWindowOrder(GtkApplication* application) : application_(application) {}
    std::vector<Gtk::Window*> libraryWindows() const override;

private:
    GtkApplication* application_;
};

}  // namespace quillary::shell
