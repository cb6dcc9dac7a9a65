#pragma once

// The pages of a book that remain when its hidden pages are left out. Page indices count from 0;
// positions among the shown pages are different numbers.

#include <cstdint>
#include <set>
#include <vector>

namespace quillary::catalog {

struct PageVisibility {
    std::vector<std::int64_t> shown;  // ascending; never empty when made by the constructor
    std::int64_t count = 1;           // the number of pages it was made for, at least 1

    PageVisibility() : shown{0} {}
    // Every page stays shown when all of them are hidden; hidden indices at or beyond the count
    // are ignored.
    PageVisibility(std::int64_t pageCount, const std::set<std::int64_t>& hidden);

    // The page at a position among the shown pages, the position limited to the shown range.
    std::int64_t pageAt(std::int64_t position) const;
    // The position of the first shown page at or after `page`; the last position when there is none.
    std::int64_t shownIndex(std::int64_t page) const;
    bool isShown(std::int64_t page) const;
    std::vector<std::int64_t> hiddenPages() const;
    bool hasHiddenPages() const;

    friend bool operator==(const PageVisibility&, const PageVisibility&) = default;
};

}  // namespace quillary::catalog
