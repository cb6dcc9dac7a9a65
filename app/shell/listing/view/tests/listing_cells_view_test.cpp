// The cells on screen: marks, the open book's highlight, the list's "Book Options" menu, the
// context menu on a secondary click, the selection bar with its "Actions" menu, and cells made anew
// when a book's availability changes; on a real store in a temporary folder.

#include <gtest/gtest.h>

#include <adwaita.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widgetpaintable.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>

#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/tests/listing_fixture.h"
#include "app/shell/listing/view/book_listing_widget.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/shell/listing/view/tests/listing_window.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::testing {

using library_store::testing::internals;
namespace {

namespace fs = std::filesystem;
using Kind = ListingMenuItem::Kind;

// Draws the window and, over it where it stands, an open popover (its own surface) into a PNG.
bool renderWithPopover(Gtk::Window& window, Gtk::Popover& popover, const fs::path& file) {
    const int width = window.get_width();
    const int height = window.get_height();
    if (width <= 0 || height <= 0 || !popover.get_mapped()) return false;
    auto snapshot = Gtk::Snapshot::create();
    Gtk::WidgetPaintable::create(window)->snapshot(snapshot, width, height);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(popover.gobj()));
    double windowX = 0, windowY = 0, popoverX = 0, popoverY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &windowX, &windowY);
    gtk_native_get_surface_transform(GTK_NATIVE(popover.gobj()), &popoverX, &popoverY);
    const double x = gdk_popup_get_position_x(GDK_POPUP(surface)) + popoverX - windowX;
    const double y = gdk_popup_get_position_y(GDK_POPUP(surface)) + popoverY - windowY;
    GtkSnapshot* raw = snapshot->gobj();
    gtk_snapshot_save(raw);
    graphene_point_t at{static_cast<float>(x), static_cast<float>(y)};
    gtk_snapshot_translate(raw, &at);
    Gtk::WidgetPaintable::create(popover)->snapshot(snapshot, popover.get_width(), popover.get_height());
    gtk_snapshot_restore(raw);
    GskRenderNode* node = gtk_snapshot_to_node(raw);
    if (!node) return false;
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
    graphene_rect_t bounds{{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    if (!texture) return false;
    const bool saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    return saved;
}

// A widget's event controller by name.
GtkEventController* namedController(GtkWidget* widget, const char* name) {
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    GtkEventController* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (g_strcmp0(gtk_event_controller_get_name(controller), name) == 0) found = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

// A point of a cell in the list view's coordinates.
graphene_point_t inListView(ListingBody& body, Gtk::Widget& cell, double x, double y) {
    graphene_point_t at{static_cast<float>(x), static_cast<float>(y)}, out;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(cell.gobj()), body.listView(), &at, &out));
    return out;
}

std::string labelOf(const Glib::RefPtr<Gio::MenuModel>& menu, int index) {
    Glib::VariantBase label = menu->get_item_attribute(index, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
    if (!label) return {};
    return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get().raw();
}

// The labels of a menu's items, sections flattened.
std::vector<std::string> menuLabels(const Glib::RefPtr<Gio::MenuModel>& menu) {
    std::vector<std::string> labels;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (auto section = menu->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
            for (const std::string& label : menuLabels(section)) labels.push_back(label);
        } else {
            labels.push_back(labelOf(menu, i));
        }
    }
    return labels;
}

// The submenu of the item with this label, sections searched.
Glib::RefPtr<Gio::MenuModel> submenuOf(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& label) {
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (auto section = menu->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
            if (auto found = submenuOf(section, label)) return found;
        } else if (labelOf(menu, i) == label) {
            return menu->get_item_link(i, Gio::MenuModel::Link::SUBMENU);
        }
    }
    return {};
}

