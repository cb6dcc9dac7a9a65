// The tag manager's model on the real store: rows, counts, the empty state, editing and deleting.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/model/tag_manager_model.h"
#include "core/catalog/catalog.h"

namespace quillary::library_views {
namespace {

using library_store::testing::bookUUID;
using library_store::testing::makeBook;

// Drives the tag manager's model on a store filled with a small catalog and checks its rows, the
// empty state, the tag being edited and the removal alert. Each fixture test readies the store
// first and then builds the model on it, so the model starts from a full catalog. Later changes
// reach the rows through the store, whether they are made inside onMain or by the alert's own
// action, and the tests read the rows straight afterwards. The swipe rule is a plain function and
// is tested without a store.
class TagManagerTest : public library_store::testing::StoreFixture {
protected:
    // Stored order: Zebra, apple, Mango, Unused. Zebra on books 1 and 2 (2 archived), apple only on
    // the archived book 2, Mango on 1 and 3, Unused on none.
    library_store::LibraryStore& tagManagerStore() {
        catalog::Catalog library;
        library.books = {makeBook(1), makeBook(2), makeBook(3), makeBook(4)};
        library.tags = {catalog::BookTag::make(bookUUID(900), "Zebra"), catalog::BookTag::make(bookUUID(901), "apple"),
                        catalog::BookTag::make(bookUUID(902), "Mango"),
                        catalog::BookTag::make(bookUUID(903), "Unused")};
        library.books[0].tagIDs = {bookUUID(900), bookUUID(902)};
        library.books[1].tagIDs = {bookUUID(900), bookUUID(901)};
        library.books[1].archivedAt = Date(750'000'000.0);
        // The dangling id must neither make a row nor raise a count: book 3 adds one to Mango and
        // nothing else.
        library.books[2].tagIDs = {bookUUID(902), bookUUID(777)};  // an id no tag has
        return readyStore(library);
    }
};

TEST_F(TagManagerTest, RowsFollowSortedTagsWithCountsIncludingArchivedBooks) {
    auto& store = tagManagerStore();
    TagManagerModel manager(store);
    struct Expected {
        const char* name;
        std::int64_t count;
    };
    // The order ignores case; comparing bytes would put apple last. The 1 for apple comes from the
    // archived book 2 alone, so leaving archived books out would give 0, and Zebra would drop from
    // 2 to 1.
    const std::vector<Expected> expected = {{"apple", 1}, {"Mango", 2}, {"Unused", 0}, {"Zebra", 2}};
    const auto& rows = manager.rows().get();
    // Fatal on a mismatch, because the loop below uses the index of a row to read expected as
    // well.
    ASSERT_EQ(rows.size(), expected.size());
    const auto sorted = store.catalog().sortedTags();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rows[i].tag, sorted[i]) << "in Catalog::sortedTags order, not the stored order";
        EXPECT_EQ(rows[i].tag.name, expected[i].name);
        EXPECT_EQ(rows[i].bookCount, expected[i].count);
        // Only a count of one takes the singular, so Unused reads "0 books".
        EXPECT_EQ(rows[i].countText, std::to_string(expected[i].count) + (expected[i].count == 1 ? " book" : " books"));
    }
    EXPECT_FALSE(manager.showsEmptyState());
}

TEST_F(TagManagerTest, RowsAreRecomputedOncePerCatalogChange) {
    auto& store = tagManagerStore();
    TagManagerModel manager(store);
    int shown = 0;
    // The observer must not be called for the value already present: the one change below has to
    // bring the count to exactly 1.
    Subscription watch = manager.rows().observe([&](const std::vector<TagRow>&) { ++shown; });
    // Id 903 is Unused, the third row in sorted order, whose count goes from 0 to 1.
    onMain([&] { store.setTagMembership(bookUUID(903), {bookUUID(4)}, true); });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(manager.rows().get()[2].bookCount, 1);
    // A change that leaves tags and memberships alone shows nothing new.
    onMain([&] { store.setBooksFlagged({bookUUID(4)}, true); });
    EXPECT_EQ(shown, 1);
}

TEST_F(TagManagerTest, NoTagsGivesWayToRowsOnceATagExists) {
    catalog::Catalog library;
    library.books = {makeBook(1)};
    auto& store = readyStore(library);
    TagManagerModel manager(store);
    EXPECT_TRUE(manager.showsEmptyState());
    EXPECT_TRUE(manager.rows().get().empty());
    manager.startNewTag();
    ASSERT_TRUE(manager.editing.get());
    EXPECT_TRUE(manager.editing.get()->isNew);
    EXPECT_EQ(manager.editing.get()->tag.name, "");
    EXPECT_FALSE(manager.editing.get()->tag.color);
    // The tag is added through the store and not through the open draft, so the row can only come
    // from the catalog change.
    onMain([&] { (void)store.addTag("First"); });
    EXPECT_FALSE(manager.showsEmptyState());
    ASSERT_EQ(manager.rows().get().size(), 1u);
    EXPECT_EQ(manager.rows().get()[0].countText, "0 books");
}

