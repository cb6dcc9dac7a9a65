/*
 * Drives the listing widget in a real window and checks the download badges in the grid, the list
 * and the gallery, and the caption under the centred item. Each test takes its catalog from
 * badgeLibrary, names the books whose files are missing, sets the listing's view state and then
 * shows it. Widgets are found by name, and settle() stands between a change and the checks on what
 * it did to the screen. A change may remake widgets, so pointers are mostly fetched again after
 * one.
 */
#include <gtest/gtest.h>

#include <adwaita.h>
#include <graphene.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>

#include "app/shell/listing/model/download_badge.h"
#include "app/shell/listing/model/flow_caption.h"
#include "app/shell/listing/model/listing_selection.h"
#include "app/shell/listing/model/tests/syncing_listing_fixture.h"
#include "app/shell/listing/view/book_listing_widget.h"
#include "app/shell/listing/view/cover_flow_body.h"
#include "app/shell/listing/view/download_badge_view.h"
#include "app/shell/listing/view/tests/listing_window.h"
#include "app/widgets/book_card.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::testing {
namespace {

namespace fs = std::filesystem;

// The listing widget in a window of its own over a syncing library.
class BadgesAndFlowTest : public SyncingListingFixture {
protected:
    void SetUp() override {
        SyncingListingFixture::SetUp();
        ui::testing::useDisplay();
    }
    void TearDown() override {
        // The window goes first, while the listing and the store its widgets use are still there.
        host_.close();
        SyncingListingFixture::TearDown();
    }

    BookListingWidget& show(BookListing& listing, const char* title, int width = 900, int height = 640) {
        host_.show(listing, {.title = title, .width = width, .height = height});
        // Lets the first layout finish, so that callers can look up and measure widgets at once.
        settle();
        return *widget_;
    }

    // GTK's loop and the store's, until both rest.
    void settle() {
        // Several rounds, because each side can give the other work: a store job may change
        // widgets, and a GTK callback may queue another job. The four rounds give GTK's loop about
        // 240 ms per call.
        for (int round = 0; round < 4; ++round) {
            main_.runReady();
            ui::testing::runFor(std::chrono::milliseconds(60));
        }
    }

    template <class W = Gtk::Widget>
    W* named(std::string_view name) {
        // Null when the name is not found and also when the widget is of another type than W.
        return dynamic_cast<W*>(ui::testing::findByName(*window_, name));
    }
    // A missing badge can show up as null or as a hidden widget, so the checks for "no badge"
    // allow for both.
    DownloadBadgeButton* badgeOf(const UUID& entryID) {
        return named<DownloadBadgeButton>("bookDownload-" + entryID.uuidString());
    }

    // Goes depth first, a parent before its children and siblings in order. The gallery's buttons
    // therefore come out in strip order and can be indexed like the item ids.
    static void collect(Gtk::Widget& root, std::string_view name, std::vector<Gtk::Widget*>& found) {
        if (root.get_name().raw() == name) found.push_back(&root);
        for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
            collect(*child, name, found);
        }
    }
    std::vector<Gtk::Widget*> allNamed(std::string_view name) {
        std::vector<Gtk::Widget*> found;
        collect(*window_, name, found);
        return found;
    }
    // Without an accessibility back end (GTK_A11Y=none) widgets have no context to ask.
    static bool accessibilityOn() {
        const char* backend = std::getenv("GTK_A11Y");
        return !backend || std::string_view(backend) != "none";
    }
    static std::string accessibleLabel(Gtk::Widget& widget) {
        // The label as set through the accessible property (GTK 4.8 has no getter): the tooltip
        // of the menu button carries the same text.
        return widget.get_tooltip_text().raw();
    }
    // A label ends the descent, and empty parts are skipped together with their separator: the
    // parts "Author", "" and "120 pages" give "Author | 120 pages".
    static std::string labelText(Gtk::Widget& root) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&root)) return label->get_text().raw();
        std::string text;
        for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
            const std::string part = labelText(*child);
            if (part.empty()) continue;
            if (!text.empty()) text += " | ";
            text += part;
        }
        return text;
    }

    void screenshot(const char* file) { shell::testing::screenshot(*window_, file); }

    ListingWindow host_;
    // References into `host_`, not copies, so they follow the window and widget that a later
    // show() puts there.
    Gtk::Window*& window_ = host_.window;
    BookListingWidget*& widget_ = host_.widget;
};

