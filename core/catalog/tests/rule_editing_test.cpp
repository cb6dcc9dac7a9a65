/*
 * Checks what happens when a collection's rule is edited, and how rules come to be. The
 * updateCollection tests follow one pattern: set up a catalog, copy a shelf, change the copy, hand
 * it back and read which memberships were stored. The switch between manual, addMatching and
 * onlyMatching decides whether matches are written into the books or worked out when asked. The
 * remaining tests ask membership questions, turn listing filters into conditions with fromListing
 * and change a condition's field with setField.
 */
#include <gtest/gtest.h>

#include "core/catalog/catalog.h"
#include "core/catalog/tests/catalog_fixtures.h"

namespace quillary::catalog {
namespace {

using namespace testing;
using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;
using TimeUnit = CollectionCondition::TimeUnit;

// A fixed instant keeps the results independent of the day the tests run, and fromListing stamps
// it on its conditions.
const Date editTime = referenceDay(20);

// Books 1 … 4; 1, 2 and 3 flagged.
Catalog flaggedBooks() {
    Catalog catalog;
    for (std::uint8_t n = 1; n <= 4; ++n) {
        Book book = bookNumber(n);
        book.isFlagged = n != 4;
        catalog.books.push_back(book);
    }
    return catalog;
}

std::vector<UUID> membersOf(const Catalog& catalog, const UUID& shelfID) {
    // Reads stored memberships only, in catalog order. A book that an onlyMatching rule shows is
    // missing here unless its shelfIDs name the shelf.
    std::vector<UUID> members;
    for (const Book& book : catalog.books) {
        if (book.shelfIDs.contains(shelfID)) members.push_back(book.id);
    }
    return members;
}

CollectionRule flaggedRule(CollectionRuleMode mode) {
    return CollectionRule{mode, CollectionRuleMatch::all, {condition(Field::flagged, Operator::isTrue)}};
}

TEST(UpdateCollectionTest, ABlankTitleChangesNothing) {
    Catalog catalog = flaggedBooks();
    catalog.shelves = {manualShelf(1)};
    // Arrangements are settled before the copy is taken, so a later difference could only come
    // from updateCollection.
    catalog.normalizeArrangements();
    Catalog before = catalog;
    Shelf edited = catalog.shelves[0];
    // A title of spaces drops the whole edit, including the usable rule set below.
    edited.title = "   ";
    edited.rule = flaggedRule(CollectionRuleMode::addMatching);
    catalog.updateCollection(edited, editTime, tokyoCalendar());
    EXPECT_EQ(catalog, before);
    // No shelf has this id. The title is valid now, so the id alone must stop the edit.
    edited.id = shelfNumber(9);
    edited.title = "Unknown";
    catalog.updateCollection(edited, editTime, tokyoCalendar());
    EXPECT_EQ(catalog, before);
}

TEST(UpdateCollectionTest, OnlyMatchingToManualWritesTheShownBooksDown) {
    Catalog catalog = flaggedBooks();
    catalog.shelves = {manualShelf(1)};
    catalog.shelves[0].rule = flaggedRule(CollectionRuleMode::onlyMatching);
    // onlyMatching ignores exclusions: book 1 is still written down as a member below, and the
    // list is cleared.
    catalog.shelves[0].excludedBookIDs = {idNumber(1)};
    catalog.normalizeArrangements();
    Shelf edited = catalog.shelves[0];
    edited.rule.reset();
    edited.title = " Kept ";
    edited.isFlagged = true;  // the flag is not the editor's to change
    catalog.updateCollection(edited, editTime, tokyoCalendar());
    // No book had a stored membership before. Dropping the rule would leave the shelf empty, so
    // updateCollection writes the matches 1, 2 and 3 into the books.
    EXPECT_EQ(membersOf(catalog, shelfNumber(1)), ids({1, 2, 3}));
    const Shelf& stored = catalog.shelves[0];
    EXPECT_EQ(stored.title, "Kept");
    EXPECT_FALSE(stored.isFlagged);
    EXPECT_FALSE(stored.rule);
    EXPECT_TRUE(stored.excludedBookIDs.empty());
    EXPECT_EQ(catalog.arrangement(shelfNumber(1)).order.size(), 3u);
}

TEST(UpdateCollectionTest, ManualToOnlyMatchingDropsStoredMembers) {
    Catalog catalog = flaggedBooks();
    catalog.shelves = {manualShelf(1)};
    // Book 4 is a stored member that the new rule does not match.
    catalog.books[3].shelfIDs = {shelfNumber(1)};
    catalog.normalizeArrangements();
    Shelf edited = catalog.shelves[0];
    edited.rule = flaggedRule(CollectionRuleMode::onlyMatching);
    edited.excludedBookIDs = {idNumber(2)};
    catalog.updateCollection(edited, editTime, tokyoCalendar());
    // Membership now follows from the rule, so neither the old member 4 nor the matches 1 to 3 are
    // stored, and the arrangement empties too.
    EXPECT_TRUE(membersOf(catalog, shelfNumber(1)).empty());
    EXPECT_TRUE(catalog.shelves[0].excludedBookIDs.empty());
    EXPECT_TRUE(catalog.arrangement(shelfNumber(1)).order.empty());
}

TEST(UpdateCollectionTest, AddMatchingKeepsMembersAndGainsMatches) {
    Catalog catalog = flaggedBooks();
    catalog.shelves = {manualShelf(1)};
    catalog.books[3].shelfIDs = {shelfNumber(1)};
    catalog.normalizeArrangements();
    Shelf edited = catalog.shelves[0];
    edited.rule = flaggedRule(CollectionRuleMode::addMatching);
    edited.excludedBookIDs = {idNumber(2)};  // no stored rule: exclusions do not carry over
    catalog.updateCollection(edited, editTime, tokyoCalendar());
    // Book 4 stays although it is not flagged, and book 2 joins although the edit listed it as
    // excluded.
    EXPECT_EQ(membersOf(catalog, shelfNumber(1)), ids({1, 2, 3, 4}));
    EXPECT_TRUE(catalog.shelves[0].excludedBookIDs.empty());
}

TEST(UpdateCollectionTest, EmptiedExclusionsLetMatchingBooksBackIn) {
    Catalog catalog = flaggedBooks();
    catalog.shelves = {manualShelf(1)};
    catalog.shelves[0].rule = flaggedRule(CollectionRuleMode::addMatching);
    catalog.shelves[0].excludedBookIDs = {idNumber(2), idNumber(3)};
    // Passing nullptr tests every book. Books 2 and 3 match but are excluded, so only book 1
    // joins; the ASSERT guards this starting point for the edit.
    catalog.refreshRuleMemberships(nullptr, editTime, tokyoCalendar());
    ASSERT_EQ(membersOf(catalog, shelfNumber(1)), ids({1}));

    Shelf edited = catalog.shelves[0];
    edited.excludedBookIDs = {idNumber(3)};
    catalog.updateCollection(edited, editTime, tokyoCalendar());
    // Taking book 2 off the list lets it join in the same call, with no separate refresh.
    EXPECT_EQ(membersOf(catalog, shelfNumber(1)), ids({1, 2}));
    EXPECT_EQ(catalog.shelves[0].excludedBookIDs, std::set<UUID>{idNumber(3)});

    // Add-matching to manual: members stay, exclusions go.
    edited = catalog.shelves[0];
    edited.rule.reset();
    catalog.updateCollection(edited, editTime, tokyoCalendar());
    EXPECT_EQ(membersOf(catalog, shelfNumber(1)), ids({1, 2}));
    EXPECT_TRUE(catalog.shelves[0].excludedBookIDs.empty());
}

TEST(RuleEditingTest, MembershipAndMatchingQuestions) {
    Catalog catalog = flaggedBooks();
    catalog.shelves = {manualShelf(1), manualShelf(2)};
    catalog.shelves[1].rule = flaggedRule(CollectionRuleMode::onlyMatching);
    catalog.shelves[1].excludedBookIDs = {idNumber(1)};
    catalog.books[3].shelfIDs = {shelfNumber(1)};
    EXPECT_TRUE(catalog.isInCollection(catalog.books[3], catalog.shelves[0], editTime, tokyoCalendar()));
    EXPECT_FALSE(catalog.isInCollection(catalog.books[0], catalog.shelves[0], editTime, tokyoCalendar()));
    // Book 1 has no stored membership and is on the exclusion list, yet the onlyMatching rule
    // alone decides and it is in.
    EXPECT_TRUE(catalog.isInCollection(catalog.books[0], catalog.shelves[1], editTime, tokyoCalendar()));
    EXPECT_FALSE(catalog.isInCollection(catalog.books[3], catalog.shelves[1], editTime, tokyoCalendar()));

    EXPECT_EQ(idsOf(catalog.booksMatchingRule(flaggedRule(CollectionRuleMode::addMatching), editTime, tokyoCalendar())),
              ids({1, 2, 3}));
    CollectionRule everything{CollectionRuleMode::addMatching, CollectionRuleMatch::all,
                              {condition(Field::title, Operator::doesNotContain, {.text = "zzz"})}};
    EXPECT_EQ(idsOf(catalog.booksMatchingRule(everything, editTime, tokyoCalendar())), ids({1, 2, 3, 4}));
    // A rule without conditions matches no book, rather than all of them.
    EXPECT_TRUE(catalog.booksMatchingRule(CollectionRule{}, editTime, tokyoCalendar()).empty());
}

TEST(FromListingTest, EachSettingBecomesItsConditions) {
    FixedClock clock(editTime);
    CollectionRule none = CollectionCondition::fromListing({}, std::nullopt, false, "  ", std::nullopt, clock);
    EXPECT_EQ(none.mode, CollectionRuleMode::onlyMatching);
    EXPECT_EQ(none.match, CollectionRuleMatch::all);
    EXPECT_TRUE(none.conditions.empty());

    CollectionRule medium =
        CollectionCondition::fromListing({.length = BookLength::medium}, std::nullopt, false, "", std::nullopt, clock);
    ASSERT_EQ(medium.conditions.size(), 2u);
    EXPECT_EQ(medium.conditions[0].field, Field::pages);
    EXPECT_EQ(medium.conditions[0].op, Operator::atLeast);
    // medium covers 51 to 200 pages, both ends included, so it takes two conditions; long_ begins
    // at 201.
    EXPECT_EQ(medium.conditions[0].number, 51);
    EXPECT_EQ(medium.conditions[1].op, Operator::atMost);
    EXPECT_EQ(medium.conditions[1].number, 200);
    EXPECT_NE(medium.conditions[0].id, medium.conditions[1].id);
    EXPECT_EQ(medium.conditions[0].date, editTime);

    BookFilter filter{.kind = BookKind::comic, .length = BookLength::long_, .added = BookPeriod::today,
                      .opened = BookPeriod::year, .rating = 0, .unfinishedOnly = true};
    // Conditions come out in a fixed order: shelf, search text, tag, flagged, then the filter's
    // own settings. The text is trimmed, so a blank search adds none.
    CollectionRule all = CollectionCondition::fromListing(filter, tagNumber(1), true, " dune ", shelfNumber(1), clock);
    struct Expected {
        Field field;
        Operator op;
        std::int64_t number;
        TimeUnit unit;
    };
    // Where a condition has no use for a number or unit, it keeps 7 and days; those entries check
    // that no neighbouring setting leaked in.
    const Expected expected[] = {
        {Field::collection, Operator::isIn, 7, TimeUnit::days},  {Field::title, Operator::contains, 7, TimeUnit::days},
        {Field::tag, Operator::has, 7, TimeUnit::days},          {Field::flagged, Operator::isTrue, 7, TimeUnit::days},
        {Field::kind, Operator::is, 7, TimeUnit::days},          {Field::pages, Operator::atLeast, 201, TimeUnit::days},
        {Field::dateAdded, Operator::inLast, 1, TimeUnit::days}, {Field::lastOpened, Operator::inLast, 1, TimeUnit::years},
        {Field::rating, Operator::atLeast, 0, TimeUnit::days},   {Field::finished, Operator::isFalse, 7, TimeUnit::days},
    };
    // The loop indexes expected by the same i, so a size mismatch must stop the test here.
    ASSERT_EQ(all.conditions.size(), std::size(expected));
    for (std::size_t i = 0; i < all.conditions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all.conditions[i].field, expected[i].field);
        EXPECT_EQ(all.conditions[i].op, expected[i].op);
        EXPECT_EQ(all.conditions[i].number, expected[i].number);
        EXPECT_EQ(all.conditions[i].unit, expected[i].unit);
    }
    EXPECT_EQ(all.conditions[0].shelfID, shelfNumber(1));
    EXPECT_EQ(all.conditions[1].text, "dune");
    EXPECT_EQ(all.conditions[2].tagID, tagNumber(1));
    EXPECT_EQ(all.conditions[4].kind, BookKind::comic);
    EXPECT_FALSE(all.conditions[0].tagID);

