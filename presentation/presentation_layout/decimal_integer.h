#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quillary::layout {

// A decimal integer as the package writes style indices and counts: an optional sign and
// digits only, within 64 bits. Anything else (spaces, a fraction, overflow) is no number.
inline std::optional<std::int64_t> strictDecimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

}  // namespace quillary::layout
