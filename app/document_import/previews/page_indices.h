#pragma once

// The page and contents indices the reader's preview strip, page browser, scrubbers and contents
// list use. Pure functions.

#include <cstdint>
#include <set>
#include <vector>

namespace quillary::document_import {

// The strip samples at most this many pages.
inline constexpr std::int64_t maximumSampledPages = 128;

// The pages a strip `width` points wide shows: about one per 3 points, at most 128, spread
// evenly from the first page to the last (rounded half away from zero), ascending; reversed for
// a book read right to left, so the strip, laid out left to right, shows the last page first.
// [] for no pages, [0] when only one fits. A width that is not a number counts as 1.
std::vector<std::int64_t> samplePageIndices(std::int64_t pageCount, bool rightToLeft, double width);

// The page under `position` along a strip or edge `length` long: the fraction position ÷ length
// (clamped to 0…1, 0 when it is not a number) of the pages, the last page at the very end;
// mirrored right to left. 0 for at most one page or a length not above 0.
std::int64_t scrubbedPageIndex(std::int64_t pageCount, bool rightToLeft, double position, double length);

// How contents entries nest, from their levels in order: each entry is enclosed by the entries
// before it of a lower level still open (a stack).
struct ContentsNesting {
    std::vector<std::int64_t> depths;                 // per entry: how many entries enclose it
    std::vector<std::vector<std::int64_t>> enclosing;  // per entry: its enclosing entries, outermost first
    std::set<std::int64_t> parents;                   // the entries that enclose at least one other

    friend bool operator==(const ContentsNesting&, const ContentsNesting&) = default;
};
ContentsNesting contentsNesting(const std::vector<std::int64_t>& levels);

// The entries to show, ascending: those none of whose enclosing entries is collapsed (a
// collapsed entry itself stays visible).
std::vector<std::int64_t> visibleContentsEntries(const std::set<std::int64_t>& collapsed,
                                                 const std::vector<std::vector<std::int64_t>>& enclosing);

}  // namespace quillary::document_import
