#pragma once

// A sorted map with value semantics, stored as a row of small copy-on-write chunks (std::maps of
// at most maxChunkSize entries, in key order). Copies share every chunk; a change copies only the
// chunk it touches. A map of many large values that is copied often (a snapshot per change) and
// changed in a few keys each time then costs about its chunk count per copy, not its entry count,
// and two such copies compare and differ chunk by chunk.
//
// The interface follows std::map and CowMap: reads go through the const members (get() answers
// the map itself, for code written against CowMap). A non-const member that can reach an element
// (find, at, operator[], begin, lower_bound) makes that element's chunk this copy's own first; a
// mutable iterator makes each chunk it steps into its own. Iterators stay valid for their element
// as std::map's would, but a change that inserts or erases keys may split or drop chunks: advance
// only iterators taken after the last such change. An iterator taken through the const members is
// invalidated when this copy next changes the chunk it points into.
//
// A map can also be built of deferred chunks (fromDeferredChunks): each knows its keys and makes
// its values when something first reaches them, once for every copy that shares it. Keys alone
// (size, contains, count, finding the chunk of a key) and differences over shared chunks make
// nothing. Copies may be read on different threads at once; making a chunk is guarded.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillary {

template <class Key, class Value, class Compare = std::less<Key>>
class ChunkedCowMap {
public:
    using Chunk = std::map<Key, Value, Compare>;
    using key_type = Key;
    using mapped_type = Value;
    using value_type = typename Chunk::value_type;
    using size_type = std::size_t;
    using key_compare = Compare;

    // A chunk grown past this is split in two; a map built whole fills chunks half way.
    static constexpr size_type maxChunkSize = 128;

    // A chunk made on first use: its keys in order, and what makes the chunk of exactly these keys.
    struct DeferredChunk {
        std::vector<Key> keys;  // sorted, none repeated, not empty
        std::function<Chunk()> make;
    };

private:
    // One chunk as the copies share it. A deferred one keeps its keys until a copy that holds it
    // alone changes it; until then they are the keys of its values, made or not.
    class Stored {
    public:
        explicit Stored(Chunk values) : values_(std::move(values)), made_(true) {}
        explicit Stored(DeferredChunk deferred)
            : values_(), keys_(std::move(deferred.keys)), make_(std::move(deferred.make)), made_(false) {}

        // The values, made first when deferred. A maker that throws leaves the chunk deferred.
        const Chunk& values() const {
            if (!made_.load(std::memory_order_acquire)) makeValues();
            return values_;
        }
        // For a copy that holds the chunk alone and is about to change it.
        Chunk& ownValues() {
            values();
            if (!keys_.empty()) keys_ = std::vector<Key>();
            return values_;
        }
        bool isMade() const { return made_.load(std::memory_order_acquire); }
        template <class Visit>
        void forEachKey(Visit& visit) const {
            if (!keys_.empty()) {
                for (const Key& key : keys_) visit(key);
            } else {
                for (const auto& entry : values_) visit(entry.first);
            }
        }
        const Key& firstKey() const { return keys_.empty() ? values_.begin()->first : keys_.front(); }
        template <class K>
        bool contains(const K& key) const {
            if (keys_.empty()) return values_.find(key) != values_.end();
            const Compare less;
            auto at = std::lower_bound(keys_.begin(), keys_.end(), key,
                                       [&](const Key& k, const K& wanted) { return less(k, wanted); });
            return at != keys_.end() && !less(key, *at);
        }

    private:
        void makeValues() const {
            std::lock_guard lock(making_);
            if (made_.load(std::memory_order_relaxed)) return;
            values_ = make_();
            make_ = nullptr;  // lets go of what the maker held
            made_.store(true, std::memory_order_release);
        }

        mutable Chunk values_;
        std::vector<Key> keys_;  // a deferred chunk's, until it is owned and changed
        mutable std::function<Chunk()> make_;
        mutable std::mutex making_;
        mutable std::atomic<bool> made_;
    };

    using Chunks = std::vector<std::shared_ptr<Stored>>;
    static constexpr size_type npos = std::numeric_limits<size_type>::max();

