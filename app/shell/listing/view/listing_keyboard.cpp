#include "app/shell/listing/view/listing_keyboard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtkmm/adjustment.h>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/entry_menu.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_body.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {
namespace {

// The section a cell stands in, kept on the cell (a book with two tags has a cell in each).
constexpr const char* sectionKey = "quillary-listing-section";

constexpr double visibleMargin = 12;

void installKeyboardStyle() {
    static bool installed = false;
    // GTK's focus ring, around the cell as the open book's highlight is.
    ui::installDisplayStyle(installed,
                            ".listing-cell { border-radius: 10px; outline-offset: 4px; }"
                            " .listing-cell:focus-visible { outline: 2px solid alpha(@accent_color, 0.5);"
                            " outline-offset: 4px; }");
}

EntryCell* wrappedCell(GtkWidget* widget) {
    return dynamic_cast<EntryCell*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget)));
}

// The cell at or above `widget`, below `top`.
EntryCell* cellAround(GtkWidget* widget, GtkWidget* top) {
    for (; widget && widget != top; widget = gtk_widget_get_parent(widget)) {
        if (EntryCell* cell = wrappedCell(widget)) return cell;
    }
    return nullptr;
}

bool inside(GtkWidget* widget, GtkWidget* container) {
    return widget && (widget == container || gtk_widget_is_ancestor(widget, container));
}

// Cells under `widget`, at most `depth` levels down (list item, row, row of cells, cell).
template <class F>
bool forEachCell(GtkWidget* widget, int depth, const F& visit) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (EntryCell* cell = wrappedCell(child)) {
            if (visit(*cell)) return true;
        } else if (depth > 1 && forEachCell(child, depth - 1, visit)) {
            return true;
        }
    }
    return false;
}

// Whether the controller's event happened in the list view's own window: the cells' popovers are
// the list view's descendants but surfaces of their own, whose keys and clicks are theirs.
bool inOwnSurface(GtkEventController* controller) {
    GdkEvent* event = gtk_event_controller_get_current_event(controller);
    GtkNative* native = gtk_widget_get_native(gtk_event_controller_get_widget(controller));
    return !event || !native || gdk_event_get_surface(event) == gtk_native_get_surface(native);
}

bool sameKey(EntryCell& cell, const std::string& sectionID, const CellKey& key) {
    return cell.entry().id == key.entryID && sectionID == key.sectionID;
}

}  // namespace

ListingKeyboard::ListingKeyboard(ListingBody& body, BookListing& listing, Executor& main)
    : body_(body), listing_(listing), main_(main) {
    installKeyboardStyle();
    GtkWidget* view = body_.listView();
    // Before the list view's own bindings, which move between its rows.
    keys_ = gtk_event_controller_key_new();
    gtk_event_controller_set_name(keys_, "cell-keys");
    gtk_event_controller_set_propagation_phase(keys_, GTK_PHASE_CAPTURE);
    g_signal_connect(
        keys_, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self) -> gboolean {
            return static_cast<ListingKeyboard*>(self)->keyPressed(keyval, state);
        }),
        this);
    gtk_widget_add_controller(view, keys_);

    GtkEventController* focus = focusController_ = gtk_event_controller_focus_new();
    gtk_event_controller_set_name(focus, "cell-focus");
    g_signal_connect(focus, "enter", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer self) {
                         static_cast<ListingKeyboard*>(self)->focusEntered();
                     }),
                     this);
    gtk_widget_add_controller(view, focus);

    // A press on a cell puts the focus there (without the ring, which follows the keyboard).
    GtkGesture* press = gtk_gesture_click_new();
    press_ = GTK_EVENT_CONTROLLER(press);
    gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(press), "cell-focus-press");
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer self) {
                         static_cast<ListingKeyboard*>(self)->pressed(x, y);
                     }),
                     this);
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(press));
    // The controllers live as long as the list view does.
    for (GtkEventController** controller : {&keys_, &focusController_, &press_})
        g_object_add_weak_pointer(G_OBJECT(*controller), reinterpret_cast<gpointer*>(controller));
}

ListingKeyboard::~ListingKeyboard() {
    alive_.reset();
    if (restoreIdle_ != 0) g_source_remove(restoreIdle_);
    // The controllers go with the list view; from here on they must not reach this object.
    for (GtkEventController** controller : {&keys_, &focusController_, &press_}) {
        if (!*controller) continue;
        g_signal_handlers_disconnect_by_data(*controller, this);
        g_object_remove_weak_pointer(G_OBJECT(*controller), reinterpret_cast<gpointer*>(controller));
    }
}

// ---- Cells on screen ---------------------------------------------------------------------------

CellKey ListingKeyboard::keyOf(EntryCell& cell) {
    const auto* section = static_cast<const char*>(g_object_get_data(G_OBJECT(cell.gobj()), sectionKey));
    return CellKey{section ? section : "", cell.entry().id};
}

