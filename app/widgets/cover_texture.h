#pragma once

// A decoded cover as a GTK texture. The decoded pixels are wrapped into a GdkMemoryTexture on the
// main thread; nothing else of a load runs there.

#include <gdk/gdk.h>

#include "platform/image/image.h"

namespace quillary::shell {

// A cover image as a texture: the image's pixels copied once into a GdkMemoryTexture.
GdkTexture* makeCoverTexture(const Image& image);

}  // namespace quillary::shell
