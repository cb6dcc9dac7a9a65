#include "app/page_turn/thickness_scrubber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quillary::page_turn::thickness_scrubber_test {
namespace {

using catalog::ReadingDirection;
using Side = ThicknessScrubber::Side;
using Scrub = ThicknessScrubber::Scrub;
using Hit = ThicknessScrubber::PageHit;

// A page area of 640 × 660: the paper at x 100…500, y 50…610, a 5-point block on its left and a
// 20-point block on its right (x 500…520). The fine scale lies below y = 495.
ThicknessScrubber::Values values(std::vector<std::int64_t> visible, std::int64_t total,
                                 ReadingDirection direction = ReadingDirection::leftToRight) {
    ThicknessScrubber::Values v;
    v.layout.surface = {0, 0, 640, 660};
    v.layout.paper = {100, 50, 400, 560};
    v.layout.left = 5;
    v.layout.right = 20;
    v.size = {640, 660};
    v.visible = std::move(visible);
    v.total = total;
    v.book.title = "Edges";
    v.book.typography.fontSize = 17;
    v.direction = direction;
    return v;
}

struct Recorder {
    std::vector<std::int64_t> selected;
    std::vector<bool> turned;
    ThicknessScrubber::Actions actions() {
        return {[this](std::int64_t page) { selected.push_back(page); },
                [this](bool forward) { turned.push_back(forward); }};
    }
};

TEST(ThicknessScrubberTest, EdgeAreasNeedABlockAndPagesOnThatSide) {
    struct Case {
        const char* name;
        ThicknessScrubber::Values values;
        bool left;
        bool right;
    };
    auto thin = values({10}, 100);
    thin.layout.right = 0.5;
    auto noPaper = values({10}, 100);
    noPaper.layout.paper.height = 0;
    const Case cases[] = {
        {"middle of the book", values({10}, 100), true, true},
        {"one-page book", values({0}, 1), false, false},
        {"first spread: nothing before it", values({0, 1}, 10), false, true},
        {"last spread: nothing after it", values({8, 9}, 10), true, false},
        {"right to left: the left side holds the later pages", values({0, 1}, 10, ReadingDirection::rightToLeft), true,
         false},
        {"no shown pages", values({}, 100), false, false},
        {"no pages", values({10}, 0), false, false},
        {"a negative total", values({10}, -3), false, false},
        {"a block under a point", thin, true, false},
        {"a paper of no height", noPaper, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThicknessScrubber scrubber(c.values, {});
        EXPECT_EQ(scrubber.edgeArea(Side::left).has_value(), c.left);
        EXPECT_EQ(scrubber.edgeArea(Side::right).has_value(), c.right);
    }
    // The area is the layout's scrub area for the scrubber's width.
    const ThicknessScrubber scrubber(values({10}, 100), {});
    EXPECT_EQ(scrubber.edgeArea(Side::right), scrubber.values().layout.scrubArea(Side::right, 640));
}

TEST(ThicknessScrubberTest, PageAtRunsFromTheNeighbourToTheFirstOrLastPage) {
    const ThicknessScrubber book(values({10}, 100), {});
    struct Case {
        Side side;
        GraphicsPoint point;
        std::optional<Hit> hit;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {Side::right, {500, 100}, Hit{11, false}},  // inner edge
        {Side::right, {520, 100}, Hit{99, false}},  // outer edge
        {Side::right, {600, 100}, Hit{99, false}},  // beyond it, clamped
        {Side::right, {480, 100}, Hit{11, false}},  // over the paper
        {Side::right, {510, 100}, Hit{55, false}},  // half of 89 pages, rounded up
        {Side::right, {nan, 100}, Hit{11, false}},
        {Side::left, {100, 100}, Hit{9, false}},
        {Side::left, {95, 100}, Hit{0, false}},
        {Side::left, {98, 100}, Hit{6, false}},  // 0.4 of 10 pages: exactly 4, not 5
        // The lowest quarter is the fine scale across the whole width.
        {Side::right, {200, 495}, Hit{31, true}},
        {Side::left, {640, 600}, Hit{99, true}},
        {Side::right, {0, 660}, Hit{0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.side == Side::left ? "left " : "right ") << c.point.x << ", " << c.point.y);
        EXPECT_EQ(book.pageAt(c.side, c.point), c.hit);
    }

    // 99.6 lies 0.4 of 5 points out: 0.08 of 50 pages, which in doubles comes out a little above
    // 4 and must not round up to 5.
    EXPECT_EQ(ThicknessScrubber(values({50}, 100), {}).pageAt(Side::left, {99.6, 100}), (Hit{46, false}));

    const ThicknessScrubber rightToLeft(values({10}, 100, ReadingDirection::rightToLeft), {});
    EXPECT_EQ(rightToLeft.pageAt(Side::left, {100, 100}), (Hit{11, false}));
    EXPECT_EQ(rightToLeft.pageAt(Side::left, {95, 100}), (Hit{99, false}));
    EXPECT_EQ(rightToLeft.pageAt(Side::right, {520, 100}), (Hit{0, false}));
    EXPECT_EQ(rightToLeft.pageAt(Side::right, {200, 600}), (Hit{68, true}));

    // Nothing to point at: no pages on the side, no shown pages, no pages at all, no block.
    EXPECT_EQ(ThicknessScrubber(values({99}, 100), {}).pageAt(Side::right, {510, 100}), std::nullopt);
    EXPECT_EQ(ThicknessScrubber(values({0, 1}, 100), {}).pageAt(Side::left, {97, 100}), std::nullopt);
    EXPECT_EQ(ThicknessScrubber(values({}, 100), {}).pageAt(Side::right, {510, 600}), std::nullopt);
    EXPECT_EQ(ThicknessScrubber(values({0}, 0), {}).pageAt(Side::right, {510, 600}), std::nullopt);
    auto thin = values({10}, 100);
    thin.layout.right = 0.9;
    EXPECT_EQ(ThicknessScrubber(thin, {}).pageAt(Side::right, {500.5, 100}), std::nullopt);
}

TEST(ThicknessScrubberTest, DragSelectsThePageUnderItsLastChange) {
    Recorder recorder;
    // The first page: nothing before it.
    ThicknessScrubber scrubber(values({0}, 100), recorder.actions());
    int changes = 0;
    scrubber.setChanged([&] { ++changes; });

    scrubber.dragChanged(Side::right, {505, 100}, {505, 100});
    EXPECT_EQ(scrubber.scrub()->page, 25);
    scrubber.dragChanged(Side::right, {505, 100}, {520, 120});
    EXPECT_EQ(scrubber.scrub(), (Scrub{Side::right, {505, 100}, {520, 120}, 99, false, false}));
    // A change with no page under it keeps the scrub.
    scrubber.dragChanged(Side::left, {505, 100}, {98, 120});
    EXPECT_EQ(scrubber.scrub()->page, 99);
    EXPECT_EQ(changes, 2);

    scrubber.dragEnded(Side::right, {519, 125}, {14, 25}, {0, 0});
    EXPECT_EQ(scrubber.scrub(), std::nullopt);
    EXPECT_EQ(recorder.selected, (std::vector<std::int64_t>{99}));
    EXPECT_TRUE(recorder.turned.empty());
    EXPECT_EQ(changes, 3);

    // A drag that never found a page, ending inside the area: nothing.
    scrubber.dragEnded(Side::right, {510, 100}, {0, 0}, {0, 0});
    EXPECT_EQ(recorder.selected.size(), 1U);
}

TEST(ThicknessScrubberTest, DragEndingOutsideTheAreaSelectsNothingButASwipeTurns) {
    struct Case {
        const char* name;
        ReadingDirection direction;
        GraphicsPoint translation;
        GraphicsPoint velocity;
        std::vector<bool> turned;
    };
    const Case cases[] = {
        {"slow", ReadingDirection::leftToRight, {-210, 20}, {-100, 0}, {}},
        {"fast to the left: forward", ReadingDirection::leftToRight, {-210, 20}, {-2000, 0}, {true}},
        {"fast to the right: back", ReadingDirection::leftToRight, {90, 0}, {900, 0}, {false}},
        {"just fast enough", ReadingDirection::leftToRight, {-70, 0}, {-600, 0}, {true}},
        {"just too slow", ReadingDirection::leftToRight, {-70, 0}, {-599, 0}, {}},
        {"too short", ReadingDirection::leftToRight, {-69, 0}, {-2000, 0}, {}},
        {"more down than across", ReadingDirection::leftToRight, {-100, 100}, {-2000, 0}, {}},
        {"right to left: to the left goes back", ReadingDirection::rightToLeft, {-210, 20}, {-2000, 0}, {false}},
        {"vertical reads as left to right", ReadingDirection::vertical, {-210, 20}, {-2000, 0}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        ThicknessScrubber scrubber(values({10}, 100, c.direction), recorder.actions());
        const Side side = c.direction == ReadingDirection::rightToLeft ? Side::left : Side::right;
        const GraphicsPoint start = side == Side::right ? GraphicsPoint{510, 100} : GraphicsPoint{97, 100};
        scrubber.dragChanged(side, start, start);
        ASSERT_TRUE(scrubber.scrub());
        // Ends over the paper, in the upper three quarters.
        const GraphicsPoint end{start.x + c.translation.x, start.y + c.translation.y};
        scrubber.dragEnded(side, end, c.translation, c.velocity);
        EXPECT_TRUE(recorder.selected.empty());
        EXPECT_EQ(recorder.turned, c.turned);
        EXPECT_EQ(scrubber.scrub(), std::nullopt);
    }
}

TEST(ThicknessScrubberTest, FineDragSelectsWhereverItEnds) {
    Recorder recorder;
    ThicknessScrubber scrubber(values({10}, 100), recorder.actions());
    scrubber.dragChanged(Side::right, {510, 100}, {515, 300});
    scrubber.dragChanged(Side::right, {510, 100}, {200, 600});
    EXPECT_EQ(scrubber.scrub(), (Scrub{Side::right, {510, 100}, {200, 600}, 31, true, false}));
    // Far outside the area, quick and horizontal: still the fine page, no turn.
    scrubber.dragEnded(Side::right, {10, 100}, {-500, 0}, {-3000, 0});
    EXPECT_EQ(recorder.selected, (std::vector<std::int64_t>{31}));
    EXPECT_TRUE(recorder.turned.empty());
}

TEST(ThicknessScrubberTest, FineMarkerRidesTheBlockLevelWithTheDragStart) {
    ThicknessScrubber scrubber(values({10}, 100), {});
    EXPECT_EQ(scrubber.markerCenter(), std::nullopt);
    scrubber.dragChanged(Side::right, {510, 140}, {639, 600});
    EXPECT_EQ(scrubber.scrub()->page, 99);
    EXPECT_EQ(scrubber.markerCenter(), (GraphicsPoint{520, 140}));  // the last page: the outer edge
    scrubber.dragChanged(Side::right, {510, 140}, {320, 600});
    EXPECT_EQ(scrubber.scrub()->page, 50);
    EXPECT_NEAR(scrubber.markerCenter()->x, 500 + 20.0 * 40 / 89, 1e-9);
    EXPECT_EQ(scrubber.markerCenter()->y, 140);
    scrubber.dragChanged(Side::right, {510, 140}, {10, 600});
    EXPECT_EQ(scrubber.markerCenter(), (GraphicsPoint{500, 140}));  // a page before: beside the paper

    ThicknessScrubber before(values({10}, 100), {});
    before.dragChanged(Side::left, {97, 140}, {0, 600});
    EXPECT_EQ(before.scrub()->page, 0);
    EXPECT_EQ(before.markerCenter(), (GraphicsPoint{95, 140}));

    // Not fine: no marker.
    before.dragChanged(Side::left, {97, 140}, {97, 141});
    EXPECT_EQ(before.markerCenter(), std::nullopt);
}

TEST(ThicknessScrubberTest, HoverPreviewsWithoutMarkerAndGivesWayToDrags) {
    Recorder recorder;
    ThicknessScrubber scrubber(values({10}, 100), recorder.actions());
    scrubber.hoverAt(Side::right, {510, 600});
    EXPECT_EQ(scrubber.scrub(), (Scrub{Side::right, {510, 600}, {510, 600}, 79, false, true}));
    EXPECT_EQ(scrubber.markerCenter(), std::nullopt);
    scrubber.hoverAt(Side::right, {520, 100});
    EXPECT_EQ(scrubber.scrub()->page, 99);
    ThicknessScrubber last(values({99}, 100), {});
    last.hoverAt(Side::right, {510, 100});  // no page there: nothing changes
    EXPECT_EQ(last.scrub(), std::nullopt);

    // A drag begun while hovering replaces the hover scrub; hovering is ignored until it ends,
    // and the end of the hover leaves it alone.
    scrubber.dragChanged(Side::right, {500, 100}, {500, 100});
    EXPECT_EQ(scrubber.scrub(), (Scrub{Side::right, {500, 100}, {500, 100}, 11, false, false}));
    scrubber.hoverAt(Side::right, {520, 100});
    scrubber.hoverEnded();
    EXPECT_EQ(scrubber.scrub(), (Scrub{Side::right, {500, 100}, {500, 100}, 11, false, false}));
    scrubber.dragEnded(Side::right, {500, 100}, {0, 0}, {0, 0});
    EXPECT_EQ(recorder.selected, (std::vector<std::int64_t>{11}));
    EXPECT_EQ(scrubber.scrub(), std::nullopt);

    scrubber.hoverAt(Side::right, {505, 100});
    ASSERT_TRUE(scrubber.scrub());
    scrubber.hoverEnded();
    EXPECT_EQ(scrubber.scrub(), std::nullopt);
    EXPECT_EQ(recorder.selected.size(), 1U);
}

TEST(ThicknessScrubberTest, BubbleKeepsOffTheSidesAndFlipsBelowNearTheTop) {
    ThicknessScrubber scrubber(values({10}, 100), {});
    EXPECT_EQ(scrubber.bubbleCenter(), std::nullopt);
    struct Case {
        GraphicsPoint pointer;
        GraphicsPoint centre;
    };
    const Case cases[] = {
        {{510, 300}, {510, 189}}, {{510, 202}, {510, 91}},   // just room above
        {{510, 201}, {510, 312}},                            // not quite: below
        {{510, 20}, {510, 131}},  {{600, 300}, {584, 189}},  // 56 from the right
        {{2, 300}, {56, 189}},                               // 56 from the left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pointer.x << ", " << c.pointer.y);
        scrubber.dragChanged(Side::right, {510, 100}, c.pointer);
        // A change with no page under it would keep the old scrub: every point here has one.
        ASSERT_EQ(scrubber.scrub()->location, c.pointer);
        EXPECT_EQ(scrubber.bubbleCenter(), c.centre);
    }
}

TEST(ThicknessScrubberTest, BubbleShowsThePagePreviewAndItsNumber) {
    auto v = values({10}, 100);
    v.pageMap = std::vector<std::int64_t>{0, 2, 4};
    ThicknessScrubber scrubber(v, {});
    EXPECT_EQ(scrubber.bubblePreview(), std::nullopt);
    EXPECT_EQ(scrubber.bubbleCaption(), "");
    scrubber.hoverAt(Side::right, {500, 100});
    const auto preview = scrubber.bubblePreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->book, v.book);
    EXPECT_EQ(preview->index, 11);
    EXPECT_EQ(preview->typography, v.book.typography);
    EXPECT_EQ(preview->maxPixel, 320);
    EXPECT_EQ(preview->pageMap, v.pageMap);
    EXPECT_EQ(scrubber.bubbleCaption(), "12 / 100");
    EXPECT_EQ(scrubber.bubbleAccessibleLabel(), "Page 12 of 100");
}

}  // namespace
}  // namespace quillary::page_turn::thickness_scrubber_test
