#pragma once

// The gallery's own scroller: an offset in points along the track (0 rests item 0 in the middle,
// k × pitch item k), driven by drags, flicks and programmatic scrolls, advanced by the time the
// caller gives (the frame clock in the widget, virtual time in tests). A flick coasts towards its
// natural target (offset + velocity × 0.325 s), which the snapping rule moves to a slot; a
// programmatic scroll springs there (response 0.35 s, damping fraction 0.85), or jumps when
// animations are off.

#include <functional>

#include "app/library_views/model/cover_flow_stage.h"

namespace quillary::library_views {

enum class ScrollPhase : std::uint8_t { idle, tracking, interacting, decelerating, animating };

class CoverFlowScroller {
public:
    static constexpr double coastTime = 0.325;  // the coast's time constant, seconds
    static constexpr double springResponse = 0.35;
    static constexpr double springDamping = 0.85;

    explicit CoverFlowScroller(CoverFlowSnapping snapping, double offset = 0);

    double offset() const { return offset_; }
    ScrollPhase phase() const { return phase_; }
    // Where a coast or a spring comes to rest; the offset itself when idle.
    double restingOffset() const { return moving() ? target_ : offset_; }
    bool moving() const { return phase_ == ScrollPhase::decelerating || phase_ == ScrollPhase::animating; }
    const CoverFlowSnapping& snapping() const { return snapping_; }

    // Told after every change of the offset, and of the phase.
    std::function<void(double)> offsetChanged;
    std::function<void(ScrollPhase)> phaseChanged;

    // The person's drag: a begin, moves of the offset, an end with the offset's velocity (points
    // per second; 0 when unknown), which settles on a slot.
    void beginDrag();
    void dragBy(double delta);
    void endDrag(double velocity, double now);
    // A flick with the offset's velocity after the person let go (kinetic scrolling).
    void flick(double velocity, double now);
    // Springs to `offset` (or goes there at once when not animated).
    void scrollTo(double offset, bool animated, double now);
    // Goes to `offset` at once, ending any motion.
    void jumpTo(double offset);
    // Advances a coast or a spring to time `now` (seconds); false once at rest.
    bool advance(double now);

private:
    void setOffset(double offset);
    void setPhase(ScrollPhase phase);
    void clampToTrack();

    CoverFlowSnapping snapping_;
    double offset_ = 0;
    ScrollPhase phase_ = ScrollPhase::idle;
    double start_ = 0;   // where the motion started
    double target_ = 0;  // where it rests
    double startVelocity_ = 0;
    double startTime_ = 0;
};

}  // namespace quillary::library_views
