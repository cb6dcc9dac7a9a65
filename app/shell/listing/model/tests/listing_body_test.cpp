/*
 * Checks how the listing's body is laid out and kept up to date: the size arithmetic, the choice
 * between plain grid, reading sections and tag sections, and the flat list of header and cell rows
 * that ListingRows maintains. Content flows from the listing through `listingBodyContent` into
 * `ListingRows::apply`, which returns the splices that turn the old rows into the new ones. Splice
 * tests compare the result with a fresh `buildListingRows`. The last group covers marks, one per
 * block of 32 entries, which let `apply` skip blocks that did not change; they count only while
 * the content is still borrowed.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/shell/listing/model/listing_body_layout.h"
#include "app/shell/listing/model/listing_rows.h"
#include "app/shell/listing/model/tests/listing_fixture.h"

namespace quillary::shell::testing {
namespace {

using catalog::BookSortOrder;
using catalog::Catalog;

// ---- Numbers ----------------------------------------------------------------------------------

TEST(ListingBodyNumbers, ColumnsGapsCoverHeightsAndShelfPadding) {
    struct Case {
        double width, magnification, column, coverHeight;
    };
    // The column is width times magnification held between 85 and 300: 160 x 0.25 = 40 is raised
    // to 85, and 160 x 3 = 480 is cut to 300. A width that is not a number also ends at 85, so it
    // cannot spread into the layout. The cover height is the column divided by 0.72, as in 160 /
    // 0.72 = 222.22.
    for (const Case& c : std::initializer_list<Case>{{160, 0.25, 85, 118.06},
                                                     {160, 3, 300, 416.67},
                                                     {160, 1, 160, 222.22},
                                                     {40, 1, 85, 118.06},
                                                     {400, 1, 300, 416.67},
                                                     {std::nan(""), 1, 85, 118.06}}) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.magnification);
        EXPECT_EQ(thumbnailColumnWidth(c.width, c.magnification), c.column);
        EXPECT_NEAR(gridCoverHeight(c.width, c.magnification), c.coverHeight, 0.005);
    }
    // Cells from c to c + 25.
    EXPECT_EQ(thumbnailColumnWidth(160, 0.25) + ListingBodyMetrics::columnSlack, 110);
    EXPECT_EQ(thumbnailColumnWidth(160, 3) + ListingBodyMetrics::columnSlack, 325);

    EXPECT_EQ(rowGap(true, false), 28);
    EXPECT_EQ(rowGap(true, true), 28);
    EXPECT_EQ(rowGap(false, true), 28);
    EXPECT_EQ(rowGap(false, false), 6);

    // Card width 80 on a shelf: clamped to 85, depth max(6.375, 7) = 7, padding 10.78.
    const std::optional<double> shelf = shelfWidth(true, false, true, 80, 1);
    ASSERT_TRUE(shelf);
    EXPECT_EQ(*shelf, 85);
    EXPECT_NEAR(shelfBottomPadding(shelf), 10.78, 1e-9);
    // At 300 the depth is 300 x 0.075 = 22.5, well over the minimum of 7, so here the proportional
    // part decides.
    EXPECT_NEAR(shelfBottomPadding(300.0), 1.54 * 22.5, 1e-9);
    EXPECT_EQ(shelfBottomPadding(std::nullopt), 0);
    EXPECT_FALSE(shelfWidth(true, false, false, 80, 1));  // no bookshelf
    EXPECT_FALSE(shelfWidth(true, true, true, 80, 1));    // the cover flow
    EXPECT_FALSE(shelfWidth(false, false, true, 80, 1));  // the list
}

TEST(ListingBodyNumbers, ColumnCountAndCellWidth) {
    struct Case {
        double innerWidth, column;
        std::size_t columns;
        double cell;
    };
    // The count is (width + 24) / (column + 24) rounded down, at least 1, because n columns need
    // only n - 1 gaps of 24. A cell then gets an equal share of what the gaps leave, at most
    // column + 25. For 895: 919 / 184 = 4.99 gives four, and (895 - 72) / 4 = 205.75 is cut to
    // 185. For 10000: 10024 / 109 = 91.96 gives 91, and (10000 - 2160) / 91 = 86.15. Widths of
    // zero or less give one cell of width 0.
    for (const Case& c : std::initializer_list<Case>{
             {1000, 160, 5, 180.8},   // (1024 / 184) = 5.56; (1000 - 96) / 5
             {896, 160, 5, 160},      // exactly five
             {895, 160, 4, 185},      // one point short: four, each at most 185
             {160, 160, 1, 160},
             {100, 160, 1, 100},      // narrower than one column: one narrower cell
             {0, 85, 1, 0},
             {-50, 85, 1, 0},
             {10000, 85, 91, 86.15}}) {
        SCOPED_TRACE(::testing::Message() << c.innerWidth << " / " << c.column);
        const std::size_t n = columnCount(c.innerWidth, c.column);
        EXPECT_EQ(n, c.columns);
        EXPECT_NEAR(cellWidth(c.innerWidth, c.column, n), c.cell, 0.05);
    }
}

TEST(ListingBodyNumbers, PilesAndRowSizes) {
    EXPECT_EQ(stackPileOffset(true, false), 10);
    EXPECT_EQ(stackPileOffset(false, true), 5);
    EXPECT_EQ(stackPileOffset(false, false), 4);
    // One book: a single cover inset at leading and top.
    EXPECT_EQ(stackPileLayers(1, 10), (std::vector<PileLayer>{{0, 10, 10, 0, 0}}));
    // Two or more: the second behind, inset at trailing and bottom, the first in front.
    const std::vector<PileLayer> two{{1, 0, 0, 4, 4}, {0, 4, 4, 0, 0}};
    // Layers are listed from back to front, so the second book comes before the first. Seven books
    // give the same two layers as two do.
    EXPECT_EQ(stackPileLayers(2, 4), two);
    EXPECT_EQ(stackPileLayers(7, 4), two);
    EXPECT_TRUE(stackPileLayers(0, 4).empty());
    EXPECT_EQ(stackRowPileSize(true), (RowSize{52, 67}));
    EXPECT_EQ(stackRowPileSize(false), (RowSize{42, 54}));
    EXPECT_EQ(bookRowCoverSize(true), (RowSize{44, 61}));
    EXPECT_EQ(bookRowCoverSize(false), (RowSize{36, 50}));
    EXPECT_EQ(rowTitleLines(true), 3);
    EXPECT_EQ(rowTitleLines(false), 2);
    EXPECT_EQ(ListingBodyMetrics::bookRowMaxPixel, 200);
}

// ---- The body's choice ------------------------------------------------------------------------

Catalog bodyLibraryOf(const std::vector<catalog::Book>& books) {
    Catalog library;
    for (const catalog::Book& book : books) library.addBook(book);
    library.normalizeArrangements();
    return library;
}

// Rebuilds the id a tag section carries: "tag-" and the UUID text in capitals. The cast to
// unsigned char is needed because toupper is undefined for negative char values.
std::string upperTagID(const UUID& id) {
    std::string text = id.uuidString();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "tag-" + text;
}

using ListingBodyTest = ListingFixture;

TEST_F(ListingBodyTest, ReadingGivesSectionsAndTheBarTagsWinAndAnOpenStackShowsThePlainGrid) {
    Catalog library = bodyLibraryOf({listingBook(1, "Apple"), listingBook(2, "Banana"), listingBook(3, "Cherry"),
                                 listingBook(4, "Avocado")});
    library.setSortOrder(BookSortOrder::reading, std::nullopt, false);
    const UUID fruit = *library.addTag("fruit", catalog::IconColor(1, 0, 0));
    const UUID sweet = *library.addTag("sweet");
    library.setTagMembership(fruit, {listingBookID(1), listingBookID(2)}, true);
    library.setTagMembership(sweet, {listingBookID(1)}, true);
    // Stacking Cherry and Avocado takes Avocado out of section A as an entry of its own, so the
    // sections below come from three entries: Apple, Banana and the stack.
    const UUID stack = *library.createStack({listingBookID(3), listingBookID(4)}, std::nullopt);
    BookListing& listing = listingOver(library);

    EXPECT_EQ(chooseListingBody(listing.sortOrder(), listing.showsTagSections()),
              (ListingBodyChoice{ListingBodyKind::readingSections, true}));
    ListingBodyContent content = listingBodyContent(listing);
    ASSERT_TRUE(content.sectioned);
    std::vector<std::string> ids;
    for (const ReadingSection& section : content.sections) ids.push_back(section.id);
    // The stack is named by its first listed book, Cherry.
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C"}));
    const std::vector<JumpButton> buttons = jumpButtons(content.sections);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0], (JumpButton{"A", "A", "Jump to A"}));
    EXPECT_EQ(sectionScrollID(buttons[1].sectionID), "reading-B");

    // The sort order is still reading here; grouping by tag takes precedence over it and also
    // drops the jump bar.
    listing.groupsByTag = true;
    EXPECT_EQ(chooseListingBody(listing.sortOrder(), listing.showsTagSections()),
              (ListingBodyChoice{ListingBodyKind::tagSections, false}));
    ListingRows rows;
    rows.apply(listingBodyContent(listing), 3);
    // Apple carries both tags and stands in both sections; the untagged header has no colour,
    // so no symbol.
    ASSERT_TRUE(rows.headerRow(upperTagID(fruit)));
    ASSERT_TRUE(rows.headerRow(upperTagID(sweet)));
    ASSERT_TRUE(rows.headerRow("untagged"));
    int apples = 0;
    for (const ListingRowPointer& row : rows.rows()) {
        for (const BookEntry& entry : row->entries) apples += entry.id == listingBookID(1);
    }
    EXPECT_EQ(apples, 2);
    EXPECT_TRUE(rows[*rows.headerRow(upperTagID(fruit))].color);
    EXPECT_FALSE(rows[*rows.headerRow("untagged")].color);
    EXPECT_EQ(rows[*rows.headerRow("untagged")].title, "No Tags");
    EXPECT_EQ(sectionScrollID("untagged"), "reading-untagged");

    // `groupsByTag` is still set, so this shows that an open stack overrides both the tags and the
    // reading order.
    listing.showStack(stack);
    EXPECT_EQ(chooseListingBody(listing.sortOrder(), listing.showsTagSections()),
              (ListingBodyChoice{ListingBodyKind::plainGrid, false}));
    content = listingBodyContent(listing);
    EXPECT_FALSE(content.sectioned);
    EXPECT_EQ(idsOf(content.entries), (std::vector<UUID>{listingBookID(3), listingBookID(4)}));

    // Other orders without tags: the plain grid.
    listing.backToBooks();
    listing.groupsByTag = false;
    change([](Catalog& catalog) { catalog.setSortOrder(BookSortOrder::newest, std::nullopt, false); });
    EXPECT_EQ(chooseListingBody(listing.sortOrder(), listing.showsTagSections()),
              (ListingBodyChoice{ListingBodyKind::plainGrid, false}));
}

TEST_F(ListingBodyTest, ContentSharesTheListingsValuesAndAWriteCopiesOnlyTheWriter) {
    Catalog library = bodyLibraryOf({listingBook(1, "Apple"), listingBook(2, "Banana"), listingBook(3, "Avocado")});
    library.setSortOrder(BookSortOrder::reading, std::nullopt, false);
    BookListing& listing = listingOver(library);
    // `first` is the copy that gets written and `second` the untouched reader. Section A holds
    // Apple and Avocado, B holds Banana, so before the write there are 2 sections with 2 and 1
    // entries.
    ListingBodyContent first = listingBodyContent(listing);
    const ListingBodyContent second = listingBodyContent(listing);
    // Both read the memo's sections; nothing was copied.
    EXPECT_EQ(&static_cast<const std::vector<ReadingSection>&>(first.sections), &listing.readingSections());
    EXPECT_TRUE(first.sections.sharesWith(second.sections));
    ListingRows rows;
    rows.apply(second, 2);
    // A write goes to the writer's own copy: the memo, the other content and the rows keep theirs.
    first.sections[0].entries.pop_back();
    first.sections.pop_back();
    EXPECT_FALSE(first.sections.sharesWith(second.sections));
    EXPECT_EQ(first.sections.size(), 1u);
    EXPECT_EQ(first.sections[0].entries.size(), 1u);
    EXPECT_EQ(listing.readingSections().size(), 2u);
    EXPECT_EQ(listing.readingSections()[0].entries.size(), 2u);
    EXPECT_EQ(second.sections.size(), 2u);
    EXPECT_EQ(rows.size(), 4u);  // A, its row of two, B, its row
    // The rows keep the listing they show alive after the listing moved on.
    change([](Catalog& catalog) { catalog.setSortOrder(BookSortOrder::newest, std::nullopt, false); });
    EXPECT_FALSE(listingBodyContent(listing).sectioned);
    // Row 1 is still the old section A, although the listing has no sections any more; the rows
    // hold their own share of the content they were given.
    EXPECT_EQ(rows[1].entries.size(), 2u);
    EXPECT_EQ(rows[1].entries[1].books.front().title, "Avocado");
    // The plain grid shares the listing's entries.
    const ListingBodyContent plain = listingBodyContent(listing);
    EXPECT_EQ(&static_cast<const std::vector<BookEntry>&>(plain.entries), &listing.listing().entries);
}

// ---- The flat model ---------------------------------------------------------------------------

BookEntry entryOf(int n, std::string title = {}) {
    // Two calls with the same arguments give entries that compare equal, which the tests rely on
    // when they rebuild content and expect no splice. A changed title keeps the id, so a rename
    // can only be noticed by comparing the books.
    BookEntry entry;
    entry.id = listingBookID(n);
    entry.books = shell::SharedBooks(std::vector<catalog::Book>{listingBook(n, std::move(title))});
    return entry;
}

// Sections named A, B, C… of the given lengths, books numbered from 1.
ListingBodyContent sectionsOf(const std::vector<int>& lengths) {
    ListingBodyContent content;
    content.sectioned = true;
    // The number runs on across sections, so lengths 3, 5, 1 give books 1-3, 4-8 and 9 and no id
    // repeats. A length of 0 gives a section with a header but no entries.
    int book = 1;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const std::string id(1, static_cast<char>('A' + s));
        ReadingSection section{id, id, std::nullopt, {}};
        for (int i = 0; i < lengths[s]; ++i) section.entries.push_back(entryOf(book++));
        content.sections.push_back(std::move(section));
    }
    return content;
}

// "#A 2 1 #B 1": headers by id, cell rows by their count of cells.
std::string shapeOf(const std::vector<ListingRowPointer>& rows) {
    std::ostringstream out;
    for (const ListingRowPointer& row : rows) {
        // The separator goes in front of a row once something has been written, so an empty list
        // gives an empty string and there is no trailing space.
        if (out.tellp() > 0) out << ' ';
        if (row->kind == ListingRow::Kind::header) {
            out << '#' << row->sectionID;
        } else {
            out << row->entries.size();
        }
    }
    return out.str();
}

TEST(ListingRowsShape, SectionLengthsAndColumns) {
    struct Case {
        std::vector<int> lengths;
        std::size_t columns;
        const char* shape;
    };
    // Rows never run across a section's end: at two columns the five books of B make 2 2 1, and C
    // starts anew after its header. An empty section still gets its header row, and no sections
    // give no rows.
    for (const Case& c : std::initializer_list<Case>{
             {{3, 5, 1}, 1, "#A 1 1 1 #B 1 1 1 1 1 #C 1"},
             {{3, 5, 1}, 2, "#A 2 1 #B 2 2 1 #C 1"},
             {{3, 5, 1}, 3, "#A 3 #B 3 2 #C 1"},
             {{3, 5, 1}, 5, "#A 3 #B 5 #C 1"},
             {{3, 5, 1}, 0, "#A 1 1 1 #B 1 1 1 1 1 #C 1"},  // never fewer than one
             {{0, 2}, 4, "#A #B 2"},
             {{}, 4, ""}}) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(shapeOf(buildListingRows(sectionsOf(c.lengths), c.columns)), c.shape);
    }
    // The plain grid has no headers.
    ListingBodyContent plain;
    for (int n = 1; n <= 7; ++n) plain.entries.push_back(entryOf(n));
    EXPECT_EQ(shapeOf(buildListingRows(plain, 3)), "3 3 1");
    EXPECT_EQ(shapeOf(buildListingRows(plain, 7)), "7");
}

// After any splices the rows are those a fresh build gives.
void expectRowsAsBuilt(const ListingRows& rows, const ListingBodyContent& content, std::size_t columns) {
    const std::vector<ListingRowPointer> fresh = buildListingRows(content, columns);
    // The size is asserted first, because `rows[i]` below would run past the end of a shorter
    // list. Rows are compared by content with `sameAs`, since the fresh build has other row
    // objects.
    ASSERT_EQ(rows.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) EXPECT_TRUE(rows[i].sameAs(*fresh[i])) << "row " << i;
}

TEST(ListingRowsSplices, AOneBookChangeSplicesOnlyTheRowsItMoves) {
    // Sections A (books 1-3), B (4-8), C (9) at two columns: #A 2 1 #B 2 2 1 #C 1.
    struct Case {
        const char* name;
        std::function<void(ListingBodyContent&)> change;
        std::vector<RowSplice> splices;
    };
    // A splice is position, rows removed, rows inserted. Splices apply one after another, so a
    // later position already counts the earlier ones: when book 2 moves, A's rows 1 and 2 become
    // one, and C's cell row, first at 8, is then found at 7. In the swap, A's three rows go from
    // the front, B's four move up to 0-3, and A comes back at 4.
    const std::vector<Case> cases{
        {"nothing", [](ListingBodyContent&) {}, {}},
        {"a title in place (book 6, row 5)",
         [](ListingBodyContent& c) { c.sections[1].entries[2] = entryOf(6, "Renamed"); }, {{5, 1, 1}}},
        {"the last book of a section",
         [](ListingBodyContent& c) { c.sections[1].entries[4] = entryOf(8, "Renamed"); }, {{6, 1, 1}}},
        {"a book added in B's second row: B's rows from there",
         [](ListingBodyContent& c) { c.sections[1].entries.insert(c.sections[1].entries.begin() + 3, entryOf(50)); },
         {{5, 2, 2}}},
        {"a book removed from A's first row", [](ListingBodyContent& c) { c.sections[0].entries.erase(c.sections[0].entries.begin()); },
         {{1, 2, 1}}},
        {"a new section between B and C",
         [](ListingBodyContent& c) {
             c.sections.insert(c.sections.begin() + 2, ReadingSection{"BB", "BB", std::nullopt, {entryOf(60)}});
         },
         {{7, 0, 2}}},
        {"section C gone", [](ListingBodyContent& c) { c.sections.pop_back(); }, {{7, 2, 0}}},
        {"a book moved from A to C",
         [](ListingBodyContent& c) {
             c.sections[0].entries.erase(c.sections[0].entries.begin() + 1);
             c.sections[2].entries.push_back(entryOf(2, "Zebra"));
         },
         {{1, 2, 1}, {7, 1, 1}}},
        {"a header's colour",
         [](ListingBodyContent& c) { c.sections[2].color = SectionColor{catalog::IconColor(0, 0, 1)}; }, {{7, 1, 1}}},
        {"sections swapped",
         [](ListingBodyContent& c) { std::swap(c.sections[0], c.sections[1]); }, {{0, 3, 0}, {4, 0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListingRows rows;
        rows.apply(sectionsOf({3, 5, 1}), 2);
        ASSERT_EQ(shapeOf(rows.rows()), "#A 2 1 #B 2 2 1 #C 1");
        // Holds the row pointers themselves, which keeps the old objects alive for the identity
        // check at the end.
        const std::vector<ListingRowPointer> before = rows.rows();
        ListingBodyContent next = sectionsOf({3, 5, 1});
        c.change(next);
        std::vector<RowSplice> seen;
        // Set after the first `apply`, so that the initial fill is not recorded.
        rows.spliced = [&seen](const RowSplice& splice) { seen.push_back(splice); };
        EXPECT_EQ(rows.apply(next, 2), c.splices);
        EXPECT_EQ(seen, c.splices);
        expectRowsAsBuilt(rows, next, 2);
        // Rows before the first splice are the very same objects.
        const std::size_t kept = c.splices.empty() ? before.size() : c.splices.front().position;
        for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(rows.rows()[i], before[i]) << "row " << i;
    }
}

TEST(ListingRowsSplices, AWidthChangeRegroupsOnlyWhenTheColumnsChange) {
    ListingRows rows;
    ListingBodyContent plain;
    for (int n = 1; n <= 10; ++n) plain.entries.push_back(entryOf(n));
    // Ten books make 4 4 2, three rows inserted into an empty list; at five columns they make 5 5,
    // so all three rows go and two come.
    EXPECT_EQ(rows.apply(plain, 4), (std::vector<RowSplice>{{0, 0, 3}}));
    EXPECT_TRUE(rows.setColumns(4).empty());
    EXPECT_EQ(rows.setColumns(5), (std::vector<RowSplice>{{0, 3, 2}}));
    expectRowsAsBuilt(rows, plain, 5);
    // Places count from 0: book 7 has index 6, and 6 = 1 x 5 + 1 gives row 1, column 1.
    EXPECT_EQ(rows.find(listingBookID(7)), (ListingRows::Place{1, 1}));
    EXPECT_FALSE(rows.find(listingBookID(70)));
    // From the plain grid to sections: everything.
    EXPECT_EQ(rows.apply(sectionsOf({2}), 5), (std::vector<RowSplice>{{0, 2, 2}}));
}

TEST_F(ListingBodyTest, AOneBookChangeInTheStoreSplicesOneRow) {
    std::vector<catalog::Book> books;
    for (int n = 1; n <= 400; ++n) books.push_back(listingBook(n));
    BookListing& listing = listingOver(bodyLibraryOf(books));
    ListingRows rows;
    rows.apply(listingBodyContent(listing), 4);
    ASSERT_EQ(rows.size(), 100u);
    // The row is looked up rather than computed, so the test does not depend on how the listing
    // orders the books.
    const std::optional<ListingRows::Place> place = rows.find(listingBookID(222));
    ASSERT_TRUE(place);
    change([](Catalog& catalog) {
        catalog::Book book;
        for (const catalog::Book& each : catalog.books) {
            if (each.id == listingBookID(222)) book = each;
        }
        book.isFlagged = true;
        catalog.updateBook(book);
    });
    EXPECT_EQ(rows.apply(listingBodyContent(listing), 4), (std::vector<RowSplice>{{place->row, 1, 1}}));
    EXPECT_TRUE(rows[place->row].entries[place->column].books.front().isFlagged);
}

// ---- Marked blocks ------------------------------------------------------------------------------

// Sections as the listing gives them: borrowed, each marked against the section of its id in
// `before` (none: every mark new), as a build marks them against the build before.
ListingBodyContent markedSections(std::vector<ReadingSection> sections, const ListingBodyContent* before) {
    // The pointers refer into `before`, which has to stay unchanged until the loop below is done.
    // Sections are matched by id, not by position, so a section that has moved keeps its old
    // marks.
    std::map<std::string, const ReadingSection*> was;
    if (before) {
        for (const ReadingSection& section : before->sections) was.emplace(section.id, &section);
    }
    for (ReadingSection& section : sections) {
        const auto found = was.find(section.id);
        const ReadingSection* old = found == was.end() ? nullptr : found->second;
        // The marks are taken before the vector is moved into shared storage. A block equal to its
        // old counterpart keeps the old mark, a changed one gets a new mark, and `apply` goes by
        // that difference.
        section.blocks = EntryBlocks::of(section.entries, old ? &old->entries : nullptr, old ? &old->blocks : nullptr);
    }
    ListingBodyContent content;
    content.sectioned = true;
    // Wrapping a shared const vector makes the content borrowed, the state in which `apply` reads
    // the marks; filling `content.sections` with push_back would make it owned.
    content.sections = SharedVector<ReadingSection>(std::make_shared<const std::vector<ReadingSection>>(std::move(sections)));
    return content;
}

ListingBodyContent markedEntries(std::vector<BookEntry> entries, const ListingBodyContent* before) {
    ListingBodyContent content;
    content.blocks = EntryBlocks::of(entries, before ? &before->entries.get() : nullptr, before ? &before->blocks : nullptr);
    content.entries = SharedVector<BookEntry>(std::make_shared<const std::vector<BookEntry>>(std::move(entries)));
    return content;
}

// The same content, owned: its marks are not read.
ListingBodyContent unmarked(const ListingBodyContent& content) {
    ListingBodyContent copy;
    copy.sectioned = content.sectioned;
    // The copied sections still carry their blocks. They stay unread because the new vector is
    // owned, which makes this the reference for a comparison of every entry.
    copy.sections = std::vector<ReadingSection>(content.sections.get());
    copy.entries = std::vector<BookEntry>(content.entries.get());
    return copy;
}

// Applies `next` after `base` at `columns`, once with the marks and once comparing every entry:
// both must give the same splices and the rows a fresh build gives.
std::vector<RowSplice> expectMarkedSplicesExact(const ListingBodyContent& base, const ListingBodyContent& next,
                                                std::size_t columns) {
    ListingRows plain;
    plain.apply(unmarked(base), columns);
    const std::vector<RowSplice> compared = plain.apply(unmarked(next), columns);
    ListingRows marked;
    marked.apply(base, columns);
    const std::vector<ListingRowPointer> before = marked.rows();
    const std::vector<RowSplice> splices = marked.apply(next, columns);
    EXPECT_EQ(splices, compared);
    expectRowsAsBuilt(marked, next, columns);
    // Without a splice every old row has to be kept; otherwise those in front of the first one.
    // Pointer equality shows that they were not rebuilt.
    const std::size_t kept = splices.empty() ? before.size() : splices.front().position;
    for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(marked.rows()[i], before[i]) << "row " << i;
    return splices;
}

TEST(ListingRowsSplices, MarkedBlocksGiveTheSplicesOfAFullComparison) {
    // Sections A (books 1-70: blocks of 32, 32, 6), B (71-110), C (111-115) at four columns:
    // #A at 0, its rows 1-18, #B at 19, rows 20-29, #C at 30, rows 31-32.
    const ListingBodyContent base = markedSections(unmarked(sectionsOf({70, 40, 5})).sections.get(), nullptr);
    using Sections = std::vector<ReadingSection>;
    struct Case {
        const char* name;
        std::function<void(Sections&)> change;
        std::vector<RowSplice> splices;
    };
    // Book n of A stands in row 1 + (n - 1) / 4, so books 32 and 33 are in rows 8 and 9,
    // neighbours in two blocks. Changes at both ends of one section make a single splice over
    // everything between, here rows 1-18, while changes in two sections make two.
    const std::vector<Case> cases{
        {"nothing", [](Sections&) {}, {}},
        {"A's first book (the first block)", [](Sections& s) { s[0].entries[0] = entryOf(1, "Renamed"); }, {{1, 1, 1}}},
        {"A's 32nd and 33rd books (either side of a block's edge)",
         [](Sections& s) {
             s[0].entries[31] = entryOf(32, "Renamed");
             s[0].entries[32] = entryOf(33, "Renamed");
         },
         {{8, 2, 2}}},
        {"A's last book (its short last block)", [](Sections& s) { s[0].entries[69] = entryOf(70, "Renamed"); },
         {{18, 1, 1}}},
        {"A's first and last books: the rows between", [](Sections& s) {
             s[0].entries[0] = entryOf(1, "Renamed");
             s[0].entries[69] = entryOf(70, "Renamed");
         },
         {{1, 18, 18}}},
        {"C's last book (the list's last block)", [](Sections& s) { s[2].entries[4] = entryOf(115, "Renamed"); },
         {{32, 1, 1}}},
        {"a book moved from A's second block to C",
         [](Sections& s) {
             // Index 40 is book 41, in row 11. A's 69 remaining books still need 18 rows, so rows
             // 11-18 are replaced one for one; C grows from 5 to 6 books and only its last row,
             // 32, changes.
             s[0].entries.erase(s[0].entries.begin() + 40);
             s[2].entries.push_back(entryOf(41, "Zebra"));
         },
         {{11, 8, 8}, {32, 1, 1}}},
        {"a book added at B's start", [](Sections& s) { s[1].entries.insert(s[1].entries.begin(), entryOf(200)); },
         {{20, 10, 11}}},
        {"B's last book removed", [](Sections& s) { s[1].entries.pop_back(); }, {{29, 1, 1}}},
        {"a section appearing between A and B",
         [](Sections& s) { s.insert(s.begin() + 1, ReadingSection{"AB", "AB", std::nullopt, {entryOf(300)}}); },
         {{19, 0, 2}}},
        {"section B gone", [](Sections& s) { s.erase(s.begin() + 1); }, {{19, 11, 0}}},
        {"sections A and B swapped", [](Sections& s) { std::swap(s[0], s[1]); }, {{0, 19, 0}, {11, 0, 19}}},
        {"C's title", [](Sections& s) { s[2].title = "See"; }, {{30, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sections changed = base.sections.get();
        c.change(changed);
        // Marked against the base after the change, so blocks whose entries are still the same
        // keep their marks.
        const ListingBodyContent next = markedSections(std::move(changed), &base);
        EXPECT_EQ(expectMarkedSplicesExact(base, next, 4), c.splices);
    }

    // The plain grid: books 1-100 (blocks of 32, 32, 32, 4) at four columns.
    std::vector<BookEntry> entries;
    for (int n = 1; n <= 100; ++n) entries.push_back(entryOf(n));
    const ListingBodyContent plain = markedEntries(entries, nullptr);
    struct PlainCase {
        const char* name;
        std::function<void(std::vector<BookEntry>&)> change;
        std::vector<RowSplice> splices;
    };
    // One hundred books fill 25 rows, 0-24. Inserting at index 50 affects row 12, and 101 books
    // need 26 rows, so 13 rows go and 14 come.
    for (const PlainCase& c : std::initializer_list<PlainCase>{
             {"the first book", [](std::vector<BookEntry>& e) { e[0] = entryOf(1, "Renamed"); }, {{0, 1, 1}}},
             {"the 64th book (a block's last)", [](std::vector<BookEntry>& e) { e[63] = entryOf(64, "Renamed"); },
              {{15, 1, 1}}},
             {"the last book", [](std::vector<BookEntry>& e) { e[99] = entryOf(100, "Renamed"); }, {{24, 1, 1}}},
             {"a book added in the middle", [](std::vector<BookEntry>& e) { e.insert(e.begin() + 50, entryOf(500)); },
              {{12, 13, 14}}},
             {"the last book removed", [](std::vector<BookEntry>& e) { e.pop_back(); }, {{24, 1, 1}}}}) {
        SCOPED_TRACE(c.name);
        std::vector<BookEntry> changed = entries;
        c.change(changed);
        EXPECT_EQ(expectMarkedSplicesExact(plain, markedEntries(std::move(changed), &plain), 4), c.splices);
    }

    // A width change regroups everything, marks or not.
    ListingRows rows;
    rows.apply(base, 4);
    // 33 rows at four columns become 3 headers and 14 + 8 + 1 cell rows at five, 26 in all. The
    // marks are all unchanged here, yet must not keep any row, since equal entries now fall into
    // other rows.
    EXPECT_EQ(rows.apply(markedSections(base.sections.get(), &base), 5), (std::vector<RowSplice>{{0, 33, 26}}));
    expectRowsAsBuilt(rows, base, 5);
}

TEST(ListingRowsSplices, MarksAreNotReadOnceTheContentWasWritten) {
    // A write after the build leaves the marks as they were: they no longer tell, so every entry
    // is compared.
    const ListingBodyContent base = markedSections(unmarked(sectionsOf({70, 40})).sections.get(), nullptr);
    ListingRows rows;
    rows.apply(base, 4);
    // These marks are all the same as in the base, as nothing has changed yet. If they were read
    // after the write, the rename would be missed.
    ListingBodyContent next = markedSections(base.sections.get(), &base);
    next.sections[0].entries[40] = entryOf(41, "Renamed");
    // Writing gave the content its own storage, and this is what tells `apply` to ignore the
    // marks.
    ASSERT_FALSE(next.sections.borrowed());
    EXPECT_EQ(rows.apply(next, 4), (std::vector<RowSplice>{{11, 1, 1}}));
    expectRowsAsBuilt(rows, next, 4);

    ListingBodyContent plain = markedEntries({entryOf(1), entryOf(2), entryOf(3)}, nullptr);
    rows.apply(plain, 2);
    ListingBodyContent written = markedEntries(plain.entries.get(), &plain);
    written.entries[2] = entryOf(3, "Renamed");
    EXPECT_EQ(rows.apply(written, 2), (std::vector<RowSplice>{{1, 1, 1}}));
    expectRowsAsBuilt(rows, written, 2);
}

// The marks of a listing's entries after a change, against those before: how many differ.
std::size_t marksChanged(const EntryBlocks& before, const EntryBlocks& after) {
    // Runs to the longer of the two lists, so a block that exists on one side only counts as
    // changed. The size checks come first and keep the indexing in range.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < std::max(before.marks.size(), after.marks.size()); ++i) {
        if (i >= before.marks.size() || i >= after.marks.size() || before.marks[i] != after.marks[i]) ++changed;
    }
    return changed;
}

TEST_F(ListingBodyTest, AListingBuildKeepsTheMarksOfTheBlocksAChangeLeftAlone) {
    std::vector<catalog::Book> books;
    // Odd numbers become Apple and even ones Banana, and below only the odd ones get the tag, so
    // reading and tag sections both split the 400 books into halves of 200.
    for (int n = 1; n <= 400; ++n) books.push_back(listingBook(n, (n % 2 ? "Apple " : "Banana ") + std::to_string(n)));
    Catalog library = bodyLibraryOf(books);
    const UUID tag = *library.addTag("odd");
    std::set<UUID> odd;
    for (int n = 1; n <= 400; n += 2) odd.insert(listingBookID(n));
    library.setTagMembership(tag, odd, true);
    BookListing& listing = listingOver(library);
    // Toggles the flag rather than setting it, so a second call undoes the first.
    auto flag = [&](int n) {
        change([n](Catalog& catalog) {
            catalog::Book book;
            for (const catalog::Book& each : catalog.books) {
                if (each.id == listingBookID(n)) book = each;
            }
            book.isFlagged = !book.isFlagged;
            catalog.updateBook(book);
        });
    };
    // A plain grid has one set of marks, sectioned content one per section; returning them in one
    // list lets the comparison below treat all three bodies alike.
    auto marksOf = [](const ListingBodyContent& content) {
        std::vector<EntryBlocks> marks;
        if (!content.sectioned) marks.push_back(content.blocks);
        for (const ReadingSection& section : content.sections) marks.push_back(section.blocks);
        return marks;
    };
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    // The cases build on each other: the reading order set by the second still holds in the third,
    // where the tags win over it.
    for (const Case& c : std::initializer_list<Case>{
             {"the plain grid", [] {}},
             {"reading sections",
              [&] { change([](Catalog& catalog) { catalog.setSortOrder(BookSortOrder::reading, std::nullopt, false); }); }},
             {"tag sections", [&] { listing.groupsByTag = true; }}}) {
        SCOPED_TRACE(c.name);
        c.show();
        ListingRows rows;
        const ListingBodyContent before = listingBodyContent(listing);
        rows.apply(before, 4);
        const std::optional<ListingRows::Place> place = rows.find(listingBookID(223));
        ASSERT_TRUE(place);
        flag(223);
        const ListingBodyContent after = listingBodyContent(listing);
        // One block of one section holds the changed book; the rest keep their marks.
        const std::vector<EntryBlocks> was = marksOf(before);
        const std::vector<EntryBlocks> is = marksOf(after);
        ASSERT_EQ(was.size(), is.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < was.size(); ++i) changed += marksChanged(was[i], is[i]);
        // The 400 books make far more than one block, and just one mark may differ: a coarser
        // result would make `apply` compare entries it could skip.
        EXPECT_EQ(changed, 1u);
        EXPECT_EQ(rows.apply(after, 4), (std::vector<RowSplice>{{place->row, 1, 1}}));
        EXPECT_TRUE(rows[place->row].entries[place->column].books.front().isFlagged);
        expectRowsAsBuilt(rows, after, 4);
        // A book that moves between sections (its tag taken, or its title's letter changed).
        change([](Catalog& catalog) {
            catalog.setTagMembership(catalog.tags.front().id, {listingBookID(101)}, false);
            catalog::Book book;
            for (const catalog::Book& each : catalog.books) {
                if (each.id == listingBookID(101)) book = each;
            }
            book.title = "Cherry 101";
            catalog.updateBook(book);
        });
        const ListingBodyContent moved = listingBodyContent(listing);
        rows.apply(moved, 4);
        expectRowsAsBuilt(rows, moved, 4);
        // The next case flags book 223 again and expects it to be set afterwards; without this
        // toggle it would be cleared instead.
        flag(223);  // back as it was
    }
}

}  // namespace
}  // namespace quillary::shell::testing
