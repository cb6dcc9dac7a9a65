#pragma once

// Layout values in the drawing layer's terms.

#include <span>

#include "platform/graphics/graphics_path.h"
#include "platform/graphics/graphics_types.h"
#include "presentation/presentation_model/layout_path.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

// The commands as a drawable path, in their own coordinates (quadratics become cubics).
GraphicsPath graphicsPath(std::span<const LayoutPathCommand> commands);

inline AffineTransform affineTransform(const LayoutTransform& t) { return {t.a, t.b, t.c, t.d, t.tx, t.ty}; }
inline LayoutTransform layoutTransform(const AffineTransform& t) { return {t.a, t.b, t.c, t.d, t.tx, t.ty}; }

inline GraphicsPoint graphicsPoint(const LayoutPoint& p) { return {p.x, p.y}; }

}  // namespace quillary::layout
