// The tag manager in the running application, its slot filled as the application entry fills it:
// a book's tag menu in the listing offers "Manage Tags…", and it opens the manager as a sheet.

#include <gtest/gtest.h>

#include <string>

#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/library_views/tag_manager_view.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/support/entry_menu_sheet.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::tag_manager_window_test {
namespace {

TEST(TagManagerWindowTest, TheListingsTagMenuOffersManageTagsAndOpensTheManager) {
    ui::testing::useDisplay();
    catalog::Catalog saved;
    const UUID tagID = *UUID::parse("00000000-0000-4000-8000-000000000101");
    saved.tags = {catalog::BookTag::make(tagID, "Poetry")};
    catalog::Book book =
        catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000001"), "Leaves of Grass", "Walt Whitman",
                              120, {}, catalog::BookFormat::pdf, std::nullopt, FixedClock(Date(7e8)));
    book.tagIDs.insert(tagID);
    saved.books = {book};
    const testing::TemporaryLibraryHome home("quillary-tag-manager-window", saved);
    ShellSlots& slots = shellSlots();
    // As app/shell/main.cpp fills it.
    slots.tagManagerView.fill([](library_store::LibraryStore& library, Dismiss dismiss) {
        return library_views::makeTagManagerView(library, std::move(dismiss));
    });
    installStandIns(slots);

    bool rowShown = false;
    const testing::EntryMenuSheetRun run =
        testing::runEntryMenuSheet({.item = "Manage Tags…",
                                    .closeButton = "done",
                                    .screenshot = "tag-manager-from-listing.png",
                                    .shown = [&](Gtk::Window& sheet) {
                                        Gtk::Widget* manager = ui::testing::findByName(sheet, "tagManager");
                                        if (!manager || !manager->get_mapped()) return false;
                                        rowShown = ui::testing::findByName(sheet, "tagRow") != nullptr;
                                        return rowShown;
                                    }});
    // The slot is the process's: the other tests of this program find it as they left it.
    slots.tagManagerView.fill(nullptr);

    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.timedOut) << "stopped at step " << static_cast<int>(run.step);
    EXPECT_EQ(run.step, testing::EntryMenuSheetRun::Step::done);
    EXPECT_EQ(run.action, "entry.manage-tags");
    EXPECT_TRUE(rowShown);
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::shell::tag_manager_window_test
