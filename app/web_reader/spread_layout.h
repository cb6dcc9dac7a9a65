#pragma once

// The geometry and composition of a web spread: where one or two pages of an aspect ratio sit in
// a rectangle, how dense their images are there, and one image of the whole spread made from the
// page images. The live spread container, the composed spread and the neighbour previews all
// place pages by spreadPageFrames. No display needed.

#include <vector>

#include "platform/graphics/graphics_types.h"
#include "core/catalog/publication_page.h"
#include "platform/graphics/page_image.h"

namespace quillary::web_reader {

// A web page without a fixed layout: the paper of the pagination script.
inline constexpr double webPageAspect = 600.0 / 830.0;

// The aspect of a spread of `pages`: the first page's fixed layout, or webPageAspect without one
// (or for a box that is not positive and finite).
double spreadAspect(const std::vector<catalog::PublicationPage>& pages);

// The frames of `count` pages of `aspect` (width / height) in a rectangle of `size` at the
// origin: the largest block of columns (two with `spread`, else one a page) that fits, centred;
// page i in column i, or a lone page of a spread in the right-hand column with
// `singleOnTrailing`. None for a count below 1, an aspect or size that is not positive and
// finite.
std::vector<GraphicsRect> spreadPageFrames(GraphicsSize size, int count, bool spread, bool singleOnTrailing,
                                           double aspect = webPageAspect);

// For each image and its frame: the image's pixel width over the frame's width (at least 1).
// Pairs past the shorter list are left out; a null image counts 0.
std::vector<double> pageImageScales(const std::vector<SharedPageImage>& images,
                                    const std::vector<GraphicsRect>& frames);

// One image of the spread: a bitmap of `size` at the densest page's scale, filled with the first
// image's top-left colour (white without one), each image stretched into its frame. None without
// images, for a size that is not positive, or when the bitmap cannot be made (an edge beyond
// ImageSurface::maximumEdge, no memory).
SharedPageImage composeSpreadImage(const std::vector<SharedPageImage>& images, bool spread, bool singleOnTrailing,
                                   GraphicsSize size, double aspect = webPageAspect);

}  // namespace quillary::web_reader
