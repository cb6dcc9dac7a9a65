/*
 * Places pages in two steps: pages are first gathered into rows measured at scale 1 with their
 * margins, then the rows are scaled and laid along a run, down or across. The fit calculation
 * measures the same rows, so its scale agrees with the layout. The finished layout is sorted by
 * page index, which its lookups depend on. Nothing here keeps state between calls.
 */
#include "app/reader/pdf_page_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillary::reader {

namespace {

// One row before scaling; its pages stay ascending, and mirroring is applied only when they are
// placed.
struct LayoutRow {
    std::vector<std::int64_t> pages;
    double width = 0;  // at scale 1, margins included
    double height = 0;
};

bool continuousLayout(const PDFLayoutOptions& options) { return options.mode == PDFDisplayMode::singlePageContinuous; }

LayoutRow layoutRowOf(std::span<const PageSize> sizes, std::vector<std::int64_t> pages, const PDFEdgeInsets& margins) {
    LayoutRow row;
    for (const std::int64_t index : pages) {
        const PageSize& size = sizes[static_cast<std::size_t>(index)];
        // Widths add up, while the height is that of the tallest page with its margins. A negative
        // size counts as 0.
        row.width += std::max(size.width, 0.0) + margins.left + margins.right;
        row.height = std::max(row.height, std::max(size.height, 0.0) + margins.top + margins.bottom);
    }
    row.pages = std::move(pages);
    return row;
}

// Every row of the continuous mode, or the current row alone.
std::vector<LayoutRow> layoutRowsOf(std::span<const PageSize> sizes, const PDFLayoutOptions& options,
                                    std::int64_t current) {
    const auto count = static_cast<std::int64_t>(sizes.size());
    std::vector<LayoutRow> rows;
    // Must come before the clamp below, whose upper bound would be -1 for an empty document.
    if (count == 0) return rows;
    if (!continuousLayout(options)) {
        rows.push_back(layoutRowOf(
            sizes, pdfRowPages(count, std::clamp<std::int64_t>(current, 0, count - 1), options.mode, options.asBook),
            options.margins));
        return rows;
    }
    rows.reserve(sizes.size());
    for (std::int64_t index = 0; index < count; ++index) rows.push_back(layoutRowOf(sizes, {index}, options.margins));
    return rows;
}

// Zero inside the rectangle and on its edges. For a rectangle from x = 10 to 110, a point at x =
// 130 and level with it is max(-120, 0, 20) = 20 away.
double distanceTo(const GraphicsRect& rect, GraphicsPoint point) {
    const double dx = std::max({rect.x - point.x, 0.0, point.x - (rect.x + rect.width)});
    const double dy = std::max({rect.y - point.y, 0.0, point.y - (rect.y + rect.height)});
    return std::hypot(dx, dy);
}

}  // namespace

// A binary search, so pages must be ascending. An index is not a position in the vector: the paged
// modes place just the current row, and other pages give nullptr. The pointer holds only as long
// as the vector is unchanged.
const PDFPlacedPage* PDFPageLayout::find(std::int64_t index) const {
    const auto found =
        std::lower_bound(pages.begin(), pages.end(), index,
                         [](const PDFPlacedPage& page, std::int64_t wanted) { return page.index < wanted; });
    return found != pages.end() && found->index == index ? &*found : nullptr;
}

std::optional<std::int64_t> PDFPageLayout::pageAt(GraphicsPoint point, bool nearest) const {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
    std::optional<std::int64_t> closest;
    double closestDistance = std::numeric_limits<double>::infinity();
    // Pages are tried in ascending order, and a later one must be strictly closer to win, so on a
    // shared edge or at equal distance the lower index is returned.
    for (const PDFPlacedPage& page : pages) {
        const double distance = distanceTo(page.frame, point);
        if (distance == 0) return page.index;
        if (distance < closestDistance) {
            closestDistance = distance;
            closest = page.index;
        }
    }
    return nearest ? closest : std::nullopt;
}

std::vector<std::int64_t> PDFPageLayout::pagesIn(const GraphicsRect& visible) const {
    std::vector<std::int64_t> result;
    for (const PDFPlacedPage& page : pages) {
        const GraphicsRect& frame = page.frame;
        // The comparisons are strict, so a page that merely touches the rectangle's edge is left
        // out.
        if (frame.x < visible.x + visible.width && visible.x < frame.x + frame.width &&
            frame.y < visible.y + visible.height && visible.y < frame.y + frame.height) {
            result.push_back(page.index);
        }
    }
    return result;
}

std::vector<std::int64_t> pdfRowPages(std::int64_t pageCount, std::int64_t index, PDFDisplayMode mode, bool asBook) {
    if (index < 0 || index >= pageCount) return {};
    if (mode != PDFDisplayMode::twoUp) return {index};
    std::int64_t first = index;
    if (asBook) {
        // In book mode the first page stands alone; the arithmetic below would give it a first
        // index of -1.
        if (index == 0) return {0};
        // Book rows start at odd indices: page 4 belongs to (3, 4), where the other pairing would
        // put it in (4, 5).
        first = index % 2 == 1 ? index : index - 1;
    } else {
        first = index - index % 2;
    }
    // The last page may have no partner: in a 10-page book, index 9 is a row of its own.
    if (first + 1 < pageCount) return {first, first + 1};
    return {first};
}

