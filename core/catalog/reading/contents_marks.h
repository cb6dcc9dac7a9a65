#pragma once

// What the page browser shows beside its table of contents: the chapter label of a bookmark and
// the row that carries the reading position, collapsed sections taken into account.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillary::catalog {

// One row of a table of contents, in display order.
struct ContentsEntry {
    std::int64_t page = 0;  // page index, counted from 0
    std::string title;

    friend bool operator==(const ContentsEntry&, const ContentsEntry&) = default;
};

struct BookmarkChapter {
    // The entry that holds `page`: the titled entry with the greatest page not after it (the last in
    // list order among equals). Entries with blank titles are passed over.
    static std::optional<std::size_t> entryIndex(std::int64_t page, const std::vector<ContentsEntry>& entries);
    // That entry's title, trimmed.
    static std::optional<std::string> title(std::int64_t page, const std::vector<ContentsEntry>& entries);
};

struct ReadingContentsMark {
    // The page being read: the smallest display position of the current spread, or, when pages are
    // hidden (`shown` given), the shown page at that position (limited to the shown range).
    static std::int64_t readingPage(const std::vector<std::int64_t>& spreadPositions,
                                    const std::optional<std::vector<std::int64_t>>& shown);
    // The row to mark: the entry holding the page, or the first of its enclosing entries (in the
    // order of its chain) that is collapsed. chains[i] lists the entries that enclose entry i.
    static std::optional<std::size_t> markedEntry(std::int64_t page, const std::vector<ContentsEntry>& entries,
                                                  const std::vector<std::vector<std::size_t>>& chains,
                                                  const std::set<std::size_t>& collapsed);
};

}  // namespace quillary::catalog
