// The collection editor's model: the filling and its set-aside rule, the conditions and the
// Match picker, the preview, the exclusions, the Preview label, the confirm rule and the height.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/model/collection_details_model.h"
#include "core/catalog/catalog.h"

namespace quillary::library_views {
namespace {

using library_store::testing::bookUUID;
using library_store::testing::makeBook;
using Condition = catalog::CollectionCondition;

// Exercises the collection editor's model with no window, so each rule is checked on plain values.
// A test hands the fixture a collection and a library, gets a model working on its own copies,
// calls setters, and reads the result back through the draft and the values derived from it.
// Confirming and cancelling reach the test through two callbacks, which fill a list of saved
// collections and count dismissals. A fixed clock and a UTC calendar keep default dates the same
// on every machine. The last test checks the fresh collection that the editor is given when one is
// created for chosen books.
const Date collectionDetailsNow(800'000'000.0);

// Without tags the first condition has to fall back to a title condition, so the flag chooses
// which of the two starting rules a test sees.
catalog::Catalog collectionDetailsLibrary(bool withTags) {
    catalog::Catalog library;
    library.books = {makeBook(1), makeBook(2)};
    if (withTags) {
        // Stored Zebra first: the first by name is Apples.
        library.tags = {catalog::BookTag::make(bookUUID(900), "Zebra"),
                        catalog::BookTag::make(bookUUID(901), "Apples")};
    }
    return library;
}

// The callbacks write into this fixture, so a model must not outlive it; the tests hold theirs in
// locals, which end first. GoogleTest builds a new fixture for each test, but a loop inside one
// test shares the same list and counter.
class CollectionDetailsTest : public ::testing::Test {
protected:
    // Both the collection and the library are taken by value and moved on, so nothing the model
    // does can reach the caller's objects. The cancel test relies on this when it looks at its own
    // collection afterwards.
    std::unique_ptr<CollectionDetailsModel> editor(catalog::Shelf shelf, catalog::Catalog library = {},
                                                   bool isNew = false) {
        // The calendar lookup is dereferenced at once, so the UTC zone has to be found on the
        // machine that runs the tests.
        return std::make_unique<CollectionDetailsModel>(
            std::move(shelf), isNew, std::move(library), [this](const catalog::Shelf& s) { saved.push_back(s); },
            [this] { ++dismissed; }, clock, *catalog::Calendar::inTimeZone("UTC"));
    }
    // No rule is set here, and that absence is what makes the model report the filling as by hand.
    static catalog::Shelf handFilled() {
        catalog::Shelf shelf;
        shelf.id = bookUUID(500);
        shelf.title = "Poems";
        return shelf;
    }

