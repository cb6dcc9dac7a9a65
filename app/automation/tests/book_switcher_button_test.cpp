// The open-book switcher's widget under a virtual display, over a real store of 300 books: hidden
// without two books, the open book's row centred on first showing, its selected state and check
// mark, and choosing the open book closing the popover only. QUILLARY_TEST_SCREENSHOTS names the
// folder of the open switcher's screenshot.

#include "app/automation/book_switcher_button.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/listview.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "app/shell/tests/shell_fixture.h"
#include "platform/ui/lookup_names.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::automation::book_switcher_button_test {
namespace {

using shell::testing::shellTestBook;
using shell::testing::shellTestID;

// The row button holding `widget`.
Gtk::Widget* switcherRowOf(Gtk::Widget* widget) {
    while (widget && ui::lookupName(*widget) != "bookSwitcherRow") widget = widget->get_parent();
    return widget;
}

class BookSwitcherButtonTest : public shell::testing::ShellStoreFixture {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        if (window_) window_->destroy();
        window_.reset();
        ui::testing::runFor(std::chrono::milliseconds(20));
        ShellStoreFixture::TearDown();
    }

    library_store::LibraryStore& storeOf(int count) {
        catalog::Catalog library;
        for (int n = 1; n <= count; ++n) {
            catalog::Book book = shellTestBook(n, "Book number " + std::to_string(n));
            if (n % 7 == 0) book.author.clear();
            library.books.push_back(book);
        }
        return loadedStore(library);
    }
    BookSwitching switchingOver(int count, int current, std::vector<UUID>& opened) {
        std::vector<UUID> order;
        for (int n = 1; n <= count; ++n) order.push_back(shellTestID(n));
        BookSwitching switching;
        switching.route = catalog::BookRoute(shellTestID(current), order, [](const UUID&) { return true; });
        switching.open = [&opened](const UUID& id) { opened.push_back(id); };
        return switching;
    }
    BookSwitcherButton& shownIn(library_store::LibraryStore& store, const UUID& current, BookSwitching switching) {
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(800, 700);
        auto* header = Gtk::make_managed<Gtk::HeaderBar>();
        auto* button = Gtk::make_managed<BookSwitcherButton>(store, current, switching);
        header->pack_start(*button);
        // Another test's window taking the focus on a shared display would close the popover.
        button->switcherPopover().set_autohide(false);
        window_->set_titlebar(*header);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return window_->get_mapped(); }));
        return *button;
    }

    std::unique_ptr<Gtk::Window> window_;
};

TEST_F(BookSwitcherButtonTest, OneBookOrNoOpenActionShowsNoButton) {
    library_store::LibraryStore& store = storeOf(3);
    std::vector<UUID> opened;
    BookSwitching one = switchingOver(1, 1, opened);
    BookSwitcherButton& single = shownIn(store, shellTestID(1), one);
    EXPECT_FALSE(single.get_visible());
    BookSwitching withoutOpen = switchingOver(3, 1, opened);
    withoutOpen.open.reset();
    auto* button = Gtk::make_managed<BookSwitcherButton>(store, shellTestID(1), withoutOpen);
    EXPECT_FALSE(button->get_visible());
    g_object_ref_sink(button->gobj());
    g_object_unref(button->gobj());
}

