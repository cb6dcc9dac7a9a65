// An entry's menu with the download view provided: the control sits in the menu as its own child,
// and its removal request opens the listing's own "Remove Download?" confirmation.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <gtkmm/button.h>
#include <gtkmm/popovermenu.h>

#include "app/shell/listing/model/entry_menu.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/shell/listing/view/tests/listing_window.h"

namespace quillary::shell::testing {
namespace {

using namespace std::chrono_literals;

// Follows one removal request from a menu to a dialog. Three books go into a listing, the window
// shows it with a fake view factory, and the first cell found by walking the widget tree opens its
// menu. The factory's button keeps the callback it was handed, so a click travels through that
// callback into the listing's state and from there to an alert window. The steps that need the
// main loop to turn are awaited with runUntil before anything reads their result.
EntryCell* firstCell(Gtk::Widget& root) {
    if (auto* cell = dynamic_cast<EntryCell*>(&root)) return cell;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (EntryCell* found = firstCell(*child)) return found;
    return nullptr;
}

// The toplevel list covers the whole process, so a window has to match by name, visibility and
// parent. A hidden alert still on the list counts as gone, which lets the same call serve the wait
// for opening and the wait for closing.
Gtk::Window* shownAlert(Gtk::Window* over) {
    for (Gtk::Window* each : Gtk::Window::list_toplevels())
        if (each->get_name().raw() == "alert" && each->get_visible() && each->get_transient_for() == over) return each;
    return nullptr;
}

class ListingDownloadMenuTest : public ListingWindowTest {};

TEST_F(ListingDownloadMenuTest, TheEntryMenuHoldsTheDownloadControlAndItsRemovalAsksTheListing) {
    catalog::Catalog library;
    for (int n = 1; n <= 3; ++n) library.addBook(listingBook(n));
    library.normalizeArrangements();
    BookListing& listing = listingOver(library);

    // A stand-in for the download view: its press asks for the removal as the real one does
    // when its file is here.
    std::vector<UUID> made;
    ListingViews views;
    views.downloadButton = [&](const catalog::Book& book, library_store::LibraryStore&,
                               std::function<void(const catalog::Book&)> requestRemoval) -> Gtk::Widget* {
        made.push_back(book.id);
        auto* button = Gtk::make_managed<Gtk::Button>("Remove Download");
        // The book is copied into the handler because the click comes after the factory has
        // returned, when the reference it was given may no longer be valid.
        button->signal_clicked().connect([book, requestRemoval] { requestRemoval(book); });
        return button;
    };
    host_.show(listing, {.title = "Library", .width = 760, .height = 600, .views = views});
    ASSERT_TRUE(ui::testing::runUntil([&] { return host_.widget->body().boundRows() > 0; }));
    EntryCell* cell = firstCell(*host_.widget);
    ASSERT_NE(cell, nullptr);

    cell->openContextMenu(10, 10);
    ASSERT_TRUE(ui::testing::runUntil([&] { return cell->contextMenu() && cell->contextMenu()->get_mapped(); }));
    ui::testing::runFor(100ms);
    ASSERT_TRUE(cell->shownMenu());
    const std::vector<ListingMenuItem::Kind> kinds = cell->shownMenu()->content.kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), ListingMenuItem::Kind::download), kinds.end());
    // The factory ran once for the one open menu. A second entry would mean that the menu was
    // built twice or that other cells had asked for a control too.
    ASSERT_EQ(made.size(), 1u);
    auto* control = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*cell->contextMenu(), "entry-menu-download"));
    ASSERT_NE(control, nullptr) << "the control is the menu's custom child";
    EXPECT_TRUE(control->get_mapped());
    screenshot(*host_.window, "listing-download-menu.png");

    // The click is emitted inside a main executor job, and runReady() then runs what it queued,
    // before the listing's state is read.
    onMain([&] { g_signal_emit_by_name(control->gobj(), "clicked"); });
    main_.runReady();
    EXPECT_TRUE(listing.removingDownload.has_value());
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownAlert(host_.window) != nullptr; }));
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(shownAlert(host_.window)->gobj())),
                 "Remove Download?");
    EXPECT_TRUE(ui::testing::runUntil([&] { return !cell->contextMenu()->get_mapped(); })) << "the menu closed";
    screenshot(*shownAlert(host_.window), "listing-remove-download-alert.png");
    gtk_window_close(shownAlert(host_.window)->gobj());
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownAlert(host_.window) == nullptr; }));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::shell::testing
