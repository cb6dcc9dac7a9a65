#pragma once

// What the image layer's sources share about libvips. Not for callers outside platform/image.

#include <vips/vips.h>

#include <memory>
#include <optional>

#include "base/bytes.h"
#include "platform/image/image.h"

namespace quillary::vips_support {

using ImagePointer = std::shared_ptr<VipsImage>;

// Starts libvips once per process with its operation cache off and untrusted loaders blocked.
void initialize();
void clearError();
// The type of the loader libvips would use, when it is one of ours.
std::optional<ImageFileType> loaderType(ByteView data);
// Holds one reference.
ImagePointer owned(VipsImage* image);
// Takes one reference of `input`; 8-bit sRGB with 3 or 4 bands, in memory.
std::optional<Image> normalized(VipsImage* input);

}  // namespace quillary::vips_support
