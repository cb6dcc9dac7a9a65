/*
 * Translates between page indices and positions in the list left once hidden pages are dropped.
 * The constructor builds that list in ascending order, which the binary searches depend on, and
 * comparing its size with count tells whether anything is hidden.
 */
#include "core/catalog/page_visibility.h"

#include <algorithm>

namespace quillary::catalog {

PageVisibility::PageVisibility(std::int64_t pageCount, const std::set<std::int64_t>& hidden) {
    count = std::max<std::int64_t>(pageCount, 1);
    shown.clear();
    for (std::int64_t page = 0; page < count; ++page) {
        if (!hidden.contains(page)) shown.push_back(page);
    }
    // With 3 pages and 0, 1 and 2 all hidden, the list is refilled with 0, 1, 2, so hasHiddenPages
    // then answers false.
    if (shown.empty()) {
        for (std::int64_t page = 0; page < count; ++page) shown.push_back(page);
    }
}

std::int64_t PageVisibility::pageAt(std::int64_t position) const {
    if (shown.empty()) return 0;  // not made by the constructor; answer page 0 rather than read past the end
    auto last = static_cast<std::int64_t>(shown.size()) - 1;
    return shown[static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, last))];
}

// With shown pages 0, 2, 5, page 3 gives position 2 (page 5), and page 9 also gives 2, the last
// position.
std::int64_t PageVisibility::shownIndex(std::int64_t page) const {
    auto found = std::lower_bound(shown.begin(), shown.end(), page);
    if (found == shown.end()) return std::max<std::int64_t>(static_cast<std::int64_t>(shown.size()) - 1, 0);
    return found - shown.begin();
}

bool PageVisibility::isShown(std::int64_t page) const {
    if (!hasHiddenPages()) return true;
    return std::binary_search(shown.begin(), shown.end(), page);
}

std::vector<std::int64_t> PageVisibility::hiddenPages() const {
    std::vector<std::int64_t> result;
    if (!hasHiddenPages()) return result;
    // Both sequences ascend, so a single pass suffices: next moves on only when its page is met.
    auto next = shown.begin();
    for (std::int64_t page = 0; page < count; ++page) {
        if (next != shown.end() && *next == page) {
            ++next;
        } else {
            result.push_back(page);
        }
    }
    return result;
}

bool PageVisibility::hasHiddenPages() const { return static_cast<std::int64_t>(shown.size()) != count; }

}  // namespace quillary::catalog