    template <bool Const>
    class Iterator {
        using Owner = std::conditional_t<Const, const ChunkedCowMap, ChunkedCowMap>;
        using ChunkIterator = std::conditional_t<Const, typename Chunk::const_iterator, typename Chunk::iterator>;

    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = typename ChunkedCowMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;

        Iterator() = default;
        template <bool OtherConst, class = std::enable_if_t<Const && !OtherConst>>
        Iterator(const Iterator<OtherConst>& other) : map_(other.map_), index_(other.index_), at_(other.at_) {}

        reference operator*() const { return *at_; }
        pointer operator->() const { return &*at_; }

        Iterator& operator++() {
            if (++at_ == chunk(index_).end()) {
                if (index_ + 1 < map_->chunks_.size()) {
                    enter(index_ + 1);
                    at_ = chunk(index_).begin();
                } else {
                    index_ = npos;
                }
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        Iterator& operator--() {
            if (index_ == npos || at_ == chunk(index_).begin()) {
                enter(index_ == npos ? map_->chunks_.size() - 1 : index_ - 1);
                at_ = chunk(index_).end();
            }
            --at_;
            return *this;
        }
        Iterator operator--(int) {
            Iterator before = *this;
            --*this;
            return before;
        }

        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.index_ == b.index_ && (a.index_ == npos || a.at_ == b.at_);
        }

    private:
        friend class ChunkedCowMap;
        template <bool>
        friend class Iterator;

        Iterator(Owner* map, size_type index, ChunkIterator at) : map_(map), index_(index), at_(at) {}
        static Iterator endOf(Owner* map) { return Iterator(map, npos, ChunkIterator()); }

        auto& chunk(size_type index) const {
            if constexpr (Const) {
                return map_->chunks_[index]->values();
            } else {
                return map_->chunks_[index]->ownValues();  // entered through own()
            }
        }
        // A mutable iterator may write into any chunk it reaches.
        void enter(size_type index) {
            if constexpr (!Const) map_->own(index);
            index_ = index;
        }
        Owner* map_ = nullptr;
        size_type index_ = npos;
        ChunkIterator at_{};
    };

public:
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    ChunkedCowMap() = default;
    ChunkedCowMap(std::initializer_list<value_type> values) : ChunkedCowMap(Chunk(values)) {}
    // Takes the map's nodes over; nothing is copied.
    ChunkedCowMap(Chunk map) {
        const size_type fill = maxChunkSize / 2;
        size_ = map.size();
        while (!map.empty()) {
            Chunk chunk(map.key_comp());
            for (size_type taken = 0; taken < fill && !map.empty(); ++taken)
                chunk.insert(chunk.end(), map.extract(map.begin()));
            chunks_.push_back(std::make_shared<Stored>(std::move(chunk)));
        }
    }
    // Chunks in key order, each of at most maxChunkSize keys, all above the keys of the chunk
    // before; empty ones are left out.
    static ChunkedCowMap fromDeferredChunks(std::vector<DeferredChunk> chunks) {
        ChunkedCowMap map;
        for (DeferredChunk& chunk : chunks) {
            if (chunk.keys.empty()) continue;
            map.size_ += chunk.keys.size();
            map.chunks_.push_back(std::make_shared<Stored>(std::move(chunk)));
        }
        return map;
    }
    template <class InputIt>
    ChunkedCowMap(InputIt first, InputIt last) : ChunkedCowMap(Chunk(first, last)) {}

    // ---- Reading ------------------------------------------------------------------------------

    // For code written against CowMap, whose get() answers the std::map it holds.
    const ChunkedCowMap& get() const { return *this; }

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    key_compare key_comp() const { return key_compare(); }

