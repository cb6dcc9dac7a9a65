/*
 * Turns model numbers into the integer text that PPTX attributes take. The unit helpers differ
 * only in their scale and go through scaledIntegerText, which multiplies before rounding, so
 * fractions of a point survive: 1.5 points give 19050 EMU.
 */
#include "presentation/slide_pptx/writer/writer_units.h"

#include <cmath>

#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

std::int64_t roundedHalfAwayFromZero(double value) {
    // Adding a plain 0.5 would be wrong just below one half, where the sum itself rounds up to 1.
    const double rounded = std::trunc(value + std::copysign(0.49999999999999994, value));
    // 2^63 is exact as a double; anything at or beyond it (or NaN) has no int64 form.
    constexpr double limit = 9'223'372'036'854'775'808.0;
    // The lower bound is inclusive because -2^63 fits an int64. The check must precede the cast,
    // which is undefined for values out of range.
    if (!(rounded >= -limit && rounded < limit)) throw SlideError::invalidModel("非有限・範囲外・負の寸法");
    return static_cast<std::int64_t>(rounded);
}

std::string scaledIntegerText(double value, double scale) {
    return std::to_string(roundedHalfAwayFromZero(value * scale));
}

std::string emuText(double points) { return scaledIntegerText(points, kWriterEMUPerPoint); }

std::string angleText(double degrees) { return scaledIntegerText(degrees, kWriterAngleUnitsPerDegree); }

std::string hundredthsText(double points) { return scaledIntegerText(points, kWriterHundredthsPerPoint); }

}  // namespace quillary::slides
