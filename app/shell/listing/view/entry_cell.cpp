/*
 * Shows one listed entry as a GTK widget: it places the shape with its marks and overlays, answers
 * clicks and opens the entry's menus. State comes from the listing through entryMarks, and
 * applyMarks compares it with what was last shown and changes the widgets that differ. Overlays
 * are children of the cell itself, kept in drawing order by the activation area and positioned
 * after the shape at each allocation. A cell is either updated in place, rebound to another entry,
 * or reported as outdated when its identity no longer matches. In a list row, the options button
 * or the selection mark takes a slot at the trailing end.
 */
#include "app/shell/listing/view/entry_cell.h"

#include <algorithm>
#include <cmath>

#include <glibmm/main.h>
#include <gtkmm/snapshot.h>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/view/listing_cells.h"
#include "app/widgets/book_card.h"
#include "app/widgets/book_cover.h"
#include "app/widgets/book_cover_content.h"
#include "app/widgets/cover_finished_mark.h"
#include "app/widgets/cover_flag.h"
#include "app/widgets/model/finished_mark_placement.h"
#include "app/widgets/model/stack_title.h"
#include "app/widgets/model/tag_flow.h"
#include "platform/ui/icons.h"
#include "platform/ui/lookup_names.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {
namespace {

// Rounds to the nearest whole point, halves away from zero: 12.5 gives 13 and -12.5 gives -13,
// where a plain cast would cut both towards zero.
int cellPoints(double value) { return static_cast<int>(std::lround(value)); }

// The cell and the options button both call this in their constructors and share the one static
// flag, so the button has its style even when made on its own.
void installEntryCellStyle() {
    static bool installed = false;
    ui::installDisplayStyle(
        installed,
        ".entry-selection-mark { background-color: alpha(@window_bg_color, 0.85); border-radius: 9999px;"
        " padding: 6px; box-shadow: 0 1px 3px alpha(black, 0.2); }"
        " .entry-selection-mark image { color: @accent_color; }"
        " menubutton.book-options > button { min-width: 0; min-height: 0; padding: 0; }");
}

// A symbol without an icon name gives an empty string, so callers can pass the result straight on.
std::string cellIconName(std::string_view symbol) {
    auto name = ui::iconName(symbol);
    return name ? std::string(*name) : std::string();
}

// Searches depth first, the widget itself before its children and the children in sibling order;
// null when there is no cover at any depth.
BookCover* firstCover(Gtk::Widget& widget) {
    if (auto* cover = dynamic_cast<BookCover*>(&widget)) return cover;
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (BookCover* cover = firstCover(*child)) return cover;
    }
    return nullptr;
}

// The width must be measured first: the height is then asked for at that natural width, which
// matters for a child whose height depends on its width. Minimum sizes and baselines are dropped.
void naturalSize(Gtk::Widget& widget, int& width, int& height) {
    int minimum = 0, ignored = 0;
    widget.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, width, ignored, ignored);
    widget.measure(Gtk::Orientation::VERTICAL, width, minimum, height, ignored, ignored);
}

// The flag's centre: 3 points right of and below the face's top-left corner in the grid, 2 in
// the list.
std::optional<Gdk::Rectangle> flagPlacement(const EntryOverlayGeometry& geometry, int width, int height, bool small) {
    if (!geometry.face) return std::nullopt;
    const double inset = small ? 2 : 3;
    // With a face at (10, 20) in the grid, the centre is (13, 23), so a 16 by 16 flag has its
    // corner at (5, 15).
    return centredOn(geometry.face->x + inset, geometry.face->y + inset, width, height);
}

// Passes true for a finished entry because applyMarks adds this overlay only while the entry is
// finished. No placement, as may happen without a face, hides the mark.
std::optional<Gdk::Rectangle> finishedPlacement(const EntryOverlayGeometry& geometry, int width, int height, bool small) {
    const std::optional<library_views::MarkPlacement> place =
        library_views::finishedMarkPlacement(geometry.face, true, small);
    if (!place) return std::nullopt;
    return centredOn(place->centerX, place->centerY, width, height);
}

