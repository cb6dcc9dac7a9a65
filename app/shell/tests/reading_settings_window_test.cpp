// The settings form in the running application, its slot filled as the application entry fills
// it: Ctrl+comma's action and the listing's "More" menu open it, "Done" closes it, and a switch
// turned off in it shows at once in the open listing.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/page_turn/reading_settings_panes.h"
#include "app/page_turn/reading_settings_view.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/support/run_guarded.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::reading_settings_window_test {
namespace {

namespace fs = std::filesystem;

// The shown top-level window named `name` (over none but our own), or null.
using ui::testing::shownWindowNamed;

// How many widgets named `name` under `root` are on screen.
int mappedWidgetsNamed(Gtk::Widget& root, const char* name) {
    int count = root.get_mapped() && root.get_name() == name ? 1 : 0;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        count += mappedWidgetsNamed(*child, name);
    return count;
}

// Whether the menu (or a section or submenu in it) holds an item labelled `label` for `action`.
bool menuHoldsItem(GMenuModel* menu, const char* label, const char* action) {
    const int count = g_menu_model_get_n_items(menu);
    for (int i = 0; i < count; ++i) {
        gchar* itemLabel = nullptr;
        gchar* itemAction = nullptr;
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &itemLabel);
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &itemAction);
        const bool found =
            itemLabel && itemAction && std::string(itemLabel) == label && std::string(itemAction) == action;
        g_free(itemLabel);
        g_free(itemAction);
        if (found) return true;
        for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            if (GMenuModel* inner = g_menu_model_get_item_link(menu, i, link)) {
                const bool inside = menuHoldsItem(inner, label, action);
                g_object_unref(inner);
                if (inside) return true;
            }
        }
    }
    return false;
}

void fillReadingSettingsSlotAsTheEntryDoes(ShellSlots& slots) {
    slots.readingSettingsView.fill([](library_store::LibraryStore& library, Dismiss dismiss) {
        return page_turn::makeReadingSettingsView(library, std::move(dismiss));
    });
}