class ListingCellsView : public ListingWindowTest {
protected:
    // Books 1 (flagged, open beside the list) and 2 (finished), then a stack of 3, 4 and 5, all
    // finished, one of them flagged.
    BookListing& library() {
        catalog::Catalog library;
        const char* titles[] = {"A Field Guide to Lichens", "Harbour Lights", "Orchard Notes", "Tidal Charts",
                                "Winter Birds"};
        for (int n = 1; n <= 5; ++n) {
            catalog::Book book = listingBook(n, titles[n - 1]);
            book.isFlagged = n == 1 || n == 4;
            book.isFinished = n >= 2;
            library.addBook(book);
        }
        library.normalizeArrangements();
        library.reorderBooks({listingBookID(1), listingBookID(2), listingBookID(3), listingBookID(4), listingBookID(5)},
                             std::nullopt, std::nullopt);
        stack_ = *library.createStack({listingBookID(3), listingBookID(4), listingBookID(5)}, std::nullopt);
        library.addCollection(catalog::Shelf{UUID::random(), "Field Notes", catalog::CollectionIcon::folder,
                                             std::nullopt, false, std::nullopt, {}},
                              {});
        BookListing& listing = listingOver(library);
        listing.current = listingBookID(1);
        return listing;
    }

    BookListingWidget& show(BookListing& listing, int width = 760, int height = 560) {
        host_.show(listing, {.title = "Library", .width = width, .height = height});
        EXPECT_TRUE(ui::testing::runUntil([&] { return widget_->body().boundRows() > 0; }));
        ui::testing::runFor(std::chrono::milliseconds(200));
        return *widget_;
    }

    // Runs the display's loop as a job of the store's main executor, so that menu items (run from
    // the loop) reach the store, then the store's follow-ups.
    void pump(std::chrono::milliseconds duration = std::chrono::milliseconds(100)) {
        onMain([&] { ui::testing::runFor(duration); });
        main_.runReady();
    }

    EntryCell* cell(const UUID& id) { return widget_->body().cellFor(id); }

    const catalog::Book& stored(int n) const {
        for (const catalog::Book& book : store_->catalog().books) {
            if (book.id == listingBookID(n)) return book;
        }
        throw std::logic_error("no such book");
    }

    template <class W = Gtk::Widget>
    W* named(Gtk::Widget& root, std::string_view name) {
        return dynamic_cast<W*>(ui::testing::findByName(root, name));
    }

    fs::path screens() {
        const char* folder = std::getenv("QUILLARY_SCREENS_DIR");
        const fs::path path = folder ? fs::path(folder) : scratch_.path();
        fs::create_directories(path);
        return path;
    }

    test_support::TemporaryFolder scratch_{"quillary-cells-screens"};
    Gtk::Window*& window_ = host_.window;
    BookListingWidget*& widget_ = host_.widget;
    UUID stack_;
};

