#pragma once

// The menu commands on a GTK application: one application action per item ("app.add-books",
// "app.print", "app.search", "app.previous-book", "app.next-book", "app.back-to-library") with
// its accelerator, enabled as the item is, and one menu model of the items in four sections
// (File, Edit, View) set as the application's menu model. GNOME windows carry no menu bar: no
// window shows it, and the library window's primary-menu button shows the model instead. The
// items follow FocusedValues::shared() on every change of its generation.

#include <memory>

#include <giomm/menu.h>

#include "app/automation/book_commands.h"

namespace Gtk {
class Application;
}
namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::automation {

class CommandMenu {
public:
    // The actions and the menu model on `app`; installs showLibraryWindow as the store's
    // library-window hook when `app` is the QuillaryApp. Lives with the application.
    static CommandMenu& install(Gtk::Application& app, library_store::LibraryStore& library);

    BookCommands& commands() { return commands_; }
    const Glib::RefPtr<Gio::Menu>& menuModel() const { return menu_; }

    ~CommandMenu();

private:
    CommandMenu(Gtk::Application& app, library_store::LibraryStore& library);
    void addActions();
    void buildMenu();
    void showItems();

    Gtk::Application& app_;
    library_store::LibraryStore& library_;
    BookCommands commands_;
    Glib::RefPtr<Gio::Menu> menu_;
    std::vector<Glib::RefPtr<Gio::Menu>> sections_;
    std::vector<std::vector<CommandItem>> shownItems_;
    std::unique_ptr<struct CommandMenuWindows> windows_;
    Subscription focusedChanges_;
    Subscription menuChanges_;
};

}  // namespace quillary::automation