// The role belongs to the widget class, not to an instance, so it is set while GTK initialises the
// class, through the ExtraClassInit base of EntryCell.
void entryCellClassInit(void* klass, void*) {
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_BUTTON);
}

}  // namespace

Gdk::Rectangle selectionMarkPlacement(const EntryOverlayGeometry& geometry, int naturalWidth, int naturalHeight) {
    // Before the cover is laid out: the shape's corner.
    if (!geometry.face)
        return Gdk::Rectangle(std::max(0, geometry.width - naturalWidth), 0, naturalWidth, naturalHeight);
    const library_views::FlowFrame& face = *geometry.face;
    const double inset = 4;
    // A 34-point mark on a face at x 10 that is 100 wide starts at 10 + 100 - 4 - 34 = 72. The
    // clamps below keep a mark larger than its face from starting left of or above the cell.
    const int x = cellPoints(face.x + face.width - inset - naturalWidth);
    const int y = cellPoints(face.y + inset);
    return Gdk::Rectangle(std::max(0, x), std::max(0, y), naturalWidth, naturalHeight);
}

// Halves are taken as doubles and rounded once, after the subtraction: a width of 15 centred on 20
// starts at 12.5, rounded to 13. The size is passed through unchanged.
Gdk::Rectangle centredOn(double x, double y, int naturalWidth, int naturalHeight) {
    return Gdk::Rectangle(cellPoints(x - naturalWidth / 2.0), cellPoints(y - naturalHeight / 2.0), naturalWidth,
                          naturalHeight);
}

// ---- The activation area ------------------------------------------------------------------------

EntryActivationArea::EntryActivationArea(Gtk::Widget& cell, Gtk::Widget& shape)
    : cell_(&cell), shape_(&shape), cover_(firstCover(shape)) {
    // The cell's first child, before anything it adds of its own.
    if (Gtk::Widget* first = cell.get_first_child()) {
        // insert_before also makes the cell the parent, so no set_parent is needed here. The
        // sibling it wants must exist, hence the other branch for an empty cell.
        shape.insert_before(cell, *first);
    } else {
        shape.set_parent(cell);
    }
}

// Returns the size without a face when the shape has no cover, when the cover has no face yet, or
// when the point cannot be translated. Placements must therefore cope with a missing face.
EntryOverlayGeometry EntryActivationArea::geometry(int width, int height) const {
    EntryOverlayGeometry geometry{width, height, std::nullopt};
    if (!cover_) return geometry;
    BookCoverContent& content = cover_->content();
    std::optional<library_views::FlowFrame> face = content.face();
    if (!face) return geometry;
    // The face is given in the cover content's coordinates. Only its corner is translated: a face
    // at (5, 8) in content lying at (10, 40) of the cell ends up at (15, 48) with its width and
    // height kept. The cell's coordinates serve as the shape's because allocate puts the shape at
    // the origin.
    graphene_point_t origin{static_cast<float>(face->x), static_cast<float>(face->y)};
    graphene_point_t at;
    if (!gtk_widget_compute_point(GTK_WIDGET(content.gobj()), GTK_WIDGET(cell_->gobj()), &origin, &at)) {
        return geometry;
    }
    face->x = at.x;
    face->y = at.y;
    geometry.face = face;
    return geometry;
}

// The order of overlays_ and the order of the sibling widgets must agree: GTK draws later siblings
// on top, and the next top overlay is inserted after the vector's last child.
void EntryActivationArea::addOverlay(Gtk::Widget& child, EntryOverlayPlacement placement, EntryOverlayLayer layer) {
    // The area's children stay together at the start of the cell's: the shape, then the overlays
    // from the lowest.
    if (layer == EntryOverlayLayer::bottom) {
        child.insert_after(*cell_, *shape_);
        overlays_.insert(overlays_.begin(), Overlay{&child, std::move(placement)});
    } else {
        // Inserting after the last overlay, rather than at the end of the cell, keeps overlays
        // ahead of the cell's other children, such as the options button.
        child.insert_after(*cell_, overlays_.empty() ? *shape_ : *overlays_.back().child);
        overlays_.push_back(Overlay{&child, std::move(placement)});
    }
    // A new allocation is enough, since overlays do not affect the measured size.
    cell_->queue_allocate();
}

