/*
 * Converts a page index into a locator and back. syncLocator fills a path with a text offset when
 * a measured web page exists at the index, a chapter index for other web publications, and a plain
 * page otherwise. resolvedPage tries chapter index, path and page in that order; the first two
 * need the book's measured pages.
 */
#include "core/catalog_db/sync_locator.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quillary::catalog {

SyncLocator syncLocator(const Book& book, std::int64_t page) {
    SyncLocator locator;
    if (!isPageBased(book.format) && book.webPages && page >= 0 &&
        page < static_cast<std::int64_t>(book.webPages->size())) {
        const PublicationPage& webPage = (*book.webPages)[static_cast<std::size_t>(page)];
        locator.path = webPage.path;
        locator.textOffset = webPage.textOffset;
    } else if (isWebPublication(book.format)) {
        locator.chapterIndex = page;
    } else {
        locator.page = page;
    }
    return locator;
}

std::int64_t resolvedPage(const SyncLocator& locator, const Book& book) {
    if (locator.chapterIndex && book.webPages) {
        // Chapters are the distinct paths in order of first appearance: for pages a, a, b, c,
        // chapter index 1 is b, which starts at page 2.
        std::vector<const std::string*> chapters;
        for (const PublicationPage& webPage : *book.webPages) {
            bool seen = std::any_of(chapters.begin(), chapters.end(),
                                    [&](const std::string* chapterPath) { return *chapterPath == webPage.path; });
            if (!seen) chapters.push_back(&webPage.path.str());
        }
        // An index outside the chapters falls through to the path and page below.
        if (*locator.chapterIndex >= 0 && *locator.chapterIndex < static_cast<std::int64_t>(chapters.size())) {
            const std::string& chapter = *chapters[static_cast<std::size_t>(*locator.chapterIndex)];
            for (std::size_t i = 0; i < book.webPages->size(); ++i) {
                if ((*book.webPages)[i].path == chapter) return static_cast<std::int64_t>(i);
            }
        }
    }
    if (locator.path && book.webPages) {
        std::vector<std::size_t> matching;
        for (std::size_t i = 0; i < book.webPages->size(); ++i) {
            if ((*book.webPages)[i].path == *locator.path) matching.push_back(i);
        }
        if (matching.empty()) return 0;
        const std::int64_t offset = locator.textOffset.value_or(0);
        // Searching backwards finds the last page starting at or before the offset, given
        // ascending offsets: with starts 0, 500 and 1000, offset 700 gives the second page.
        for (auto i = matching.rbegin(); i != matching.rend(); ++i) {
            if ((*book.webPages)[*i].textOffset <= offset) return static_cast<std::int64_t>(*i);
        }
        // The offset lies before every page of the chapter, so its first page is used.
        return static_cast<std::int64_t>(matching.front());
    }
    // A book without pages has no valid index; 0 keeps the answer usable as a position.
    const std::int64_t index = std::max<std::int64_t>(locator.page.value_or(0), 0);
    return std::max<std::int64_t>(std::min(index, book.pageCount - 1), 0);
}

}  // namespace quillary::catalog
