// The book details form in the running application, its slot filled as the application entry
// fills it: a listing entry's menu offers "Book Details", and it opens the form as a sheet.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/library_views/book_details_view.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/support/entry_menu_sheet.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::book_details_shell_test {
namespace {

TEST(BookDetailsShellTest, TheEntryMenuOffersBookDetailsAndOpensTheForm) {
    ui::testing::useDisplay();
    catalog::Catalog saved;
    saved.books = {catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000001"), "Leaves of Grass",
                                         "Walt Whitman", 120, {}, catalog::BookFormat::pdf, std::nullopt,
                                         FixedClock(Date(7e8)))};
    const testing::TemporaryLibraryHome home("quillary-book-details-window", saved);
    ShellSlots& slots = shellSlots();
    // As app/shell/main.cpp fills it (without the automation's share control).
    slots.bookDetailsView.fill([](const catalog::Book& book, library_store::LibraryStore& library, Dismiss dismiss) {
        return library_views::makeBookDetailsView(book, library, std::move(dismiss), nullptr);
    });
    installStandIns(slots);

    std::string shownTitle;
    int sheetWidth = 0, sheetHeight = 0;
    const testing::EntryMenuSheetRun run = testing::runEntryMenuSheet(
        {.item = "Book Details",
         .closeButton = "cancel",
         .screenshot = "book-details-from-listing.png",
         .shown = [&](Gtk::Window& sheet) {
             auto* form = dynamic_cast<library_views::BookDetailsView*>(ui::testing::findByName(sheet, "bookDetails"));
             if (!form || !form->get_mapped() || form->get_width() == 0) return false;
             shownTitle = form->model()->book.get().title;
             // The form's own width, and the sheet's height as asked for (its default size also
             // counts the window's client-side frame in width).
             int defaultWidth = 0;
             sheet.get_default_size(defaultWidth, sheetHeight);
             sheetWidth = form->get_width();
             return true;
         }});
    // The slot is the process's: the other tests of this program find it as they left it.
    slots.bookDetailsView.fill(nullptr);

    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.timedOut) << "stopped at step " << static_cast<int>(run.step);
    EXPECT_EQ(run.step, testing::EntryMenuSheetRun::Step::done);
    EXPECT_EQ(run.action, "entry.book-details");
    EXPECT_EQ(shownTitle, "Leaves of Grass");
    EXPECT_EQ(sheetWidth, 480);
    EXPECT_EQ(sheetHeight, 720);
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::shell::book_details_shell_test
