#include "app/library_views/model/cover_flow_scroller.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillary::library_views {
namespace {

// Closer than this (points) and slower than this (points per second), a motion is at rest.
constexpr double restDistance = 0.25;
constexpr double restSpeed = 2;

}  // namespace

CoverFlowScroller::CoverFlowScroller(CoverFlowSnapping snapping, double offset)
    : snapping_(std::move(snapping)), offset_(std::isfinite(offset) ? offset : 0) {
    clampToTrack();
}

void CoverFlowScroller::clampToTrack() {
    const double last =
        static_cast<double>(std::max<std::int64_t>(snapping_.count - 1, 0)) * std::max(snapping_.pitch, 0.0);
    offset_ = std::clamp(offset_, 0.0, last);
}

void CoverFlowScroller::setOffset(double offset) {
    const double before = offset_;
    offset_ = std::isfinite(offset) ? offset : before;
    clampToTrack();
    if (offset_ != before && offsetChanged) offsetChanged(offset_);
}

void CoverFlowScroller::setPhase(ScrollPhase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    if (phaseChanged) phaseChanged(phase);
}

void CoverFlowScroller::beginDrag() { setPhase(ScrollPhase::interacting); }

void CoverFlowScroller::dragBy(double delta) {
    if (phase_ != ScrollPhase::interacting) beginDrag();
    if (std::isfinite(delta)) setOffset(offset_ + delta);
}

void CoverFlowScroller::endDrag(double velocity, double now) { flick(std::isfinite(velocity) ? velocity : 0, now); }

void CoverFlowScroller::flick(double velocity, double now) {
    if (!std::isfinite(velocity)) velocity = 0;
    start_ = offset_;
    startTime_ = now;
    startVelocity_ = velocity;
    const double natural = offset_ + velocity * coastTime;
    target_ = snapping_.updateTarget(natural, natural, velocity);
    if (std::abs(target_ - offset_) < restDistance) {
        setOffset(target_);
        setPhase(ScrollPhase::idle);
        return;
    }
    setPhase(ScrollPhase::decelerating);
}

void CoverFlowScroller::scrollTo(double offset, bool animated, double now) {
    if (!std::isfinite(offset)) return;
    const double last =
        static_cast<double>(std::max<std::int64_t>(snapping_.count - 1, 0)) * std::max(snapping_.pitch, 0.0);
    offset = std::clamp(offset, 0.0, last);
    if (!animated) {
        jumpTo(offset);
        return;
    }
    // A spring already under way keeps its speed.
    double velocity = 0;
    if (phase_ == ScrollPhase::animating || phase_ == ScrollPhase::decelerating) {
        const double step = 1.0 / 240;
        const double here = offset_;
        CoverFlowScroller probe = *this;
        probe.offsetChanged = nullptr;
        probe.phaseChanged = nullptr;
        probe.advance(now + step);
        velocity = (probe.offset_ - here) / step;
    }
    start_ = offset_;
    startTime_ = now;
    startVelocity_ = velocity;
    target_ = offset;
    setPhase(ScrollPhase::animating);
}

void CoverFlowScroller::jumpTo(double offset) {
    setPhase(ScrollPhase::idle);
    setOffset(offset);
}

bool CoverFlowScroller::advance(double now) {
    if (!moving()) return false;
    const double t = std::max(now - startTime_, 0.0);
    double position = target_;
    double speed = 0;
    if (phase_ == ScrollPhase::decelerating) {
        // Exponential approach: rests exactly on the target however the flick began.
        const double decay = std::exp(-t / coastTime);
        position = target_ + (start_ - target_) * decay;
        speed = std::abs(target_ - start_) / coastTime * decay;
    } else {
        const double omega = 2 * std::numbers::pi / springResponse;
        const double zeta = springDamping;
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double x0 = start_ - target_;
        const double a = x0;
        const double b = (startVelocity_ + zeta * omega * x0) / omegaD;
        const double envelope = std::exp(-zeta * omega * t);
        const double c = std::cos(omegaD * t);
        const double s = std::sin(omegaD * t);
        position = target_ + envelope * (a * c + b * s);
        speed = std::abs(envelope * ((b * omegaD - zeta * omega * a) * c - (a * omegaD + zeta * omega * b) * s));
    }
    if (std::abs(position - target_) < restDistance && speed < restSpeed) {
        setOffset(target_);
        setPhase(ScrollPhase::idle);
        return false;
    }
    setOffset(position);
    return true;
}

}  // namespace quillary::library_views
