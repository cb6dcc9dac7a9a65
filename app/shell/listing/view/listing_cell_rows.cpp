/*
 * Lays out a row of equally wide cells, and keeps such rows alive while no view shows them.
 * Measuring and placing share one width calculation. In the pool a row moves from parked to spare
 * to released, and can be taken out again at the first two stages. Its reference moves along with
 * it, so dropping that reference is what destroys a row no view holds.
 */
#include "app/shell/listing/view/listing_cell_rows.h"

#include <cmath>

#include "app/shell/listing/model/listing_body_layout.h"
#include "app/shell/listing/view/listing_cells.h"

namespace quillary::shell {
namespace {

using M = ListingBodyMetrics;

int cellRowPoints(double value) { return static_cast<int>(std::lround(value)); }

// About as many rows as GTK's grid view keeps bound around what it shows.
constexpr std::size_t parkedRowLimit = 32;
// More than the rows a frame binds while scrolling fast.
constexpr std::size_t spareRowLimit = 8;
// Released rows destroyed at once beyond this many (when frames leave no time between them).
constexpr std::size_t releasedRowLimit = 16;
// Rows destroyed per pass between frames.
constexpr std::size_t releasedRowsPerPass = 2;

}  // namespace

// ---- A row of cells ----------------------------------------------------------------------------

ListingCellRow::ListingCellRow(std::size_t columns, double columnWidth, std::shared_ptr<const int> rowWidth,
                               int narrowest, std::uint64_t look)
    : Glib::ObjectBase("QuillaryListingCellRow"),
      columns_(std::max<std::size_t>(columns, 1)),
      columnWidth_(columnWidth),
      rowWidth_(std::move(rowWidth)),
      narrowest_(narrowest),
      look_(look) {
    set_name("listingCellRow");
    set_overflow(Gtk::Overflow::VISIBLE);
    unparentChildrenWhenDestroyed(*this);
}

ListingCellRow::~ListingCellRow() { unparentChildrenNow(*this); }

void ListingCellRow::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                   int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        minimum = 0;
        // n columns have n - 1 gaps; the constructor keeps columns_ at 1 or more, so the unsigned
        // subtraction cannot wrap.
        natural = cellRowPoints(columnWidth_ * static_cast<double>(columns_) +
                                M::columnSpacing * static_cast<double>(columns_ - 1));
        return;
    }
    // With narrowest_ 600 and *rowWidth_ 900, a request for 200 is measured as 900. Before the
    // body's width is known (0), 200 itself is used. A forSize of -1 sets no width and falls
    // through to the preferred column width.
    const bool narrower = forSize >= 0 && forSize < narrowest_ && *rowWidth_ > 0;
    const int width = cellWidthFor(narrower ? *rowWidth_ : forSize);
    minimum = natural = 0;
    for (const Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        int childMinimum = 0, childNatural = 0, ignored = 0;
        child->measure(Gtk::Orientation::VERTICAL, width, childMinimum, childNatural, ignored, ignored);
        minimum = std::max(minimum, childMinimum);
        natural = std::max(natural, childNatural);
    }
}

void ListingCellRow::size_allocate_vfunc(int width, int, int) {
    const int cell = cellWidthFor(width);
    int x = 0;
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        int childMinimum = 0, childNatural = 0, ignored = 0;
        // The cell gets its own natural height at this width rather than the row's height, which
        // keeps shorter cells at the top.
        child->measure(Gtk::Orientation::VERTICAL, cell, childMinimum, childNatural, ignored, ignored);
        child->size_allocate(Gtk::Allocation(x, 0, cell, childNatural), -1);
        x += cell + cellRowPoints(M::columnSpacing);
    }
}

int ListingCellRow::cellWidthFor(int width) const {
    if (width < 0) return cellRowPoints(columnWidth_);
    // Rounded down, since rounding up would add a fraction for each column; at least 1, so a tiny
    // width still gives a valid size.
    return std::max(1, static_cast<int>(std::floor(cellWidth(width, columnWidth_, columns_))));
}

// ---- References --------------------------------------------------------------------------------

CellRowReference::CellRowReference(ListingCellRow& cells) : cells_(&cells) { g_object_ref(cells_->gobj()); }

