#pragma once

// A std::set with value semantics whose copies share one immutable set until one of them is
// changed (copy on write), like CowMap. Inserting a value already there and erasing one that is
// not leave the set shared.

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>

namespace quillary {

template <class Key, class Compare = std::less<Key>>
class CowSet {
public:
    using Set = std::set<Key, Compare>;
    using key_type = Key;
    using value_type = Key;
    using size_type = typename Set::size_type;
    using key_compare = Compare;
    using const_iterator = typename Set::const_iterator;
    using iterator = const_iterator;  // elements of a set are never written in place

    CowSet() = default;
    CowSet(std::initializer_list<Key> values) : set_(std::make_shared<Set>(values)) {}
    CowSet(Set set) : set_(std::make_shared<Set>(std::move(set))) {}
    template <class InputIt>
    CowSet(InputIt first, InputIt last) : set_(std::make_shared<Set>(first, last)) {}

    // ---- Reading ------------------------------------------------------------------------------

    const Set& get() const { return set_ ? *set_ : emptySet(); }
    operator const Set&() const { return get(); }

    size_type size() const { return set_ ? set_->size() : 0; }
    bool empty() const { return !set_ || set_->empty(); }
    key_compare key_comp() const { return get().key_comp(); }
    template <class K>
    const_iterator find(const K& key) const { return get().find(key); }
    template <class K>
    size_type count(const K& key) const { return get().count(key); }
    template <class K>
    bool contains(const K& key) const { return get().find(key) != get().end(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    const_iterator cbegin() const { return get().begin(); }
    const_iterator cend() const { return get().end(); }
    template <class K>
    const_iterator lower_bound(const K& key) const { return get().lower_bound(key); }

    bool sharesStorageWith(const CowSet& other) const { return set_ == other.set_; }

    friend bool operator==(const CowSet& a, const CowSet& b) { return a.set_ == b.set_ || a.get() == b.get(); }
    friend bool operator==(const CowSet& a, const Set& b) { return a.get() == b; }

    // ---- Changing -----------------------------------------------------------------------------

    // This copy's own set, made unshared first.
    Set& mutate() {
        if (!set_) {
            set_ = std::make_shared<Set>();
        } else if (set_.use_count() != 1) {
            set_ = std::make_shared<Set>(*set_);
        } else {
            // Pairs with the release of the owner that let go last, so its reads happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *set_;
    }

    template <class K>
    std::pair<const_iterator, bool> insert(K&& key) {
        if (auto found = get().find(key); found != get().end()) return {found, false};
        return mutate().insert(std::forward<K>(key));
    }
    template <class K>
    const_iterator insert(const_iterator hint, K&& key) {
        if (auto found = get().find(key); found != get().end()) return found;
        // The hint belongs to the shared set when this copy was shared: it only helps in place.
        const bool inPlace = set_ && set_.use_count() == 1;
        Set& set = mutate();
        return inPlace ? set.insert(hint, std::forward<K>(key)) : set.insert(std::forward<K>(key)).first;
    }
    template <class... Args>
    std::pair<const_iterator, bool> emplace(Args&&... args) { return insert(Key(std::forward<Args>(args)...)); }
    template <class... Args>
    const_iterator emplace_hint(const_iterator hint, Args&&... args) {
        return insert(hint, Key(std::forward<Args>(args)...));
    }
    template <class InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) insert(*first);
    }

    template <class K>
    size_type erase(const K& key) {
        if (!contains(key)) return 0;  // no need to unshare for a key that is not there
        return mutate().erase(key);
    }
    void clear() { set_.reset(); }

private:
    static const Set& emptySet() {
        static const Set empty;
        return empty;
    }

    std::shared_ptr<Set> set_;
};

}  // namespace quillary
