#pragma once

// The "Share File" menu button of one book over ShareBookButtonModel (share_book_button_model.h),
// in place of a platform share sheet: "Use Book Title" and "Use File Name" each offer "Copy File
// Path" (the copy's path on the clipboard), "Open Containing Folder" (the copy's folder through the
// desktop's default handler) and, when xdg-email is on the PATH, "Send by E-Mail…" (xdg-email
// --attach <copy>, run as an argument vector, never through a shell). A book whose file is not on
// this device offers "Download File" and a note instead. A copy that cannot be prepared shows as
// a toast of the window the button sits in. Main thread only.

#include <memory>
#include <optional>

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/menubutton.h>

#include "app/automation/share_book_button_model.h"

namespace Gtk {
class PopoverMenu;
}

namespace quillary::automation {

// The desktop's handlers; `near` is the widget whose window and toast overlay they use (found
// when they run, so the widget may have gone by then: they fall back to none).
ShareHandlers desktopShareHandlers(Gtk::Widget& near);

class ShareBookButton : public Gtk::MenuButton {
public:
    // Named "shareBookButton"; its actions are the group "share" ("copy-file-path",
    // "open-containing-folder", "send-by-email", each with the naming's raw value as target, and
    // "download"); the note is the menu's child "shareBookButton.note".
    ShareBookButton(library_store::LibraryStore& library, const catalog::Book& book,
                    std::optional<shell::ShareAvailability> availability);
    // With handlers of the caller's own (tests).
    ShareBookButton(library_store::LibraryStore& library, const catalog::Book& book,
                    std::optional<shell::ShareAvailability> availability, ShareHandlers handlers);

    const std::shared_ptr<ShareBookButtonModel>& model() const { return model_; }
    Gtk::PopoverMenu& menuPopover() { return *popover_; }
    const Glib::RefPtr<Gio::Menu>& menuModel() const { return menu_; }
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }

private:
    void build();
    void show(const ShareMenu& menu);

    std::shared_ptr<ShareBookButtonModel> model_;
    Gtk::PopoverMenu* popover_ = nullptr;
    Glib::RefPtr<Gio::Menu> menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Subscription menuChanges_;
};

// The slot's view: a ShareBookButton with the desktop's handlers.
Gtk::Widget* makeShareBookButton(const catalog::Book& book, library_store::LibraryStore& library,
                                 std::optional<shell::ShareAvailability> availability);

}  // namespace quillary::automation
