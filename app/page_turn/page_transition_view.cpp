/*
 * Joins the host's layer model to GTK. When the host reports a change, redraws are queued, and the
 * snapshot functions read its layers back at the current media time; one tick callback keeps
 * frames coming while a curl or a layer animation runs. Gestures travel the other way, as pan
 * states and clicks in the view's coordinates. The pointer overlay_ doubles as a sign of life: it
 * is null until the constructor makes the overlay and again after release(), and layout, drawing
 * and ticking return early then.
 */
#include "app/page_turn/page_transition_view.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <gdkmm/frameclock.h>
#include <gtkmm/snapshot.h>

#include "app/page_turn/page_textures.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::page_turn {

namespace {

// Upper bound on textures_, which is otherwise emptied only when both layers are hidden. A fifth
// distinct image pushes out the entry added first.
constexpr std::size_t keptTextures = 4;

graphene_rect_t grapheneRect(const GraphicsRect& rect) {
    graphene_rect_t result;
    graphene_rect_init(&result, static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
                       static_cast<float>(rect.height));
    return result;
}

// `alpha` multiplies the colour's own alpha: a colour at 0.5 with an `alpha` of 0.4 comes out at
// 0.2.
GdkRGBA rgba(const GraphicsColor& color, double alpha) {
    return {static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
            static_cast<float>(color.alpha * alpha)};
}

// Also false for NaN sizes, since every comparison with NaN fails.
bool isDrawable(const GraphicsRect& rect) { return rect.width > 0 && rect.height > 0; }

}  // namespace

// One of the host's overlays: it draws what it is given and takes no input.
class PageTransitionView::Overlay : public Gtk::Widget {
public:
    // `draw` runs at each snapshot with the widget's current size. The functions passed in here
    // capture the view, so release() must unparent the overlays before the view goes.
    explicit Overlay(const char* name, std::function<void(GtkSnapshot*, double, double)> draw)
        : draw_(std::move(draw)) {
        set_name(name);
        // GTK skips the overlay when it looks for the widget under the pointer, so the content
        // below is found instead.
        set_can_target(false);
        set_can_focus(false);
        gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
        draw_(snapshot->gobj(), get_width(), get_height());
    }

private:
    std::function<void(GtkSnapshot*, double, double)> draw_;
};

PageTransitionView::PageTransitionView(Gtk::Widget& content, Executor& main, std::function<double()> mediaTime)
    : Glib::ObjectBase("QuillaryPageTransitionView"),
      content_(content),
      clock_(std::move(mediaTime)),
      host_(main, hooks()) {
    set_name("pageTransitionHost");
    set_overflow(Gtk::Overflow::HIDDEN);
    // The content must not have a parent yet, or GTK refuses to attach it.
    content_.set_parent(*this);
    overlay_ = Gtk::make_managed<Overlay>(
        "pageTransitionOverlay",
        [this](GtkSnapshot* snapshot, double width, double height) { drawTransitionLayers(snapshot, width, height); });
    overlay_->set_parent(*this);
    bindingOverlay_ = Gtk::make_managed<Overlay>("pageTransitionBindingOverlay",
                                                 [this](GtkSnapshot* snapshot, double width, double height) {
                                                     host_.bookEdges().appendTo(snapshot, width, height);
                                                 });
    bindingOverlay_->set_parent(*this);

    // Light and dark edges follow the style manager.
    darkHandler_ =
        g_signal_connect_swapped(adw_style_manager_get_default(), "notify::dark",
                                 G_CALLBACK(+[](PageTransitionView* view) { view->host_.appearanceChanged(); }), this);
    // Through the C signal: the wrapper may be half destroyed when it fires.
    g_signal_connect_swapped(gobj(), "destroy", G_CALLBACK(+[](PageTransitionView* view) { view->release(); }), this);
}

PageTransitionView::~PageTransitionView() { release(); }

