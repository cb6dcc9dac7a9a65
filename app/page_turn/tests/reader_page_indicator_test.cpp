#include "app/page_turn/reader_page_indicator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quillary::page_turn::reader_page_indicator_test {
namespace {

using catalog::ReadingDirection;

ReaderPageIndicator indicator(std::int64_t page, std::int64_t count,
                              ReadingDirection direction = ReadingDirection::leftToRight) {
    ReaderPageIndicator value;
    value.page = page;
    value.count = count;
    value.direction = direction;
    return value;
}

TEST(ReaderPageIndicatorTest, TrackFillFollowsThePosition) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::int64_t page;
        std::int64_t count;
        double width;
        double fill;
    };
    const Case cases[] = {
        {0, 1, 200, 200},                                                           // one page: full
        {0, 0, 200, 200},                                                           // no pages: full, no division
        {0, 1, 1, 3},                                                               // never under a capsule's height
        {0, 10, 180, 3},  {9, 10, 180, 180}, {3, 10, 180, 60}, {42, 10, 180, 180},  // past the end: full
        {-5, 10, 180, 3},                                                           // before the start: the least fill
        {4, 10, 0, 3},    {4, 10, -20, 3},   {4, 10, nan, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.page << " of " << c.count << " in " << c.width);
        EXPECT_DOUBLE_EQ(indicator(c.page, c.count).fillWidth(c.width), c.fill);
    }
}

TEST(ReaderPageIndicatorTest, TrackLiesCentredAndFillsFromTheTrailingSideRightToLeft) {
    const auto leftToRight = indicator(3, 10).track(180);
    ASSERT_TRUE(leftToRight);
    EXPECT_EQ(leftToRight->background, (GraphicsRect{0, 20.5, 180, 3}));
    EXPECT_EQ(leftToRight->fill, (GraphicsRect{0, 20.5, 60, 3}));

    const auto rightToLeft = indicator(3, 10, ReadingDirection::rightToLeft).track(180);
    ASSERT_TRUE(rightToLeft);
    EXPECT_EQ(rightToLeft->background, (GraphicsRect{0, 20.5, 180, 3}));
    EXPECT_EQ(rightToLeft->fill, (GraphicsRect{120, 20.5, 60, 3}));

    // Vertical books fill from the leading side, as left to right.
    EXPECT_EQ(indicator(3, 10, ReadingDirection::vertical).track(180)->fill.x, 0);
}

TEST(ReaderPageIndicatorTest, HiddenIndicatorDrawsNoTrackButItsButtonsStillClick) {
    int previous = 0;
    int next = 0;
    ReaderPageIndicator hidden = indicator(4, 10);
    hidden.visible = false;
    hidden.previousEnabled = true;
    hidden.nextEnabled = true;
    hidden.previous = [&] { ++previous; };
    hidden.next = [&] { ++next; };
    EXPECT_FALSE(hidden.track(300));

    const PageStepButton previousButton = hidden.previousButton();
    const PageStepButton nextButton = hidden.nextButton();
    EXPECT_FALSE(previousButton.visible);
    EXPECT_FALSE(nextButton.visible);
    previousButton.press();
    nextButton.press();
    nextButton.press();
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(next, 2);

    // Disabled buttons do nothing, shown or hidden; a button without an action is harmless.
    hidden.nextEnabled = false;
    hidden.nextButton().press();
    hidden.visible = true;
    hidden.nextButton().press();
    EXPECT_EQ(next, 2);
    PageStepButton{.forward = true, .enabled = true, .action = nullptr}.press();
}

TEST(ReaderPageIndicatorTest, ChevronsFollowTheReadingDirection) {
    struct Case {
        ReadingDirection direction;
        const char* previous;
        const char* next;
    };
    const Case cases[] = {
        {ReadingDirection::leftToRight, "chevron.left", "chevron.right"},
        {ReadingDirection::rightToLeft, "chevron.right", "chevron.left"},
        {ReadingDirection::vertical, "chevron.up", "chevron.down"},
    };
    for (const Case& c : cases) {
        const ReaderPageIndicator value = indicator(2, 5, c.direction);
        EXPECT_EQ(value.previousButton().symbol(), c.previous);
        EXPECT_EQ(value.nextButton().symbol(), c.next);
        EXPECT_FALSE(value.previousButton().forward);
        EXPECT_TRUE(value.nextButton().forward);
    }
    EXPECT_EQ(indicator(0, 1).previousButton().title(), "Previous Page");
    EXPECT_EQ(indicator(0, 1).nextButton().title(), "Next Page");
}

