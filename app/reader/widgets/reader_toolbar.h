#pragma once

// The reader's own header bar over readerToolbarItems and readingOptionsRows
// (reader_toolbar_model.h): the navigation group at its start ("Library", "Page Navigation", the
// book switcher), the primary items at its end ("Text Appearance" when shown, the bookmark, the
// "Reading Options" menu). The menu is a Gio::Menu over the action group "reader": stateful
// toggles and pickers that show the values given and write only through the reader's actions.
// Equal values are not rebuilt; new actions are always taken. Main thread.

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/popovermenu.h>

#include <functional>
#include <optional>
#include <string>

#include "app/reader/reader_toolbar_model.h"

namespace quillary::reader {

// What other modules put into the bar: the book switcher, the share button (a custom child of
// the menu's first section), and the flag item's title and press (FlagBookButtonModel).
struct ReaderToolbarEmbeds {
    std::function<Gtk::Widget*()> switcher;
    std::function<Gtk::Widget*()> share;
    std::function<std::string(bool flagged)> flagTitle;
    std::function<void()> flag;
};

class ReaderToolbar {
public:
    ReaderToolbar(catalog::ReaderToolbarValues values, ReaderToolbarActions actions, ReaderToolbarEmbeds embeds);

    // The AdwHeaderBar, named "readerToolbar"; owned by whoever it is added to.
    Gtk::Widget& widget() { return *bar_; }
    void update(catalog::ReaderToolbarValues values, ReaderToolbarActions actions);

    const Glib::RefPtr<Gio::Menu>& menu() const { return menu_; }
    const Glib::RefPtr<Gio::SimpleActionGroup>& menuActions() const { return group_; }
    Gtk::PopoverMenu* menuPopover() { return popover_; }
    int rebuildCount() const { return rebuilds_; }

private:
    void rebuild();
    void rebuildMenu();
    Gtk::Widget* makeItem(const ReaderToolbarItem& item);

    catalog::ReaderToolbarValues values_;
    ReaderToolbarActions actions_;
    ReaderToolbarEmbeds embeds_;
    Gtk::Widget* bar_ = nullptr;
    std::vector<Gtk::Widget*> items_;
    Glib::RefPtr<Gio::Menu> menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    Gtk::PopoverMenu* popover_ = nullptr;
    BackButtonFrame backFrame_;
    int rebuilds_ = 0;
};

}  // namespace quillary::reader