TEST_F(ListingCellsView, MarksHighlightAndTheListsBookOptionsUntilSelecting) {
    BookListing& listing = library();
    BookListingWidget& widget = show(listing);

    EntryCell* first = cell(listingBookID(1));
    EntryCell* second = cell(listingBookID(2));
    EntryCell* stack = cell(stack_);
    ASSERT_TRUE(first && second && stack);
    // Flag on the flagged book and on the stack holding one; the finished mark where all are.
    EXPECT_TRUE(first->flagMark());
    EXPECT_FALSE(first->finishedMark());
    EXPECT_FALSE(second->flagMark());
    EXPECT_TRUE(second->finishedMark());
    EXPECT_TRUE(stack->flagMark());
    EXPECT_TRUE(stack->finishedMark());
    // Small marks in the list, centred 2 points inside the cover face's top-left corner.
    EXPECT_TRUE(first->marks().smallMarks);
    // (The area's coordinates are the cell's; the shape fills the area.)
    Gtk::Widget& shape = first->area().shape();
    const EntryOverlayGeometry geometry = first->area().geometry(shape.get_width(), shape.get_height());
    ASSERT_TRUE(geometry.face);
    graphene_point_t origin{0, 0}, at;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(first->flagMark()->gobj()), GTK_WIDGET(first->gobj()), &origin,
                                         &at));
    EXPECT_NEAR(at.x + first->flagMark()->get_width() / 2.0, geometry.face->x + 2, 1);
    EXPECT_NEAR(at.y + first->flagMark()->get_height() / 2.0, geometry.face->y + 2, 1);
    // The open book's row is highlighted; the others are not.
    EXPECT_EQ(first->marks().highlight, EntryHighlight{});
    EXPECT_FALSE(second->marks().highlight);
    // Each row ends with "Book Options".
    auto* options = named<Gtk::MenuButton>(*first, "book-options");
    ASSERT_TRUE(options);
    EXPECT_EQ(options, first->optionsButton());
    EXPECT_TRUE(options->get_visible());
    EXPECT_EQ(options->get_width(), 44);
    EXPECT_FALSE(named(widget, "selection-bar")->get_visible());

    // Selecting: no "Book Options", "circle" until the whole entry is selected.
    widget.actions()->activate_action("select-books");
    pump();
    EXPECT_FALSE(options->get_visible());
    ASSERT_TRUE(stack->selectionMarkImage());
    EXPECT_EQ(stack->selectionMarkImage()->get_icon_name(), "radio-symbolic");
    listing.selected.insert(listingBookID(3));
    listing.viewStateChanged();
    EXPECT_EQ(stack->selectionMarkImage()->get_icon_name(), "radio-symbolic");
    // A click on the stack now selects its books instead of opening it.
    onMain([&] { stack->activate(); });
    EXPECT_EQ(listing.selected, (std::set<UUID>{listingBookID(3), listingBookID(4), listingBookID(5)}));
    EXPECT_FALSE(listing.stackID);
    EXPECT_EQ(stack->selectionMarkImage()->get_icon_name(), "emblem-ok-symbolic");
    EXPECT_EQ(first->selectionMarkImage()->get_icon_name(), "radio-symbolic");
    pump();
    window_->queue_draw();
    pump(std::chrono::milliseconds(200));
    EXPECT_TRUE(ui::testing::renderToPNG(*window_, screens() / "selection-mode-list.png"));

    // Done leaves selection mode: the options come back and the marks go.
    auto* done = named<Gtk::Button>(widget, "selection-done");
    ASSERT_TRUE(done);
    g_signal_emit_by_name(done->gobj(), "clicked");
    pump();
    EXPECT_FALSE(listing.selecting);
    EXPECT_TRUE(listing.selected.empty());
    EXPECT_TRUE(options->get_visible());
    EXPECT_FALSE(stack->selectionMarkImage());
}

// A grid card leaves a placeholder face's plain inside to the listing's background, which has its
// colour, except where something else lies under it: the open book's tint, or a shelf's wall.
TEST_F(ListingCellsView, APlaceholderFaceIsLeftToTheBackgroundOnlyWhereNothingElseLiesUnderIt) {
    BookListing& listing = library();
    listing.showsCovers = true;
    show(listing);
    const auto onBackground = [&](int n) {
        EntryCell* found = cell(listingBookID(n));
        auto* card = found ? dynamic_cast<BookCard*>(&found->area().shape()) : nullptr;
        EXPECT_TRUE(card) << n;
        return card && card->cover().content().faceOnWindowBackground();
    };
    EXPECT_FALSE(onBackground(1));
    EXPECT_TRUE(onBackground(2));
    // The tint follows the open book.
    listing.current = listingBookID(2);
    listing.viewStateChanged();
    pump();
    EXPECT_TRUE(onBackground(1));
    EXPECT_FALSE(onBackground(2));
    // On a shelf the wall is behind every card.
    listing.showsBookshelf = true;
    listing.viewStateChanged();
    pump();
    EXPECT_FALSE(onBackground(1));
    EXPECT_FALSE(onBackground(2));
}