EntryCell* ListingKeyboard::cellFor(const CellKey& key) const {
    EntryCell* found = nullptr;
    forEachCell(body_.listView(), 4, [&](EntryCell& cell) {
        if (cell.entry().id != key.entryID || !(keyOf(cell) == key)) return false;
        found = &cell;
        return true;
    });
    return found;
}

GtkWidget* ListingKeyboard::focusWidget() const {
    GtkRoot* root = gtk_widget_get_root(body_.listView());
    return root ? gtk_root_get_focus(root) : nullptr;
}

bool ListingKeyboard::focusInBody() const { return inside(focusWidget(), body_.listView()); }

EntryCell* ListingKeyboard::focusedCell() const {
    GtkWidget* focus = focusWidget();
    if (!inside(focus, body_.listView())) return nullptr;
    return cellAround(focus, body_.listView());
}

void ListingKeyboard::rowShown(const ListingRow& row, Gtk::Widget& cells) {
    const ListingRows& rows = body_.rows();
    // Before any cell had the focus, the first cell is the one Tab reaches.
    bool first = false;
    if (!current_) {
        for (std::size_t index = 0; index < rows.size() && index < 2; ++index) {
            if (rows[index].kind == ListingRow::Kind::cells) {
                first = &rows[index] == &row;
                break;
            }
        }
    }
    for (Gtk::Widget* child = cells.get_first_child(); child; child = child->get_next_sibling()) {
        auto* cell = dynamic_cast<EntryCell*>(child);
        if (!cell) continue;
        if (!cell->has_css_class("listing-cell")) {
            cell->add_css_class("listing-cell");
            // The list's "Book Options" is the cell's context menu, which the Menu key opens: one
            // stop for Tab per cell.
            if (EntryOptionsButton* options = cell->optionsButton()) options->set_can_focus(false);
        }
        g_object_set_data_full(G_OBJECT(cell->gobj()), sectionKey, g_strdup(row.sectionID.c_str()), g_free);
        cell->set_focusable(current_ ? sameKey(*cell, row.sectionID, *current_) : first);
        first = false;
    }
    if (restoring_) scheduleRestore();
}

void ListingKeyboard::rowLeaving(const ListingRow* row, Gtk::Widget& cells) {
    if (!inside(focusWidget(), cells.gobj())) return;
    // The row is still listed where the current cell stands: scrolled away, not changed. The
    // focus waits on the list view (the keys still reach the body) and comes back to the cell
    // when its row does, without scrolling there; a changed row is made anew at once, and its
    // entry's cell is scrolled to when it lands off screen.
    const ListingRows& rows = body_.rows();
    const std::optional<CellPlace> place = current_ ? placeOfCell(rows, *current_) : std::nullopt;
    scrollsToRestore_ = !(row && place && &rows[place->row] == row);
    // Straight to the list view: its own grab would look for a row to focus.
    if (GtkRoot* root = gtk_widget_get_root(body_.listView())) gtk_root_set_focus(root, body_.listView());
    restoring_ = true;
    restoreTries_ = 0;
    scheduleRestore();
}

void ListingKeyboard::setCurrent(const std::optional<CellKey>& key) {
    if (current_ && key && *current_ == *key) return;
    if (current_) {
        if (EntryCell* was = cellFor(*current_)) was->set_focusable(false);
    }
    current_ = key;
    if (!key) return;
    if (EntryCell* now = cellFor(*key)) now->set_focusable(true);
    if (std::optional<CellPlace> place = placeOfCell(body_.rows(), *key)) ordinal_ = cellOrdinal(body_.rows(), *place);
}

// ---- Moving the focus ---------------------------------------------------------------------------

void ListingKeyboard::focus(const CellKey& key) {
    setCurrent(key);
    const std::optional<CellPlace> place = placeOfCell(body_.rows(), key);
    if (!place) return;
    EntryCell* cell = cellFor(key);
    if (cell && cell->grab_focus()) {
        restoring_ = false;
        scrollIntoView(*cell, place->row);
        return;
    }
    // Off screen: its row is scrolled to, and takes the focus once bound. Meanwhile the focus waits
    // on the list view, not on the cell it leaves (which would end the wait).
    if (focusInBody()) {
        if (GtkRoot* root = gtk_widget_get_root(body_.listView())) gtk_root_set_focus(root, body_.listView());
    }
    restoring_ = true;
    scrollsToRestore_ = true;
    restoreTries_ = 0;
    scrollToRow(place->row);
}

