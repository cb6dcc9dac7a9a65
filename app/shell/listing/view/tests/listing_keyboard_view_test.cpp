// The keyboard in the listing's cells, on screen: Tab into and out of the body, the arrow keys
// across row ends and section headers, the focus kept through regrouping and rebinding, Enter and
// Space, the Menu key and Shift+F10, and what the cells tell assistive technologies. Keys reach
// the body's key controller as its signal (Xvfb has no synthetic input).

#include <gtest/gtest.h>

#include <adwaita.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <string_view>

#include "app/shell/listing/model/listing_selection.h"
#include "app/shell/listing/model/tests/listing_fixture.h"
#include "app/shell/listing/view/book_listing_widget.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/shell/listing/view/tests/listing_window.h"
#include "app/widgets/model/stack_title.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::testing {
namespace {

using namespace std::chrono_literals;

class ListingKeyboardView : public ListingWindowTest {
protected:
    // In reading order: A (Acorn, Alder, Aspen), B (Beech, Birch, Bramble, Broom, Buckthorn), C
    // (a stack of Cedar and Cypress), books 1 to 10.
    BookListing& library() {
        catalog::Catalog library;
        const char* titles[] = {"Acorn",   "Alder", "Aspen",     "Beech", "Birch",
                                "Bramble", "Broom", "Buckthorn", "Cedar", "Cypress"};
        for (int n = 1; n <= 10; ++n) library.addBook(listingBook(n, titles[n - 1]));
        library.normalizeArrangements();
        library.setSortOrder(catalog::BookSortOrder::reading, std::nullopt, false);
        stack_ = *library.createStack({listingBookID(9), listingBookID(10)}, std::nullopt);
        BookListing& listing = listingOver(library);
        listing.showsCovers = true;
        return listing;
    }

    ListingBody& show(BookListing& listing, int width = 760, int height = 900) {
        host_.show(listing, {.title = "Library", .width = width, .height = height});
        ListingBody& body = host_.widget->body();
        EXPECT_TRUE(ui::testing::runUntil([&] { return body.boundRows() > 0; }));
        ui::testing::runFor(200ms);
        return body;
    }

    ListingBody& body() { return host_.widget->body(); }

    // A key as the window would deliver it to the body's controller, then the loop a moment.
    bool press(guint keyval, GdkModifierType state = GdkModifierType(0)) {
        gboolean handled = FALSE;
        g_signal_emit_by_name(body().keyboard().keyController(), "key-pressed", keyval, 0u, state, &handled);
        ui::testing::runFor(60ms);
        return handled;
    }

    // Runs the loop as a job of the store's main executor, then the store's follow-ups, so that
    // activations and menu items (jobs) reach the store.
    void pump(std::chrono::milliseconds duration = 100ms) {
        onMain([&] { ui::testing::runFor(duration); });
        main_.runReady();
        ui::testing::runFor(60ms);
    }

    // Tab from the header bar's "More" button until the focus is in the body, as the window moves it.
    bool tabIntoBody() {
        GtkWidget* window = GTK_WIDGET(host_.window->gobj());
        if (!host_.widget->moreMenuButton().grab_focus()) return false;
        for (int tab = 0; tab < 6; ++tab) {
            if (!gtk_widget_child_focus(window, GTK_DIR_TAB_FORWARD)) return false;
            if (focus() && gtk_widget_is_ancestor(focus(), body().listView())) return true;
        }
        return false;
    }

    GtkWidget* focus() const { return gtk_root_get_focus(GTK_ROOT(host_.window->gobj())); }

    // The book (or stack) the focused cell shows: its number, 0 for the stack, -1 for none.
    int focusedBook() {
        EntryCell* cell = body().keyboard().focusedCell();
        if (!cell || GTK_WIDGET(cell->gobj()) != focus()) return -1;
        if (cell->entry().id == stack_) return 0;
        for (int n = 1; n <= 10; ++n) {
            if (cell->entry().id == listingBookID(n)) return n;
        }
        return -1;
    }

