#pragma once

// Page thumbnails on screen over reader::PagePreview (app/reader/common/page_preview.h): the blank
// page of aspect 0.72 in the window's background colour, the preview scaled to fit over it once
// it comes, and a 1-point outline. PagePreviewView is one thumbnail as a widget; the preview strip
// draws many with drawPagePreview. Main thread.

#include <graphene.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widget.h>

#include <memory>

#include "app/reader/common/page_preview.h"

namespace quillary::reader {

// The texture of a thumbnail's image, made once per image.
class PreviewTexture {
public:
    Glib::RefPtr<Gdk::Texture> of(const std::optional<Image>& image);

private:
    const void* source_ = nullptr;
    Glib::RefPtr<Gdk::Texture> texture_;
};

// The page fitted into `box` at the thumbnail's aspect, centred.
graphene_rect_t pagePreviewFrame(const graphene_rect_t& box);

// Draws the page into `box`: background, the image when there is one, the outline.
void drawPagePreview(const Glib::RefPtr<Gtk::Snapshot>& snapshot, Gtk::Widget& widget, const graphene_rect_t& box,
                     const Glib::RefPtr<Gdk::Texture>& texture);

class PagePreviewView : public Gtk::Widget {
public:
    PagePreviewView(PagePreviewSource source, Executor& main);
    ~PagePreviewView() override;

    PagePreview& model() { return model_; }
    void update(PagePreview::Values values);

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void on_map() override;
    void on_unmap() override;

private:
    PagePreview model_;
    PreviewTexture texture_;
};

}  // namespace quillary::reader