bool ListingKeyboard::move(CellMove move) {
    const ListingRows& rows = body_.rows();
    EntryCell* cell = restoring_ ? nullptr : focusedCell();
    std::optional<CellPlace> from;
    if (cell) {
        from = placeOfCell(rows, keyOf(*cell));
    } else if (current_) {
        from = placeOfCell(rows, *current_);
    }
    // Without a focused cell (its row scrolled away, or on its way back) the keys move from the
    // current one.
    const std::optional<CellPlace> to =
        from ? moveCell(rows, *from, move, pageRows()) : moveCell(rows, CellPlace{rows.size(), 0}, move);
    if (!to) return false;
    focus(cellKeyAt(rows, *to));
    return true;
}

std::size_t ListingKeyboard::pageRows() const {
    EntryCell* cell = focusedCell();
    if (!cell && current_) cell = cellFor(*current_);
    if (!cell) {
        forEachCell(body_.listView(), 4, [&](EntryCell& any) {
            cell = &any;
            return true;
        });
    }
    const double page = body_.listView() ? gtk_widget_get_height(body_.listView()) : 0;
    if (!cell || page <= 0) return 1;
    // The row's height with its gap: the list item around the cell.
    GtkWidget* item = GTK_WIDGET(cell->gobj());
    while (gtk_widget_get_parent(item) && gtk_widget_get_parent(item) != body_.listView())
        item = gtk_widget_get_parent(item);
    const int height = gtk_widget_get_height(item);
    if (height <= 0) return 1;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(page / height)));
}

void ListingKeyboard::scrollToRow(std::size_t row) {
    gtk_widget_activate_action(body_.listView(), "list.scroll-to-item", "u", static_cast<guint>(row));
}

// Scrolls as little as brings the cell (and the header right above it) on screen.
void ListingKeyboard::scrollIntoView(EntryCell& cell, std::size_t row) {
    GtkWidget* view = body_.listView();
    graphene_rect_t bounds;
    if (cell.get_width() <= 0 || !gtk_widget_compute_bounds(GTK_WIDGET(cell.gobj()), view, &bounds)) {
        scrollToRow(row);
        return;
    }
    double top = bounds.origin.y - visibleMargin;
    const double bottom = bounds.origin.y + bounds.size.height + visibleMargin;
    const ListingRows& rows = body_.rows();
    if (row > 0 && row - 1 < rows.size() && rows[row - 1].kind == ListingRow::Kind::header) {
        if (const std::optional<double> header = body_.rowTop(row - 1)) top = std::min(top, *header);
    }
    Glib::RefPtr<Gtk::Adjustment> adjustment = body_.scroller().get_vadjustment();
    const double page = adjustment->get_page_size();
    double shift = 0;
    if (bottom - top > page || top < 0) {
        shift = top;
    } else if (bottom > page) {
        shift = bottom - page;
    }
    if (shift == 0) return;
    const double limit = adjustment->get_upper() - page;
    adjustment->set_value(std::clamp(adjustment->get_value() + shift, adjustment->get_lower(), limit));
}

void ListingKeyboard::scheduleRestore() {
    if (restoreIdle_ != 0) return;
    // After the rows' splices are all applied and their cells bound; before the next frame.
    restoreIdle_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer self) -> gboolean {
            auto* keyboard = static_cast<ListingKeyboard*>(self);
            keyboard->restoreIdle_ = 0;
            keyboard->restore();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ListingKeyboard::restore() {
    if (!restoring_) return;
    // Someone else took the focus meanwhile: it stays there.
    GtkWidget* focus = focusWidget();
    if (focus && !inside(focus, body_.listView())) {
        restoring_ = false;
        return;
    }
    if (focus && cellAround(focus, body_.listView())) {
        // A cell has it again (a key or a click came first).
        restoring_ = false;
        return;
    }
    const ListingRows& rows = body_.rows();
    std::optional<CellPlace> place = current_ ? placeOfCell(rows, *current_) : std::nullopt;
    // The entry left: the cell now where it stood.
    if (!place) place = cellAtOrdinal(rows, ordinal_);
    if (!place) {
        restoring_ = false;
        return;
    }
    setCurrent(cellKeyAt(rows, *place));
    if (EntryCell* cell = cellFor(*current_)) {
        restoring_ = false;
        cell->grab_focus();
        scrollIntoView(*cell, place->row);
        return;
    }
    // Scrolled away: it comes back with its row.
    if (!scrollsToRestore_) return;
    if (++restoreTries_ > 3) {
        restoring_ = false;
        return;
    }
    scrollToRow(place->row);
}

std::optional<CellKey> ListingKeyboard::firstOnScreen() const {
    const ListingRows& rows = body_.rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].kind != ListingRow::Kind::cells || rows[row].entries.empty()) continue;
        const std::optional<double> top = body_.rowTop(row);
        if (top && *top + 1 >= 0) return cellKeyAt(rows, CellPlace{row, 0});
    }
    return std::nullopt;
}