    // The book at a place of the rows (0 for the stack).
    int bookAt(std::size_t row, std::size_t column) {
        const ListingRow& shown = body().rows()[row];
        if (column >= shown.entries.size()) return -1;
        if (shown.entries[column].id == stack_) return 0;
        for (int n = 1; n <= 10; ++n) {
            if (shown.entries[column].id == listingBookID(n)) return n;
        }
        return -1;
    }

    bool waitForFocus(int book) {
        const bool reached = ui::testing::runUntil([&] { return focusedBook() == book; }, 3s);
        if (!reached) {
            ADD_FAILURE() << "focus on " << (focus() ? G_OBJECT_TYPE_NAME(focus()) : "nothing") << ", book "
                          << focusedBook();
        }
        return reached;
    }

    UUID stack_;
};

TEST_F(ListingKeyboardView, ArrowsCrossRowEndsAndHeadersAndTheFocusKeepsToItsEntry) {
    BookListing& listing = library();
    ListingBody& body = show(listing);
    // Three cells a row: #A [Acorn Alder Aspen] #B [Beech Birch Bramble] [Broom Buckthorn] #C [stack].
    ASSERT_EQ(body.rows().columns(), 3u);
    ASSERT_EQ(body.rows().size(), 7u);
    ASSERT_EQ(bookAt(1, 0), 1);
    ASSERT_EQ(bookAt(3, 0), 4);
    ASSERT_EQ(bookAt(4, 1), 8);

    // Tab comes to the body: the first cell takes the focus.
    EXPECT_TRUE(tabIntoBody());
    ASSERT_TRUE(waitForFocus(1));

    struct Step {
        guint key;
        int book;
    };
    for (const Step& step : std::initializer_list<Step>{
             {GDK_KEY_Right, 2},
             {GDK_KEY_Right, 3},
             {GDK_KEY_Right, 4},  // on from the row's end, over B's header
             {GDK_KEY_Left, 3},   // and back
             {GDK_KEY_Down, 6},   // the same column over the header
             {GDK_KEY_Down, 8},   // a shorter row: its last cell
             {GDK_KEY_Down, 0},   // over C's header to the stack
             {GDK_KEY_Down, 0},   // nothing below
             {GDK_KEY_Up, 7},     // the stack's column
             {GDK_KEY_Home, 1},
             {GDK_KEY_Up, 1},  // nothing above
             {GDK_KEY_End, 0},
             {GDK_KEY_KP_Left, 8},
         }) {
        SCOPED_TRACE(::testing::Message() << "key " << gdk_keyval_name(step.key) << " to " << step.book);
        EXPECT_TRUE(press(step.key));
        EXPECT_TRUE(waitForFocus(step.book));
    }
    // Only the focused cell is in the Tab order.
    EXPECT_TRUE(body.keyboard().focusedCell()->get_focusable());
    EXPECT_FALSE(body.keyboard().cellFor(CellKey{"B", listingBookID(4)})->get_focusable());
    // The focus ring shows on the cell.
    EXPECT_TRUE(body.keyboard().focusedCell()->has_css_class("listing-cell"));

    // Another width: two cells a row. The focus stays with Buckthorn, in its new cell.
    EntryCell* before = body.keyboard().focusedCell();
    body.setListWidth(500);
    ASSERT_TRUE(ui::testing::runUntil([&] { return body.rows().columns() == 2; }));
    ASSERT_TRUE(waitForFocus(8));
    EXPECT_NE(body.keyboard().focusedCell(), before);
    // Up moves in the new rows: #B [Beech Birch] [Bramble Broom] [Buckthorn].
    EXPECT_TRUE(press(GDK_KEY_Up));
    EXPECT_TRUE(waitForFocus(6));

    // Its row bound anew (Bramble renamed, still in B): the focus comes back to Bramble's new cell.
    before = body.keyboard().focusedCell();
    change([](catalog::Catalog& catalog) {
        for (catalog::Book book : catalog.books) {
            if (book.id != listingBookID(6)) continue;
            book.title = "Brambles";
            catalog.updateBook(book);
            break;
        }
    });
    ui::testing::runUntil([&] { return body.keyboard().focusedCell() != before; }, 2s);
    ASSERT_TRUE(waitForFocus(6));
    EXPECT_NE(body.keyboard().focusedCell(), before);
    EXPECT_EQ(body.keyboard().focusedCell()->entry().books.front().title, "Brambles");

    // Tab leaves the rows for the jump bar beside them, instead of walking the rows.
    EXPECT_TRUE(press(GDK_KEY_Tab));
    ASSERT_TRUE(focus());
    EXPECT_TRUE(gtk_widget_is_ancestor(focus(), GTK_WIDGET(body.jumpBar().gobj()))) << G_OBJECT_TYPE_NAME(focus());
    // Shift+Tab from its first button comes back to the cell the focus left.
    auto* jumpA = ui::testing::findByName(body.jumpBar(), "jump-A");
    ASSERT_TRUE(jumpA && jumpA->grab_focus());
    EXPECT_TRUE(gtk_widget_child_focus(GTK_WIDGET(host_.window->gobj()), GTK_DIR_TAB_BACKWARD));
    EXPECT_TRUE(waitForFocus(6));
    // Coming back, the focus returns to the cell it left.
    EXPECT_TRUE(tabIntoBody());
    EXPECT_TRUE(waitForFocus(6));
    // Shift+Tab leaves backwards, before the body.
    EXPECT_TRUE(press(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK));
    ASSERT_TRUE(focus());
    EXPECT_FALSE(gtk_widget_is_ancestor(focus(), GTK_WIDGET(body.gobj()))) << G_OBJECT_TYPE_NAME(focus());
}

TEST_F(ListingKeyboardView, PagesAndFarCellsScrollIntoView) {
    // Enough books for rows beyond those GTK keeps bound: 200 single books in one plain grid.
    catalog::Catalog library;
    for (int n = 1; n <= 200; ++n) library.addBook(listingBook(n, "Book " + std::to_string(n)));
    library.normalizeArrangements();
    BookListing& listing = listingOver(library);
    listing.showsCovers = true;
    ListingBody& body = show(listing, 760, 600);
    EXPECT_TRUE(tabIntoBody());
    ASSERT_TRUE(ui::testing::runUntil([&] { return body.keyboard().focusedCell() != nullptr; }));
    Glib::RefPtr<Gtk::Adjustment> scroll = body.scroller().get_vadjustment();
    EXPECT_EQ(scroll->get_value(), 0);
    // The focused cell is always wholly on screen.
    auto onScreen = [&] {
        EntryCell* cell = body.keyboard().focusedCell();
        graphene_rect_t bounds;
        if (!cell || !gtk_widget_compute_bounds(GTK_WIDGET(cell->gobj()), body.listView(), &bounds)) return false;
        return bounds.origin.y >= -0.5 && bounds.origin.y + bounds.size.height <= scroll->get_page_size() + 0.5;
    };
    // End: the last book, off screen until its row is scrolled to and bound.
    EXPECT_TRUE(press(GDK_KEY_End));
    ASSERT_TRUE(ui::testing::runUntil([&] {
        EntryCell* cell = body.keyboard().focusedCell();
        return cell && cell->entry().id == listingBookID(200) && onScreen();
    }));
    // The adjustment follows the list's own scrolling a frame later on a busy machine.
    EXPECT_TRUE(ui::testing::runUntil([&] { return scroll->get_value() > 0; }));
    // Page Up moves by the rows a screen holds, and scrolls with them.
    const CellKey last = *body.keyboard().current();
    EXPECT_TRUE(press(GDK_KEY_Page_Up));
    ASSERT_TRUE(ui::testing::runUntil([&] { return body.keyboard().focusedCell() && onScreen(); }));
    EXPECT_FALSE(*body.keyboard().current() == last);
    EXPECT_TRUE(press(GDK_KEY_Home));
    ASSERT_TRUE(ui::testing::runUntil([&] {
        EntryCell* cell = body.keyboard().focusedCell();
        return cell && cell->entry().id == listingBookID(1) && onScreen();
    }));
    // Scrolled away with the pointer, the body stays where it was put, and the focus with its cell.
    const double bottom = scroll->get_upper() - scroll->get_page_size();
    scroll->set_value(bottom);
    ui::testing::runFor(400ms);
    EXPECT_NEAR(scroll->get_value(), scroll->get_upper() - scroll->get_page_size(), 1);
    EXPECT_GT(scroll->get_value(), 0);
    ASSERT_TRUE(focus());
    EXPECT_TRUE(focus() == body.listView() || gtk_widget_is_ancestor(focus(), body.listView()));
    // The keys still reach the body, and move on from the cell scrolled away.
    EXPECT_TRUE(press(GDK_KEY_Right));
    ASSERT_TRUE(ui::testing::runUntil([&] {
        EntryCell* cell = body.keyboard().focusedCell();
        return cell && cell->entry().id == listingBookID(2) && onScreen();
    }));
}

TEST_F(ListingKeyboardView, EnterOpensTheBookOrStackAndSpaceTogglesTheSelection) {
    BookListing& listing = library();
    std::vector<UUID> opened;
    listing.open = [&](const UUID& id) { opened.push_back(id); };
    ListingBody& body = show(listing);
    body.keyboard().focus(CellKey{"B", listingBookID(5)});
    ASSERT_TRUE(waitForFocus(5));
    EXPECT_TRUE(press(GDK_KEY_Return));
    pump();
    EXPECT_EQ(opened, std::vector<UUID>{listingBookID(5)});
    EXPECT_TRUE(press(GDK_KEY_space));
    pump();
    EXPECT_EQ(opened, (std::vector<UUID>{listingBookID(5), listingBookID(5)}));

    // While selecting, Space toggles the focused entry's selection, and the cell says so.
    onMain([&] { listing.startSelecting(); });
    main_.runReady();
    body.refresh();
    ASSERT_TRUE(waitForFocus(5));
    EXPECT_TRUE(press(GDK_KEY_space));
    pump();
    EXPECT_EQ(listing.selected, std::set<UUID>{listingBookID(5)});
    EXPECT_TRUE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(body.keyboard().focusedCell()->gobj()),
                                              GTK_ACCESSIBLE_STATE_PRESSED));
    EXPECT_TRUE(press(GDK_KEY_Right));
    EXPECT_TRUE(waitForFocus(6));
    EXPECT_TRUE(press(GDK_KEY_KP_Enter));
    pump();
    EXPECT_EQ(listing.selected, (std::set<UUID>{listingBookID(5), listingBookID(6)}));
    EXPECT_TRUE(press(GDK_KEY_space));
    pump();
    EXPECT_EQ(listing.selected, std::set<UUID>{listingBookID(5)});
    EXPECT_EQ(opened.size(), 2u);
    onMain([&] { endSelection(listing); });
    main_.runReady();
    body.refresh();

    // Enter on the stack opens it, and the focus goes to its first book.
    body.keyboard().focus(CellKey{"C", stack_});
    ASSERT_TRUE(waitForFocus(0));
    EXPECT_TRUE(press(GDK_KEY_Return));
    pump();
    EXPECT_EQ(listing.stackID, stack_);
    EXPECT_TRUE(waitForFocus(9));
}

