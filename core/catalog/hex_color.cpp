/*
 * Parses six hexadecimal digits into a colour, one pair for each component, and gives nullopt for
 * text that does not fit.
 */
#include "core/catalog/hex_color.h"

#include <string>

#include "base/hex.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

std::optional<IconColor> parseHexColor(std::string_view text) {
    std::string trimmed = trimmingWhitespaceAndNewlines(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    // The loop reads digits 0 to 5, so the length must be settled first.
    if (digits.size() != 6) return std::nullopt;
    int bytes[3];
    for (std::size_t i = 0; i < 3; ++i) {
        std::optional<std::uint8_t> byte = hex::decodeByte(digits[2 * i], digits[2 * i + 1]);
        if (!byte) return std::nullopt;
        bytes[i] = *byte;
    }
    // "#FF8000" gives 1, about 0.502 and 0.
    return IconColor(bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0);
}

}  // namespace quillary::catalog
