#pragma once

// Stepping from the open book to its neighbours in the listing's order, and the three-finger
// gestures that do it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/uuid.h"

namespace quillary::catalog {

struct BookRoute {
    std::vector<UUID> books;       // in the order the listing shows them
    std::optional<UUID> previous;  // the book before the current one, when there is one and it is accepted
    std::optional<UUID> next;      // the book after it, likewise

    BookRoute() = default;
    // A rejected neighbour is not skipped over: the route then has no previous (or next) book.
    BookRoute(const UUID& current, std::vector<UUID> books, const std::function<bool(const UUID&)>& accept);

    friend bool operator==(const BookRoute&, const BookRoute&) = default;
};

struct BookNeighbor {
    // The book `offset` steps from the first occurrence of `current`; nullopt outside the list.
    static std::optional<UUID> neighbor(const UUID& current, std::int64_t offset, const std::vector<UUID>& books);
};

enum class ThreeFingerMotion : std::uint8_t { swipeLeft, swipeRight, pinchIn };

struct TouchPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const TouchPoint&, const TouchPoint&) = default;
};

struct ThreeFingerGesture {
    static constexpr std::size_t touchCount = 3;
    static constexpr double minimumPinchSpread = 40;
    static constexpr double maximumPinchRatio = 0.6;
    static constexpr double minimumSwipeTravel = 80;
    static constexpr double swipeDominance = 2;  // horizontal travel at least this times the vertical
    static constexpr double minimumSwipeRatio = 0.75;
    static constexpr double maximumSwipeRatio = 1.35;

    // The motion made by three touches from `start` to `end` (same coordinate space), or nullopt.
    // A motion that both shrinks and travels far is a pinch.
    static std::optional<ThreeFingerMotion> recognize(std::span<const TouchPoint> start, std::span<const TouchPoint> end);
};

}  // namespace quillary::catalog
