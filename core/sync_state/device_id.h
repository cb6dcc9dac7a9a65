#pragma once

// The text that names a writing device in clocks and version vectors, held once per process.
//
// A library's sync values repeat the same one or two device ids in every clock and version
// vector, hundreds of thousands of times. A DeviceID is a pointer to the one shared copy of its
// text: copying allocates nothing, equality compares pointers, and ordering compares the text,
// so clocks order exactly as they would with the text itself. The JSON form is the plain text.
// The shared copies live as long as the process (the distinct ids a library sees are few).

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace quillary::catalog {

class DeviceID {
public:
    DeviceID() = default;  // the empty text
    DeviceID(std::string_view text);  // NOLINT(google-explicit-constructor): reads as the text it holds
    DeviceID(const std::string& text) : DeviceID(std::string_view(text)) {}  // NOLINT
    DeviceID(const char* text) : DeviceID(std::string_view(text)) {}        // NOLINT

    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    operator std::string_view() const { return view(); }  // NOLINT
    const std::string& str() const;
    const char* data() const { return view().data(); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return text_ == nullptr; }
    int compare(const DeviceID& other) const { return text_ == other.text_ ? 0 : view().compare(other.view()); }
    int compare(std::string_view other) const { return view().compare(other); }

    // Equal texts share one copy, so equality is the pointer's.
    friend bool operator==(const DeviceID& a, const DeviceID& b) { return a.text_ == b.text_; }
    friend bool operator==(const DeviceID& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const DeviceID& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const DeviceID& a, const char* b) { return a.view() == b; }
    friend std::strong_ordering operator<=>(const DeviceID& a, const DeviceID& b) {
        const int compared = a.compare(b);
        return compared < 0 ? std::strong_ordering::less
                            : (compared > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

    // The shared copy's address: stable for the process, equal exactly for equal texts.
    std::size_t hash() const { return std::hash<const void*>()(text_); }

private:
    const std::string* text_ = nullptr;  // nullptr for the empty text
};

std::ostream& operator<<(std::ostream& stream, const DeviceID& id);

}  // namespace quillary::catalog

template <>
struct std::hash<quillary::catalog::DeviceID> {
    std::size_t operator()(const quillary::catalog::DeviceID& id) const noexcept { return id.hash(); }
};

namespace quillary::json {
template <>
struct Codec<catalog::DeviceID, void> {
    static catalog::DeviceID decode(const Json& value);
    static Json encode(const catalog::DeviceID& value);
};
}  // namespace quillary::json
