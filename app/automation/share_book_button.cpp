/*
 * Builds the share menu button and does the desktop's side of a share: clipboard, folder and
 * e-mail program. The button redraws its popover whenever the model's menu changes, and its
 * actions pass the person's choice back to the model. The model prepares the copy and then calls
 * one of the handlers made by desktopShareHandlers. Button and handlers share one SharePlace,
 * attached to the widget, which is refreshed at each choice of a destination and read when the
 * handlers run, perhaps after the button has gone.
 */
#include "app/automation/share_book_button.h"

#include <adwaita.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include <giomm/menuitem.h>
#include <giomm/themedicon.h>
#include <glibmm/miscutils.h>
#include <gtkmm/label.h>
#include <gtkmm/popovermenu.h>

#include "base/log.h"
#include "core/formats/raw_values.h"
#include "platform/ui/icons.h"
#include "platform/ui/model/texts.h"
#include "platform/ui/toasts.h"

namespace quillary::automation {

namespace {

constexpr log::Domain shareViewLog("automation.share");

using document_import::ShareFileNaming;

// The widget a share was chosen from, held weakly: the share may end after its menu has gone.
class SharePlace {
public:
    SharePlace() {
        g_weak_ref_init(&window_, nullptr);
        g_weak_ref_init(&overlay_, nullptr);
    }
    ~SharePlace() {
        g_weak_ref_clear(&window_);
        g_weak_ref_clear(&overlay_);
    }
    // A GWeakRef is registered with GObject by its address, so it must not be copied or moved; the
    // place is shared through a shared_ptr instead.
    SharePlace(const SharePlace&) = delete;
    SharePlace& operator=(const SharePlace&) = delete;

    void note(Gtk::Widget& widget) {
        GtkRoot* root = gtk_widget_get_root(widget.gobj());
        // The type check is false for null, so a widget outside any window leaves the earlier
        // window in place instead of clearing it.
        if (GTK_IS_WINDOW(root)) g_weak_ref_set(&window_, root);
        if (Gtk::Widget* overlay = ui::ToastOverlay::above(widget)) g_weak_ref_set(&overlay_, overlay->gobj());
    }

    // A new reference to the window, or null.
    GtkWindow* window() { return GTK_WINDOW(g_weak_ref_get(&window_)); }

