#pragma once

// Two-page spreads, tap zones and arrow keys of the readers. Page indices count from 0.

#include <array>
#include <cstdint>
#include <vector>

#include "core/catalog/book.h"
#include "core/catalog/publication_page.h"

namespace quillary::catalog {

struct PageSpread {
    // The one or two pages (ascending) shown together when the reader stands at `page`. `pages` is
    // the book's page list, or nullptr for PDF-backed books; `sliding` is true when spreads advance
    // one page at a time. How a pair is laid out on screen is the caller's.
    static std::vector<std::int64_t> pagesShown(std::int64_t page, std::int64_t pageCount, bool usesSpread,
                                                bool coverIsSinglePage, bool rightToLeft,
                                                const std::vector<PublicationPage>* pages, bool sliding);
};

enum class ReadingArrow : std::uint8_t { left, right, up, down };

inline constexpr std::array<ReadingArrow, 4> allReadingArrows = {ReadingArrow::left, ReadingArrow::right,
                                                                 ReadingArrow::up, ReadingArrow::down};

struct ReadingTapPolicy {
    static constexpr double backZone = 0.15;     // taps below this turn back
    static constexpr double forwardZone = 0.85;  // taps above this turn forward

    // −1, 0 or +1 for a tap at (x, y), each relative to the reading area (0 … 1). Vertical books read
    // y; right-to-left books turn the other way. Anything outside 0 … 1, or not a number, does nothing.
    static int pageStep(ReadingDirection direction, double x, double y);
};

struct ReadingKeyPolicy {
    // up/down: −1/+1 always; left/right: −1/+1, reversed for right-to-left books.
    static int pageStep(ReadingArrow arrow, ReadingDirection direction);
};

}  // namespace quillary::catalog
