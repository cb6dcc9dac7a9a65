/*
 * Converts between page images and GDK textures: textureOf wraps an image's own pixels and tags
 * the texture with that image, and pageImageOf returns the tagged image or else downloads the
 * pixels into a new surface.
 */
#include "app/page_turn/page_textures.h"

#include <cairo.h>
#include <gdk/gdk.h>

namespace quillary::page_turn {

namespace {

// The image a texture of textureOf stands for, so that the way back answers the same object.
constexpr const char* pageImageKey = "quillary-page-image";

void releasePageImage(gpointer image) { delete static_cast<SharedPageImage*>(image); }

}  // namespace

Glib::RefPtr<Gdk::Texture> textureOf(const SharedPageImage& image) {
    if (!image) return {};
    // The last row counts only its pixels, four bytes each, not its padding: 10 by 3 pixels with a
    // stride of 48 give 2 * 48 + 40 = 136 bytes.
    const gsize size = static_cast<gsize>(image->height() - 1) * static_cast<gsize>(image->stride()) +
                       static_cast<gsize>(image->width()) * 4;
    // The bytes own a heap copy of the shared pointer, so the pixels outlive the caller's
    // reference.
    GBytes* bytes = g_bytes_new_with_free_func(image->data(), size, releasePageImage, new SharedPageImage(image));
    // GDK's default memory format is cairo's ARGB32: premultiplied, native-endian words.
    GdkTexture* texture = gdk_memory_texture_new(image->width(), image->height(), GDK_MEMORY_DEFAULT, bytes,
                                                 static_cast<gsize>(image->stride()));
    g_bytes_unref(bytes);
    g_object_set_data_full(G_OBJECT(texture), pageImageKey, new SharedPageImage(image), releasePageImage);
    return Glib::wrap(texture);
}

SharedPageImage pageImageOf(const Glib::RefPtr<Gdk::Texture>& texture) {
    if (!texture) return nullptr;
    if (auto* own = static_cast<SharedPageImage*>(g_object_get_data(G_OBJECT(texture->gobj()), pageImageKey))) {
        return *own;
    }
    std::optional<ImageSurface> surface = ImageSurface::tryCreate(texture->get_width(), texture->get_height());
    if (!surface) return nullptr;
    gdk_texture_download(texture->gobj(), surface->data(), static_cast<gsize>(surface->stride()));
    // Cairo has to be told of pixels written without it.
    cairo_surface_mark_dirty(surface->cairoSurface());
    return PageImage::adopt(std::move(*surface));
}

}  // namespace quillary::page_turn