    void toast(const std::string& message) {
        // g_weak_ref_get returns a strong reference or null. It keeps the overlay alive during the
        // call and must be given back below.
        GObject* overlay = static_cast<GObject*>(g_weak_ref_get(&overlay_));
        if (!overlay) {
            log::info(shareViewLog, "No window to tell of a share", {log::field("message", message)});
            return;
        }
        ui::ToastOverlay::showOn(*Glib::wrap(GTK_WIDGET(overlay)), message, 5);
        g_object_unref(overlay);
    }

private:
    GWeakRef window_;
    GWeakRef overlay_;
};

// The one SharePlace of a widget.
std::shared_ptr<SharePlace> placeOf(Gtk::Widget& widget) {
    // The key under which the widget carries its place. GLib keeps the pointer to this text, so it
    // must be a static string.
    static const GQuark key = g_quark_from_static_string("quillary-share-place");
    auto* held = static_cast<std::shared_ptr<SharePlace>*>(g_object_get_qdata(G_OBJECT(widget.gobj()), key));
    if (!held) {
        // The widget owns this heap-held shared_ptr and deletes it when it is finalized. Handlers
        // hold copies of their own, so the place itself can outlive the widget.
        held = new std::shared_ptr<SharePlace>(std::make_shared<SharePlace>());
        g_object_set_qdata_full(G_OBJECT(widget.gobj()), key, held,
                                [](gpointer data) { delete static_cast<std::shared_ptr<SharePlace>*>(data); });
    }
    return *held;
}

// These names tie two spots together: build() registers the actions under them and show() writes
// them into the menu items. A name that differs between the two would leave its item without an
// action.
const char* actionName(ShareDestination destination) {
    switch (destination) {
        case ShareDestination::copyFilePath: return "copy-file-path";
        case ShareDestination::openContainingFolder: return "open-containing-folder";
        case ShareDestination::sendByEmail: return "send-by-email";
    }
    return "";
}

Glib::RefPtr<Gio::MenuItem> menuItem(const std::string& title, const std::string& action, std::string_view symbol) {
    auto item = Gio::MenuItem::create(title, action);
    if (auto icon = ui::iconName(symbol)) item->set_icon(Gio::ThemedIcon::create(std::string(*icon)));
    return item;
}

// Walks up from the widget through its parents and closes each popover on the way. The button's
// own popover is its child, not its parent, so this reaches the menus the button sits in.
void closeMenusAbove(Gtk::Widget& widget) {
    for (GtkWidget* above = gtk_widget_get_parent(widget.gobj()); above; above = gtk_widget_get_parent(above)) {
        if (GTK_IS_POPOVER(above)) gtk_popover_popdown(GTK_POPOVER(above));
    }
}

}  // namespace

// Each handler captures the place and not the widget, so a handler that runs late never touches a
// destroyed button. The place is noted once here for callers whose widget is already in a window.
ShareHandlers desktopShareHandlers(Gtk::Widget& near) {
    const std::shared_ptr<SharePlace> place = placeOf(near);
    place->note(near);
    ShareHandlers handlers;
    handlers.copyFilePath = [place](const std::filesystem::path& copy) {
        GtkWindow* window = place->window();
        // With the window gone the default display still takes the path, so copying does not
        // depend on the menu's window.
        GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
        if (display) gdk_clipboard_set_text(gdk_display_get_clipboard(display), copy.c_str());
        if (window) g_object_unref(window);
    };
    handlers.openContainingFolder = [place](const std::filesystem::path& copy) {
        GFile* folder = g_file_new_for_path(copy.parent_path().c_str());
        char* uri = g_file_get_uri(folder);
        GtkWindow* window = place->window();  // held until the answer comes
        // A C callback carries a single pointer, so the shared_ptr travels on the heap; the
        // callback takes it back into a unique_ptr, which frees it on success and failure alike.
        auto* held = new std::shared_ptr<SharePlace>(place);
        gtk_show_uri_full(
            window, uri, GDK_CURRENT_TIME, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<SharePlace>> place(static_cast<std::shared_ptr<SharePlace>*>(data));
                GError* error = nullptr;
                if (!gtk_show_uri_full_finish(GTK_WINDOW(source), result, &error)) {
                    log::info(shareViewLog, "The folder of a shared copy did not open",
                              {log::field("reason", error ? error->message : "")});
                    (*place)->toast(ui::text("The folder could not be opened."));
                    g_clear_error(&error);
                }
                // Gives back the reference taken by place->window(). The source is that same
                // window, or null when there was none.
                if (source) g_object_unref(source);
            },
            held);
        g_free(uri);
        g_object_unref(folder);
    };
    // Looked up once, when the handlers are made. Without the program the handler stays empty, and
    // the model then leaves the e-mail item out of the menu.
    if (!Glib::find_program_in_path("xdg-email").empty()) {
        handlers.sendByEmail = [place](const std::filesystem::path& copy) {
            // An argument vector: whatever the name holds reaches xdg-email as one argument.
            const char* argv[] = {"xdg-email", "--attach", copy.c_str(), nullptr};
            GError* error = nullptr;
            // Covers only the start of the program. A program that starts and then fails is seen
            // by the wait below, so both places show the same toast.
            GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
            if (!process) {
                log::info(shareViewLog, "xdg-email did not start", {log::field("reason", error ? error->message : "")});
                g_clear_error(&error);
                place->toast(ui::text("The e-mail program could not be opened."));
                return;
            }
            auto* held = new std::shared_ptr<SharePlace>(place);
            g_subprocess_wait_check_async(
                process, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<SharePlace>> place(static_cast<std::shared_ptr<SharePlace>*>(data));
                    GError* error = nullptr;
                    // False also when the program ends with an exit status other than zero, not
                    // only when the waiting itself fails.
                    if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &error)) {
                        log::info(shareViewLog, "xdg-email failed",
                                  {log::field("reason", error ? error->message : "")});
                        (*place)->toast(ui::text("The e-mail program could not be opened."));
                        g_clear_error(&error);
                    }
                    // Releases the reference that g_subprocess_newv returned; it was kept until
                    // here so that the process object lasts for the wait.
                    g_object_unref(source);
                },
                held);
        };
    }
    handlers.failed = [place](const std::string& message) { place->toast(message); };
    return handlers;
}

ShareBookButton::ShareBookButton(library_store::LibraryStore& library, const catalog::Book& book,
                                 std::optional<shell::ShareAvailability> availability) {
    // The button has no parent yet, so this notes no window. The handlers still find one later,
    // because placeOf gives the actions in build() the same place to fill.
    model_ = std::make_shared<ShareBookButtonModel>(library, book, availability, desktopShareHandlers(*this));
    build();
}

ShareBookButton::ShareBookButton(library_store::LibraryStore& library, const catalog::Book& book,
                                 std::optional<shell::ShareAvailability> availability, ShareHandlers handlers)
    : model_(std::make_shared<ShareBookButtonModel>(library, book, availability, std::move(handlers))) {
    build();
}