    FixedClock clock{collectionDetailsNow};
    // A list rather than the last value lets a test tell no save from one save, and one save from
    // two.
    std::vector<catalog::Shelf> saved;
    int dismissed = 0;
};

TEST_F(CollectionDetailsTest, FillingKeepsTheRuleSetAside) {
    auto model = editor(handFilled(), collectionDetailsLibrary(false));
    EXPECT_EQ(model->filling(), CollectionFilling::byHand);
    // The height depends on the rule alone: 520 without one and 720 with one, whichever of the two
    // rule fillings is chosen.
    EXPECT_EQ(model->height(), 520);
    model->setFilling(CollectionFilling::addMatching);
    ASSERT_TRUE(model->shelf().rule);
    EXPECT_EQ(model->height(), 720);
    // Choosing the filling already made one condition, so this is the second. With two conditions
    // and a match of any, the rule differs from a freshly made one, and a later restore cannot be
    // mistaken for a new start.
    model->addCondition();
    model->setMatch(catalog::CollectionRuleMatch::any);
    // This has to be a copy, because going back to filling by hand empties the optional that holds
    // the rule.
    const catalog::CollectionRule before = *model->shelf().rule;
    model->setFilling(CollectionFilling::byHand);
    EXPECT_FALSE(model->shelf().rule);
    EXPECT_EQ(model->height(), 520);
    ASSERT_TRUE(model->setAside());
    EXPECT_EQ(*model->setAside(), before);
    // The rule comes back from the one set aside, but its mode is that of the filling now chosen.
    // That is why match and conditions are compared one by one here and not the whole rule with
    // the earlier copy.
    model->setFilling(CollectionFilling::onlyMatching);
    ASSERT_TRUE(model->shelf().rule);
    EXPECT_EQ(model->shelf().rule->mode, catalog::CollectionRuleMode::onlyMatching);
    EXPECT_EQ(model->shelf().rule->match, before.match);
    EXPECT_EQ(model->shelf().rule->conditions, before.conditions);
    // Between the two rule fillings the conditions stay as they are.
    model->setFilling(CollectionFilling::addMatching);
    EXPECT_EQ(model->shelf().rule->conditions, before.conditions);
    EXPECT_EQ(model->shelf().rule->mode, catalog::CollectionRuleMode::addMatching);
}

TEST_F(CollectionDetailsTest, TheFirstConditionTable) {
    struct Case {
        bool withTags;
        Condition::Field field;
        std::optional<UUID> tagID;
    };
    // Apples has id 901 and is stored second, so a pick by storage order would give 900 and fail.
    // In the second row there is no tag to pick and the id stays absent.
    const std::vector<Case> cases = {
        {true, Condition::Field::tag, bookUUID(901)},
        {false, Condition::Field::title, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withTags);
        auto model = editor(handFilled(), collectionDetailsLibrary(c.withTags));
        model->setFilling(CollectionFilling::addMatching);
        ASSERT_TRUE(model->shelf().rule);
        ASSERT_EQ(model->shelf().rule->conditions.size(), 1u);
        const Condition& first = model->shelf().rule->conditions[0];
        EXPECT_EQ(first.field, c.field);
        EXPECT_EQ(first.tagID, c.tagID);
        // The first operator listed for a field is its default, so reordering that list changes
        // what a new condition starts with.
        EXPECT_EQ(first.op, Condition::operators(c.field).front());
        // Seven days counted from the clock's time are the starting values even for tag and title
        // conditions, which do not show them.
        EXPECT_EQ(first.number, 7);
        EXPECT_EQ(first.date, collectionDetailsNow);
        EXPECT_EQ(first.unit, Condition::TimeUnit::days);
        EXPECT_TRUE(first.text.empty());
        EXPECT_EQ(model->shelf().rule->match, catalog::CollectionRuleMatch::all);
        // "Add Condition" never uses the first tag.
        model->addCondition();
        const Condition& added = model->shelf().rule->conditions.back();
        EXPECT_EQ(added.field, Condition::Field::title);
        EXPECT_FALSE(added.tagID);
        EXPECT_NE(added.id, first.id);
    }
}

TEST_F(CollectionDetailsTest, MatchPickerFromTwoConditionsAndTheEmptyRuleSaves) {
    auto model = editor(handFilled(), collectionDetailsLibrary(false));
    model->setFilling(CollectionFilling::addMatching);
    EXPECT_FALSE(model->showsMatchPicker());
    // The footer is absent, not empty, as long as the rule has a condition.
    EXPECT_FALSE(model->conditionsFooter());
    model->addCondition();
    EXPECT_TRUE(model->showsMatchPicker());
    // A copy is needed for the ids: the first removal changes the rule's own list, and the second
    // id must still be readable after it.
    const std::vector<Condition> conditions = model->shelf().rule->conditions;
    model->removeCondition(conditions[0].id);
    EXPECT_FALSE(model->showsMatchPicker());
    model->removeCondition(conditions[1].id);
    ASSERT_TRUE(model->shelf().rule) << "the rule stays without conditions";
    EXPECT_EQ(model->conditionsFooter(), "Add a condition to choose books.");
    // Matching all of no conditions would logically accept every book, so the empty rule needs its
    // own answer of 0.
    EXPECT_EQ(model->matchPreview().count, 0);
    // An empty rule does not block confirming; only the title decides, and this one is filled in.
    // The saved collection keeps its rule, which tells it apart from one filled by hand.
    model->confirm();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].rule);
    EXPECT_TRUE(saved[0].rule->conditions.empty());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(CollectionDetailsTest, ThePreviewTable) {
    struct Case {
        int unarchived;
        int archived;
        std::int64_t count;
        std::size_t listed;
        std::optional<std::string> more;
    };
    // The list of titles stops at 30 while the count goes on: 30 matches list 30 with nothing
    // more, 31 list 30 and leave "and 1 more". With 2 current and 40 archived matches the answer
    // is 2, so archived books enter neither number.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, std::nullopt},    {30, 0, 30, 30, std::nullopt}, {31, 0, 31, 30, "and 1 more"},
        {31, 5, 31, 30, "and 1 more"}, {2, 40, 2, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unarchived) + "+" + std::to_string(c.archived));
        catalog::Catalog library;
        // Archived books first, so a preview that listed them would show their titles.
        for (int n = 0; n < c.archived; ++n) {
            // Numbers from 1000 up keep these books apart from the matching ones, which run from 1
            // to 31 at most.
            catalog::Book book = makeBook(1000 + n);
            book.title = "Archived Match " + std::to_string(n);
            book.archivedAt = Date(1.0);
            library.books.push_back(book);
        }
        for (int n = 0; n < c.unarchived; ++n) {
            catalog::Book book = makeBook(1 + n);
            book.title = "Match " + std::to_string(n);
            library.books.push_back(book);
        }
        library.books.push_back(makeBook(5000));  // "Book 5000": no match
        catalog::Shelf shelf = handFilled();
        // The text is in lower case and the titles begin with a capital, so the match has to
        // ignore case for the counts to hold.
        Condition condition = Condition::make(Condition::Field::title, {.text = "match"}, clock);
        // Exclusions and the filling leave the count alone.
        shelf.rule = catalog::CollectionRule{
            catalog::CollectionRuleMode::addMatching, catalog::CollectionRuleMatch::all, {condition}};
        if (c.unarchived > 0) shelf.excludedBookIDs = {bookUUID(1)};
        auto model = editor(shelf, library);
        const MatchPreview preview = model->matchPreview();
        EXPECT_EQ(preview.count, c.count);
        // The size is asserted first so that the loop below compares the expected number of titles
        // and not a shorter list.
        ASSERT_EQ(preview.titles.size(), c.listed);
        // Titles keep the library's order: a plain text sort would put "Match 10" straight after
        // "Match 1".
        for (std::size_t i = 0; i < preview.titles.size(); ++i)
            EXPECT_EQ(preview.titles[i], "Match " + std::to_string(i));
        EXPECT_EQ(preview.more, c.more);
        EXPECT_EQ(preview.label, std::to_string(c.count) + (c.count == 1 ? " book matches now" : " books match now"));
        model->setFilling(CollectionFilling::onlyMatching);
        EXPECT_EQ(model->matchPreview().count, c.count);
    }
}

