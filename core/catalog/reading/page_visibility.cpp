#include "core/catalog/reading/page_visibility.h"

#include <algorithm>

namespace quillary::catalog {

// With hidden pages h0 < h1 < …, hk − k is the number of shown pages before hk, a sequence that
// never decreases. The shown page at position i is i plus the number of hidden pages with
// hk − k ≤ i.
std::int64_t ShownPages::operator[](std::size_t position) const {
    const auto target = static_cast<std::int64_t>(position);
    std::size_t low = 0;
    std::size_t high = hidden_.size();
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        if (hidden_[middle] - static_cast<std::int64_t>(middle) <= target) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return target + static_cast<std::int64_t>(low);
}

std::size_t ShownPages::lowerBound(std::int64_t page) const {
    const std::int64_t limited = std::clamp<std::int64_t>(page, 0, count_);
    const auto hiddenBefore = std::lower_bound(hidden_.begin(), hidden_.end(), limited) - hidden_.begin();
    return static_cast<std::size_t>(limited - hiddenBefore);
}

bool ShownPages::contains(std::int64_t page) const {
    return page >= 0 && page < count_ && !std::binary_search(hidden_.begin(), hidden_.end(), page);
}

bool operator==(const ShownPages& a, const ShownPages& b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    // Equal lengths and equal last pages leave the same pages below the last one; the lists are
    // then equal exactly when they leave out the same pages below it.
    const std::int64_t last = a[a.size() - 1];
    if (last != b[b.size() - 1]) return false;
    auto aEnd = std::lower_bound(a.hidden_.begin(), a.hidden_.end(), last);
    auto bEnd = std::lower_bound(b.hidden_.begin(), b.hidden_.end(), last);
    return std::equal(a.hidden_.begin(), aEnd, b.hidden_.begin(), bEnd);
}

bool operator==(const ShownPages& a, const std::vector<std::int64_t>& b) {
    if (a.size() != b.size()) return false;
    return std::equal(b.begin(), b.end(), a.begin());
}

PageVisibility::PageVisibility(std::int64_t pageCount, const std::set<std::int64_t>& hidden) {
    count = std::max<std::int64_t>(pageCount, 1);
    std::vector<std::int64_t> left(hidden.lower_bound(0), hidden.lower_bound(count));
    // With every page hidden, all of them stay shown.
    if (static_cast<std::int64_t>(left.size()) == count) left.clear();
    shown = ShownPages(count, std::move(left));
}

std::int64_t PageVisibility::pageAt(std::int64_t position) const {
    if (shown.empty()) return 0;
    auto last = static_cast<std::int64_t>(shown.size()) - 1;
    return shown[static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, last))];
}

std::int64_t PageVisibility::shownIndex(std::int64_t page) const {
    std::size_t position = shown.lowerBound(page);
    if (position == shown.size()) return std::max<std::int64_t>(static_cast<std::int64_t>(shown.size()) - 1, 0);
    return static_cast<std::int64_t>(position);
}

bool PageVisibility::isShown(std::int64_t page) const {
    if (!hasHiddenPages()) return true;
    return shown.contains(page);
}

std::vector<std::int64_t> PageVisibility::hiddenPages() const {
    std::vector<std::int64_t> result;
    if (!hasHiddenPages()) return result;
    // The pages below `count` that the shown list leaves out: its hidden pages, and the pages
    // beyond the count the list was made for.
    for (std::int64_t page : shown.hidden()) {
        if (page < count) result.push_back(page);
    }
    for (std::int64_t page = shown.pageCount(); page < count; ++page) result.push_back(page);
    return result;
}

bool PageVisibility::hasHiddenPages() const { return static_cast<std::int64_t>(shown.size()) != count; }

}  // namespace quillary::catalog
