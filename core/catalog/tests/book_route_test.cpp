/*
 * Checks which books stand before and after the current one in an ordered list, and which
 * three-finger movement is read from a start and an end set of touches. Neighbour lookups run on
 * short lists of numbered ids and expect nullopt where there is no neighbour. The gesture cases
 * form a table that one loop feeds to the recognizer, so a new case needs only a new row.
 */
#include "core/catalog/reading/book_route.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_support.h"

namespace quillary::catalog {
namespace {

using testing::idNumber;

TEST(BookRouteTest, NeighboursAroundTheCurrentBook) {
    const UUID a = idNumber(1), b = idNumber(2), c = idNumber(3), d = idNumber(4);
    const std::vector<UUID> books = {a, b, c, d};
    auto all = [](const UUID&) { return true; };

    BookRoute middle(b, books, all);
    EXPECT_EQ(middle.books, books);
    EXPECT_EQ(middle.previous, a);
    EXPECT_EQ(middle.next, c);

    // The list does not wrap round: the first book has no previous one, rather than the last.
    BookRoute first(a, books, all);
    EXPECT_EQ(first.previous, std::nullopt);
    EXPECT_EQ(first.next, b);

    BookRoute stranger(idNumber(9), books, all);
    EXPECT_EQ(stranger.previous, std::nullopt);
    EXPECT_EQ(stranger.next, std::nullopt);

    // A rejected neighbour is not skipped over.
    BookRoute rejected(b, books, [&](const UUID& id) { return id != c; });
    EXPECT_EQ(rejected.previous, a);
    EXPECT_EQ(rejected.next, std::nullopt);
}

// The offset counts from the first match: b is first at index 1, so offset 2 lands on index 3, the
// second b, and offset 3 runs past the end. Offset 0 returns the book itself only if it is listed.
// The two extreme offsets must give nullopt, so the index sum may not overflow.
TEST(BookNeighborTest, StepsFromTheFirstOccurrence) {
    const UUID a = idNumber(1), b = idNumber(2), c = idNumber(3);
    const std::vector<UUID> books = {a, b, c, b};
    EXPECT_EQ(BookNeighbor::neighbor(b, -1, books), a);
    EXPECT_EQ(BookNeighbor::neighbor(b, 2, books), b);
    EXPECT_EQ(BookNeighbor::neighbor(b, 3, books), std::nullopt);
    EXPECT_EQ(BookNeighbor::neighbor(a, -1, books), std::nullopt);
    EXPECT_EQ(BookNeighbor::neighbor(b, 0, books), b);
    EXPECT_EQ(BookNeighbor::neighbor(idNumber(7), 0, books), std::nullopt);
    EXPECT_EQ(BookNeighbor::neighbor(b, std::numeric_limits<std::int64_t>::max(), books), std::nullopt);
    EXPECT_EQ(BookNeighbor::neighbor(b, std::numeric_limits<std::int64_t>::min(), books), std::nullopt);
}

// Three touches in a row centred on (cx, cy) whose mean distance from their centre is `spread`
// (the outer two 1.5 × spread away), so that every ratio below is exact.
std::vector<TouchPoint> touches(double cx, double cy, double spread) {
    double reach = 1.5 * spread;
    return {{cx - reach, cy}, {cx, cy}, {cx + reach, cy}};
}

// The rows sit on both sides of each limit. A spread shrinking from 100 to 60 (ratio 0.6) is a
// pinch, to 61 is not. A swipe needs 80 of sideways travel, and 79 fails. Its spread may grow from
// 40 to 54 (1.35) but not from 50 to 70 (1.4). When a halved spread also travels 200, the pinch
// wins.
TEST(ThreeFingerMotionTest, Gestures) {
    using M = ThreeFingerMotion;
    struct Row {
        const char* name;
        std::vector<TouchPoint> start, end;
        std::optional<M> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> rows = {
        {"pinch to half", touches(200, 200, 100), touches(200, 200, 50), M::pinchIn},
        {"pinch at the ratio limit", touches(200, 200, 100), touches(200, 200, 60), M::pinchIn},
        {"pinch not small enough", touches(200, 200, 100), touches(200, 200, 61), std::nullopt},
        {"pinch from a small start spread", touches(200, 200, 30), touches(200, 200, 15), std::nullopt},
        {"pinch that also travels", touches(200, 200, 100), touches(400, 200, 50), M::pinchIn},
        {"swipe left", touches(300, 200, 50), touches(180, 180, 50), M::swipeLeft},
        {"swipe right", touches(100, 200, 50), touches(180, 200, 50), M::swipeRight},
        {"swipe too steep", touches(100, 200, 50), touches(220, 270, 50), std::nullopt},
        {"swipe too short", touches(100, 200, 50), touches(179, 200, 50), std::nullopt},
        {"swipe that spreads", touches(100, 200, 50), touches(300, 200, 70), std::nullopt},
        {"swipe at the spread limit", touches(100, 200, 40), touches(300, 200, 54), M::swipeRight},
        {"no spread at all", {{1, 1}, {1, 1}, {1, 1}}, {{100, 1}, {100, 1}, {100, 1}}, std::nullopt},
        {"not a number", {{nan, 1}, {1, 1}, {2, 2}}, touches(0, 0, 10), std::nullopt},
        {"two touches", {{0, 0}, {50, 0}}, {{200, 0}, {250, 0}}, std::nullopt},
        {"four touches", {{0, 0}, {50, 0}, {0, 50}, {50, 50}}, {{200, 0}, {250, 0}, {200, 50}, {250, 50}}, std::nullopt},
    };
    // The row name is streamed into the failure message, since all rows share this one assertion.
    for (const Row& row : rows) EXPECT_EQ(ThreeFingerGesture::recognize(row.start, row.end), row.expected) << row.name;
}

}  // namespace
}  // namespace quillary::catalog