TEST_F(CollectionDetailsTest, ExclusionsOnlyForAddMatchingAndCancelKeepsTheStored) {
    struct Case {
        CollectionFilling filling;
        bool excluded;
        bool shows;
    };
    // The section needs both the add-matching filling and at least one excluded book. Either one
    // alone, as in the other three rows, leaves it hidden.
    const std::vector<Case> cases = {
        {CollectionFilling::addMatching, true, true},
        {CollectionFilling::addMatching, false, false},
        {CollectionFilling::onlyMatching, true, false},
        {CollectionFilling::byHand, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.filling));
        catalog::Shelf stored = handFilled();
        stored.rule = catalog::CollectionRule{};
        if (c.excluded) stored.excludedBookIDs = {bookUUID(1), bookUUID(2)};
        auto model = editor(stored, collectionDetailsLibrary(false));
        model->setFilling(c.filling);
        EXPECT_EQ(model->showsExclusions(), c.shows);
        // Only the first row goes on, so the empty list of saves checked at the end is not
        // disturbed by another case.
        if (!c.shows) continue;
        EXPECT_EQ(model->exclusionsFooter(),
                  "2 books you removed from this collection are not added again, even when they match.");
        // Clearing the exclusions touches the draft alone; they would reach the presenter only
        // through a confirm, and this test cancels instead.
        model->allowRemovedBooks();
        EXPECT_FALSE(model->showsExclusions());
        EXPECT_TRUE(model->shelf().excludedBookIDs.empty());
        EXPECT_EQ(stored.excludedBookIDs.size(), 2u) << "the presenter's collection is a copy";
        model->cancel();
        EXPECT_TRUE(saved.empty());
    }
}