TEST_F(BookSwitcherButtonTest, ALongListOpensWithTheOpenBookCentred) {
    library_store::LibraryStore& store = storeOf(300);
    std::vector<UUID> opened;
    BookSwitcherButton& button = shownIn(store, shellTestID(200), switchingOver(300, 200, opened));
    EXPECT_TRUE(button.get_visible());
    EXPECT_EQ(button.get_name(), "readerBookSwitcher");
    EXPECT_EQ(button.rows().size(), 300u);

    button.model().show();
    ASSERT_TRUE(ui::testing::runUntil([&] { return button.hasCentred(); }));
    Gtk::ScrolledWindow& scroller = button.scroller();
    Gtk::Widget* check = nullptr;
    ASSERT_TRUE(ui::testing::runUntil([&] {
        check = ui::testing::findByName(scroller, "bookSwitcherCheck");
        return check && check->get_mapped() && switcherRowOf(check) && switcherRowOf(check)->get_height() > 0;
    }));
    Gtk::Widget* row = switcherRowOf(check);
    EXPECT_EQ(scroller.get_width(), BookSwitcherButton::popoverWidth);
    EXPECT_EQ(scroller.get_height(), BookSwitcherButton::popoverHeight);
    // Row 200's centre within one row height of the viewport's centre.
    double x = 0, y = 0;
    ASSERT_TRUE(
        gtk_widget_translate_coordinates(row->gobj(), GTK_WIDGET(scroller.gobj()), 0, row->get_height() / 2.0, &x, &y));
    const double rowHeight = row->get_height();
    EXPECT_NEAR(y, scroller.get_height() / 2.0, rowHeight) << "row height " << rowHeight;
    // The list's own row holds the button; rows follow each other at one pitch.
    Gtk::Widget* listRow = row->get_parent()->get_parent();
    Gtk::Widget* following = listRow->get_next_sibling();
    ASSERT_NE(following, nullptr);
    double rowY = 0, followingY = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(listRow->gobj(), GTK_WIDGET(scroller.gobj()), 0, 0, &x, &rowY));
    ASSERT_TRUE(
        gtk_widget_translate_coordinates(following->gobj(), GTK_WIDGET(scroller.gobj()), 0, 0, &x, &followingY));
    const double pitch = followingY - rowY;
    EXPECT_GE(pitch, rowHeight);
    const Glib::RefPtr<Gtk::Adjustment> adjustment = scroller.get_vadjustment();
    EXPECT_NEAR(adjustment->get_value() + adjustment->get_page_size() / 2, 199.5 * pitch, pitch);

    // The open book's row is the selected one and the only one with a check mark.
    EXPECT_TRUE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(row->gobj()), GTK_ACCESSIBLE_STATE_SELECTED));
    EXPECT_EQ(ui::testing::findByName(*following, "bookSwitcherCheck"), nullptr);
    EXPECT_FALSE(gtk_test_accessible_has_state(
        GTK_ACCESSIBLE(ui::testing::findByName(*following, "bookSwitcherRow")->gobj()), GTK_ACCESSIBLE_STATE_SELECTED));

    if (const char* shots = std::getenv("QUILLARY_TEST_SCREENSHOTS")) {
        EXPECT_TRUE(
            ui::testing::renderToPNG(button.switcherPopover(), std::filesystem::path(shots) / "book-switcher.png"));
    }

    // Choosing the open book closes the popover and opens nothing.
    static_cast<Gtk::Button*>(row)->activate();
    ui::testing::runUntil([&] { return !button.switcherPopover().get_visible(); });
    EXPECT_FALSE(button.switcherPopover().get_visible());
    EXPECT_FALSE(button.model().shown.get());
    EXPECT_TRUE(opened.empty());
}

TEST_F(BookSwitcherButtonTest, ChoosingAnotherRowOpensItAndADeletedBookLeavesTheList) {
    library_store::LibraryStore& store = storeOf(5);
    std::vector<UUID> opened;
    BookSwitcherButton& button = shownIn(store, shellTestID(2), switchingOver(5, 2, opened));
    // Book 3 is deleted while the reader is open.
    onMain([&] {
        store.modifyCatalog([](catalog::Catalog& library) { library.books.erase(library.books.begin() + 2); });
    });
    std::vector<UUID> listed;
    for (const BookSwitcherRow& row : button.rows()) listed.push_back(row.id());
    EXPECT_EQ(listed, (std::vector<UUID>{shellTestID(1), shellTestID(2), shellTestID(4), shellTestID(5)}));

    button.model().show();
    Gtk::Widget* rowWidget = nullptr;
    ASSERT_TRUE(ui::testing::runUntil([&] {
        rowWidget = ui::testing::findByName(button.scroller(), "bookSwitcherRow");
        return rowWidget && rowWidget->get_mapped();
    }));
    // The first row is book 1.
    static_cast<Gtk::Button*>(rowWidget)->activate();
    ui::testing::runUntil([&] { return !button.switcherPopover().get_visible(); });
    EXPECT_FALSE(button.model().shown.get());
    EXPECT_EQ(opened, std::vector<UUID>{shellTestID(1)});
}

}  // namespace
}  // namespace quillary::automation::book_switcher_button_test