// Runs from the destroy signal and again from the destructor, so each step clears what it lets go
// and a second call finds nothing left. gobj() is tested because the C object may be gone by the
// time the destructor runs.
void PageTransitionView::release() {
    // The style manager outlives the view; a handler left connected would be called with a
    // dangling pointer.
    if (darkHandler_) g_signal_handler_disconnect(adw_style_manager_get_default(), darkHandler_);
    darkHandler_ = 0;
    if (tickID_ && gobj()) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tickID_);
    tickID_ = 0;
    // The content may outlive the view: its click gesture must not call a view that has gone.
    if (contentTap_ && gobj()) content_.remove_controller(contentTap_);
    contentTap_.reset();
    // The overlays are managed: unparented, they go; overlay views stay their owners'.
    overlayViews_.clear();
    // Cleared before the children are unparented, so a callback that arrives during the teardown
    // finds no overlay and returns.
    overlay_ = nullptr;
    bindingOverlay_ = nullptr;
    // Each unparent takes the first child off the list, so the loop ends when none is left. It
    // covers the content and the added views too; GTK warns about a widget finalized with children
    // still attached.
    if (GtkWidget* widget = GTK_WIDGET(gobj()))
        while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
}

// The lambdas hold a plain pointer to the view, which is enough because the host that keeps them
// is a member of it.
PageTransitionHost::Hooks PageTransitionView::hooks() {
    PageTransitionHost::Hooks hooks;
    hooks.mediaTime = [this] { return mediaTime(); };
    hooks.prefersDark = [] { return ui::prefersDarkStyle(); };
    hooks.startDisplayLink = [this] { ensureTicking(); };
    hooks.stopDisplayLink = [] {};  // the tick callback ends itself once nothing moves
    hooks.needsDisplay = [this] { layersChanged(); };
    hooks.addSwipeRecognizer = [this] { addSwipeRecognizer(); };
    hooks.addContentTap = [this] { addContentTap(); };
    return hooks;
}

double PageTransitionView::mediaTime() const {
    if (clock_) return clock_();
    // There is no frame clock before the widget is realized; the monotonic clock stands in, on the
    // same time scale. Both count microseconds, so 2,500,000 becomes 2.5 seconds. Frame time
    // stands still within a frame, so what is drawn in one frame agrees.
    if (const auto clock = const_cast<PageTransitionView*>(this)->get_frame_clock())
        return static_cast<double>(clock->get_frame_time()) / 1e6;
    return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

void PageTransitionView::layersChanged() {
    // Called during construction, before the overlays exist, and after they went.
    if (!overlay_ || !bindingOverlay_) return;
    content_.set_opacity(host_.contentOpacity());
    overlay_->queue_draw();
    bindingOverlay_->queue_draw();
    // The gutter is drawn in the view's own snapshot, not in an overlay, so the view must be
    // redrawn as well.
    queue_draw();
    const double now = mediaTime();
    // Slides and fades are computed from the time at which they are drawn, so they need a redraw
    // per frame even when the host has not started its display link.
    if (host_.layers().oldLayer.isAnimating(now) || host_.layers().nextLayer.isAnimating(now)) ensureTicking();
}

void PageTransitionView::ensureTicking() {
    // A second callback would tick the host twice per frame.
    if (tickID_ || !overlay_) return;
    tickID_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return onTick(); });
}

bool PageTransitionView::onTick() {
    if (!overlay_) return false;
    const double now = mediaTime();
    host_.tick(now);
    // Queued on the last tick too, so that a finished animation is drawn at its end position.
    overlay_->queue_draw();
    // Asked after the host's tick: a curl that has just ended stops the ticks here, while a turn
    // started during the tick, which found tickID_ still set and added no callback, keeps this
    // one.
    const bool moving = host_.displayLinkRunning() || host_.layers().oldLayer.isAnimating(now) ||
                        host_.layers().nextLayer.isAnimating(now);
    // Returning false removes the callback, so the ID must be cleared with it; otherwise
    // ensureTicking() would take it for running and later turns would stand still.
    if (!moving) tickID_ = 0;
    return moving;
}

void PageTransitionView::addOverlayView(Gtk::Widget& widget) {
    if (!overlay_ || holdsOverlayView(widget)) return;
    // Becomes the last child, so the pointer finds it before the content.
    widget.set_parent(*this);
    overlayViews_.push_back(&widget);
    // The new child cannot be drawn until size_allocate_vfunc has given it a size.
    queue_resize();
}

void PageTransitionView::removeOverlayView(Gtk::Widget& widget) {
    const auto found = std::find(overlayViews_.begin(), overlayViews_.end(), &widget);
    if (found == overlayViews_.end()) return;
    // Leaves the list before it is unparented, so layout and drawing never meet a widget that is
    // no longer a child.
    overlayViews_.erase(found);
    widget.unparent();
    queue_resize();
}

