#pragma once

// A std::map with value semantics whose copies share one immutable map until one of them is
// changed (copy on write). Copying or destroying a large map that nobody changes is then one
// reference count, and equality of two copies is a pointer comparison.
//
// Reads go through the const members; any non-const member that can change the map (including
// non-const find, begin and end) first makes this copy's map its own. Iterators from a non-const
// member stay valid as long as std::map's would; an iterator taken through the const members is
// invalidated when this copy is next changed while shared.

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

namespace quillary {

template <class Key, class Value, class Compare = std::less<Key>>
class CowMap {
public:
    using Map = std::map<Key, Value, Compare>;
    using key_type = Key;
    using mapped_type = Value;
    using value_type = typename Map::value_type;
    using size_type = typename Map::size_type;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    CowMap() = default;
    CowMap(std::initializer_list<value_type> values) : map_(std::make_shared<Map>(values)) {}
    CowMap(Map map) : map_(std::make_shared<Map>(std::move(map))) {}
    template <class InputIt>
    CowMap(InputIt first, InputIt last) : map_(std::make_shared<Map>(first, last)) {}

    // ---- Reading ------------------------------------------------------------------------------

    const Map& get() const { return map_ ? *map_ : emptyMap(); }
    operator const Map&() const { return get(); }

    size_type size() const { return map_ ? map_->size() : 0; }
    bool empty() const { return !map_ || map_->empty(); }
    template <class K>
    const_iterator find(const K& key) const { return get().find(key); }
    template <class K>
    size_type count(const K& key) const { return get().count(key); }
    template <class K>
    bool contains(const K& key) const { return get().find(key) != get().end(); }
    template <class K>
    const Value& at(const K& key) const { return get().at(key); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    const_iterator cbegin() const { return get().begin(); }
    const_iterator cend() const { return get().end(); }
    template <class K>
    const_iterator lower_bound(const K& key) const { return get().lower_bound(key); }
    template <class K>
    const_iterator upper_bound(const K& key) const { return get().upper_bound(key); }

    // True when both copies share one map, so they are certainly equal.
    bool sharesStorageWith(const CowMap& other) const { return map_ == other.map_; }

    friend bool operator==(const CowMap& a, const CowMap& b) {
        if (a.map_ == b.map_) return true;
        return a.get() == b.get();
    }

    // ---- Changing -----------------------------------------------------------------------------

    // This copy's own map, made unshared first.
    Map& mutate() {
        if (!map_) {
            map_ = std::make_shared<Map>();
        } else if (map_.use_count() != 1) {
            map_ = std::make_shared<Map>(*map_);
        } else {
            // Pairs with the release of the owner that let go last, so its reads happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *map_;
    }

    Value& operator[](const Key& key) { return mutate()[key]; }
    Value& operator[](Key&& key) { return mutate()[std::move(key)]; }
    template <class K>
    Value& at(const K& key) { return mutate().at(key); }
    template <class K>
    iterator find(const K& key) { return mutate().find(key); }
    iterator begin() { return mutate().begin(); }
    iterator end() { return mutate().end(); }
    template <class K>
    iterator lower_bound(const K& key) { return mutate().lower_bound(key); }

    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) { return mutate().emplace(std::forward<Args>(args)...); }
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        return mutate().try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    }
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        return mutate().insert_or_assign(std::forward<K>(key), std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(const value_type& value) { return mutate().insert(value); }
    std::pair<iterator, bool> insert(value_type&& value) { return mutate().insert(std::move(value)); }
    template <class InputIt>
    void insert(InputIt first, InputIt last) { mutate().insert(first, last); }

    template <class K>
    size_type erase(const K& key) {
        if (!contains(key)) return 0;  // no need to unshare for a key that is not there
        return mutate().erase(key);
    }
    iterator erase(iterator position) { return mutate().erase(position); }
    template <class Predicate>
    size_type eraseIf(Predicate predicate) { return std::erase_if(mutate(), predicate); }
    void clear() { map_.reset(); }

private:
    static const Map& emptyMap() {
        static const Map empty;
        return empty;
    }

    std::shared_ptr<Map> map_;
};

}  // namespace quillary
