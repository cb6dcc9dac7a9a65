#pragma once

// How PPTX markup writes numbers, units and switches, read one way everywhere in the reader.
// Numbers are the whole attribute text in the C locale; lengths are EMU, angles 60,000ths of a
// degree, font sizes and point spacings hundredths of a point, percentages thousandths of a
// percent or a number with a trailing "%".

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillary::slides::pptx {

inline constexpr double kEMUPerPoint = 12'700;
inline constexpr double kAngleUnitsPerDegree = 60'000;
inline constexpr double kHundredthsPerPoint = 100;
inline constexpr double kPercentageUnits = 100'000;

// The whole text as the C locale's string-to-double conversion reads it: an optional sign,
// digits with an optional fraction and exponent, or "inf"/"nan". Leading white space and
// hexadecimal numbers are refused. The result may be infinite or NaN.
std::optional<double> parseDecimal(std::string_view text);
// parseDecimal, absent when the result is not finite.
std::optional<double> parseFiniteDecimal(std::string_view text);
// A signed decimal integer: an optional "+" or "-" and digits only, within 64 bits.
std::optional<std::int64_t> parseInteger(std::optional<std::string_view> text);
// An unsigned 32-bit decimal integer (element ids, times in milliseconds, comment ids): digits
// with an optional sign, 0 to 4,294,967,295; a minus sign passes only with the value zero.
std::optional<std::uint32_t> parseUnsigned32(std::optional<std::string_view> text);

// The unit conversions. Each is absent for a missing text, one that does not parse, and a
// result that is not finite (the model's values are always finite).
std::optional<double> emuToPoints(std::optional<std::string_view> text);
std::optional<double> angleToDegrees(std::optional<std::string_view> text);
std::optional<double> hundredthsToPoints(std::optional<std::string_view> text);
// "50%" and "50000" are both 0.5.
std::optional<double> percentageToFraction(std::optional<std::string_view> text);

// "txBox", "flipH", "flipV", "hMerge", "vMerge": on only for "1", "true" or "on".
std::optional<bool> onOnlyWhenSet(std::optional<std::string_view> text);
// "b", "i", "stroke", "extrusionOk", "rotWithShape" and the DrawingML and chart booleans: off
// only for "0", "false" or "off", on for any other text.
std::optional<bool> onUnlessCleared(std::optional<std::string_view> text);

}  // namespace quillary::slides::pptx
