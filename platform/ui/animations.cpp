/*
 * Drives one value over time through libadwaita and hands each frame and the end to C++ callbacks.
 * Both factories store the callbacks in a heap-held Impl, build a target pointing back at it,
 * create the animation and attach it. Nothing moves until the caller calls play.
 */
#include "platform/ui/animations.h"

#include <adwaita.h>
#include <gtkmm/widget.h>

#include <cmath>
#include <numbers>

namespace quillary::ui {

struct Animation::Impl {
    AdwAnimation* animation = nullptr;
    Callbacks callbacks;

    ~Impl() {
        if (!animation) return;
        // The done handler carries this Impl as a raw pointer, so it is disconnected before the
        // reference is given up: another holder of the animation could still emit done.
        g_signal_handlers_disconnect_by_data(animation, this);
        g_object_unref(animation);
    }

    void attach(AdwAnimation* made) {
        animation = made;
        g_signal_connect(animation, "done", G_CALLBACK(+[](AdwAnimation*, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             if (impl->callbacks.done) impl->callbacks.done();
                         }),
                         this);
    }

    // Static, so its address fits the C callback; the Impl comes back through the user data.
    static void valueChanged(double value, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->callbacks.value) impl->callbacks.value(value);
    }
};

namespace {
AdwEasing adwEasing(Easing easing) {
    switch (easing) {
        case Easing::linear: return ADW_LINEAR;
        case Easing::easeIn: return ADW_EASE_IN_CUBIC;
        case Easing::easeOut: return ADW_EASE_OUT_CUBIC;
        case Easing::easeInOut: return ADW_EASE_IN_OUT_CUBIC;
    }
    return ADW_LINEAR;
}
}  // namespace

Animation::Animation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Animation::~Animation() = default;

std::unique_ptr<Animation> Animation::timed(Gtk::Widget& widget, double from, double to, double seconds, Easing easing,
                                            Callbacks callbacks) {
    auto impl = std::make_unique<Impl>();
    impl->callbacks = std::move(callbacks);
    // The target keeps the raw Impl address, which stays the same when the unique_ptr is moved
    // into the Animation below.
    AdwAnimationTarget* target = adw_callback_animation_target_new(&Impl::valueChanged, impl.get(), nullptr);
    // Rounded to the nearest millisecond: 0.25 s gives 250, while 0.0004 s, zero and negative
    // durations give 0.
    const guint milliseconds = seconds <= 0 ? 0u : static_cast<guint>(std::lround(seconds * 1000));
    AdwAnimation* animation = adw_timed_animation_new(widget.gobj(), from, to, milliseconds, target);
    adw_timed_animation_set_easing(ADW_TIMED_ANIMATION(animation), adwEasing(easing));
    impl->attach(animation);
    return std::unique_ptr<Animation>(new Animation(std::move(impl)));
}

std::unique_ptr<Animation> Animation::spring(Gtk::Widget& widget, double from, double to, double response,
                                             double dampingFraction, Callbacks callbacks) {
    auto impl = std::make_unique<Impl>();
    impl->callbacks = std::move(callbacks);
    AdwAnimationTarget* target = adw_callback_animation_target_new(&Impl::valueChanged, impl.get(), nullptr);
    // A unit mass whose undamped period is `response`: stiffness (2π / response)²; the damping
    // fraction is the damping ratio.
    const double period = response > 0 ? response : 0.001;
    // A shorter response makes a stiffer spring: 0.5 s gives (2π / 0.5)², about 158, and 1 s about
    // 39.5.
    const double stiffness = std::pow(2 * std::numbers::pi / period, 2);
    // A negative damping fraction counts as 0.
    AdwSpringParams* params = adw_spring_params_new(std::max(0.0, dampingFraction), 1.0, stiffness);
    // The animation takes over the parameters and the target.
    AdwAnimation* animation = adw_spring_animation_new(widget.gobj(), from, to, params, target);
    impl->attach(animation);
    return std::unique_ptr<Animation>(new Animation(std::move(impl)));
}

void Animation::play() { adw_animation_play(impl_->animation); }
void Animation::skip() { adw_animation_skip(impl_->animation); }
// False before play as well as while running, since only the finished state counts.
bool Animation::finished() const { return adw_animation_get_state(impl_->animation) == ADW_ANIMATION_FINISHED; }
double Animation::value() const { return adw_animation_get_value(impl_->animation); }

}  // namespace quillary::ui
