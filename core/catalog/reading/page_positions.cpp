/*
 * Finds pages by chapter path and text position, and carries a book's current page and bookmarks
 * over to a new page list. replaceWebPages asks remapPage for each new number; remapPage turns the
 * old number into a Target by the best evidence it has, and locate searches the new list for it.
 * The old list has to stay in place until every number is translated, because the old numbers have
 * meaning only there.
 */
#include "core/catalog/reading/page_positions.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "core/catalog/book.h"

namespace quillary::catalog {

namespace {

// The path is a view into the location, page or path list it came from, so a Target must not
// outlive its source.
struct Target {
    std::string_view path;
    std::int64_t offset = 0;
    std::int64_t textOffset = 0;
};

// |a − b| without overflow for any two 64-bit values.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The page of the target's chapter that holds it; nullopt when the chapter has no page.
std::optional<std::int64_t> locate(const Target& target, const std::vector<PublicationPage>& pages) {
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> nearestSameText;
    std::uint64_t nearestDistance = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::int64_t> lastBefore;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PublicationPage& page = pages[i];
        if (page.path != target.path) continue;
        auto index = static_cast<std::int64_t>(i);
        if (!first) first = index;
        // Equal text offsets win over everything else. With chapter pages at text offsets 0, 400,
        // 400 and 900, a target of 400 takes whichever middle page has the nearer page offset,
        // while 700 matches none and falls to the second 400.
        if (page.textOffset == target.textOffset) {
            std::uint64_t d = distance(page.offset, target.offset);
            if (!nearestSameText || d < nearestDistance) {
                nearestSameText = index;
                nearestDistance = d;
            }
        } else if (page.textOffset < target.textOffset) {
            // The latest page in list order is taken, not the greatest offset, so this relies on a
            // chapter's pages being listed in reading order.
            lastBefore = index;
        }
    }
    if (nearestSameText) return nearestSameText;
    if (lastBefore) return lastBefore;
    return first;
}

}  // namespace

std::optional<std::int64_t> pageIndexForLocation(const PublicationPage& location, const std::vector<PublicationPage>& pages) {
    return locate({location.path, location.offset, location.textOffset}, pages);
}

std::optional<std::int64_t> pageIndexForTextOffset(std::string_view path, std::int64_t textOffset,
                                                   const std::vector<PublicationPage>& pages) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].path != path) continue;
        // The chapter's first page stands in until a better one turns up, which covers an offset
        // before all of them. With starts 0, 400 and 900, offset 700 moves the choice to 400 and
        // leaves it there.
        if (!chosen) {
            chosen = i;
        } else if (pages[i].textOffset <= textOffset && pages[i].textOffset > pages[*chosen].textOffset) {
            chosen = i;
        }
    }
    if (!chosen) return std::nullopt;
    return static_cast<std::int64_t>(*chosen);
}

// Tries the sources from most to least exact: the given location, the page at index in the current
// webPages, the chapter path once listed for index, and last the bare number.
std::int64_t Book::remapPage(std::int64_t index, const std::optional<PublicationPage>& location,
                             const std::vector<std::string>& previousPaths,
                             const std::vector<PublicationPage>& pages) const {
    Target target;
    if (location) {
        target = {location->path, location->offset, location->textOffset};
    } else if (webPages && index >= 0 && static_cast<std::uint64_t>(index) < webPages->size()) {
        const PublicationPage& page = (*webPages)[static_cast<std::size_t>(index)];
        target = {page.path, page.offset, page.textOffset};
    } else if (index >= 0 && static_cast<std::uint64_t>(index) < previousPaths.size()) {
        // Only the chapter is known here, so zero offsets aim at its beginning.
        target = {previousPaths[static_cast<std::size_t>(index)], 0, 0};
    } else {
        // Nothing to find the page by: keep the number, within the new list (never below 0).
        auto last = static_cast<std::int64_t>(pages.size()) - 1;
        // With 10 new pages, index 12 becomes 9. An empty list makes last -1, and the result is 0.
        return std::max<std::int64_t>(std::min(index, last), 0);
    }
    // A chapter that is gone from the new list sends the reader to page 0.
    return locate(target, pages).value_or(0);
}

void Book::replaceWebPages(const std::vector<PublicationPage>& pages, const std::vector<std::string>& previousPaths) {
    // An empty measurement must not wipe the existing pages, nor move the current page and
    // bookmarks to 0.
    if (pages.empty()) return;
    if (webPages && *webPages == pages) return;
    std::optional<PublicationPage> location;
    // In scroll mode the scroll position tells more than the page number. It applies to the
    // current page alone; bookmarks are translated by number.
    if (displayMode == ReadingDisplayMode::scroll) location = scrollPosition;
    std::int64_t newCurrentPage = remapPage(currentPage, location, previousPaths, pages);
    std::set<std::int64_t> newBookmarks;
    // Bookmarks that land on the same new page merge into one, as the result is a set.
    for (std::int64_t bookmark : bookmarks) newBookmarks.insert(remapPage(bookmark, std::nullopt, previousPaths, pages));
    std::vector<PublicationPage> kept = pages;
    // A chapter's pages keep one copy of its path, as loaded pages do.
    for (std::size_t index = 1; index < kept.size(); ++index) {
        if (kept[index].path == kept[index - 1].path) kept[index].path = kept[index - 1].path;
    }
    // Nothing in the book changes before this point: remapPage reads webPages, and assigning it
    // earlier would look old numbers up in the new list.
    webPages = std::move(kept);
    pageCount = static_cast<std::int64_t>(pages.size());
    currentPage = newCurrentPage;
    bookmarks = std::move(newBookmarks);
}

}  // namespace quillary::catalog
