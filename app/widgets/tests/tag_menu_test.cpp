/*
 * Checks how a tag menu reads and changes the tags of a chosen set of books. TagMenuModel is
 * tested directly against a ready store, from whose catalog it derives its toggles and to which it
 * writes changes. TagMenu is then driven through its GTK menu model and actions, and the result is
 * read from the store again. Direct changes run in onMain, because the store expects them in a job
 * of the main executor.
 */
#include <gtest/gtest.h>

#include "app/library_store/tests/store_fixture.h"
#include "app/widgets/model/tag_menu_model.h"
#include "app/widgets/tag_menu.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views {
namespace {

using library_store::testing::bookUUID;
using library_store::testing::makeBook;

class TagMenuTest : public library_store::testing::StoreFixture {
protected:
    // Poetry comes first here although the menu lists Essays first, so a test can tell the two
    // orders apart. Book 1 alone carries a tag.
    catalog::Catalog tagMenuLibrary(bool withTags) {
        catalog::Catalog library;
        library.books = {makeBook(1), makeBook(2), makeBook(3)};
        if (withTags) {
            library.tags = {catalog::BookTag::make(bookUUID(900), "Poetry"),
                            catalog::BookTag::make(bookUUID(901), "Essays")};
            library.books[0].tagIDs = {bookUUID(900)};
        }
        return library;
    }
    // Searches the store's present catalog on each call, so a check after a change sees the new
    // tags; an unknown number throws.
    const catalog::Book& tagMenuBook(library_store::LibraryStore& store, int n) {
        for (const catalog::Book& book : store.catalog().books)
            if (book.id == bookUUID(n)) return book;
        throw std::logic_error("no such book");
    }
};

TEST_F(TagMenuTest, WithoutTagsOnlyManageTagsWithoutADivider) {
    auto& store = readyStore(tagMenuLibrary(false));
    int managed = 0;
    TagMenuModel menu(store, {bookUUID(1)}, [&] { ++managed; });
    EXPECT_TRUE(menu.toggles().empty());
    // The divider stands between the tags and Manage Tags, so with one of the two groups empty
    // there is none.
    EXPECT_FALSE(menu.showsDivider());
    EXPECT_TRUE(menu.offersManage());
    menu.manage();
    EXPECT_EQ(managed, 1);
    // Without the embedder's action the item is left out.
    TagMenuModel bare(store, {bookUUID(1)});
    EXPECT_FALSE(bare.offersManage());
    EXPECT_FALSE(bare.showsDivider());
}

TEST_F(TagMenuTest, TwoBooksOneTaggedSwitchOnAndOff) {
    auto& store = readyStore(tagMenuLibrary(true));
    TagMenuModel menu(store, {bookUUID(1), bookUUID(2)}, [] {});
    const auto toggles = menu.toggles();
    ASSERT_EQ(toggles.size(), 2u);
    EXPECT_EQ(toggles[0].tag.name, "Essays");  // in the catalog's tag order
    EXPECT_EQ(toggles[1].tag.name, "Poetry");
    EXPECT_FALSE(toggles[1].on) << "only one of the two carries it: no mixed state";
    EXPECT_TRUE(menu.showsDivider());
    const auto before = store.revision().get();
    // Switching on a tag that only some of the chosen books carry gives it to all of them: book 1
    // keeps it, book 2 gains it and book 3, not chosen, stays as it was.
    onMain([&] { menu.setTag(bookUUID(900), true); });
    EXPECT_TRUE(menu.hasTag(bookUUID(900)));
    EXPECT_TRUE(tagMenuBook(store, 1).tagIDs.contains(bookUUID(900)));
    EXPECT_TRUE(tagMenuBook(store, 2).tagIDs.contains(bookUUID(900)));
    EXPECT_FALSE(tagMenuBook(store, 3).tagIDs.contains(bookUUID(900)));
    EXPECT_GT(store.revision().get(), before) << "through the store's mutation path";
    // Switching off takes it from both, including book 1, which had it from the start.
    onMain([&] { menu.setTag(bookUUID(900), false); });
    EXPECT_FALSE(menu.hasTag(bookUUID(900)));
    EXPECT_FALSE(tagMenuBook(store, 1).tagIDs.contains(bookUUID(900)));
    EXPECT_FALSE(tagMenuBook(store, 2).tagIDs.contains(bookUUID(900)));
}

TEST_F(TagMenuTest, UnknownIdsChangeNothing) {
    auto& store = readyStore(tagMenuLibrary(true));
    // A copy, so it keeps the old state to compare with after the store has been asked to change.
    const catalog::Catalog before = store.catalog();
    TagMenuModel menu(store, {bookUUID(77), bookUUID(78)}, [] {});
    for (const auto& toggle : menu.toggles()) EXPECT_FALSE(toggle.on);
    // Books 77 and 78 are not in the catalog, so neither switching on nor switching off finds a
    // book to change.
    onMain([&] { menu.setTag(bookUUID(901), true); });
    onMain([&] { menu.setTag(bookUUID(900), false); });
    EXPECT_EQ(store.catalog().books, before.books);
    // A tag that no longer exists changes nothing either.
    TagMenuModel known(store, {bookUUID(2)}, [] {});
    onMain([&] { known.setTag(bookUUID(999), true); });
    EXPECT_EQ(store.catalog().books, before.books);
}

TEST_F(TagMenuTest, TheMenuWidgetFollowsTheCatalog) {
    ui::testing::useDisplay();
    auto& store = readyStore(tagMenuLibrary(true));
    int managed = 0;
    auto menu = std::make_unique<TagMenu>(TagMenuModel(store, {bookUUID(1), bookUUID(2)}, [&] { ++managed; }));
    GMenuModel* model = menu->get_menu_model()->gobj();
    ASSERT_EQ(g_menu_model_get_n_items(model), 2) << "the tags, then Manage Tags… after a divider";
    // The link comes with a reference of its own, which the caller has to release.
    GMenuModel* tags = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SECTION);
    EXPECT_EQ(g_menu_model_get_n_items(tags), 2);
    g_object_unref(tags);
    // Asks for the action group anew on each call, so it also reads the state after the menu was
    // rebuilt; a missing action counts as off.
    const auto state = [&](const char* name) {
        GVariant* value = g_action_group_get_action_state(G_ACTION_GROUP(menu->actions()->gobj()), name);
        const bool on = value && g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        return on;
    };
    EXPECT_FALSE(state("tag1"));  // Poetry, carried by one of the two books
    // The number in the action's name is the toggle's position: tag0 is Essays and tag1 is Poetry.
    onMain([&] { gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), "tags.tag1", nullptr); });
    EXPECT_TRUE(tagMenuBook(store, 2).tagIDs.contains(bookUUID(900)));
    EXPECT_TRUE(state("tag1")) << "rebuilt from the changed catalog";
    onMain([&] { gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), "tags.manage", nullptr); });
    EXPECT_EQ(managed, 1);
}

