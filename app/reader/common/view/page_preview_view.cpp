#include "app/reader/common/view/page_preview_view.h"

#include <adwaita.h>
#include <gdkmm/texture.h>
#include <gtkmm/snapshot.h>

#include "app/widgets/cover_texture.h"

namespace quillary::reader {

Glib::RefPtr<Gdk::Texture> PreviewTexture::of(const std::optional<Image>& image) {
    if (!image) {
        source_ = nullptr;
        texture_.reset();
        return texture_;
    }
    if (image->vipsImage() != source_ || !texture_) {
        source_ = image->vipsImage();
        texture_ = Glib::wrap(shell::makeCoverTexture(*image));
    }
    return texture_;
}

graphene_rect_t pagePreviewFrame(const graphene_rect_t& box) {
    const float width = box.size.width;
    const float height = box.size.height;
    if (width <= 0 || height <= 0) return GRAPHENE_RECT_INIT(box.origin.x, box.origin.y, 0, 0);
    const float aspect = static_cast<float>(PagePreview::aspectRatio);
    const float fittedWidth = std::min(width, height * aspect);
    const float fittedHeight = fittedWidth / aspect;
    return GRAPHENE_RECT_INIT(box.origin.x + (width - fittedWidth) / 2, box.origin.y + (height - fittedHeight) / 2,
                              fittedWidth, fittedHeight);
}

void drawPagePreview(const Glib::RefPtr<Gtk::Snapshot>& snapshot, Gtk::Widget& widget, const graphene_rect_t& box,
                     const Glib::RefPtr<Gdk::Texture>& texture) {
    const graphene_rect_t page = pagePreviewFrame(box);
    if (page.size.width <= 0) return;
    const bool dark = adw_style_manager_get_dark(adw_style_manager_get_default());
    const float shade = dark ? 0.14f : 0.98f;
    const GdkRGBA background{shade, shade, shade, 1};
    gtk_snapshot_append_color(snapshot->gobj(), &background, &page);
    if (texture) {
        // Scaled to fit inside the page, centred.
        const float scale = std::min(page.size.width / static_cast<float>(texture->get_width()),
                                     page.size.height / static_cast<float>(texture->get_height()));
        const float w = static_cast<float>(texture->get_width()) * scale;
        const float h = static_cast<float>(texture->get_height()) * scale;
        const graphene_rect_t fitted = GRAPHENE_RECT_INIT(page.origin.x + (page.size.width - w) / 2,
                                                          page.origin.y + (page.size.height - h) / 2, w, h);
        gtk_snapshot_append_texture(snapshot->gobj(), texture->gobj(), &fitted);
    }
    // The quaternary label colour: the foreground at a fifth.
    GdkRGBA outline;
    gtk_style_context_get_color(gtk_widget_get_style_context(widget.gobj()), &outline);
    outline.alpha = 0.2f;
    const float line = static_cast<float>(PagePreview::outlineWidth);
    GskRoundedRect rounded;
    gsk_rounded_rect_init_from_rect(&rounded, &page, 0);
    const float widths[4] = {line, line, line, line};
    const GdkRGBA colours[4] = {outline, outline, outline, outline};
    gtk_snapshot_append_border(snapshot->gobj(), &rounded, widths, colours);
}

PagePreviewView::PagePreviewView(PagePreviewSource source, Executor& main) : model_(std::move(source), main) {
    set_name("pagePreview");
    model_.setImageChanged([this] { queue_draw(); });
}

PagePreviewView::~PagePreviewView() { model_.setImageChanged(nullptr); }

void PagePreviewView::update(PagePreview::Values values) {
    model_.update(std::move(values));
    queue_draw();
}

void PagePreviewView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const graphene_rect_t box =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    drawPagePreview(snapshot, *this, box, texture_.of(model_.image()));
}

void PagePreviewView::on_map() {
    Gtk::Widget::on_map();
    model_.setOnScreen(true);
}

void PagePreviewView::on_unmap() {
    model_.setOnScreen(false);
    Gtk::Widget::on_unmap();
}

}  // namespace quillary::reader
