/*
 * Turns a page index into a row of the table of contents. BookmarkChapter::entryIndex does the
 * search, and both title and markedEntry build on it, so a bookmark's label and the marked row
 * agree on which entry holds a page. markedEntry then moves the mark to a collapsed enclosing row
 * when there is one.
 */
#include "core/catalog/reading/contents_marks.h"

#include <algorithm>

#include "core/catalog/text_services.h"

namespace quillary::catalog {

std::optional<std::size_t> BookmarkChapter::entryIndex(std::int64_t page, const std::vector<ContentsEntry>& entries) {
    std::optional<std::size_t> holder;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ContentsEntry& entry = entries[i];
        if (entry.page > page) continue;
        if (trimmingWhitespaceAndNewlines(entry.title).empty()) continue;
        // Rows need not be sorted by page, and >= lets the later of equal rows win: for page 6,
        // rows at pages 0, 5, 5, 3 give row 2.
        if (!holder || entry.page >= entries[*holder].page) holder = i;
    }
    return holder;
}

std::optional<std::string> BookmarkChapter::title(std::int64_t page, const std::vector<ContentsEntry>& entries) {
    std::optional<std::size_t> index = entryIndex(page, entries);
    if (!index) return std::nullopt;
    return trimmingWhitespaceAndNewlines(entries[*index].title);
}

std::int64_t ReadingContentsMark::readingPage(const std::vector<std::int64_t>& spreadPositions,
                                              const std::optional<std::vector<std::int64_t>>& shown) {
    std::int64_t position = spreadPositions.empty() ? 0 : *std::min_element(spreadPositions.begin(), spreadPositions.end());
    if (!shown || shown->empty()) return position;
    // shown is not empty here, so last is at least 0 and the clamp's bounds are in order. Position
    // 7 in {2, 4, 9} gives page 9.
    auto last = static_cast<std::int64_t>(shown->size()) - 1;
    return (*shown)[static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, last))];
}

std::optional<std::size_t> ReadingContentsMark::markedEntry(std::int64_t page, const std::vector<ContentsEntry>& entries,
                                                            const std::vector<std::vector<std::size_t>>& chains,
                                                            const std::set<std::size_t>& collapsed) {
    std::optional<std::size_t> holder = BookmarkChapter::entryIndex(page, entries);
    if (!holder) return std::nullopt;
    // An entry without a chain counts as having nothing around it; the test also guards the index
    // below.
    if (*holder >= chains.size()) return holder;
    for (std::size_t enclosing : chains[*holder]) {
        if (collapsed.contains(enclosing)) return enclosing;
    }
    return holder;
}

}  // namespace quillary::catalog