CellRowReference& CellRowReference::operator=(CellRowReference&& other) noexcept {
    // Without this check, assigning a reference to itself would drop the row it holds.
    if (this != &other) {
        reset();
        cells_ = std::exchange(other.cells_, nullptr);
    }
    return *this;
}

void CellRowReference::reset() {
    if (ListingCellRow* cells = std::exchange(cells_, nullptr)) g_object_unref(cells->gobj());
}

// ---- The pool ----------------------------------------------------------------------------------

ListingCellRowPool::~ListingCellRowPool() {
    // Comes before the idle source is removed, because releasing can schedule one, and it would
    // later run on a destroyed pool.
    releaseKept();
    if (releaseIdle_ != 0) g_source_remove(releaseIdle_);
    releaseIdle_ = 0;
    destroyReleased();
}

void ListingCellRowPool::park(ListingRowPointer row, ListingCellRow& cells) {
    // Taken before unparent(), which may drop the last other reference and destroy the cells.
    CellRowReference held(cells);
    cells.unparent();
    parked_.push_back(ParkedRow{std::move(row), std::move(held)});
    // The oldest row is at the front. If 45 rows are parked and none taken back, 32 stay parked, 8
    // become spare and 5 are released.
    while (parked_.size() > parkedRowLimit) {
        CellRowReference oldest = std::move(parked_.front().cells);
        parked_.pop_front();
        if (spare_.size() < spareRowLimit) {
            spare_.push_back(std::move(oldest));
        } else {
            release(std::move(oldest));
        }
    }
}

CellRowReference ListingCellRowPool::unpark(const ListingRow& row) {
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
        if (it->row.get() != &row) continue;
        // Moved out before the erase, which would otherwise drop the reference with its entry.
        CellRowReference cells = std::move(it->cells);
        parked_.erase(it);
        return cells;
    }
    return {};
}

CellRowReference ListingCellRowPool::takeSpare() {
    if (spare_.empty()) return {};
    // The cells come out as they were parked, so the caller has to give them their new entries.
    CellRowReference cells = std::move(spare_.back());
    spare_.pop_back();
    return cells;
}

// Destroying a row of cells costs about as much as making one: not inside the frame that let go
// of it, but between frames, unless too many wait.
void ListingCellRowPool::release(CellRowReference cells) {
    released_.push_back(std::move(cells));
    // A 17th waiting row makes the oldest one go at once.
    if (released_.size() > releasedRowLimit) destroyReleased(released_.size() - releasedRowLimit);
    if (releaseIdle_ != 0 || released_.empty()) return;
    releaseIdle_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer self) -> gboolean {
            auto* pool = static_cast<ListingCellRowPool*>(self);
            pool->destroyReleased(releasedRowsPerPass);
            if (!pool->released_.empty()) return G_SOURCE_CONTINUE;
            // Cleared as the source ends, so that the next release schedules a new one and the
            // destructor does not remove a source already gone.
            pool->releaseIdle_ = 0;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ListingCellRowPool::releaseKept() {
    std::deque<ParkedRow> dropped;
    // Emptied before any release, which may destroy rows on the spot: 32 parked and 8 spare rows,
    // with none waiting, mean 24 destroyed here and 16 left for the idle passes.
    dropped.swap(parked_);
    for (ParkedRow& parked : dropped) release(std::move(parked.cells));
    std::vector<CellRowReference> spare;
    spare.swap(spare_);
    for (CellRowReference& cells : spare) release(std::move(cells));
}

void ListingCellRowPool::destroyReleased() { destroyReleased(released_.size()); }

void ListingCellRowPool::destroyReleased(std::size_t most) {
    most = std::min(most, released_.size());
    // The oldest rows leave released_ before their references drop, so the list is already
    // consistent while widgets are being destroyed.
    std::vector<CellRowReference> going(std::make_move_iterator(released_.begin()),
                                        std::make_move_iterator(released_.begin() + static_cast<std::ptrdiff_t>(most)));
    released_.erase(released_.begin(), released_.begin() + static_cast<std::ptrdiff_t>(most));
    for (CellRowReference& cells : going) cells.reset();
}

}  // namespace quillary::shell
