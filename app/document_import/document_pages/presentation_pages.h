#pragma once

// The presentation path of DocumentPages: a PPTX or PPTM file laid out by the layout engine and
// drawn by the slide renderer, as PDF pages or a cover picture. These run where they are awaited;
// DocumentPages moves them onto the shared pool.

#include <filesystem>

#include "base/async/task.h"
#include "base/bytes.h"
#include "presentation/presentation_model/layout_values.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::document_import {

// The outlined PDF of DocumentPages::render.
Task<Bytes> renderPresentationPages(std::filesystem::path source, layout::TextLayoutPolicy policy);
// The PNG of DocumentPages::coverPNG.
Task<Bytes> drawPresentationCover(std::filesystem::path source, layout::TextLayoutPolicy policy);

// Pixels a point that give a slide of `size` DocumentPages::coverEdgePixels on its longer edge,
// never one pixel more through rounding; NaN for a size that is not finite and positive.
double presentationCoverScale(layout::LayoutSize size);

}  // namespace quillary::document_import
