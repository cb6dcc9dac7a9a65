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

#include "app/shell/listing/model/book_entry.h"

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

// A vector held by reference and copied only when written to: the body's content shares the
// listing's entries and sections with the listing's memo, so a new listing reaches the rows, and
// the one before leaves them, without a copy of its entries.
template <class T>
class SharedVector {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    SharedVector() = default;
    SharedVector(std::vector<T> values) : values_(std::make_shared<std::vector<T>>(std::move(values))), owned_(true) {}
    // Values someone else keeps (and never changes): shared until written to.
    explicit SharedVector(std::shared_ptr<const std::vector<T>> values) : shared_(std::move(values)) {}

    const std::vector<T>& get() const {
        if (values_) return *values_;
        if (shared_) return *shared_;
        static const std::vector<T> none;
        return none;
    }
    operator const std::vector<T>&() const { return get(); }
    // Whether both hold the very same vector.
    bool sharesWith(const SharedVector& other) const { return &get() == &other.get(); }
    // Whether it reads values someone else keeps, never written through this holder.
    bool borrowed() const { return !owned_; }

    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const T& operator[](std::size_t index) const { return get()[index]; }
    const T& back() const { return get().back(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }

    // Writing copies the values first when they are shared.
    std::vector<T>& edit() {
        if (!owned_ || values_.use_count() > 1) {
            values_ = std::make_shared<std::vector<T>>(get());
            shared_.reset();
            owned_ = true;
        }
        return *values_;
    }
    T& operator[](std::size_t index) { return edit()[index]; }
    iterator begin() { return edit().begin(); }
    iterator end() { return edit().end(); }
    void push_back(T value) { edit().push_back(std::move(value)); }
    void pop_back() { edit().pop_back(); }
    iterator insert(iterator at, T value) { return edit().insert(at, std::move(value)); }
    iterator erase(iterator at) { return edit().erase(at); }

    friend bool operator==(const SharedVector& a, const SharedVector& b) { return a.get() == b.get(); }

private:
    std::shared_ptr<std::vector<T>> values_;  // this holder's own, shared only with its copies
    std::shared_ptr<const std::vector<T>> shared_;
    bool owned_ = false;
};

// What the body shows: the sections (with headers) or the plain grid's entries. The marks of the
// entries' blocks (the sections' own, and `blocks` for the plain grid) are read only while the
// sections or entries are still the listing's own, borrowed and never written.
struct ListingBodyContent {
    bool sectioned = false;
    SharedVector<ReadingSection> sections;  // sectioned
    SharedVector<BookEntry> entries;        // plain grid
    EntryBlocks blocks{};                   // plain grid: the marks of `entries`
};

class BookListing;
// What the listing's body shows now: tag sections, reading sections or the plain grid, as
// chooseListingBody decides. From then on the listing's builds mark the blocks of that list only.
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
    // that differ are replaced. Blocks of entries whose marks match are passed over unread, so a
    // change the listing built costs about its count of blocks, not of entries.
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
