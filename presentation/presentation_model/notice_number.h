#pragma once

// Numbers written into notice texts and labels of the presentation engine: the shortest decimal
// text that reads back to the same double, always with a digit after the point ("120.0", "0.5",
// "-0.0"). Outside the plain range of base's json::formatNumber (below 1e-6 or from 1e21 on) the
// exponent form keeps that layout with a point in the mantissa ("1.0e+21", "1.0e-7", "2.5e-8").
// Values that are not finite read "nan", "inf" and "-inf".

#include <string>

namespace quillary::layout {

std::string noticeNumber(double value);

}  // namespace quillary::layout
