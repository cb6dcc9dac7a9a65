#include <gtest/gtest.h>

#include <adwaita.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>

#include "app/shell/listing/model/tests/listing_fixture.h"
#include "app/shell/listing/view/book_listing_widget.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/shell/listing/view/tests/listing_window.h"
#include "app/widgets/filter_chip.h"
#include "platform/ui/lookup_names.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::testing {
namespace {

namespace fs = std::filesystem;

// The widget in a window of its own, its "More" button in a header bar as the library window
// places it.
class ListingWidgetTest : public ListingWindowTest {
protected:
    BookListingWidget& show(BookListing& listing, const char* title) {
        host_.show(listing, {.title = title});
        ui::testing::runFor(std::chrono::milliseconds(200));
        return *widget_;
    }

    template <class W = Gtk::Widget>
    W* named(std::string_view name) {
        return dynamic_cast<W*>(ui::testing::findByName(*window_, name));
    }

    int countNamed(Gtk::Widget& root, std::string_view name) {
        int count = ui::lookupName(root) == name ? 1 : 0;
        for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
            count += countNamed(*child, name);
        }
        return count;
    }

    int countNamedPrefix(Gtk::Widget& root, std::string_view prefix) {
        int count = ui::lookupName(root).starts_with(prefix) ? 1 : 0;
        for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
            count += countNamedPrefix(*child, prefix);
        }
        return count;
    }

    static void collectChips(Gtk::Widget& root, std::vector<FilterChip*>& chips) {
        if (auto* chip = dynamic_cast<FilterChip*>(&root)) chips.push_back(chip);
        for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
            collectChips(*child, chips);
        }
    }

    void screenshot(const char* file) { shell::testing::screenshot(*window_, file); }

    Gtk::Window*& window_ = host_.window;
    BookListingWidget*& widget_ = host_.widget;
};

TEST_F(ListingWidgetTest, TheMoreMenuWithItsFilterSubmenusReopensWithoutWarnings) {
    catalog::Catalog library;
    for (int n : {1, 2, 3}) library.addBook(listingBook(n));
    BookListing& listing = listingOver(library);
    BookListingWidget& widget = show(listing, "Library");
    auto* more = named<Gtk::MenuButton>("more-menu");
    ASSERT_TRUE(more);
    ASSERT_TRUE(more->get_mapped());
    const int before = ui::testing::loggedProblems();
    // Each opening rebuilds the menu, its "Filter" submenu with one submenu per picker.
    for (int opening = 0; opening < 3; ++opening) {
        more->popup();
        ASSERT_TRUE(ui::testing::runUntil([&] { return more->get_popover() && more->get_popover()->get_mapped(); }));
        more->popdown();
        ASSERT_TRUE(ui::testing::runUntil([&] { return !more->get_popover()->get_mapped(); }));
    }
    EXPECT_EQ(ui::testing::loggedProblems(), before);
    EXPECT_EQ(widget.moreMenuModel()->get_n_items(), static_cast<int>(listing.moreMenu().items.size()));
}

TEST_F(ListingWidgetTest, ThreeBooksUnderARuleWithFilterChips) {
    catalog::Catalog library;
    for (int n : {1, 2, 3}) {
        library.addBook(listingBook(n, n == 1 ? "A Field Guide to Lichens" : n == 2 ? "Harbour Lights" : "Orchard Notes"));
    }
    const UUID tag = *library.addTag("Reading Group", catalog::IconColor(0.2, 0.5, 0.9));
    for (int n : {1, 2, 3}) library.setTagMembership(tag, {listingBookID(n)}, true);
    catalog::Shelf shelf{UUID::random(), "Field Notes", catalog::CollectionIcon::stack, std::nullopt, false,
                         std::nullopt, {}};
    shelf.rule = catalog::CollectionRule{
        catalog::CollectionRuleMode::addMatching, catalog::CollectionRuleMatch::all,
        {catalog::CollectionCondition::make(catalog::CollectionCondition::Field::tag, {.tagID = tag}),
         catalog::CollectionCondition::make(catalog::CollectionCondition::Field::finished,
                                            {.op = catalog::CollectionCondition::Operator::isFalse})}};
    library.addCollection(shelf, {listingBookID(1), listingBookID(2), listingBookID(3)});
    BookListing& listing = listingOver(library);
    listing.shelfID = shelf.id;
    listing.tagFilter = tag;
    listing.filter.kind = catalog::BookKind::pdf;
    listing.filter.unfinishedOnly = true;
    ASSERT_EQ(listing.listing().entries.size(), 3u);

    BookListingWidget& widget = show(listing, "Field Notes");
    auto* more = named<Gtk::MenuButton>("more-menu");
    ASSERT_TRUE(more);
    EXPECT_EQ(more, &widget.moreMenuButton());
    EXPECT_EQ(more->get_icon_name(), "view-more-symbolic");
    widget.rebuildMoreMenu();
    EXPECT_EQ(widget.moreMenuModel()->get_n_items(), static_cast<int>(listing.moreMenu().items.size()));

    ASSERT_TRUE(named("rule-banner"));
    EXPECT_TRUE(named("rule-banner")->get_visible());
    EXPECT_EQ(named<Gtk::Label>("rule-summary")->get_text(), "Adds books matching 2 conditions automatically.");
    ASSERT_TRUE(named("filter-chips-bar"));
    EXPECT_TRUE(named("filter-chips-bar")->get_visible());
    EXPECT_EQ(countNamed(*named("filter-chips-bar"), "filter-chip"), 3);
    EXPECT_FALSE(named("open-stack-header")->get_visible());
    EXPECT_FALSE(named("archived-caption")->get_visible());
    // The three books stand in the listing's body, each in its cell; the plain list holds none.
    ASSERT_TRUE(named("listing-entries"));
    EXPECT_TRUE(ui::testing::runUntil([&] { return countNamedPrefix(widget.body(), "listingCell-") == 3; }));
    EXPECT_EQ(countNamedPrefix(*named("listing-entries"), "listingCell-"), 3);
    for (int n : {1, 2, 3}) {
        EXPECT_TRUE(ui::testing::findByName(widget.body(), "listingCell-" + listingBookID(n).uuidString())) << n;
    }
    EXPECT_EQ(countNamed(*named("listing-entries"), "listing-book"), 0);
    EXPECT_EQ(named<Gtk::Stack>("listing-body")->get_visible_child_name(), "entries");
    screenshot("listing-three-books.png");

    // The kind chip's remove button leaves the other two.
    std::vector<FilterChip*> chips;
    collectChips(*named("filter-chips-bar"), chips);
    ASSERT_EQ(chips.size(), 3u);
    g_signal_emit_by_name(chips[1]->removeButton().gobj(), "clicked");
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(listing.filter.kind);
    EXPECT_EQ(listing.tagFilter, tag);
    EXPECT_TRUE(listing.filter.unfinishedOnly);
    EXPECT_EQ(countNamed(*named("filter-chips-bar"), "filter-chip"), 2);
}