TEST_F(ListingCellsView, TheSelectionBarCountsSelectsAllAndActsThroughItsActionsMenu) {
    BookListing& listing = library();
    listing.showsCovers = true;
    BookListingWidget& widget = show(listing, 900, 640);
    widget.actions()->activate_action("select-books");
    pump();

    auto* bar = named<Gtk::Box>(widget, "selection-bar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar, &widget.selectionBar());
    EXPECT_TRUE(bar->get_visible());
    auto* count = named<Gtk::Label>(*bar, "selection-count");
    auto* selectAll = named<Gtk::Button>(*bar, "select-all");
    auto* actions = named<Gtk::MenuButton>(*bar, "selection-actions");
    ASSERT_TRUE(count && selectAll && actions);
    EXPECT_EQ(count->get_text(), "0 selected");
    EXPECT_EQ(selectAll->get_label(), "Select All");
    EXPECT_FALSE(actions->get_sensitive()) << "nothing selected";
    for (const UUID& id : {listingBookID(1), listingBookID(2), stack_}) ASSERT_TRUE(cell(id));
    // The grid has no "Book Options".
    EXPECT_FALSE(named(*cell(listingBookID(1)), "book-options"));

    // Select All: five books, "Deselect All".
    g_signal_emit_by_name(selectAll->gobj(), "clicked");
    pump();
    EXPECT_EQ(listing.selected.size(), 5u);
    EXPECT_EQ(count->get_text(), "5 selected");
    EXPECT_EQ(selectAll->get_label(), "Deselect All");
    EXPECT_TRUE(actions->get_sensitive());
    ASSERT_TRUE(cell(stack_) && cell(stack_)->selectionMarkImage());
    EXPECT_EQ(cell(stack_)->selectionMarkImage()->get_icon_name(), "emblem-ok-symbolic");
    g_signal_emit_by_name(selectAll->gobj(), "clicked");
    pump();
    EXPECT_TRUE(listing.selected.empty());

    // Books 1 and 2 selected by their cells.
    onMain([&] {
        cell(listingBookID(1))->activate();
        cell(listingBookID(2))->activate();
    });
    pump();
    EXPECT_EQ(count->get_text(), "2 selected");
    ASSERT_TRUE(cell(listingBookID(1))->selectionMarkImage() && cell(stack_)->selectionMarkImage());
    EXPECT_EQ(cell(listingBookID(1))->selectionMarkImage()->get_icon_name(), "emblem-ok-symbolic");
    EXPECT_EQ(cell(stack_)->selectionMarkImage()->get_icon_name(), "radio-symbolic");
    EXPECT_TRUE(ui::testing::renderToPNG(*window_, screens() / "selection-mode-grid.png"));

    // The "Actions" menu, made as it opens.
    actions->popup();
    pump();
    ASSERT_TRUE(widget.selectionActionsMenu());
    EXPECT_EQ(menuLabels(widget.selectionActionsMenu()->menu),
              (std::vector<std::string>{"Flag Books", "Mark as Finished", "Stack Books", "Add to Collection", "Tags",
                                        "Rating", "Archive Books", "Delete Permanently"}));
    ASSERT_TRUE(actions->get_popover());
    // On a display shared with other windows, a menu may close when they take the focus.
    if (ui::testing::runUntil([&] { return actions->get_popover()->get_mapped(); })) {
        pump(std::chrono::milliseconds(200));
        if (actions->get_popover()->get_mapped()) {
            EXPECT_TRUE(renderWithPopover(*window_, *actions->get_popover(), screens() / "selection-actions-menu.png"));
        }
    }
    // "Flag Book" flags both, then the selection ends.
    widget.selectionActionsMenu()->actions->activate_action("flag");
    pump();
    EXPECT_TRUE(stored(1).isFlagged);
    EXPECT_TRUE(stored(2).isFlagged);
    EXPECT_FALSE(listing.selecting);
    EXPECT_FALSE(bar->get_visible());
}

TEST_F(ListingCellsView, ASecondaryClickOpensTheEntryMenuBuiltThenActingOnItsIDs) {
    BookListing& listing = library();
    listing.showsCovers = true;
    BookListingWidget& widget = show(listing, 900, 640);
    EntryCell* stack = cell(stack_);
    ASSERT_TRUE(stack);
    // A secondary click on the cell, through the body's one gesture for all cells.
    GtkEventController* secondary = namedController(widget.body().listView(), "cell-context-menu");
    ASSERT_TRUE(secondary);
    ASSERT_EQ(gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(secondary)), guint{GDK_BUTTON_SECONDARY});
    graphene_point_t at = inListView(widget.body(), *stack, 60, 80);
    g_signal_emit_by_name(secondary, "pressed", 1, static_cast<double>(at.x), static_cast<double>(at.y));
    ASSERT_TRUE(stack->contextMenu());
    const bool shown = ui::testing::runUntil([&] { return stack->contextMenu()->get_mapped(); });
    ASSERT_TRUE(stack->shownMenu());
    // A stack's menu: its own items, no flag, finish, rating, share or download.
    EXPECT_EQ(stack->shownMenu()->content.kinds(),
              (std::vector<Kind>{Kind::openStack, Kind::renameStack, Kind::unstackBooks, Kind::addToCollection,
                                 Kind::tags, Kind::archive, Kind::divider, Kind::deletePermanently}));
    EXPECT_EQ(menuLabels(stack->shownMenu()->menu),
              (std::vector<std::string>{"Open Stack", "Rename Stack…", "Unstack Books", "Add to Collection", "Tags",
                                        "Archive Books", "Delete Permanently"}));
    // No tag yet and no tag manager: "Tags" shows, disabled, rather than an empty submenu.
    EXPECT_FALSE(stack->shownMenu()->actions->get_action_enabled("tags"));
    // "Add to Collection": the one collection, then "New Collection…".
    auto collections = submenuOf(stack->shownMenu()->menu, "Add to Collection");
    ASSERT_TRUE(collections);
    EXPECT_EQ(menuLabels(collections), (std::vector<std::string>{"Field Notes", "New Collection…"}));
    if (shown) {
        pump(std::chrono::milliseconds(200));
        // On a display shared with other windows, a menu may close when they take the focus.
        if (stack->contextMenu()->get_mapped()) {
            EXPECT_TRUE(renderWithPopover(*window_, *stack->contextMenu(), screens() / "entry-context-menu.png"));
        }
    }

    // "Add to Collection" files the stack's three books; "Archive Books" archives them all.
    stack->shownMenu()->actions->activate_action("add-to-collection-0");
    pump();
    const UUID shelf = store_->catalog().shelves.front().id;
    for (int n : {3, 4, 5}) EXPECT_TRUE(stored(n).shelfIDs.contains(shelf)) << n;
    // The stack's books changed: its cell was made anew.
    stack = cell(stack_);
    ASSERT_TRUE(stack);
    // A long press opens it too.
    GtkEventController* longPress = namedController(widget.body().listView(), "cell-long-press");
    ASSERT_TRUE(longPress);
    at = inListView(widget.body(), *stack, 60, 80);
    g_signal_emit_by_name(longPress, "pressed", static_cast<double>(at.x), static_cast<double>(at.y));
    ASSERT_TRUE(stack->shownMenu());
    // Letting go after the long press is no click: the stack stays closed.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(stack->gobj()));
    GtkEventController* click = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !click; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(controller)) click = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_TRUE(click);
    g_signal_emit_by_name(click, "released", 1, 60.0, 80.0);
    pump();
    EXPECT_FALSE(listing.stackID);
    stack->shownMenu()->actions->activate_action("archive");
    pump();
    for (int n : {3, 4, 5}) EXPECT_TRUE(stored(n).archivedAt) << n;
    EXPECT_FALSE(listing.selecting);
}

