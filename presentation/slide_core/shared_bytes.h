#pragma once

// An immutable byte buffer shared by reference. Copies and slices point into the same storage,
// so a package and every entry cut from it hold the caller's bytes without copying them; the
// storage lives as long as the last holder.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/bytes.h"

namespace quillary::slides {

class SharedBytes {
public:
    SharedBytes() = default;

    // Takes over the vector (no copy of its bytes).
    SharedBytes(Bytes&& bytes)  // NOLINT: moving a buffer in is the usual way to make one
        : SharedBytes(std::make_shared<const Bytes>(std::move(bytes))) {}

    // Shares a buffer that the caller already holds by reference.
    explicit SharedBytes(std::shared_ptr<const Bytes> storage)
        : data_(storage ? storage->data() : nullptr), size_(storage ? storage->size() : 0), owner_(std::move(storage)) {}

    // Shares any storage: `data` and `size` must stay valid and unchanged while `owner` lives.
    SharedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
        : data_(data), size_(size), owner_(std::move(owner)) {}

    static SharedBytes copyOf(ByteView bytes) { return SharedBytes(Bytes(bytes.begin(), bytes.end())); }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    std::uint8_t operator[](std::size_t index) const { return data_[index]; }

    ByteView view() const { return ByteView(data_, size_); }
    operator ByteView() const { return view(); }  // NOLINT: a shared buffer reads like any byte view

    // The bytes [offset, offset + length), sharing this buffer's storage.
    SharedBytes slice(std::size_t offset, std::size_t length) const {
        if (offset > size_ || length > size_ - offset) throw std::out_of_range("slice outside the shared buffer");
        return SharedBytes(owner_, data_ + offset, length);
    }

    Bytes toBytes() const { return Bytes(data_, data_ + size_); }

    // Equal contents.
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        if (a.size_ != b.size_) return false;
        for (std::size_t i = 0; i < a.size_; ++i) {
            if (a.data_[i] != b.data_[i]) return false;
        }
        return true;
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::shared_ptr<const void> owner_;
};

}  // namespace quillary::slides
