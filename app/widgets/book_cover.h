#pragma once

// The cover of one book over its model (app/widgets/model/cover_loading.h), loaded while on screen.

#include <cstdint>
#include <optional>
#include <string>

#include <gdk/gdk.h>
#include <gtkmm/widget.h>

#include "app/widgets/book_cover_content.h"
#include "app/widgets/model/cover_loading.h"

namespace quillary::shell {

class CoverViewGate;

// The cover of one book: the cached image or its own last loaded one, loaded while on screen.
// Inside a scrolled view, a load starts once the cover has been in the view's visible area for
// two frames in a row, so that covers scrolled past, or kept by a list just outside what it
// shows, are never read or decoded. Leaving the screen cancels the load.
class BookCover : public Gtk::Widget {
public:
    BookCover(catalog::Book book, CoverSource& source, std::int64_t generation, bool showsThickness, double maxPixel,
              Executor& main);
    ~BookCover() override;

    BookCoverModel& model() { return model_; }
    BookCoverContent& content() { return content_; }
    void update(catalog::Book book, std::int64_t generation);

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void on_map() override;
    void on_unmap() override;

private:
    friend class CoverViewGate;
    void refresh();

    BookCoverModel model_;
    Executor& main_;
    BookCoverContent content_;
    GdkTexture* texture_ = nullptr;
    std::optional<std::string> textureOf_;  // the vips image the texture was made from
    const void* textureSource_ = nullptr;
    CoverViewGate* gate_ = nullptr;  // while waiting to be in view
    int framesInView_ = 0;
};

}  // namespace quillary::shell
