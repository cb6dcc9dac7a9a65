// The preview strip's track layout, marker and scrub, without a display.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/reader/page_preview_strip.h"

namespace quillary::reader::page_preview_strip_test {
namespace {

using catalog::ReadingDirection;
using Pages = std::vector<std::int64_t>;

// A track of 300 points shows 500 pages through 100 slots of 3 points. The thumbnail is 32 points
// wide here just as in the 30-point slots further down, so its width does not follow the slot's.
TEST(PagePreviewStripTest, TheTrackSamplesPagesIntoSlots) {
    const PagePreviewStripLayout narrow = pagePreviewStripLayout(500, 0, ReadingDirection::leftToRight, 300);
    ASSERT_EQ(narrow.pages.size(), 100u);
    // The samples run evenly from the first page to the last. A hundred slots make 99 steps over
    // 499 pages, so slot 1 falls at 5.04 and is rounded to 5, while slot 99 lands on 499 exactly.
    for (std::size_t i = 0; i < narrow.pages.size(); ++i) {
        EXPECT_EQ(narrow.pages[i], std::llround(static_cast<double>(i) * 499 / 99)) << i;
    }
    EXPECT_EQ(Pages(narrow.pages.begin(), narrow.pages.begin() + 4), (Pages{0, 5, 10, 15}));
    EXPECT_EQ(narrow.pages.back(), 499);
    EXPECT_DOUBLE_EQ(narrow.slotWidth, 3);
    EXPECT_DOUBLE_EQ(narrow.thumbnailWidth, 32);

    // Slots of 3 points would allow 200 here, so the count is held at 128.
    EXPECT_EQ(pagePreviewStripLayout(500, 0, ReadingDirection::leftToRight, 600).pages.size(), 128u);

    // With fewer pages than the track could hold, each page has one slot and the slots share the
    // width: 600 / 20 = 30.
    const PagePreviewStripLayout twenty = pagePreviewStripLayout(20, 0, ReadingDirection::vertical, 600);
    ASSERT_EQ(twenty.pages.size(), 20u);
    EXPECT_EQ(twenty.pages.front(), 0);
    EXPECT_EQ(twenty.pages.back(), 19);
    EXPECT_DOUBLE_EQ(twenty.slotWidth, 30);
    EXPECT_DOUBLE_EQ(twenty.thumbnailWidth, 32);  // the middle 30 of 32 points shows

    // One slot leaves no steps to divide by, so the sampling sum used above cannot serve a single
    // page.
    const PagePreviewStripLayout single = pagePreviewStripLayout(1, 0, ReadingDirection::leftToRight, 600);
    EXPECT_EQ(single.pages, Pages{0});
    EXPECT_DOUBLE_EQ(single.slotWidth, 600);

    const PagePreviewStripLayout rightToLeft = pagePreviewStripLayout(20, 0, ReadingDirection::rightToLeft, 600);
    EXPECT_EQ(rightToLeft.pages.front(), 19);  // the last page at the leading edge
    EXPECT_EQ(rightToLeft.pages.back(), 0);

    // NaN compares false with everything, so a plain test for width <= 0 would let it through to
    // the slot count.
    for (const double width : {0.0, -40.0, std::numeric_limits<double>::quiet_NaN()}) {
        const PagePreviewStripLayout none = pagePreviewStripLayout(500, 3, ReadingDirection::leftToRight, width);
        EXPECT_TRUE(none.pages.empty()) << width;
        EXPECT_DOUBLE_EQ(none.slotWidth, 0) << width;
        EXPECT_DOUBLE_EQ(none.markerX, 0) << width;
    }
}

TEST(PagePreviewStripTest, TheMarkerRidesOverItsPageInsideTheTrack) {
    // The marker is 36 points wide, as its furthest place of 564 on a 600-point track shows. It is
    // centred on its page's share and then held inside the track. Of two pages, the first has its
    // centre at 150, which gives 132. Of 1,000 pages, the first centre is so near 0 that the
    // marker would start left of the track, and it is held at 0. Right to left mirrors the place;
    // vertical runs as left to right does.
    const struct {
        std::int64_t pageCount;
        std::int64_t page;
        ReadingDirection direction;
        double width;
        double markerX;
    } cases[] = {
        {2, 0, ReadingDirection::leftToRight, 600, 132},
        {2, 1, ReadingDirection::leftToRight, 600, 432},
        {2, 0, ReadingDirection::rightToLeft, 600, 432},
        {0, 0, ReadingDirection::leftToRight, 600, 282},  // an empty book: centred
        {1, 0, ReadingDirection::leftToRight, 600, 282},
        {1000, 0, ReadingDirection::leftToRight, 600, 0},  // touches the leading edge
        {1000, 999, ReadingDirection::leftToRight, 600, 564},
        {1000, 0, ReadingDirection::rightToLeft, 600, 564},
        {1000, 999, ReadingDirection::vertical, 600, 564},
        {10, 5, ReadingDirection::leftToRight, 20, 0},  // narrower than the marker
    };
    // On the 20-point track the upper bound, 20 - 36, is negative, so the lower bound of 0 has to
    // win.
    for (const auto& item : cases) {
        EXPECT_DOUBLE_EQ(pagePreviewStripLayout(item.pageCount, item.page, item.direction, item.width).markerX,
                         item.markerX)
            << item.pageCount << " " << item.page << " " << static_cast<int>(item.direction);
    }
    // Pages are counted from 0 inside and from 1 in the text.
    EXPECT_EQ(pagePositionText(0, 12), "Page 1 of 12");
    EXPECT_EQ(pagePositionText(11, 12), "Page 12 of 12");
}

struct Recorded {
    std::vector<bool> touches;
    std::vector<std::int64_t> selected;
    int previous = 0;
    int next = 0;
};

// The callbacks hold a reference to recorded, so it must outlive the strip. Assigning {} to it
// clears the record while the strip goes on reporting to the same object.
PagePreviewStripModel recordingStrip(Recorded& recorded, PagePreviewStripModel::Values values) {
    return PagePreviewStripModel(values, {[&recorded] { ++recorded.previous; }, [&recorded] { ++recorded.next; },
                                          [&recorded](bool touching) { recorded.touches.push_back(touching); },
                                          [&recorded](std::int64_t page) { recorded.selected.push_back(page); }});
}

TEST(PagePreviewStripTest, AScrubReportsItsBeginAndEndOnceAndSelectsNewPagesOnly) {
    Recorded recorded;
    PagePreviewStripModel strip = recordingStrip(recorded, {10, 0, ReadingDirection::leftToRight, true, true});
    // A click: press and release at one place.
    strip.dragChanged(350, 600);
    strip.dragEnded();
    EXPECT_EQ(recorded.touches, (std::vector<bool>{true, false}));
    // Ten pages on 600 points have 60 points each, and 350 / 60 = 5.8 is cut down to page 5.
    EXPECT_EQ(recorded.selected, (Pages{5}));

    // A drag within one page's share selects it once, the reader passing the page back.
    recorded = {};
    strip.dragChanged(130, 600);
    // This stands in for the reader showing the page just selected. Page 2 covers 120 to 180, so
    // 150 and 170 then give the page already shown and select nothing.
    strip.update({10, 2, ReadingDirection::leftToRight, true, true});
    strip.dragChanged(150, 600);
    strip.dragChanged(170, 600);
    // A place left of the track is held to its edge, so the drag goes on and gives page 0.
    strip.dragChanged(-50, 600);
    EXPECT_TRUE(strip.touchBegan());
    strip.dragEnded();
    strip.dragEnded();  // a cancel after the end reports nothing more
    EXPECT_EQ(recorded.touches, (std::vector<bool>{true, false}));
    EXPECT_EQ(recorded.selected, (Pages{2, 0}));

    // Right to left, the leading edge holds the last page.
    recorded = {};
    strip.update({10, 2, ReadingDirection::rightToLeft, true, true});
    strip.dragChanged(0, 600);
    strip.dragEnded();
    EXPECT_EQ(recorded.selected, (Pages{9}));

    // One page, or a track of no width: page 0, nothing new when it is shown.
    for (const auto& [pageCount, page, width, expected] :
         {std::tuple{std::int64_t{1}, std::int64_t{0}, 600.0, Pages{}},
          std::tuple{std::int64_t{10}, std::int64_t{0}, 0.0, Pages{}},
          std::tuple{std::int64_t{10}, std::int64_t{4}, 0.0, Pages{0}}}) {
        recorded = {};
        // The last case starts from page 4, so that falling back to page 0 is a change and gets
        // reported. The touch begins and ends in all three cases.
        strip.update({pageCount, page, ReadingDirection::leftToRight, true, true});
        strip.dragChanged(300, width);
        strip.dragEnded();
        EXPECT_EQ(recorded.selected, expected) << pageCount << " " << width;
        EXPECT_EQ(recorded.touches, (std::vector<bool>{true, false}));
    }
}

TEST(PagePreviewStripTest, AdjustmentsAndStepsStayWithinTheBook) {
    const struct {
        std::int64_t pageCount;
        std::int64_t page;
        ReadingDirection direction;
        std::int64_t incremented;
        std::int64_t decremented;
    } cases[] = {
        {10, 9, ReadingDirection::leftToRight, 9, 8},
        {10, 0, ReadingDirection::leftToRight, 1, 0},
        {10, 4, ReadingDirection::rightToLeft, 5, 3},  // page order whatever the direction
        {1, 0, ReadingDirection::leftToRight, 0, 0},
        {0, 0, ReadingDirection::leftToRight, 0, 0},  // never a page before the first
    };
    for (const auto& item : cases) {
        Recorded recorded;
        PagePreviewStripModel strip = recordingStrip(recorded, {item.pageCount, item.page, item.direction, true, true});
        // No update comes between the two calls, so both count from item.page: 4 gives 5 and then
        // 3. Unlike a scrub, an adjustment held at the first or last page still reports that page.
        strip.increment();
        strip.decrement();
        EXPECT_EQ(recorded.selected, (Pages{item.incremented, item.decremented})) << item.pageCount << " " << item.page;
        EXPECT_TRUE(recorded.touches.empty());
    }

    Recorded recorded;
    // The first flag is off and the second on: previous() must then do nothing, while next() calls
    // its callback.
    PagePreviewStripModel strip = recordingStrip(recorded, {10, 4, ReadingDirection::leftToRight, false, true});
    strip.previous();
    strip.next();
    EXPECT_EQ(recorded.previous, 0);
    EXPECT_EQ(recorded.next, 1);
}

}  // namespace
}  // namespace quillary::reader::page_preview_strip_test
