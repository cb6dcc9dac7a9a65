/*
 * Shows a card with a seal and a count while the model holds a finish moment. Each change of the
 * moment either builds a new card, fades the present one out or removes it at once. A card arrives
 * by a spring that drives opacity, size and angle together, or by a plain opacity fade when
 * animations are off. Both kinds of motion call back into the view through a raw pointer, so they
 * are stopped before the card or the view goes away.
 */
#include "app/library_views/finish_celebration_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <adwaita.h>
#include <gdkmm/frameclock.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>

#include "app/widgets/finished_seal.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

namespace {

constexpr double sealPointSize = 64;
constexpr double smallestScale = 0.3;
constexpr double startAngle = -25;  // degrees

// The regular material in a rounded card, with its shadow and insets.
void styleCard(Gtk::Widget& card) {
    // Built on the first call and shared by later cards.
    static const Glib::RefPtr<Gtk::CssProvider> provider = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data(
            ".finish-celebration { background-color: alpha(@window_bg_color, 0.92); border-radius: 28px;"
            " box-shadow: 0 6px 16px alpha(black, 0.18); padding: 28px 40px; margin: 24px; }");
        return css;
    }();
    card.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    card.add_css_class("finish-celebration");
}

bool animationsEnabled(Gtk::Widget& widget) {
    const Glib::RefPtr<Gtk::Settings> settings = widget.get_settings();
    // Without a settings object, animations count as enabled.
    return !settings || settings->property_gtk_enable_animations().get_value();
}

}  // namespace

// The seal, grown and turned about its centre by the card's progress.
class FinishCelebrationView::Seal : public Gtk::DrawingArea {
public:
    // 64 × 1.2 = 76.8 rounds to 77, and the area is 100 pixels square (77 × 1.3, cut to an
    // integer). The margin leaves room for the spring's overshoot, which draws the seal larger
    // than its full size for a moment.
    Seal() : size_(std::round(sealPointSize * 1.2)) {
        set_content_width(static_cast<int>(size_ * 1.3));
        set_content_height(static_cast<int>(size_ * 1.3));
        set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
            cairo_t* cr = context->cobj();
            // Cairo applies these to the drawing in reverse: the seal, centred on the origin, is
            // scaled, then turned, then moved to the middle of the area.
            cairo_translate(cr, width / 2.0, height / 2.0);
            cairo_rotate(cr, angle_ * std::numbers::pi / 180.0);
            cairo_scale(cr, scale_, scale_);
            drawFinishedSeal(cr, -size_ / 2, -size_ / 2, size_);
        });
    }
    void place(double scale, double angle) {
        scale_ = scale;
        angle_ = angle;
        queue_draw();
    }

private:
    double size_;
    double scale_ = 1;
    double angle_ = 0;
};

FinishCelebrationView::FinishCelebrationView(std::shared_ptr<FinishCelebrationModel> model) : model_(std::move(model)) {
    set_name("finishCelebration");
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    // Clicks reach the reader beneath; the announcement tells what the card shows.
    set_can_target(false);
    set_can_focus(false);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    momentChanges_ = model_->moment().observe(
        [this](const std::optional<library_store::FinishMoment>& moment) { momentChanged(moment); });
    momentChanged(model_->moment().get());
}

FinishCelebrationView::~FinishCelebrationView() { stopAnimation(); }

void FinishCelebrationView::momentChanged(const std::optional<library_store::FinishMoment>& moment) {
    if (moment) {
        // A repeated report of the same moment leaves its card and animation alone.
        if (shownID_ != moment->id) showCard(*moment);
        return;
    }
    shownID_.reset();
    if (!card_) return;
    if (model_->clearedByTimeout()) {
        // The opacity is read before fade() stops a running spring, because stopping sets it to 1.
        // A card cleared halfway in thus fades from where it stood.
        fade(card_->get_opacity(), 0, std::chrono::duration<double>(FinishCelebrationModel::fadeOut).count(), true);
    } else {
        removeCard();
    }
}