bool PageTransitionView::holdsOverlayView(const Gtk::Widget& widget) const {
    return std::find(overlayViews_.begin(), overlayViews_.end(), &widget) != overlayViews_.end();
}

void PageTransitionView::addSwipeRecognizer() {
    if (swipe_) return;
    swipe_ = Gtk::GestureDrag::create();
    swipe_->set_name("pageTransitionSwipe");
    swipe_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // A press decides nothing. Its position is kept because the drag signals report only offsets
    // from it.
    swipe_->signal_drag_begin().connect([this](double x, double y) {
        panStart_ = {x, y};
        panPhase_ = PanPhase::undecided;
    });
    swipe_->signal_drag_update().connect([this](double dx, double dy) { panMoved(dx, dy); });
    swipe_->signal_drag_end().connect([this](double dx, double dy) { panEnded(dx, dy); });
    swipe_->signal_cancel().connect([this](Gdk::EventSequence*) { panCancelled(); });
    add_controller(swipe_);
}

void PageTransitionView::panMoved(double dx, double dy) {
    const GraphicsPoint translation{dx, dy};
    if (panPhase_ == PanPhase::undecided) {
        // Within the click distance the press may still be a click on the content: claiming
        // now would cancel it.
        int distance = 5;
        g_object_get(gtk_widget_get_settings(GTK_WIDGET(gobj())), "gtk-double-click-distance", &distance, nullptr);
        // The limit itself still counts as a click: with a distance of 5, an offset of (3, 4) has
        // length 5 and stays undecided, while (12, 5) has length 13 and goes on to the host.
        if (std::hypot(dx, dy) <= distance) return;
        const GraphicsPoint location{panStart_.x + dx, panStart_.y + dy};
        if (!host_.panShouldBegin(location, translation)) {
            // Set before the sequence is denied, so a signal raised by the denial, and the rest of
            // this drag, find the pan idle and report nothing.
            panPhase_ = PanPhase::idle;
            swipe_->set_state(Gtk::EventSequenceState::DENIED);
            return;
        }
        panPhase_ = PanPhase::begun;
        // Claiming cancels the gestures further down, the content's click among them, so a page
        // drag does not also count as a click.
        swipe_->set_state(Gtk::EventSequenceState::CLAIMED);
        // This first report carries the whole offset since the press, so the distance travelled
        // while undecided is not lost.
        host_.swipedPaper(translation, PageTransitionHost::PanState::began);
        return;
    }
    if (panPhase_ == PanPhase::begun) host_.swipedPaper(translation, PageTransitionHost::PanState::changed);
}

void PageTransitionView::panEnded(double dx, double dy) {
    const bool begun = panPhase_ == PanPhase::begun;
    panPhase_ = PanPhase::idle;
    // A plain click or a denied drag also ends here, but never began for the host, so it hears
    // nothing.
    if (begun) host_.swipedPaper({dx, dy}, PageTransitionHost::PanState::ended);
}

void PageTransitionView::panCancelled() {
    // The end that follows a cancel reports nothing.
    const bool begun = panPhase_ == PanPhase::begun;
    panPhase_ = PanPhase::idle;
    if (!begun) return;
    double dx = 0, dy = 0;
    // The cancel signal carries no offset, so it is asked for; the zeros stand if the gesture has
    // none to give.
    swipe_->get_offset(dx, dy);
    host_.swipedPaper({dx, dy}, PageTransitionHost::PanState::cancelled);
}

void PageTransitionView::addContentTap() {
    if (contentTap_) return;
    contentTap_ = Gtk::GestureClick::create();
    contentTap_->set_name("pageTransitionContentTap");
    contentTap_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // Never claimed: the content gets its click as well.
    contentTap_->signal_pressed().connect([this](int presses, double x, double y) {
        // Acceptance is settled where the button goes down and remembered for the release. The
        // second press of a double click arrives with a count of 2 and is turned down.
        tapAccepted_ = presses == 1 && host_.contentTapShouldBegin(contentPointInHost(x, y));
    });
    contentTap_->signal_released().connect([this](int presses, double x, double y) {
        if (presses == 1 && tapAccepted_) host_.tappedContent(contentPointInHost(x, y));
        tapAccepted_ = false;
    });
    // GTK emits this when a press exceeds the time or distance of a click; the release that
    // follows must not be reported.
    contentTap_->signal_stopped().connect([this] { tapAccepted_ = false; });
    content_.add_controller(contentTap_);
}