// As a person picks it: GTK runs the menu's action on the main thread but outside any job of the
// main executor, where the store stops the program.
TEST_F(TagMenuTest, ATagPickedFromGtkOutsideAnyJobReachesTheStore) {
    ui::testing::useDisplay();
    auto& store = readyStore(tagMenuLibrary(true));
    auto menu = std::make_unique<TagMenu>(TagMenuModel(store, {bookUUID(1), bookUUID(2)}, [] {}));
    // The premise of the test: no job is running when the action is activated.
    ASSERT_EQ(Executor::current(), nullptr);
    gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), "tags.tag0", nullptr);  // Essays, on neither book
    // Runs the jobs waiting on the main executor, so the change has arrived before the books are
    // checked.
    main_.runReady();
    EXPECT_TRUE(tagMenuBook(store, 1).tagIDs.contains(bookUUID(901)));
    EXPECT_TRUE(tagMenuBook(store, 2).tagIDs.contains(bookUUID(901)));
    EXPECT_FALSE(tagMenuBook(store, 3).tagIDs.contains(bookUUID(901)));
    gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), "tags.tag0", nullptr);  // and off again
    main_.runReady();
    EXPECT_FALSE(tagMenuBook(store, 1).tagIDs.contains(bookUUID(901)));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(TagMenuTest, TheMenuWidgetWithoutTagsHoldsOnlyManageTags) {
    ui::testing::useDisplay();
    auto& bare = readyStore(tagMenuLibrary(false));
    auto plain = std::make_unique<TagMenu>(TagMenuModel(bare, {bookUUID(1)}, [] {}));
    // A single section means no divider, since GTK separates sections from each other.
    ASSERT_EQ(g_menu_model_get_n_items(plain->get_menu_model()->gobj()), 1);
    GMenuModel* only = g_menu_model_get_item_link(plain->get_menu_model()->gobj(), 0, G_MENU_LINK_SECTION);
    EXPECT_EQ(g_menu_model_get_n_items(only), 1);
    g_object_unref(only);
}

}  // namespace
}  // namespace quillary::library_views
