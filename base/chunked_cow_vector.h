#pragma once

// A std::vector with value semantics stored as a row of copy-on-write chunks (CowVectors of
// chunkSize elements; only the last may hold fewer). Copies share every chunk; changing an element
// copies only its chunk, appending only the last. A long list of large records that is copied
// often (a snapshot per change) and changed in a few elements each time then costs about its chunk
// count per copy, not its element count, and two such copies compare and differ chunk by chunk.
//
// Reads follow std::vector's interface; iteration is by const iterators only (as CowVector's
// is), so that walking a list never copies a chunk. Changing an element goes through
// mutate(index) or the non-const operator[], at, front and back, which make that element's chunk
// this copy's own first (so read through a const reference where nothing is written); the list
// itself changes through std::vector's members (push_back, insert, erase, erase_if, …). Inserting or erasing before the
// end moves every later element, and so copies every later chunk. Iterators are indices: they stay
// valid while the size does not shrink below them. A reference from mutate() stays valid until
// this copy's size changes.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/cow_vector.h"

namespace quillary {

template <class T>
class ChunkedCowVector {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;

    // Elements per chunk: a change copies this many, a copy of the whole holds size / chunkSize
    // shared chunks.
    static constexpr size_type chunkShift = 5;
    static constexpr size_type chunkSize = size_type(1) << chunkShift;

private:
    using Chunk = CowVector<T>;
    static constexpr size_type chunkMask = chunkSize - 1;

    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        Iterator() = default;

        reference operator*() const { return (*owner_)[index_]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type offset) const { return *(*this + offset); }

        Iterator& operator++() { return ++index_, *this; }
        Iterator operator++(int) { return Iterator(owner_, index_++); }
        Iterator& operator--() { return --index_, *this; }
        Iterator operator--(int) { return Iterator(owner_, index_--); }
        Iterator& operator+=(difference_type offset) { return index_ += static_cast<size_type>(offset), *this; }
        Iterator& operator-=(difference_type offset) { return index_ -= static_cast<size_type>(offset), *this; }
        friend Iterator operator+(Iterator at, difference_type offset) { return at += offset; }
        friend Iterator operator+(difference_type offset, Iterator at) { return at += offset; }
        friend Iterator operator-(Iterator at, difference_type offset) { return at -= offset; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

    private:
        friend class ChunkedCowVector;

        Iterator(const ChunkedCowVector* owner, size_type index) : owner_(owner), index_(index) {}

        const ChunkedCowVector* owner_ = nullptr;
        size_type index_ = 0;
    };

public:
    using const_iterator = Iterator;
    using iterator = const_iterator;  // elements change only through mutate()
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;

    ChunkedCowVector() = default;
    ChunkedCowVector(std::initializer_list<T> values) : ChunkedCowVector(values.begin(), values.end()) {}
    ChunkedCowVector(std::vector<T> values) {
        chunks_.reserve((values.size() + chunkMask) >> chunkShift);
        for (size_type start = 0; start < values.size(); start += chunkSize) {
            const size_type stop = std::min(values.size(), start + chunkSize);
            std::vector<T> chunk;
            chunk.reserve(chunkSize);
            chunk.insert(chunk.end(), std::make_move_iterator(values.begin() + static_cast<difference_type>(start)),
                         std::make_move_iterator(values.begin() + static_cast<difference_type>(stop)));
            chunks_.emplace_back(std::move(chunk));
        }
        size_ = values.size();
    }
    template <class InputIt, class = std::enable_if_t<!std::is_integral_v<InputIt>>>
    ChunkedCowVector(InputIt first, InputIt last) : ChunkedCowVector(std::vector<T>(first, last)) {}