// The entry is erased before the child is unparented, because unparenting may release a managed
// widget and leave a dangling pointer in overlays_. For the same reason, callers must not use the
// child afterwards unless they hold a reference. A child that already has another parent, or none,
// is left where it is.
void EntryActivationArea::removeOverlay(Gtk::Widget& child) {
    std::erase_if(overlays_, [&](const Overlay& overlay) { return overlay.child == &child; });
    if (child.get_parent() == cell_) child.unparent();
}

// Returns a copy of the list, so a caller can remove overlays while walking it, as rebind does.
std::vector<Gtk::Widget*> EntryActivationArea::overlays() const {
    std::vector<Gtk::Widget*> children;
    for (const Overlay& overlay : overlays_) children.push_back(overlay.child);
    return children;
}

void EntryActivationArea::measure(Gtk::Orientation orientation, int forSize, int& minimum, int& natural) const {
    int ignored = 0;
    shape_->measure(orientation, forSize, minimum, natural, ignored, ignored);
}

void EntryActivationArea::allocate(int width, int height) {
    // The shape must be allocated before geometry is called: the face's position depends on the
    // cover having been laid out within it.
    shape_->size_allocate(Gtk::Allocation(0, 0, width, height), -1);
    if (overlays_.empty()) return;
    const EntryOverlayGeometry placed = geometry(width, height);
    for (const Overlay& overlay : overlays_) {
        int naturalWidth = 0, naturalHeight = 0;
        naturalSize(*overlay.child, naturalWidth, naturalHeight);
        // Two cases differ here: an overlay without a placement function fills the whole area,
        // while one whose function returns nothing is hidden for this allocation.
        const std::optional<Gdk::Rectangle> frame =
            overlay.placement ? overlay.placement(placed, naturalWidth, naturalHeight)
                              : std::optional<Gdk::Rectangle>(Gdk::Rectangle(0, 0, width, height));
        // Child visibility is separate from the widget's own visible property, so hiding an
        // overlay here does not override what its owner set, and a later allocation can show it
        // again.
        overlay.child->set_child_visible(frame.has_value());
        if (frame) {
            overlay.child->size_allocate(
                Gtk::Allocation(frame->get_x(), frame->get_y(), frame->get_width(), frame->get_height()), -1);
        }
    }
}

// ---- "Book Options" ------------------------------------------------------------------------------

EntryOptionsButton::EntryOptionsButton(BookListing& listing, BookEntry entry, EntryMenuViews views, Executor& main,
                                       std::weak_ptr<bool> alive)
    : listing_(listing), entry_(std::move(entry)), views_(views), main_(main), alive_(std::move(alive)) {
    installEntryCellStyle();
    add_css_class("flat");
    add_css_class("book-options");
    set_icon_name(cellIconName("ellipsis"));
    set_always_show_arrow(false);
    // This is a minimum size. The style rule above removes the inner button's own minimum and
    // padding, so they do not push it beyond 44 points.
    set_size_request(cellPoints(frame), cellPoints(frame));
    set_valign(Gtk::Align::CENTER);
    const std::string title = ui::text("Book Options");
    set_tooltip_text(title);
    // The button shows just an icon, so assistive technologies need the label set explicitly.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(), -1);
    // The menu is made when it opens (and its popover only then).
    set_create_popup_func([this] {
        // One Gio::Menu serves all openings and is handed to the renderer again each time. It
        // becomes the button's model at the first opening, which creates the popover.
        if (!menu_) menu_ = Gio::Menu::create();
        // Reads entry_ at the moment of opening, which is why setEntry need do no more than
        // replace the entry.
        shownMenu_ = renderListingMenu(entryMenuContent(listing_, entry_, views_), menu_, main_, alive_);
        // Inserting under the same name replaces the group of the previous opening, so the items
        // work with the actions just rendered.
        insert_action_group(listingMenuActionGroup, shownMenu_->actions);
        if (!get_menu_model()) set_menu_model(menu_);
        // Has to follow set_menu_model, as before that the first opening has no popover to attach
        // children to.
        if (auto* popover = dynamic_cast<Gtk::PopoverMenu*>(get_popover()))
            attachMenuChildren(*popover, *shownMenu_, *this, listing_.library());
    });
}

