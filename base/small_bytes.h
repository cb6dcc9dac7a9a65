#pragma once

// Bytes that are usually short (a JSON number, a boolean, a short text): up to 23 of them live
// inside the object itself, longer ones in one heap block of their exact size. A library holds
// hundreds of thousands of such values, so most of them then cost no allocation of their own.
//
// Read like a byte vector (data, size, iteration, indexing, comparison with Bytes) and converts
// to a ByteView and to Bytes; the contents are replaced only as a whole.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/bytes.h"
#include "base/json_fwd.h"

namespace quillary {

class SmallBytes {
public:
    static constexpr std::size_t inlineCapacity = 23;

    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;  // contents change only by assignment

    SmallBytes() noexcept { storage_[tagAt] = 0; }
    explicit SmallBytes(ByteView bytes) { assign(bytes.data(), bytes.size()); }
    SmallBytes(const Bytes& bytes) { assign(bytes.data(), bytes.size()); }  // NOLINT(google-explicit-constructor)
    SmallBytes(const SmallBytes& other) { assign(other.data(), other.size()); }
    SmallBytes(SmallBytes&& other) noexcept {
        std::memcpy(storage_, other.storage_, sizeof storage_);
        other.storage_[tagAt] = 0;
    }
    SmallBytes& operator=(const SmallBytes& other) {
        if (this != &other) {
            SmallBytes copy(other);
            swap(copy);
        }
        return *this;
    }
    SmallBytes& operator=(SmallBytes&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(storage_, other.storage_, sizeof storage_);
            other.storage_[tagAt] = 0;
        }
        return *this;
    }
    SmallBytes& operator=(const Bytes& bytes) { return *this = SmallBytes(bytes); }
    ~SmallBytes() { release(); }

    const std::uint8_t* data() const noexcept { return isInline() ? storage_ : heapData(); }
    std::size_t size() const noexcept { return isInline() ? storage_[tagAt] : heapSize(); }
    bool empty() const noexcept { return size() == 0; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    std::uint8_t operator[](std::size_t index) const noexcept { return data()[index]; }

    ByteView view() const noexcept { return {data(), size()}; }
    operator Bytes() const { return Bytes(begin(), end()); }  // NOLINT(google-explicit-constructor)

    void swap(SmallBytes& other) noexcept {
        unsigned char held[sizeof storage_];
        std::memcpy(held, storage_, sizeof storage_);
        std::memcpy(storage_, other.storage_, sizeof storage_);
        std::memcpy(other.storage_, held, sizeof storage_);
    }

    friend bool operator==(const SmallBytes& a, const SmallBytes& b) noexcept { return equal(a.view(), b.view()); }
    friend bool operator==(const SmallBytes& a, const Bytes& b) noexcept { return equal(a.view(), b); }
    friend bool operator==(const SmallBytes& a, ByteView b) noexcept { return equal(a.view(), b); }

private:
    // The last byte tells the form: 0…23 is the length of bytes held inline from the start,
    // heapTag means a heap block whose pointer and length sit at the start.
    static constexpr std::size_t tagAt = inlineCapacity;
    static constexpr std::uint8_t heapTag = 0xFF;

    static bool equal(ByteView a, ByteView b) noexcept {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

    bool isInline() const noexcept { return storage_[tagAt] != heapTag; }
    std::uint8_t* heapData() const noexcept {
        std::uint8_t* pointer;
        std::memcpy(&pointer, storage_, sizeof pointer);
        return pointer;
    }
    std::size_t heapSize() const noexcept {
        std::size_t length;
        std::memcpy(&length, storage_ + sizeof(std::uint8_t*), sizeof length);
        return length;
    }

    // Only on a released or new object.
    void assign(const std::uint8_t* bytes, std::size_t length) {
        if (length <= inlineCapacity) {
            if (length != 0) std::memcpy(storage_, bytes, length);
            storage_[tagAt] = static_cast<std::uint8_t>(length);
            return;
        }
        auto* block = new std::uint8_t[length];
        std::memcpy(block, bytes, length);
        std::memcpy(storage_, &block, sizeof block);
        std::memcpy(storage_ + sizeof block, &length, sizeof length);
        storage_[tagAt] = heapTag;
    }
    void release() noexcept {
        if (!isInline()) delete[] heapData();
        storage_[tagAt] = 0;
    }

    alignas(std::uint8_t*) std::uint8_t storage_[inlineCapacity + 1];
};

static_assert(sizeof(SmallBytes) == 24);

namespace json {
// The same Base64 text as Bytes.
template <>
struct Codec<SmallBytes, void> {
    static SmallBytes decode(const Json& value);
    static Json encode(const SmallBytes& value);
};
}  // namespace json

}  // namespace quillary
