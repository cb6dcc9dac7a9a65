#pragma once

// The one way the renderer turns colours into device colours: sRGB, every value taken as it is
// (no clamping, no conversion; cairo clamps when it draws).

#include "platform/graphics/graphics_types.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

inline GraphicsColor srgbColor(double red, double green, double blue, double alpha) {
    return GraphicsColor{red, green, blue, alpha};
}

inline GraphicsColor srgbColor(const LayoutColor& color) {
    return srgbColor(color.red, color.green, color.blue, color.alpha);
}

}  // namespace quillary::layout
