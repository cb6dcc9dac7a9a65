#pragma once

// Decoded pictures as cairo image surfaces for the pages we draw (slides, Word pages), and JPEG
// files handed to cairo as they are, so that PDF output embeds the file instead of its pixels.

#include <memory>

#include "base/bytes.h"
#include "platform/graphics/image_surface.h"
#include "platform/image/image.h"

namespace quillary::layout {

// The image as premultiplied ARGB pixels; nothing when it has no pixels, an edge beyond
// ImageSurface::maximumEdge or bands other than 3 or 4. Throws std::bad_alloc.
std::shared_ptr<const ImageSurface> pictureSurface(const Image& image);

// True for a JPEG file whose own data a PDF may carry in place of `decoded` pixels: not shrunk,
// 8-bit baseline or progressive, grey or RGB, upright, without a colour profile (the decode turns
// profiles into sRGB, a PDF reader would not), so that both show the same picture.
bool jpegKeepsItsPixels(ByteView data, PixelSize decoded);

// Hands the JPEG file to cairo with the surface decoded from it: PDF output then embeds the file
// (once per document, whatever the number of surfaces decoded from it) instead of deflated
// pixels. Bitmaps ignore it. False when cairo could not take it, which leaves the surface in error.
bool keepJPEGData(const ImageSurface& surface, ByteView data);

}  // namespace quillary::layout