// ---- The cell ------------------------------------------------------------------------------------

EntryCell::EntryCell(BookListing& listing, BookEntry entry, Gtk::Widget& shape, EntryCellContext context)
    : Glib::ObjectBase("QuillaryEntryCell"),
      Glib::ExtraClassInit(entryCellClassInit),
      listing_(listing),
      entry_(std::move(entry)),
      identity_(BookEntryIdentity::of(entry_, listing.library().unavailableBookIDs().get())),
      context_(std::move(context)),
      area_(*this, shape) {
    installEntryCellStyle();
    // The highlight is drawn beyond the cell's bounds and would be cut off if the cell clipped its
    // content.
    set_overflow(Gtk::Overflow::VISIBLE);
    unparentChildrenWhenDestroyed(*this);
    // One widget name (its style id) for every cell: the entry's name is a lookup name, so that a
    // cell given another entry is not styled anew.
    set_name("listingCell");
    nameAfterEntry();

    // The main button: a click toggles the selection or opens the stack or the book (not on the
    // "Book Options" button). As a job of the main executor, not from inside the gesture: opening a
    // stack replaces this row.
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    // Clearing the flag on each press keeps a long press whose release never arrived from
    // swallowing the next click.
    click->signal_pressed().connect([this](int, double, double) { pressedLong_ = false; });
    click->signal_released().connect([this](int, double x, double y) {
        if (pressedLong_) {
            pressedLong_ = false;
            return;
        }
        // The click arrives in the cell's coordinates, while contains expects the button's own, so
        // the point is translated first. A hidden button is skipped, and its place then counts as
        // part of the main button.
        if (optionsButton_ && optionsButton_->get_visible()) {
            graphene_point_t at{static_cast<float>(x), static_cast<float>(y)}, inside;
            if (gtk_widget_compute_point(GTK_WIDGET(gobj()), GTK_WIDGET(optionsButton_->gobj()), &at, &inside) &&
                optionsButton_->contains(inside.x, inside.y)) {
                return;
            }
        }
        // The job holds copies of the callback, the entry and the weak token, and nothing of the
        // cell, which may be destroyed or rebound before it runs. The token is locked when the job
        // runs, not when it is queued.
        mainExecutor().enqueue(Job::function([activate = context_.activate, alive = context_.alive, entry = entry_] {
            if (alive.lock() && activate) activate(entry);
        }));
    });
    // Added last, so that it comes first among the cell's controllers.
    add_controller(click);

    if (!listing.showsCovers) {
        // The list's "Book Options": the ellipsis in a 44-point square, all of it a hit area.
        optionsButton_ = Gtk::make_managed<EntryOptionsButton>(listing, entry_, context_.views, mainExecutor(),
                                                               context_.alive);
        optionsButton_->set_name("book-options");
        optionsButton_->set_parent(*this);
    }
    // Must come after the options button is made: applyMarks looks at optionsButton_ to decide
    // whether the selection mark goes in the trailing slot or over the cover.
    update();
}

EntryCell::~EntryCell() {
    // The companions first: a watch may still add an overlay.
    area_.dropCompanions();
    unparentChildrenNow(*this);
}

std::string EntryCell::entryLookupName() const { return "listingCell-" + entry_.id.uuidString(); }

// The flag outlasts a rebind: nameAfterEntry checks it, so a hidden cell given another entry stays
// unnamed, and making it findable later uses the entry it has by then.
void EntryCell::setFindable(bool findable) {
    if (findable == findable_) return;
    findable_ = findable;
    ui::setLookupName(*this, findable ? entryLookupName() : std::string());
}

