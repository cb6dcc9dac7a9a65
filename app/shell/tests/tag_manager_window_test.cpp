// The tag manager in the running application, its slot filled as the application entry fills it:
// a book's tag menu in the listing offers "Manage Tags…", and it opens the manager as a sheet.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/library_views/tag_manager_view.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/support/run_guarded.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::tag_manager_window_test {
namespace {

namespace fs = std::filesystem;

using ui::testing::shownWindowNamed;

// The first entry cell under `root`, depth first.
EntryCell* firstEntryCell(Gtk::Widget& root) {
    if (auto* cell = dynamic_cast<EntryCell*>(&root)) return cell;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (EntryCell* found = firstEntryCell(*child)) return found;
    return nullptr;
}

using ui::testing::menuItemAction;

TEST(TagManagerWindowTest, TheListingsTagMenuOffersManageTagsAndOpensTheManager) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-tag-manager-window");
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
    // As app/shell/main.cpp fills it.
    slots.tagManagerView.fill([](library_store::LibraryStore& library, Dismiss dismiss) {
        return library_views::makeTagManagerView(library, std::move(dismiss));
    });
    installStandIns(slots);

    auto app = QuillaryApp::create();
    // Not the session's one instance: another test program running the application beside this
    // one on the same session bus would otherwise take this run's activation and end it at once.
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    enum class Step { loading, managerShown, managerClosed, done };
    Step step = Step::loading;
    std::string manageAction;
    bool rowShown = false;
    bool timedOut = false;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            switch (step) {
                case Step::loading: {
                    if (!app->scenes() || app->get_windows().empty()) return true;
                    if (!app->scenes()->library().isReady().get()) return true;
                    Gtk::Window* library = app->get_windows().front();
                    EntryCell* cell = firstEntryCell(*library);
                    if (!cell || !cell->get_mapped()) return true;
                    cell->openContextMenu(10, 10);
                    Gtk::PopoverMenu* menu = cell->contextMenu();
                    if (!menu) return true;
                    manageAction = menuItemAction(menu->get_menu_model()->gobj(), "Manage Tags…");
                    // As the item does when picked: the menu's actions sit on the popover.
                    if (!manageAction.empty())
                        gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), manageAction.c_str(), nullptr);
                    menu->popdown();
                    step = manageAction.empty() ? Step::done : Step::managerShown;
                    return true;
                }
                case Step::managerShown: {
                    Gtk::Window* sheet = shownWindowNamed("sheet");
                    if (!sheet) return true;
                    Gtk::Widget* manager = ui::testing::findByName(*sheet, "tagManager");
                    if (!manager || !manager->get_mapped()) return true;
                    if (!ui::testing::findByName(*sheet, "tagRow")) return true;
                    rowShown = true;
                    if (const char* screenshots = std::getenv("QUILLARY_SCREENSHOTS")) {
                        fs::create_directories(screenshots);
                        ui::testing::renderToPNG(*sheet, fs::path(screenshots) / "tag-manager-from-listing.png");
                    }
                    auto* done = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*sheet, "done"));
                    EXPECT_TRUE(done);
                    if (done) g_signal_emit_by_name(done->gobj(), "clicked");
                    step = Step::managerClosed;
                    return true;
                }
                case Step::managerClosed:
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
    // The slot is the process's: the other tests of this program find it as they left it.
    slots.tagManagerView.fill(nullptr);

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut) << "stopped at step " << static_cast<int>(step);
    EXPECT_EQ(step, Step::done);
    EXPECT_EQ(manageAction, "entry.manage-tags");
    EXPECT_TRUE(rowShown);
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillary::shell::tag_manager_window_test
