#pragma once

// The cell around every shape of a listed entry (book card, stack card, book row, stack row), in
// the grid and in the list alike: the activation area (the shape with its marks and overlays), the
// list's "Book Options" menu button (in its place the selection mark while selecting), the highlight of the open book's entry, and the context menu
// on a secondary click or a long press (the body's gestures). The cell keeps no state of the listing: `update` reads the
// marks again, and a cell whose identity changed is made anew by the body. Menus are built when
// they open, from the listing as it is then. Main thread only.
//
// Others attach to a cell through ListingBody::cellAttachments: an overlay over the shape with
// `area().addOverlay(child, placement)` (placed against the shape's size and the cover face), an
// event controller (drag source, drop target) with `cell.add_controller(...)`. The cell's own
// controller is the primary click of its main button. A cell may be given another entry
// (`rebind`): controllers read the cell's entry when they act.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gdkmm/rectangle.h>
#include <giomm/menu.h>
#include <glibmm/extraclassinit.h>
#include <gtkmm/box.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/widget.h>

#include "app/shell/listing/model/book_entry.h"
#include "app/shell/listing/model/entry_menu.h"
#include "app/shell/listing/view/listing_menus.h"
#include "app/widgets/model/tag_flow.h"

namespace quillary::shell {

class BookCover;
class BookListing;

// What an overlay over the shape is placed against.
struct EntryOverlayGeometry {
    int width = 0;   // the shape's
    int height = 0;
    // The face of the shape's first cover, in the shape's coordinates; none before the cover is
    // laid out.
    std::optional<library_views::FlowFrame> face;
};
// Where an overlay goes, given the geometry and the overlay's natural size; none hides it.
using EntryOverlayPlacement = std::function<std::optional<Gdk::Rectangle>(const EntryOverlayGeometry& geometry,
                                                                          int naturalWidth, int naturalHeight)>;

// An overlay centred on a point.
Gdk::Rectangle centredOn(double x, double y, int naturalWidth, int naturalHeight);
// The selection mark of a card: inside the top-trailing corner of its cover's face, wherever
// the face sits in the shape (a landscape cover sits low in a tall one).
Gdk::Rectangle selectionMarkPlacement(const EntryOverlayGeometry& geometry, int naturalWidth, int naturalHeight);

// Where a new overlay goes among the others: on top of them, or under them (right over the shape).
enum class EntryOverlayLayer { top, bottom };

// The shape with its overlays on top, in their layers' order, laid out in the leading part of the
// cell that owns it: they are the cell's own first children (a widget of its own around them would
// cost every cell a widget to style, measure and map), and the area's coordinates are the cell's.
// Overlays take no part in measuring.
class EntryActivationArea {
public:
    EntryActivationArea(Gtk::Widget& cell, Gtk::Widget& shape);
    EntryActivationArea(const EntryActivationArea&) = delete;
    EntryActivationArea& operator=(const EntryActivationArea&) = delete;

    Gtk::Widget& shape() { return *shape_; }
    // The first cover inside the shape (a stack's back cover first), if any.
    BookCover* cover() const { return cover_; }
    // The geometry for a shape of the given size, as laid out now.
    EntryOverlayGeometry geometry(int width, int height) const;

    void addOverlay(Gtk::Widget& child, EntryOverlayPlacement placement,
                    EntryOverlayLayer layer = EntryOverlayLayer::top);
    void removeOverlay(Gtk::Widget& child);
    // The overlays, from the lowest.
    std::vector<Gtk::Widget*> overlays() const;
    // Keeps what serves the area (a watch that adds an overlay later) as long as the cell lives.
    void keep(std::shared_ptr<void> companion) { companions_.push_back(std::move(companion)); }
    void dropCompanions() { companions_.clear(); }

    // The cell's measure and allocation of the area: the shape's size; the shape at the cell's
    // origin, the overlays where their placements put them.
    Gtk::SizeRequestMode requestMode() const { return shape_->get_request_mode(); }
    void measure(Gtk::Orientation orientation, int forSize, int& minimum, int& natural) const;
    void allocate(int width, int height);

private:
    struct Overlay {
        Gtk::Widget* child;
        EntryOverlayPlacement placement;
    };
    Gtk::Widget* cell_;
    Gtk::Widget* shape_;
    BookCover* cover_ = nullptr;
    std::vector<Overlay> overlays_;
    std::vector<std::shared_ptr<void>> companions_;
};

// A "Book Options" menu button: the ellipsis in a 44-point square, borderless, no indicator, read
// as "Book Options"; its menu is the entry's menu, built from the listing each time it opens.
class EntryOptionsButton : public Gtk::MenuButton {
public:
    static constexpr double frame = 44;