// An entry that is not a stack must hold at least one book, since the label reads the first one
// unchecked. The accessible label is set even when the cell is not findable.
void EntryCell::nameAfterEntry() {
    if (findable_) ui::setLookupName(*this, entryLookupName());
    const std::string label =
        entry_.stack ? stackTitle(entry_.name, entry_.namedByDefault).text : entry_.books.front().title;
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

// Menus are closed and companions dropped while the old entry is still in place, so neither
// carries over to the new one. Name, options button and marks are read after the entry is
// replaced.
void EntryCell::rebind(BookEntry entry) {
    closeMenus();
    shownMenu_.reset();
    pressedLong_ = false;
    // What others attached for the last entry goes with it; the marks are the cell's own.
    area_.dropCompanions();
    for (Gtk::Widget* overlay : area_.overlays()) {
        if (overlay != flagMark_ && overlay != finishedMark_ && overlay != selectionMark_) area_.removeOverlay(*overlay);
    }
    entry_ = std::move(entry);
    // Without a fresh identity, the next update would compare the new entry with the old one's and
    // report the cell as outdated.
    identity_ = BookEntryIdentity::of(entry_, listing_.library().unavailableBookIDs().get());
    nameAfterEntry();
    if (optionsButton_) optionsButton_->setEntry(entry_);
    // Makes applyMarks treat the marks as never shown, so flag, finished mark and pressed state
    // are set again even if both entries have equal marks.
    marksShown_ = false;
    applyMarks(entryMarks(listing_, entry_));
}

// When the identity differs, it returns before touching the marks, so the cell keeps its old look
// until the caller replaces it. The unavailable books are part of the comparison, so a change in
// that set can be enough.
bool EntryCell::update() {
    if (BookEntryIdentity::of(entry_, listing_.library().unavailableBookIDs().get()) != identity_) return false;
    applyMarks(entryMarks(listing_, entry_));
    return true;
}

// Compares the new marks with the previous ones and rebuilds only what differs. The old marks are
// copied first, because marks_ is overwritten before the comparisons below.
void EntryCell::applyMarks(const EntryMarks& marks) {
    if (marksShown_ && marks == marks_) return;
    const EntryMarks was = marks_;
    const bool first = !marksShown_;
    marks_ = marks;
    marksShown_ = true;

    // A change of size counts too: the size is given to the flag's constructor and captured by its
    // placement, so the flag is replaced rather than resized. The finished mark follows the same
    // rule.
    if (first || marks.flag != was.flag || marks.smallMarks != was.smallMarks) {
        if (flagMark_) area_.removeOverlay(*flagMark_);
        flagMark_ = nullptr;
        if (marks.flag) {
            const bool small = marks.smallMarks;
            flagMark_ = Gtk::make_managed<CoverFlag>(small);
            area_.addOverlay(*flagMark_, [small](const EntryOverlayGeometry& geometry, int width, int height) {
                return flagPlacement(geometry, width, height, small);
            });
        }
    }
    if (first || marks.finished != was.finished || marks.smallMarks != was.smallMarks) {
        if (finishedMark_) area_.removeOverlay(*finishedMark_);
        finishedMark_ = nullptr;
        if (marks.finished) {
            const bool small = marks.smallMarks;
            finishedMark_ = Gtk::make_managed<library_views::CoverFinishedMark>(small);
            area_.addOverlay(*finishedMark_, [small](const EntryOverlayGeometry& geometry, int width, int height) {
                return finishedPlacement(geometry, width, height, small);
            });
        }
    }
    // The widgets are made when selecting starts and removed when it ends. Going from unselected
    // to selected keeps them and just changes the icon and label further down.
    if (marks.selectionMark && !selectionMark_) {
        selectionMark_ = Gtk::make_managed<Gtk::Box>();
        selectionMark_->set_name("selectionMark");
        selectionMark_->add_css_class("entry-selection-mark");
        // Pointer picking passes over the mark, so a click on it goes to what lies beneath and
        // still reaches the cell's gesture.
        selectionMark_->set_can_target(false);
        selectionImage_ = Gtk::make_managed<Gtk::Image>();
        selectionImage_->set_pixel_size(cellPoints(selectionMarkSize));
        selectionMark_->append(*selectionImage_);
        if (optionsButton_) {
            // In the list, at the row's trailing end, where "Book Options" stands while not selecting.
            selectionMark_->set_parent(*this);
            // optionsWidth counts the mark, so the cell's size request can change with it.
            queue_resize();
        } else {
            // On the cover, at its top-trailing corner.
            area_.addOverlay(*selectionMark_, [](const EntryOverlayGeometry& geometry, int width, int height) {
                return std::optional<Gdk::Rectangle>(selectionMarkPlacement(geometry, width, height));
            });
        }
    } else if (!marks.selectionMark && selectionMark_) {
        if (optionsButton_) {
            // The list's, in the trailing slot.
            selectionMark_->unparent();
            queue_resize();
        } else {
            area_.removeOverlay(*selectionMark_);
        }
        // The cell holds plain pointers to managed widgets, which may be gone once unparented.
        // Both are cleared, as the image lived inside the mark.
        selectionMark_ = nullptr;
        selectionImage_ = nullptr;
    }
    if (selectionImage_ && marks.selectionMark) {
        selectionImage_->set_from_icon_name(cellIconName(*marks.selectionMark));
        const std::string state = ui::text(*marks.selectionMark == "circle" ? "Not Selected" : "Selected");
        gtk_accessible_update_property(GTK_ACCESSIBLE(selectionMark_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       state.c_str(), -1);
    }
    // Outside selection the state is reset rather than set to false, so that the cell reads as a
    // plain button and not as an unpressed toggle.
    if (first || marks.selectionMark != was.selectionMark) {
        if (marks.selectionMark) {
            gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_PRESSED,
                                        *marks.selectionMark == "circle" ? GTK_ACCESSIBLE_TRISTATE_FALSE
                                                                         : GTK_ACCESSIBLE_TRISTATE_TRUE,
                                        -1);
        } else {
            gtk_accessible_reset_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_PRESSED);
        }
    }
    if (optionsButton_) {
        // The popover is closed before its button is hidden, so an open menu is not left behind
        // when selecting starts.
        if (!marks.showsOptionsMenu) optionsButton_->popdown();
        optionsButton_->set_visible(marks.showsOptionsMenu);
    }
    if (first || marks.highlight != was.highlight) {
        queue_draw();
        // Without the tint, only the listing's background lies under a card.
        if (auto* card = dynamic_cast<BookCard*>(&area_.shape())) card->setOnWindowBackground(!marks.highlight);
    }
}

