#pragma once

// Page images and GDK textures, both ways: a page image becomes a texture for drawing (its pixels
// shared, not copied), and a texture, such as a web view's snapshot, becomes a page image. The
// textures come in gtkmm's wrappers, so gtkmm is started first (ui::initialize does).

#include <gdkmm/texture.h>

#include "platform/graphics/page_image.h"

namespace quillary::page_turn {

// A memory texture over the image's own pixels, which stay alive as long as the texture does.
// Null for a null image.
Glib::RefPtr<Gdk::Texture> textureOf(const SharedPageImage& image);

// The texture's pixels as a page image; a texture made by textureOf gives back its very image.
// None for a null texture, or when the bitmap cannot be made (an edge beyond
// ImageSurface::maximumEdge, or no memory for it).
SharedPageImage pageImageOf(const Glib::RefPtr<Gdk::Texture>& texture);

}  // namespace quillary::page_turn
