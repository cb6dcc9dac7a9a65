#include "app/page_turn/thickness_scrubber_view.h"

#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gestureswipe.h>
#include <gtkmm/stylecontext.h>

#include <cmath>

namespace quillary::page_turn {

namespace {

// The marker: a 4 × 26 capsule in the accent colour, a white outline at 0.9 and a soft shadow.
// The bubble: an on-screen-display card, radius 12, its shadow 2 points down; the thumbnail
// clipped to radius 3.
constexpr const char* scrubberStyle = R"(
.thickness-scrubber-marker { background-color: @accent_bg_color; border: 1px solid alpha(white, 0.9);
  border-radius: 2px; box-shadow: 0 0 2px alpha(black, 0.25); min-width: 0; min-height: 0; }
.thickness-scrubber-bubble { padding: 8px; border-radius: 12px; box-shadow: 0 2px 8px alpha(black, 0.18); }
.thickness-scrubber-preview { border-radius: 3px; }
)";

void installScrubberStyle() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(scrubberStyle);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A child's allocation around a rectangle of the scrubber, to whole points outwards.
Gtk::Allocation scrubberAllocation(const GraphicsRect& rect) {
    const double x0 = std::floor(rect.x);
    const double y0 = std::floor(rect.y);
    return Gtk::Allocation(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(std::ceil(rect.maxX()) - x0),
                           static_cast<int>(std::ceil(rect.maxY()) - y0));
}

bool finiteArea(const GraphicsRect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height);
}

}  // namespace

// A clear hit area over one side's edges. Its gestures report in the scrubber's coordinates.
class ThicknessScrubberView::EdgeArea : public Gtk::Widget {
public:
    EdgeArea(ThicknessScrubberView& owner, Side side) : owner_(owner), side_(side) {
        set_name(side == Side::left ? "thicknessScrubber.left" : "thicknessScrubber.right");
        gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);

        drag_ = Gtk::GestureDrag::create();
        drag_->set_button(GDK_BUTTON_PRIMARY);
        swipe_ = Gtk::GestureSwipe::create();
        swipe_->set_button(GDK_BUTTON_PRIMARY);
        // Grouped, the swipe follows the drag's sequence and its claim.
        gtk_gesture_group(GTK_GESTURE(swipe_->gobj()), GTK_GESTURE(drag_->gobj()));
        drag_->signal_drag_begin().connect([this](double x, double y) {
            drag_->set_state(Gtk::EventSequenceState::CLAIMED);
            start_ = toScrubber(x, y);
            owner_.dragBegan(side_, start_);
        });
        drag_->signal_drag_update().connect([this](double dx, double dy) {
            owner_.dragMoved(side_, start_, {start_.x + dx, start_.y + dy});
        });
        drag_->signal_drag_end().connect([this](double dx, double dy) {
            owner_.dragEnded(side_, {start_.x + dx, start_.y + dy}, {dx, dy});
        });
        swipe_->signal_swipe().connect([this](double vx, double vy) { owner_.swiped(side_, {vx, vy}); });
        add_controller(drag_);
        add_controller(swipe_);

        motion_ = Gtk::EventControllerMotion::create();
        motion_->signal_enter().connect([this](double x, double y) { owner_.model_.hoverAt(side_, toScrubber(x, y)); });
        motion_->signal_motion().connect(
            [this](double x, double y) { owner_.model_.hoverAt(side_, toScrubber(x, y)); });
        motion_->signal_leave().connect([this] { owner_.model_.hoverEnded(); });
        add_controller(motion_);
    }

private:
    GraphicsPoint toScrubber(double x, double y) {
        const graphene_point_t local = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
        graphene_point_t out;
        if (!gtk_widget_compute_point(gobj(), owner_.gobj(), &local, &out)) return {x, y};
        return {out.x, out.y};
    }

    ThicknessScrubberView& owner_;
    Side side_;
    GraphicsPoint start_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;
    Glib::RefPtr<Gtk::GestureSwipe> swipe_;
    Glib::RefPtr<Gtk::EventControllerMotion> motion_;
};

ThicknessScrubberView::ThicknessScrubberView(ThicknessScrubber::Values values, ThicknessScrubber::Actions actions,
                                             reader::PagePreviewSource source, Executor& main)
    : Glib::ObjectBase("QuillaryThicknessScrubber"),
      model_(std::move(values), std::move(actions)),
      left_(std::make_unique<EdgeArea>(*this, Side::left)),
      right_(std::make_unique<EdgeArea>(*this, Side::right)),
      bubble_(Gtk::Orientation::VERTICAL, static_cast<int>(ThicknessScrubber::bubbleSpacing)),
      preview_(std::move(source), main) {
    installScrubberStyle();
    set_name("thicknessScrubber");
    left_->set_parent(*this);
    right_->set_parent(*this);

    marker_.set_name("thicknessScrubber.marker");
    marker_.add_css_class("thickness-scrubber-marker");
    marker_.set_can_target(false);
    marker_.set_parent(*this);

    bubble_.set_name("thicknessScrubber.bubble");
    bubble_.add_css_class("osd");
    bubble_.add_css_class("thickness-scrubber-bubble");
    bubble_.set_can_target(false);
    bubble_.set_size_request(static_cast<int>(ThicknessScrubber::bubbleWidth), -1);
    preview_.set_size_request(static_cast<int>(ThicknessScrubber::previewWidth),
                              static_cast<int>(ThicknessScrubber::previewHeight));
    preview_.set_halign(Gtk::Align::CENTER);
    preview_.set_overflow(Gtk::Overflow::HIDDEN);
    preview_.add_css_class("thickness-scrubber-preview");
    caption_.add_css_class("caption");
    caption_.add_css_class("numeric");
    caption_.add_css_class("dim-label");
    caption_.set_single_line_mode(true);
    caption_.set_ellipsize(Pango::EllipsizeMode::END);
    bubble_.append(preview_);
    bubble_.append(caption_);
    bubble_.set_parent(*this);

    model_.setChanged([this] { scrubChanged(); });
    // Through the C signal: the wrapper may be half destroyed when it fires.
    g_signal_connect_swapped(gobj(), "destroy", G_CALLBACK(+[](ThicknessScrubberView* view) { view->release(); }),
                             this);
    refreshAreas();
    scrubChanged();
}

