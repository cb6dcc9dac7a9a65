// The book details form in the running application, its slot filled as the application entry
// fills it: a listing entry's menu offers "Book Details", and it opens the form as a sheet.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/library_views/book_details_view.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/support/run_guarded.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::book_details_shell_test {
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

TEST(BookDetailsShellTest, TheEntryMenuOffersBookDetailsAndOpensTheForm) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-book-details-window");
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    const fs::path root = folder.path() / "data" / "Quillary";
    {
        catalog::Catalog library;
        library.books = {catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000001"), "Leaves of Grass",
                                               "Walt Whitman", 120, {}, catalog::BookFormat::pdf, std::nullopt,
                                               FixedClock(Date(7e8)))};
        library.normalizeArrangements();
        catalog::CatalogDatabase(root).save(library);
    }
    ShellSlots& slots = shellSlots();
    // As app/shell/main.cpp fills it (without the automation's share control).
    slots.bookDetailsView.fill([](const catalog::Book& book, library_store::LibraryStore& library, Dismiss dismiss) {
        return library_views::makeBookDetailsView(book, library, std::move(dismiss), nullptr);
    });
    installStandIns(slots);

    auto app = QuillaryApp::create();
    // Not the session's one instance: other test programs run the application beside this one.
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    enum class Step { loading, formShown, formClosed, done };
    Step step = Step::loading;
    std::string detailsAction, shownTitle;
    int sheetWidth = 0, sheetHeight = 0;
    bool timedOut = false;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            switch (step) {
                case Step::loading: {
                    if (!app->scenes() || app->get_windows().empty()) return true;
                    if (!app->scenes()->library().isReady().get()) return true;
                    EntryCell* cell = firstEntryCell(*app->get_windows().front());
                    if (!cell || !cell->get_mapped()) return true;
                    cell->openContextMenu(10, 10);
                    Gtk::PopoverMenu* menu = cell->contextMenu();
                    if (!menu) return true;
                    detailsAction = menuItemAction(menu->get_menu_model()->gobj(), "Book Details");
                    // As the item does when picked: the menu's actions sit on the popover.
                    if (!detailsAction.empty())
                        gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), detailsAction.c_str(), nullptr);
                    menu->popdown();
                    step = detailsAction.empty() ? Step::done : Step::formShown;
                    return true;
                }
                case Step::formShown: {
                    Gtk::Window* sheet = shownWindowNamed("sheet");
                    if (!sheet) return true;
                    auto* form =
                        dynamic_cast<library_views::BookDetailsView*>(ui::testing::findByName(*sheet, "bookDetails"));
                    if (!form || !form->get_mapped() || form->get_width() == 0) return true;
                    shownTitle = form->model()->book.get().title;
                    // The form's own width, and the sheet's height as asked for (its default size
                    // also counts the window's client-side frame in width).
                    int defaultWidth = 0;
                    sheet->get_default_size(defaultWidth, sheetHeight);
                    sheetWidth = form->get_width();
                    if (const char* screenshots = std::getenv("QUILLARY_SCREENSHOTS")) {
                        fs::create_directories(screenshots);
                        ui::testing::renderToPNG(*sheet, fs::path(screenshots) / "book-details-from-listing.png");
                    }
                    auto* cancel = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*sheet, "cancel"));
                    EXPECT_TRUE(cancel);
                    if (cancel) g_signal_emit_by_name(cancel->gobj(), "clicked");
                    step = Step::formClosed;
                    return true;
                }
                case Step::formClosed:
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
    slots.bookDetailsView.fill(nullptr);

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut) << "stopped at step " << static_cast<int>(step);
    EXPECT_EQ(step, Step::done);
    EXPECT_EQ(detailsAction, "entry.book-details");
    EXPECT_EQ(shownTitle, "Leaves of Grass");
    EXPECT_EQ(sheetWidth, 480);
    EXPECT_EQ(sheetHeight, 720);
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillary::shell::book_details_shell_test