    template <class K>
    const_iterator find(const K& key) const {
        const size_type index = chunkFor(key);
        if (index == npos || !chunks_[index]->contains(key)) return end();
        return const_iterator(this, index, chunks_[index]->values().find(key));
    }
    template <class K>
    size_type count(const K& key) const { return contains(key) ? 1 : 0; }
    template <class K>
    bool contains(const K& key) const {
        const size_type index = chunkFor(key);
        return index != npos && chunks_[index]->contains(key);
    }
    template <class K>
    const Value& at(const K& key) const {
        auto found = find(key);
        if (found == end()) throw std::out_of_range("ChunkedCowMap::at");
        return found->second;
    }
    const_iterator begin() const {
        return chunks_.empty() ? end() : const_iterator(this, 0, chunks_.front()->values().begin());
    }
    const_iterator end() const { return const_iterator::endOf(this); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    template <class K>
    const_iterator lower_bound(const K& key) const {
        return boundIn(*this, key, [](const Chunk& chunk, const K& k) { return chunk.lower_bound(k); });
    }
    template <class K>
    const_iterator upper_bound(const K& key) const {
        return boundIn(*this, key, [](const Chunk& chunk, const K& k) { return chunk.upper_bound(k); });
    }

    // True when both copies share every chunk, so they are certainly equal.
    bool sharesStorageWith(const ChunkedCowMap& other) const { return chunks_ == other.chunks_; }

    // Deferred chunks whose values are not made yet.
    size_type unmadeChunkCount() const {
        return static_cast<size_type>(
            std::count_if(chunks_.begin(), chunks_.end(), [](const auto& chunk) { return !chunk->isMade(); }));
    }
    // Makes the values of every deferred chunk now, in key order while goOn() answers true (for a
    // pass that makes them ahead of use); copies that share a chunk share what is made.
    template <class GoOn>
    void makeDeferredChunks(GoOn goOn) const {
        for (const auto& chunk : chunks_) {
            if (chunk->isMade()) continue;
            if (!goOn()) return;
            chunk->values();
        }
    }
    void makeDeferredChunks() const {
        makeDeferredChunks([] { return true; });
    }
    // Calls visit(key) for every key in order; makes nothing.
    template <class Visit>
    void forEachKey(Visit visit) const {
        for (const auto& chunk : chunks_) chunk->forEachKey(visit);
    }
    // The chunks in key order, for passes that make them in parts (on several threads at once).
    size_type chunkCount() const { return chunks_.size(); }
    void makeChunk(size_type index) const { chunks_[index]->values(); }
    // The chunks [first, second) that hold every key from `low` up to (not including) `high`;
    // they may hold keys either side of that range too. Finds them by key, making nothing.
    template <class K>
    std::pair<size_type, size_type> chunksBetween(const K& low, const K& high) const {
        const Compare less;
        auto from = std::upper_bound(chunks_.begin(), chunks_.end(), low,
                                     [&](const K& k, const auto& chunk) { return less(k, chunk->firstKey()); });
        if (from != chunks_.begin()) --from;
        auto to = std::lower_bound(from, chunks_.end(), high,
                                   [&](const auto& chunk, const K& k) { return less(chunk->firstKey(), k); });
        return {static_cast<size_type>(from - chunks_.begin()), static_cast<size_type>(to - chunks_.begin())};
    }

    friend bool operator==(const ChunkedCowMap& a, const ChunkedCowMap& b) {
        if (a.size_ != b.size_) return false;
        bool equal = true;
        forEachDifference(a, b, [&](const value_type* left, const value_type* right) {
            if (equal && (!left || !right || !(*left == *right))) equal = false;
        });
        return equal;
    }

    // Walks both maps in key order and calls visit(oldEntry, newEntry) for every key of either,
    // with nullptr for the side that lacks it, except for the runs of entries both share (whole
    // chunks held by both): those are equal and skipped unvisited.
    // A skipped chunk is not made; a chunk is made where an entry of it is visited.
    template <class Visit>
    static void forEachDifference(const ChunkedCowMap& old, const ChunkedCowMap& next, Visit&& visit) {
        const Compare less;
        Walk o(old);
        Walk n(next);
        while (!o.done() || !n.done()) {
            if (!o.done() && !n.done() && o.atChunkStart() && n.atChunkStart() && o.chunk() == n.chunk()) {
                o.skipChunk();
                n.skipChunk();
            } else if (n.done() || (!o.done() && less(o.key(), n.key()))) {
                visit(&o.entry(), static_cast<const value_type*>(nullptr));
                o.next();
            } else if (o.done() || less(n.key(), o.key())) {
                visit(static_cast<const value_type*>(nullptr), &n.entry());
                n.next();
            } else {
                visit(&o.entry(), &n.entry());
                o.next();
                n.next();
            }
        }
    }

    // ---- Changing -----------------------------------------------------------------------------

    // For code written against CowMap, whose mutate() answers a map of its own: here changes
    // through the answer copy only the chunks they touch.
    ChunkedCowMap& mutate() { return *this; }

    template <class K>
    iterator find(const K& key) {
        const size_type index = chunkFor(key);
        if (index == npos || !chunks_[index]->contains(key)) return end();
        return iterator(this, index, own(index).find(key));
    }
    template <class K>
    Value& at(const K& key) {
        auto found = find(key);
        if (found == end()) throw std::out_of_range("ChunkedCowMap::at");
        return found->second;
    }
    Value& operator[](const Key& key) { return try_emplace(key).first->second; }
    Value& operator[](Key&& key) { return try_emplace(std::move(key)).first->second; }
    iterator begin() {
        if (chunks_.empty()) return end();
        return iterator(this, 0, own(0).begin());
    }
    iterator end() { return iterator::endOf(this); }
    template <class K>
    iterator lower_bound(const K& key) {
        const_iterator found = std::as_const(*this).lower_bound(key);
        if (found == std::as_const(*this).end()) return end();
        return iterator(this, found.index_, own(found.index_).find(found->first));
    }

    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        const K& where = key;
        return insertInto(where, [&](Chunk& chunk) {
            return chunk.try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
        });
    }
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        const K& where = key;
        return insertInto(where, [&](Chunk& chunk) {
            return chunk.insert_or_assign(std::forward<K>(key), std::forward<V>(value));
        });
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        // Made first in a map of its own, so that its key can choose the chunk.
        Chunk single;
        auto node = single.extract(single.emplace(std::forward<Args>(args)...).first);
        const Key key = node.key();
        return insertInto(key, [&](Chunk& chunk) {
            auto result = chunk.insert(std::move(node));
            return std::pair<typename Chunk::iterator, bool>(result.position, result.inserted);
        });
    }
    std::pair<iterator, bool> insert(const value_type& value) { return emplace(value); }
    std::pair<iterator, bool> insert(value_type&& value) { return emplace(std::move(value)); }
    template <class InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) emplace(*first);
    }

    template <class K>
    size_type erase(const K& key) {
        if (!contains(key)) return 0;  // no need to unshare for a key that is not there
        const size_type index = chunkFor(key);
        own(index).erase(key);
        size_ -= 1;
        if (owned(index).empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(index));
        return 1;
    }
    iterator erase(iterator position) {
        const size_type index = position.index_;
        Chunk& chunk = own(index);
        auto next = chunk.erase(position.at_);
        size_ -= 1;
        if (chunk.empty()) {
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(index));
            return index < chunks_.size() ? iterator(this, index, own(index).begin()) : end();
        }
        if (next != chunk.end()) return iterator(this, index, next);
        return index + 1 < chunks_.size() ? iterator(this, index + 1, own(index + 1).begin()) : end();
    }
    template <class Predicate>
    size_type eraseIf(Predicate predicate) {
        size_type erased = 0;
        for (size_type index = 0; index < chunks_.size();) {
            const Chunk& view = chunks_[index]->values();
            if (std::none_of(view.begin(), view.end(), [&](const value_type& entry) { return predicate(entry); })) {
                ++index;
                continue;
            }
            erased += std::erase_if(own(index), predicate);
            if (owned(index).empty()) {
                chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(index));
            } else {
                ++index;
            }
        }
        size_ -= erased;
        return erased;
    }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }

