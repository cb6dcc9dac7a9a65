#pragma once

// The book-thickness picture of one spread: the paper, the blocks of page edges on either side
// of it and the fold between two pages, with the arithmetic the reader screen and the thickness
// scrubber share. Plain values, no display.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/graphics/graphics_types.h"

namespace quillary::page_turn {

struct ReaderThickness {
    enum class Side : std::uint8_t { left, right };
    static constexpr std::array<Side, 2> allSides = {Side::left, Side::right};

    // A block of page edges narrower than this is not drawn and has no scrub area.
    static constexpr double minimumBlockWidth = 1;

    // Lengths in points, rectangles in the coordinates of the reader's page area.
    struct Layout {
        GraphicsRect surface;  // where the reading surface lies: the page area less the edge bands
        GraphicsRect paper;    // the one page or the spread's two, inside `surface`
        double left = 0;       // width of the block against the paper's left side; 0 for none
        double right = 0;      // width of the block against its right side; 0 for none
        // x of the fold between a spread's two pages; absent with one page or without edges,
        // which is not the same as a fold at 0.
        std::optional<double> gutter;

        // The side's block: against the paper, as tall as it, `left` or `right` wide.
        GraphicsRect edgeBlock(Side side) const;
        // Whether the side's block is drawn: at least minimumBlockWidth wide, taller than 0, and
        // every length finite.
        bool hasEdgeBlock(Side side) const;
        // The scrubber's hit area beside the side's block, within a scrubber area `width` wide:
        // 4 points over the paper, and outwards until 32 points beyond the paper (at least 12
        // past the block's outer edge), never past 0 or `width`. None without a block.
        std::optional<GraphicsRect> scrubArea(Side side, double width) const;

        bool operator==(const Layout&) const = default;
    };

    struct PagesAround {
        std::int64_t before = 0;
        std::int64_t after = 0;
        bool operator==(const PagesAround&) const = default;
    };

    // The pages before the first and after the last of the shown pages (indices from 0) of a
    // book of `count` pages; (0, 0) without shown pages or pages.
    static PagesAround pagesAround(std::span<const std::int64_t> visible, std::int64_t count);
};

}  // namespace quillary::page_turn
