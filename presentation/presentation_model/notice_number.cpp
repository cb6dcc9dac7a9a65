/*
 * Turns a double into notice text by patching the output of json::formatNumber, with fixed words
 * for values it gives no text for.
 */
#include "presentation/presentation_model/notice_number.h"

#include <cmath>

#include "base/json.h"

namespace quillary::layout {

std::string noticeNumber(double value) {
    auto text = json::formatNumber(value);
    if (!text) {
        if (std::isnan(value)) return "nan";
        return value < 0 ? "-inf" : "inf";
    }
    std::size_t exponent = text->find('e');
    std::size_t mantissaEnd = exponent == std::string::npos ? text->size() : exponent;
    // A missing point gives npos, which also counts as past the mantissa: "1e+21" becomes
    // "1.0e+21".
    if (text->find('.') >= mantissaEnd) text->insert(mantissaEnd, ".0");
    return *text;
}

}  // namespace quillary::layout
