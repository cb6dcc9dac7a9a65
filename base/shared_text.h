#pragma once

// A text that copies share: one heap block holds a count and the text, so a copy costs a count
// increment instead of an allocation. Web books hold a page record per page, and every page of a
// chapter names the same chapter file; with the name shared, a library's pages cost no text of
// their own. The text never changes in place (assignment replaces the whole). The JSON form is
// the plain text.

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_fwd.h"

namespace quillary {

class SharedText {
public:
    SharedText() noexcept = default;  // the empty text, no block
    SharedText(std::string_view text) : block_(text.empty() ? nullptr : new Block{{1}, std::string(text)}) {}  // NOLINT
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}                              // NOLINT
    SharedText(std::string&& text) : block_(text.empty() ? nullptr : new Block{{1}, std::move(text)}) {}      // NOLINT
    SharedText(const char* text) : SharedText(std::string_view(text)) {}                                      // NOLINT
    SharedText(const SharedText& other) noexcept : block_(other.block_) {
        if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText copy(other);
        std::swap(block_, copy.block_);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText taken(std::move(other));
        std::swap(block_, taken.block_);
        return *this;
    }
    ~SharedText() { release(); }

    // A text equal to the last one this thread made through here shares that one's block. Decoders
    // of long runs of the same text (the pages of a chapter) call it for each.
    static SharedText sharingRecent(std::string_view text);

    const std::string& str() const noexcept { return block_ ? block_->text : empty_; }
    operator const std::string&() const noexcept { return str(); }  // NOLINT(google-explicit-constructor)
    std::string_view view() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }  // NOLINT(google-explicit-constructor)
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }
    std::size_t size() const noexcept { return str().size(); }
    bool empty() const noexcept { return block_ == nullptr; }

    // Whether both hold the same block (not only equal texts).
    bool sharesTextWith(const SharedText& other) const noexcept { return block_ == other.block_; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept { return a.view() <=> b; }

private:
    struct Block {
        std::atomic<std::size_t> references;
        std::string text;
    };

    void release() noexcept {
        if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
        block_ = nullptr;
    }

    static const std::string empty_;
    Block* block_ = nullptr;  // nullptr for the empty text
};

std::ostream& operator<<(std::ostream& stream, const SharedText& text);

}  // namespace quillary

template <>
struct std::hash<quillary::SharedText> {
    std::size_t operator()(const quillary::SharedText& text) const noexcept {
        return std::hash<std::string_view>()(text.view());
    }
};

namespace quillary::json {
template <>
struct Codec<SharedText, void> {
    // Consecutive equal texts decoded on one thread share a block.
    static SharedText decode(const Json& value);
    static Json encode(const SharedText& value);
};
}  // namespace quillary::json
