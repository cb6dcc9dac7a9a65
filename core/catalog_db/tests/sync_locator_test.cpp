/*
 * Checks both directions between a page index and a SyncLocator: syncLocator describes a page of a
 * book, and resolvedPage finds a page from such a description. Tables of cases cover page-based
 * books, books with web pages and books not yet measured. The last test joins the two directions
 * and expects each page index back.
 */
#include "core/catalog_db/sync_locator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillary::catalog {
namespace {


Book bookOf(BookFormat format, std::int64_t pageCount) {
    Book book;
    book.format = format;
    book.pageCount = pageCount;
    return book;
}

std::vector<PublicationPage> offsetPages(std::vector<std::pair<std::string, std::int64_t>> entries) {
    std::vector<PublicationPage> pages;
    for (auto& [path, textOffset] : entries) pages.push_back(PublicationPage{path, 0, textOffset, std::nullopt});
    return pages;
}

TEST(SyncLocatorTest, LocatorOfAPage) {
    Book pdf = bookOf(BookFormat::pdf, 30);
    Book unmeasured = bookOf(BookFormat::epub, 1);
    Book measured = bookOf(BookFormat::epub, 1);
    std::vector<std::pair<std::string, std::int64_t>> entries;
    // Ten pages, three to a chapter: index 3 becomes c1 at offset 300. The page count stays 1, so
    // the case for page 3 shows that webPages, not pageCount, decides whether an index is in
    // range.
    for (int i = 0; i < 10; ++i) entries.push_back({"c" + std::to_string(i / 3), i * 100});
    measured.webPages = offsetPages(entries);
    Book word = bookOf(BookFormat::docx, 11);
    Book pdfWithPages = pdf;  // page-based books ignore web pages
    pdfWithPages.webPages = measured.webPages;

    // The locator initializers follow the order page, path, text offset, chapter index. The case
    // holds a reference, so the books must outlive the table.
    struct Case {
        const char* name;
        const Book& book;
        std::int64_t page;
        SyncLocator expected;
    };
    const Case cases[] = {
        {"pdf page 3", pdf, 3, {3, {}, {}, {}}},
        {"unmeasured epub", unmeasured, 3, {{}, {}, {}, 3}},
        {"measured epub", measured, 3, {{}, "c1", 300, {}}},
        {"measured epub past its pages", measured, 12, {{}, {}, {}, 12}},
        {"measured epub, negative index", measured, -1, {{}, {}, {}, -1}},
        {"word document", word, 5, {5, {}, {}, {}}},
        {"pdf with web pages", pdfWithPages, 3, {3, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(syncLocator(c.book, c.page), c.expected);
    }
}

TEST(SyncLocatorTest, ResolvedPage) {
    Book byOffset = bookOf(BookFormat::epub, 4);
    byOffset.webPages = offsetPages({{"c1", 0}, {"c2", 0}, {"c2", 400}, {"c2", 900}});
    Book byChapter = bookOf(BookFormat::epub, 4);
    // Chapters are counted by path, not by page: chapter 1 is c2, whose first page has index 2.
    byChapter.webPages = offsetPages({{"c1", 0}, {"c1", 50}, {"c2", 0}, {"c3", 0}});
    Book thirty = bookOf(BookFormat::pdf, 30);
    Book empty = bookOf(BookFormat::pdf, 0);

    struct Case {
        const char* name;
        const Book& book;
        SyncLocator locator;
        std::int64_t expected;
    };
    // A chapter index that exists is used first; otherwise the path or the page decides, and 0 is
    // the last resort. Within a path the last page starting at or before the offset wins, and an
    // offset before them all, such as -5, gives the path's first page. A plain page number is held
    // within the book, so 40 of 30 gives 29.
    const Case cases[] = {
        {"last c2 page at or before 500", byOffset, {{}, "c2", 500, {}}, 2},
        {"offset 100", byOffset, {{}, "c2", 100, {}}, 1},
        {"no text offset", byOffset, {{}, "c2", {}, {}}, 1},
        {"unknown path", byOffset, {{}, "c9", 5, {}}, 0},
        {"offset before every page of the path", byOffset, {{}, "c2", -5, {}}, 1},
        {"chapter 1", byChapter, {{}, {}, {}, 1}, 2},
        {"chapter 0", byChapter, {{}, {}, {}, 0}, 0},
        {"chapter past the list, no path, no page", byChapter, {{}, {}, {}, 5}, 0},
        {"chapter past the list falls to the path", byChapter, {{}, "c3", 0, 5}, 3},
        {"chapter past the list falls to the page", byChapter, {2, {}, {}, 5}, 2},
        {"chapter wins over path", byChapter, {{}, "c3", 0, 1}, 2},
        {"chapter without web pages", thirty, {7, {}, {}, 1}, 7},
        {"path without web pages", thirty, {{}, "c1", 0, {}}, 0},
        {"page 40 of 30", thirty, {40, {}, {}, {}}, 29},
        {"page -2", thirty, {-2, {}, {}, {}}, 0},
        {"page 12", thirty, {12, {}, {}, {}}, 12},
        {"book without pages", empty, {3, {}, {}, {}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolvedPage(c.locator, c.book), c.expected);
    }
}

TEST(SyncLocatorTest, LocatorsRoundTripThroughTheirBook) {
    Book measured = bookOf(BookFormat::epub, 1);
    // Each pair of path and offset occurs once, so a locator leads back to one page. Index 4
    // returns as 4 although the page count is 1, since the web pages set the limit.
    measured.webPages = offsetPages({{"a", 0}, {"a", 10}, {"b", 0}, {"c", 0}, {"c", 7}});
    for (std::int64_t page = 0; page < 5; ++page) {
        EXPECT_EQ(resolvedPage(syncLocator(measured, page), measured), page);
    }
}

}  // namespace
}  // namespace quillary::catalog
