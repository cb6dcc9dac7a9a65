/*
 * Decides which pages stand side by side and how taps and arrow keys move through them. pagesShown
 * either slides a two-page window one page at a time or walks the book from its start, forming
 * fixed pairs from the cover setting and each page's placement. The two policies return a step of
 * -1, 0 or 1 in reading order, with left and right mirrored for right-to-left books.
 */
#include "core/catalog/reading/page_spread.h"

#include <algorithm>
#include <cmath>

namespace quillary::catalog {

namespace {

// A missing list or an index outside it counts as automatic, so callers can ask about the page
// after the last listed one.
PagePlacement placementAt(const std::vector<PublicationPage>* pages, std::int64_t index) {
    if (!pages || index < 0 || static_cast<std::uint64_t>(index) >= pages->size()) return PagePlacement::automatic;
    return (*pages)[static_cast<std::size_t>(index)].placement();
}

bool hasFixedLayout(const std::vector<PublicationPage>* pages) {
    if (!pages) return false;
    return std::any_of(pages->begin(), pages->end(), [](const PublicationPage& page) { return page.fixedLayout.has_value(); });
}

}  // namespace

std::vector<std::int64_t> PageSpread::pagesShown(std::int64_t page, std::int64_t pageCount, bool usesSpread,
                                                 bool coverIsSinglePage, bool rightToLeft,
                                                 const std::vector<PublicationPage>* pages, bool sliding) {
    // Never below 0, so that a book without pages still shows page 0.
    auto clamp = [&](std::int64_t p) -> std::int64_t { return std::max<std::int64_t>(std::min(p, pageCount - 1), 0); };
    if (pageCount < 2 || !usesSpread) return {clamp(page)};

    // One page with a fixed layout is enough to put the whole book on paired spreads, even when
    // sliding is asked for.
    if (sliding && !hasFixedLayout(pages)) {
        std::int64_t first = coverIsSinglePage ? 1 : 0;
        if (coverIsSinglePage && page <= 0) return {0};
        // The window may start no later than the second-last page: of 6 pages, page 5 shows {4,
        // 5}. A two-page book with a single cover has no room for a window, so page 1 stands
        // alone.
        if (pageCount - 2 >= first) {
            std::int64_t p = std::max(std::min(page, pageCount - 2), first);
            return {p, p + 1};
        }
        return {clamp(page)};
    }

    // Paired spreads: a page outside the book is never met by the walk.
    if (page < 0 || page >= pageCount) return {clamp(page)};
    // Direction only changes which placement opens a pair and which closes it; the returned
    // indices ascend either way.
    const PagePlacement trailing = rightToLeft ? PagePlacement::left : PagePlacement::right;
    const PagePlacement leading = rightToLeft ? PagePlacement::right : PagePlacement::left;
    const std::size_t listed = pages ? pages->size() : 0;
    // The walk has to begin at the first page, because each page left alone shifts the pairing of
    // all that follow.
    std::int64_t l = 0;
    while (l < pageCount) {
        bool cover = l == 0 && coverIsSinglePage;
        // The rest is computed instead of walked. If the list ends at l = 3, page 6 gives start 3
        // + (3 / 2) * 2 = 5 and the spread {5, 6}; in a book of 6 pages, page 5 would stand alone.
        if (!cover && static_cast<std::uint64_t>(l) >= listed) {
            // Past the page list every page is automatic: pairs from here on, the last one perhaps alone.
            std::int64_t start = l + ((page - l) / 2) * 2;
            if (start + 1 >= pageCount) return {start};
            return {start, start + 1};
        }
        PagePlacement here = placementAt(pages, l);
        // A page placed on the closing side cannot open a pair, and the last page has no partner.
        bool alone = cover || here == PagePlacement::center || here == trailing || l + 1 >= pageCount;
        if (!alone) {
            PagePlacement next = placementAt(pages, l + 1);
            // The next page may also refuse: left to right, the placements automatic, left, right
            // give {0} and then {1, 2}.
            alone = next == PagePlacement::center || next == leading;
        }
        std::int64_t size = alone ? 1 : 2;
        if (page < l + size) {
            if (size == 1) return {l};
            return {l, l + 1};
        }
        l += size;
    }
    return {clamp(page)};
}

int ReadingTapPolicy::pageStep(ReadingDirection direction, double x, double y) {
    double value = direction == ReadingDirection::vertical ? y : x;
    // x and y are fractions from 0 to 1; a tap outside that range, or one that is not a finite
    // number, turns nothing.
    if (!std::isfinite(value) || value < 0 || value > 1) return 0;
    int step = 0;
    if (value < backZone) step = -1;
    else if (value > forwardZone) step = 1;
    // Only right-to-left reading flips the step, so a tap near the left edge then goes forward.
    // Vertical reading has used y and keeps its sign.
    return direction == ReadingDirection::rightToLeft ? -step : step;
}

int ReadingKeyPolicy::pageStep(ReadingArrow arrow, ReadingDirection direction) {
    switch (arrow) {
        case ReadingArrow::up: return -1;
        case ReadingArrow::down: return 1;
        // Left and right follow the page layout, so they swap in right-to-left books; up and down
        // mean back and forward in every direction.
        case ReadingArrow::left: return direction == ReadingDirection::rightToLeft ? 1 : -1;
        case ReadingArrow::right: return direction == ReadingDirection::rightToLeft ? -1 : 1;
    }
    return 0;
}

}  // namespace quillary::catalog