void FinishCelebrationView::showCard(const library_store::FinishMoment& moment) {
    // One card at a time: a newer moment's card replaces the old one and plays from the start.
    removeCard();
    shownID_ = moment.id;
    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    card->set_name("finishCelebration.card");
    card->set_can_target(false);
    styleCard(*card);
    seal_ = Gtk::make_managed<Seal>();
    seal_->set_halign(Gtk::Align::CENTER);
    card->append(*seal_);
    auto* title = Gtk::make_managed<Gtk::Label>(ui::text("Finished!"));
    title->add_css_class("title-2");
    card->append(*title);
    auto* count = Gtk::make_managed<Gtk::Label>(finishedBooksText(moment.count));
    count->add_css_class("dim-label");
    count->add_css_class("numeric");
    card->append(*count);
    append(*card);
    card_ = card;

    if (!animationsEnabled(*this)) {
        // The seal stands at full size and upright; only the card's opacity moves.
        seal_->place(1, 0);
        // The first tick comes with a later frame, so the card must start out transparent here.
        card_->set_opacity(0);
        fade(0, 1, 0.2, false);
        return;
    }
    setProgress(0);
    constexpr double response = 0.4;  // seconds
    // With mass 1, a response of 0.4 s gives (2π / 0.4)² ≈ 246.7.
    const double stiffness = std::pow(2 * std::numbers::pi / response, 2);
    AdwAnimationTarget* target = adw_callback_animation_target_new(
        [](double value, gpointer self) { static_cast<FinishCelebrationView*>(self)->setProgress(value); }, this,
        nullptr);
    // The animation takes over the target and the spring parameters, so the animation itself is
    // all that stopAnimation() has to release.
    animation_ = adw_spring_animation_new(GTK_WIDGET(gobj()), 0, 1, adw_spring_params_new(0.55, 1, stiffness), target);
    // Unclamped, a damping ratio of 0.55 carries the value to about 1.13 before it settles at 1.
    adw_spring_animation_set_clamp(ADW_SPRING_ANIMATION(animation_), FALSE);
    adw_animation_play(animation_);
}

void FinishCelebrationView::setProgress(double progress) {
    if (!card_ || !seal_) return;
    // Overshoot is cut for the opacity but kept for the seal: at 1.13 the card is opaque while the
    // seal stands at 1.09 times its size, turned about 3° past upright.
    card_->set_opacity(std::clamp(progress, 0.0, 1.0));
    seal_->place(smallestScale + (1 - smallestScale) * progress, startAngle * (1 - progress));
}

void FinishCelebrationView::fade(double from, double to, double seconds, bool removeAtEnd) {
    stopAnimation();
    // A fade of its own on the frame clock: libadwaita's animations jump to their end while the
    // desktop turns animations off, and the opacity is the one change that stays then.
    auto start = std::make_shared<gint64>(-1);
    fadeTick_ =
        add_tick_callback([this, start, from, to, seconds, removeAtEnd](const Glib::RefPtr<Gdk::FrameClock>& clock) {
            const gint64 now = clock->get_frame_time();
            if (*start < 0) *start = now;
            // Frame time is in microseconds. In a fade from 0 to 1 over 0.2 s, 0.1 s gives t =
            // 0.5, eased to 0.875.
            const double t = std::clamp(static_cast<double>(now - *start) / (seconds * 1e6), 0.0, 1.0);
            const double eased = 1 - std::pow(1 - t, 3);  // ease-out
            if (card_) card_->set_opacity(from + (to - from) * eased);
            if (t < 1) return true;
            // Cleared first, since removeCard() calls stopAnimation(), which would otherwise
            // remove the callback that is still running; returning false ends it.
            fadeTick_ = 0;
            if (removeAtEnd) removeCard();  // the callback is the view's, not the card's
            return false;
        });
}

void FinishCelebrationView::stopAnimation() {
    if (animation_) {
        // Skipping jumps to the end value and calls setProgress() once more, so card_ and seal_
        // must still be valid or null here.
        adw_animation_skip(animation_);
        g_object_unref(animation_);
        animation_ = nullptr;
    }
    if (fadeTick_) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), fadeTick_);
        fadeTick_ = 0;
    }
}

void FinishCelebrationView::removeCard() {
    // Must come before the card is removed: the last setProgress() call still touches the card and
    // its seal, which the view does not own beyond their place in it.
    stopAnimation();
    if (card_) remove(*card_);
    card_ = nullptr;
    seal_ = nullptr;
}

}  // namespace quillary::library_views