TEST_F(ListingCellsView, TheListsBookOptionsMenuIsTheBooksEntryMenu) {
    BookListing& listing = library();
    show(listing);
    EntryCell* second = cell(listingBookID(2));
    ASSERT_TRUE(second);
    EntryOptionsButton* options = second->optionsButton();
    ASSERT_TRUE(options);
    options->popup();
    EXPECT_TRUE(ui::testing::runUntil([&] { return options->get_popover() != nullptr; }));
    ASSERT_TRUE(second->optionsButton()->shownMenu());
    EXPECT_EQ(second->optionsButton()->shownMenu()->content.kinds(),
              (std::vector<Kind>{Kind::flag, Kind::finish, Kind::rating, Kind::addToCollection, Kind::tags,
                                 Kind::archive, Kind::divider, Kind::deletePermanently}));
    EXPECT_EQ(menuLabels(second->optionsButton()->shownMenu()->menu),
              (std::vector<std::string>{"Flag Book", "Mark as Unfinished", "Rating", "Add to Collection", "Tags",
                                        "Archive Book", "Delete Permanently"}));
    // The finish item reopens the book; the cell is made again with its new marks.
    second->optionsButton()->shownMenu()->actions->activate_action("finish");
    pump();
    EXPECT_FALSE(stored(2).isFinished);
    ASSERT_TRUE(cell(listingBookID(2)));
    EXPECT_FALSE(cell(listingBookID(2))->finishedMark());
    // A rating from the submenu.
    second = cell(listingBookID(2));
    second->optionsButton()->popup();
    pump();
    second->optionsButton()->shownMenu()->actions->activate_action("rate-4");
    pump();
    EXPECT_EQ(stored(2).rating, 4);
    // Delete asks for the confirmation with the book's id.
    cell(listingBookID(2))->optionsButton()->popup();
    pump();
    cell(listingBookID(2))->optionsButton()->shownMenu()->actions->activate_action("delete-permanently");
    pump();
    EXPECT_EQ(listing.deleting, std::set<UUID>{listingBookID(2)});
}