GraphicsPoint PageTransitionView::contentPointInHost(double x, double y) const {
    double hostX = x, hostY = y;
    auto* self = const_cast<PageTransitionView*>(this);
    // The click gesture sits on the content and reports in its coordinates, while the host reckons
    // in the view's.
    gtk_widget_translate_coordinates(content_.gobj(), GTK_WIDGET(self->gobj()), x, y, &hostX, &hostY);
    return {hostX, hostY};
}

Gtk::SizeRequestMode PageTransitionView::get_request_mode_vfunc() const { return content_.get_request_mode(); }

void PageTransitionView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                       int& minimumBaseline, int& naturalBaseline) const {
    // Only the content is asked: the overlays and added views take the size it gets and cannot
    // enlarge the view.
    content_.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
}

void PageTransitionView::size_allocate_vfunc(int width, int height, int baseline) {
    if (!overlay_) return;
    const Gtk::Allocation all(0, 0, width, height);
    content_.size_allocate(all, baseline);
    overlay_->size_allocate(all, -1);
    bindingOverlay_->size_allocate(all, -1);
    for (Gtk::Widget* view : overlayViews_) view->size_allocate(all, -1);
    // Comes last, so that an owner called through sizeChanged finds the children already at their
    // new size.
    host_.layout({static_cast<double>(width), static_cast<double>(height)});
}

void PageTransitionView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (!overlay_) return;
    // Back to front: the content, the transition layers, the book edges, the gutter.
    snapshot_child(content_, snapshot);
    snapshot_child(*overlay_, snapshot);
    snapshot_child(*bindingOverlay_, snapshot);
    drawGutter(snapshot->gobj());
    // Added views cover the gutter as well, later ones lying over earlier ones.
    for (Gtk::Widget* view : overlayViews_) snapshot_child(*view, snapshot);
}

Glib::RefPtr<Gdk::Texture> PageTransitionView::textureFor(const SharedPageImage& image) {
    const auto kept =
        std::find_if(textures_.begin(), textures_.end(), [&](const auto& entry) { return entry.first == image; });
    if (kept != textures_.end()) return kept->second;
    Glib::RefPtr<Gdk::Texture> texture = textureOf(image);
    // The entry added first goes, however recently it was drawn: with A, B, C and D kept, E
    // replaces A. A null texture is kept like any other, so a failed conversion is not repeated
    // for each frame.
    if (textures_.size() >= keptTextures) textures_.erase(textures_.begin());
    textures_.emplace_back(image, texture);
    return texture;
}

void PageTransitionView::drawTransitionLayers(GtkSnapshot* snapshot, double width, double height) {
    const TransitionLayers& layers = host_.layers();
    if (layers.oldLayer.hidden && layers.nextLayer.hidden) {
        textures_.clear();  // nothing shown: let the images go
        return;
    }
    // One reading of the clock places both layers, so the two pages of a slide keep in step.
    const double now = mediaTime();
    const graphene_rect_t bounds = grapheneRect({0, 0, width, height});
    gtk_snapshot_push_clip(snapshot, &bounds);
    // The mask is an opaque rectangle: a clip to it shows the same.
    const bool masked = layers.overlayMask.has_value();
    if (masked) {
        const graphene_rect_t mask = grapheneRect(*layers.overlayMask);
        gtk_snapshot_push_clip(snapshot, &mask);
    }
    // nextLayer behind oldLayer, unless a z position brings one forward.
    std::array<const TransitionLayer*, 2> order{&layers.nextLayer, &layers.oldLayer};
    // The sort is stable, so equal positions keep the order above: with both at 0 oldLayer covers
    // nextLayer, while nextLayer at 1 is drawn last and covers oldLayer.
    std::stable_sort(order.begin(), order.end(),
                     [](const TransitionLayer* a, const TransitionLayer* b) { return a->zPosition < b->zPosition; });
    for (const TransitionLayer* layer : order) drawLayer(snapshot, *layer, now);
    if (masked) gtk_snapshot_pop(snapshot);
    gtk_snapshot_pop(snapshot);
}

