#include "core/catalog/hex_color.h"

#include <string>

#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<IconColor> parseHexColor(std::string_view text) {
    std::string trimmed = trimmingWhitespaceAndNewlines(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    if (digits.size() != 6) return std::nullopt;
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        int high = hexDigit(digits[static_cast<std::size_t>(2 * i)]);
        int low = hexDigit(digits[static_cast<std::size_t>(2 * i + 1)]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = high * 16 + low;
    }
    return IconColor(bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0);
}

}  // namespace quillary::catalog
