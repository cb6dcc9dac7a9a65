#pragma once

// Drawing the text of one node into its text box. The caller has set up the node's coordinates
// (mirroring and text scale included) so that the box lies at the origin with y growing
// downwards; only the box's width and height are used.
//
// The text is built once (text_building.h) and drawn from that layout, so what the fitting
// policies measured is what is drawn. The block of lines is as tall as the layout's suggested
// height rounded up to a whole point, plus 1; it is placed inside the box minus its insets,
// anchored at the top, middle ("ctr") or bottom ("b"), and clipped to that inner area as the
// text's overflow settings say (absent: clipped both ways, and a block taller than the area
// starts at its top). Unwrapped lines keep their alignment within the inner area even when they
// are wider than it: a right-aligned line then runs out on the left.
//
// Nothing here throws but std::bad_alloc; the context's state is as it was afterwards.

#include <string_view>
#include <vector>

#include "platform/graphics/graphics_context.h"
#include "platform/text/font_catalog.h"
#include "presentation/presentation_model/layout_text.h"
#include "presentation/presentation_model/layout_values.h"
#include "presentation/presentation_rendering/render_notice.h"

namespace quillary::layout {

// Draws `text` in the box and returns the notices of the text building followed by those of the
// drawing: insets that leave no area (in each direction where they do, both shrink in proportion
// until they take half of the box, and the text is drawn there), a box without area (nothing
// drawn), a vertical ellipsis (drawn clipped), text running out of a clipped inner area by more
// than 1 point.
//
// Turned text (`turn`) is set in the box turned with it, insets included: the frame is the box
// with its sides swapped, placed by a quarter turn about the box.
std::vector<RenderNotice> drawTextFrame(const LayoutText& text, GraphicsContext& context, std::string_view elementID,
                                        const LayoutSize& box, const FontCatalog& catalog = FontCatalog::shared());

// The box the text is set in: the box itself, or its sides swapped for turned text.
LayoutSize textFrameBox(const LayoutText& text, const LayoutSize& box);

}  // namespace quillary::layout