void PageTransitionView::drawLayer(GtkSnapshot* snapshot, const TransitionLayer& layer, double now) {
    if (layer.hidden || !isDrawable(layer.frame)) return;
    const double opacity = std::clamp(layer.presentedOpacity(now), 0.0, 1.0);
    if (opacity <= 0) return;
    const LayerTranslation translation = layer.presentedTransform(now);
    gtk_snapshot_save(snapshot);
    graphene_point_t offset;
    graphene_point_init(&offset, static_cast<float>(translation.x), static_cast<float>(translation.y));
    gtk_snapshot_translate(snapshot, &offset);
    // One group around shadow, background and image fades them as a whole; faded singly, the
    // background would show through the page.
    if (opacity < 1) gtk_snapshot_push_opacity(snapshot, opacity);

    const GraphicsRect& frame = layer.frame;
    // Drawn before the clip to the frame is pushed, which would cut the shadow off. The path is
    // relative to the frame: a frame at x 40 with a path at x 0 puts the outline at 40.
    if (layer.shadowOpacity > 0 && layer.shadowPath) {
        const GraphicsRect& path = *layer.shadowPath;
        GskRoundedRect outline;
        const graphene_rect_t shadowRect = grapheneRect({frame.x + path.x, frame.y + path.y, path.width, path.height});
        gsk_rounded_rect_init_from_rect(&outline, &shadowRect, 0);
        const GdkRGBA color = rgba(layer.shadowColor, layer.shadowOpacity);
        gtk_snapshot_append_outset_shadow(snapshot, &outline, &color, static_cast<float>(layer.shadowOffset.x),
                                          static_cast<float>(layer.shadowOffset.y), 0,
                                          static_cast<float>(layer.shadowRadius));
    }

    const graphene_rect_t clip = grapheneRect(frame);
    // Pushed after the translation, so the clip moves with the layer.
    gtk_snapshot_push_clip(snapshot, &clip);
    if (layer.background) {
        const GdkRGBA background = rgba(*layer.background, 1);
        gtk_snapshot_append_color(snapshot, &background, &clip);
    }
    const GraphicsRect& part = layer.contentsRect;
    // The part is in fractions of the image; an empty one would divide by zero below.
    if (layer.contents && part.width > 0 && part.height > 0) {
        // The whole image laid out so that its contentsRect part covers the frame.
        const double imageWidth = frame.width / part.width;
        const double imageHeight = frame.height / part.height;
        // For the right half of a spread, a frame at x 300 and 300 wide with a part at 0.5 and 0.5
        // wide, the image becomes 600 wide and starts at 300 − 0.5 × 600 = 0. Its right half then
        // fills the frame and the clip hides the left.
        const graphene_rect_t placed =
            grapheneRect({frame.x - part.x * imageWidth, frame.y - part.y * imageHeight, imageWidth, imageHeight});
        if (const Glib::RefPtr<Gdk::Texture> texture = textureFor(layer.contents))
            gtk_snapshot_append_texture(snapshot, texture->gobj(), &placed);
    }
    gtk_snapshot_pop(snapshot);

    // Must test the same condition as the push above, or the snapshot's stack goes out of balance.
    if (opacity < 1) gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);
}

// Shades from clear at both sides to black at peakAlpha in the middle: a frame at x 290 and 20
// wide is darkest at 300. Start and end share one height, so the shade changes only across the
// page.
void PageTransitionView::drawGutter(GtkSnapshot* snapshot) const {
    const GutterLayer& gutter = host_.layers().gutter;
    if (gutter.hidden || !isDrawable(gutter.frame)) return;
    const graphene_rect_t bounds = grapheneRect(gutter.frame);
    graphene_point_t start, end;
    const float middle = static_cast<float>(gutter.frame.y + gutter.frame.height / 2);
    graphene_point_init(&start, static_cast<float>(gutter.frame.x), middle);
    graphene_point_init(&end, static_cast<float>(gutter.frame.maxX()), middle);
    const std::array<GskColorStop, 3> stops{
        {{0, {0, 0, 0, 0}}, {0.5f, {0, 0, 0, static_cast<float>(GutterLayer::peakAlpha)}}, {1, {0, 0, 0, 0}}}};
    gtk_snapshot_append_linear_gradient(snapshot, &bounds, &start, &end, stops.data(), stops.size());
}

}  // namespace quillary::page_turn