TEST(ReaderPageIndicatorTest, AccessibleValueCountsFromOne) {
    EXPECT_EQ(ReaderPageIndicator::accessibleLabel(), "Reading Position");
    EXPECT_EQ(indicator(0, 10).accessibleValue(), "Page 1 of 10");
    EXPECT_EQ(indicator(9, 10).accessibleValue(), "Page 10 of 10");
}

TEST(ReaderPageIndicatorTest, PlacementNeedsRoomBelowThePaper) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A container 600 high at y = 100: the indicator's top lies at 700 − 6 − 44 = 650.
    const GraphicsRect container{0, 100, 800, 600};
    struct Case {
        std::optional<GraphicsRect> paper;
        GraphicsRect container;
        bool fits;
    };
    const Case cases[] = {
        {GraphicsRect{100, 120, 600, 522}, container, true},   // exactly 8 points clear
        {GraphicsRect{100, 120, 600, 523}, container, false},  // 7 points
        {GraphicsRect{100, 120, 600, 300}, container, true},
        {std::nullopt, container, false},
        {GraphicsRect{100, 120, 600, 0}, container, false},
        {GraphicsRect{100, 120, 0, 300}, container, false},
        {GraphicsRect{100, 120, 600, -10}, container, false},
        {GraphicsRect{100, 120, 600, nan}, container, false},
        {GraphicsRect{0, -500, 10, 10}, GraphicsRect{0, 0, 800, 43}, false},  // container under 44
        {GraphicsRect{0, -500, 10, 10}, GraphicsRect{0, 0, 800, 44}, true},
        {GraphicsRect{0, -500, 10, 10}, GraphicsRect{0, 0, 0, 600}, false},
        {GraphicsRect{0, -500, 10, 10}, GraphicsRect{0, 0, 800, nan}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.paper ? c.paper->maxY() : -1) << " in " << c.container.height);
        EXPECT_EQ(ReaderPageIndicator::placement(c.paper, c.container), c.fits);
    }
}

TEST(ReaderPaperFrameKeyTest, LaterPresentReportsWin) {
    const GraphicsRect a{1, 2, 3, 4};
    const GraphicsRect b{5, 6, 7, 8};
    EXPECT_EQ(ReaderPaperFrameKey::reduce(a, b), b);
    EXPECT_EQ(ReaderPaperFrameKey::reduce(a, std::nullopt), a);
    EXPECT_EQ(ReaderPaperFrameKey::reduce(std::nullopt, b), b);
    EXPECT_EQ(ReaderPaperFrameKey::reduce(std::nullopt, std::nullopt), std::nullopt);

    ReaderPaperFrameKey key;
    std::vector<ReaderPaperFrameKey::Value> changes;
    key.setChanged([&](const ReaderPaperFrameKey::Value& value) { changes.push_back(value); });
    EXPECT_EQ(key.value(), std::nullopt);

    auto first = key.reporter();
    auto second = key.reporter();
    first.report(a);
    EXPECT_EQ(key.value(), a);
    second.report(b);
    EXPECT_EQ(key.value(), b);
    first.report(GraphicsRect{9, 9, 9, 9});  // an earlier reporter does not override a later one
    EXPECT_EQ(key.value(), b);
    second.report(std::nullopt);  // an absent report keeps the earlier value
    EXPECT_EQ(key.value(), (GraphicsRect{9, 9, 9, 9}));
    second.report(std::nullopt);  // no change, no call
    {
        auto third = key.reporter();
        third.report(a);
        EXPECT_EQ(key.value(), a);
    }
    // A reporter that went away no longer counts.
    EXPECT_EQ(key.value(), (GraphicsRect{9, 9, 9, 9}));
    const std::vector<ReaderPaperFrameKey::Value> expected = {a, b, GraphicsRect{9, 9, 9, 9}, a,
                                                              GraphicsRect{9, 9, 9, 9}};
    EXPECT_EQ(changes, expected);

    // A moved reporter reports for its slot; one that outlives its key reports nowhere.
    ReaderPaperFrameKey::Reporter moved = std::move(first);
    moved.report(b);
    EXPECT_EQ(key.value(), b);
    std::optional<ReaderPaperFrameKey::Reporter> survivor;
    {
        ReaderPaperFrameKey gone;
        survivor = gone.reporter();
    }
    survivor->report(a);
    survivor.reset();
}

}  // namespace
}  // namespace quillary::page_turn::reader_page_indicator_test
