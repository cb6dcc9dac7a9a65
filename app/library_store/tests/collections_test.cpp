/*
 * Checks how the store edits shelves, tags, memberships and stacks, and how a repeating clock
 * reapplies date rules. Each library is built in memory with a matching sync state, handed to
 * readyStore and then changed inside onMain. The tests compare the catalog in memory with what
 * loadDirectly reads back, and use the revision counter to tell a dropped call from one that went
 * through. The clock tests depend on two times, clock_ for the store's now and main_ for its
 * sleeps, which pass() has to move together. A started clock is cancelled, or its store released,
 * before the test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Catalog;
using catalog::CollectionCondition;

// Shelf ids are numbered book ids shifted by 900, so shelf 0 is bookUUID(900). Books here use 1 to
// 3, tags 600 and 601, and rule conditions 950 + n, so n has to stay below 50 to keep the ids
// apart.
UUID shelfUUID(int n) { return bookUUID(900 + n); }

catalog::Shelf collectionNamed(int n, std::string title) {
    catalog::Shelf shelf;
    shelf.id = shelfUUID(n);
    shelf.title = std::move(title);
    return shelf;
}

// Books 1–3, collections A, B, C, D, tags "tag" and "other"; everything projected.
Catalog collectionsLibrary(std::vector<catalog::Shelf> extra = {}) {
    Catalog catalog;
    for (int n = 1; n <= 3; ++n) catalog.books.push_back(makeBook(n));
    catalog.shelves = {collectionNamed(0, "A"), collectionNamed(1, "B"), collectionNamed(2, "C"), collectionNamed(3, "D")};
    for (catalog::Shelf& shelf : extra) catalog.shelves.push_back(std::move(shelf));
    catalog.tags.push_back(catalog::BookTag{bookUUID(600), "tag", {}});
    catalog.tags.push_back(catalog::BookTag{bookUUID(601), "other", {}});
    // Normalized before the projection, so that the sync state is built from the arrangements the
    // store will be given.
    catalog.normalizeArrangements();
    catalog.openedBooks.emplace();
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    // Projecting the change from an empty Catalog puts the whole library into the state. The state
    // stays a separate object until this is done, because catalog is the input being read.
    catalog::projectToSync(Catalog(), catalog, state);
    catalog.syncState = std::move(state);
    return catalog;
}

// Joins the titles without a separator. With one-letter titles the result reads as the order of
// the list, such as "ABCD".
std::string shelfTitles(const Catalog& catalog) {
    std::string titles;
    for (const catalog::Shelf& shelf : catalog.shelves) titles += shelf.title;
    return titles;
}

// A collection whose rule is on the date a book was added, within the last day.
catalog::Shelf addedRecentlyCollection(int n, catalog::CollectionRuleMode mode, CollectionCondition::Operator op) {
    catalog::Shelf shelf = collectionNamed(n, "Recent");
    CollectionCondition condition;
    condition.id = bookUUID(950 + n);
    condition.field = CollectionCondition::Field::dateAdded;
    condition.op = op;
    condition.number = 1;
    condition.unit = CollectionCondition::TimeUnit::days;
    shelf.rule = catalog::CollectionRule{mode, catalog::CollectionRuleMatch::all, {condition}};
    return shelf;
}

using CollectionsTest = StoreFixture;

// Both refusals happen before the catalog is touched: the revision stays put and no error message
// is raised. Shelf 1 is the existing "B", so a save under that id must not replace it.
TEST_F(CollectionsTest, SaveShelfRefusesABlankTitleOrATakenId) {
    LibraryStore& store = readyStore(collectionsLibrary());
    const std::int64_t revision = store.revision().get();
    onMain([&] {
        store.saveShelf(collectionNamed(5, " \n\t "), {bookUUID(1)});
        catalog::Shelf taken = collectionNamed(1, "Replacement");
        store.saveShelf(taken, {bookUUID(1)});
    });
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(shelfTitles(store.catalog()), "ABCD");
    EXPECT_FALSE(store.errorMessage().get());

    onMain([&] { store.saveShelf(collectionNamed(5, "  E "), {bookUUID(2)}); });
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_EQ(store.catalog().shelves.back().title, "E");  // the catalog stores it trimmed
    EXPECT_TRUE(store.catalog().books[1].shelfIDs.contains(shelfUUID(5)));
    // The write is queued on main_, so the file can be compared only after the queue has run.
    main_.run();
    EXPECT_EQ(loadDirectly(), store.catalog());
}

// The target is an index into the list as it was before the move. Moving {0} to 2 puts A in front
// of C, giving BACD; moving {1} to 1 or to 2 leaves B where it was. Several items keep their
// relative order: {0, 2} to 4 takes out A and C and appends them after B and D, giving BDAC.
TEST_F(CollectionsTest, MoveShelvesIsAListMoveWrittenOnlyWhenTheOrderChanges) {
    struct Case {
        std::set<std::size_t> from;
        std::size_t to;
        std::string order;
    };
    for (const Case& item : {Case{{0}, 2, "BACD"}, Case{{3}, 0, "DABC"}, Case{{1}, 1, "ABCD"}, Case{{1}, 2, "ABCD"},
                             Case{{0, 2}, 4, "BDAC"}, Case{{1, 3}, 0, "BDAC"}}) {
        LibraryStore& store = readyStore(collectionsLibrary());
        const std::int64_t revision = store.revision().get();
        onMain([&] { store.moveShelves(item.from, item.to); });
        EXPECT_EQ(shelfTitles(store.catalog()), item.order) << item.to;
        EXPECT_EQ(store.revision().get(), revision + (item.order == "ABCD" ? 0 : 1)) << item.to;
        main_.run();
        EXPECT_EQ(shelfTitles(loadDirectly()), item.order);
        // Each case needs its own empty library folder. The store is released first, so that it no
        // longer has the folder in use when that is deleted.
        store_.reset();
        fs::remove_all(root_);
    }
}

TEST_F(CollectionsTest, MoveShelfSwapsWithANeighbourInsideTheList) {
    LibraryStore& store = readyStore(collectionsLibrary());
    const std::int64_t revision = store.revision().get();
    onMain([&] {
        // Three calls with nowhere to go: A has no neighbour before it, D has none after it, and
        // 99 is no shelf. None of them may raise the revision.
        store.moveShelf(shelfUUID(0), -1);
        store.moveShelf(shelfUUID(3), 1);
        store.moveShelf(bookUUID(99), 1);
    });
    EXPECT_EQ(shelfTitles(store.catalog()), "ABCD");
    EXPECT_EQ(store.revision().get(), revision);
    onMain([&] { store.moveShelf(shelfUUID(1), -1); });
    EXPECT_EQ(shelfTitles(store.catalog()), "BACD");
    onMain([&] {
        store.moveShelf(shelfUUID(0), 3);  // beyond the end
        // A stands at index 1 in BACD, so offset 3 asks for index 4 and is dropped, while offset 2
        // reaches index 3. The result BDCA shows a swap of A and D; a list move would have given
        // BCDA.
        store.moveShelf(shelfUUID(0), 2);
    });
    EXPECT_EQ(shelfTitles(store.catalog()), "BDCA");
    EXPECT_EQ(store.revision().get(), revision + 2);
}

// Tag names are matched without regard to case or character width, so both spellings answer the id
// of the existing "tag" and leave the revision alone.
TEST_F(CollectionsTest, AddTagAnswersAMatchingTagWithoutAChange) {
    LibraryStore& store = readyStore(collectionsLibrary());
    const std::int64_t revision = store.revision().get();
    std::optional<UUID> upper;
    std::optional<UUID> wide;
    onMain([&] {
        upper = store.addTag("TAG");
        wide = store.addTag("\xEF\xBC\xB4\xEF\xBC\xA1\xEF\xBC\xA7");  // full-width "TAG"
    });
    EXPECT_EQ(upper, bookUUID(600));
    EXPECT_EQ(wide, bookUUID(600));
    EXPECT_EQ(store.revision().get(), revision);

    // Starts with a value, so that the empty answer below must have come from addTag.
    std::optional<UUID> blank = bookUUID(1);
    onMain([&] { blank = store.addTag("  "); });
    EXPECT_FALSE(blank);
    EXPECT_EQ(store.revision().get(), revision + 1);  // a refusal inside the catalog still passes through

    std::optional<UUID> added;
    onMain([&] { added = store.addTag("new"); });
    ASSERT_TRUE(added);
    EXPECT_EQ(store.catalog().tags.back().id, *added);
    EXPECT_EQ(store.revision().get(), revision + 2);
}

TEST_F(CollectionsTest, UpdateTagRefusesAnotherTagsName) {
    LibraryStore& store = readyStore(collectionsLibrary());
    const std::int64_t revision = store.revision().get();
    bool accepted = true;
    // "Tag" differs from the name of tag 600 only in case, which is enough for a refusal. The
    // refused update still raises the revision by one, unlike a matching addTag.
    onMain([&] { accepted = store.updateTag(catalog::BookTag{bookUUID(601), "Tag", {}}); });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(store.catalog().tags[1].name, "other");
    EXPECT_EQ(store.revision().get(), revision + 1);
    onMain([&] { accepted = store.updateTag(catalog::BookTag{bookUUID(601), "renamed", {}}); });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(store.catalog().tags[1].name, "renamed");
}

TEST_F(CollectionsTest, TheRemainingOperationsReachTheCatalogAndTheFile) {
    LibraryStore& store = readyStore(collectionsLibrary());
    onMain([&] {
        store.setShelfFlagged(shelfUUID(2), true);
        store.setMembership({bookUUID(1), bookUUID(2), bookUUID(3)}, shelfUUID(0), true);
        store.setTagMembership(bookUUID(600), {bookUUID(3)}, true);
        store.createStack({bookUUID(1), bookUUID(2)}, shelfUUID(0));
        store.setSortOrder(catalog::BookSortOrder::rating, std::nullopt, false);
    });
    const catalog::BookArrangement arrangement = store.catalog().arrangement(shelfUUID(0));
    ASSERT_EQ(arrangement.stacks.size(), 1u);
    // The id is created by createStack, which is not asked for it here, so it has to be read from
    // the catalog before the stack can be renamed or removed.
    const UUID stackID = arrangement.stacks[0].id;
    onMain([&] { store.renameStack(stackID, shelfUUID(0), std::string("Pair")); });
    EXPECT_EQ(store.catalog().arrangement(shelfUUID(0)).stacks[0].title, std::optional<std::string>("Pair"));
    EXPECT_TRUE(store.catalog().shelves[2].isFlagged);
    EXPECT_TRUE(store.catalog().books[2].tagIDs.contains(bookUUID(600)));
    // The sort order was set without a collection id, so it is read back from the arrangement
    // stored under nullopt, not from that of shelf 0.
    EXPECT_EQ(store.catalog().arrangement(std::nullopt).sortOrder, catalog::BookSortOrder::rating);
    main_.run();
    EXPECT_EQ(loadDirectly(), store.catalog());

    onMain([&] {
        store.removeStack(stackID, shelfUUID(0));
        store.removeTag(bookUUID(600));
        store.removeCollection(shelfUUID(0));
    });
    // Asking for the arrangement of a removed collection must still work and show no stacks.
    // Removing the collection also takes its id out of the books' shelfIDs.
    EXPECT_TRUE(store.catalog().arrangement(shelfUUID(0)).stacks.empty());
    EXPECT_EQ(store.catalog().tags.size(), 1u);
    EXPECT_FALSE(store.catalog().books[0].shelfIDs.contains(shelfUUID(0)));
    EXPECT_EQ(shelfTitles(store.catalog()), "BCD");
    main_.run();
    EXPECT_EQ(loadDirectly(), store.catalog());
}

// ---- Rules and the rule clock --------------------------------------------------------------------

class RuleClockTest : public StoreFixture {
protected:
    // Book 1 added at the clock's "now"; the others long before.
    LibraryStore& readyWith(std::vector<catalog::Shelf> extra) {
        Catalog library = collectionsLibrary(std::move(extra));
        library.books[0].addedAt = clock_.now();
        // The state made by collectionsLibrary was projected before addedAt changed. It is thrown
        // away and built anew from the final library.
        library.syncState.reset();
        catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
        // Memberships are brought up to date before the projection. Otherwise the first tick would
        // find differences to write, and the tests that expect an unchanged revision would fail.
        library.refreshRuleMemberships(nullptr, clock_.now(), *catalog::Calendar::inTimeZone("UTC"));
        catalog::projectToSync(Catalog(), library, state);
        library.syncState = std::move(state);
        return readyStore(library);
    }
    // Both the executor's clock (the sleep) and the store's "now" move.
    void pass(std::chrono::seconds seconds) {
        // Moves in steps of at most 50 s, with clock_ ahead of main_, so a timer that fires sees a
        // now that has already reached it. As 300 is a multiple of 50, pass(900) from zero ticks
        // at exactly 300, 600 and 900; one big jump would show 900 to each tick.
        for (std::int64_t left = seconds.count(); left > 0; left -= 50) {
            const std::int64_t step = std::min<std::int64_t>(left, 50);
            clock_.advance(static_cast<double>(step));
            main_.advance(std::chrono::seconds(step));
        }
    }
    // Evaluates the rule live against the current time, whereas shelfIDs holds what the last
    // applied rules stored. The second argument is an index into the shelves: A to D take 0 to 3,
    // so the first extra collection is 4. An unknown book gives false.
    bool inRecent(const UUID& bookID, int shelf) {
        const Catalog& catalog = store_->catalog();
        for (const catalog::Book& book : catalog.books) {
            if (book.id == bookID) {
                return catalog.isInCollection(book, catalog.shelves[static_cast<std::size_t>(shelf)], clock_.now(),
                                              *catalog::Calendar::inTimeZone("UTC"));
            }
        }
        return false;
    }
};

TEST_F(RuleClockTest, WithoutRuleCollectionsATickChangesNothing) {
    LibraryStore& store = readyWith({});
    // Created after the library is ready, so the commits of the setup are not counted.
    CommitWatch watch(root_ / "library.sqlite");
    onMain([&] { store.startRuleClock(); });
    pass(std::chrono::seconds(299));
    pass(std::chrono::seconds(1));
    // Together the three calls pass 1,200 s, four full periods, and the tick counter still stays
    // at 0.
    pass(std::chrono::seconds(900));
    EXPECT_EQ(store.ruleTick().get(), 0);
    EXPECT_EQ(projections_, 0);
    EXPECT_FALSE(watch.sawCommit());
    internals(store).ruleClock->cancel();
    main_.run();
    EXPECT_TRUE(internals(store).ruleClock->isDone());
}

// The two rules differ in where their result lives. Membership of "Recent" changes as soon as the
// time does, while "Older" has to be written into shelfIDs, which happens at a tick.
TEST_F(RuleClockTest, ADateConditionChangesMembershipAtTheFirstTickAfter) {
    // "Recent" shows only books added in the last day; "Older" adds books added before that.
    LibraryStore& store = readyWith(
        {addedRecentlyCollection(4, catalog::CollectionRuleMode::onlyMatching, CollectionCondition::Operator::inLast),
         addedRecentlyCollection(5, catalog::CollectionRuleMode::addMatching, CollectionCondition::Operator::notInLast)});
    ASSERT_TRUE(inRecent(bookUUID(1), 4));
    ASSERT_FALSE(store.catalog().books[0].shelfIDs.contains(shelfUUID(5)));
    ASSERT_TRUE(store.catalog().books[1].shelfIDs.contains(shelfUUID(5)));
    const std::int64_t revision = store.revision().get();
    CommitWatch watch(root_ / "library.sqlite");

    onMain([&] { store.startRuleClock(); });
    pass(std::chrono::seconds(299));
    EXPECT_EQ(store.ruleTick().get(), 0);  // no tick before 300 s
    pass(std::chrono::seconds(1));
    EXPECT_EQ(store.ruleTick().get(), 1);  // rules, no change: nothing written
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_FALSE(watch.sawCommit());

    // The day since book 1 was added ends on the 288th tick, which still finds it recent.
    pass(std::chrono::seconds(86'400 - 300));
    const std::int64_t ticks = store.ruleTick().get();
    EXPECT_EQ(ticks, 288);
    EXPECT_TRUE(inRecent(bookUUID(1), 4));
    EXPECT_EQ(store.revision().get(), revision);
    // Now at 86,550 s: the live rule has already changed, but the stored membership waits for the
    // 289th tick at 86,700 s.
    pass(std::chrono::seconds(150));  // the day has passed, no tick yet
    EXPECT_FALSE(inRecent(bookUUID(1), 4));
    EXPECT_FALSE(store.catalog().books[0].shelfIDs.contains(shelfUUID(5)));
    EXPECT_EQ(store.ruleTick().get(), ticks);
    pass(std::chrono::seconds(150));  // the first tick after
    EXPECT_EQ(store.ruleTick().get(), ticks + 1);
    EXPECT_TRUE(store.catalog().books[0].shelfIDs.contains(shelfUUID(5)));
    EXPECT_EQ(store.revision().get(), revision + 1);
    main_.runReady();
    EXPECT_TRUE(watch.sawCommit());
    EXPECT_EQ(loadDirectly(), store.catalog());

    // Written once: the next tick finds nothing to change.
    watch.reset();
    pass(std::chrono::seconds(300));
    EXPECT_EQ(store.ruleTick().get(), ticks + 2);
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_FALSE(watch.sawCommit());
    internals(store).ruleClock->cancel();
    main_.run();
}

TEST_F(RuleClockTest, CancellingDuringTheSleepEndsTheClockWithoutATick) {
    LibraryStore& store = readyWith(
        {addedRecentlyCollection(4, catalog::CollectionRuleMode::onlyMatching, CollectionCondition::Operator::inLast)});
    onMain([&] { store.startRuleClock(); });
    pass(std::chrono::seconds(150));
    // A copy of the handle, so the task can still be asked about after the store has let go of its
    // own.
    const TaskHandle<void> clock = *internals(store).ruleClock;
    clock.cancel();
    main_.run();
    EXPECT_TRUE(clock.isDone());
    EXPECT_EQ(store.ruleTick().get(), 0);
    EXPECT_EQ(main_.pendingTimers(), 0u);

    // A new clock replaces a running one.
    onMain([&] { store.startRuleClock(); });
    const TaskHandle<void> first = *internals(store).ruleClock;
    pass(std::chrono::seconds(100));
    onMain([&] { store.startRuleClock(); });
    main_.runReady();
    EXPECT_TRUE(first.isDone());
    // The first clock had 200 s left to sleep when it was replaced. Had it survived, it would tick
    // within these 300 s as well and the counter would read 2.
    pass(std::chrono::seconds(300));
    EXPECT_EQ(store.ruleTick().get(), 1);
    internals(store).ruleClock->cancel();
    main_.run();
}

TEST_F(RuleClockTest, AReleasedStoreEndsTheClock) {
    // The returned reference is not kept, because it would dangle once store_ is reset below.
    readyWith({addedRecentlyCollection(4, catalog::CollectionRuleMode::onlyMatching, CollectionCondition::Operator::inLast)});
    onMain([&] { store_->startRuleClock(); });
    const TaskHandle<void> clock = *internals(*store_).ruleClock;
    pass(std::chrono::seconds(100));
    store_.reset();
    // The clock was 100 s into its sleep, so this goes past the moment of its next tick. It must
    // end without using the store and without starting another sleep.
    pass(std::chrono::seconds(300));
    main_.run();
    EXPECT_TRUE(clock.isDone());
    EXPECT_EQ(main_.pendingTimers(), 0u);
}

// readyWith has already applied the same rules at the same time, so a second application finds
// equal memberships and must not project or raise the revision.
TEST_F(RuleClockTest, ApplyingUnchangedRulesWritesNothing) {
    LibraryStore& store = readyWith(
        {addedRecentlyCollection(5, catalog::CollectionRuleMode::addMatching, CollectionCondition::Operator::notInLast)});
    const std::int64_t revision = store.revision().get();
    onMain([&] { store.applyCollectionRules(); });
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(projections_, 0);
}

}  // namespace
}  // namespace quillary::library_store::testing