// Books 1…3 stacked (1 and 3 missing), 4 present, 5 missing, 6 present and finished.
catalog::Catalog badgeLibrary(UUID& stack) {
    std::vector<catalog::Book> books = {listingBook(1, "Alder Country"), listingBook(2, "Birch Notes"),
                                        listingBook(3, "Cedar Letters"), listingBook(4, "Dogwood Summer"),
                                        listingBook(5, "Elm Street Atlas"), listingBook(6, "Fir and Frost")};
    // The index is one less than the book's number: books[3] is book 4 and books[5] is book 6.
    books[3].rating = 4;
    books[3].author = "Dana Wood";
    books[5].isFinished = true;
    books[5].rating = 5;
    catalog::Catalog library = manuallyOrderedLibrary(books);
    // Hands the new stack's id back to the test, which needs it to find the stack's entry and
    // badge.
    stack = *library.createStack({listingBookID(1), listingBookID(2), listingBookID(3)}, std::nullopt);
    const UUID tag = *library.addTag("Field Guides", catalog::IconColor(0.2, 0.55, 0.35));
    // Book 5 needs a tag here because the gallery test looks for the tags in its caption.
    library.setTagMembership(tag, {listingBookID(4), listingBookID(5)}, true);
    return library;
}

// One scene goes through several states in turn: missing files, a pressed badge, selection mode, a
// removed download and sync turned off. Each step starts from what the one before left behind, so
// their order matters; with sync off first, for instance, the later checks for enabled badges
// could not hold.
TEST_F(BadgesAndFlowTest, AGridWithBadgesOnTheCoversOfEntriesWithMissingBooks) {
    UUID stack;
    // These ids are the missing files; the catalog itself does not say which they are. They should
    // give a badge to the stack, through books 1 and 3, and to book 5.
    BookListing& listing =
        syncingListingOver(badgeLibrary(stack), {listingBookID(1), listingBookID(3), listingBookID(5)});
    listing.showsCovers = true;
    show(listing, "Library");

    DownloadBadgeButton* stackBadge = badgeOf(stack);
    DownloadBadgeButton* bookBadge = badgeOf(listingBookID(5));
    ASSERT_TRUE(stackBadge);
    ASSERT_TRUE(bookBadge);
    for (int n : {4, 6}) {
        DownloadBadgeButton* none = badgeOf(listingBookID(n));
        EXPECT_TRUE(!none || !none->get_visible()) << "nothing missing, no badge: book " << n;
    }
    EXPECT_TRUE(stackBadge->get_visible());
    EXPECT_TRUE(stackBadge->get_sensitive());
    ASSERT_TRUE(stackBadge->shown());
    EXPECT_EQ(stackBadge->shown()->label, downloadBadge(true));
    if (accessibilityOn()) {
        EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(stackBadge->gobj()),
                                                     GTK_ACCESSIBLE_PROPERTY_LABEL, "Download File"),
                  nullptr);
    }
    EXPECT_EQ(stackBadge->get_width(), 44);
    EXPECT_EQ(stackBadge->get_height(), 44);

    // The badge's bottom centre sits on the cover's.
    auto* cell = named("listingCell-" + listingBookID(5).uuidString());
    ASSERT_TRUE(cell);
    std::vector<BookCard*> cards;
    // Follows first children only, so it finds the card just when it lies at the bottom of the
    // cell, beneath the siblings GTK draws later.
    for (Gtk::Widget* w = cell; w; w = w->get_first_child()) {
        if (auto* card = dynamic_cast<BookCard*>(w)) cards.push_back(card);
    }
    ASSERT_EQ(cards.size(), 1u);
    graphene_rect_t badge;
    graphene_rect_t card;
    // Both rectangles are measured against the cell, so they compare directly, while coverCenter()
    // and coverBottom() are offsets within the card. With the card at x 10 and a cover centre of
    // 80, a badge 44 wide has to start at 68, since 68 + 22 is 90.
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(bookBadge->gobj()), GTK_WIDGET(cell->gobj()), &badge));
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(cards[0]->gobj()), GTK_WIDGET(cell->gobj()), &card));
    EXPECT_NEAR(badge.origin.x + badge.size.width / 2, card.origin.x + cards[0]->coverCenter(), 1.0);
    EXPECT_NEAR(badge.origin.y + badge.size.height, card.origin.y + cards[0]->coverBottom(), 1.0);
    // Right over the card, under whatever marks the cell puts on it.
    EXPECT_EQ(bookBadge->get_prev_sibling(), cards[0]);

    screenshot("grid-with-badges.png");

    // Pressing the stack's badge asks for its two missing books, in entry order.
    std::vector<UUID> expected;
    // Read from the entry itself, so the expected order is the entry's own; book 2 is left out as
    // the one whose file is present.
    for (const BookEntry& entry : listing.listing().entries) {
        if (entry.id != stack) continue;
        for (const catalog::Book& book : entry.books) {
            if (book.id != listingBookID(2)) expected.push_back(book.id);
        }
    }
    // Emits the signal directly, without a pointer event; runReady() then runs the jobs the press
    // has queued.
    g_signal_emit_by_name(stackBadge->gobj(), "clicked");
    main_.runReady();
    EXPECT_EQ(priorityBooks(), expected);

    // Selection mode disables every badge; leaving it enables them again.
    listing.startSelecting();
    settle();
    // Fetched again, since the cells and their badges may have been remade with the change of
    // mode.
    stackBadge = badgeOf(stack);
    bookBadge = badgeOf(listingBookID(5));
    ASSERT_TRUE(stackBadge && bookBadge);
    EXPECT_FALSE(stackBadge->get_sensitive());
    EXPECT_FALSE(bookBadge->get_sensitive());
    endSelection(listing);
    settle();
    EXPECT_TRUE(badgeOf(stack)->get_sensitive());
    EXPECT_TRUE(badgeOf(listingBookID(5))->get_sensitive());

    // A book whose download is removed gains its badge: disabled while the removal runs, enabled
    // once it has ended.
    std::vector<std::pair<bool, bool>> duringRemoval;  // shown, enabled
    // Samples the badge from inside the removal, in a state that is over by the time the removal
    // is done. There is no settle() here, so the widget must already be up to date when this step
    // is told.
    syncing_listing::onRemovalStep() = [&](Step step) {
        if (step != Step::markedUnavailable) return;
        DownloadBadgeButton* badge = badgeOf(listingBookID(4));
        duringRemoval.emplace_back(badge && badge->get_visible(), badge && badge->get_sensitive());
    };
    cloud_->answerNextConfirmation(assetOf(listingBookID(4)));
    auto removal = spawn(main_, store_->removeDownload(listingBookID(4)));
    main_.runUntil([&] { return removal.isDone(); });
    ASSERT_TRUE(removal.result());
    // Exactly one sample: the badge was visible and not sensitive.
    EXPECT_EQ(duringRemoval, (std::vector<std::pair<bool, bool>>{{true, false}}));
    settle();
    ASSERT_TRUE(badgeOf(listingBookID(4)));
    EXPECT_TRUE(badgeOf(listingBookID(4))->get_visible());
    EXPECT_TRUE(badgeOf(listingBookID(4))->get_sensitive());

    // Sync turned off: shown, disabled.
    setSyncOn(false);
    settle();
    ASSERT_TRUE(badgeOf(listingBookID(5)));
    EXPECT_TRUE(badgeOf(listingBookID(5))->get_visible());
    EXPECT_FALSE(badgeOf(listingBookID(5))->get_sensitive());
}