TEST_F(ListingKeyboardView, TheMenuKeyAndShiftF10OpenTheFocusedCellsMenuForItsEntry) {
    BookListing& listing = library();
    ListingBody& body = show(listing);
    body.keyboard().focus(CellKey{"A", listingBookID(2)});
    ASSERT_TRUE(waitForFocus(2));
    EntryCell* alder = body.keyboard().focusedCell();
    EXPECT_TRUE(press(GDK_KEY_F10, GDK_SHIFT_MASK));
    ASSERT_TRUE(alder->contextMenu());
    EXPECT_TRUE(ui::testing::runUntil([&] { return alder->contextMenu()->get_mapped(); }));
    ASSERT_TRUE(alder->shownMenu());
    EXPECT_EQ(alder->shownMenu()->content.kinds().front(), ListingMenuItem::Kind::flag);
    // Pointing at the cell.
    Gdk::Rectangle pointing;
    ASSERT_TRUE(alder->contextMenu()->get_pointing_to(pointing));
    EXPECT_NEAR(pointing.get_x(), alder->get_width() / 2.0, 1);
    EXPECT_NEAR(pointing.get_y(), alder->get_height() / 2.0, 1);
    // Its items act on the focused book.
    alder->shownMenu()->actions->activate_action("flag");
    pump();
    for (const catalog::Book& book : store_->catalog().books) EXPECT_EQ(book.isFlagged, book.id == listingBookID(2));
    alder = body.keyboard().focusedCell();
    if (alder) alder->closeMenus();

    // F10 alone is not the menu; the Menu key is.
    body.keyboard().focus(CellKey{"C", stack_});
    ASSERT_TRUE(waitForFocus(0));
    EntryCell* stack = body.keyboard().focusedCell();
    EXPECT_FALSE(press(GDK_KEY_F10));
    EXPECT_FALSE(stack->contextMenu());
    EXPECT_TRUE(press(GDK_KEY_Menu));
    ASSERT_TRUE(stack->shownMenu());
    EXPECT_EQ(stack->shownMenu()->content.kinds().front(), ListingMenuItem::Kind::openStack);
    stack->closeMenus();

    // A menu opened with the pointer while the focus is elsewhere in the window: GTK gives the
    // focus to the menu and back to its cell when it closes; the body moves it nowhere else (the
    // popover is the list view's descendant, but not a row's).
    ASSERT_TRUE(host_.widget->moreMenuButton().grab_focus());
    GtkWidget* more = focus();
    stack->openContextMenu(10, 10);
    ASSERT_TRUE(ui::testing::runUntil([&] { return stack->contextMenu()->get_mapped(); }));
    ui::testing::runFor(200ms);
    EXPECT_TRUE(focus() == more || gtk_widget_is_ancestor(focus(), GTK_WIDGET(stack->contextMenu()->gobj())));
    stack->closeMenus();
    ui::testing::runFor(200ms);
    EXPECT_TRUE(focus() == more || focusedBook() == 0) << (focus() ? G_OBJECT_TYPE_NAME(focus()) : "no focus");
}

