#pragma once

// The cover gallery's numbers without a display: the stage of one layout pass, where a scroll
// comes to rest (and the lock-guarded position it reads), the floating flags, the hit test of a
// click, the position control, and a card's derived values and its six layers as data. Stage
// coordinates are points from the stage's top-left corner, y downwards. Rounding is half away
// from zero (std::round).

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/catalog/reading/cover_flow_geometry.h"
#include "platform/image/image.h"

namespace quillary::library_views {

using catalog::CoverFlowGeometry;

struct CoverFlowSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const CoverFlowSize&, const CoverFlowSize&) = default;
};

// The geometry of one layout pass, from the stage area's size.
struct Stage {
    CoverFlowSize size;
    CoverFlowSize cover;  // cw × ch
    CoverFlowGeometry flow{1};
    CoverFlowGeometry::ScreenPoint eye;  // the vanishing point and the centred cover's centre

    static Stage make(double width, double height);
    // The width of one item in the scroll track.
    double pitch() const { return 0.3 * flow.coverWidth(); }
    friend bool operator==(const Stage&, const Stage&) = default;
};

// The last scroll position, shared with the snapping rule; empty until the first one is stored.
// Its mutex guards only `stored` and is held for one read or write.
class CoverFlowLivePosition {
public:
    void store(double position) {
        std::lock_guard lock(mutex_);
        stored_ = position;
    }
    std::optional<double> read() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<double> stored_;
};

// Where a scroll comes to rest. Offsets count from the resting point of the first slot, so k ×
// pitch rests slot k in the middle; velocities are of the offset (positive towards higher indices).
struct CoverFlowSnapping {
    double pitch = 0;
    std::int64_t count = 0;
    const CoverFlowLivePosition* live = nullptr;
    std::set<std::int64_t> flagged;

    // The offset nearest `offset` that rests a slot in the middle (no limit on slots travelled).
    double alignToSlots(double offset) const;
    // The resting offset for a gesture the scroller proposes to end at `proposed`, whose natural
    // target (before any rule moved it) is `natural`: aligned to the slots, then moved to the first
    // flagged slot in the flick's way.
    double updateTarget(double proposed, double natural, double velocity) const;
};

struct FloatingFlagPlacement {
    double x = 0;  // the flag's centre
    double y = 0;
    double side = 0;
    friend bool operator==(const FloatingFlagPlacement&, const FloatingFlagPlacement&) = default;
};
// The flag of the item at offset d from the middle.
FloatingFlagPlacement flagPlacement(const Stage& stage, double offset);

// The size a cover is drawn at: the image fitted into the cover box keeping its aspect, the whole
// box without an image or for one with no pixels.
CoverFlowSize drawnCoverSize(const Stage& stage, std::optional<PixelSize> image);
// Whether (x, y) lies inside the projected bounds of the cover face drawn `drawn` big at `offset`.
bool coverHit(const Stage& stage, double offset, CoverFlowSize drawn, double x, double y);
// The visible range ordered by distance from `position`, nearest first, the lower index first in a tie.
std::vector<std::int64_t> tapCandidates(const Stage& stage, std::int64_t count, double position);

// The position control under the stage.
struct CoverFlowPositionControl {
    static constexpr double maximumWidth = 280;
    static constexpr double height = 28;
    static constexpr double trackHeight = 5;

    double width = 0;
    std::int64_t count = 0;

    double markerWidth() const;
    double travel() const;
    // Where the marker's leading edge sits for the scroll position.
    double markerX(double position) const;
    // The index a drag at x asks for.
    std::int64_t indexAt(double x) const;
};

// A card's layers, drawn back to front: the reflection group, then the main group.
enum class CoverFlowLayerKind : std::uint8_t {
    reflectedPageEdges,
    reflectedSide,
    reflectedCover,
    pageEdges,
    side,
    cover,
};
enum class CoverFlowSideKind : std::uint8_t { spine, foreEdge };

struct CoverFlowLayer {
    CoverFlowLayerKind kind = CoverFlowLayerKind::cover;
    CoverFlowSize box;  // the layer's own size, drawn from its top-left corner
    CoverFlowGeometry::Face face;
    double opacity = 1;
    double multiply = 1;    // the white level the layer's colours are multiplied by (1: unchanged)
    bool mirrored = false;  // left to right about its centre (page edges of a right-to-left book)
    friend bool operator==(const CoverFlowLayer&, const CoverFlowLayer&) = default;
};

// What a card derives from its item, the stage and its offset.
struct CoverFlowCard {
    CoverFlowSize drawn;  // (u, w)
    CoverFlowGeometry::Placement placement;
    bool rightToLeft = false;
    bool leftward = false;   // stands left of the middle
    double thickness = 0;    // v
    double rise = 0;         // e
    double baseline = 0;     // F
    double edgeOpacity = 0;  // B
    bool sideShown = false;
    CoverFlowSideKind sideKind = CoverFlowSideKind::spine;
    CoverFlowGeometry::Point sideOrigin;
    CoverFlowGeometry::Point depthAxis;
    // Spine: the image sits at the box's trailing edge (else its leading one). Fore-edge: the
    // page block's outer edge is trailing (else leading).
    bool sideTrailing = false;
    bool bindingTrailing = false;  // the binding shading lies on the face's trailing edge
    double cornerRadius = 0;
    double bindingBand = 0;
    double borderOpacity = 0;  // 0.06 over an image, 0.12 over the placeholder
    double reflectionOpacity = 0;
    double bandTop = 0;  // the reflection's fade band, in stage coordinates
    double bandHeight = 0;
    std::vector<CoverFlowLayer> reflection;  // back to front
    std::vector<CoverFlowLayer> main;        // back to front

    static CoverFlowCard make(const Stage& stage, double offset, std::int64_t pages, bool rightToLeft,
                              std::optional<PixelSize> image, bool dark);
};

}  // namespace quillary::library_views
