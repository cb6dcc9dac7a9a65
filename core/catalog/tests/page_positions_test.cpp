/*
 * Checks how reading positions survive a new page measurement, and how pages are paired, stepped
 * through, hidden and matched to the table of contents. The helpers page and webBook build page
 * lists and books by hand. Remapping finds the chapter by its path and then a page by its offsets;
 * replaceWebPages applies this to the current page and the bookmarks of a book. The later parts
 * work on page numbers and short lists and share no state. Pages, positions and entries are
 * counted from 0.
 */
#include "core/catalog/reading/page_positions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/catalog/book.h"
#include "core/catalog/reading/contents_marks.h"
#include "core/catalog/reading/page_spread.h"
#include "core/catalog/reading/page_visibility.h"

namespace quillary::catalog {
namespace {

using Pages = std::vector<std::int64_t>;

// The two offsets are easy to mix up: offset comes second, textOffset third. Without a placement
// the page has no fixed layout at all, which differs from being placed in the center.
PublicationPage page(std::string path, std::int64_t offset, std::int64_t textOffset,
                     std::optional<PagePlacement> placement = std::nullopt) {
    PublicationPage result{std::move(path), offset, textOffset, std::nullopt};
    if (placement) result.fixedLayout = FixedPageLayout{600, 800, *placement};
    return result;
}

// Stores the list even when it is empty, which is not the same as having none; tests that need an
// unmeasured book reset webPages afterwards. The page count has to be taken before pages is moved
// from.
Book webBook(std::vector<PublicationPage> pages, std::int64_t current, std::set<std::int64_t> bookmarks = {}) {
    Book book = Book::create(UUID::random(), "Book", "", static_cast<std::int64_t>(pages.size()), {}, BookFormat::epub);
    book.webPages = std::move(pages);
    book.currentPage = current;
    book.bookmarks = std::move(bookmarks);
    return book;
}

// ---- Remapping after a new measurement ----

TEST(RemapPageTest, FindsTheTargetAmongThePagesOfItsChapter) {
    const std::vector<PublicationPage> pages = {
        page("a.xhtml", 0, 0),   page("a.xhtml", 1, 400), page("a.xhtml", 3, 800),
        page("a.xhtml", 5, 800), page("b.xhtml", 0, 0),   page("b.xhtml", 1, 500),
    };
    Book book = webBook({}, 0);
    book.webPages.reset();
    struct Row {
        std::optional<PublicationPage> location;
        std::int64_t expected;
    };
    // The text offset decides first and offset only breaks ties. For offset 4 at 800, index 2
    // (offset 3) and index 3 (offset 5) are both 1 away, and 2 wins. For 900 no text offset is
    // equal, so the last page below it is taken: index 3, although offset 0 is nearer to index 2.
    const Row rows[] = {
        {page("a.xhtml", 4, 800), 2},    // equal text offsets 3 and 5 around 4: the earlier wins
        {page("a.xhtml", 5, 800), 3},    // nearest offset
        {page("a.xhtml", 0, 900), 3},    // no equal text offset: the last one below 900
        {page("a.xhtml", 0, 450), 1},
        {page("b.xhtml", 7, 0), 4},
        {page("b.xhtml", 0, -5), 4},     // none smaller: the chapter's first page
        {page("gone.xhtml", 0, 0), 0},   // chapter vanished: page 0
    };
    // The number 9 is out of range for six pages but plays no part, since a location is given: a
    // vanished chapter gives 0, not the last page, 5.
    for (const Row& row : rows) EXPECT_EQ(book.remapPage(9, row.location, {}, pages), row.expected) << row.location->path;
    EXPECT_EQ(pageIndexForLocation(page("gone.xhtml", 0, 0), pages), std::nullopt);
    EXPECT_EQ(pageIndexForLocation(page("a.xhtml", 4, 800), pages), 2);
}

TEST(RemapPageTest, TakesTheTargetFromStoredPagesThenPreviousPathsThenTheNumber) {
    const std::vector<PublicationPage> fresh = {page("a", 0, 0), page("b", 0, 0), page("b", 1, 700), page("c", 0, 0)};
    // Stored page 2 is b at 900, and the last fresh page of b below that is index 2 at 700. The
    // previous paths would lead to c at index 3, so the result tells which source was used.
    Book stored = webBook({page("a", 0, 0), page("b", 0, 0), page("b", 1, 900)}, 2);
    EXPECT_EQ(stored.remapPage(2, std::nullopt, {"c", "c", "c"}, fresh), 2);  // stored list wins over previous paths
    EXPECT_EQ(stored.remapPage(7, std::nullopt, {}, fresh), 3);               // outside everything: the number, limited

    Book unmeasured = webBook({}, 0);
    unmeasured.webPages.reset();
    EXPECT_EQ(unmeasured.remapPage(1, std::nullopt, {"a", "c"}, fresh), 3);  // previous path c, offsets 0
    EXPECT_EQ(unmeasured.remapPage(2, std::nullopt, {"a", "c"}, fresh), 2);  // beyond the paths: the number
    EXPECT_EQ(unmeasured.remapPage(2, std::nullopt, {}, {}), 0);             // never below page 0
}

TEST(ReplaceWebPagesTest, CarriesCurrentPageAndBookmarksOver) {
    // Chapter b's text offsets shift: the page starting at 900 lands on the last one below 900.
    Book book = webBook({page("a", 0, 0), page("b", 0, 0), page("b", 1, 900), page("gone", 0, 0)}, 2, {2, 3, 1});
    book.hiddenPages = {1};
    const std::vector<PublicationPage> fresh = {page("a", 0, 0), page("b", 0, 0), page("b", 1, 500), page("b", 2, 1000)};
    // Bookmark 1 is b at 0 and stays at index 1, while bookmark 2 is b at 900 and goes to index 2
    // at 500. Bookmarks form a set, so two that land on one page become one.
    book.replaceWebPages(fresh, {});
    EXPECT_EQ(book.webPages, fresh);
    EXPECT_EQ(book.pageCount, 4);
    EXPECT_EQ(book.currentPage, 2);
    EXPECT_EQ(book.bookmarks, (std::set<std::int64_t>{0, 1, 2}));  // "gone" lands on page 0
    EXPECT_EQ(book.hiddenPages, std::set<std::int64_t>{1});         // untouched
}

TEST(ReplaceWebPagesTest, ScrollModeCarriesTheScrollPosition) {
    Book book = webBook({page("a", 0, 0), page("b", 0, 0)}, 0);
    book.displayMode = ReadingDisplayMode::scroll;
    book.scrollPosition = page("b", 0, 1200);
    // In chapter b, 1200 lies between the pages at 1100 and 2000, hence index 3. The position
    // itself stays at 1200 and is not moved to the start of that page, so no precision is lost for
    // a later measurement.
    book.replaceWebPages({page("a", 0, 0), page("a", 1, 600), page("b", 0, 0), page("b", 1, 1100), page("b", 2, 2000)}, {});
    EXPECT_EQ(book.currentPage, 3);  // from the scroll position, not the old page number
    EXPECT_EQ(book.scrollPosition, page("b", 0, 1200));
    // A chapter's pages keep one copy of its path (each page came with a text of its own).
    const auto& pages = *book.webPages;
    EXPECT_TRUE(pages[0].path.sharesTextWith(pages[1].path));
    EXPECT_FALSE(pages[1].path.sharesTextWith(pages[2].path));
    EXPECT_TRUE(pages[2].path.sharesTextWith(pages[4].path));
    EXPECT_EQ(pages[4].path, "b");
}

TEST(ReplaceWebPagesTest, AnEmptyOrEqualMeasurementChangesNothing) {
    Book book = webBook({page("a", 0, 0), page("a", 1, 10)}, 1, {1});
    const Book before = book;
    // The path "x" matches no stored chapter, so taking it into account would show up as a change.
    book.replaceWebPages({}, {"x"});
    EXPECT_EQ(book, before);
    book.replaceWebPages(*before.webPages, {"x"});
    EXPECT_EQ(book, before);
}

TEST(ReplaceWebPagesTest, WithoutStoredPagesOrPathsTheNumberIsKeptWithinTheNewCount) {
    Book book = webBook({}, 0);
    book.webPages.reset();
    book.pageCount = 40;
    book.currentPage = 30;
    // With neither a stored page nor a path there is no chapter to look for, so page 30 is limited
    // to the new range, 0 to 2.
    book.replaceWebPages({page("a", 0, 0), page("a", 1, 5), page("a", 2, 9)}, {});
    EXPECT_EQ(book.currentPage, 2);
    EXPECT_EQ(book.pageCount, 3);
}

TEST(PageIndexForTextOffsetTest, LastPageStartingAtOrBeforeTheOffset) {
    const std::vector<PublicationPage> pages = {page("x", 0, 0), page("a", 0, 100), page("a", 1, 500),
                                                page("a", 2, 500), page("a", 3, 900)};
    // Offset 600 follows both pages at 500, and the earlier, index 2, is taken. Remapping a
    // location takes the later one in such a case, so the two lookups are not interchangeable.
    EXPECT_EQ(pageIndexForTextOffset("a", 600, pages), 2);  // equal text offsets: the earlier stays
    EXPECT_EQ(pageIndexForTextOffset("a", 900, pages), 4);
    EXPECT_EQ(pageIndexForTextOffset("a", 50, pages), 1);   // before all: the chapter's first page
    EXPECT_EQ(pageIndexForTextOffset("b", 0, pages), std::nullopt);
}

// ---- Spreads ----

struct SpreadRow {
    std::int64_t page;
    Pages expected;
};

// The third argument of pagesShown is fixed to true here, which asks for two pages at a time;
// SinglePageCases also passes false and gets one.
void expectSpreads(const std::vector<SpreadRow>& rows, std::int64_t count, bool cover, bool rightToLeft,
                   const std::vector<PublicationPage>* pages, bool sliding, const char* label) {
    for (const SpreadRow& row : rows) {
        EXPECT_EQ(PageSpread::pagesShown(row.page, count, true, cover, rightToLeft, pages, sliding), row.expected)
            << label << ": page " << row.page;
    }
}

TEST(PageSpreadTest, PairedSpreads) {
    // With a single cover, pairs begin at odd numbers, such as {1, 2}; without one they begin at
    // even numbers. A last page without a partner stands alone, as 6 of 7 does without a cover and
    // 7 of 8 with one.
    expectSpreads({{0, {0}}, {1, {1, 2}}, {2, {1, 2}}, {3, {3, 4}}, {5, {5, 6}}, {6, {5, 6}}}, 7, true, false, nullptr,
                  false, "single cover");
    expectSpreads({{0, {0, 1}}, {3, {2, 3}}, {5, {4, 5}}, {6, {6}}}, 7, false, false, nullptr, false, "no single cover");
    // Out of range: the clamped page alone, even where it belongs to a pair.
    expectSpreads({{-4, {0}}, {9, {6}}, {7, {6}}}, 7, false, false, nullptr, false, "out of range");
    expectSpreads({{6, {5, 6}}, {7, {7}}, {8, {7}}}, 8, true, false, nullptr, false, "even count with a cover");
    // A very large book pages in closed form.
    const std::int64_t huge = std::int64_t{1} << 40;
    EXPECT_EQ(PageSpread::pagesShown(huge - 2, huge, true, true, false, nullptr, false), (Pages{huge - 3, huge - 2}));
    EXPECT_EQ(PageSpread::pagesShown(huge - 1, huge, true, true, false, nullptr, false), Pages{huge - 1});
}

TEST(PageSpreadTest, SinglePageCases) {
    // A count of 0 gives page 0 and not an empty list, even when page 5 is asked for.
    EXPECT_EQ(PageSpread::pagesShown(0, 0, true, true, false, nullptr, false), Pages{0});
    EXPECT_EQ(PageSpread::pagesShown(5, 0, true, false, false, nullptr, true), Pages{0});
    EXPECT_EQ(PageSpread::pagesShown(-1, 1, true, false, false, nullptr, false), Pages{0});
    EXPECT_EQ(PageSpread::pagesShown(3, 7, false, true, false, nullptr, false), Pages{3});
    EXPECT_EQ(PageSpread::pagesShown(12, 7, false, true, false, nullptr, false), Pages{6});
}

TEST(PageSpreadTest, SlidingSpreads) {
    // A sliding spread starts at the requested page, odd or even. At the end it moves back to stay
    // full, so page 6 of 7 gives {5, 6}; an out-of-range 20 gives that pair too, where paired
    // spreads show {6} alone.
    expectSpreads({{3, {3, 4}}, {6, {5, 6}}, {0, {0}}, {-2, {0}}, {1, {1, 2}}}, 7, true, false, nullptr, true,
                  "sliding with cover");
    expectSpreads({{-1, {0, 1}}, {0, {0, 1}}, {6, {5, 6}}, {20, {5, 6}}}, 7, false, false, nullptr, true, "sliding");
    // Page 1 is the last page and cannot move back to form a pair, because the cover stands alone.
    expectSpreads({{1, {1}}, {0, {0}}}, 2, true, false, nullptr, true, "two pages with cover");
    // A fixed-layout page turns sliding off: pairs follow the placements.
    const std::vector<PublicationPage> fixed = {page("c", 0, 0, PagePlacement::right), page("c", 1, 0), page("c", 2, 0)};
    expectSpreads({{0, {0}}, {1, {1, 2}}}, 3, false, false, &fixed, true, "sliding with a fixed layout");
}

TEST(PageSpreadTest, FixedLayoutPlacements) {
    using P = PagePlacement;
    // Left to right: a page placed right at index 0 stands alone.
    const std::vector<PublicationPage> ltr = {page("c", 0, 0, P::right), page("c", 1, 0, P::left), page("c", 2, 0, P::right),
                                              page("c", 3, 0, P::center), page("c", 4, 0), page("c", 5, 0, P::left)};
    // The count is 8 but the list holds 6 pages, so 6 and 7 have no placement: 5 pairs with 6, and
    // 7 is left over. Page 4 stands alone because 5 is placed left and has to open a spread of its
    // own.
    expectSpreads({{0, {0}}, {1, {1, 2}}, {2, {1, 2}}, {3, {3}}, {4, {4}}, {5, {5, 6}}, {6, {5, 6}}, {7, {7}}}, 8,
                  false, false, &ltr, false, "left to right");
    // Right to left: a page placed left stands alone, and so does a page followed by one placed right.
    const std::vector<PublicationPage> rtl = {page("c", 0, 0, P::left), page("c", 1, 0), page("c", 2, 0, P::right),
                                              page("c", 3, 0), page("c", 4, 0)};
    // Pairs are listed in reading order, lower number first, in this direction too. Page 2 is
    // placed right and so opens a pair with 3, which leaves 1 without a partner.
    expectSpreads({{0, {0}}, {1, {1}}, {2, {2, 3}}, {3, {2, 3}}, {4, {4}}}, 5, false, true, &rtl, false, "right to left");
    // The same list in a left-to-right book pairs differently.
    expectSpreads({{0, {0, 1}}, {2, {2}}, {3, {3, 4}}}, 5, false, false, &rtl, false, "rtl list read left to right");
}

// ---- Taps and keys ----

TEST(ReadingTapPolicyTest, Zones) {
    using D = ReadingDirection;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        D direction;
        double x, y;
        int expected;
    };
    // The result is a step: -1 back, 1 forward, 0 none. The zones include 0.1 and 0.9 as well as
    // the edges 0 and 1; a coordinate beyond the edges or NaN gives 0. Horizontal reading goes by
    // x, with the sides swapped from right to left, and vertical reading by y.
    const Row rows[] = {
        {D::leftToRight, 0.15, 0.5, 0},  {D::leftToRight, 0.85, 0.5, 0},   {D::leftToRight, 0.1, 0.5, -1},
        {D::rightToLeft, 0.1, 0.5, 1},   {D::leftToRight, 0.9, 0.5, 1},    {D::rightToLeft, 0.9, 0.5, -1},
        {D::leftToRight, 0.5, 0.05, 0},  {D::leftToRight, 0.0, 0.5, -1},   {D::leftToRight, -0.0, 0.5, -1},
        {D::leftToRight, 1.0, 0.5, 1},   {D::leftToRight, 1.2, 0.5, 0},    {D::leftToRight, -0.01, 0.5, 0},
        {D::leftToRight, nan, 0.5, 0},   {D::rightToLeft, inf, 0.5, 0},    {D::vertical, 0.05, 0.5, 0},
        {D::vertical, 0.5, 0.05, -1},    {D::vertical, 0.5, 0.95, 1},      {D::vertical, 0.5, 0.15, 0},
        {D::vertical, 0.95, nan, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ReadingTapPolicy::pageStep(row.direction, row.x, row.y), row.expected) << row.x << ", " << row.y;
}

TEST(ReadingKeyPolicyTest, Arrows) {
    using D = ReadingDirection;
    using A = ReadingArrow;
    EXPECT_EQ(allReadingArrows, (std::array<A, 4>{A::left, A::right, A::up, A::down}));
    // Up and down mean the same in all three directions. Left and right swap only from right to
    // left; vertical treats them as left to right does.
    for (D direction : {D::leftToRight, D::rightToLeft, D::vertical}) {
        EXPECT_EQ(ReadingKeyPolicy::pageStep(A::up, direction), -1);
        EXPECT_EQ(ReadingKeyPolicy::pageStep(A::down, direction), 1);
    }
    EXPECT_EQ(ReadingKeyPolicy::pageStep(A::left, D::leftToRight), -1);
    EXPECT_EQ(ReadingKeyPolicy::pageStep(A::right, D::leftToRight), 1);
    EXPECT_EQ(ReadingKeyPolicy::pageStep(A::left, D::rightToLeft), 1);
    EXPECT_EQ(ReadingKeyPolicy::pageStep(A::right, D::rightToLeft), -1);
    EXPECT_EQ(ReadingKeyPolicy::pageStep(A::left, D::vertical), -1);
    EXPECT_EQ(ReadingKeyPolicy::pageStep(A::right, D::vertical), 1);
}

// ---- Hidden pages ----

TEST(PageVisibilityTest, ShownPagesAndPositions) {
    // Page 9 does not exist in a book of five, so it is dropped from the hidden pages. The count
    // stays 5 because it includes the hidden ones.
    PageVisibility visibility(5, {1, 2, 9});
    EXPECT_EQ(visibility.shown, (Pages{0, 3, 4}));
    EXPECT_EQ(visibility.count, 5);
    EXPECT_EQ(visibility.shownIndex(1), 1);  // a hidden page maps to the next shown one
    // Positions and page numbers are different scales: position 1 is page 3 here. A position out
    // of range is limited to the first or last shown page.
    EXPECT_EQ(visibility.pageAt(1), 3);
    EXPECT_EQ(visibility.pageAt(9), 4);
    EXPECT_EQ(visibility.pageAt(-3), 0);
    EXPECT_EQ(visibility.shownIndex(7), 2);  // beyond the last shown page: the last position
    EXPECT_EQ(visibility.hiddenPages(), (Pages{1, 2}));
    EXPECT_TRUE(visibility.hasHiddenPages());
    EXPECT_TRUE(visibility.isShown(3));
    EXPECT_FALSE(visibility.isShown(2));
}

TEST(PageVisibilityTest, NothingOrEverythingHidden) {
    // Hiding every page would leave nothing to show, so the hidden set is then ignored as a whole.
    PageVisibility all(5, {0, 1, 2, 3, 4});
    EXPECT_EQ(all.shown, (Pages{0, 1, 2, 3, 4}));
    EXPECT_FALSE(all.hasHiddenPages());
    EXPECT_TRUE(all.hiddenPages().empty());
    EXPECT_TRUE(all.isShown(42));  // nothing hidden: every page counts as shown

    // A count of 0 is raised to 1, which keeps page 0 in the shown list.
    PageVisibility empty(0, {});
    EXPECT_EQ(empty.shown, Pages{0});
    EXPECT_EQ(empty.count, 1);
    EXPECT_EQ(PageVisibility(), empty);
}

// ---- Contents marks ----

TEST(ContentsMarksTest, ChapterOfABookmark) {
    // Two entries start on page 3 and the later one wins, so page 10 maps to index 2; its title
    // comes back trimmed.
    const std::vector<ContentsEntry> entries = {{0, "Cover"}, {3, "Chapter 1"}, {3, " Part I\n"}, {9, "  "}};
    EXPECT_EQ(BookmarkChapter::entryIndex(10, entries), 2u);  // the blank entry at 9 is passed over
    EXPECT_EQ(BookmarkChapter::title(10, entries), "Part I");
    EXPECT_EQ(BookmarkChapter::entryIndex(2, entries), 0u);
    // Page 3 lies before the first entry, which is reported as nullopt instead of falling back to
    // that entry.
    const std::vector<ContentsEntry> late = {{4, "One"}, {8, "Two"}};
    EXPECT_EQ(BookmarkChapter::entryIndex(3, late), std::nullopt);
    EXPECT_EQ(BookmarkChapter::title(3, late), std::nullopt);
    EXPECT_EQ(ReadingContentsMark::markedEntry(3, late, {}, {}), std::nullopt);
}

TEST(ContentsMarksTest, ReadingPageAndMarkedRow) {
    const Pages shown = {0, 2, 5, 6, 9, 11, 12, 14, 20};
    // The smallest position counts, whatever the order: 7 stands for shown[7], page 14. Without a
    // shown list a position is the page number itself, and one beyond the list, such as 30, gives
    // its last page.
    EXPECT_EQ(ReadingContentsMark::readingPage({8, 7}, shown), 14);
    EXPECT_EQ(ReadingContentsMark::readingPage({7, 8}, std::nullopt), 7);
    EXPECT_EQ(ReadingContentsMark::readingPage({30}, shown), 20);
    EXPECT_EQ(ReadingContentsMark::readingPage({}, std::nullopt), 0);

    std::vector<ContentsEntry> entries;
    for (std::int64_t i = 0; i < 6; ++i) entries.push_back({i * 10, "Entry " + std::to_string(i)});
    std::vector<std::vector<std::size_t>> chains(6);
    // Page 55 belongs to entry 5, whose chain names 1 and then 4. The mark goes to the first entry
    // of the chain that is also in the given set: {4} gives 4, {1, 4} gives 1, and an empty set
    // leaves it on 5.
    chains[5] = {1, 4};
    EXPECT_EQ(ReadingContentsMark::markedEntry(55, entries, chains, {4}), 4u);
    EXPECT_EQ(ReadingContentsMark::markedEntry(55, entries, chains, {1, 4}), 1u);
    EXPECT_EQ(ReadingContentsMark::markedEntry(55, entries, chains, {}), 5u);
    EXPECT_EQ(ReadingContentsMark::markedEntry(55, entries, {{}, {}}, {1, 4}), 5u);  // chains do not reach entry 5
}

}  // namespace
}  // namespace quillary::catalog
