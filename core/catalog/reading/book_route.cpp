/*
 * Finds the books beside the current one in an ordered list, and classifies a multi-finger gesture
 * from its first and last touch points. Both book lookups start from firstIndex, so a book listed
 * twice counts at its first place. The gesture code reduces each set of points to a centre and a
 * mean distance from it, then compares the two sets.
 */
#include "core/catalog/reading/book_route.h"

#include <algorithm>
#include <cmath>

namespace quillary::catalog {

namespace {

std::optional<std::size_t> firstIndex(const UUID& current, const std::vector<UUID>& books) {
    auto found = std::find(books.begin(), books.end(), current);
    if (found == books.end()) return std::nullopt;
    return static_cast<std::size_t>(found - books.begin());
}

// Divides by the number of points, so the span must not be empty; recognize checks the sizes
// first.
TouchPoint centroid(std::span<const TouchPoint> points) {
    TouchPoint sum;
    for (const TouchPoint& point : points) {
        sum.x += point.x;
        sum.y += point.y;
    }
    auto n = static_cast<double>(points.size());
    return {sum.x / n, sum.y / n};
}

// Measures how far the fingers are spread, wherever the hand is: points at x = 0, 3 and 6 on one
// line have centre 3 and mean distance 2.
double meanDistance(std::span<const TouchPoint> points, TouchPoint center) {
    double sum = 0;
    for (const TouchPoint& point : points) sum += std::hypot(point.x - center.x, point.y - center.y);
    return sum / static_cast<double>(points.size());
}

}  // namespace

// Asks accept only about the directly adjacent books; when one is refused, no book farther along
// is tried in its place.
BookRoute::BookRoute(const UUID& current, std::vector<UUID> books_, const std::function<bool(const UUID&)>& accept)
    : books(std::move(books_)) {
    std::optional<std::size_t> index = firstIndex(current, books);
    if (!index) return;
    if (*index > 0 && accept(books[*index - 1])) previous = books[*index - 1];
    if (*index + 1 < books.size() && accept(books[*index + 1])) next = books[*index + 1];
}

std::optional<UUID> BookNeighbor::neighbor(const UUID& current, std::int64_t offset, const std::vector<UUID>& books) {
    std::optional<std::size_t> index = firstIndex(current, books);
    if (!index) return std::nullopt;
    // In a list of 5 with the current book at position 3, offsets -3 to 1 are valid and 2 is
    // refused, since 5 - 3 = 2.
    auto position = static_cast<std::int64_t>(*index);
    // Compared without forming position + offset, which could overflow.
    if (offset < -position || offset >= static_cast<std::int64_t>(books.size()) - position) return std::nullopt;
    return books[static_cast<std::size_t>(position + offset)];
}

std::optional<ThreeFingerMotion> ThreeFingerGesture::recognize(std::span<const TouchPoint> start,
                                                               std::span<const TouchPoint> end) {
    if (start.size() != touchCount || end.size() != touchCount) return std::nullopt;
    TouchPoint c0 = centroid(start);
    TouchPoint c1 = centroid(end);
    double s0 = meanDistance(start, c0);
    if (!(s0 > 0)) return std::nullopt;  // also refuses a spread that is not a number
    double s1 = meanDistance(end, c1);
    double ratio = s1 / s0;
    // Tested before the swipe, so a motion that meets both conditions is a pinch. Fingers that
    // start too close together can still make a swipe.
    if (s0 >= minimumPinchSpread && ratio <= maximumPinchRatio) return ThreeFingerMotion::pinchIn;
    double dx = c1.x - c0.x;
    double dy = c1.y - c0.y;
    // The travel must be mostly horizontal and the spread roughly kept, so that a slanted drag or
    // a changing grip is not taken for a swipe.
    if (std::abs(dx) >= minimumSwipeTravel && std::abs(dx) >= swipeDominance * std::abs(dy) &&
        ratio >= minimumSwipeRatio && ratio <= maximumSwipeRatio) {
        return dx >= 0 ? ThreeFingerMotion::swipeRight : ThreeFingerMotion::swipeLeft;
    }
    return std::nullopt;
}

}  // namespace quillary::catalog