ThicknessScrubberView::~ThicknessScrubberView() { release(); }

void ThicknessScrubberView::release() {
    releaseFlush_.disconnect();
    model_.setChanged(nullptr);
    // The children are members: they leave before the widget is finalized, which a window's
    // destruction does before the wrapper's destructor runs.
    for (Gtk::Widget* child : {static_cast<Gtk::Widget*>(left_.get()), static_cast<Gtk::Widget*>(right_.get()),
                               static_cast<Gtk::Widget*>(&marker_), static_cast<Gtk::Widget*>(&bubble_)}) {
        if (child && child->gobj() && gobj() && gtk_widget_get_parent(child->gobj()) == GTK_WIDGET(gobj()))
            child->unparent();
    }
}

void ThicknessScrubberView::update(ThicknessScrubber::Values values) {
    model_.update(std::move(values));
    refreshAreas();
    scrubChanged();
}

Gtk::Widget& ThicknessScrubberView::edgeArea(Side side) { return side == Side::left ? *left_ : *right_; }

void ThicknessScrubberView::dragBegan(Side side, GraphicsPoint start) {
    // A release whose velocity never came (a cancelled swipe) ends before the next drag.
    finishRelease(true);
    model_.dragChanged(side, start, start);
}

void ThicknessScrubberView::dragMoved(Side side, GraphicsPoint start, GraphicsPoint location) {
    model_.dragChanged(side, start, location);
}

void ThicknessScrubberView::dragEnded(Side side, GraphicsPoint location, GraphicsPoint translation) {
    if (!release_ || release_->side != side || release_->location)
        release_ = Release{side, std::nullopt, {}, std::nullopt};
    release_->location = location;
    release_->translation = translation;
    finishRelease(false);
    // The swipe reports in the same dispatch of the release; should it not, the release ends
    // without a velocity once the main loop is idle.
    if (release_) {
        releaseFlush_.disconnect();
        releaseFlush_ = Glib::signal_idle().connect([this] {
            finishRelease(true);
            return false;
        });
    }
}

void ThicknessScrubberView::swiped(Side side, GraphicsPoint velocity) {
    if (!release_ || release_->side != side || release_->velocity)
        release_ = Release{side, std::nullopt, {}, std::nullopt};
    release_->velocity = velocity;
    finishRelease(false);
}

void ThicknessScrubberView::finishRelease(bool evenWithoutVelocity) {
    if (!release_ || !release_->location || (!release_->velocity && !evenWithoutVelocity)) {
        if (evenWithoutVelocity) release_.reset();
        return;
    }
    const Release release = *release_;
    release_.reset();
    model_.dragEnded(release.side, *release.location, release.translation, release.velocity.value_or(GraphicsPoint{}));
}

void ThicknessScrubberView::refreshAreas() {
    for (const Side side : ReaderThickness::allSides) {
        const auto area = model_.edgeArea(side);
        edgeArea(side).set_child_visible(area && finiteArea(*area) && area->width > 0 && area->height > 0);
    }
    queue_allocate();
}

void ThicknessScrubberView::scrubChanged() {
    const auto preview = model_.bubblePreview();
    bubble_.set_child_visible(preview.has_value());
    marker_.set_child_visible(model_.markerCenter().has_value());
    if (preview) {
        preview_.update(*preview);
        caption_.set_text(model_.bubbleCaption());
        gtk_accessible_update_property(GTK_ACCESSIBLE(caption_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       model_.bubbleAccessibleLabel().c_str(), -1);
    }
    queue_allocate();
}

Gtk::SizeRequestMode ThicknessScrubberView::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ThicknessScrubberView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                          int& naturalBaseline) const {
    // The reader sizes it to its page area; nothing inside asks for room.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void ThicknessScrubberView::size_allocate_vfunc(int, int, int) {
    for (const Side side : ReaderThickness::allSides) {
        Gtk::Widget& area = edgeArea(side);
        const auto rect = model_.edgeArea(side);
        if (area.get_child_visible() && rect) area.size_allocate(scrubberAllocation(*rect), -1);
    }
    if (const auto centre = model_.markerCenter()) {
        marker_.size_allocate(scrubberAllocation({centre->x - ThicknessScrubber::markerWidth / 2,
                                                  centre->y - ThicknessScrubber::markerHeight / 2,
                                                  ThicknessScrubber::markerWidth, ThicknessScrubber::markerHeight}),
                              -1);
    }
    if (const auto centre = model_.bubbleCenter()) {
        int minimum = 0;
        int natural = 0;
        int ignored = 0;
        bubble_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
        const int width = std::max(minimum, static_cast<int>(ThicknessScrubber::bubbleWidth));
        bubble_.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
        const int height = minimum;
        bubble_.size_allocate(Gtk::Allocation(static_cast<int>(std::lround(centre->x - width / 2.0)),
                                              static_cast<int>(std::lround(centre->y - height / 2.0)), width, height),
                              -1);
    }
}

bool ThicknessScrubberView::contains_vfunc(double, double) const {
    // Only the edge areas take the pointer; elsewhere it reaches the reader below.
    return false;
}

}  // namespace quillary::page_turn
