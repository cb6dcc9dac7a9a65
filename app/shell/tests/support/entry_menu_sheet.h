#pragma once

// The running application opened on a library of the test's own, for the tests of a sheet that a
// listing entry's menu opens: the library saved in temporary XDG folders, the first entry's menu
// item picked as a person picks it, the sheet waited for, closed by its button, and the
// application quit.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/window.h>

#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/quillary_app.h"
#include "app/shell/tests/support/run_guarded.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::testing {

// `library` saved where the application looks for it: temporary XDG data and config folders,
// named in the environment while this lives.
class TemporaryLibraryHome {
public:
    TemporaryLibraryHome(std::string_view prefix, catalog::Catalog library) : folder_(prefix) {
        setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        library.normalizeArrangements();
        catalog::CatalogDatabase(folder_.path() / "data" / "Quillary").save(library);
    }
    ~TemporaryLibraryHome() {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
    }
    TemporaryLibraryHome(const TemporaryLibraryHome&) = delete;
    TemporaryLibraryHome& operator=(const TemporaryLibraryHome&) = delete;

private:
    test_support::TemporaryFolder folder_;
};

// The first entry cell under `root`, depth first.
inline EntryCell* firstEntryCell(Gtk::Widget& root) {
    if (auto* cell = dynamic_cast<EntryCell*>(&root)) return cell;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (EntryCell* found = firstEntryCell(*child)) return found;
    return nullptr;
}

// The sheet a test opens from the first entry's menu.
struct EntryMenuSheet {
    std::string item;         // the menu item's label
    std::string closeButton;  // the name of the sheet's button that closes it
    std::string screenshot;   // the sheet's picture under QUILLARY_SCREENSHOTS, when that is set
    // Called with the shown sheet until it answers true: false while the sheet does not show yet
    // what the test waits for.
    std::function<bool(Gtk::Window& sheet)> shown;
};

struct EntryMenuSheetRun {
    enum class Step { loading, sheetShown, sheetClosed, done };
    int status = -1;
    bool timedOut = false;
    Step step = Step::loading;  // where the run stopped: done when it went all the way
    std::string action;         // the picked item's action; "" when the menu had no such item
};

// Runs the application (not the session's one instance: other test programs run it beside this
// one on the same session bus) through `sheet`, polling every 50 ms.
inline EntryMenuSheetRun runEntryMenuSheet(const EntryMenuSheet& sheet) {
    using Step = EntryMenuSheetRun::Step;
    auto app = QuillaryApp::create();
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    EntryMenuSheetRun run;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            switch (run.step) {
                case Step::loading: {
                    if (!app->scenes() || app->get_windows().empty()) return true;
                    if (!app->scenes()->library().isReady().get()) return true;
                    EntryCell* cell = firstEntryCell(*app->get_windows().front());
                    if (!cell || !cell->get_mapped()) return true;
                    cell->openContextMenu(10, 10);
                    Gtk::PopoverMenu* menu = cell->contextMenu();
                    if (!menu) return true;
                    run.action = ui::testing::menuItemAction(menu->get_menu_model()->gobj(), sheet.item);
                    // As the item does when picked: the menu's actions sit on the popover.
                    if (!run.action.empty())
                        gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), run.action.c_str(), nullptr);
                    menu->popdown();
                    run.step = run.action.empty() ? Step::done : Step::sheetShown;
                    return true;
                }
                case Step::sheetShown: {
                    Gtk::Window* shown = ui::testing::shownWindowNamed("sheet");
                    if (!shown || !sheet.shown(*shown)) return true;
                    if (const char* screenshots = std::getenv("QUILLARY_SCREENSHOTS")) {
                        std::filesystem::create_directories(screenshots);
                        ui::testing::renderToPNG(*shown, std::filesystem::path(screenshots) / sheet.screenshot);
                    }
                    auto* close = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*shown, sheet.closeButton));
                    EXPECT_TRUE(close) << sheet.closeButton;
                    if (close) g_signal_emit_by_name(close->gobj(), "clicked");
                    run.step = Step::sheetClosed;
                    return true;
                }
                case Step::sheetClosed:
                    if (ui::testing::shownWindowNamed("sheet")) return true;
                    run.step = Step::done;
                    app->activate_action("quit");
                    return false;
                case Step::done: app->activate_action("quit"); return false;
            }
            return false;
        },
        50);
    run.status = runGuarded(*app, run.timedOut);
    poll.disconnect();
    return run;
}

}  // namespace quillary::shell::testing
