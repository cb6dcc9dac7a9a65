#pragma once

// How the writer turns model numbers into PPTX integers. Every unit goes through one rounding
// (half away from zero) and one decimal form (no grouping, "-" when negative), so lengths,
// angles, font sizes and spacings agree on ties and on the text they produce.

#include <cstdint>
#include <string>

namespace quillary::slides {

inline constexpr double kWriterEMUPerPoint = 12'700;
inline constexpr double kWriterAngleUnitsPerDegree = 60'000;
inline constexpr double kWriterHundredthsPerPoint = 100;
inline constexpr double kWriterPercentageUnits = 100'000;

// `value` rounded half away from zero: 0.49999999999999994 (the largest double below one half)
// is added with the value's sign and the sum truncated, so 2.5 gives 3, -2.5 gives -3 and
// 0.49999999999999994 stays 0. A value that is not finite or does not fit 64 bits fails with
// invalidModel("非有限・範囲外・負の寸法"); validation keeps model values far inside that range.
std::int64_t roundedHalfAwayFromZero(double value);

// The decimal text of `value` × `scale`, rounded as above.
std::string scaledIntegerText(double value, double scale);

// Points as EMU text ("914400" for 72).
std::string emuText(double points);
// Degrees as 60,000ths of a degree.
std::string angleText(double degrees);
// Points as hundredths of a point (font sizes).
std::string hundredthsText(double points);

}  // namespace quillary::slides
