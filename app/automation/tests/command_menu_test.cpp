// The menu commands on the real QuillaryApp under a virtual display: the six accelerators, the
// sections of the application's menu model, the library window's primary-menu button showing it,
// the search item's label following a value published on the real window, and a screenshot of
// the open primary menu (QUILLARY_TEST_SCREENSHOTS names the folder).

#include "app/automation/command_menu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include "app/library_store/book_commands.h"
#include "app/library_store/library_store.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/support/run_guarded.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::automation::command_menu_test {
namespace {

// The labels and actions of a menu model, section by section.
std::vector<std::vector<std::string>> commandMenuSections(GMenuModel* menu) {
    std::vector<std::vector<std::string>> sections;
    for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
        GMenuModel* section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
        std::vector<std::string> items;
        for (int i = 0; section && i < g_menu_model_get_n_items(section); ++i) {
            char* label = nullptr;
            char* action = nullptr;
            g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
            items.push_back(std::string(label ? label : "") + " " + (action ? action : ""));
            g_free(label);
            g_free(action);
        }
        if (section) g_object_unref(section);
        sections.push_back(items);
    }
    return sections;
}

TEST(CommandMenu, TheQuillaryAppRegistersTheCommandsAndShowsThemInThePrimaryMenu) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-commands");
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    shell::ShellSlots& slots = shell::shellSlots();
    // As the application entry fills it.
    slots.bookCommands.fill(
        [](Gtk::Application& app, library_store::LibraryStore& library) { CommandMenu::install(app, library); });
    shell::installStandIns(slots);

    auto app = shell::QuillaryApp::create();
    // Not the session's one instance: another test program running the application on the same
    // session bus would otherwise take this run's activation and end it at once.
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    bool checked = false;
    bool timedOut = false;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            if (!app->scenes() || app->get_windows().empty()) return true;
            if (!app->scenes()->library().isReady().get()) return true;
            Gtk::Window& window = *app->get_windows().front();
            auto* primary = dynamic_cast<Gtk::MenuButton*>(ui::testing::findByName(window, "libraryPrimaryMenu"));
            if (!primary || !window.get_mapped()) return true;

            const std::vector<std::pair<std::string, std::string>> accelerators = {
                {"app.add-books", "<Control>o"},
                {"app.print", "<Control>p"},
                {"app.search", "<Control>f"},
                {"app.previous-book", "<Alt><Control>bracketleft"},
                {"app.next-book", "<Alt><Control>bracketright"},
                {"app.back-to-library", "<Control>bracketleft"},
            };
            for (const auto& [action, accelerator] : accelerators) {
                std::vector<Glib::ustring> registered = app->get_accels_for_action(action);
                EXPECT_EQ(registered.size(), 1u) << action;
                if (registered.empty()) continue;
                // GTK writes accelerators in its own order of modifiers.
                guint key = 0, expectedKey = 0;
                GdkModifierType mods{}, expectedMods{};
                gtk_accelerator_parse(registered.front().c_str(), &key, &mods);
                gtk_accelerator_parse(accelerator.c_str(), &expectedKey, &expectedMods);
                EXPECT_EQ(key, expectedKey) << action;
                EXPECT_EQ(mods, expectedMods) << action;
            }

            GMenuModel* menubar = gtk_application_get_menubar(app->gobj());
            EXPECT_NE(menubar, nullptr);
            if (menubar) {
                using Sections = std::vector<std::vector<std::string>>;
                EXPECT_EQ(commandMenuSections(menubar),
                          (Sections{{"Add Books… app.add-books"},
                                    {"Print… app.print"},
                                    {"Search Books app.search"},
                                    {"Previous Book app.previous-book", "Next Book app.next-book",
                                     "Back to Library app.back-to-library"}}));
            }
            EXPECT_TRUE(primary->get_visible());
            EXPECT_EQ(gtk_menu_button_get_menu_model(primary->gobj()), menubar);
            EXPECT_FALSE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(window.gobj())));
            // The list publishes its search: enabled; Print has nothing to print.
            EXPECT_TRUE(app->lookup_action("search")->get_enabled());
            EXPECT_FALSE(app->lookup_action("print")->get_enabled());
            EXPECT_TRUE(app->lookup_action("add-books")->get_enabled());

            // What a reader would publish, on the real window: the search in the book over the
            // list, printing and book switching; the actions run through the application's.
            const std::optional<FindInList> published = ui::FocusedValues::shared().value<FindInList>(findInListKey);
            std::vector<std::string> calls;
            FindInList list;
            list.focus = [&] { calls.push_back("focusList"); };
            list.bookOpen = true;
            ui::FocusedValues::shared().publish(window, findInListKey, std::any(list));
            FindInBook book;
            book.open = [&] { calls.push_back("openBookSearch"); };
            ui::FocusedValues::shared().publish(window, findInBookKey, std::any(book));
            ui::FocusedValues::shared().publish(window, printBookKey,
                                                std::any(PrintBook([&] { calls.push_back("print"); })));
            BookSwitching switching;
            switching.next = [&] { calls.push_back("next"); };
            switching.close = [&] { calls.push_back("close"); };
            ui::FocusedValues::shared().publish(window, bookSwitchingKey, std::any(switching));
            if (menubar) {
                EXPECT_EQ(commandMenuSections(menubar)[2], std::vector<std::string>{"Search in Book… app.search"});
            }
            EXPECT_TRUE(app->lookup_action("print")->get_enabled());
            EXPECT_FALSE(app->lookup_action("previous-book")->get_enabled());
            EXPECT_TRUE(app->lookup_action("next-book")->get_enabled());
            for (const char* action : {"search", "print", "previous-book", "next-book", "back-to-library"})
                app->activate_action(action);
            EXPECT_EQ(calls, (std::vector<std::string>{"openBookSearch", "print", "next", "close"}));

            // The reader went: the list's own values again.
            for (std::string_view key : {findInBookKey, printBookKey, bookSwitchingKey})
                ui::FocusedValues::shared().publish(window, key, std::any());
            ui::FocusedValues::shared().publish(window, findInListKey, published ? std::any(*published) : std::any());
            EXPECT_FALSE(app->lookup_action("print")->get_enabled());
            EXPECT_FALSE(app->lookup_action("next-book")->get_enabled());
            if (menubar) {
                EXPECT_EQ(commandMenuSections(menubar)[2], std::vector<std::string>{"Search Books app.search"});
            }

            // The store's hook is installed: with the library window on screen it opens nothing.
            const std::size_t windows = app->get_windows().size();
            EXPECT_TRUE(library_store::BookCommands::callLibraryWindowHook());
            EXPECT_EQ(app->get_windows().size(), windows);

            // The open primary menu, for the record.
            if (const char* shots = std::getenv("QUILLARY_TEST_SCREENSHOTS")) {
                primary->popup();
                if (Gtk::Popover* popover = primary->get_popover()) {
                    EXPECT_TRUE(ui::testing::renderToPNG(*popover, std::filesystem::path(shots) / "primary-menu.png"));
                    EXPECT_TRUE(ui::testing::renderToPNG(window, std::filesystem::path(shots) / "library-window.png"));
                    primary->popdown();
                }
            }
            checked = true;
            app->activate_action("quit");
            return false;
        },
        50);
    quillary::shell::testing::runGuarded(*app, timedOut);
    poll.disconnect();
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(checked);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillary::automation::command_menu_test
