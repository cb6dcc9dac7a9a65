#pragma once

// Character formatting laid over inherited formatting, shared by the text builder and the
// inheritance resolver.

#include "presentation/slide_core/model/model_text.h"

namespace quillary::layout {

// Every field `overlay` sets replaces the one of `base`: family, size, east Asian and
// complex-script family, bold, italic, underline, colour and language. The base keeps its
// supplemental families (they come from themes only).
void overlayTextStyle(const slides::TextStyle& overlay, slides::TextStyle& base);

}  // namespace quillary::layout
