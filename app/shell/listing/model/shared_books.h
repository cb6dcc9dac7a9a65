#pragma once

// A list of books held by reference into storage the list keeps alive (the catalog's chunks as a
// build found them, or its own copies): copying a list, or a book out of one into another, costs
// pointers and never a Book. Compares by the books' values.

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "core/catalog/book.h"

namespace quillary::shell {

class SharedBooks {
public:
    class Iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = catalog::Book;
        using difference_type = std::ptrdiff_t;
        using pointer = const catalog::Book*;
        using reference = const catalog::Book&;

        Iterator() = default;
        explicit Iterator(const catalog::Book* const* at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        reference operator[](difference_type offset) const { return *at_[offset]; }
        Iterator& operator++() { ++at_; return *this; }
        Iterator operator++(int) { Iterator was = *this; ++at_; return was; }
        Iterator& operator--() { --at_; return *this; }
        Iterator operator--(int) { Iterator was = *this; --at_; return was; }
        Iterator& operator+=(difference_type offset) { at_ += offset; return *this; }
        Iterator& operator-=(difference_type offset) { at_ -= offset; return *this; }
        friend Iterator operator+(Iterator it, difference_type offset) { return it += offset; }
        friend Iterator operator+(difference_type offset, Iterator it) { return it += offset; }
        friend Iterator operator-(Iterator it, difference_type offset) { return it -= offset; }
        friend difference_type operator-(Iterator a, Iterator b) { return a.at_ - b.at_; }
        friend bool operator==(Iterator a, Iterator b) { return a.at_ == b.at_; }
        friend std::strong_ordering operator<=>(Iterator a, Iterator b) { return a.at_ <=> b.at_; }

    private:
        const catalog::Book* const* at_ = nullptr;
    };
    using value_type = catalog::Book;
    using size_type = std::size_t;
    using const_iterator = Iterator;
    using iterator = Iterator;

    SharedBooks() = default;
    // Copies of the given books, kept by the list.
    SharedBooks(std::initializer_list<catalog::Book> books) : SharedBooks(std::vector<catalog::Book>(books)) {}
    SharedBooks(std::vector<catalog::Book> books);
    // Books that `owner` keeps alive.
    SharedBooks(std::shared_ptr<const void> owner, const catalog::Book& book)
        : owner_(std::move(owner)), single_(&book) {}
    SharedBooks(std::shared_ptr<const void> owner, std::vector<const catalog::Book*> books);

    std::span<const catalog::Book* const> references() const {
        if (many_) return *many_;
        if (single_) return {&single_, 1};
        return {};
    }
    size_type size() const { return references().size(); }
    bool empty() const { return size() == 0; }
    const catalog::Book& operator[](size_type index) const { return *references()[index]; }
    const catalog::Book& front() const { return *references().front(); }
    const catalog::Book& back() const { return *references().back(); }
    Iterator begin() const { return Iterator(references().data()); }
    Iterator end() const { return Iterator(references().data() + references().size()); }

    friend bool operator==(const SharedBooks& a, const SharedBooks& b);
    // Whether both refer to the very same books (then they are equal without a book being read).
    bool sameReferences(const SharedBooks& other) const { return single_ == other.single_ && many_ == other.many_; }

private:
    std::shared_ptr<const void> owner_;
    const catalog::Book* single_ = nullptr;  // a list of one book needs no array
    std::shared_ptr<const std::vector<const catalog::Book*>> many_;
};

}  // namespace quillary::shell
