#pragma once

// The cover gallery without a display: the position and nearest index fed by the scroller, the
// scrolling phase and the haptic bumps, the centred id kept in step with the scroll offset both
// ways, the steps, clicks and keys, the accessible texts, and the visible covers and flags of a
// frame. The widget (app/library_views/cover_flow_view.h) draws what this says.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library_views/model/cover_flow_scroller.h"
#include "app/library_views/model/cover_flow_stage.h"
#include "app/shell/listing/model/cover_flow_item.h"
#include "base/async/property.h"

namespace quillary::library_views {

enum class CoverFlowKey : std::uint8_t { left, right, enter };
enum class CoverFlowTap : std::uint8_t { missed, activated, scrolled };

class CoverFlowModel {
public:
    // `live` is the gallery's, kept across rebuilds; `clock` gives seconds (the frame clock).
    CoverFlowModel(shell::CoverFlowInput input, std::shared_ptr<CoverFlowLivePosition> live,
                   std::function<double()> clock);
    ~CoverFlowModel();
    CoverFlowModel(const CoverFlowModel&) = delete;
    CoverFlowModel& operator=(const CoverFlowModel&) = delete;

    const shell::CoverFlowInput& input() const { return input_; }
    const std::vector<shell::CoverFlowItem>& items() const { return input_.items; }
    std::int64_t count() const { return static_cast<std::int64_t>(input_.items.size()); }

    // A layout pass of the stage area; keeps the position.
    void setStageSize(double width, double height);
    const Stage& stage() const { return stage_; }
    CoverFlowScroller& scroller() { return *scroller_; }

    double position() const { return position_; }
    std::int64_t nearest() const { return nearest_; }
    bool scrolling() const { return scrolling_; }
    std::int64_t bumps() const { return bumps_; }
    const CoverFlowLivePosition& live() const { return *live_; }
    std::optional<UUID> centered() const;
    // The index of the first item whose id is the centred one.
    std::optional<std::int64_t> centeredIndex() const;

    // The system's reduce-motion setting (GTK's animations off).
    bool reduceMotion = false;
    // Told when the position moved or the covers changed: draw again.
    std::function<void()> changed;
    // Told at every change of the scroll phase (the widget advances motions on its frame clock).
    std::function<void(ScrollPhase)> phaseChanged;
    // Each bump plays one haptic tick; the desktop has none, so the widget leaves this empty.
    std::function<void()> bump;

    // On screen: with no centred id, the item resting in the middle becomes the centred one.
    void appear();
    void positionChanged(double position);
    void scrollPhaseChanged(ScrollPhase phase);
    void scrollTo(const UUID& id);
    void step(int by);
    void moveTo(std::int64_t index);
    void activateCentered();
    // A single click at (x, y) of the stage (the widget has given the stage focus).
    CoverFlowTap handleTap(double x, double y);
    bool coverHit(std::int64_t index, double x, double y) const;
    FloatingFlagPlacement flagPlacement(std::int64_t index) const;
    // Whether the key was handled.
    bool handleKey(CoverFlowKey key);

    std::string accessibleLabel() const;
    std::string accessibleValue() const;

    // The frame: the visible range's items, farthest first (so the centred one is drawn last),
    // and the flagged ones among them, farthest first too.
    struct Visible {
        std::int64_t index = 0;
        double offset = 0;  // index − position
    };
    std::vector<Visible> visibleCovers() const;
    std::vector<Visible> visibleFlags() const;
    // Whether every book of the item is selected; none outside selection mode.
    std::optional<bool> chosen(std::int64_t index) const;

private:
    void makeScroller(double offset);
    void centredWritten(const std::optional<UUID>& id);
    void writeCentredFromOffset();
    std::optional<std::int64_t> indexOf(const UUID& id) const;

    shell::CoverFlowInput input_;
    std::shared_ptr<CoverFlowLivePosition> live_;
    std::function<double()> clock_;
    std::set<std::int64_t> flagged_;
    Stage stage_ = Stage::make(0, 0);
    std::unique_ptr<CoverFlowScroller> scroller_;
    double position_ = 0;
    std::int64_t nearest_ = 0;
    bool scrolling_ = false;
    std::int64_t bumps_ = 0;
    bool writing_ = false;           // the centred id is being written from the offset
    bool animateNextWrite_ = false;  // the next write of the centred id came from scrollTo
    Subscription centredSubscription_;
};

}  // namespace quillary::library_views
