/*
 * Turns live widgets and texture lists into page images, and reads a page's margin colour from its
 * corner pixel. The widget capture records drawing commands into a snapshot, has the window's own
 * renderer turn the resulting node into a texture and passes that to pageImageOf, as the texture
 * picker does with its choice. Failures come back as an empty result, so callers must check for
 * one.
 */
#include "app/page_turn/page_capture.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widget.h>
#include <gtkmm/widgetpaintable.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/page_turn/page_textures.h"

namespace quillary::page_turn {

namespace {

// Restores the widget's opacity however the capture ends.
class FullOpacity {
public:
    explicit FullOpacity(Gtk::Widget& widget) : widget_(widget), opacity_(widget.get_opacity()) {
        if (opacity_ != 1) widget_.set_opacity(1);
    }
    ~FullOpacity() {
        if (opacity_ != 1) widget_.set_opacity(opacity_);
    }
    FullOpacity(const FullOpacity&) = delete;
    FullOpacity& operator=(const FullOpacity&) = delete;

private:
    Gtk::Widget& widget_;
    double opacity_;
};

// Holds the one reference gtk_snapshot_to_node hands over, so that each return after it releases
// the node.
struct RenderNodeOwner {
    GskRenderNode* node = nullptr;
    ~RenderNodeOwner() {
        if (node) gsk_render_node_unref(node);
    }
};

}  // namespace

SharedPageImage snapshotImage(Gtk::Widget& widget) {
    const int width = widget.get_width();
    const int height = widget.get_height();
    if (width <= 0 || height <= 0) return nullptr;
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!renderer) return nullptr;
    const int scale = std::max(widget.get_scale_factor(), 1);
    // Widened before multiplying, so that the product is not computed in int where long is wider.
    if (static_cast<long>(width) * scale > ImageSurface::maximumEdge ||
        static_cast<long>(height) * scale > ImageSurface::maximumEdge) {
        return nullptr;
    }

    // Must come before the drawing below, which takes in the widget's current opacity; the old
    // value returns when the function ends.
    FullOpacity opaque(widget);
    auto snapshot = Gtk::Snapshot::create();
    // Set before anything is drawn, so that layout units become device pixels: 300 × 400 at scale
    // 2 renders as 600 × 800.
    gtk_snapshot_scale(snapshot->gobj(), static_cast<float>(scale), static_cast<float>(scale));
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
    if (Gtk::Widget* parent = widget.get_parent()) {
        // Drawn afresh through the parent, so that the widget's own opacity of this moment (1)
        // applies: the node its last frame left holds the opacity it had then, and none at all
        // once that opacity changed.
        if (!gtk_widget_compute_bounds(widget.gobj(), parent->gobj(), &bounds)) return nullptr;
        gtk_widget_snapshot_child(parent->gobj(), widget.gobj(), snapshot->gobj());
    } else {
        // A window of its own: what its last frame drew.
        Gtk::WidgetPaintable::create(widget)->snapshot(snapshot, width, height);
    }
    RenderNodeOwner node{gtk_snapshot_to_node(snapshot->gobj())};
    if (!node.node) return nullptr;
    graphene_rect_t viewport;
    // The child was drawn at its place in the parent, so the viewport starts there: a widget at
    // (10, 20) with scale 2 is cut out from (20, 40). Without a parent the origin stays 0, 0.
    graphene_rect_init(&viewport, bounds.origin.x * scale, bounds.origin.y * scale, static_cast<float>(width * scale),
                       static_cast<float>(height * scale));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node.node, &viewport);
    if (!texture) return nullptr;
    // The wrapper takes over the reference the renderer returned, so nothing is released here.
    return pageImageOf(Glib::wrap(texture));
}

SharedPageImage largestBitmapCGImage(const std::vector<Glib::RefPtr<Gdk::Texture>>& textures) {
    const Glib::RefPtr<Gdk::Texture>* widest = nullptr;
    for (const auto& texture : textures) {
        // Null entries are skipped, and the strict comparison keeps the earlier of equals: of
        // widths 100, 300, 300 the second entry wins.
        if (texture && (!widest || texture->get_width() > (*widest)->get_width())) widest = &texture;
    }
    return widest ? pageImageOf(*widest) : nullptr;
}

std::optional<GraphicsColor> cornerPixelColor(const SharedPageImage& image) {
    if (!image) return std::nullopt;
    SharedPageImage corner = image->cropped({0, 0, 1, 1});
    if (!corner) return std::nullopt;
    cairo_surface_t* bitmap = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    if (cairo_surface_status(bitmap) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(bitmap);
        return std::nullopt;
    }
    std::uint8_t* data = cairo_image_surface_get_data(bitmap);
    std::fill(data, data + 4, std::uint8_t{0});
    cairo_surface_mark_dirty(bitmap);
    cairo_t* context = cairo_create(bitmap);
    cairo_set_source_surface(context, corner->cairoSurface(), 0, 0);
    cairo_paint(context);
    const bool drawn = cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(context);
    // Cairo must finish its drawing before the bytes are read directly.
    cairo_surface_flush(bitmap);
    std::uint32_t rgb = 0;
    std::memcpy(&rgb, data, 4);
    cairo_surface_destroy(bitmap);
    if (!drawn) return std::nullopt;
    // RGB24 is a native-endian 32-bit word with red in bits 16 to 23, so shifts work on either
    // byte order: 0x00FF8000 gives 1, about 0.5 and 0.
    auto component = [&](int shift) { return static_cast<double>((rgb >> shift) & 0xFF) / 255; };
    return GraphicsColor{component(16), component(8), component(0), 1};
}

}  // namespace quillary::page_turn