TEST_F(BadgesAndFlowTest, TheListShowsTheSmallerBadge) {
    UUID stack;
    // Same catalog, but only book 5 is missing, so the stack must go without a badge this time.
    BookListing& listing = syncingListingOver(badgeLibrary(stack), {listingBookID(5)});
    listing.showsCovers = false;
    show(listing, "Library");
    DownloadBadgeButton* badge = badgeOf(listingBookID(5));
    ASSERT_TRUE(badge);
    ASSERT_TRUE(badge->shown());
    // The argument tells the two forms apart: the grid test expects the label for true, the list
    // the one for false.
    EXPECT_EQ(badge->shown()->label, downloadBadge(false));
    EXPECT_FALSE(badgeOf(stack) && badgeOf(stack)->get_visible()) << "the stack has everything";
    screenshot("list-with-badge.png");
}

// Follows the gallery through a menu action, a click on a book, a stack opened and closed again,
// and selection mode. The count of galleries made tells whether a step updated the gallery in
// place or replaced it.
TEST_F(BadgesAndFlowTest, TheFlowShowsTheGalleryWithTheCaptionOfTheCentredEntry) {
    UUID stack;
    BookListing& listing =
        syncingListingOver(badgeLibrary(stack), {listingBookID(1), listingBookID(3), listingBookID(5)});
    listing.showsCovers = true;
    listing.flowsCovers = true;
    std::vector<UUID> opened;
    listing.open = [&](const UUID& id) { opened.push_back(id); };
    // Set before the widget exists, so the very first caption must already be that of book 5 and
    // not of the first entry.
    flowCenterBindingSet(listingBookID(5), listing);
    BookListingWidget& widget = show(listing, "Library");

    CoverFlowBody& body = widget.flowBody();
    ASSERT_TRUE(named("coverFlowStandIn"));
    // Items stand for entries, not books: a closed stack is one item, so six books with three of
    // them stacked make four.
    EXPECT_EQ(body.itemIDs(), idsOf(listing.listing().entries));
    EXPECT_EQ(allNamed("coverFlowItem").size(), listing.listing().entries.size());
    ASSERT_TRUE(body.caption());
    EXPECT_EQ(labelText(*named("flowCaptionTitle")), "Elm Street Atlas");
    // The author is the one listingBook gives; badgeLibrary sets another for book 4 only.
    EXPECT_EQ(labelText(*named("flowCaptionFacts")), "Author | 120 pages");
    ASSERT_TRUE(named("flowCaptionTags"));
    ASSERT_TRUE(named("flowCaptionActions"));
    DownloadBadgeButton* badge = badgeOf(listingBookID(5));
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->get_visible());
    EXPECT_TRUE(badge->get_sensitive());
    auto* options = named<Gtk::MenuButton>("bookOptions");
    ASSERT_TRUE(options);
    EXPECT_EQ(accessibleLabel(*options), "Book Options");
    if (accessibilityOn()) {
        EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(options->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                     "Book Options"),
                  nullptr);
    }
    EXPECT_TRUE(options->get_visible());

    // "Book Options" holds the entry's menu, built as it opens; its items act through the store.
    options->popup();
    ui::testing::runFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(options->get_menu_model());
    EXPECT_GT(options->get_menu_model()->get_n_items(), 0);
    options->popdown();
    ui::testing::runFor(std::chrono::milliseconds(100));
    // Activated after the menu has closed, so the actions have to stay reachable from the button.
    // The item does its work in a later job, which is why settle() comes before the catalog is
    // read.
    gtk_widget_activate_action(GTK_WIDGET(options->gobj()), "entry.flag", nullptr);
    settle();
    bool flagged = false;
    for (const catalog::Book& book : store_->catalog().books) flagged = flagged || (book.id == listingBookID(5) && book.isFlagged);
    EXPECT_TRUE(flagged);

    // The centred item is marked in the strip.
    const std::vector<Gtk::Widget*> items = allNamed("coverFlowItem");
    const std::vector<UUID> ids = body.itemIDs();
    // The position serves for `items` too, as both lists follow the strip's order. An unknown id
    // gives ids.size(), which is out of range there, so pass only ids the gallery shows.
    const auto indexOf = [&](const UUID& id) {
        return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    };
    EXPECT_TRUE(items[indexOf(listingBookID(5))]->has_css_class("centered"));
    screenshot("flow-with-caption.png");

    // Clicking a book centres it and opens it; the caption follows without a new gallery.
    const int galleries = body.galleriesMade();
    // The `items` fetched above may still be used, because nothing since then has remade the
    // gallery.
    g_signal_emit_by_name(items[indexOf(listingBookID(6))]->gobj(), "clicked");
    settle();
    // Comparing the whole list also shows that one click opens the book once.
    EXPECT_EQ(opened, std::vector<UUID>{listingBookID(6)});
    EXPECT_EQ(listing.flowCenter, listingBookID(6));
    EXPECT_EQ(body.galleriesMade(), galleries);
    EXPECT_EQ(labelText(*named("flowCaptionTitle")), "Fir and Frost");
    ASSERT_TRUE(named("flowCaptionFinished"));
    ASSERT_TRUE(named("flowCaptionStars"));
    // Book 6 has its file, so its caption may have no badge or a hidden one.
    EXPECT_FALSE(badgeOf(listingBookID(6)) && badgeOf(listingBookID(6))->get_visible());

    // The stack: its default name with the suffix, its count, its badge.
    g_signal_emit_by_name(allNamed("coverFlowItem")[indexOf(stack)]->gobj(), "clicked");
    settle();
    EXPECT_EQ(listing.stackID, stack) << "activating a stack opens it";
    EXPECT_GT(body.galleriesMade(), galleries) << "a new gallery for the open stack";
    // Inside the open stack its three books are the items.
    EXPECT_EQ(body.itemIDs().size(), 3u);
    // The listing is changed directly here, so viewStateChanged() is called by hand before the
    // widgets are checked.
    listing.backToBooks();
    listing.viewStateChanged();
    settle();
    EXPECT_FALSE(listing.stackID);
    // The same entries in the same order as before the stack was opened, so indexOf() works again.
    EXPECT_EQ(body.itemIDs(), ids);
    EXPECT_TRUE(allNamed("coverFlowItem")[indexOf(stack)]->has_css_class("centered"))
        << "closing a stack centres the flow on it";
    EXPECT_NE(labelText(*named("flowCaptionTitle")).find("and more..."), std::string::npos);
    // A stack's caption gives its number of books where a single book's gives author and pages.
    EXPECT_EQ(labelText(*named("flowCaptionFacts")), "3 books");
    screenshot("flow-stack-caption.png");
    ASSERT_TRUE(badgeOf(stack));
    EXPECT_TRUE(badgeOf(stack)->get_sensitive());

    // While selecting: no actions row; activation toggles the entry's books.
    listing.startSelecting();
    settle();
    EXPECT_FALSE(named("flowCaptionActions"));
    EXPECT_FALSE(named("bookOptions"));
    g_signal_emit_by_name(allNamed("coverFlowItem")[indexOf(stack)]->gobj(), "clicked");
    settle();
    // The same click that opened the stack now selects its books, by their own ids and not by the
    // stack's. A set, so the order of selection plays no part.
    EXPECT_EQ(listing.selected, (std::set<UUID>{listingBookID(1), listingBookID(2), listingBookID(3)}));
    // The class the strip gives to selected items, so the selection has reached the gallery as
    // well as the listing.
    EXPECT_TRUE(allNamed("coverFlowItem")[indexOf(stack)]->has_css_class("suggested-action"));
    endSelection(listing);
    settle();
    EXPECT_TRUE(named("flowCaptionActions"));
}

}  // namespace
}  // namespace quillary::shell::testing
