#pragma once

// A small sorted map with value semantics, stored as one sorted array of entries that copies
// share until one of them is changed (copy on write). For the many small maps a library holds
// (a dozen named values per record, hundreds of thousands of records), where a std::map would cost
// one heap node per entry: here a map is two allocations, and reading it walks contiguous memory.
//
// The interface follows std::map and CowMap for what callers use: reads through the const members
// (get() answers the map itself, for code written against CowMap); find, at, operator[], begin,
// end and the insertions make this copy's entries its own first. Iterators are pointers into the
// array: like a vector's, they are invalidated by any insertion or erasure, and one taken through
// the const members also when this copy is next changed while shared. Keys must not be changed
// through a mutable iterator.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quillary {

template <class Key, class Value, class Compare = std::less<>>
class CowFlatMap {
public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using Entries = std::vector<value_type>;
    using size_type = std::size_t;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    CowFlatMap() = default;
    // Later entries of a key already present are dropped, as a map's constructor does.
    CowFlatMap(std::initializer_list<value_type> values) {
        Entries entries(values.begin(), values.end());
        adopt(std::move(entries));
    }
    template <class C>
    CowFlatMap(const std::map<Key, Value, C>& map) {  // NOLINT(google-explicit-constructor): a map reads as one
        if (map.empty()) return;
        Entries entries(map.begin(), map.end());
        adopt(std::move(entries));
    }
    template <class C>
    CowFlatMap(std::map<Key, Value, C>&& map) {  // NOLINT(google-explicit-constructor)
        if (map.empty()) return;
        Entries entries;
        entries.reserve(map.size());
        for (auto& [key, value] : map) entries.emplace_back(key, std::move(value));
        adopt(std::move(entries));
    }

    // The map of these entries, sorted here; none when a key is named twice. The entries are
    // stored in an array of their exact size.
    static std::optional<CowFlatMap> fromEntries(Entries&& entries) {
        const Compare less;
        auto byKey = [&](const value_type& a, const value_type& b) { return less(a.first, b.first); };
        if (!std::is_sorted(entries.begin(), entries.end(), byKey)) std::stable_sort(entries.begin(), entries.end(), byKey);
        auto repeated = std::adjacent_find(entries.begin(), entries.end(), [&](const value_type& a, const value_type& b) {
            return !less(a.first, b.first);
        });
        if (repeated != entries.end()) return std::nullopt;
        CowFlatMap map;
        if (!entries.empty()) {
            auto exact = std::make_shared<Entries>();
            exact->reserve(entries.size());
            std::move(entries.begin(), entries.end(), std::back_inserter(*exact));
            map.entries_ = std::move(exact);
        }
        return map;
    }

    // ---- Reading ------------------------------------------------------------------------------

    const CowFlatMap& get() const { return *this; }

