#include "app/page_turn/reader_page_indicator_view.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cstdint>

#include "platform/ui/icons.h"

namespace quillary::page_turn {

namespace {

// The shown button: a 32-point circle on the on-screen-display material. The hidden one: nothing
// drawn over its 44 points, hovered or pressed, and square, as GTK picks within the rounded border.
constexpr const char* indicatorStyle = R"(
.page-step { min-width: 32px; min-height: 32px; padding: 0; }
.page-step-clear, .page-step-clear:hover, .page-step-clear:active, .page-step-clear:disabled {
  min-width: 44px; min-height: 44px; padding: 0; background: none; border: none; border-radius: 0;
  box-shadow: none; }
)";

void installIndicatorStyle() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(indicatorStyle);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

constexpr int stepButtonSide = static_cast<int>(PageStepButton::side);

void appendTrackCapsule(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const GraphicsRect& rect, const GdkRGBA& colour) {
    if (!(rect.width > 0) || !(rect.height > 0)) return;
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(rect.x), static_cast<float>(rect.y),
                                                      static_cast<float>(rect.width), static_cast<float>(rect.height));
    GskRoundedRect rounded;
    const float radius = static_cast<float>(std::min(rect.width, rect.height) / 2);
    const graphene_size_t corner = GRAPHENE_SIZE_INIT(radius, radius);
    gsk_rounded_rect_init(&rounded, &bounds, &corner, &corner, &corner, &corner);
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &rounded);
    gtk_snapshot_append_color(snapshot->gobj(), &colour, &bounds);
    gtk_snapshot_pop(snapshot->gobj());
}

}  // namespace

PageStepButtonView::PageStepButtonView(PageStepButton values) : Gtk::Box(Gtk::Orientation::HORIZONTAL) {
    installIndicatorStyle();
    set_size_request(stepButtonSide, stepButtonSide);
    // The frame keeps its 44 points: the button inside expands only within it.
    set_hexpand(false);
    set_vexpand(false);
    set_valign(Gtk::Align::CENTER);
    append(button_);
    button_.set_hexpand(true);
    button_.set_vexpand(true);
    button_.signal_clicked().connect([this] { values_.press(); });
    update(std::move(values));
}

void PageStepButtonView::update(PageStepButton values) {
    values_ = std::move(values);
    button_.set_name(values_.forward ? "pageStepNext" : "pageStepPrevious");
    const std::string title = values_.title();
    gtk_accessible_update_property(GTK_ACCESSIBLE(button_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(), -1);
    button_.set_sensitive(values_.enabled);
    if (values_.visible) {
        button_.remove_css_class("page-step-clear");
        for (const char* style : {"osd", "circular", "page-step"}) button_.add_css_class(style);
        button_.set_halign(Gtk::Align::CENTER);
        button_.set_valign(Gtk::Align::CENTER);
        const auto icon = ui::iconName(values_.symbol());
        button_.set_icon_name(icon ? Glib::ustring(icon->data(), icon->size()) : Glib::ustring());
        button_.set_tooltip_text(title);
    } else {
        for (const char* style : {"osd", "circular", "page-step"}) button_.remove_css_class(style);
        button_.add_css_class("page-step-clear");
        button_.set_halign(Gtk::Align::FILL);
        button_.set_valign(Gtk::Align::FILL);
        button_.unset_child();
        button_.set_has_tooltip(false);
    }
}

ReaderPageTrackView::ReaderPageTrackView() : Glib::ObjectBase("QuillaryReaderPageTrack") {
    g_object_set(gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_PROGRESS_BAR, nullptr);
    set_name("readerPageTrack");
    set_hexpand(true);
    set_valign(Gtk::Align::CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ReaderPageIndicator::accessibleLabel().c_str(), -1);
}

void ReaderPageTrackView::update(const ReaderPageIndicator& values) {
    values_.page = values.page;
    values_.count = values.count;
    values_.direction = values.direction;
    values_.visible = values.visible;
    const std::string text = values_.accessibleValue();
    gtk_accessible_update_property(
        GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 1.0, GTK_ACCESSIBLE_PROPERTY_VALUE_MAX,
        static_cast<double>(std::max<std::int64_t>(values_.count, 1)), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
        static_cast<double>(values_.page + 1), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, text.c_str(), -1);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, !values_.visible, -1);
    queue_draw();
}

Gtk::SizeRequestMode ReaderPageTrackView::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void ReaderPageTrackView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                        int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? 0 : static_cast<int>(ReaderPageIndicator::height);
}

void ReaderPageTrackView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    auto track = values_.track(get_width());
    if (!track) return;
    // The secondary label colour: the foreground at the dimmed labels' opacity.
    GdkRGBA colour;
    gtk_style_context_get_color(gtk_widget_get_style_context(gobj()), &colour);
    const float secondary = colour.alpha * 0.55f;
    GdkRGBA background = colour;
    background.alpha = secondary * static_cast<float>(ReaderPageIndicator::backgroundOpacity);
    GdkRGBA fill = colour;
    fill.alpha = secondary * static_cast<float>(ReaderPageIndicator::fillOpacity);
    // The model lays the track out left to right; a right-to-left interface mirrors it.
    if (get_direction() == Gtk::TextDirection::RTL) {
        const double width = get_width();
        track->fill.x = width - track->fill.maxX();
    }
    appendTrackCapsule(snapshot, track->background, background);
    appendTrackCapsule(snapshot, track->fill, fill);
}

ReaderPageIndicatorView::ReaderPageIndicatorView(ReaderPageIndicator values)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, static_cast<int>(ReaderPageIndicator::spacing)),
      values_(std::move(values)),
      previous_(values_.previousButton()),
      next_(values_.nextButton()) {
    set_name("readerPageIndicator");
    set_valign(Gtk::Align::END);
    set_hexpand(true);
    set_margin_start(static_cast<int>(ReaderPageIndicator::sidePadding));
    set_margin_end(static_cast<int>(ReaderPageIndicator::sidePadding));
    set_margin_bottom(static_cast<int>(ReaderPageIndicator::bottomPadding));
    // The same order whatever the book's direction: only the chevrons and the fill follow it.
    append(previous_);
    append(track_);
    append(next_);
    track_.update(values_);
}

void ReaderPageIndicatorView::update(ReaderPageIndicator values) {
    values_ = std::move(values);
    previous_.update(values_.previousButton());
    next_.update(values_.nextButton());
    track_.update(values_);
}

}  // namespace quillary::page_turn