void EntryCell::activate() {
    if (context_.activate) context_.activate(entry_);
}

// Falls back to the library's executor when the context names none, so callers get a usable
// reference in both cases.
Executor& EntryCell::mainExecutor() const {
    return context_.main ? *context_.main : listing_.library().mainExecutor();
}

// Keeping the result in shownMenu_ holds the rendered menu until the next one is built or the cell
// is rebound.
std::shared_ptr<RenderedListingMenu> EntryCell::buildEntryMenu(const Glib::RefPtr<Gio::Menu>& into) {
    shownMenu_ = renderListingMenu(entryMenuContent(listing_, entry_, context_.views), into, mainExecutor(),
                                   context_.alive);
    return shownMenu_;
}


void EntryCell::openContextMenu(double x, double y) {
    // The popover is made once and reused, but each opening gets a new menu model and action
    // group, so the items reflect the listing and the entry at that moment.
    auto menu = Gio::Menu::create();
    std::shared_ptr<RenderedListingMenu> rendered = buildEntryMenu(menu);
    if (!contextMenu_) {
        contextMenu_ = Gtk::make_managed<Gtk::PopoverMenu>();
        contextMenu_->set_name("entry-context-menu");
        contextMenu_->set_has_arrow(false);
        contextMenu_->set_halign(Gtk::Align::START);
        contextMenu_->set_parent(*this);
    }
    contextMenu_->set_menu_model(menu);
    // Follows set_menu_model, because the children are attached to the popover's menu and need the
    // current model in place.
    attachMenuChildren(*contextMenu_, *rendered, *this, listing_.library());
    contextMenu_->insert_action_group(listingMenuActionGroup, rendered->actions);
    // The popover needs a rectangle to point at, so the pointer's position becomes one of 1 by 1
    // point.
    contextMenu_->set_pointing_to(Gdk::Rectangle(cellPoints(x), cellPoints(y), 1, 1));
    contextMenu_->popup();
}

void EntryCell::openContextMenuByLongPress(double x, double y) {
    // The press's release is not a click.
    pressedLong_ = true;
    openContextMenu(x, y);
}