    // ---- Reading ------------------------------------------------------------------------------

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_type index) const { return chunks_[index >> chunkShift][index & chunkMask]; }
    const T& at(size_type index) const {
        if (index >= size_) throw std::out_of_range("ChunkedCowVector::at");
        return (*this)[index];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // A std::vector of copies of the elements.
    std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

    // True when both copies share every chunk, so they are certainly equal.
    bool sharesStorageWith(const ChunkedCowVector& other) const {
        if (size_ != other.size_) return false;
        for (size_type chunk = 0; chunk < chunks_.size(); ++chunk)
            if (!chunks_[chunk].sharesStorageWith(other.chunks_[chunk])) return false;
        return true;
    }
    // True when both hold the chunk of this element index and share it, so the elements in it
    // are certainly equal.
    bool sharesChunkWith(const ChunkedCowVector& other, size_type index) const {
        const size_type chunk = index >> chunkShift;
        return chunk < chunks_.size() && chunk < other.chunks_.size() &&
               chunks_[chunk].sharesStorageWith(other.chunks_[chunk]);
    }

    friend bool operator==(const ChunkedCowVector& a, const ChunkedCowVector& b) {
        if (a.size_ != b.size_) return false;
        bool equal = true;
        forEachDifference(a, b, [&](size_type, const T* left, const T* right) {
            equal = *left == *right;
            return equal;
        });
        return equal;
    }
    friend bool operator==(const ChunkedCowVector& a, const std::vector<T>& b) {
        return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

    // Walks both lists by index and calls visit(index, oldElement, newElement) for every index of
    // either, with nullptr for the side that is shorter, except for the chunks both share: those
    // are equal and skipped unvisited. A visit that answers false ends the walk.
    template <class Visit>
    static void forEachDifference(const ChunkedCowVector& old, const ChunkedCowVector& next, Visit&& visit) {
        const size_type length = std::max(old.size_, next.size_);
        for (size_type start = 0; start < length; start += chunkSize) {
            const size_type chunk = start >> chunkShift;
            if (chunk < old.chunks_.size() && chunk < next.chunks_.size() &&
                old.chunks_[chunk].sharesStorageWith(next.chunks_[chunk]))
                continue;
            const size_type stop = std::min(length, start + chunkSize);
            for (size_type index = start; index < stop; ++index) {
                const T* left = index < old.size_ ? &old[index] : nullptr;
                const T* right = index < next.size_ ? &next[index] : nullptr;
                if constexpr (std::is_same_v<std::invoke_result_t<Visit&, size_type, const T*, const T*>, bool>) {
                    if (!visit(index, left, right)) return;
                } else {
                    visit(index, left, right);
                }
            }
        }
    }

    // ---- Changing -----------------------------------------------------------------------------

    // The element, its chunk made this copy's own first.
    T& mutate(size_type index) { return own(index >> chunkShift)[index & chunkMask]; }
    // As std::vector's, for code that writes through them; each makes the element's chunk this
    // copy's own, also when the caller only reads.
    T& operator[](size_type index) { return mutate(index); }
    T& at(size_type index) {
        if (index >= size_) throw std::out_of_range("ChunkedCowVector::at");
        return mutate(index);
    }
    T& front() { return mutate(0); }
    T& back() { return mutate(size_ - 1); }

    void reserve(size_type count) { chunks_.reserve((count + chunkMask) >> chunkShift); }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }

    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        if ((size_ & chunkMask) == 0) {
            std::vector<T> chunk;
            chunk.reserve(chunkSize);
            chunk.emplace_back(std::forward<Args>(args)...);
            chunks_.emplace_back(std::move(chunk));
            size_ += 1;
            return own(chunks_.size() - 1).back();
        }
        std::vector<T>& chunk = own(chunks_.size() - 1);
        chunk.emplace_back(std::forward<Args>(args)...);
        size_ += 1;
        return chunk.back();
    }
    void pop_back() {
        std::vector<T>& chunk = own(chunks_.size() - 1);
        chunk.pop_back();
        size_ -= 1;
        if (chunk.empty()) chunks_.pop_back();
    }

    const_iterator insert(const_iterator position, const T& value) { return emplace(position, value); }
    const_iterator insert(const_iterator position, T&& value) { return emplace(position, std::move(value)); }
    template <class... Args>
    const_iterator emplace(const_iterator position, Args&&... args) {
        const size_type index = position.index_;
        T made(std::forward<Args>(args)...);
        if (index == size_) {
            emplace_back(std::move(made));
            return const_iterator(this, index);
        }
        // Each later element moves up by one, through the chunks it crosses.
        T last = std::move(mutate(size_ - 1));
        emplace_back(std::move(last));
        for (size_type at = size_ - 2; at > index; --at) mutate(at) = std::move(mutate(at - 1));
        mutate(index) = std::move(made);
        return const_iterator(this, index);
    }
    const_iterator erase(const_iterator position) { return erase(position, position + 1); }
    const_iterator erase(const_iterator first, const_iterator last) {
        const size_type from = first.index_;
        const size_type count = last.index_ - from;
        if (count == 0) return const_iterator(this, from);
        for (size_type at = from; at + count < size_; ++at) mutate(at) = std::move(mutate(at + count));
        truncate(size_ - count);
        return const_iterator(this, from);
    }
    void resize(size_type count) {
        if (count < size_) {
            truncate(count);
            return;
        }
        while (size_ < count) emplace_back();
    }

    // Erases the elements the predicate holds for, keeping the order; chunks before the first
    // such element stay shared. Answers how many went.
    template <class Predicate>
    friend size_type erase_if(ChunkedCowVector& values, Predicate predicate) {
        auto first = std::find_if(values.begin(), values.end(), predicate);
        if (first == values.end()) return 0;
        size_type kept = static_cast<size_type>(first - values.begin());
        for (size_type at = kept + 1; at < values.size_; ++at) {
            if (predicate(values[at])) continue;
            values.mutate(kept++) = std::move(values.mutate(at));
        }
        const size_type erased = values.size_ - kept;
        values.truncate(kept);
        return erased;
    }

private:
    // This copy's own chunk, made unshared first.
    std::vector<T>& own(size_type chunk) { return chunks_[chunk].mutate(); }

    void truncate(size_type count) {
        const size_type chunkCount = (count + chunkMask) >> chunkShift;
        chunks_.resize(chunkCount);
        if (chunkCount > 0 && (count & chunkMask) != 0) {
            std::vector<T>& last = own(chunkCount - 1);
            last.erase(last.begin() + static_cast<difference_type>(count & chunkMask), last.end());
        }
        size_ = count;
    }

    std::vector<Chunk> chunks_;  // full but the last; none empty
    size_type size_ = 0;
};

}  // namespace quillary
