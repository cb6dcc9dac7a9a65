#pragma once

// The listing's menus on screen: a ListingMenu (an entry's menu or the selection's "Actions" menu)
// as a GIO menu with one action group, for a GtkPopoverMenu or a menu button. Built when a menu
// opens, from the content of that moment; the items act on what the content captured. Main thread
// only.

#include <memory>
#include <string>
#include <vector>

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>

#include "app/shell/listing/model/entry_menu.h"
#include "base/async/executor.h"

namespace Gtk {
class PopoverMenu;
class Widget;
}  // namespace Gtk
namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::shell {

// The prefix of the menus' detailed action names ("entry.flag"): insert `actions` under it.
inline constexpr const char* listingMenuActionGroup = "entry";

// A menu made from its content. The actions, by item: "open-stack", "rename-stack",
// "unstack-books", "flag", "finish", "book-details", "stack-books", "archive",
// "remove-from-collection", "delete-permanently"; the rating's "rate-1" … "rate-5" (checked on the
// current rating) and "clear-rating"; the tags' "tag-0" … (checked when every book has it) and
// "manage-tags"; "Add to Collection"'s "add-to-collection-0" … in the offered order and
// "new-collection". A divider starts a new section; "Add to Collection", "Rating" and "Tags" are
// submenus ("Tags" a disabled item "tags" while there is no tag and no tag manager).
struct RenderedListingMenu {
    // An item shown as a widget of its own (the download control, the share menu): its place in the menu is
    // the custom attribute `id`; attachMenuChildren puts the widget there.
    struct Child {
        std::string id;
        ListingMenuItem item;
    };
    ListingMenu content;
    std::vector<Child> children;
    Glib::RefPtr<Gio::Menu> menu;
    Glib::RefPtr<Gio::SimpleActionGroup> actions;
};

// Fills `into` (emptied first) and answers the actions. An item's action runs as a job of the main
// executor, after the menu's own signal (it may remake the cell the menu belongs to), and only
// while `alive` lives. Items whose view the window lacks (share, download) are left out.
std::shared_ptr<RenderedListingMenu> renderListingMenu(ListingMenu content, const Glib::RefPtr<Gio::Menu>& into,
                                                       Executor& main, std::weak_ptr<bool> alive);

// Puts the menu's children into `popover` (which shows `rendered.menu`), made by the views of the
// listing `anchor` sits in; an item whose view the listing lacks stays empty.
void attachMenuChildren(Gtk::PopoverMenu& popover, const RenderedListingMenu& rendered, Gtk::Widget& anchor,
                        library_store::LibraryStore& library);

}  // namespace quillary::shell
