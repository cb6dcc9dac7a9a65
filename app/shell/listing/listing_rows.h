#pragma once

// The listing's body as one flat list of rows, so that a single list view with recycled rows can
// show sections of any length: a header row per section, then rows of up to n cells. A new listing
// is applied as the few splices that turn the old rows into the new ones, so the rows that did
// not change keep their widgets and the scroll position stays. No GTK here.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/listing/book_entry.h"

namespace quillary::shell {

struct ListingRow {
    enum class Kind { header, cells };
    Kind kind = Kind::cells;
    std::string sectionID;  // empty in the plain grid
    // Header rows: the section's title and its colour (tag sections only).
    std::string title;
    std::optional<SectionColor> color;
    // Cell rows: 1…n entries, in order.
    std::vector<BookEntry> entries;

    // Whether the row shows the same: kind, section, header and entries. Books held at the same
    // address compare without being read, so rows of unchanged catalog chunks compare cheaply.
    bool sameAs(const ListingRow& other) const;
};

// Whether two entries show the same (BookEntry's ==), books held at one address not read.
bool sameEntry(const BookEntry& a, const BookEntry& b);

using ListingRowPointer = std::shared_ptr<const ListingRow>;

// One step of turning the old rows into the new ones: at `position`, `removed` rows leave and
// `added` rows of the new list come in. Positions count in the list as it is after the steps
// before (what GListModel's items-changed says).
struct RowSplice {
    std::size_t position = 0;
    std::size_t removed = 0;
    std::size_t added = 0;
    friend bool operator==(const RowSplice&, const RowSplice&) = default;
};

// What the body shows: the sections (with headers) or the plain grid's entries.
struct ListingBodyContent {
    bool sectioned = false;
    std::vector<ReadingSection> sections;  // sectioned
    std::vector<BookEntry> entries;        // plain grid
};

class BookListing;
// What the listing's body shows now: tag sections, reading sections or the plain grid, as
// chooseListingBody decides.
ListingBodyContent listingBodyContent(BookListing& listing);

// The flat rows for `columns` cells a row (at least 1).
std::vector<ListingRowPointer> buildListingRows(const ListingBodyContent& content, std::size_t columns);

class ListingRows {
public:
    const std::vector<ListingRowPointer>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    const ListingRow& operator[](std::size_t index) const { return *rows_[index]; }
    std::size_t columns() const { return columns_; }

    // The row of a section's header, if shown.
    std::optional<std::size_t> headerRow(const std::string& sectionID) const;
    // The row and column of an entry's first cell, if shown.
    struct Place {
        std::size_t row = 0;
        std::size_t column = 0;
        friend bool operator==(const Place&, const Place&) = default;
    };
    std::optional<Place> find(const UUID& entryID) const;

    // Shows `content` at `columns` cells a row and answers the splices that did it, in order.
    // Sections are matched by id; within a section only the rows between the first and the last
    // that differ are replaced.
    std::vector<RowSplice> apply(ListingBodyContent content, std::size_t columns);
    // A width change: regroups only when the count of cells a row changes.
    std::vector<RowSplice> setColumns(std::size_t columns);
    // The whole list replaced by freshly built rows (what a rebuild costs).
    RowSplice rebuild(ListingBodyContent content, std::size_t columns);

    // Called with each splice once `rows()` shows it.
    std::function<void(const RowSplice&)> spliced;

private:
    RowSplice regroup(std::size_t columns);
    void splice(std::size_t position, std::size_t removed, std::vector<ListingRowPointer> added,
                std::vector<RowSplice>& out);

    ListingBodyContent content_;
    std::size_t columns_ = 1;
    std::vector<ListingRowPointer> rows_;
};

}  // namespace quillary::shell
