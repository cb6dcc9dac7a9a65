#pragma once

// The scrolling body of the thumbnail grid and the list: one recycling list view over the flat rows
// (header rows and rows of n cells), so that only the rows on screen have widgets. A row widget GTK
// gives to another row keeps its cells, hidden, beside those it shows: given back its last row it
// shows them again, given a new row it gives the older cells that row's entries where they stand
// (their covers' loads follow the new books). Cells a row widget gives up (to a header, or cells of
// an earlier look) leave the screen, which cancels their covers' loads; they are kept for a while to
// be taken back by the same row, then given to rows that need cells, and destroyed only beyond that.
// Beside reading sections, the jump bar (listing_jump_bar.h); the rows of cells out of every view
// are kept by the pool of listing_cell_rows.h, and a view left blank after a move is mended by the
// watch of blank_view_watch.h. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <glibmm/extraclassinit.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_body_layout.h"
#include "app/shell/listing/model/listing_rows.h"
#include "app/shell/listing/view/blank_view_watch.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_cell_rows.h"
#include "app/shell/listing/view/listing_cells.h"
#include "app/shell/listing/view/listing_jump_bar.h"
#include "app/shell/listing/view/listing_keyboard.h"
#include "app/widgets/model/cover_loading.h"

namespace quillary::shell {

class ListingBody : public Glib::ExtraClassInit, public Gtk::Box {
public:
    ListingBody(BookListing& listing, CoverSource& source, Executor& main);
    ~ListingBody() override;

    // Display options the listing does not hold.
    bool spaciousRows = false;
    bool showsTags = true;
    std::int64_t coverGeneration = 0;
    std::string coverSpace = "listing";
    // Every cover made here records its decodes here, when set.
    CoverLoadTrace* coverTrace = nullptr;
    // The entry menus' items whose views the window has.
    EntryMenuViews menuViews;
    // Run on every cell made, in order: where other parts attach their overlays (badges) and
    // event controllers (drag and drop) to a cell. A cell given to another entry keeps them: they
    // read the cell's entry when they act.
    std::vector<std::function<void(EntryCell&)>> cellAttachments;

    // Reads the listing again and applies what changed as splices of the rows; the cells on
    // screen show the selection, the open book and availability again.
    void refresh();
    // Only the cells on screen read their marks again; a cell whose identity changed (a book
    // became available or not) is made anew.
    void updateCells();
    // Closes every open menu of the cells.
    void closeMenus();
    // The cell of an entry while it is on screen.
    EntryCell* cellFor(const UUID& entryID) const;
    // A new width of the list: regroups when the count of columns changes.
    void setListWidth(double width);

    // A click on a cell: while selecting it toggles the entry's books, a stack opens here, a book
    // goes to `openBook`.
    std::function<void(const BookEntry&)> openBook;
    void activate(const BookEntry& entry);

    // Brings the section's header to the top: animated over 0.2 s, or at once.
    void jumpToSection(const std::string& sectionID);
    void scrollToSection(const std::string& sectionID);
    // Called once a jump has settled.
    std::function<void(const std::string& sectionID)> jumped;

    const ListingRows& rows() const { return rows_; }
    const ListingBodyChoice& choice() const { return choice_; }
    GListModel* model() const { return model_; }
    // The view of the rows (a one-column GtkGridView).
    GtkWidget* listView() const { return listView_; }
    Gtk::ScrolledWindow& scroller() { return scroller_; }
    Gtk::Box& jumpBar() { return jumpBar_.buttons(); }
    bool showsJumpBar() const { return jumpBar_.widget().get_visible(); }
    // The keyboard in the cells: focus, arrow keys, activation and context menus.
    ListingKeyboard& keyboard() { return *keyboard_; }

    // For tests and the benchmark: the row widgets GTK made and those bound now.
    std::size_t rowWidgets() const { return rowWidgets_; }
    std::size_t boundRows() const { return bound_.size(); }
    // The y of a bound row's top in the list's viewport; none when it is not bound.
    std::optional<double> rowTop(std::size_t position) const;

private:
    static void onSetup(GtkSignalListItemFactory*, GtkListItem* item, gpointer self);
    static void onBind(GtkSignalListItemFactory*, GtkListItem* item, gpointer self);
    static void onUnbind(GtkSignalListItemFactory*, GtkListItem* item, gpointer self);
    static void onTeardown(GtkSignalListItemFactory*, GtkListItem* item, gpointer self);
    void bind(GtkListItem* item);
    void unbind(GtkListItem* item);
    void placeRow(GtkListItem* item);
    EntryCell* makeCell(const BookEntry& entry);
    // Gives the cell another entry when its shape can show it (a book's card or row); false
    // otherwise, the cell unchanged.
    bool rebindCell(EntryCell& cell, const BookEntry& entry);
    std::vector<EntryCell*> cellsOf(GtkListItem* item) const;
    EntryViewInput inputFor(const BookEntry& entry);
    ListingCellRow* makeCellRow(const ListingRow& row);
    // The widget as a row of cells made for the current look and columns; none otherwise.
    ListingCellRow* fittingCells(Gtk::Widget& widget) const;
    // Shows `row` in a row's view in cells the view holds, or in cells from elsewhere.
    void showCells(Gtk::Box& view, const ListingRowPointer& row);
    // The row of cells a view shows; none for a header.
    static ListingCellRow* shownCells(Gtk::Box& view);
    void dropFromView(Gtk::Box& view, Gtk::Widget& child);
    static void setCellsFindable(Gtk::Widget& cells, bool findable);
    void clearRowView(Gtk::Box& view);
    void giveEntries(ListingCellRow& cells, const ListingRow& row);
    bool marksReadAgain(ListingCellRow& cells);
    // The cells parked for `row`, their marks read again; none when none are or a cell's identity
    // changed.
    CellRowReference unpark(const ListingRow& row);
    // A spare row of cells given to `row`'s entries; none when no row is spare.
    CellRowReference recycle(const ListingRow& row);
    void dropParked();
    void regroup();
    std::size_t columnsFor(double width) const;
    // The cell under (x, y) of the list view opens its context menu.
    void openCellMenu(double x, double y, bool longPress);

    struct Look {
        bool showsCovers, spaciousRows, groupsByTag, showsBookshelf, flowsCovers, showsTags;
        std::int64_t coverGeneration;
        double thumbnailWidth, magnification;
        friend bool operator==(const Look&, const Look&) = default;
    };
    std::optional<Look> look_;
    std::optional<ListingBodyContent> pending_;
    BookListing& listing_;
    CoverSource& source_;
    Executor& main_;
    ListingRows rows_;
    ListingBodyChoice choice_;
    std::size_t wantedColumns_ = 1;
    // Counts the looks the cells have had: a row of cells made for an earlier one is not rebound.
    // A change of look bumps it; a change of the columns is told by the row itself.
    std::uint64_t looks_ = 0;
    double listWidth_ = 0;
    // The width the cell rows are laid out at: the list's width inside the body's margins.
    std::shared_ptr<int> rowWidth_ = std::make_shared<int>(0);
    GListModel* model_ = nullptr;
    GtkListItemFactory* factory_ = nullptr;
    GtkWidget* listView_ = nullptr;
    Gtk::ScrolledWindow scroller_;
    ListingJumpBar jumpBar_;
    std::unordered_set<GtkListItem*> bound_;
    ListingCellRowPool cellRows_;
    std::size_t rowWidgets_ = 0;
    guint regroupTick_ = 0;
    BlankViewWatch blankWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<ListingKeyboard> keyboard_;  // last: goes first, while the list view lives
};

}  // namespace quillary::shell
