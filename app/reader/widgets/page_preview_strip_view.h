#pragma once

// The preview strip under the reader over PagePreviewStripModel: the step buttons at the ends,
// the track of sampled thumbnails with the marker of the current page ("pagePreviewTrack", an
// accessible slider "Page Navigation" whose value is the "Page … of …" line), and that line
// below ("pagePreviewPosition"). A drag on the track (a press counts) scrubs. Main thread.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>
#include <vector>

#include "app/page_turn/reader_page_indicator_view.h"
#include "app/reader/common/view/page_preview_view.h"
#include "app/reader/page_preview_strip.h"

namespace Gtk {
class GestureDrag;
}

namespace quillary::reader {

class PagePreviewTrack : public Gtk::Widget {
public:
    PagePreviewTrack(PagePreviewSource source, Executor& main, PagePreviewStripModel& model);
    ~PagePreviewTrack() override;

    // The book and page changed: thumbnails and the marker follow.
    void update(const catalog::Book& book);
    const PagePreviewStripLayout& layout() const { return layout_; }
    const std::vector<std::unique_ptr<PagePreview>>& thumbnails() const { return thumbnails_; }
    PagePreview& marker() { return marker_; }

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void on_map() override;
    void on_unmap() override;

private:
    void relayout();
    void updateAccessibleValue();

    PagePreviewSource source_;
    Executor& main_;
    PagePreviewStripModel& model_;
    catalog::Book book_;
    PagePreviewStripLayout layout_;
    std::vector<std::unique_ptr<PagePreview>> thumbnails_;
    std::vector<PreviewTexture> textures_;
    PagePreview marker_;
    PreviewTexture markerTexture_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;
    double dragStartX_ = 0;
    bool onScreen_ = false;
};

class PagePreviewStripView : public Gtk::Box {
public:
    PagePreviewStripView(PagePreviewSource source, Executor& main, const catalog::Book& book,
                         PagePreviewStripModel::Values values, PagePreviewStripModel::Actions actions);

    void update(const catalog::Book& book, PagePreviewStripModel::Values values);
    PagePreviewStripModel& model() { return model_; }
    PagePreviewTrack& track() { return *track_; }

private:
    void updateButtons();

    PagePreviewStripModel model_;
    Gtk::Box row_;
    PagePreviewTrack* track_ = nullptr;
    page_turn::PageStepButtonView* previous_ = nullptr;
    page_turn::PageStepButtonView* next_ = nullptr;
    Gtk::Label position_;
};

}  // namespace quillary::reader