// The order matters at the end: show() looks up the download action in actions_ and sets the menu
// on popover_, so both must exist before the first call and before the observer can fire.
void ShareBookButton::build() {
    set_name("shareBookButton");
    add_css_class("flat");
    auto* content = Glib::wrap(adw_button_content_new());
    auto* face = ADW_BUTTON_CONTENT(content->gobj());
    adw_button_content_set_label(face, ShareBookButtonModel::title().c_str());
    if (auto icon = ui::iconName(ShareBookButtonModel::symbol())) {
        adw_button_content_set_icon_name(face, std::string(*icon).c_str());
    }
    content->set_halign(Gtk::Align::START);  // as a menu item's icon and title
    content->set_hexpand(true);
    set_child(*content);
    // The button centres its content and arrow; in a menu they span the row as an item's do.
    signal_realize().connect([this] {
        // These are GTK's own inner widgets, reached by position. The null checks leave the layout
        // as it is when one of them is not there.
        if (Gtk::Widget* button = get_first_child()) {
            if (Gtk::Widget* inner = button->get_first_child()) inner->set_halign(Gtk::Align::FILL);
        }
    });

    actions_ = Gio::SimpleActionGroup::create();
    for (ShareDestination destination :
         {ShareDestination::copyFilePath, ShareDestination::openContainingFolder, ShareDestination::sendByEmail}) {
        actions_->add_action_with_parameter(
            actionName(destination), Glib::VARIANT_TYPE_STRING, [this, destination](const Glib::VariantBase& target) {
                const std::string raw = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(target).get();
                const std::optional<ShareFileNaming> naming = catalog::fromRawValue<ShareFileNaming>(raw);
                // A target that names no known naming is ignored, so such an activation closes no
                // menu and starts no share.
                if (!naming) return;
                // The window and toast overlay of this moment: the menu may be gone when the copy is ready.
                placeOf(*this)->note(*this);
                closeMenusAbove(*this);
                model_->choose(*naming, destination);
            });
    }
    actions_->add_action("download", [this] {
        closeMenusAbove(*this);
        model_->download();
    });
    insert_action_group("share", actions_);

    popover_ = Gtk::make_managed<Gtk::PopoverMenu>();
    set_popover(*popover_);
    // The model can outlive the button while a share runs, so the subscription belongs to the
    // button. It is the last member declared and so the first destroyed, before the menu and
    // actions that show() uses.
    menuChanges_ = model_->menu().observe([this](const ShareMenu& menu) { show(menu); });
    show(model_->menu().get());
}

// Makes a new menu model each time instead of editing the old one, so nothing of the previous
// state, such as the download note, stays behind.
void ShareBookButton::show(const ShareMenu& content) {
    menu_ = Gio::Menu::create();
    auto download = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("download"));
    // False whenever the file is available, since downloadEnabled() needs both flags. While
    // unavailable without a possible download, the item shows greyed out.
    if (download) download->set_enabled(content.downloadEnabled());
    if (content.unavailable) {
        auto first = Gio::Menu::create();
        first->append_item(menuItem(content.downloadTitle, "share.download", "icloud.and.arrow.down"));
        menu_->append_section(first);
        auto note = Gio::Menu::create();
        auto place = Gio::MenuItem::create("", "");
        // Reserves a slot for a widget in the menu. The id must equal the one given to add_child
        // below, or the label finds no place.
        place->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create("note"));
        note->append_item(place);
        menu_->append_section(note);
    } else {
        auto items = Gio::Menu::create();
        for (const ShareNamingItem& item : content.shareItems) {
            auto destinations = Gio::Menu::create();
            for (const ShareDestinationItem& destination : item.destinations) {
                // A detailed action name, where the text after the double colon becomes the string
                // target: raw value R gives share.copy-file-path::R, and the action in build()
                // turns R back into a naming.
                const std::string action = std::string("share.") + actionName(destination.destination) +
                                           "::" + std::string(catalog::rawValue(item.naming));
                destinations->append_item(menuItem(destination.title, action, {}));
            }
            auto submenu = Gio::MenuItem::create(item.title, destinations);
            if (auto icon = ui::iconName(item.symbol)) submenu->set_icon(Gio::ThemedIcon::create(std::string(*icon)));
            items->append_item(submenu);
        }
        menu_->append_section(items);
    }
    popover_->set_menu_model(menu_);
    if (content.unavailable) {
        // The label can be added only after set_menu_model, because setting a model rebuilds the
        // popover's contents and creates the slot the label goes into. Each call therefore makes a
        // new label.
        auto* label = Gtk::make_managed<Gtk::Label>(content.downloadNote);
        label->set_name("shareBookButton.note");
        label->set_wrap(true);
        label->set_max_width_chars(32);
        label->set_xalign(0);
        label->add_css_class("dim-label");
        label->add_css_class("caption");
        label->set_margin_start(8);
        label->set_margin_end(8);
        popover_->add_child(*label, "note");
    }
}

Gtk::Widget* makeShareBookButton(const catalog::Book& book, library_store::LibraryStore& library,
                                 std::optional<shell::ShareAvailability> availability) {
    // A managed widget: the container it is put into owns it, so the caller must not delete it.
    return Gtk::make_managed<ShareBookButton>(library, book, availability);
}

}  // namespace quillary::automation