TEST_F(ListingWidgetTest, AnEmptyLibraryOffersAddBooks) {
    BookListing& listing = listingOver(catalog::Catalog());
    show(listing, "Library");
    EXPECT_EQ(named<Gtk::Stack>("listing-body")->get_visible_child_name(), "empty");
    ASSERT_TRUE(named("listing-empty"));
    auto* add = named<Gtk::Button>("add-books");
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->get_visible());
    EXPECT_EQ(add->get_label(), "Add Books…");
    EXPECT_FALSE(named("filter-chips-bar")->get_visible());
    EXPECT_FALSE(named("rule-banner")->get_visible());
    ASSERT_TRUE(named("more-menu"));
    screenshot("listing-empty-library.png");

    g_signal_emit_by_name(add->gobj(), "clicked");
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(store_->isImportPresented().get());

    // A filter that empties the list turns the action into "Clear Filters".
    listing.tagFilter = UUID::random();
    listing.viewStateChanged();
    auto* clear = named<Gtk::Button>("clear-filters");
    ASSERT_TRUE(clear);
    g_signal_emit_by_name(clear->gobj(), "clicked");
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(listing.tagFilter);
    EXPECT_TRUE(named<Gtk::Button>("add-books"));
}

TEST_F(ListingWidgetTest, TheMoreMenusActionsChangeTheListing) {
    catalog::Catalog library;
    for (int n : {1, 2}) library.addBook(listingBook(n));
    library.addBook(listingBook(3, "Poems", catalog::BookFormat::epub));
    BookListing& listing = listingOver(library);
    BookListingWidget& widget = show(listing, "Library");
    widget.rebuildMoreMenu();
    const auto& menu = widget.moreMenuModel();
    ASSERT_EQ(menu->get_n_items(), 6);  // select, group, filter, spacious rows, sort, reorder
    Glib::VariantBase label;
    label = menu->get_item_attribute(0, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get(), "Select Books");

    const auto& actions = widget.actions();
    actions->activate_action("group-by-tag");
    EXPECT_TRUE(listing.groupsByTag);
    EXPECT_EQ(actions->get_action_state_variant("group-by-tag").get_type_string(), "b");
    EXPECT_TRUE(Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(actions->get_action_state_variant("group-by-tag")).get());
    // "File Type": All Types, PDF, EPUB; the third option is EPUB.
    actions->activate_action("filter-kind", Glib::Variant<Glib::ustring>::create("2"));
    EXPECT_EQ(listing.filter.kind, catalog::BookKind::ebook);
    EXPECT_EQ(listing.listing().entries.size(), 1u);
    actions->activate_action("clear-filters");
    EXPECT_FALSE(listing.filter.kind);
    onMain([&] { actions->activate_action("sort-order", Glib::Variant<Glib::ustring>::create(std::to_string(static_cast<int>(catalog::BookSortOrder::newest)))); });
    main_.runReady();
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).sortOrder, catalog::BookSortOrder::newest);
    actions->activate_action("select-books");
    EXPECT_TRUE(listing.selecting);
    listing.groupsByTag = false;
}

}  // namespace
}  // namespace quillary::shell::testing