    size_type size() const { return entries_ ? entries_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return entries_ ? entries_->data() : nullptr; }
    const_iterator end() const { return entries_ ? entries_->data() + entries_->size() : nullptr; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    template <class K>
    const_iterator lower_bound(const K& key) const {
        return std::lower_bound(begin(), end(), key, [](const value_type& entry, const K& wanted) {
            return Compare()(entry.first, wanted);
        });
    }
    template <class K>
    const_iterator find(const K& key) const {
        const_iterator found = lower_bound(key);
        return found != end() && !Compare()(key, found->first) ? found : end();
    }
    template <class K>
    size_type count(const K& key) const { return contains(key) ? 1 : 0; }
    template <class K>
    bool contains(const K& key) const { return find(key) != end(); }
    template <class K>
    const Value& at(const K& key) const {
        const_iterator found = find(key);
        if (found == end()) throw std::out_of_range("CowFlatMap::at");
        return found->second;
    }

    // True when both copies share one array, so they are certainly equal.
    bool sharesStorageWith(const CowFlatMap& other) const { return entries_ == other.entries_; }

    friend bool operator==(const CowFlatMap& a, const CowFlatMap& b) {
        if (a.entries_ == b.entries_) return true;
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

    // ---- Changing -----------------------------------------------------------------------------

    // This copy made unshared; the members below do it themselves.
    CowFlatMap& mutate() {
        own();
        return *this;
    }

    iterator begin() { return own().data(); }
    iterator end() {
        Entries& entries = own();
        return entries.data() + entries.size();
    }
    template <class K>
    iterator lower_bound(const K& key) {
        const size_type at = static_cast<size_type>(std::as_const(*this).lower_bound(key) - std::as_const(*this).begin());
        return begin() + at;
    }
    template <class K>
    iterator find(const K& key) {
        const_iterator found = std::as_const(*this).find(key);
        if (found == std::as_const(*this).end()) return end();
        const size_type at = static_cast<size_type>(found - std::as_const(*this).begin());
        return begin() + at;
    }
    template <class K>
    Value& at(const K& key) {
        std::as_const(*this).at(key);  // throws when missing, before unsharing
        return find(key)->second;
    }
    Value& operator[](const Key& key) { return try_emplace(key).first->second; }
    Value& operator[](Key&& key) { return try_emplace(std::move(key)).first->second; }

    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        const size_type at = position(key);
        if (at < size() && !Compare()(key, (*entries_)[at].first)) {
            iterator entries = begin();
            return {entries + at, false};
        }
        Entries& entries = own();
        auto placed = entries.emplace(entries.begin() + static_cast<std::ptrdiff_t>(at), std::piecewise_construct,
                                      std::forward_as_tuple(std::forward<K>(key)),
                                      std::forward_as_tuple(std::forward<Args>(args)...));
        return {&*placed, true};
    }
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        auto [entry, added] = try_emplace(std::forward<K>(key), std::forward<V>(value));
        if (!added) entry->second = std::forward<V>(value);
        return {entry, added};
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        value_type entry(std::forward<Args>(args)...);
        return try_emplace(std::move(entry.first), std::move(entry.second));
    }
    std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
    std::pair<iterator, bool> insert(value_type&& entry) {
        return try_emplace(std::move(entry.first), std::move(entry.second));
    }

    template <class K>
    size_type erase(const K& key) {
        const_iterator found = std::as_const(*this).find(key);
        if (found == std::as_const(*this).end()) return 0;  // no need to unshare for a key that is not there
        const std::ptrdiff_t at = found - std::as_const(*this).begin();
        erase(begin() + at);
        return 1;
    }
    // `position` from a mutable member, so this copy already owns its entries.
    iterator erase(iterator position) {
        Entries& entries = own();
        auto next = entries.erase(entries.begin() + (position - entries.data()));
        return entries.data() + (next - entries.begin());
    }
    template <class Predicate>
    size_type eraseIf(Predicate predicate) {
        if (std::none_of(std::as_const(*this).begin(), std::as_const(*this).end(), predicate)) return 0;
        return std::erase_if(own(), predicate);
    }
    void clear() { entries_.reset(); }

private:
    template <class K>
    size_type position(const K& key) const { return static_cast<size_type>(lower_bound(key) - begin()); }

    void adopt(Entries&& entries) {
        const Compare less;
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const value_type& a, const value_type& b) { return less(a.first, b.first); });
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [&](const value_type& a, const value_type& b) { return !less(a.first, b.first); }),
                      entries.end());
        if (!entries.empty()) entries_ = std::make_shared<Entries>(std::move(entries));
    }

    Entries& own() {
        if (!entries_) {
            entries_ = std::make_shared<Entries>();
        } else if (entries_.use_count() != 1) {
            entries_ = std::make_shared<Entries>(*entries_);
        } else {
            // Pairs with the release of the owner that let go last, so its reads happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *entries_;
    }

    std::shared_ptr<Entries> entries_;
};

}  // namespace quillary
