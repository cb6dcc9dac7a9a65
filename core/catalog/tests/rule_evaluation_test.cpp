/*
 * Checks how rule conditions are answered and how matching books are written into collections. The
 * first half asks single conditions and whole rules through matches, ruleMatches and
 * isInCollection, against a fixed now and the Tokyo calendar. The second half calls
 * refreshRuleMemberships, which adds matching books to addMatching shelves and returns whether any
 * joined. Given nullptr it tests every book; given a previous catalog it tests only changed books,
 * unless shelves, tags or book order changed. The closing property test compares these two paths
 * on random catalogs.
 */
#include "core/catalog/rule_evaluation.h"

#include <gtest/gtest.h>

#include <random>

#include "core/catalog/tests/catalog_fixtures.h"

namespace quillary::catalog {
namespace {

using namespace testing;
using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;
using TimeUnit = CollectionCondition::TimeUnit;

// Noon on 10 March 2024 in Tokyo; the date tests count back from this instant, so moving it shifts
// their boundaries.
const Date now = tokyo(2024, 3, 10, 12, 0);

// Builds a new context for each question, so changes made to the catalog between two calls are
// seen. The default catalog is empty: conditions about collections or opened books need the real
// one passed in. The condition parameter hides the fixture function of the same name in here.
bool matches(const Book& book, const CollectionCondition& condition, const Catalog& catalog = Catalog()) {
    CollectionRuleContext context(catalog, now, tokyoCalendar());
    return conditionMatches(book, context, condition);
}

Book titled(std::string title, std::string reading = {}) {
    Book book = bookNumber(1, std::move(title));
    book.titleReading = std::move(reading);
    return book;
}

TEST(TextConditionTest, FoldsCaseWidthDiacriticsAndKana) {
    struct Case {
        const char* label;
        Book book;
        Operator op;
        std::string text;
        bool expected;
    };
    // Both title and reading are looked at: a positive operator needs one of them to pass, a
    // negated one needs both. So doesNotContain "dick" fails on the title alone, while isNot
    // "moby" holds because neither text equals it. Needles are trimmed and folded; one that ends
    // up empty fails is, contains and endsWith but passes isNot and doesNotContain.
    const Case cases[] = {
        {"katakana needle, hiragana title", titled("ほんのはなし"), Operator::contains, "ハナシ", true},
        {"hiragana needle, katakana title", titled("ホンノハナシ"), Operator::contains, "はなし", true},
        {"needle in the reading only", titled("本の話", "ほんのはなし"), Operator::contains, "ハナシ", true},
        {"full-width capitals", titled("swift guide"), Operator::contains, "ＳＷＩＦＴ", true},
        {"accented word is unaccented title", titled("  cafe  "), Operator::is, "Café", true},
        {"is is whole", titled("cafe society"), Operator::is, "cafe", false},
        {"empty is matches nothing", titled("A"), Operator::is, "", false},
        {"empty isNot matches all", titled("A"), Operator::isNot, "", true},
        {"spaces contain nothing", titled("A B"), Operator::contains, "   ", false},
        {"spaces are never contained", titled("A B"), Operator::doesNotContain, "   ", true},
        {"isNot own title in another case", titled("Moby Dick"), Operator::isNot, "ＭＯＢＹ dick", false},
        {"isNot holds when neither equals", titled("Moby Dick", "もび"), Operator::isNot, "moby", true},
        {"doesNotContain fails when one contains", titled("Moby Dick", "もび"), Operator::doesNotContain, "dick", false},
        {"beginsWith", titled("The Hobbit"), Operator::beginsWith, "the h", true},
        {"endsWith", titled("The Hobbit"), Operator::endsWith, "HOBBIT", true},
        {"endsWith empty", titled("The Hobbit"), Operator::endsWith, " ", false},
        {"unsupported operator", titled("The Hobbit"), Operator::unsupported, "Hobbit", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches(c.book, condition(Field::title, c.op, {.text = c.text})), c.expected) << c.label;
    }

    Book spaces = bookNumber(1);
    // An author made of spaces counts as empty, so blanks do not make a value.
    spaces.author = "   ";
    EXPECT_TRUE(matches(spaces, condition(Field::author, Operator::isEmpty)));
    EXPECT_FALSE(matches(spaces, condition(Field::author, Operator::isNotEmpty)));
    spaces.review = "Loved the ending";
    EXPECT_TRUE(matches(spaces, condition(Field::review, Operator::contains, {.text = "ENDING"})));
    spaces.fileName = "notes.pdf";
    EXPECT_TRUE(matches(spaces, condition(Field::fileName, Operator::endsWith, {.text = ".PDF"})));
}

TEST(DateConditionTest, InLastCountsTheBoundaryInstant) {
    auto addedAt = [](Date date) {
        Book book = bookNumber(1);
        book.addedAt = date;
        return book;
    };
    auto inLast = [](std::int64_t number, TimeUnit unit = TimeUnit::days) {
        return condition(Field::dateAdded, Operator::inLast, {.number = number, .unit = unit});
    };
    // Seven days before now is 3 March at 12:00; that minute counts, 11:59 does not, and notInLast
    // takes over exactly there.
    EXPECT_TRUE(matches(addedAt(tokyo(2024, 3, 3, 12, 0)), inLast(7)));
    EXPECT_FALSE(matches(addedAt(tokyo(2024, 3, 3, 11, 59)), inLast(7)));
    EXPECT_TRUE(matches(addedAt(tokyo(2024, 3, 3, 11, 59)),
                        condition(Field::dateAdded, Operator::notInLast, {.number = 7})));
    EXPECT_TRUE(matches(addedAt(tokyo(2024, 3, 9, 12, 0)), inLast(1)));
    EXPECT_TRUE(matches(addedAt(tokyo(2024, 3, 3, 12, 0)), inLast(1, TimeUnit::weeks)));
    // Months and years are calendar steps, not fixed lengths. One month back is 10 February, 29
    // days in this leap year; a span of 30 days would wrongly admit 11:59 on that day. One year
    // back is 10 March 2023, 366 days away, which 365 days would miss.
    EXPECT_TRUE(matches(addedAt(tokyo(2024, 2, 10, 12, 0)), inLast(1, TimeUnit::months)));
    EXPECT_FALSE(matches(addedAt(tokyo(2024, 2, 10, 11, 59)), inLast(1, TimeUnit::months)));
    EXPECT_TRUE(matches(addedAt(tokyo(2023, 3, 10, 12, 0)), inLast(1, TimeUnit::years)));
    // Zero or fewer units: the threshold is now itself.
    EXPECT_TRUE(matches(addedAt(now), inLast(0)));
    EXPECT_FALSE(matches(addedAt(now.addingSeconds(-1)), inLast(0)));
    EXPECT_FALSE(matches(addedAt(now.addingSeconds(-1)), inLast(-3)));
    // A span the calendar cannot compute also falls back to now.
    EXPECT_TRUE(matches(addedAt(now), inLast(std::int64_t{1} << 40)));
}

TEST(DateConditionTest, BeforeAndAfterCountWholeLocalDays) {
    // The time of day is dropped: 15:30 stands for all of 10 March. after begins at 00:00 on the
    // 11th and before ends with the 9th. So 23:59 on the 10th is not after, though it is later
    // than 15:30, and 00:00 on the 10th is not before, though it is earlier.
    const Date conditionDate = tokyo(2024, 3, 10, 15, 30);
    auto readAt = [](Date date) {
        Book book = bookNumber(1);
        book.lastReadAt = date;
        return book;
    };
    auto after = condition(Field::lastOpened, Operator::after, {.date = conditionDate});
    auto before = condition(Field::lastOpened, Operator::before, {.date = conditionDate});
    EXPECT_TRUE(matches(readAt(tokyo(2024, 3, 11, 0, 0)), after));
    EXPECT_FALSE(matches(readAt(tokyo(2024, 3, 10, 23, 59)), after));
    EXPECT_FALSE(matches(readAt(tokyo(2024, 3, 10, 0, 0)), after));
    EXPECT_TRUE(matches(readAt(tokyo(2024, 3, 9, 23, 59)), before));
    EXPECT_FALSE(matches(readAt(tokyo(2024, 3, 10, 0, 0)), before));

    Book neverRead = bookNumber(1);
    // A book with no read date lies in no span, so notInLast and never hold, while inLast, before
    // and after have no date to compare and fail.
    EXPECT_TRUE(matches(neverRead, condition(Field::lastOpened, Operator::notInLast, {.number = 30})));
    EXPECT_TRUE(matches(neverRead, condition(Field::lastOpened, Operator::never)));
    EXPECT_FALSE(matches(neverRead, condition(Field::lastOpened, Operator::inLast, {.number = 30})));
    EXPECT_FALSE(matches(neverRead, before));
    EXPECT_FALSE(matches(neverRead, after));
    EXPECT_FALSE(matches(readAt(now), condition(Field::lastOpened, Operator::never)));
}

TEST(ValueConditionTest, RatingPagesProgressAndFlags) {
    Book unrated = bookNumber(1);
    Book rated = bookNumber(2);
    rated.rating = 3;
    auto rating = [](Operator op, std::int64_t number) { return condition(Field::rating, op, {.number = number}); };
    EXPECT_TRUE(matches(rated, rating(Operator::atLeast, 0)));
    // A missing rating is not a rating of 0: it fails atLeast 0 and also atMost 3, and isEmpty is
    // what finds it.
    EXPECT_FALSE(matches(unrated, rating(Operator::atLeast, 0)));
    EXPECT_TRUE(matches(unrated, rating(Operator::isEmpty, 4)));
    EXPECT_FALSE(matches(rated, rating(Operator::isEmpty, 4)));
    EXPECT_TRUE(matches(rated, rating(Operator::atMost, 3)));
    EXPECT_FALSE(matches(unrated, rating(Operator::atMost, 3)));
    EXPECT_TRUE(matches(rated, rating(Operator::is, 3)));

    Book epub = bookNumber(3);
    epub.format = BookFormat::epub;
    // The 500 is not used for an EPUB; measuredPageCount is. Until that is set, the page count is
    // unknown and fails both atLeast and atMost.
    epub.pageCount = 500;
    auto pages = condition(Field::pages, Operator::atLeast, {.number = 100});
    EXPECT_FALSE(matches(epub, pages));
    EXPECT_FALSE(matches(epub, condition(Field::pages, Operator::atMost, {.number = 100000})));
    epub.measuredPageCount = 120;
    EXPECT_TRUE(matches(epub, pages));
    EXPECT_TRUE(matches(bookNumber(4), pages));  // a PDF of 100 pages

    auto progress = [](Operator op, std::int64_t number) { return condition(Field::progress, op, {.number = number}); };
    Book unread = bookNumber(5);
    // Page 60 has no effect, because a book with no read date counts as 0 percent. The loop below
    // sets lastReadAt for that reason.
    unread.currentPage = 60;
    EXPECT_TRUE(matches(unread, progress(Operator::atMost, 0)));
    struct Progress {
        std::int64_t page, count, percent;
    };
    // Percent is (page + 1) / count, rounded: page 2 of 10 gives 3/10 = 30, page 0 of 3 gives 33.3
    // and so 33, page 0 of 8 gives 12.5, which goes up to 13. A count of 0 gives 0 instead of
    // dividing.
    for (Progress p : {Progress{2, 10, 30}, Progress{0, 3, 33}, Progress{0, 8, 13}, Progress{0, 0, 0}}) {
        Book read = bookNumber(6);
        read.currentPage = p.page;
        read.pageCount = p.count;
        read.lastReadAt = now;
        EXPECT_EQ(readingProgressPercent(read), p.percent);
        EXPECT_TRUE(matches(read, progress(Operator::is, p.percent)));
    }

    Book flagged = bookNumber(7);
    flagged.isFlagged = true;
    flagged.isFinished = true;
    flagged.bookmarks = {3};
    EXPECT_TRUE(matches(flagged, condition(Field::flagged, Operator::isTrue)));
    EXPECT_FALSE(matches(flagged, condition(Field::flagged, Operator::isFalse)));
    EXPECT_TRUE(matches(flagged, condition(Field::finished, Operator::isTrue)));
    EXPECT_TRUE(matches(flagged, condition(Field::bookmarks, Operator::isTrue)));
    EXPECT_TRUE(matches(unrated, condition(Field::bookmarks, Operator::isFalse)));
    // An unsupported field fails even for a flagged, finished and bookmarked book.
    EXPECT_FALSE(matches(flagged, condition(Field::unsupported, Operator::isTrue)));

    Catalog catalog;
    catalog.books = {unrated, flagged};
    // unread draws on the catalog as well as the book, so the catalog is passed in: a finished
    // book is not unread, nor is one listed in openedBooks.
    EXPECT_TRUE(matches(unrated, condition(Field::unread, Operator::isTrue), catalog));
    EXPECT_FALSE(matches(flagged, condition(Field::unread, Operator::isTrue), catalog));  // finished
    catalog.openedBooks = std::set<UUID>{unrated.id};
    EXPECT_TRUE(matches(unrated, condition(Field::unread, Operator::isFalse), catalog));
}

TEST(ValueConditionTest, TagsKindsAndFormats) {
    Book tagged = bookNumber(1);
    tagged.tagIDs = {tagNumber(1)};
    Book untagged = bookNumber(2);
    untagged.format = BookFormat::cbz;
    EXPECT_TRUE(matches(tagged, condition(Field::tag, Operator::has, {.tagID = tagNumber(1)})));
    // With no tag chosen, has fails and doesNotHave passes, as no book has a tag that is not
    // named. Kind differs: there isNot fails too when none is chosen.
    EXPECT_FALSE(matches(tagged, condition(Field::tag, Operator::has)));
    EXPECT_TRUE(matches(tagged, condition(Field::tag, Operator::doesNotHave)));
    EXPECT_FALSE(matches(tagged, condition(Field::tag, Operator::doesNotHave, {.tagID = tagNumber(1)})));
    EXPECT_TRUE(matches(tagged, condition(Field::tag, Operator::hasAny)));
    EXPECT_TRUE(matches(untagged, condition(Field::tag, Operator::hasNone)));
    EXPECT_FALSE(matches(untagged, condition(Field::tag, Operator::isTrue)));

    EXPECT_FALSE(matches(untagged, condition(Field::kind, Operator::isNot)));  // no kind chosen
    EXPECT_TRUE(matches(untagged, condition(Field::kind, Operator::is, {.kind = BookKind::comic})));
    EXPECT_TRUE(matches(tagged, condition(Field::kind, Operator::isNot, {.kind = BookKind::comic})));
    EXPECT_FALSE(matches(untagged, condition(Field::format, Operator::is)));
    EXPECT_TRUE(matches(untagged, condition(Field::format, Operator::is, {.format = BookFormat::cbz})));
    EXPECT_TRUE(matches(tagged, condition(Field::format, Operator::isNot, {.format = BookFormat::cbz})));
}

TEST(RuleTest, RulesWithoutConditionsMatchNothing) {
    Book book = bookNumber(1);
    Catalog catalog;
    CollectionRuleContext context(catalog, now, tokyoCalendar());
    // By plain logic, all over no conditions would hold for every book, so the empty rule needs
    // its own answer: it matches nothing, with all as with any.
    EXPECT_FALSE(ruleMatches(book, context, CollectionRule{CollectionRuleMode::addMatching, CollectionRuleMatch::all, {}}));
    EXPECT_FALSE(ruleMatches(book, context, CollectionRule{CollectionRuleMode::addMatching, CollectionRuleMatch::any, {}}));

    // The book is neither flagged nor finished, so the first condition holds and the second fails;
    // all and any then give different answers.
    CollectionRule mixed{CollectionRuleMode::onlyMatching, CollectionRuleMatch::all,
                         {condition(Field::flagged, Operator::isFalse), condition(Field::finished, Operator::isTrue)}};
    EXPECT_FALSE(ruleMatches(book, context, mixed));
    mixed.match = CollectionRuleMatch::any;
    EXPECT_TRUE(ruleMatches(book, context, mixed));

    catalog.books = {book};
    catalog.shelves = {ruleShelf(1, CollectionRuleMode::addMatching, {})};
    EXPECT_FALSE(catalog.refreshRuleMemberships(nullptr, now, tokyoCalendar()));
    EXPECT_TRUE(catalog.books[0].shelfIDs.empty());
}

TEST(RuleTest, CollectionsThatReferToEachOtherHaveNoMembers) {
    // With isNotIn one might expect a book left out of one shelf to turn up in the other. Neither
    // shelf has it, whichever is asked about, and the listing of shelf 1 agrees with
    // isInCollection.
    for (Operator op : {Operator::isIn, Operator::isNotIn}) {
        Catalog catalog;
        catalog.books = {bookNumber(1), bookNumber(2)};
        catalog.shelves = {
            ruleShelf(1, CollectionRuleMode::onlyMatching, {condition(Field::collection, op, {.shelfID = shelfNumber(2)})}),
            ruleShelf(2, CollectionRuleMode::onlyMatching, {condition(Field::collection, op, {.shelfID = shelfNumber(1)})}),
        };
        for (const Book& book : catalog.books) {
            EXPECT_FALSE(catalog.isInCollection(book, catalog.shelves[0], now, tokyoCalendar()));
            EXPECT_FALSE(catalog.isInCollection(book, catalog.shelves[1], now, tokyoCalendar()));
        }
        EXPECT_TRUE(catalog.bookListing(shelfNumber(1), "", false, std::nullopt, std::nullopt, false, {}, now,
                                        tokyoCalendar())
                        .empty());
    }
}

TEST(RuleTest, CollectionConditionsFollowMembership) {
    Catalog catalog;
    catalog.books = {bookNumber(1, "", {shelfNumber(1)}), bookNumber(2)};
    catalog.shelves = {manualShelf(1)};
    auto isIn = [](std::uint8_t n) { return condition(Field::collection, Operator::isIn, {.shelfID = shelfNumber(n)}); };
    auto isNotIn = [](std::uint8_t n) {
        return condition(Field::collection, Operator::isNotIn, {.shelfID = shelfNumber(n)});
    };
    EXPECT_TRUE(matches(catalog.books[0], isIn(1), catalog));
    EXPECT_FALSE(matches(catalog.books[1], isIn(1), catalog));
    EXPECT_TRUE(matches(catalog.books[1], isNotIn(1), catalog));
    EXPECT_FALSE(matches(catalog.books[0], isIn(9), catalog));  // a collection that no longer exists
    // No book is in a shelf that does not exist, so isNotIn holds for shelf 9 and also when no
    // shelf is named.
    EXPECT_TRUE(matches(catalog.books[0], isNotIn(9), catalog));
    EXPECT_TRUE(matches(catalog.books[0], condition(Field::collection, Operator::isNotIn), catalog));
}

// ---- Refreshing stored memberships ----

Catalog flaggedCollectionCatalog() {
    Catalog catalog;
    catalog.books = {bookNumber(1), bookNumber(2), bookNumber(3)};
    catalog.shelves = {ruleShelf(1, CollectionRuleMode::addMatching, {condition(Field::flagged, Operator::isTrue)})};
    catalog.normalizeArrangements();
    return catalog;
}

TEST(RefreshTest, OnlyChangedBooksAreTestedAgainstAnUnchangedCatalog) {
    Catalog catalog = flaggedCollectionCatalog();
    // Flagged behind the refresh's back: an incremental refresh over an equal catalog sees no candidate.
    catalog.books[0].isFlagged = true;
    catalog.books[1].isFlagged = true;
    Catalog previous = catalog;
    EXPECT_FALSE(catalog.refreshRuleMemberships(&previous, now, tokyoCalendar()));

    Book renamed = catalog.books[1];
    renamed.title = "Renamed";
    catalog.updateBook(renamed);
    EXPECT_TRUE(catalog.refreshRuleMemberships(&previous, now, tokyoCalendar()));
    // Book 1 matches just as book 2 does, but only the renamed book 2 was tested. To pick up a
    // book like this, pass a copy from before its change, or nullptr.
    EXPECT_FALSE(catalog.books[0].shelfIDs.contains(shelfNumber(1)));
    EXPECT_TRUE(catalog.books[1].shelfIDs.contains(shelfNumber(1)));
    EXPECT_EQ(catalog.arrangements[1].order, ids({2}));
}

TEST(RefreshTest, CollectionTagAndOrderChangesTestEveryBook) {
    auto unrefreshed = [] {
        Catalog catalog = flaggedCollectionCatalog();
        // Book 1 matches but has not joined, and each block leaves it unedited, so it can join
        // only if the refresh goes beyond the changed books.
        catalog.books[0].isFlagged = true;
        return catalog;
    };
    {
        Catalog catalog = unrefreshed();
        Catalog previous = catalog;
        catalog.shelves.push_back(manualShelf(2));
        EXPECT_TRUE(catalog.refreshRuleMemberships(&previous, now, tokyoCalendar()));
    }
    {
        Catalog catalog = unrefreshed();
        Catalog previous = catalog;
        catalog.addTag("New");
        EXPECT_TRUE(catalog.refreshRuleMemberships(&previous, now, tokyoCalendar()));
    }
    {
        Catalog catalog = unrefreshed();
        Catalog previous = catalog;
        // Books 2 and 3 trade places with their contents unchanged; the order alone triggers the
        // full test.
        std::swap(catalog.books[1], catalog.books[2]);
        EXPECT_TRUE(catalog.refreshRuleMemberships(&previous, now, tokyoCalendar()));
    }
}

TEST(RefreshTest, ExclusionsHoldAndAddedMembersStay) {
    Catalog catalog = flaggedCollectionCatalog();
    catalog.books[0].isFlagged = true;
    catalog.books[1].isFlagged = true;
    catalog.shelves[0].excludedBookIDs = {idNumber(2)};
    EXPECT_TRUE(catalog.refreshRuleMemberships(nullptr, now, tokyoCalendar()));
    EXPECT_TRUE(catalog.books[0].shelfIDs.contains(shelfNumber(1)));
    EXPECT_FALSE(catalog.books[1].shelfIDs.contains(shelfNumber(1)));

    Catalog previous = catalog;
    Book unflagged = catalog.books[0];
    unflagged.isFlagged = false;
    catalog.updateBook(unflagged);
    // Book 1 no longer matches, yet a refresh of an addMatching shelf does not take members away:
    // the membership stays, and false means that nobody joined. The full refresh below reports no
    // one new either.
    EXPECT_FALSE(catalog.refreshRuleMemberships(&previous, now, tokyoCalendar()));
    EXPECT_TRUE(catalog.books[0].shelfIDs.contains(shelfNumber(1)));
    EXPECT_FALSE(catalog.refreshRuleMemberships(nullptr, now, tokyoCalendar()));
}

TEST(RefreshTest, MembersAddedByACallCountFromTheNextCall) {
    Catalog catalog;
    Book flagged = bookNumber(1);
    flagged.isFlagged = true;
    catalog.books = {flagged};
    // Shelf 1 asks for members of shelf 2, which book 1 becomes in the same call. The first
    // refresh therefore stores only shelf 2, and the second sees that membership and adds shelf 1.
    // To settle a chain like this, repeat the call until it returns false.
    catalog.shelves = {
        ruleShelf(1, CollectionRuleMode::addMatching, {condition(Field::collection, Operator::isIn, {.shelfID = shelfNumber(2)})}),
        ruleShelf(2, CollectionRuleMode::addMatching, {condition(Field::flagged, Operator::isTrue)}),
    };
    EXPECT_TRUE(catalog.refreshRuleMemberships(nullptr, now, tokyoCalendar()));
    EXPECT_EQ(catalog.books[0].shelfIDs, std::set<UUID>{shelfNumber(2)});
    EXPECT_TRUE(catalog.refreshRuleMemberships(nullptr, now, tokyoCalendar()));
    EXPECT_EQ(catalog.books[0].shelfIDs, (std::set<UUID>{shelfNumber(1), shelfNumber(2)}));
}

TEST(RefreshTest, OpeningABookIsSeenByAnIncrementalRefresh) {
    Catalog catalog;
    catalog.books = {bookNumber(1), bookNumber(2)};
    catalog.shelves = {ruleShelf(1, CollectionRuleMode::addMatching, {condition(Field::unread, Operator::isFalse)})};
    catalog.normalizeArrangements();
    Catalog previous = catalog;
    // unread is answered from the catalog's openedBooks too, so an opening has to count as a
    // change to book 2 just as an edit through updateBook does.
    catalog.markOpened(idNumber(2));
    EXPECT_TRUE(catalog.refreshRuleMemberships(&previous, now, tokyoCalendar()));
    EXPECT_FALSE(catalog.books[0].shelfIDs.contains(shelfNumber(1)));
    EXPECT_TRUE(catalog.books[1].shelfIDs.contains(shelfNumber(1)));
}

// ---- An incremental refresh answers as a full one ----

CollectionCondition randomCondition(std::mt19937& random, int shelfCount) {
    // Gives 0 to n - 1; n must be above 0. The raw mt19937 output is fixed by the C++ standard,
    // unlike that of the standard distributions, so a seed draws the same numbers with each
    // library.
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    switch (below(9)) {
        case 0: return condition(Field::flagged, below(2) ? Operator::isTrue : Operator::isFalse);
        case 1: return condition(Field::title, Operator::contains, {.text = below(2) ? "ほん" : "Guide"});
        case 2: return condition(Field::rating, Operator::atLeast, {.number = below(6)});
        case 3: return condition(Field::tag, Operator::has, {.tagID = tagNumber(static_cast<std::uint8_t>(below(3)))});
        case 4: return condition(Field::unread, below(2) ? Operator::isTrue : Operator::isFalse);
        case 5:
            // The shelf drawn may be the very one that gets this condition, or one that refers
            // back to it, so loops between collections can turn up too. shelfCount has to be at
            // least 1.
            return condition(Field::collection, below(2) ? Operator::isIn : Operator::isNotIn,
                             {.shelfID = shelfNumber(static_cast<std::uint8_t>(below(shelfCount)))});
        case 6: return condition(Field::dateAdded, Operator::inLast, {.number = below(20)});
        case 7: return condition(Field::progress, Operator::atLeast, {.number = below(100)});
        default: return condition(Field::finished, Operator::isTrue);
    }
}

Catalog randomRuleCatalog(std::mt19937& random) {
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    Catalog catalog;
    for (int t = 0; t < 3; ++t) catalog.tags.push_back(BookTag{tagNumber(static_cast<std::uint8_t>(t)), "Tag", std::nullopt});
    // One to six shelves, never zero, because below(shelfCount) is called for conditions and
    // books.
    int shelfCount = 1 + below(6);
    for (int s = 0; s < shelfCount; ++s) {
        Shelf shelf = manualShelf(static_cast<std::uint8_t>(s));
        // About one shelf in four stays manual; of the rest, about two in three add their matches
        // and one in three only shows them.
        if (below(4)) {
            CollectionRule rule{below(3) ? CollectionRuleMode::addMatching : CollectionRuleMode::onlyMatching,
                                below(2) ? CollectionRuleMatch::all : CollectionRuleMatch::any, {}};
            int conditions = below(4);
            for (int c = 0; c < conditions; ++c) rule.conditions.push_back(randomCondition(random, shelfCount));
            shelf.rule = rule;
        }
        catalog.shelves.push_back(shelf);
    }
    int bookCount = below(20);
    const char* titles[] = {"ほんの話", "Swift Guide", "Notes", "ホン"};
    for (int b = 0; b < bookCount; ++b) {
        Book book = bookNumber(static_cast<std::uint8_t>(b + 1), titles[below(4)]);
        book.isFlagged = below(2);
        book.isFinished = below(5) == 0;
        book.rating = below(6);
        if (below(2)) book.tagIDs.insert(tagNumber(static_cast<std::uint8_t>(below(3))));
        if (below(2)) book.lastReadAt = referenceDay(1 + below(9));
        book.currentPage = below(100);
        if (below(3) == 0) book.shelfIDs.insert(shelfNumber(static_cast<std::uint8_t>(below(shelfCount))));
        catalog.addBook(book);
    }
    return catalog;
}

void changeSomething(Catalog& catalog, std::mt19937& random) {
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // With no books there is nothing to draw from: below(0) would be a division by zero. The round
    // then compares unchanged catalogs.
    if (catalog.books.empty()) return;
    const UUID id = catalog.books[static_cast<std::size_t>(below(static_cast<int>(catalog.books.size())))].id;
    Book book = *std::find_if(catalog.books.begin(), catalog.books.end(), [&](const Book& b) { return b.id == id; });
    switch (below(6)) {
        case 0: book.isFlagged = !book.isFlagged; catalog.updateBook(book); break;
        case 1: book.title = below(2) ? "Guide to ほん" : "Other"; catalog.updateBook(book); break;
        case 2: book.rating = below(6); catalog.updateBook(book); break;
        case 3: book.tagIDs = {tagNumber(static_cast<std::uint8_t>(below(3)))}; catalog.updateBook(book); break;
        case 4: catalog.setCurrentPage(id, below(100), FixedClock(now)); break;
        default: catalog.markOpened(id); break;
    }
}

TEST(RefreshPropertyTest, IncrementalRefreshGivesTheMembershipsOfAFullOne) {
    // A fixed seed repeats the same 300 rounds in each run, and SCOPED_TRACE names the round that
    // failed.
    std::mt19937 random(6);
    const Calendar calendar = tokyoCalendar();
    int changedSomewhere = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // The catalog can start with matches that have not joined. A full refresh would pick them
        // up and an incremental one would not, so the comparison holds only once they are in. With
        // at most six shelves a book can join six times at most, well under the 20 passes allowed.
        Catalog catalog = randomRuleCatalog(random);
        // Refreshed until nothing more joins: every unchanged book is then settled.
        for (int i = 0; i < 20 && catalog.refreshRuleMemberships(nullptr, now, calendar); ++i) {
        }
        const Catalog previous = catalog;
        changeSomething(catalog, random);
        Catalog incremental = catalog;
        Catalog full = catalog;
        bool incrementalAdded = incremental.refreshRuleMemberships(&previous, now, calendar);
        bool fullAdded = full.refreshRuleMemberships(nullptr, now, calendar);
        EXPECT_EQ(incrementalAdded, fullAdded);
        // Two equal flags could hide different joiners, so the catalogs themselves are compared.
        EXPECT_EQ(incremental, full);
        // A bool adds 0 or 1, so this counts the rounds in which at least one book joined.
        changedSomewhere += fullAdded;
    }
    EXPECT_GT(changedSomewhere, 10);  // the property was exercised, not vacuous
}

}  // namespace
}  // namespace quillary::catalog