PDFPageLayout layoutPDFPages(std::span<const PageSize> sizes, const PDFLayoutOptions& options, std::int64_t current,
                             PDFViewSize viewport) {
    PDFPageLayout layout;
    const double scale = std::isfinite(options.scale) && options.scale > 0 ? options.scale : 1;
    const std::vector<LayoutRow> rows = layoutRowsOf(sizes, options, current);
    const bool continuous = continuousLayout(options);
    // The horizontal direction counts only in the continuous mode.
    const bool across = continuous && options.direction == PDFDisplayDirection::horizontal;

    // The run of rows: down the column, or across from left to right (from right to left when
    // mirrored).
    double runLength = 0;
    double runBreadth = 0;
    for (const LayoutRow& row : rows) {
        runLength += (across ? row.width : row.height) * scale;
        runBreadth = std::max(runBreadth, (across ? row.height : row.width) * scale);
    }
    const double viewWidth = std::isfinite(viewport.width) ? std::max(viewport.width, 0.0) : 0;
    const double viewHeight = std::isfinite(viewport.height) ? std::max(viewport.height, 0.0) : 0;
    layout.width = std::max(across ? runLength : runBreadth, viewWidth);
    layout.height = std::max(across ? runBreadth : runLength, viewHeight);

    // The paged modes centre their row in the view; the continuous one starts at the top (or at
    // the leading edge).
    double offset = 0;
    // Never negative, as the height is at least the run's: a row of 600 in a view of 800 starts at
    // 100.
    if (!continuous) offset = (layout.height - runLength) / 2;
    // A mirrored run ends flush with the right edge, so spare width is left on the left: a run of
    // 600 in a width of 1000 gives 400.
    if (across && options.rightToLeft) offset = layout.width - runLength;

    const PDFEdgeInsets& margins = options.margins;
    for (const LayoutRow& row : rows) {
        const double rowWidth = row.width * scale;
        const double rowHeight = row.height * scale;
        // In a mirrored run the offset shrinks by each row's width. Three rows of 200 in a width
        // of 1000 start with offset 400 and land at x = 800, 600 and 400. In a column each row is
        // centred instead.
        const double rowX =
            across ? (options.rightToLeft ? offset + runLength - rowWidth : offset) : (layout.width - rowWidth) / 2;
        const double rowY = across ? (layout.height - rowHeight) / 2 : offset;
        double x = rowX;
        // Mirrored rows run from right to left.
        std::vector<std::int64_t> order = row.pages;
        if (options.rightToLeft) std::reverse(order.begin(), order.end());
        for (const std::int64_t index : order) {
            const PageSize& size = sizes[static_cast<std::size_t>(index)];
            const double width = std::max(size.width, 0.0) * scale;
            const double height = std::max(size.height, 0.0) * scale;
            // The height left for pages between the row's margins; a shorter page is centred in
            // it, so a page of 600 in a slot of 800 sits 100 lower.
            const double slot = rowHeight - (margins.top + margins.bottom) * scale;
            layout.pages.push_back(
                {index, {x + margins.left * scale, rowY + margins.top * scale + (slot - height) / 2, width, height}});
            x += width + (margins.left + margins.right) * scale;
        }
        if (across) {
            offset += options.rightToLeft ? -rowWidth : rowWidth;
        } else {
            offset += rowHeight;
        }
    }
    // Mirrored rows add their pages in reverse, so the ascending order that find() and pageAt()
    // rely on is restored here.
    std::sort(layout.pages.begin(), layout.pages.end(),
              [](const PDFPlacedPage& a, const PDFPlacedPage& b) { return a.index < b.index; });
    return layout;
}

double pdfSizeToFitScale(std::span<const PageSize> sizes, const PDFLayoutOptions& options, std::int64_t current,
                         PDFViewSize viewport) {
    if (!(viewport.width > 0) || !(viewport.height > 0) || !std::isfinite(viewport.width) ||
        !std::isfinite(viewport.height)) {
        return 0;
    }
    double widest = 0;
    double tallest = 0;
    // Row sizes include the margins, so the fit leaves room for them.
    for (const LayoutRow& row : layoutRowsOf(sizes, options, current)) {
        widest = std::max(widest, row.width);
        tallest = std::max(tallest, row.height);
    }
    if (!(widest > 0) || !(tallest > 0)) return 0;
    if (continuousLayout(options)) {
        // Only the side across the run has to fit; along the run the view scrolls.
        return options.direction == PDFDisplayDirection::vertical ? viewport.width / widest : viewport.height / tallest;
    }
    // A row of 400 by 600 in a view of 800 by 600 gives min(2, 1) = 1, so the whole row is
    // visible.
    return std::min(viewport.width / widest, viewport.height / tallest);
}

}  // namespace quillary::reader
