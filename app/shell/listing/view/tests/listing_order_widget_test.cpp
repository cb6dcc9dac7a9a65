// Under a display: the order sheet and the "Rename Stack" alert as the listing widget presents
// them, and drag reordering between real cells (their drag source's token dropped on another
// cell's drop target), on a real store in a temporary folder.

#include <gtest/gtest.h>

#include <adwaita.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/listing/model/book_order_sheet.h"
#include "app/shell/listing/model/entry_menu.h"
#include "app/shell/listing/model/reorder_drag.h"
#include "app/shell/listing/model/tests/listing_fixture.h"
#include "app/shell/listing/view/book_listing_widget.h"
#include "app/shell/listing/view/book_order_sheet_view.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/shell/listing/view/tests/listing_window.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::testing {
namespace {

namespace fs = std::filesystem;
using catalog::Catalog;

// Exercises sorting, reordering, renaming, unstacking and deleting through the actions, buttons
// and controller signals of real widgets, then checks the listing and the stored catalog. Each
// test builds a catalog, passes it to listingOver, shows the widget and triggers something, and
// main_.runReady() runs the queued store jobs before the stored result is read. Drags need no
// pointer motion: a source's "prepare" gives a content provider, its value is read into a GValue,
// and that value is emitted as "drop" on a target. Sheets and alerts are found among the toplevel
// windows by widget name and parent.
std::vector<UUID> bookIDs(std::initializer_list<int> numbers) {
    std::vector<UUID> made;
    for (int n : numbers) made.push_back(listingBookID(n));
    return made;
}

// Returns a borrowed pointer. The list model hands out a reference for each item, which is dropped
// again in the loop, so the result lives only as long as the widget keeps the controller.
// Controllers without a name are passed over before the comparison, and the search stops at the
// first match, or gives null when there is none.
GtkEventController* controllerNamed(Gtk::Widget& widget, std::string_view name) {
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    GtkEventController* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        const char* controllerName = gtk_event_controller_get_name(controller);
        if (controllerName && name == controllerName) found = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

// The same walk and the same borrowed result as controllerNamed, but matched by GType, subclasses
// included. It gives the first match, so it suits widgets with a single controller of that type,
// such as the sheet's rows with one drag source and one drop target.
GtkEventController* controllerOfType(Gtk::Widget& widget, GType type) {
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    GtkEventController* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (G_TYPE_CHECK_INSTANCE_TYPE(controller, type)) found = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

// A drop as the display would hand it to a cell, carrying only its formats and actions: enough
// for a drop target to decide whether it accepts it.
GType offeredDropType() {
    // The static makes the registration happen once, since GObject refuses a second type with the
    // same name.
    static const GType type = [] {
        GTypeQuery query;
        g_type_query(GDK_TYPE_DROP, &query);
        // GdkDrop is abstract and cannot be instantiated itself. A subclass with no flags and no
        // init functions can, and the queried class and instance sizes are needed because the
        // parent's structs are not public.
        return g_type_register_static_simple(GDK_TYPE_DROP, "QuillaryOfferedDrop", query.class_size, nullptr,
                                             query.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

class ListingOrderWidgetTest : public ListingWindowTest {
protected:
    // Runs the loop for a moment after showing, so that layout and cell binding have had time to
    // happen before a test looks for widgets.
    BookListingWidget& show(BookListing& listing) {
        host_.show(listing, {});
        ui::testing::runFor(std::chrono::milliseconds(200));
        return *widget_;
    }

    // The shown window over ours with the widget name.
    Gtk::Window* shownOver(std::string_view name) {
        // A closed window may stay on the toplevel list for a while, so visibility is part of the
        // match. Null therefore means "not shown", which the tests wait for after answering a
        // dialog.
        for (Gtk::Window* each : Gtk::Window::list_toplevels()) {
            if (each->get_name().raw() == name && each->get_visible() && each->get_transient_for() == window_)
                return each;
        }
        return nullptr;
    }

    // The entry's cell must already be bound in the body. Cells are created as the list binds its
    // rows, which is why the drag test first waits for the last book's cell.
    Gtk::Widget& cell(const UUID& entryID) {
        Gtk::Widget* found = ui::testing::findByName(widget_->body(), "listingCell-" + entryID.uuidString());
        EXPECT_TRUE(found) << entryID.uuidString();
        return *found;
    }

    // References to the host's own pointers, not copies, so they follow whatever host_.show() puts
    // there after the fixture is constructed.
    Gtk::Window*& window_ = host_.window;
    BookListingWidget*& widget_ = host_.widget;
};

TEST_F(ListingOrderWidgetTest, TheOrderSheetOfFiveEntriesMovesAndSaves) {
    Catalog library = manuallyOrderedLibrary({listingBook(1, "The Name of the Rose"), listingBook(2, "Middlemarch"),
                                             listingBook(3, "Moby-Dick"), listingBook(4, "Bleak House"),
                                             listingBook(5, "Persuasion"), listingBook(6, "Emma"),
                                             listingBook(7, "Walden")});
    // Seven books with two pairs stacked leave five entries: 1, 2, the stack of 3 and 4, 5, and
    // the stack of 6 and 7. One stack has no title and the other has one, so both kinds of name
    // occur in the sheet.
    const UUID untitled = *library.createStack(bookIDs({3, 4}), std::nullopt);
    const UUID titled = *library.createStack(bookIDs({6, 7}), std::nullopt);
    library.renameStack(titled, std::nullopt, "Summer Reading");
    BookListing& listing = listingOver(library);
    ASSERT_EQ(listing.listing().entries.size(), 5u);
    show(listing);

    listing.showReorderSheet();
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("sheet") != nullptr; }));
    Gtk::Window& sheet = *shownOver("sheet");
    ui::testing::runFor(std::chrono::milliseconds(300));
    Gtk::Widget* content = ui::testing::findByName(sheet, "order-sheet");
    ASSERT_TRUE(content);
    EXPECT_GE(content->get_width(), bookOrderSheetMinimumWidth);
    EXPECT_GE(content->get_height(), bookOrderSheetMinimumHeight);
    auto* firstRow = ui::testing::findByName(sheet, "order-row-" + listingBookID(1).uuidString());
    ASSERT_TRUE(firstRow);
    auto* up = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*firstRow, "move-up"));
    auto* down = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*firstRow, "move-down"));
    auto* save = dynamic_cast<Gtk::Button*>(ui::testing::findByName(sheet, "save"));
    ASSERT_TRUE(up && down && save);
    // The first entry has nothing above it, so only its "Move Down" is enabled.
    EXPECT_FALSE(up->get_sensitive());
    EXPECT_TRUE(down->get_sensitive());
    auto* stackRow = ui::testing::findByName(sheet, "order-row-" + untitled.uuidString());
    ASSERT_TRUE(stackRow);
    auto* stackTitle = dynamic_cast<Gtk::Label*>(ui::testing::findByName(*stackRow, "order-title"));
    ASSERT_TRUE(stackTitle);
    // A stack without a title is named after its first book, here book 3.
    EXPECT_EQ(stackTitle->get_text(), "Moby-Dick and more...");
    screenshot(sheet, "order-sheet.png");

    // "Move Down" on the first row, then "Save": the order is stored and the sheet goes.
    down->activate();  // a button answers activation once its pressed look has shown
    // Rows belong to positions, not to entries: after the move the same widget carries book 2's
    // name. That is why firstRow, up and down can still be used below for whichever entry is
    // first.
    EXPECT_TRUE(ui::testing::runUntil(
        [&] { return ui::testing::findByName(sheet, "order-row-" + listingBookID(2).uuidString()) == firstRow; }));
    EXPECT_FALSE(up->get_sensitive());  // the first row shows the new first entry
    // The last row dragged onto the upper half of the first lands first.
    Gtk::Widget* lastRow = ui::testing::findByName(sheet, "order-row-" + titled.uuidString());
    ASSERT_TRUE(lastRow);
    GtkEventController* rowSource = controllerOfType(*lastRow, GTK_TYPE_DRAG_SOURCE);
    GtkEventController* rowTarget = controllerOfType(*firstRow, GTK_TYPE_DROP_TARGET);
    ASSERT_TRUE(rowSource && rowTarget);
    GdkContentProvider* provider = nullptr;
    // "prepare" hands over a reference to the provider, released once the position has been read
    // out of it.
    g_signal_emit_by_name(rowSource, "prepare", 4.0, 4.0, &provider);
    ASSERT_TRUE(provider);
    GValue position = G_VALUE_INIT;
    g_value_init(&position, G_TYPE_INT);
    ASSERT_TRUE(gdk_content_provider_get_value(provider, &position, nullptr));
    g_object_unref(provider);
    // A position dragged from elsewhere (the sidebar's rows carry one too) is refused.
    GValue foreign = G_VALUE_INIT;
    g_value_init(&foreign, G_TYPE_INT);
    // 2 is a plausible position among five rows and has the same GType as the real payload, so
    // neither range nor type explains the refusal. It arrives after "prepare", so a drag having
    // begun in the sheet is not enough either.
    g_value_set_int(&foreign, 2);
    // Starts as TRUE so that the FALSE expected below must come from the drop handler.
    gboolean moved = TRUE;
    g_signal_emit_by_name(rowTarget, "drop", &foreign, 4.0, 2.0, &moved);
    EXPECT_FALSE(moved);
    g_signal_emit_by_name(rowTarget, "drop", &position, 4.0, 2.0, &moved);
    g_value_unset(&position);
    EXPECT_TRUE(moved);
    // Checked without running the loop: the rows show the new order by the time the drop signal
    // returns.
    EXPECT_TRUE(ui::testing::findByName(sheet, "order-row-" + titled.uuidString()) == firstRow);

    save->activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("sheet") == nullptr; }));
    main_.runReady();
    EXPECT_FALSE(listing.showsOrder);
    // Traced in entries: "Move Down" gives 2, 1, {3, 4}, 5, {6, 7}, and the drop brings the last
    // stack to the front. The stored order lists books, so each stack is written out as its
    // members: 6, 7, 2, 1, 3, 4, 5.
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).order, bookIDs({6, 7, 2, 1, 3, 4, 5}));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ListingOrderWidgetTest, TheRenameAlertsFieldEditsAndSavesTheName) {
    Catalog library = manuallyOrderedLibrary({listingBook(1, "Emma"), listingBook(2, "Persuasion"),
                                             listingBook(3, "Walden")});
    const UUID stackID = *library.createStack(bookIDs({1, 2}), std::nullopt);
    library.renameStack(stackID, std::nullopt, "Austen");
    BookListing& listing = listingOver(library);
    show(listing);

    // The alert follows the listing's state: renaming begins on the model, viewStateChanged() is
    // called, and the window appears as the loop runs.
    listing.beginRenamingStack(stackID);
    listing.viewStateChanged();
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("alert") != nullptr; }));
    Gtk::Window& alert = *shownOver("alert");
    ui::testing::runFor(std::chrono::milliseconds(300));
    auto* field = dynamic_cast<Gtk::Entry*>(ui::testing::findByName(alert, "stack-name"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->get_text(), "Austen");
    EXPECT_EQ(field->get_placeholder_text(), "Stack Name");
    field->set_text("Jane Austen");
    // Each edit reaches the listing at once, with no turn of the loop between, so the draft name
    // is already in place when "Save" is answered.
    EXPECT_EQ(listing.stackName, "Jane Austen");
    ui::testing::runFor(std::chrono::milliseconds(100));
    screenshot(alert, "rename-stack-alert.png");

    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert.gobj()), "response0");  // "Save"
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("alert") == nullptr; }));
    main_.runReady();
    EXPECT_FALSE(listing.renamingStack);
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).stacks.front().title, "Jane Austen");

    // Closing the dialog dismisses it: nothing stored, renaming ends.
    listing.beginRenamingStack(stackID);
    listing.viewStateChanged();
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("alert") != nullptr; }));
    auto* again = dynamic_cast<Gtk::Entry*>(ui::testing::findByName(*shownOver("alert"), "stack-name"));
    ASSERT_TRUE(again);
    // The draft is emptied before closing, so a dismissal that stored it would show up as a
    // changed title. The name saved earlier has to survive.
    again->set_text("");
    gtk_window_close(shownOver("alert")->gobj());
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("alert") == nullptr; }));
    EXPECT_FALSE(listing.renamingStack);
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).stacks.front().title, "Jane Austen");
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ListingOrderWidgetTest, TheMoreMenusUnstackBooksDissolvesTheOpenStackFromGtk) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3)});
    const UUID stackID = *library.createStack(bookIDs({2, 3}), std::nullopt);
    BookListing& listing = listingOver(library);
    // The stack is opened before the widget exists, so the window comes up already inside it and
    // the action has an open stack to dissolve.
    listing.showStack(stackID);
    BookListingWidget& widget = show(listing);
    widget.actions()->activate_action("unstack-books");  // as the menu does, outside any job
    main_.runReady();
    EXPECT_FALSE(listing.stackID);
    EXPECT_TRUE(store_->catalog().arrangement(std::nullopt).stacks.empty());
    // The listing is back at its top level, and the stack's books stand where the stack stood: 1,
    // {2, 3} becomes 1, 2, 3.
    EXPECT_EQ(idsOf(listing.listing().entries), bookIDs({1, 2, 3}));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ListingOrderWidgetTest, TheSortPickerRunsFromGtkAndOnlyTheManualOrderTakesDrops) {
    BookListing& listing =
        listingOver(manuallyOrderedLibrary({listingBook(1, "Walden"), listingBook(2, "Emma"), listingBook(3, "Ulysses")}));
    BookListingWidget& widget = show(listing);
    // The action's target is the sort order's enum number written as a decimal string.
    widget.actions()->activate_action("sort-order", Glib::Variant<Glib::ustring>::create(std::to_string(static_cast<int>(catalog::BookSortOrder::reading))));
    main_.runReady();
    ASSERT_EQ(listing.sortOrder(), catalog::BookSortOrder::reading);
    std::string third;
    for (const BookEntry& entry : listing.listing().entries) {
        // The token is taken once, under the reading order, and used for both drops below. Only
        // the sort order differs between them, so it alone decides whether the drop is used.
        if (entry.id == listingBookID(3)) third = dragScopeToken(listing, entry);
    }
    // Starts as true so that the refusal has to come from dropToReorder.
    bool used = true;
    main_.runAsJob([&] { used = dropToReorder(listing, {third}, listingBookID(1)); });
    EXPECT_FALSE(used);
    widget.actions()->activate_action("sort-order", Glib::Variant<Glib::ustring>::create(std::to_string(static_cast<int>(catalog::BookSortOrder::manual))));
    main_.runReady();
    ASSERT_EQ(listing.sortOrder(), catalog::BookSortOrder::manual);
    main_.runAsJob([&] { used = dropToReorder(listing, {third}, listingBookID(1)); });
    EXPECT_TRUE(used);
    // Book 3 dropped on book 1 lands before it, turning 1, 2, 3 into 3, 1, 2. The manual order was
    // thus kept while the reading order was in use, and the refused drop left no trace in it.
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).order, bookIDs({3, 1, 2}));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ListingOrderWidgetTest, ACellsTokenDroppedOnAnotherCellReordersAndFilesAreRefused) {
    BookListing& listing =
        listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3), listingBook(4)}));
    listing.showsCovers = true;
    show(listing);
    // Waits for the last of the four cells, as cell() expects the cells it is asked for to be
    // there already.
    ASSERT_TRUE(ui::testing::runUntil([&] { return ui::testing::findByName(widget_->body(), "listingCell-" + listingBookID(4).uuidString()); }));

    GtkEventController* source = controllerNamed(cell(listingBookID(3)), "reorder-drag-source");
    GtkEventController* target = controllerNamed(cell(listingBookID(1)), "reorder-drop-target");
    ASSERT_TRUE(source && target);
    GdkContentProvider* provider = nullptr;
    g_signal_emit_by_name(source, "prepare", 10.0, 10.0, &provider);
    ASSERT_TRUE(provider);
    GValue token = G_VALUE_INIT;
    g_value_init(&token, G_TYPE_STRING);
    ASSERT_TRUE(gdk_content_provider_get_value(provider, &token, nullptr));
    // The token names the listing's scope ahead of the entry's ID, so dropped text can be matched
    // against the listing as well as the entry.
    EXPECT_EQ(std::string(g_value_get_string(&token)), "quillary:library:root:false:" + listingBookID(3).uuidString());
    g_object_unref(provider);

    gboolean used = FALSE;
    g_signal_emit_by_name(target, "drop", &token, 5.0, 5.0, &used);
    g_value_unset(&token);
    EXPECT_TRUE(used);
    // The loop runs first and the executor after it, so that work the drop left to either is done
    // before the order is compared.
    ui::testing::runFor(std::chrono::milliseconds(100));
    main_.runReady();
    EXPECT_EQ(idsOf(listing.listing().entries), bookIDs({3, 1, 2, 4}));
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).order, bookIDs({3, 1, 2, 4}));

    // Text that is no token of this listing is dropped to no effect.
    GtkEventController* second = controllerNamed(cell(listingBookID(2)), "reorder-drop-target");
    ASSERT_TRUE(second);
    GValue other = G_VALUE_INIT;
    g_value_init(&other, G_TYPE_STRING);
    g_value_set_string(&other, "file:///home/someone/book.pdf");
    // Reset to TRUE, since the successful drop above and a handler that wrote nothing would
    // otherwise look alike.
    used = TRUE;
    g_signal_emit_by_name(second, "drop", &other, 5.0, 5.0, &used);
    g_value_unset(&other);
    EXPECT_FALSE(used);

    // A drag offering a file list is not accepted by the cell; text is.
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_->gobj()));
    const GType dropType = offeredDropType();
    // Takes over the caller's reference to the formats. The drop holds its own while it exists, so
    // both are released here, and only the target's answer is returned.
    auto offer = [&](GdkContentFormats* formats) {
        GdkDrop* drop = GDK_DROP(g_object_new(dropType, "device", pointer, "formats", formats, "surface", surface,
                                              "actions", GDK_ACTION_COPY | GDK_ACTION_MOVE, nullptr));
        gboolean accepted = FALSE;
        g_signal_emit_by_name(second, "accept", drop, &accepted);
        g_object_unref(drop);
        gdk_content_formats_unref(formats);
        return accepted;
    };
    const char* fileTypes[] = {"text/uri-list", "text/plain;charset=utf-8"};
    GdkContentFormatsBuilder* files = gdk_content_formats_builder_new();
    gdk_content_formats_builder_add_gtype(files, GDK_TYPE_FILE_LIST);
    // Text is offered beside the file list, as file managers do. The string type alone is accepted
    // below, so the refusal shows that the file list outweighs the text.
    gdk_content_formats_builder_add_gtype(files, G_TYPE_STRING);
    for (const char* type : fileTypes) gdk_content_formats_builder_add_mime_type(files, type);
    EXPECT_FALSE(offer(gdk_content_formats_builder_free_to_formats(files)));
    EXPECT_TRUE(offer(gdk_content_formats_new_for_gtype(G_TYPE_STRING)));
    // "accept" only asks whether a drop would be taken, so the order is still the one left by the
    // first drop.
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).order, bookIDs({3, 1, 2, 4}));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ListingOrderWidgetTest, TheConfirmationsShowWhileTheirValuesHoldAndTheirAnswersAct) {
    BookListing& listing =
        listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3)}));
    show(listing);

    // "Delete Permanently" deletes the books one by one; the selection loses them.
    listing.selected = {listingBookID(1), listingBookID(2)};
    deleteEntry(listing, {listingBookID(1), listingBookID(2)});
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("alert") != nullptr; }));
    auto* deleteDialog = ADW_MESSAGE_DIALOG(shownOver("alert")->gobj());
    EXPECT_STREQ(adw_message_dialog_get_heading(deleteDialog), "Delete Permanently?");
    adw_message_dialog_response(deleteDialog, "response0");
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("alert") == nullptr; }));
    // The confirmation's own value is cleared with the answer, before the deletions have finished.
    EXPECT_TRUE(listing.deleting.empty());
    // One deletion may queue further jobs, so the executor is run repeatedly until the selection
    // is empty. The limit of 100 turns makes a deletion that never finishes fail the next check
    // instead of hanging the test.
    for (int turn = 0; turn < 100 && !listing.selected.empty(); ++turn) main_.runReady();
    EXPECT_TRUE(listing.selected.empty());
    main_.runReady();
    EXPECT_EQ(store_->catalog().books.front().id, listingBookID(3));

    // "Remove Download?" goes with Escape, its value cleared and nothing started. The deletion's
    // own later jobs (saves, listing updates) may still be queued under load; they are not a removal.
    std::vector<std::set<UUID>> removing;
    // Watching starts before the request and lasts to the end of the test, so a removal begun at
    // any point in between is recorded.
    Subscription watch =
        store_->removingDownloadIDs().observe([&](const std::set<UUID>& ids) { removing.push_back(ids); });
    requestDownloadRemoval(listing, store_->catalog().books.front());
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("alert") != nullptr; }));
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(shownOver("alert")->gobj())), "Remove Download?");
    gtk_window_close(shownOver("alert")->gobj());
    ASSERT_TRUE(ui::testing::runUntil([&] { return shownOver("alert") == nullptr; }));
    EXPECT_FALSE(listing.removingDownload);
    // Runs the executor until a turn finds nothing to do, again with a limit, so that a removal
    // still waiting in the queue would have started before the checks.
    for (int turn = 0; turn < 100 && main_.runReady() > 0; ++turn) {
    }
    // Both checks are needed: a removal that began and ended would leave the current set empty but
    // would still appear in the recorded changes.
    EXPECT_TRUE(removing.empty());
    EXPECT_TRUE(store_->removingDownloadIDs().get().empty());
    ASSERT_EQ(store_->catalog().books.size(), 1u);
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::shell::testing
