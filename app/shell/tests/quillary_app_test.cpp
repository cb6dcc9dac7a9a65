// The application object itself, run in this test program: the store it makes on the XDG data
// folder, its accelerators, and a flag set from the sidebar's menu followed at once by the quit
// action (what Ctrl+Q activates) ending up in the library file.

#include "app/shell/quillary_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <glibmm/main.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/support/run_guarded.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::quillary_app_test {
namespace {

namespace fs = std::filesystem;

catalog::Shelf quillaryAppTestShelf(const char* id, const char* title) {
    catalog::Shelf shelf;
    shelf.id = *UUID::parse(id);
    shelf.title = title;
    return shelf;
}

TEST(QuillaryApp, AFlagFromTheSidebarMenuAndQuitAtOnceIsInTheLibraryFile) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-app");
    // The process's settings and library folder are read on first use: set them first.
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    const fs::path root = folder.path() / "data" / "Quillary";
    {
        catalog::Catalog library;
        library.shelves = {quillaryAppTestShelf("00000000-0000-4000-8000-000000000001", "Essays"),
                           quillaryAppTestShelf("00000000-0000-4000-8000-000000000002", "Poetry")};
        library.normalizeArrangements();
        catalog::CatalogDatabase(root).save(library);
    }
    installStandIns(shellSlots());

    auto app = QuillaryApp::create();
    // Not the session's one instance: another test program running the application beside this
    // one on the same session bus would otherwise take this run's activation and end it at once.
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    bool flagged = false;
    bool timedOut = false;
    std::vector<Glib::ustring> quitAccels;
    std::vector<Glib::ustring> preferencesAccels;
    bool preferencesEnabled = true;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            if (!app->scenes() || app->get_windows().empty()) return true;
            if (!app->scenes()->library().isReady().get()) return true;
            Gtk::Widget* row = ui::testing::findByName(*app->get_windows().front(), "sidebar-collection");
            if (!row) return true;
            quitAccels = app->get_accels_for_action("app.quit");
            preferencesAccels = app->get_accels_for_action("app.preferences");
            preferencesEnabled = app->lookup_action("preferences")->get_enabled();
            EXPECT_EQ(app->scenes()->library().root(), root);
            // The first collection's "Flag Collection", then Ctrl+Q in the same turn.
            flagged = gtk_widget_activate_action(row->gobj(), "row.flag", nullptr);
            app->activate_action("quit");
            return false;
        },
        50);
    const int status = quillary::shell::testing::runGuarded(*app, timedOut);
    poll.disconnect();

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(flagged);
    EXPECT_EQ(quitAccels, std::vector<Glib::ustring>{"<Control>q"});
    EXPECT_EQ(preferencesAccels, std::vector<Glib::ustring>{"<Control>comma"});
    EXPECT_FALSE(preferencesEnabled);  // no settings view fills its slot yet
    // run() returned: the save of the quit has finished. The restarted library holds the flag.
    catalog::Catalog stored = catalog::CatalogDatabase(root).load();
    ASSERT_EQ(stored.shelves.size(), 2u);
    EXPECT_TRUE(stored.shelves[0].isFlagged);
    EXPECT_FALSE(stored.shelves[1].isFlagged);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillary::shell::quillary_app_test
