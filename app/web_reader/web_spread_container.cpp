/*
 * Lays page widgets out in the frames that spreadPageFrames computes, and paints a background
 * colour, then the hidden preview views, then the pages. configure() supplies the layout inputs
 * and GTK's allocation supplies the size; both lead to place(), which measures and allocates the
 * pages. Hidden views take their frames from placeHiddenView and receive them in
 * size_allocate_vfunc. The free function snapshotWebPage works without the container: it has a
 * coordinator settle a page and turns the view's texture into an image.
 */
#include "app/web_reader/web_spread_container.h"

#include <gdkmm/texture.h>
#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/page_turn/page_capture.h"
#include "platform/web_view/web_view_error.h"

namespace quillary::web_reader {

WebSpreadContainer::WebSpreadContainer(std::vector<Gtk::Widget*> views)
    : Glib::ObjectBase("QuillaryWebSpreadContainer"), views_(std::move(views)) {
    // Nulls are dropped before slots are counted: {a, null, b} becomes slots 0 and 1. placed_ is
    // sized afterwards, so its indices match views_.
    views_.erase(std::remove(views_.begin(), views_.end(), nullptr), views_.end());
    placed_.resize(views_.size());
    for (Gtk::Widget* view : views_) view->set_parent(*this);
    configure(count_, spread_, singleOnTrailing_, aspect_);
}

WebSpreadContainer::~WebSpreadContainer() {
    // GTK expects a widget to have no children left when it is finalized. Unparenting drops the
    // container's reference and leaves the widgets to their owners.
    for (auto& [view, frame] : hidden_) view->unparent();
    for (Gtk::Widget* view : views_) view->unparent();
}

void WebSpreadContainer::setBackground(GraphicsColor colour) {
    if (background_ == colour) return;
    background_ = colour;
    queue_draw();
}

void WebSpreadContainer::addHiddenView(Gtk::Widget& view) {
    for (const auto& entry : hidden_)
        if (entry.first == &view) return;
    gtk_widget_insert_after(view.gobj(), gobj(), nullptr);  // the first child is drawn first, under the pages
    view.set_opacity(0);
    // Opacity alone does not stop input: without this, a press could land on a preview that nobody
    // sees.
    view.set_can_target(false);
    // The empty frame gives the view a zero size until placeHiddenView sets a real one.
    hidden_.emplace_back(&view, GraphicsRect{});
}

void WebSpreadContainer::placeHiddenView(Gtk::Widget& view, GraphicsRect frame) {
    for (auto& entry : hidden_)
        if (entry.first == &view) entry.second = frame;
    // The frame is just stored here; size_allocate_vfunc applies it at the next allocation.
    queue_allocate();
}

void WebSpreadContainer::removeHiddenView(Gtk::Widget& view) {
    const auto found =
        std::find_if(hidden_.begin(), hidden_.end(), [&](const auto& entry) { return entry.first == &view; });
    if (found == hidden_.end()) return;
    view.unparent();
    hidden_.erase(found);
}

void WebSpreadContainer::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (background_) {
        const GdkRGBA colour{static_cast<float>(background_->red), static_cast<float>(background_->green),
                             static_cast<float>(background_->blue), static_cast<float>(background_->alpha)};
        const graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
        gtk_snapshot_append_color(snapshot->gobj(), &colour, &bounds);
    }
    // Walks GTK's child list, not views_, so the hidden views inserted at its front are drawn as
    // well, below the pages.
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling())
        snapshot_child(*child, snapshot);
}

void WebSpreadContainer::configure(int count, bool spread, bool singleOnTrailing, double aspect) {
    count_ = count;
    spread_ = spread;
    singleOnTrailing_ = singleOnTrailing;
    aspect_ = aspect;
    // With a count of 1, slot 0 is shown and slot 1 hidden. A count above the number of views
    // shows them all.
    for (std::size_t index = 0; index < views_.size(); ++index)
        views_[index]->set_visible(static_cast<int>(index) < count_);
    // A container laid out already is placed again at once; the next allocation does it otherwise.
    // Placed at once, it queues no allocation: called while GTK lays the window out (the host's
    // size change presents the pages anew), a queued one would leave the container without an
    // allocation when the frame paints it.
    if (get_width() > 0 && get_height() > 0) {
        place(get_width(), get_height());
    } else {
        queue_allocate();
    }
}

Gtk::SizeRequestMode WebSpreadContainer::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

// The pages take what they are given: the container asks for no size of its own.
void WebSpreadContainer::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                       int& naturalBaseline) const {
    minimum = 0;
    natural = 0;
    // In GTK, -1 means that the widget has no baseline.
    minimumBaseline = -1;
    naturalBaseline = -1;
}

void WebSpreadContainer::size_allocate_vfunc(int width, int height, int) {
    for (auto& [view, frame] : hidden_) {
        int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
        view->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
        view->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
        const int x = static_cast<int>(std::lround(frame.x));
        const int y = static_cast<int>(std::lround(frame.y));
        // The size comes from the rounded edges, not the rounded width. A frame at x 10.4 with
        // width 100.3 ends at 110.7, so it is allocated from 10 to 111, 101 pixels wide.
        view->size_allocate(Gtk::Allocation(x, y, std::max(0, static_cast<int>(std::lround(frame.maxX())) - x),
                                            std::max(0, static_cast<int>(std::lround(frame.maxY())) - y)),
                            -1);
    }
    place(width, height);
}

void WebSpreadContainer::place(int width, int height) {
    const std::vector<GraphicsRect> frames = spreadPageFrames({static_cast<double>(width), static_cast<double>(height)},
                                                              count_, spread_, singleOnTrailing_, aspect_);
    // Bounded by both lists, since the number of frames need not equal the number of views.
    for (std::size_t index = 0; index < views_.size() && index < frames.size(); ++index) {
        const GraphicsRect& frame = frames[index];
        // Keeps the unrounded frame, so placedFrames() can differ from the real allocation by a
        // fraction of a pixel.
        placed_[index] = frame;
        // Whole pixels: the left edge rounded, the width to the rounded right edge, so two halves meet.
        const int x = static_cast<int>(std::lround(frame.x));
        const int y = static_cast<int>(std::lround(frame.y));
        // With two frames that meet at 400.5 in a width of 801, lround gives 401 for the shared
        // edge: the left page is 401 wide and the right one starts at 401 with width 400, leaving
        // no gap or overlap.
        const int right = static_cast<int>(std::lround(frame.x + frame.width));
        const int bottom = static_cast<int>(std::lround(frame.y + frame.height));
        Gtk::Widget& view = *views_[index];
        // GTK wants every shown child measured before it is allocated.
        int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
        view.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
        view.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
        view.size_allocate(Gtk::Allocation(x, y, std::max(0, right - x), std::max(0, bottom - y)), -1);
    }
}

Task<SharedPageImage> snapshotWebPage(WebReaderCoordinator& coordinator, std::shared_ptr<WebKitReaderView> view) {
    co_await coordinator.settleCurrentPage(view);
    // Looked up after the wait, because the web view can go while the page settles.
    WebView* webView = view ? view->webView() : nullptr;
    if (!webView) throw WebViewError::processEnded();
    const std::shared_ptr<GdkTexture> texture = co_await webView->snapshotTexture();
    SharedPageImage image = page_turn::largestBitmapCGImage({Glib::wrap(texture.get(), true)});
    if (!image) throw WebViewError::cannotDecodeContentData();
    co_return image;
}

}  // namespace quillary::web_reader
