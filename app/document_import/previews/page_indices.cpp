/*
 * Turns strip widths, pointer positions and nesting levels into page and entry indices, keeping
 * nothing between calls. The two page functions work in ascending order from 0 and mirror the
 * result as their last step for right-to-left books. The enclosing lists that contentsNesting
 * builds have the form visibleContentsEntries takes, so collapsing an entry needs no second walk
 * over the levels.
 */
#include "app/document_import/previews/page_indices.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillary::document_import {

std::vector<std::int64_t> samplePageIndices(std::int64_t pageCount, bool rightToLeft, double width) {
    // Must come first: std::max(NaN, 1.0) gives NaN, which would pass the comparisons below and
    // reach the integer cast.
    if (std::isnan(width)) width = 1;
    // Worked out in doubles: a huge width only ever comes down to the page count or 128.
    double slots = std::floor(std::max(width, 1.0) / 3);
    if (slots < 2) slots = 1;
    if (slots > static_cast<double>(pageCount)) slots = static_cast<double>(pageCount);
    // Past this line there are at least two slots and two pages, so the division by count - 1
    // below is never by zero.
    if (slots < 2) return pageCount <= 0 ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{0};
    const auto count = static_cast<std::int64_t>(std::min(slots, static_cast<double>(maximumSampledPages)));
    std::vector<std::int64_t> indices;
    indices.reserve(static_cast<std::size_t>(count));
    const double last = static_cast<double>(pageCount - 1);
    for (std::int64_t i = 0; i < count; ++i) {
        // For 10 pages and width 9 there are 3 slots: 0, 4.5 rounded to 5, and 9. As count never
        // exceeds pageCount, the step is at least 1 and no page repeats.
        indices.push_back(static_cast<std::int64_t>(std::round(static_cast<double>(i) * last / static_cast<double>(count - 1))));
    }
    if (rightToLeft) std::reverse(indices.begin(), indices.end());
    return indices;
}

std::int64_t scrubbedPageIndex(std::int64_t pageCount, bool rightToLeft, double position, double length) {
    if (pageCount <= 1 || !(length > 0)) return 0;
    double fraction = position / length;
    if (std::isnan(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double scaled = std::floor(static_cast<double>(pageCount) * fraction);
    // A fraction of 1 scales to pageCount, one past the last page, hence the min. With 10 pages,
    // position 25 of 100 gives page 2, or 7 right to left.
    const std::int64_t index = std::min(pageCount - 1, static_cast<std::int64_t>(scaled));
    return rightToLeft ? pageCount - 1 - index : index;
}

ContentsNesting contentsNesting(const std::vector<std::int64_t>& levels) {
    ContentsNesting nesting;
    nesting.depths.reserve(levels.size());
    nesting.enclosing.reserve(levels.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> open;  // (position, level), outermost first
    // Entries at the same or a deeper level are closed first, so what stays open encloses this
    // entry. Levels 1, 2, 2, 1 give depths 0, 1, 1, 0; a skipped level adds only one step, so 1, 3
    // gives 0, 1.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        while (!open.empty() && open.back().second >= levels[i]) open.pop_back();
        nesting.depths.push_back(static_cast<std::int64_t>(open.size()));
        std::vector<std::int64_t> enclosing;
        enclosing.reserve(open.size());
        for (const auto& entry : open) enclosing.push_back(entry.first);
        nesting.enclosing.push_back(std::move(enclosing));
        // The innermost is enough: the entries further out were inserted when the ones inside them
        // were opened.
        if (!open.empty()) nesting.parents.insert(open.back().first);
        open.emplace_back(static_cast<std::int64_t>(i), levels[i]);
    }
    return nesting;
}

std::vector<std::int64_t> visibleContentsEntries(const std::set<std::int64_t>& collapsed,
                                                 const std::vector<std::vector<std::int64_t>>& enclosing) {
    std::vector<std::int64_t> visible;
    for (std::size_t i = 0; i < enclosing.size(); ++i) {
        // The lists hold enclosing entries at every depth, so collapsing an outer entry also hides
        // its grandchildren.
        const bool hidden = std::any_of(enclosing[i].begin(), enclosing[i].end(),
                                        [&](std::int64_t outer) { return collapsed.contains(outer); });
        if (!hidden) visible.push_back(static_cast<std::int64_t>(i));
    }
    return visible;
}

}  // namespace quillary::document_import