    // rating 0 gives "at least 0", which every rated book passes.
    Catalog catalog;
    Book rated = bookNumber(1);
    rated.rating = 1;
    catalog.books = {rated, bookNumber(2)};
    CollectionRule ratingRule =
        CollectionCondition::fromListing({.rating = 0}, std::nullopt, false, "", std::nullopt, clock);
    EXPECT_EQ(idsOf(catalog.booksMatchingRule(ratingRule, editTime, tokyoCalendar())), ids({1}));
}

TEST(SetFieldTest, ANewFieldTakesItsFirstOperatorAndDefaultNumber) {
    CollectionCondition edited = condition(Field::title, Operator::contains, {.text = "kept"});
    // contains does not fit a rating, so the operator becomes atLeast and the number 4. The text
    // stays, although a rating has no use for it.
    edited.setField(Field::rating);
    EXPECT_EQ(edited.field, Field::rating);
    EXPECT_EQ(edited.op, Operator::atLeast);
    EXPECT_EQ(edited.number, 4);
    EXPECT_EQ(edited.text, "kept");
    edited.number = 2;
    edited.op = Operator::atMost;
    // Setting the field it already has changes nothing, so the 2 and atMost just chosen survive.
    edited.setField(Field::rating);
    EXPECT_EQ(edited.number, 2);
    EXPECT_EQ(edited.op, Operator::atMost);
    // Each real change brings the new field's number: 100 for pages, 7 for collection.
    edited.setField(Field::pages);
    EXPECT_EQ(edited.number, 100);
    edited.setField(Field::collection);
    EXPECT_EQ(edited.op, Operator::isIn);
    EXPECT_EQ(edited.number, 7);
}

}  // namespace
}  // namespace quillary::catalog
