#include "app/page_turn/reader_thickness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quillary::page_turn::reader_thickness_test {
namespace {

using Side = ReaderThickness::Side;
using Layout = ReaderThickness::Layout;
using Pages = std::vector<std::int64_t>;

TEST(ReaderThicknessTest, PagesAroundTheShownPages) {
    struct Case {
        Pages visible;
        std::int64_t count;
        ReaderThickness::PagesAround expected;
    };
    const Case cases[] = {
        {{}, 10, {0, 0}},
        {{3}, 0, {0, 0}},
        {{3}, -4, {0, 0}},
        {{0}, 1, {0, 0}},
        {{4, 5}, 10, {4, 4}},
        {{5, 4}, 10, {4, 4}},
        {{9}, 10, {9, 0}},
        {{0}, 10, {0, 9}},
        {{0, 1}, 2, {0, 0}},
        // Indices outside the book count no more pages than the book has.
        {{12}, 10, {10, 0}},
        {{-3}, 10, {0, 10}},
        {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
         std::numeric_limits<std::int64_t>::max(),
         {0, 0}},
    };
    for (const Case& c : cases) {
        const auto around = ReaderThickness::pagesAround(c.visible, c.count);
        EXPECT_EQ(around, c.expected) << c.visible.size() << " shown of " << c.count << ": (" << around.before << ", "
                                      << around.after << ")";
    }
}

TEST(ReaderThicknessTest, EdgeBlocksStandAgainstThePaperAndNeedAPointOfWidth) {
    const Layout layout{{0, 0, 200, 120}, {20, 10, 150, 100}, 6, 0.9, std::nullopt};
    EXPECT_EQ(layout.edgeBlock(Side::left), (GraphicsRect{14, 10, 6, 100}));
    EXPECT_EQ(layout.edgeBlock(Side::right), (GraphicsRect{170, 10, 0.9, 100}));
    EXPECT_TRUE(layout.hasEdgeBlock(Side::left));
    EXPECT_FALSE(layout.hasEdgeBlock(Side::right));

    Layout exact = layout;
    exact.right = 1;
    EXPECT_TRUE(exact.hasEdgeBlock(Side::right));
    // Empty, negative or not finite: no block.
    for (const Layout& bad :
         {Layout{{}, {20, 10, 150, 0}, 6, 6, std::nullopt}, Layout{{}, {20, 10, 150, -5}, 6, 6, std::nullopt},
          Layout{{}, {20, 10, 150, 100}, -6, -6, std::nullopt}, Layout{{}, {NAN, 10, 150, 100}, 6, 6, std::nullopt},
          Layout{{}, {20, 10, 150, 100}, INFINITY, NAN, std::nullopt}}) {
        EXPECT_FALSE(bad.hasEdgeBlock(Side::left));
        EXPECT_FALSE(bad.hasEdgeBlock(Side::right));
        EXPECT_EQ(bad.scrubArea(Side::left, 200), std::nullopt);
        EXPECT_EQ(bad.scrubArea(Side::right, 200), std::nullopt);
    }
}

TEST(ReaderThicknessTest, ScrubAreasReachOutwardsWithinTheScrubber) {
    struct Case {
        Layout layout;
        Side side;
        double width;
        std::optional<GraphicsRect> expected;
    };
    const GraphicsRect surface{0, 0, 100, 80};
    const Case cases[] = {
        // A 2-point right block at the view's edge is clipped at the width.
        {{surface, {10, 5, 88, 70}, 0, 2, std::nullopt}, Side::right, 100, GraphicsRect{94, 5, 6, 70}},
        // Far from the edge it reaches 32 points beyond the paper: 30 past a 2-point block.
        {{surface, {10, 5, 50, 70}, 0, 2, std::nullopt}, Side::right, 100, GraphicsRect{56, 5, 36, 70}},
        // A wide block still reaches 12 points past its outer edge.
        {{surface, {10, 5, 50, 70}, 0, 25, std::nullopt}, Side::right, 200, GraphicsRect{56, 5, 41, 70}},
        // A left area never starts below 0.
        {{surface, {3, 5, 50, 70}, 2, 0, std::nullopt}, Side::left, 100, GraphicsRect{0, 5, 7, 70}},
        {{surface, {60, 5, 30, 70}, 2, 0, std::nullopt}, Side::left, 100, GraphicsRect{28, 5, 36, 70}},
        // No block on the side: no area; a scrubber narrower than the block's start: no width.
        {{surface, {10, 5, 50, 70}, 0.9, 0, std::nullopt}, Side::left, 100, std::nullopt},
        {{surface, {10, 5, 88, 70}, 0, 2, std::nullopt}, Side::left, 100, std::nullopt},
        {{surface, {10, 5, 88, 70}, 0, 2, std::nullopt}, Side::right, 50, GraphicsRect{94, 5, 0, 70}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.layout.scrubArea(c.side, c.width), c.expected)
            << (c.side == Side::left ? "left" : "right") << " of paper at " << c.layout.paper.x;
    }
}

TEST(ReaderThicknessTest, AnAbsentGutterIsNotAGutterAtZero) {
    const Layout none{{0, 0, 100, 80}, {10, 5, 80, 70}, 2, 2, std::nullopt};
    Layout zero = none;
    zero.gutter = 0;
    EXPECT_NE(none, zero);
    Layout same = none;
    EXPECT_EQ(none, same);
    same.right = 3;
    EXPECT_NE(none, same);
}

}  // namespace
}  // namespace quillary::page_turn::reader_thickness_test
