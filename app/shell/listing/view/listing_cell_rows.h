#pragma once

// The rows of cells of the listing's body and the pool that keeps them while no row's view shows
// them: rows of cells a view gives up (to a header, or when GTK tears the view down) are parked
// for their row, pushed out to the spare ones when too many wait, and released, to be destroyed
// between frames. Every row of cells the pool holds is held by a reference of its own
// (CellRowReference), since a widget out of its parent goes with its last reference. Main thread
// only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtkmm/widget.h>

#include "app/shell/listing/model/listing_rows.h"

namespace quillary::shell {

// A row of up to n cells, each min(share of the width, c + 25) wide, leading-aligned, top-aligned.
//
// A row of n > 1 columns stands only in a body wide enough for them: a narrower body regroups its
// rows before the next frame. Asked for its height at a narrower width (as it is on every layout,
// when the window computes its minimum size: the scrolled window asks the list at the window's
// minimum width and does not use the answer), the row answers for the width the rows are laid out
// at now, so that its cards are not laid out again for a width they never get.
class ListingCellRow : public Gtk::Widget {
public:
    // `rowWidth`: the width the body lays its rows out at (0 before it is known); `narrowest`: the
    // narrowest width that holds the row's columns (0 where any width does).
    // `look`: the body's count of its looks when the row was made.
    ListingCellRow(std::size_t columns, double columnWidth, std::shared_ptr<const int> rowWidth, int narrowest,
                   std::uint64_t look);
    ~ListingCellRow() override;
    void add(Gtk::Widget& cell) { cell.set_parent(*this); }
    // Whether the row was made for this look and count of columns (its column width and narrowest
    // width follow from the two).
    bool fits(std::size_t columns, std::uint64_t look) const {
        return columns_ == std::max<std::size_t>(columns, 1) && look_ == look;
    }
    // The listed row the cells show now.
    const ListingRowPointer& shownRow() const { return shown_; }
    void setShownRow(ListingRowPointer row) { shown_ = std::move(row); }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    int cellWidthFor(int width) const;
    std::size_t columns_;
    double columnWidth_;
    std::shared_ptr<const int> rowWidth_;
    int narrowest_;
    std::uint64_t look_;
    ListingRowPointer shown_;
};

// One reference to a row of cells: taken when made, dropped when it goes (the row is then destroyed
// unless a view holds it). Move-only.
class CellRowReference {
public:
    CellRowReference() = default;
    explicit CellRowReference(ListingCellRow& cells);
    CellRowReference(CellRowReference&& other) noexcept : cells_(std::exchange(other.cells_, nullptr)) {}
    CellRowReference& operator=(CellRowReference&& other) noexcept;
    CellRowReference(const CellRowReference&) = delete;
    CellRowReference& operator=(const CellRowReference&) = delete;
    ~CellRowReference() { reset(); }

    ListingCellRow* get() const { return cells_; }
    ListingCellRow& operator*() const { return *cells_; }
    ListingCellRow* operator->() const { return cells_; }
    explicit operator bool() const { return cells_ != nullptr; }
    // Drops the reference now.
    void reset();

private:
    ListingCellRow* cells_ = nullptr;
};

// The rows of cells out of every row's view: parked for their row, spare for any row, or released.
class ListingCellRowPool {
public:
    ListingCellRowPool() = default;
    // Destroys every row it holds at once.
    ~ListingCellRowPool();
    ListingCellRowPool(const ListingCellRowPool&) = delete;
    ListingCellRowPool& operator=(const ListingCellRowPool&) = delete;

    // Takes the cells out of their view and keeps them for `row`; the oldest parked ones become
    // spare, beyond that released.
    void park(ListingRowPointer row, ListingCellRow& cells);
    // The cells parked for `row` (the very row, not an equal one), out of the pool; none when none are.
    CellRowReference unpark(const ListingRow& row);
    // A spare row of cells, out of the pool; none when no row is spare.
    CellRowReference takeSpare();
    // Destroyed between frames, a few at a time.
    void release(CellRowReference cells);
    // Every parked and spare row released: they may show what changed.
    void releaseKept();
    // Destroys every released row now.
    void destroyReleased();

private:
    void destroyReleased(std::size_t most);

    struct ParkedRow {
        ListingRowPointer row;
        CellRowReference cells;
    };
    // Cell rows taken out of the rows' views lately (their view turned into a header, or GTK tore
    // it down), unparented (so their covers' loads were cancelled) and kept until the rows or their
    // look change: a row bound again takes its cells back instead of making them anew.
    std::deque<ParkedRow> parked_;
    // Cell rows pushed out of the parked ones, of the current look and columns: scrolling on gives
    // them to the rows it binds.
    std::vector<CellRowReference> spare_;
    // Cell rows let go of, destroyed a few at a time between frames.
    std::vector<CellRowReference> released_;
    guint releaseIdle_ = 0;
};

}  // namespace quillary::shell