bool ListingKeyboard::focusFromOutside() {
    EntryCell* cell = current_ ? cellFor(*current_) : nullptr;
    if (!cell) {
        const std::optional<CellKey> first = firstOnScreen();
        if (!first) return false;
        setCurrent(*first);
        cell = cellFor(*first);
    }
    if (!cell || !cell->grab_focus()) return false;
    restoring_ = false;
    if (std::optional<CellPlace> place = placeOfCell(body_.rows(), keyOf(*cell))) scrollIntoView(*cell, place->row);
    return true;
}

void ListingKeyboard::focusEntered() {
    // The window's focus, not a cell's popover taking a focus of its own.
    if (restoring_ || !focusInBody()) return;
    if (EntryCell* cell = focusedCell()) {
        setCurrent(keyOf(*cell));
        return;
    }
    // The focus came to the list view or a row of it some other way: on to the current cell, else
    // the first one on screen.
    if (!current_) {
        if (std::optional<CellKey> first = firstOnScreen()) setCurrent(*first);
    }
    restoring_ = true;
    scrollsToRestore_ = true;
    restoreTries_ = 0;
    scheduleRestore();
}

void ListingKeyboard::pressed(double x, double y) {
    if (!inOwnSurface(press_)) return;
    GtkWidget* view = body_.listView();
    EntryCell* cell = cellAround(gtk_widget_pick(view, x, y, GTK_PICK_DEFAULT), view);
    if (!cell) return;
    restoring_ = false;
    setCurrent(keyOf(*cell));
    cell->grab_focus();
}

// ---- Keys ---------------------------------------------------------------------------------------

bool ListingKeyboard::keyPressed(guint keyval, GdkModifierType state) {
    if (!inOwnSurface(keys_)) return false;
    const bool shift = state & GDK_SHIFT_MASK;
    const bool control = state & GDK_CONTROL_MASK;
    const bool other = state & (GDK_ALT_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
    if (!focusInBody()) return false;
    EntryCell* cell = focusedCell();

    switch (keyval) {
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            if (control || other) return false;
            leaveBody(!shift && keyval != GDK_KEY_ISO_Left_Tab);
            return true;
        default: break;
    }
    if (other) return false;

    // Left and Right as the cells stand: the rows lay them out from the left in either direction.
    std::optional<CellMove> move;
    switch (keyval) {
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: move = CellMove::previous; break;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: move = CellMove::next; break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up: move = CellMove::up; break;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: move = CellMove::down; break;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up: move = CellMove::pageUp; break;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down: move = CellMove::pageDown; break;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home: move = CellMove::first; break;
        case GDK_KEY_End:
        case GDK_KEY_KP_End: move = CellMove::last; break;
        default: break;
    }
    if (move) {
        this->move(*move);
        return true;
    }
    if (!cell) return false;
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            if (control || shift) return false;
            activateFocused(*cell);
            return true;
        case GDK_KEY_Menu: openMenu(*cell); return true;
        case GDK_KEY_F10:
            if (!shift || control) return false;
            openMenu(*cell);
            return true;
        default: return false;
    }
}

void ListingKeyboard::activateFocused(EntryCell& cell) {
    const BookEntry entry = cell.entry();
    if (entryActivationButton(listing_, entry) == EntryActivation::openStack) {
        // The stack's books replace the listing: the focus goes to the first of them.
        current_.reset();
        ordinal_ = 0;
        restoring_ = true;
        scrollsToRestore_ = true;
        restoreTries_ = 0;
    }
    // As a click does: a job of the main executor, not from inside the key's handling (opening a
    // stack replaces this cell).
    main_.enqueue(Job::function([this, alive = std::weak_ptr<bool>(alive_), entry] {
        if (alive.lock()) body_.activate(entry);
    }));
}

void ListingKeyboard::openMenu(EntryCell& cell) {
    // Pointing at the cell's middle.
    cell.openContextMenu(cell.get_width() / 2.0, cell.get_height() / 2.0);
}

// Tab leaves the body for the next control (Shift+Tab for the one before) instead of walking
// the rows: the list view is out of the focus chain while the window moves the focus on.
void ListingKeyboard::leaveBody(bool forward) {
    GtkWidget* view = body_.listView();
    GtkRoot* root = gtk_widget_get_root(view);
    if (!root) return;
    GtkWidget* was = focusWidget();
    restoring_ = false;
    gtk_widget_set_can_focus(view, FALSE);
    const bool moved = gtk_widget_child_focus(GTK_WIDGET(root), forward ? GTK_DIR_TAB_FORWARD : GTK_DIR_TAB_BACKWARD);
    gtk_widget_set_can_focus(view, TRUE);
    // Nothing else takes the focus: it stays.
    if (!moved && was) gtk_widget_grab_focus(was);
}

}  // namespace quillary::shell