// Closes the menus without destroying them: the context popover stays parented to the cell for its
// next opening.
void EntryCell::closeMenus() {
    if (contextMenu_) contextMenu_->popdown();
    if (optionsButton_) optionsButton_->popdown();
}

// The trailing slot of a list row: "Book Options", or the selection mark while selecting.
int EntryCell::optionsWidth() const {
    if (!optionsButton_) return 0;
    // The slot is 44 + 12 = 56 points wide whether it holds the button or the mark, so the shape
    // keeps its width when selection starts or ends. With neither, the shape gets the whole row.
    if (!optionsButton_->get_visible() && !selectionMark_) return 0;
    return cellPoints(optionsFrame + spacing);
}

Gtk::SizeRequestMode EntryCell::get_request_mode_vfunc() const { return area_.requestMode(); }

// The slot is added to the area's width but taken out of the width for which a height is asked.
// For a row 300 wide, the shape is measured at 300 - 56 = 244, and the height is at least 44.
void EntryCell::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                              int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    const int options = optionsWidth();
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        area_.measure(orientation, forSize, minimum, natural);
        minimum += options;
        natural += options;
        return;
    }
    // A negative size means no constraint in GTK and is passed on as -1. The clamp to 0 keeps a
    // row narrower than the slot from being mistaken for that.
    const int areaWidth = forSize < 0 ? -1 : std::max(0, forSize - options);
    area_.measure(orientation, areaWidth, minimum, natural);
    if (options > 0) {
        minimum = std::max(minimum, cellPoints(optionsFrame));
        natural = std::max(natural, cellPoints(optionsFrame));
    }
}

// Must split the width as measure_vfunc does. In a 300 by 80 row, the area gets 244, the button
// stands at (256, 18) and the selection mark is centred on (278, 40).
void EntryCell::size_allocate_vfunc(int width, int height, int) {
    const int options = optionsWidth();
    area_.allocate(std::max(0, width - options), height);
    if (options > 0) {
        const int frame = cellPoints(optionsFrame);
        if (optionsButton_->get_visible())
            optionsButton_->size_allocate(Gtk::Allocation(width - frame, (height - frame) / 2, frame, frame), -1);
        if (selectionMark_) {
            int markWidth = 0, markHeight = 0;
            naturalSize(*selectionMark_, markWidth, markHeight);
            selectionMark_->size_allocate(
                centredOn(width - frame / 2.0, height / 2.0, markWidth, markHeight), -1);
        }
    }
    // GTK leaves it to the widget that parents a popover to present it during allocation;
    // otherwise an open menu would not follow the cell's layout.
    if (contextMenu_) contextMenu_->present();
}

void EntryCell::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (marks_.highlight) {
        // The tint at 0.14 on a rounded rectangle reaching beyond the cell.
        const EntryHighlight& highlight = *marks_.highlight;
        // This blue is the fallback: the lookup leaves the colour as it is when the theme does not
        // define accent_bg_color.
        GdkRGBA tint{0.208f, 0.518f, 0.894f, 1.0f};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_lookup_color(gtk_widget_get_style_context(GTK_WIDGET(gobj())), "accent_bg_color", &tint);
        G_GNUC_END_IGNORE_DEPRECATIONS
        tint.alpha = static_cast<float>(highlight.tintOpacity);
        // The rectangle grows on all four sides: an outset of 8 on a 200 by 100 cell gives one
        // from (-8, -8) measuring 216 by 116.
        const auto outset = static_cast<float>(highlight.outset);
        graphene_rect_t bounds{
            {-outset, -outset},
            {static_cast<float>(get_width()) + 2 * outset, static_cast<float>(get_height()) + 2 * outset}};
        GskRoundedRect rounded;
        gsk_rounded_rect_init_from_rect(&rounded, &bounds, static_cast<float>(highlight.cornerRadius));
        GtkSnapshot* raw = snapshot->gobj();
        gtk_snapshot_push_rounded_clip(raw, &rounded);
        gtk_snapshot_append_color(raw, &tint, &bounds);
        gtk_snapshot_pop(raw);
    }
    // The children are drawn last, so the tint lies beneath the shape and its marks.
    Gtk::Widget::snapshot_vfunc(snapshot);
}

}  // namespace quillary::shell
