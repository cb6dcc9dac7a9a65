#pragma once

// The wrapping flow layout of small items (tag labels): items in the order given, on lines from
// left to right and top to bottom, each line's items aligned at their tops and lines aligned on
// the left. No cache between passes: the size query and the placement each measure every item
// once and compute afresh. The GTK container is app/widgets/tag_flow_box.h.

#include <functional>
#include <optional>
#include <vector>

namespace quillary::library_views {

struct FlowSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const FlowSize&, const FlowSize&) = default;
};

struct FlowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const FlowFrame&, const FlowFrame&) = default;
};

struct TagFlow {
    double spacing = 0;      // between neighbours on a line
    double lineSpacing = 0;  // between lines

    // An item's size for a proposed width (none: its ideal size).
    using Measure = std::function<FlowSize(std::optional<double> proposedWidth)>;

    // The frame of every item for the available width W (infinite: one line). Each item is asked
    // with width W; its width is narrowed to W; a line wraps only when an item that is not first
    // would end beyond W.
    std::vector<FlowFrame> frames(const std::vector<Measure>& items, double availableWidth) const;
    // The greatest right edge by the greatest bottom edge, 0 × 0 without items; W is the
    // proposed width or infinity.
    FlowSize sizeThatFits(const std::vector<Measure>& items, std::optional<double> proposedWidth) const;
    // The frames for the bounds' width, moved to the bounds' origin; each item is then placed
    // there with a proposal of exactly its frame's size.
    std::vector<FlowFrame> placements(const std::vector<Measure>& items, const FlowFrame& bounds) const;
};

}  // namespace quillary::library_views
