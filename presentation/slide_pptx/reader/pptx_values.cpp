/*
 * Turns attribute text into numbers, lengths, fractions and switches, giving an absent value
 * instead of throwing when the text cannot be read. Integers go through parseInteger, while the
 * unit conversions run through divided, which parses, rejects infinities and NaN, divides and
 * checks again. Number parsing demands that the whole text be used, so trailing units or spaces
 * make a value absent. The one piece of shared state is the C locale, made on first use.
 */
#include "presentation/slide_pptx/reader/pptx_values.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "presentation/slide_pptx/reader/pptx_reader_detail.h"

namespace quillary::slides::pptx {

namespace {

// Made once and kept for the life of the process. Passing it to strtod_l keeps "1.5" readable when
// the process locale writes decimals with a comma.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::optional<double> finite(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<double> divided(std::optional<std::string_view> text, double divisor) {
    if (!text) return std::nullopt;
    auto value = parseFiniteDecimal(*text);
    if (!value) return std::nullopt;
    return finite(*value / divisor);
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char first = text.front();
    // strtod skips leading white space and reads hexadecimal numbers; markup numbers have neither.
    if (first == ' ' || first == '\t' || first == '\n' || first == '\r' || first == '\v' || first == '\f')
        return std::nullopt;
    // The sign is set aside for this test so that "-0x10" is refused like "0x10".
    std::string_view magnitude = text;
    if (first == '+' || first == '-') magnitude.remove_prefix(1);
    if (magnitude.size() >= 2 && magnitude[0] == '0' && (magnitude[1] == 'x' || magnitude[1] == 'X'))
        return std::nullopt;
    const std::string copy(text);  // strtod needs a terminated string; an embedded NUL stops it short
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    // "12pt" stops at the "p" and is refused; "1e400" is used up whole and returns infinity, which
    // parseFiniteDecimal then drops.
    if (end != copy.c_str() + copy.size() || end == copy.c_str()) return std::nullopt;
    return value;
}

std::optional<double> parseFiniteDecimal(std::string_view text) { return finite(parseDecimal(text)); }

std::optional<std::int64_t> parseInteger(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // from_chars accepts a minus sign itself, so without this check "+-5" would pass as -5.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with the sign so that the most negative value fits.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseUnsigned32(std::optional<std::string_view> text) {
    const auto value = parseInteger(text);
    // Compared in 64 bits before narrowing; 4294967296 would otherwise wrap to 0.
    if (!value || *value < 0 || *value > 4'294'967'295) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<double> emuToPoints(std::optional<std::string_view> text) { return divided(text, kEMUPerPoint); }

std::optional<double> angleToDegrees(std::optional<std::string_view> text) {
    return divided(text, kAngleUnitsPerDegree);
}

std::optional<double> hundredthsToPoints(std::optional<std::string_view> text) {
    return divided(text, kHundredthsPerPoint);
}

std::optional<double> percentageToFraction(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    // "90%" becomes 90 / 100 = 0.9; a lone "%" leaves an empty text, which is absent.
    if (text->ends_with('%')) return divided(text->substr(0, text->size() - 1), 100);
    return divided(text, kPercentageUnits);
}

// Matching is exact, so "yes" and "TRUE" are off here but on in onUnlessCleared.
std::optional<bool> onOnlyWhenSet(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return *text == "1" || *text == "true" || *text == "on";
}

std::optional<bool> onUnlessCleared(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return !(*text == "0" || *text == "false" || *text == "off");
}

// With none of the four attributes the result is absent; with at least one, a missing or
// unreadable side takes its default. A lone top of "0" gives top 0, left 7.2, bottom 3.6 and right
// 7.2 points.
std::optional<Insets> readInsets(const MarkupNode& node, std::string_view left, std::string_view top,
                                 std::string_view right, std::string_view bottom) {
    if (!node.attribute(left) && !node.attribute(top) && !node.attribute(right) && !node.attribute(bottom))
        return std::nullopt;
    constexpr double kHorizontal = 91'440 / kEMUPerPoint;  // 7.2 points
    constexpr double kVertical = 45'720 / kEMUPerPoint;    // 3.6 points
    // Insets is filled as top, left, bottom, right, which differs from the parameter order.
    return Insets{emuToPoints(node.attribute(top)).value_or(kVertical),
                  emuToPoints(node.attribute(left)).value_or(kHorizontal),
                  emuToPoints(node.attribute(bottom)).value_or(kVertical),
                  emuToPoints(node.attribute(right)).value_or(kHorizontal)};
}

}  // namespace quillary::slides::pptx