TEST(ReadingSettingsWindowTest, CtrlCommaAndTheMoreMenuOpenSettingsAndItsSwitchesShowAtOnce) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-settings-window");
    // The process's settings and library folder are read on first use: set them first.
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    const fs::path root = folder.path() / "data" / "Quillary";
    {
        catalog::Catalog library;
        const UUID tagID = *UUID::parse("00000000-0000-4000-8000-000000000101");
        library.tags = {catalog::BookTag::make(tagID, "Poetry")};
        catalog::Book book = catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000001"),
                                                   "Leaves of Grass", "Walt Whitman", 120, {}, catalog::BookFormat::pdf,
                                                   std::nullopt, FixedClock(Date(7e8)));
        book.tagIDs.insert(tagID);
        library.books = {book};
        library.normalizeArrangements();
        catalog::CatalogDatabase(root).save(library);
    }
    ShellSlots& slots = shellSlots();
    fillReadingSettingsSlotAsTheEntryDoes(slots);
    // Two panes filled in as their parts would: a plain widget and a group of its own; the sync
    // pane's factory makes nothing and is left out.
    page_turn::ReadingSettingsPanes& panes = page_turn::readingSettingsPanes();
    panes.cloudSync = [](library_store::LibraryStore&, const page_turn::SettingsNavigation&) -> Gtk::Widget* {
        return nullptr;
    };
    panes.storage = [](library_store::LibraryStore&) -> Gtk::Widget* {
        auto* pane = Gtk::make_managed<Gtk::Label>("Storage");
        pane->set_name("storagePane");
        return pane;
    };
    panes.agent = []() -> Gtk::Widget* {
        Gtk::Widget* group = Glib::wrap(adw_preferences_group_new());
        group->set_name("agentPane");
        return group;
    };
    installStandIns(slots);
    const char* screenshots = std::getenv("QUILLARY_SCREENSHOTS");

    auto app = QuillaryApp::create();
    // Not the session's one instance: another test program running the application beside this
    // one on the same session bus would otherwise take this run's activation and end it at once.
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    enum class Step { loading, preferences, preferencesShown, preferencesClosed, sheetShown, tagsHidden, done };
    Step step = Step::loading;
    bool preferencesEnabled = false;
    bool settingsInMoreMenu = false;
    int tagsBefore = 0;
    bool panesShown = false;
    int settingsWidth = 0;
    int settingsHeight = 0;
    int sheetWidth = 0;
    int sheetHeight = 0;
    bool timedOut = false;
    Gtk::Window* library = nullptr;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            switch (step) {
                case Step::loading: {
                    if (!app->scenes() || app->get_windows().empty()) return true;
                    if (!app->scenes()->library().isReady().get()) return true;
                    library = app->get_windows().front();
                    tagsBefore = mappedWidgetsNamed(*library, "tagLine");
                    if (tagsBefore == 0) return true;
                    preferencesEnabled = app->lookup_action("preferences")->get_enabled();
                    app->activate_action("preferences");  // what Ctrl+comma activates
                    step = Step::preferences;
                    return true;
                }
                case Step::preferences: {
                    Gtk::Window* settings = shownWindowNamed("settings");
                    if (!settings || !ui::testing::findByName(*settings, "readingSettings")) return true;
                    if (settings->get_width() == 0) return true;
                    panesShown = ui::testing::findByName(*settings, "storagePane") &&
                                 ui::testing::findByName(*settings, "agentPane");
                    settingsWidth = settings->get_width();
                    settingsHeight = settings->get_height();
                    if (screenshots) {
                        fs::create_directories(screenshots);
                        ui::testing::renderToPNG(*settings, fs::path(screenshots) / "settings-with-library-light.png");
                        adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                                           ADW_COLOR_SCHEME_FORCE_DARK);
                        ui::testing::runFor(std::chrono::milliseconds(100));
                        ui::testing::renderToPNG(*settings, fs::path(screenshots) / "settings-with-library-dark.png");
                        ui::testing::renderToPNG(*library, fs::path(screenshots) / "library-dark.png");
                        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
                    }
                    // Asked again while open: still the one window.
                    app->activate_action("preferences");
                    int shown = 0;
                    for (Gtk::Window* window : Gtk::Window::list_toplevels())
                        shown += window->get_name() == "settings" && window->get_visible() ? 1 : 0;
                    EXPECT_EQ(shown, 1);
                    auto* done = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*settings, "done"));
                    EXPECT_TRUE(done);
                    if (done) done->activate();
                    step = Step::preferencesShown;
                    return true;
                }
                case Step::preferencesShown: {
                    if (shownWindowNamed("settings")) return true;
                    // The "More" menu, made as it opens, holds "Settings".
                    auto* more = dynamic_cast<Gtk::MenuButton*>(ui::testing::findByName(*library, "more-menu"));
                    EXPECT_TRUE(more);
                    if (!more) {
                        step = Step::done;
                        return true;
                    }
                    more->popup();
                    settingsInMoreMenu = menuHoldsItem(more->get_menu_model()->gobj(), "Settings", "listing.settings");
                    more->popdown();
                    gtk_widget_activate_action(GTK_WIDGET(more->gobj()), "listing.settings", nullptr);
                    step = Step::preferencesClosed;
                    return true;
                }
                case Step::preferencesClosed: {
                    Gtk::Window* sheet = shownWindowNamed("sheet");
                    if (!sheet) return true;
                    Gtk::Widget* form = ui::testing::findByName(*sheet, "readingSettings");
                    auto* tags = dynamic_cast<Gtk::Switch*>(ui::testing::findByName(*sheet, "libraryShowsTags"));
                    if (!form || !tags || !form->get_mapped() || sheet->get_width() == 0) return true;
                    sheetWidth = sheet->get_width();
                    sheetHeight = sheet->get_height();
                    if (screenshots)
                        ui::testing::renderToPNG(*sheet, fs::path(screenshots) / "settings-sheet-light.png");
                    tags->set_active(false);  // "Show Tags in Library" off
                    step = Step::sheetShown;
                    return true;
                }
                case Step::sheetShown: {
                    if (mappedWidgetsNamed(*library, "tagLine") != 0) return true;
                    Gtk::Window* sheet = shownWindowNamed("sheet");
                    auto* done = sheet ? dynamic_cast<Gtk::Button*>(ui::testing::findByName(*sheet, "done")) : nullptr;
                    EXPECT_TRUE(done);
                    if (done) done->activate();
                    step = Step::tagsHidden;
                    return true;
                }
                case Step::tagsHidden:
                    if (shownWindowNamed("sheet")) return true;
                    step = Step::done;
                    app->activate_action("quit");
                    return false;
                case Step::done: app->activate_action("quit"); return false;
            }
            return false;
        },
        50);
    const int status = quillary::shell::testing::runGuarded(*app, timedOut);
    poll.disconnect();
    // The slot and the panes are the process's: the other tests of this program find them as
    // they left them.
    slots.readingSettingsView.fill(nullptr);
    panes = {};

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut) << "stopped at step " << static_cast<int>(step);
    EXPECT_EQ(step, Step::done);
    EXPECT_TRUE(preferencesEnabled);
    EXPECT_GT(tagsBefore, 0);
    EXPECT_TRUE(settingsInMoreMenu);
    EXPECT_TRUE(panesShown);
    // Both windows take the form's size: 480 × 840.
    EXPECT_EQ(settingsWidth, 480);
    EXPECT_EQ(settingsHeight, 840);
    EXPECT_EQ(sheetWidth, 480);
    EXPECT_EQ(sheetHeight, 840);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillary::shell::reading_settings_window_test
