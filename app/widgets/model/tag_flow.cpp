/*
 * Breaks measured items into lines greedily. The line breaking is done once, in coordinates
 * starting at 0, 0; the size query takes the extent of that result and the placement shifts it to
 * the bounds. The two agree on the lines only when they are given the same width.
 */
#include "app/widgets/model/tag_flow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillary::library_views {

std::vector<FlowFrame> TagFlow::frames(const std::vector<Measure>& items, double availableWidth) const {
    std::vector<FlowFrame> result;
    result.reserve(items.size());
    double x = 0, y = 0, lineHeight = 0;
    const std::optional<double> proposal =
        std::isfinite(availableWidth) ? std::optional<double>(availableWidth) : std::nullopt;
    for (const Measure& measure : items) {
        const FlowSize size = measure(proposal);
        const double w = std::min(availableWidth, size.width);
        // With a width of 100, spacing 10 and items 60 and 40 wide, the second would end at 70 +
        // 40 = 110 and wraps.
        if (x > 0 && x + w > availableWidth) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        result.push_back({x, y, w, size.height});
        x += w + spacing;
        lineHeight = std::max(lineHeight, size.height);
    }
    return result;
}

FlowSize TagFlow::sizeThatFits(const std::vector<Measure>& items, std::optional<double> proposedWidth) const {
    const double width = proposedWidth.value_or(std::numeric_limits<double>::infinity());
    FlowSize size;
    for (const FlowFrame& frame : frames(items, width)) {
        // Taken from the frames, not the running x, so the spacing added after a line's last item
        // is not counted.
        size.width = std::max(size.width, frame.x + frame.width);
        size.height = std::max(size.height, frame.y + frame.height);
    }
    return size;
}

std::vector<FlowFrame> TagFlow::placements(const std::vector<Measure>& items, const FlowFrame& bounds) const {
    std::vector<FlowFrame> result = frames(items, bounds.width);
    for (FlowFrame& frame : result) {
        frame.x += bounds.x;
        frame.y += bounds.y;
    }
    return result;
}

}  // namespace quillary::library_views