TEST_F(CollectionDetailsTest, TitlesConfirmAndPreviewTable) {
    struct Case {
        const char* typed;
        bool canConfirm;
        const char* previewed;
        const char* savedAs;
    };
    const std::vector<Case> cases = {
        {"", false, "Collection", nullptr},
        {"   ", false, "   ", nullptr},
        {" \n\t\xE3\x80\x80", false, " \n\t\xE3\x80\x80", nullptr},  // ideographic space
        {"  Essays <b>%@</b>\n", true, "  Essays <b>%@</b>\n", "Essays <b>%@</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // All cases share the fixture's list, so a save from an earlier row would otherwise be
        // counted here.
        saved.clear();
        catalog::Shelf shelf = handFilled();
        shelf.isFlagged = true;
        auto model = editor(shelf);
        model->setTitle(c.typed);
        model->setIcon(catalog::CollectionIcon::heart);
        model->setIconColor(catalog::IconColor(0.1, 0.2, 0.3));
        EXPECT_EQ(model->canConfirm(), c.canConfirm);
        const catalog::Shelf preview = model->previewShelf();
        EXPECT_EQ(preview.title, c.previewed);
        EXPECT_EQ(preview.icon, catalog::CollectionIcon::heart);
        EXPECT_EQ(preview.iconColor, catalog::IconColor(0.1, 0.2, 0.3));
        // The collection is flagged, yet its preview is not, and the preview carries an id of its
        // own, so it cannot be taken for the real collection.
        EXPECT_FALSE(preview.isFlagged);
        EXPECT_NE(preview.id, shelf.id);
        // Called even when confirming is not allowed: the model must refuse a blank title itself
        // and not depend on a disabled button.
        model->confirm();
        if (!c.savedAs) {
            EXPECT_TRUE(saved.empty());
            continue;
        }
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].title, c.savedAs);
        EXPECT_TRUE(saved[0].isFlagged) << "the flag is not edited here";
    }
    auto model = editor(handFilled());
    model->setIcon(catalog::CollectionIcon::heart);
    model->setIconColor(catalog::IconColor(0.1, 0.2, 0.3));
    // Resetting gives the stack icon and no colour at all, the same appearance a fresh collection
    // starts with.
    model->resetAppearance();
    EXPECT_EQ(model->shelf().icon, catalog::CollectionIcon::stack);
    EXPECT_FALSE(model->shelf().iconColor);
    EXPECT_EQ(model->title(), "Edit Collection");
    EXPECT_EQ(model->confirmTitle(), "Save");
    // A new collection starts without a title, so it cannot be confirmed until one is typed,
    // unlike the edited one above.
    auto creating = editor(NewCollection::forBooks({bookUUID(1)}).shelf, {}, true);
    EXPECT_EQ(creating->title(), "New Collection");
    EXPECT_EQ(creating->confirmTitle(), "Create");
    EXPECT_FALSE(creating->canConfirm());
}

TEST(NewCollectionTest, AFreshCollectionForTheBooks) {
    const NewCollection a = NewCollection::forBooks({bookUUID(1), bookUUID(2)});
    // No books is a valid start too, and each call must give a new id, or two new collections
    // would be taken for one.
    const NewCollection b = NewCollection::forBooks({});
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.id(), a.shelf.id);
    EXPECT_TRUE(a.shelf.title.empty());
    EXPECT_EQ(a.shelf.icon, catalog::CollectionIcon::stack);
    EXPECT_FALSE(a.shelf.iconColor || a.shelf.isFlagged || a.shelf.rule);
    // The books are held as a set, so the order in which they are given does not matter and a
    // repeated id counts once.
    EXPECT_EQ(a.bookIDs, (std::set<UUID>{bookUUID(1), bookUUID(2)}));
}

}  // namespace
}  // namespace quillary::library_views
