#pragma once

// Timed and spring animations of one value over libadwaita's AdwTimedAnimation and
// AdwSpringAnimation. While the desktop turns animations off (or the widget is not on screen) an
// animation lands on its final value at once, as libadwaita does.

#include <functional>
#include <memory>

namespace Gtk {
class Widget;
}

namespace quillary::ui {

enum class Easing { linear, easeIn, easeOut, easeInOut };

class Animation {
public:
    // The value at each frame, and the end (also after skip).
    struct Callbacks {
        std::function<void(double value)> value;
        std::function<void()> done;
    };

    // `seconds` long from `from` to `to` on `widget`'s frame clock.
    static std::unique_ptr<Animation> timed(Gtk::Widget& widget, double from, double to, double seconds, Easing easing,
                                            Callbacks callbacks);
    // A spring with the given response (seconds for one period, undamped) and damping fraction
    // (1: critically damped; below: bouncing).
    static std::unique_ptr<Animation> spring(Gtk::Widget& widget, double from, double to, double response,
                                             double dampingFraction, Callbacks callbacks);

    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    void play();
    // Jumps to the final value.
    void skip();
    bool finished() const;
    double value() const;

private:
    struct Impl;
    explicit Animation(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillary::ui
