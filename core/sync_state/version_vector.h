#pragma once

// Per device, the highest counter among the writes a value supersedes.
//
// A sorted small vector with the map operations the sync code uses. Entries are in the order of
// their device texts, as a map keyed by the text would hold them, so the JSON object (device
// text to counter) is the same. Up to two entries (the writing device and one other, the common
// case) live inside the vector itself; more go to the heap.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_fwd.h"
#include "core/sync_state/device_id.h"

namespace quillary::catalog {

class VersionVector {
public:
    struct Entry {
        DeviceID first;  // the device
        std::int64_t second = 0;  // its counter

        friend bool operator==(const Entry&, const Entry&) = default;
    };
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_trivially_destructible_v<Entry>);

    using value_type = Entry;
    using key_type = DeviceID;
    using mapped_type = std::int64_t;
    using size_type = std::size_t;
    using iterator = Entry*;
    using const_iterator = const Entry*;

    VersionVector() = default;
    // Later entries of a device already present are dropped, as a map's constructor does.
    VersionVector(std::initializer_list<Entry> entries);
    VersionVector(const VersionVector& other) { assign(other.begin(), other.size()); }
    VersionVector(VersionVector&& other) noexcept { take(other); }
    VersionVector& operator=(const VersionVector& other) {
        if (this != &other) {
            clear();
            assign(other.begin(), other.size());
        }
        return *this;
    }
    VersionVector& operator=(VersionVector&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~VersionVector() { release(); }

    // The entries in any order; none when a device appears twice.
    static std::optional<VersionVector> fromEntries(std::span<const Entry> entries);

    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }

    iterator find(const DeviceID& device) {
        for (Entry& entry : *this) {
            if (entry.first == device) return &entry;
        }
        return end();
    }
    const_iterator find(const DeviceID& device) const { return const_cast<VersionVector*>(this)->find(device); }
    bool contains(const DeviceID& device) const { return find(device) != end(); }
    size_type count(const DeviceID& device) const { return contains(device) ? 1 : 0; }
    // Throws std::out_of_range when the device has no entry.
    std::int64_t& at(const DeviceID& device);
    const std::int64_t& at(const DeviceID& device) const { return const_cast<VersionVector*>(this)->at(device); }

    // Inserts 0 for a device without an entry.
    std::int64_t& operator[](const DeviceID& device) { return try_emplace(device, 0).first->second; }
    // Inserts unless the device has an entry; the entry and whether it was inserted.
    std::pair<iterator, bool> try_emplace(const DeviceID& device, std::int64_t counter);
    std::pair<iterator, bool> emplace(const DeviceID& device, std::int64_t counter) {
        return try_emplace(device, counter);
    }
    size_type erase(const DeviceID& device);

    friend bool operator==(const VersionVector& a, const VersionVector& b) {
        if (a.size_ != b.size_) return false;
        for (size_type i = 0; i < a.size_; ++i) {
            if (!(a.data()[i] == b.data()[i])) return false;
        }
        return true;
    }

private:
    static constexpr std::uint32_t inlineCapacity = 2;

    bool onHeap() const { return capacity_ > inlineCapacity; }
    Entry* data() { return onHeap() ? storage_.heap : reinterpret_cast<Entry*>(storage_.inlined); }
    const Entry* data() const {
        return onHeap() ? storage_.heap : reinterpret_cast<const Entry*>(storage_.inlined);
    }
    void reserve(size_type capacity);
    void assign(const Entry* entries, size_type count) {
        reserve(count);
        if (count) std::memcpy(static_cast<void*>(data()), entries, count * sizeof(Entry));
        size_ = static_cast<std::uint32_t>(count);
    }
    void take(VersionVector& other) noexcept {
        std::memcpy(static_cast<void*>(&storage_), &other.storage_, sizeof storage_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = inlineCapacity;
    }
    void release() noexcept;

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = inlineCapacity;
    union Storage {
        Entry* heap;
        alignas(Entry) unsigned char inlined[inlineCapacity * sizeof(Entry)];
    } storage_{};
};

std::ostream& operator<<(std::ostream& stream, const VersionVector::Entry& entry);

}  // namespace quillary::catalog

namespace quillary::json {
// An object from device text to counter.
template <>
struct Codec<catalog::VersionVector, void> {
    static catalog::VersionVector decode(const Json& value);
    static Json encode(const catalog::VersionVector& value);
};
}  // namespace quillary::json
