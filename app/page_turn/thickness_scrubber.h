#pragma once

// The thickness scrubber over the blocks of page edges beside the paper, without its widgets:
// hovering over an edge block previews the page under the pointer, a click or a drag there jumps
// to it, a drag down into the lowest quarter of the page area makes the whole width a fine scale
// of the book, and a quick horizontal swipe that leaves the edge turns one page. Positions are in
// the scrubber's own coordinates ("thicknessScrubber": its top left corner, which is also the
// origin of its layout). Main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/page_turn/reader_thickness.h"
#include "app/reader/common/page_preview.h"
#include "core/catalog/book.h"
#include "platform/graphics/graphics_types.h"

namespace quillary::page_turn {

class ThicknessScrubber {
public:
    using Side = ReaderThickness::Side;

    static constexpr double fineScaleTop = 0.75;  // of the height: below it the fine scale
    static constexpr double swipeDistance = 70;
    // GTK gives no predicted end of a drag: the release position plus the release velocity
    // over this time stands in for it.
    static constexpr double predictionSeconds = 0.25;
    static constexpr double swipeSpeed = 600;  // |(predicted x − x) × 4| at least this
    static constexpr double previewPixels = 320;
    static constexpr double previewWidth = 80;
    static constexpr double previewHeight = 111;
    static constexpr double bubbleWidth = 96;
    static constexpr double bubblePadding = 8;
    static constexpr double bubbleSpacing = 6;
    static constexpr double bubbleInset = 56;    // the bubble's centre from either side, at least
    static constexpr double bubbleOffset = 111;  // its centre above (or below) the pointer
    static constexpr double bubbleLowestAbove = 91;
    static constexpr double markerWidth = 4;
    static constexpr double markerHeight = 26;

    // The scrub under way: a drag's, or a hover's.
    struct Scrub {
        Side side = Side::right;
        GraphicsPoint start;     // where the drag began, or the hover point
        GraphicsPoint location;  // the pointer now
        std::int64_t page = 0;   // the page under the pointer
        bool fine = false;       // taken from the fine scale
        bool hovering = false;
        bool operator==(const Scrub&) const = default;
    };

    struct PageHit {
        std::int64_t page = 0;
        bool fine = false;
        bool operator==(const PageHit&) const = default;
    };

    struct Values {
        ReaderThickness::Layout layout;     // of the spread on screen
        GraphicsSize size;                  // of the page area the scrubber covers
        std::vector<std::int64_t> visible;  // the shown pages
        std::int64_t total = 0;
        catalog::Book book;  // for the previews
        catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
        reader::PageMap pageMap;  // the reader's, for the previews; absent elsewhere
        bool operator==(const Values&) const = default;
    };

    struct Actions {
        std::function<void(std::int64_t)> select;  // shows that page
        std::function<void(bool)> turn;            // one step, forward when true
    };

    ThicknessScrubber(Values values, Actions actions);

    // New values from the reader; the scrub under way stays.
    void update(Values values);
    const Values& values() const { return values_; }
    const std::optional<Scrub>& scrub() const { return scrub_; }
    // Called after every change of the scrub.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // The side that holds the pages after the shown ones: right, left in right-to-left books.
    Side afterSide() const;
    // The side's hit area, or none: no block of at least 1 point, no shown pages, no pages, or
    // no page on that side.
    std::optional<GraphicsRect> edgeArea(Side side) const;
    // The page under a point of the side's area: the fine scale in the lowest quarter, else the
    // share of the side's pages from beside the paper (the neighbour) to the outer edge (the
    // first or the last page). None without such a page.
    std::optional<PageHit> pageAt(Side side, GraphicsPoint point) const;

    // A drag on the side's area, from `start` to `location`: the page under it, when there is one,
    // becomes the scrub (it replaces a hover scrub).
    void dragChanged(Side side, GraphicsPoint start, GraphicsPoint location);
    // Its release at `location`, `translation` from its start, at `velocity` (points a second):
    // the scrub's page is selected when it is fine or the drag ends inside the area; otherwise a
    // quick horizontal swipe turns one page.
    void dragEnded(Side side, GraphicsPoint location, GraphicsPoint translation, GraphicsPoint velocity);
    // The pointer over the side's area, no button held: a hover scrub, never fine; nothing while
    // a drag scrub exists.
    void hoverAt(Side side, GraphicsPoint point);
    // The pointer left: a hover scrub ends, a drag scrub stays.
    void hoverEnded();

    // The fine marker's centre, while the scrub is fine: on the side's block, as far out as the
    // page lies among that side's pages, level with where the drag began.
    std::optional<GraphicsPoint> markerCenter() const;
    // The page bubble's centre while a scrub exists: over the pointer, 56 points from the sides,
    // below the pointer when there is no room above.
    std::optional<GraphicsPoint> bubbleCenter() const;
    // The bubble's thumbnail: the book, the scrub's page, the book's typography, 320 pixels and
    // the page map.
    std::optional<reader::PagePreview::Values> bubblePreview() const;
    std::string bubbleCaption() const;          // "12 / 100"
    std::string bubbleAccessibleLabel() const;  // "Page 12 of 100"

private:
    void setScrub(std::optional<Scrub> scrub);

    Values values_;
    Actions actions_;
    std::optional<Scrub> scrub_;
    std::function<void()> changed_;
};

}  // namespace quillary::page_turn