    EntryOptionsButton(BookListing& listing, BookEntry entry, EntryMenuViews views, Executor& main,
                       std::weak_ptr<bool> alive);
    // The menu built at the last opening.
    const std::shared_ptr<RenderedListingMenu>& shownMenu() const { return shownMenu_; }
    // The menu's next opening is of another entry's.
    void setEntry(BookEntry entry) { entry_ = std::move(entry); }

private:
    BookListing& listing_;
    BookEntry entry_;
    EntryMenuViews views_;
    Executor& main_;
    std::weak_ptr<bool> alive_;
    Glib::RefPtr<Gio::Menu> menu_;
    std::shared_ptr<RenderedListingMenu> shownMenu_;
};

// What the body gives each cell.
struct EntryCellContext {
    EntryMenuViews views;
    // Menu items run as its jobs.
    Executor* main = nullptr;
    // Menu actions run while this lives.
    std::weak_ptr<bool> alive;
    // The cell's main button was pressed: the body decides (entryActivationButton) what it does.
    std::function<void(const BookEntry&)> activate;
};

// A button to assistive technologies, named by the book's title or the stack's name; pressed while
// selecting when the entry is selected.
class EntryCell : public Glib::ExtraClassInit, public Gtk::Widget {
public:
    static constexpr double spacing = 12;           // between the activation area and "Book Options"
    static constexpr double optionsFrame = EntryOptionsButton::frame;
    static constexpr double selectionMarkSize = 22;  // the title-2 symbol
    static constexpr double selectionMarkPadding = 6;

    // `shape` (managed) becomes the activation area's content.
    EntryCell(BookListing& listing, BookEntry entry, Gtk::Widget& shape, EntryCellContext context);
    ~EntryCell() override;

    const BookEntry& entry() const { return entry_; }
    const BookEntryIdentity& identity() const { return identity_; }
    EntryActivationArea& area() { return area_; }
    const EntryMarks& marks() const { return marks_; }

    // Shows the listing's state again (marks, highlight, the options button). False when the
    // cell's identity changed: the caller makes the cell anew.
    bool update();

    // The cell now stands for another entry, which its shape shows already (a scrolling listing
    // gives its cells to the entries scrolled in): its menus close, what others attached for the
    // last entry (companions, their overlays) goes, and it reads its name and marks again.
    // Controllers attached to the cell stay: they read `entry()` when they act.
    void rebind(BookEntry entry);
    // Whether the cell answers to its entry's lookup name, "listingCell-" + the entry's id (as it
    // does from the start): a row of cells kept hidden does not, so that the name finds only the
    // cell shown for the entry.
    void setFindable(bool findable);

    // The main button's action, as a click does.
    void activate();

    // The context menu, built now from the listing, pointing at (x, y) in the cell. The body's
    // secondary click and long press (one each for all its cells) open it.
    void openContextMenu(double x, double y);
    void openContextMenuByLongPress(double x, double y);
    Gtk::PopoverMenu* contextMenu() { return contextMenu_; }
    // The menu built at the context menu's last opening ("Book Options" keeps its own).
    const std::shared_ptr<RenderedListingMenu>& shownMenu() const { return shownMenu_; }
    // The list's "Book Options" menu button ("book-options"); none in the grid.
    EntryOptionsButton* optionsButton() { return optionsButton_; }
    void closeMenus();

    // The marks' widgets while shown.
    Gtk::Widget* flagMark() { return flagMark_; }
    Gtk::Widget* finishedMark() { return finishedMark_; }
    Gtk::Image* selectionMarkImage() { return selectionImage_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void nameAfterEntry();
    std::string entryLookupName() const;
    void applyMarks(const EntryMarks& marks);
    std::shared_ptr<RenderedListingMenu> buildEntryMenu(const Glib::RefPtr<Gio::Menu>& into);
    Executor& mainExecutor() const;
    int optionsWidth() const;

    BookListing& listing_;
    BookEntry entry_;
    BookEntryIdentity identity_;
    EntryCellContext context_;
    EntryMarks marks_;
    bool marksShown_ = false;
    bool findable_ = true;
    EntryActivationArea area_;
    EntryOptionsButton* optionsButton_ = nullptr;
    Gtk::PopoverMenu* contextMenu_ = nullptr;
    std::shared_ptr<RenderedListingMenu> shownMenu_;
    Gtk::Widget* flagMark_ = nullptr;
    Gtk::Widget* finishedMark_ = nullptr;
    Gtk::Box* selectionMark_ = nullptr;
    Gtk::Image* selectionImage_ = nullptr;
    bool pressedLong_ = false;
};

}  // namespace quillary::shell