TEST_F(ListingCellsView, ABookReachingOrLeavingThisDeviceMakesItsCellAnew) {
    BookListing& listing = library();
    show(listing);
    EntryCell* before = cell(listingBookID(2));
    EntryCell* stackBefore = cell(stack_);
    ASSERT_TRUE(before && stackBefore);
    // Marked, so that a cell made anew (perhaps at the same address) is told apart.
    before->add_css_class("seen-before");
    stackBefore->add_css_class("seen-before");
    // Book 2 arrives on this device, or leaves it, whichever it is not now.
    const bool wasUnavailable = before->identity().unavailable.contains(listingBookID(2));
    onMain([&] {
        internals(*store_).unavailableBookIDs.modify([&](std::set<UUID>& ids) {
            if (wasUnavailable) {
                ids.erase(listingBookID(2));
            } else {
                ids.insert(listingBookID(2));
            }
        });
    });
    pump();
    EntryCell* after = cell(listingBookID(2));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_css_class("seen-before"));
    EXPECT_EQ(after->identity().unavailable.contains(listingBookID(2)), !wasUnavailable);
    ASSERT_TRUE(cell(stack_));
    EXPECT_TRUE(cell(stack_)->has_css_class("seen-before")) << "a cell whose books did not change stays";
    after->add_css_class("seen-before");
    // And back.
    onMain([&] {
        internals(*store_).unavailableBookIDs.modify([&](std::set<UUID>& ids) {
            if (wasUnavailable) {
                ids.insert(listingBookID(2));
            } else {
                ids.erase(listingBookID(2));
            }
        });
    });
    pump();
    ASSERT_TRUE(cell(listingBookID(2)));
    EXPECT_FALSE(cell(listingBookID(2))->has_css_class("seen-before"));
    EXPECT_EQ(cell(listingBookID(2))->identity().unavailable.contains(listingBookID(2)), wasUnavailable);
}

TEST_F(ListingCellsView, TheSelectionKeepsToWhatIsListedWhenTheWindowsInputsChange) {
    BookListing& listing = library();
    BookListingWidget& widget = show(listing);
    widget.actions()->activate_action("select-books");
    listing.selected = {listingBookID(1), listingBookID(2)};
    listing.viewStateChanged();
    pump();
    // A search that hides book 2 drops it and keeps the mode.
    listing.search = "Lichens";
    widget.inputsChanged(listing.covered);
    pump();
    EXPECT_TRUE(listing.selecting);
    EXPECT_EQ(listing.selected, std::set<UUID>{listingBookID(1)});
    EXPECT_EQ(named<Gtk::Label>(widget, "selection-count")->get_text(), "1 selected");
    // The archive ends it.
    listing.search.clear();
    listing.archived = true;
    widget.inputsChanged(listing.covered);
    pump();
    EXPECT_FALSE(listing.selecting);
    EXPECT_FALSE(named(widget, "selection-bar")->get_visible());
}

}  // namespace
}  // namespace quillary::shell::testing