TEST_F(TagManagerTest, EditingTakesACopyAndNewDraftsHaveFreshIDs) {
    auto& store = tagManagerStore();
    TagManagerModel manager(store);
    // Row 1 in sorted order is Mango.
    const catalog::BookTag mango = manager.rows().get()[1].tag;
    manager.edit(mango);
    ASSERT_TRUE(manager.editing.get());
    EXPECT_FALSE(manager.editing.get()->isNew);
    EXPECT_EQ(manager.editing.get()->tag, mango);
    const UUID first = TagEdit::newTag().tag.id;
    const UUID second = TagEdit::newTag().tag.id;
    EXPECT_NE(first, second);
    for (const catalog::BookTag& tag : store.catalog().tags) EXPECT_NE(tag.id, first);
}

TEST_F(TagManagerTest, DeletingRemovesTheIDFromEveryBookAndKeepsTheBooks) {
    auto& store = tagManagerStore();
    TagManagerModel manager(store);
    // Held by value because its id is still needed after the deletion has recomputed the rows; a
    // reference into them could dangle. Zebra is on books 1 and 2, so the archived book has to
    // lose the id too.
    const catalog::BookTag zebra = manager.rows().get()[3].tag;
    manager.askToRemove(zebra);
    ASSERT_EQ(manager.removing.get(), zebra);
    const ui::Alert alert = manager.removalAlert();
    EXPECT_EQ(alert.title, "Delete Tag?");
    EXPECT_EQ(alert.message, "The tag is removed from every book. The books stay in your library.");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].label, "Delete Tag");
    EXPECT_EQ(alert.buttons[0].role, ui::ButtonRole::destructive);
    EXPECT_EQ(alert.buttons[1].label, "Cancel");
    EXPECT_EQ(alert.buttons[1].role, ui::ButtonRole::cancel);

    // "Cancel" changes nothing.
    const catalog::Catalog before = store.catalog();
    alert.buttons[1].action();
    EXPECT_FALSE(manager.removing.get());
    EXPECT_EQ(store.catalog().tags, before.tags);
    EXPECT_EQ(store.catalog().books, before.books);

    // "Cancel" has emptied removing, so the question must be asked again before the other button
    // can be tried.
    manager.askToRemove(zebra);
    manager.removalAlert().buttons[0].action();  // as GTK answers: outside the main executor's jobs
    EXPECT_FALSE(manager.removing.get());
    EXPECT_EQ(store.catalog().books.size(), 4u) << "the books stay";
    for (const catalog::Book& book : store.catalog().books) EXPECT_FALSE(book.tagIDs.contains(zebra.id));
    EXPECT_TRUE(store.catalog().books[0].tagIDs.contains(bookUUID(902))) << "other tags stay";
    ASSERT_EQ(manager.rows().get().size(), 3u);
    for (const TagRow& row : manager.rows().get()) EXPECT_NE(row.tag.id, zebra.id);
    // Stored as well.
    main_.runReady();
    for (const catalog::Book& book : loadDirectly().books) EXPECT_FALSE(book.tagIDs.contains(zebra.id));
}

TEST(TagManagerSwipe, OnlyAMostlySidewaysSwipeTowardsTheLeadingEdgeAsks) {
    struct Case {
        double vx, vy;
        bool rightToLeft;
        bool asks;
    };
    // Left to right, the swipe must go left, which is a negative vx; right to left, the sign is
    // mirrored. With vx at -900, a vy of 200 still asks but 600 does not, so being the larger of
    // the two is not enough for vx. At -100 the swipe is too slow, and NaN has to come out as no
    // swipe.
    const std::vector<Case> cases = {
        {-900, 0, false, true},
        {-900, 200, false, true},
        {900, 0, false, false},
        {-900, 600, false, false},
        {-100, 0, false, false},
        {900, 0, true, true},
        {-900, 0, true, false},
        {0, -900, false, false},
        {std::numeric_limits<double>::quiet_NaN(), 0, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isTrailingSwipe(c.vx, c.vy, c.rightToLeft), c.asks) << c.vx << ", " << c.vy << ", " << c.rightToLeft;
}

}  // namespace
}  // namespace quillary::library_views
