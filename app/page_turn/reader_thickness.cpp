#include "app/page_turn/reader_thickness.h"

#include <algorithm>
#include <cmath>

namespace quillary::page_turn {

namespace {

bool finiteRect(const GraphicsRect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height);
}

}  // namespace

GraphicsRect ReaderThickness::Layout::edgeBlock(Side side) const {
    if (side == Side::left) return {paper.x - left, paper.y, left, paper.height};
    return {paper.maxX(), paper.y, right, paper.height};
}

bool ReaderThickness::Layout::hasEdgeBlock(Side side) const {
    const GraphicsRect block = edgeBlock(side);
    return finiteRect(block) && block.width >= minimumBlockWidth && block.height > 0;
}

std::optional<GraphicsRect> ReaderThickness::Layout::scrubArea(Side side, double width) const {
    if (!hasEdgeBlock(side)) return std::nullopt;
    const GraphicsRect block = edgeBlock(side);
    const double reach = std::max(12.0, 32.0 - block.width);
    double x0 = 0;
    double x1 = 0;
    if (side == Side::right) {
        x0 = block.x - 4;
        x1 = std::min(block.maxX() + reach, width);
    } else {
        x0 = std::max(block.x - reach, 0.0);
        x1 = block.maxX() + 4;
    }
    // A width that is not a number leaves x1 as it is: min and max keep their first argument.
    return GraphicsRect{x0, block.y, std::max(x1 - x0, 0.0), block.height};
}

ReaderThickness::PagesAround ReaderThickness::pagesAround(std::span<const std::int64_t> visible, std::int64_t count) {
    if (visible.empty() || count <= 0) return {};
    const auto [lowest, highest] = std::minmax_element(visible.begin(), visible.end());
    PagesAround around;
    // Indices outside the book (bad input) count no more than the book's pages.
    around.before = std::clamp<std::int64_t>(*lowest, 0, count);
    if (*highest < 0)
        around.after = count;
    else if (*highest < count - 1)
        around.after = count - 1 - *highest;
    return around;
}

}  // namespace quillary::page_turn
