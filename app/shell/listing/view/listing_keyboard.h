#pragma once

// The keyboard in the listing's body. Tab reaches the body at one cell, the one the focus last
// rested on (only that cell is in the Tab order), and the next Tab leaves the body; the arrow
// keys, Home, End, Page Up and Page Down move the focus between cells (listing_focus.h) and scroll
// it into view; Enter and Space do what a click does (open the book or the stack, or while
// selecting toggle the entry's selection); the Menu key and Shift+F10 open the cell's context
// menu. The focus belongs to an entry, not a widget: when its row is rebound, regrouped or
// recycled the focus comes back to the entry's new cell. Main thread only.

#include <memory>
#include <optional>

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include "app/shell/listing/model/listing_focus.h"
#include "base/async/executor.h"

namespace quillary::shell {

class BookListing;
class EntryCell;
class ListingBody;

class ListingKeyboard {
public:
    // Attaches its controllers to the body's list view.
    ListingKeyboard(ListingBody& body, BookListing& listing, Executor& main);
    ~ListingKeyboard();
    ListingKeyboard(const ListingKeyboard&) = delete;
    ListingKeyboard& operator=(const ListingKeyboard&) = delete;

    // The body placed a row's cells on screen (made or taken back), or is about to take them off.
    void rowShown(const ListingRow& row, Gtk::Widget& cells);
    void rowLeaving(const ListingRow* row, Gtk::Widget& cells);
    // Tab brings the focus into the body: the current cell takes it (the first on screen when the
    // current one is not). False when no cell is on screen.
    bool focusFromOutside();

    // The cell the focus rests on: where Tab comes back to.
    const std::optional<CellKey>& current() const { return current_; }
    // The cell holding the keyboard focus now, if any.
    EntryCell* focusedCell() const;
    // The cell of the key while its row is on screen.
    EntryCell* cellFor(const CellKey& key) const;
    // The key of a cell on screen.
    static CellKey keyOf(EntryCell& cell);

    // Moves the focus as the key does; false when there is no cell.
    bool move(CellMove move);
    // Gives the focus to a cell, scrolling its row on screen first when needed.
    void focus(const CellKey& key);

    // The body's key controller (capture phase, on the list view).
    GtkEventController* keyController() const { return keys_; }

private:
    bool keyPressed(guint keyval, GdkModifierType state);
    void activateFocused(EntryCell& cell);
    void openMenu(EntryCell& cell);
    void leaveBody(bool forward);
    void focusEntered();
    std::optional<CellKey> firstOnScreen() const;
    void pressed(double x, double y);
    void setCurrent(const std::optional<CellKey>& key);
    void scrollToRow(std::size_t row);
    void scrollIntoView(EntryCell& cell, std::size_t row);
    void scheduleRestore();
    void restore();
    std::size_t pageRows() const;
    bool focusInBody() const;
    GtkWidget* focusWidget() const;

    ListingBody& body_;
    BookListing& listing_;
    Executor& main_;
    GtkEventController* keys_ = nullptr;
    GtkEventController* focusController_ = nullptr;
    GtkEventController* press_ = nullptr;
    std::optional<CellKey> current_;
    // Where the current cell stood in reading order: the focus goes to the cell now there when
    // its entry leaves the listing.
    std::size_t ordinal_ = 0;
    // The focus is to come back to the current cell once it is on screen; scrolled there when
    // its row changed (not when it was scrolled away).
    bool restoring_ = false;
    bool scrollsToRestore_ = true;
    int restoreTries_ = 0;
    guint restoreIdle_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillary::shell