private:
    // The chunk that holds the key if any does: the last whose first key is not above it (the
    // first chunk for keys below all). npos when the map is empty.
    template <class K>
    size_type chunkFor(const K& key) const {
        if (chunks_.empty()) return npos;
        const Compare less;
        auto after = std::upper_bound(
            chunks_.begin(), chunks_.end(), key,
            [&](const K& k, const std::shared_ptr<Stored>& chunk) { return less(k, chunk->firstKey()); });
        return after == chunks_.begin() ? 0 : static_cast<size_type>(after - chunks_.begin()) - 1;
    }
    // The chunk a new key goes into; an empty map gets its first chunk (dropped again by
    // afterInsertion, or by the caller's failure guard, when nothing went in).
    template <class K>
    size_type chunkForInsertion(const K& key) {
        if (!chunks_.empty()) return chunkFor(key);
        chunks_.push_back(std::make_shared<Stored>(Chunk()));
        return 0;
    }
    // Inserts through `insert` into the chunk for `key`; never leaves an empty chunk behind, also
    // when the insertion throws.
    template <class K, class Insert>
    std::pair<iterator, bool> insertInto(const K& key, Insert insert) {
        const size_type index = chunkForInsertion(key);
        try {
            auto [at, inserted] = insert(own(index));
            return afterInsertion(index, at, inserted);
        } catch (...) {
            if (owned(index).empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(index));
            throw;
        }
    }

    template <class Self, class K, class Bound>
    static const_iterator boundIn(const Self& self, const K& key, Bound bound) {
        const size_type index = self.chunkFor(key);
        if (index == npos) return self.end();
        const Chunk& chunk = self.chunks_[index]->values();
        auto at = bound(chunk, key);
        if (at != chunk.end()) return const_iterator(&self, index, at);
        if (index + 1 < self.chunks_.size())
            return const_iterator(&self, index + 1, self.chunks_[index + 1]->values().begin());
        return self.end();
    }

    // This copy's own chunk, made unshared first (a deferred one is made, then copied or kept).
    Chunk& own(size_type index) {
        std::shared_ptr<Stored>& chunk = chunks_[index];
        if (chunk.use_count() != 1) {
            chunk = std::make_shared<Stored>(Chunk(chunk->values()));
        } else {
            // Pairs with the release of the owner that let go last, so its reads happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return chunk->ownValues();
    }
    // A chunk own() has already made this copy's.
    Chunk& owned(size_type index) { return chunks_[index]->ownValues(); }

    // A walk over the entries in key order that can pass a whole chunk without making it.
    class Walk {
    public:
        explicit Walk(const ChunkedCowMap& map) : map_(map) {}
        bool done() const { return index_ == map_.chunks_.size(); }
        bool atChunkStart() const { return !entered_; }
        const Stored* chunk() const { return map_.chunks_[index_].get(); }
        // At a chunk's start the key is known without making the chunk.
        const Key& key() const { return entered_ ? at_->first : chunk()->firstKey(); }
        const value_type& entry() {
            enter();
            return *at_;
        }
        void next() {
            enter();
            if (++at_ == chunk()->values().end()) skipChunk();
        }
        void skipChunk() {
            ++index_;
            entered_ = false;
        }

    private:
        void enter() {
            if (entered_) return;
            at_ = chunk()->values().begin();
            entered_ = true;
        }

        const ChunkedCowMap& map_;
        size_type index_ = 0;
        typename Chunk::const_iterator at_{};
        bool entered_ = false;
    };

    std::pair<iterator, bool> afterInsertion(size_type index, typename Chunk::iterator at, bool inserted) {
        if (!inserted) {
            if (owned(index).empty()) {  // the first chunk, made for a key that did not go in
                chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(index));
                return {end(), false};
            }
            return {iterator(this, index, at), false};
        }
        size_ += 1;
        Chunk& chunk = owned(index);
        if (chunk.size() <= maxChunkSize) return {iterator(this, index, at), true};

        // Split in two halves; the nodes move, so the entry stays where it is in memory.
        const Key key = at->first;
        Chunk upper(chunk.key_comp());
        auto middle = std::next(chunk.begin(), static_cast<std::ptrdiff_t>(chunk.size() / 2));
        while (middle != chunk.end()) {
            auto node = chunk.extract(middle++);
            upper.insert(upper.end(), std::move(node));
        }
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                       std::make_shared<Stored>(std::move(upper)));
        const Compare less;
        const size_type holder = less(key, chunks_[index + 1]->firstKey()) ? index : index + 1;
        return {iterator(this, holder, owned(holder).find(key)), true};
    }

    Chunks chunks_;  // none empty, in key order
    size_type size_ = 0;
};

}  // namespace quillary
