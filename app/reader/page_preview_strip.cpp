/*
 * Turns the current page and the track's width into strip geometry, and drag positions back into
 * page numbers. The model holds the values last passed to update() and never changes the page
 * itself. Every page choice goes out through the select action, and the marker moves only once new
 * values come back. Any of the actions may be empty, so each is tested before it is called.
 */
#include "app/reader/page_preview_strip.h"

#include <algorithm>
#include <cmath>

#include "app/document_import/previews/page_indices.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

using catalog::ReadingDirection;

PagePreviewStripLayout pagePreviewStripLayout(std::int64_t pageCount, std::int64_t page, ReadingDirection direction,
                                              double width) {
    const bool rightToLeft = direction == ReadingDirection::rightToLeft;
    PagePreviewStripLayout layout;
    // A track not laid out yet (or not finite) has nothing to sample.
    const double track = std::isfinite(width) && width > 0 ? width : 0;
    if (track > 0) layout.pages = document_import::samplePageIndices(pageCount, rightToLeft, track);
    // The divisor is at least 1, so an empty sample gives a slot as wide as the track instead of a
    // division by zero.
    layout.slotWidth = track / static_cast<double>(std::max<std::size_t>(layout.pages.size(), 1));
    layout.thumbnailWidth = std::max(layout.slotWidth, PagePreviewStripLayout::narrowestThumbnail);
    const std::int64_t count = std::max<std::int64_t>(pageCount, 1);
    const double shown = static_cast<double>(rightToLeft ? pageCount - 1 - page : page);
    // For 10 pages on a track of 300, page 2 gives 300 * 2.5 / 10 - 18 = 57; right to left it
    // counts as position 7 and gives 207.
    const double centred = track * (shown + 0.5) / static_cast<double>(count) - PagePreviewStripLayout::markerWidth / 2;
    // Page 0 of that track would start at -3 and is held at 0; page 9 would start at 267 and is
    // held at 264. A track narrower than the marker gives 0.
    layout.markerX = std::min(std::max(centred, 0.0), std::max(track - PagePreviewStripLayout::markerWidth, 0.0));
    return layout;
}

std::string pagePositionText(std::int64_t page, std::int64_t pageCount) {
    return ui::localizedFormat("Page %lld of %lld", {page + 1, pageCount});
}

PagePreviewStripModel::PagePreviewStripModel(Values values, Actions actions)
    : values_(values), actions_(std::move(actions)) {}

PagePreviewStripLayout PagePreviewStripModel::layout(double width) const {
    return pagePreviewStripLayout(values_.pageCount, values_.page, values_.direction, width);
}

void PagePreviewStripModel::dragChanged(double x, double width) {
    const std::int64_t index = document_import::scrubbedPageIndex(
        values_.pageCount, values_.direction == ReadingDirection::rightToLeft, x, width);
    if (!touchBegan_) {
        touchBegan_ = true;
        if (actions_.touchChanged) actions_.touchChanged(true);
    }
    // Until update() brings the new page, further moves over the same target select it again.
    if (index != values_.page && actions_.select) actions_.select(index);
}

void PagePreviewStripModel::dragEnded() {
    if (!touchBegan_) return;
    touchBegan_ = false;
    if (actions_.touchChanged) actions_.touchChanged(false);
}

void PagePreviewStripModel::increment() {
    if (actions_.select) actions_.select(std::max<std::int64_t>(std::min(values_.page + 1, values_.pageCount - 1), 0));
}

void PagePreviewStripModel::decrement() {
    if (actions_.select) actions_.select(std::max<std::int64_t>(values_.page - 1, 0));
}

void PagePreviewStripModel::previous() {
    if (values_.previousEnabled && actions_.previous) actions_.previous();
}

void PagePreviewStripModel::next() {
    if (values_.nextEnabled && actions_.next) actions_.next();
}

}  // namespace quillary::reader
