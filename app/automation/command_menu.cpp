/*
 * Publishes a set of commands as application actions with accelerators and mirrors them in a menu
 * model. Actions and sections are created once from the commands' first menu; later changes are
 * applied in place. A change of the focused values makes the commands refresh, and a change of
 * their menu runs showItems, which updates enabled states and labels. An activated action runs its
 * command by id as a job on the library's main executor.
 */
#include "app/automation/command_menu.h"

#include <giomm/simpleaction.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

#include "app/automation/show_library_window.h"
#include "app/library_store/book_commands.h"
#include "app/library_store/library_store.h"
#include "app/shell/quillary_app.h"
#include "app/shell/window_lookup.h"
#include "base/async/job_now.h"
#include "platform/ui/focused_values.h"

namespace quillary::automation {

// The application's window order for the hook, kept beside the menu.
struct CommandMenuWindows {
    explicit CommandMenuWindows(GtkApplication* app) : order(app) {}
    shell::ApplicationWindowOrder order;
};

namespace {

constexpr const char* commandMenuKey = "quillary-command-menu";

// "app.print" gives "print"; without a dot find returns npos, npos + 1 wraps to 0 and the whole
// name is kept.
std::string commandActionName(const std::string& action) { return action.substr(action.find('.') + 1); }

// GNOME windows carry no menu bar: the model shows in the library window's primary menu.
void hideMenubar(Gtk::Window* window) {
    // A window whose C++ wrapper is not an ApplicationWindow is checked by its GObject type
    // instead; null falls through both tests.
    if (auto* applicationWindow = dynamic_cast<Gtk::ApplicationWindow*>(window))
        applicationWindow->set_show_menubar(false);
    else if (window && GTK_IS_APPLICATION_WINDOW(window->gobj()))
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window->gobj()), false);
}

}  // namespace

CommandMenu& CommandMenu::install(Gtk::Application& app, library_store::LibraryStore& library) {
    auto* made = new CommandMenu(app, library);
    // Gone with the application object.
    g_object_set_data_full(G_OBJECT(app.gobj()), commandMenuKey, made,
                           [](gpointer menu) { delete static_cast<CommandMenu*>(menu); });
    return *made;
}

CommandMenu::CommandMenu(Gtk::Application& app, library_store::LibraryStore& library)
    : app_(app),
      library_(library),
      commands_(library, [] { return FocusedCommands::read(ui::FocusedValues::shared()); }),
      menu_(Gio::Menu::create()) {
    // Order matters: showItems, at the end, looks up the actions and indexes the sections made
    // here.
    addActions();
    buildMenu();
    // The loop covers windows already open, the signal those added later.
    for (Gtk::Window* window : app_.get_windows()) hideMenubar(window);
    app_.signal_window_added().connect([](Gtk::Window* window) { hideMenubar(window); });
    app_.set_menubar(menu_);

    if (auto* quillary = dynamic_cast<shell::QuillaryApp*>(&app_)) {
        windows_ = std::make_unique<CommandMenuWindows>(app_.gobj());
        library_store::BookCommands::installLibraryWindowHook(
            [places = LibraryWindowPlaces::of(*quillary, windows_->order)] { showLibraryWindow(places); });
    }
    focusedChanges_ =
        ui::FocusedValues::shared().generation.observe([this](const std::int64_t&) { commands_.refresh(); });
    menuChanges_ = commands_.menu().observe([this](const std::vector<CommandGroup>&) { showItems(); });
    showItems();
}

CommandMenu::~CommandMenu() {
    // Emptied while windows_ still exists, because the hook's places were built from its order;
    // skipped if no hook was installed here.
    if (windows_) library_store::BookCommands::installLibraryWindowHook({});
}

void CommandMenu::addActions() {
    for (const CommandGroup& group : commands_.menu().get()) {
        for (const CommandItem& item : group.items) {
            auto action = Gio::SimpleAction::create(commandActionName(item.action));
            action->signal_activate().connect([this, id = item.id](const Glib::VariantBase&) {
                // The store belongs to the main executor's jobs; GTK calls between them.
                runAsJobNow(library_.mainExecutor(), [&] { commands_.choose(id); });
            });
            // The action map takes the bare name, the accelerator the full one with its prefix.
            app_.add_action(action);
            app_.set_accel_for_action(item.action, item.accelerator);
        }
    }
}

void CommandMenu::buildMenu() {
    for (const CommandGroup& group : commands_.menu().get()) {
        auto section = Gio::Menu::create();
        for (const CommandItem& item : group.items) section->append(item.title, item.action);
        menu_->append_section(section);
        // Kept at the same index as its group, together with the items it shows, for showItems to
        // compare against.
        sections_.push_back(section);
        shownItems_.push_back(group.items);
    }
}

void CommandMenu::showItems() {
    const std::vector<CommandGroup>& groups = commands_.menu().get();
    for (std::size_t g = 0; g < groups.size() && g < sections_.size(); ++g) {
        const std::vector<CommandItem>& items = groups[g].items;
        for (std::size_t i = 0; i < items.size() && i < shownItems_[g].size(); ++i) {
            const CommandItem& item = items[i];
            if (auto action =
                    std::dynamic_pointer_cast<Gio::SimpleAction>(app_.lookup_action(commandActionName(item.action))))
                action->set_enabled(item.enabled);
            // A menu item's label changes by replacing the item.
            if (shownItems_[g][i].title != item.title) {
                // Removing and inserting at the same position leaves the other items' indexes
                // valid.
                sections_[g]->remove(static_cast<int>(i));
                sections_[g]->insert(static_cast<int>(i), item.title, item.action);
            }
        }
        // Recorded so that the next call compares with what the menu now shows.
        shownItems_[g] = items;
    }
}

}  // namespace quillary::automation
