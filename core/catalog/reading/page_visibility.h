#pragma once

// The pages of a book that remain when its hidden pages are left out. Page indices count from 0;
// positions among the shown pages are different numbers.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

namespace quillary::catalog {

// The shown pages as a read-only ascending list. Only the hidden pages are stored and every
// entry is computed when asked for, so a book of any page count costs memory only for the pages
// it hides.
class ShownPages {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::int64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::int64_t;

        Iterator() = default;
        std::int64_t operator*() const { return (*pages_)[position_]; }
        Iterator& operator++() {
            ++position_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++position_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.position_ == b.position_; }

    private:
        friend class ShownPages;
        Iterator(const ShownPages* pages, std::size_t position) : pages_(pages), position_(position) {}
        const ShownPages* pages_ = nullptr;
        std::size_t position_ = 0;
    };
    using value_type = std::int64_t;
    using const_iterator = Iterator;
    using iterator = Iterator;

    ShownPages() = default;  // the single page 0

    std::size_t size() const { return static_cast<std::size_t>(count_) - hidden_.size(); }
    bool empty() const { return size() == 0; }
    // The page at a position, 0 … size() − 1.
    std::int64_t operator[](std::size_t position) const;
    // The position of the first shown page at or after `page`; size() when there is none.
    std::size_t lowerBound(std::int64_t page) const;
    bool contains(std::int64_t page) const;
    // The pages left out, ascending, each below the page count it was made for.
    const std::vector<std::int64_t>& hidden() const { return hidden_; }
    // The page count it was made for.
    std::int64_t pageCount() const { return count_; }

    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

    // Compared as lists of pages.
    friend bool operator==(const ShownPages& a, const ShownPages& b);
    friend bool operator==(const ShownPages& a, const std::vector<std::int64_t>& b);

private:
    friend struct PageVisibility;
    ShownPages(std::int64_t count, std::vector<std::int64_t> hidden) : count_(count), hidden_(std::move(hidden)) {}

    std::int64_t count_ = 1;            // at least 1
    std::vector<std::int64_t> hidden_;  // ascending, each in 0 … count_ − 1, fewer than count_
};

struct PageVisibility {
    ShownPages shown;        // ascending; never empty
    std::int64_t count = 1;  // the number of pages it was made for, at least 1

    PageVisibility() = default;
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