TEST_F(ListingKeyboardView, CellsAreButtonsNamedByTheirTitleAndTheListStyleMovesRowByRow) {
    BookListing& listing = library();
    listing.showsCovers = false;
    ListingBody& body = show(listing);
    ASSERT_EQ(body.rows().columns(), 1u);
    EXPECT_TRUE(tabIntoBody());
    ASSERT_TRUE(waitForFocus(1));
    EntryCell* acorn = body.keyboard().focusedCell();
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(acorn->gobj())), GTK_ACCESSIBLE_ROLE_BUTTON);
    EXPECT_FALSE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(acorn->gobj()), GTK_ACCESSIBLE_STATE_PRESSED));
    if (const char* backend = std::getenv("GTK_A11Y"); !backend || std::string_view(backend) != "none") {
        EXPECT_EQ(
            gtk_test_accessible_check_property(GTK_ACCESSIBLE(acorn->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Acorn"),
            nullptr);
    }
    // The list's "Book Options" is no stop of its own: the Menu key opens the same menu.
    ASSERT_TRUE(acorn->optionsButton());
    EXPECT_FALSE(acorn->optionsButton()->get_can_focus());
    for (int book : {2, 3, 4}) {
        EXPECT_TRUE(press(GDK_KEY_Down));
        EXPECT_TRUE(waitForFocus(book));
    }
    EXPECT_TRUE(press(GDK_KEY_End));
    ASSERT_TRUE(waitForFocus(0));
    if (const char* backend = std::getenv("GTK_A11Y"); !backend || std::string_view(backend) != "none") {
        const std::string name = stackTitle(body.keyboard().focusedCell()->entry().name,
                                            body.keyboard().focusedCell()->entry().namedByDefault)
                                     .text;
        EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(body.keyboard().focusedCell()->gobj()),
                                                     GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str()),
                  nullptr);
    }
}

TEST_F(ListingKeyboardView, ScreenshotOfTheGridWithAFocusedCell) {
    BookListing& listing = library();
    ListingBody& body = show(listing, 760, 640);
    body.keyboard().focus(CellKey{"B", listingBookID(5)});
    ASSERT_TRUE(waitForFocus(5));
    gtk_window_set_focus_visible(GTK_WINDOW(host_.window->gobj()), TRUE);
    ui::testing::runFor(200ms);
    screenshot(*host_.window, "listing-focused-cell.png");
}

}  // namespace
}  // namespace quillary::shell::testing
