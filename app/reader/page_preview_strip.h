#pragma once

// The preview strip under the reader, without its widgets: the sampled thumbnails across the track,
// the marker of the current page riding over them, the "Page … of …" line, and the scrub that
// selects the page under the pointer (paired begin and end reports).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/catalog/book.h"

namespace quillary::reader {

struct PagePreviewStripLayout {
    static constexpr double thumbnailPixels = 160;  // the pixel size every thumbnail asks for
    static constexpr double trackHeight = 56;
    static constexpr double thumbnailHeight = 44;
    static constexpr double narrowestThumbnail = 32;  // narrower slots show its middle
    static constexpr double markerWidth = 36;
    static constexpr double markerHeight = 50;

    std::vector<std::int64_t> pages;  // in the track's order: reversed right to left
    double slotWidth = 0;
    double thumbnailWidth = 0;  // at least narrowestThumbnail, centred in and clipped to its slot
    double markerX = 0;         // from the track's leading edge

    friend bool operator==(const PagePreviewStripLayout&, const PagePreviewStripLayout&) = default;
};

// The track of `width` points: one page per 3 points, at most 128, both ends included; a track of no
// width samples nothing. The marker is centred over the page's share of the track and kept inside it.
PagePreviewStripLayout pagePreviewStripLayout(std::int64_t pageCount, std::int64_t page,
                                              catalog::ReadingDirection direction, double width);

// "Page 3 of 10", also the track's accessible value.
std::string pagePositionText(std::int64_t page, std::int64_t pageCount);

// The strip's state and actions. The reader passes its page back after every select.
class PagePreviewStripModel {
public:
    struct Values {
        std::int64_t pageCount = 0;
        std::int64_t page = 0;
        catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
        bool previousEnabled = false;
        bool nextEnabled = false;

        friend bool operator==(const Values&, const Values&) = default;
    };
    struct Actions {
        std::function<void()> previous;
        std::function<void()> next;
        std::function<void(bool)> touchChanged;
        std::function<void(std::int64_t)> select;
    };

    PagePreviewStripModel(Values values, Actions actions);

    const Values& values() const { return values_; }
    void update(Values values) { values_ = values; }
    PagePreviewStripLayout layout(double width) const;
    std::string positionText() const { return pagePositionText(values_.page, values_.pageCount); }

    // A press or a move of the drag at `x` in a track of `width`: the first reports the begin,
    // then a page other than the current one is selected.
    void dragChanged(double x, double width);
    // The drag ended or was cancelled: the end is reported once when a begin was.
    void dragEnded();
    bool touchBegan() const { return touchBegan_; }

    // The accessible adjustments, in page order whatever the direction.
    void increment();
    void decrement();
    void previous();
    void next();

private:
    Values values_;
    Actions actions_;
    bool touchBegan_ = false;
};

}  // namespace quillary::reader
