#pragma once

// The blur shadows are cast with: cairo has none of its own.

#include <cstdint>

namespace quillary::layout {

// Blurs an 8-bit alpha plane in place: three box blurs each way approximating a Gaussian of
// standard deviation radius / 2, so that the blur reaches about `radius` pixels. Pixels outside
// the plane count as transparent. The cost does not grow with the radius. A radius that is not
// positive and finite changes nothing.
void blurAlphaPlane(std::uint8_t* data, int width, int height, int stride, double radius);

}  // namespace quillary::layout
