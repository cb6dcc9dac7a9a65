#pragma once

// The live pages of a web spread: a container that lays its page web views out side by side by
// spreadPageFrames for its own size, and the image of one page web view. Main thread only.

#include <gtkmm/widget.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/web_reader/spread_layout.h"
#include "app/web_reader/web_reader_coordinator.h"
#include "app/web_reader/web_reader_view.h"
#include "base/async/task.h"
#include "platform/graphics/page_image.h"

namespace quillary::web_reader {

class WebSpreadContainer : public Gtk::Widget {
public:
    // The page web views in slot order become the container's children, in that order; they stay
    // their owners' and are let go when the container goes. One page, no spread, a trailing lone
    // page off and the web page aspect until configure says otherwise.
    explicit WebSpreadContainer(std::vector<Gtk::Widget*> views);
    ~WebSpreadContainer() override;
    WebSpreadContainer(const WebSpreadContainer&) = delete;
    WebSpreadContainer& operator=(const WebSpreadContainer&) = delete;

    // Shows views below `count` and hides the others, then places the shown ones.
    void configure(int count, bool spread, bool singleOnTrailing, double aspect);

    const std::vector<Gtk::Widget*>& views() const { return views_; }
    int count() const { return count_; }
    bool spread() const { return spread_; }
    double aspect() const { return aspect_; }
    bool singleOnTrailing() const { return singleOnTrailing_; }
    // The colour behind the pages (the spread's corner colour); none draws nothing.
    void setBackground(GraphicsColor colour);
    const std::optional<GraphicsColor>& background() const { return background_; }

    // Views of the neighbour previews: children behind the pages at opacity 0, sized by hand, so
    // they lay out and paint like the shown pages without being seen. Adding one again does
    // nothing; removing one that is not here does nothing.
    void addHiddenView(Gtk::Widget& view);
    void placeHiddenView(Gtk::Widget& view, GraphicsRect frame);
    void removeHiddenView(Gtk::Widget& view);
    std::size_t hiddenViewCount() const { return hidden_.size(); }

    // Where view i was last placed, in the container's coordinates (y down); views at or beyond
    // count keep their last frame.
    const std::vector<GraphicsRect>& placedFrames() const { return placed_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void place(int width, int height);

    std::vector<Gtk::Widget*> views_;
    int count_ = 1;
    bool spread_ = false;
    double aspect_ = webPageAspect;
    bool singleOnTrailing_ = false;
    std::vector<GraphicsRect> placed_;
    std::optional<GraphicsColor> background_;
    std::vector<std::pair<Gtk::Widget*, GraphicsRect>> hidden_;
};

// The image of the page `view` shows: the page settled (coordinator.settleCurrentPage), then
// WebKit's snapshot of the visible region at the view's width, as its widest bitmap. Fails with
// what settling or the snapshot fail with, and with WebViewError::cannotDecodeContentData when
// the snapshot has no bitmap.
Task<SharedPageImage> snapshotWebPage(WebReaderCoordinator& coordinator, std::shared_ptr<WebKitReaderView> view);

}  // namespace quillary::web_reader
