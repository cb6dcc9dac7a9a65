#include "app/shell/listing/view/listing_body.h"

#include <algorithm>
#include <cmath>

#include <gdkmm/frameclock.h>
#include <glibmm/extraclassinit.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "app/shell/listing/model/download_badge.h"
#include "app/shell/listing/model/reorder_drag.h"
#include "app/shell/listing/view/download_badge_view.h"
#include "app/shell/listing/view/listing_row_model.h"
#include "app/shell/listing/view/reorder_drag_view.h"
#include "app/widgets/tint.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {
namespace {

using M = ListingBodyMetrics;

int bodyPoints(double value) { return static_cast<int>(std::lround(value)); }

void installListingBodyStyle() {
    static bool installed = false;
    // The rows are the body's own layout: no row padding, highlight or background from the theme.
    ui::installDisplayStyle(
        installed,
        "gridview.listing-body, gridview.listing-body > child { background: none; padding: 0; margin: 0;"
        " border-radius: 0; outline: none; }"
        " gridview.listing-body > child:hover, gridview.listing-body > child:selected { background: none; }"
        " button.jump-button { min-width: 0; min-height: 0; padding: 0; }");
}

}  // namespace

namespace {

// Holds the scroller and tells the body the width it is given (GtkBox allocates through its
// layout manager, so the body cannot see its own allocation). The focus coming from outside (Tab)
// goes to the cell it rests on, not to the first row GTK finds.
gboolean (*watcherParentFocus)(GtkWidget*, GtkDirectionType) = nullptr;
gboolean watcherFocus(GtkWidget* widget, GtkDirectionType direction);
void watcherClassInit(void* klass, void*) {
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    watcherParentFocus = widgetClass->focus;
    widgetClass->focus = watcherFocus;
}

class ListingWidthWatcher : public Glib::ExtraClassInit, public Gtk::Widget {
public:
    explicit ListingWidthWatcher(std::function<void(int)> widthChanged)
        : Glib::ObjectBase("QuillaryListingWidthWatcher"), Glib::ExtraClassInit(watcherClassInit),
          widthChanged_(std::move(widthChanged)) {
        unparentChildrenWhenDestroyed(*this);
    }
    ~ListingWidthWatcher() override { unparentChildrenNow(*this); }
    // Whether the body took the focus coming from outside it.
    std::function<bool()> focusEntering;

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        minimum = natural = 0;
        minimumBaseline = naturalBaseline = -1;
        if (const Gtk::Widget* child = get_first_child())
            child->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    }
    void size_allocate_vfunc(int width, int height, int baseline) override {
        if (width != width_) {
            width_ = width;
            widthChanged_(width);
        }
        if (Gtk::Widget* child = get_first_child()) child->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
    }

private:
    std::function<void(int)> widthChanged_;
    int width_ = -1;
};

gboolean watcherFocus(GtkWidget* widget, GtkDirectionType direction) {
    auto* watcher = dynamic_cast<ListingWidthWatcher*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget)));
    if (watcher && !gtk_widget_get_focus_child(widget) && watcher->focusEntering && watcher->focusEntering())
        return TRUE;
    return watcherParentFocus ? watcherParentFocus(widget, direction) : FALSE;
}

// Tab goes through the rows, then the jump bar, as they stand in the body (GTK orders a box's
// children by their middles, which puts the centred jump bar first); other directions as GTK does.
gboolean (*bodyParentFocus)(GtkWidget*, GtkDirectionType) = nullptr;
gboolean bodyFocus(GtkWidget* widget, GtkDirectionType direction) {
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return bodyParentFocus ? bodyParentFocus(widget, direction) : FALSE;
    const bool forward = direction == GTK_DIR_TAB_FORWARD;
    GtkWidget* current = gtk_widget_get_focus_child(widget);
    if (current && gtk_widget_child_focus(current, direction)) return TRUE;
    GtkWidget* child = current ? (forward ? gtk_widget_get_next_sibling(current) : gtk_widget_get_prev_sibling(current))
                               : (forward ? gtk_widget_get_first_child(widget) : gtk_widget_get_last_child(widget));
    for (; child; child = forward ? gtk_widget_get_next_sibling(child) : gtk_widget_get_prev_sibling(child)) {
        if (gtk_widget_get_mapped(child) && gtk_widget_child_focus(child, direction)) return TRUE;
    }
    return FALSE;
}
void bodyClassInit(void* klass, void*) {
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    bodyParentFocus = widgetClass->focus;
    widgetClass->focus = bodyFocus;
}

// A section's header: the tag symbol in the tag's colour when the section has one, then the title.
Gtk::Widget* makeSectionHeader(const ListingRow& row) {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, bodyPoints(M::headerSymbolSpacing));
    header->set_name(sectionScrollID(row.sectionID));
    header->add_css_class("heading");
    header->add_css_class("dim-label");
    if (row.color) {
        auto* symbol = Gtk::make_managed<Gtk::Image>();
        symbol->set_name("sectionTagSymbol");
        symbol->set_from_icon_name(std::string(ui::iconName("tag.fill").value_or("bookmark-new-symbolic")));
        if (row.color->tagColor)
            library_views::tintWidget(*symbol, row.color->tagColor, library_views::Fallback::secondary);
        header->append(*symbol);
    }
    auto* title = Gtk::make_managed<Gtk::Label>();
    title->set_name("sectionTitle");
    ui::setPlainText(*title, row.title);
    title->set_xalign(0);
    header->append(*title);
    return header;
}

void collectCovers(Gtk::Widget& widget, std::vector<BookCover*>& out) {
    if (auto* cover = dynamic_cast<BookCover*>(&widget)) out.push_back(cover);
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        collectCovers(*child, out);
    }
}

Gtk::Box* rowViewOf(GtkListItem* item) {
    GtkWidget* child = gtk_list_item_get_child(item);
    return child ? dynamic_cast<Gtk::Box*>(Glib::wrap(child)) : nullptr;
}

}  // namespace

ListingBody::ListingBody(BookListing& listing, CoverSource& source, Executor& main)
    : Glib::ObjectBase("QuillaryListingBody"),
      Glib::ExtraClassInit(bodyClassInit),
      Gtk::Box(Gtk::Orientation::HORIZONTAL, 0),
      listing_(listing),
      source_(source),
      main_(main),
      jumpBar_(scroller_,
               JumpBarRows{[this](const std::string& sectionID) { return rows_.headerRow(sectionID); },
                           [this](std::size_t position) { return rowTop(position); }, [this] { return rows_.size(); },
                           [this](std::size_t position) {
                               gtk_widget_activate_action(listView_, "list.scroll-to-item", "u",
                                                          static_cast<guint>(position));
                           }},
               [this](const std::string& sectionID) {
                   if (jumped) jumped(sectionID);
               }),
      blankWatch_(scroller_, [this] { return listViewShowsNoRow(listView_, model_); }) {
    installListingBodyStyle();
    set_name("listingBody");
    model_ = listingRowModelNew(rows_);
    factory_ = gtk_signal_list_item_factory_new();
    g_signal_connect(factory_, "setup", G_CALLBACK(onSetup), this);
    g_signal_connect(factory_, "bind", G_CALLBACK(onBind), this);
    g_signal_connect(factory_, "unbind", G_CALLBACK(onUnbind), this);
    g_signal_connect(factory_, "teardown", G_CALLBACK(onTeardown), this);
    // The view holds the model through a selection that selects nothing.
    GtkNoSelection* selection = gtk_no_selection_new(G_LIST_MODEL(g_object_ref(model_)));
    // A grid view of one column: GTK 4.8's list view keeps 200 rows bound around what is shown,
    // the grid view 30 rows of its columns.
    GtkWidget* grid = gtk_grid_view_new(GTK_SELECTION_MODEL(selection), g_object_ref(factory_));
    gtk_grid_view_set_min_columns(GTK_GRID_VIEW(grid), 1);
    gtk_grid_view_set_max_columns(GTK_GRID_VIEW(grid), 1);
    listView_ = grid;
    // The cells' context menus: one secondary click and one long press for all of them.
    auto secondary = Gtk::GestureClick::create();
    secondary->set_name("cell-context-menu");
    secondary->set_button(GDK_BUTTON_SECONDARY);
    secondary->signal_pressed().connect([this](int, double x, double y) { openCellMenu(x, y, false); });
    Glib::wrap(listView_)->add_controller(secondary);
    auto longPress = Gtk::GestureLongPress::create();
    longPress->set_name("cell-long-press");
    longPress->signal_pressed().connect([this](double x, double y) { openCellMenu(x, y, true); });
    Glib::wrap(listView_)->add_controller(longPress);
    keyboard_ = std::make_unique<ListingKeyboard>(*this, listing_, listing_.library().mainExecutor());
    gtk_widget_set_name(listView_, "listingRows");
    gtk_widget_add_css_class(listView_, "listing-body");
    scroller_.set_name("listingScroller");
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_child(*Glib::wrap(listView_));
    auto* watcher = Gtk::make_managed<ListingWidthWatcher>([this](int width) { setListWidth(width); });
    watcher->focusEntering = [this] { return keyboard_ && keyboard_->focusFromOutside(); };
    scroller_.set_parent(*watcher);
    watcher->set_hexpand(true);
    watcher->set_vexpand(true);
    append(*watcher);

    append(jumpBar_.widget());
    scroller_.get_vadjustment()->signal_value_changed().connect([this] { blankWatch_.moved(); });
    refresh();
}

ListingBody::~ListingBody() {
    keyboard_.reset();
    dropParked();
    cellRows_.destroyReleased();
    alive_.reset();
    // GTK may have destroyed the widgets first, and their tick callbacks with them.
    if (regroupTick_ != 0 && gobj()) remove_tick_callback(regroupTick_);
    blankWatch_.stop();
    jumpBar_.stop();
    // Unbinding from here on must not reach this object.
    g_signal_handlers_disconnect_by_data(factory_, this);
    g_object_unref(factory_);
    g_object_unref(model_);
}

// ---- Content ----------------------------------------------------------------------------------

void ListingBody::refresh() {
    choice_ = chooseListingBody(listing_.sortOrder(), listing_.showsTagSections());
    ListingBodyContent content = listingBodyContent(listing_);
    if (choice_.jumpBar) {
        jumpBar_.rebuild(content.sections);
    } else {
        jumpBar_.rebuild({});
    }
    jumpBar_.widget().set_visible(choice_.jumpBar);
    if (listing_.showsCovers && listWidth_ <= 0) {
        // The columns follow from the width: nothing is bound before it is known.
        pending_ = std::move(content);
        return;
    }
    pending_.reset();
    if (listWidth_ > 0) wantedColumns_ = columnsFor(listWidth_);
    const std::size_t columns = listing_.showsCovers ? wantedColumns_ : 1;
    // A change of how cells look redraws every row; a change of what is listed only its rows.
    const Look look{listing_.showsCovers, spaciousRows,         listing_.groupsByTag,  listing_.showsBookshelf,
                    listing_.flowsCovers, showsTags,            coverGeneration,       listing_.thumbnailWidth,
                    listing_.magnification};
    // Kept cells may show what changed.
    dropParked();
    if (look != look_) {
        look_ = look;
        ++looks_;
        rows_.rebuild(std::move(content), columns);
    } else {
        rows_.apply(std::move(content), columns);
    }
    for (GtkListItem* item : bound_) placeRow(item);
    updateCells();
}

std::size_t ListingBody::columnsFor(double width) const {
    if (!listing_.showsCovers) return 1;
    return columnCount(width - 2 * M::margin, thumbnailColumnWidth(listing_.thumbnailWidth, listing_.magnification));
}

void ListingBody::setListWidth(double width) {
    if (width <= 0) return;
    listWidth_ = width;
    *rowWidth_ = std::max(0, static_cast<int>(width) - 2 * bodyPoints(M::margin));
    const std::size_t columns = columnsFor(width);
    if (columns == wantedColumns_ && columns == rows_.columns() && !pending_) return;
    wantedColumns_ = columns;
    // Not while GTK allocates: the splice resizes the list. Before the next frame's layout.
    if (regroupTick_ == 0) {
        regroupTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            regroupTick_ = 0;
            regroup();
            return false;
        });
    }
}

void ListingBody::regroup() {
    if (pending_) {
        refresh();
        return;
    }
    dropParked();
    rows_.setColumns(listing_.showsCovers ? wantedColumns_ : 1);
    for (GtkListItem* item : bound_) placeRow(item);
}

// ---- Rows -------------------------------------------------------------------------------------

void ListingBody::onSetup(GtkSignalListItemFactory*, GtkListItem* item, gpointer self) {
    auto* body = static_cast<ListingBody*>(self);
    gtk_list_item_set_activatable(item, FALSE);
    gtk_list_item_set_selectable(item, FALSE);
    auto* view = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    view->set_name("listingRow");
    view->set_overflow(Gtk::Overflow::VISIBLE);
    gtk_list_item_set_child(item, GTK_WIDGET(view->gobj()));
    ++body->rowWidgets_;
}

void ListingBody::onTeardown(GtkSignalListItemFactory*, GtkListItem* item, gpointer self) {
    auto* body = static_cast<ListingBody*>(self);
    body->bound_.erase(item);
    --body->rowWidgets_;
}

void ListingBody::onBind(GtkSignalListItemFactory*, GtkListItem* item, gpointer self) {
    static_cast<ListingBody*>(self)->bind(item);
}

void ListingBody::onUnbind(GtkSignalListItemFactory*, GtkListItem* item, gpointer self) {
    static_cast<ListingBody*>(self)->unbind(item);
}

void ListingBody::bind(GtkListItem* item) {
    Gtk::Box* view = rowViewOf(item);
    if (!view) return;
    const ListingRowPointer row = listingRowPointerOfItem(gtk_list_item_get_item(item));
    if (row->kind == ListingRow::Kind::header) {
        clearRowView(*view);
        view->append(*makeSectionHeader(*row));
    } else {
        showCells(*view, row);
    }
    bound_.insert(item);
    placeRow(item);
    if (ListingCellRow* cells = shownCells(*view); keyboard_ && cells) keyboard_->rowShown(*row, *cells);
}

ListingCellRow* ListingBody::makeCellRow(const ListingRow& row) {
    const double column = thumbnailColumnWidth(listing_.thumbnailWidth, listing_.magnification);
    const std::size_t columns = std::max<std::size_t>(rows_.columns(), 1);
    // n columns hold from n × c + (n − 1) × spacing (columnCount); one column, and a list row, at
    // any width.
    const int narrowest =
        listing_.showsCovers && columns > 1
            ? static_cast<int>(std::ceil(static_cast<double>(columns) * column +
                                         static_cast<double>(columns - 1) * M::columnSpacing))
            : 0;
    auto* cells = Gtk::make_managed<ListingCellRow>(columns, listing_.showsCovers ? column : 100000.0, rowWidth_,
                                                    narrowest, looks_);
    for (const BookEntry& entry : row.entries) cells->add(*makeCell(entry));
    return cells;
}

ListingCellRow* ListingBody::fittingCells(Gtk::Widget& widget) const {
    auto* cells = dynamic_cast<ListingCellRow*>(&widget);
    return cells && cells->fits(rows_.columns(), looks_) ? cells : nullptr;
}

void ListingBody::unbind(GtkListItem* item) {
    bound_.erase(item);
    Gtk::Box* view = rowViewOf(item);
    if (!view) return;
    // A menu open on a cell closes before the cell goes; the focus comes back to its next cell.
    for (EntryCell* cell : cellsOf(item)) cell->closeMenus();
    gpointer shown = gtk_list_item_get_item(item);
    Gtk::Widget* cells = shownCells(*view);
    if (!cells) cells = view->get_first_child();
    if (cells && keyboard_) keyboard_->rowLeaving(shown ? &listingRowOfItem(shown) : nullptr, *cells);
    // GTK unbinds a row widget it tears down once the widget has left the window: its cells are
    // put aside (destroyed between frames, not with the widget). Any other unbinding is followed
    // by a binding, which shows its row in the cells the view holds.
    if (!view->get_root()) clearRowView(*view);
}

ListingCellRow* ListingBody::shownCells(Gtk::Box& view) {
    for (Gtk::Widget* child = view.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* cells = dynamic_cast<ListingCellRow*>(child); cells && cells->get_visible()) return cells;
    }
    return nullptr;
}

namespace {
// The rows of cells a row's view holds: the one it shows and the one it showed before.
constexpr std::size_t cellRowsPerView = 2;
}  // namespace

// A row's view holds the cells it showed last, hidden, beside those it shows. A long scroll makes
// GTK's grid view keep its 30 bound rows alternately ahead of and behind what it shows, so it
// gives each row widget to a row 30 rows away and back, frame after frame: the view shows the
// cells it kept for that row again. A row it does not hold takes the older of its two rows of
// cells, which are given the new entries where they stand: unparented and parented again, cells
// are styled, realized and measured anew.
void ListingBody::showCells(Gtk::Box& view, const ListingRowPointer& row) {
    std::vector<ListingCellRow*> kept;
    ListingCellRow* target = nullptr;
    for (Gtk::Widget* child = view.get_first_child(); child;) {
        Gtk::Widget* next = child->get_next_sibling();
        ListingCellRow* cells = fittingCells(*child);
        if (!cells) {
            // A header, or cells of an earlier look or grouping.
            dropFromView(view, *child);
        } else if (cells->shownRow() == row && !target) {
            if (marksReadAgain(*cells)) {
                target = cells;
            } else {
                // A cell whose identity changed: the row is made anew.
                cells->setShownRow(nullptr);
                dropFromView(view, *cells);
            }
        } else {
            kept.push_back(cells);
        }
        child = next;
    }
    if (!target && kept.size() >= cellRowsPerView) {
        // The row shown longest ago (the hidden one) takes the entries.
        auto older =
            std::find_if(kept.begin(), kept.end(), [](ListingCellRow* cells) { return !cells->get_visible(); });
        target = older != kept.end() ? *older : kept.front();
        giveEntries(*target, *row);
        target->setShownRow(row);
    }
    if (!target) {
        CellRowReference taken = unpark(*row);
        if (!taken) taken = recycle(*row);
        if (taken) {
            target = taken.get();
            // The view holds the cells from here on.
            view.append(*target);
        } else {
            target = makeCellRow(*row);
            view.append(*target);
        }
        target->setShownRow(row);
    }
    for (Gtk::Widget* child = view.get_first_child(); child; child = child->get_next_sibling()) {
        const bool shown = child == target;
        if (child->get_visible() == shown) continue;
        child->set_visible(shown);
        setCellsFindable(*child, shown);
    }
}

void ListingBody::setCellsFindable(Gtk::Widget& cells, bool findable) {
    for (Gtk::Widget* child = cells.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* cell = dynamic_cast<EntryCell*>(child)) cell->setFindable(findable);
    }
}

// Takes one widget out of a row's view: cells of the current look with a row are kept for that
// row, other cells are destroyed between frames, anything else at once.
void ListingBody::dropFromView(Gtk::Box& view, Gtk::Widget& child) {
    auto* cells = dynamic_cast<ListingCellRow*>(&child);
    if (!cells) {
        view.remove(child);
        return;
    }
    if (fittingCells(*cells) && cells->shownRow()) {
        // Unparented, the cells leave the screen, which ends their covers' loads.
        cells->set_visible(true);
        setCellsFindable(*cells, true);
        cellRows_.park(cells->shownRow(), *cells);
        return;
    }
    CellRowReference released(*cells);
    cells->unparent();
    cellRows_.release(std::move(released));
}

void ListingBody::clearRowView(Gtk::Box& view) {
    while (Gtk::Widget* child = view.get_first_child()) dropFromView(view, *child);
}

void ListingBody::giveEntries(ListingCellRow& cells, const ListingRow& row) {
    Gtk::Widget* child = cells.get_first_child();
    for (const BookEntry& entry : row.entries) {
        Gtk::Widget* next = child ? child->get_next_sibling() : nullptr;
        auto* cell = dynamic_cast<EntryCell*>(child);
        if (!cell || !rebindCell(*cell, entry)) {
            EntryCell* made = makeCell(entry);
            if (child) {
                made->insert_before(cells, *child);
                child->unparent();
            } else {
                made->set_parent(cells);
            }
        }
        child = next;
    }
    // A shorter row (the last of a section) lets its other cells go.
    while (child) {
        Gtk::Widget* next = child->get_next_sibling();
        child->unparent();
        child = next;
    }
}

// Marks read again (the selection may have changed meanwhile); false when a cell's identity
// changed.
bool ListingBody::marksReadAgain(ListingCellRow& cells) {
    for (Gtk::Widget* child = cells.get_first_child(); child; child = child->get_next_sibling()) {
        auto* cell = dynamic_cast<EntryCell*>(child);
        if (cell && !cell->update()) return false;
    }
    return true;
}

CellRowReference ListingBody::unpark(const ListingRow& row) {
    CellRowReference cells = cellRows_.unpark(row);
    // A cell whose identity changed is made anew with its whole row.
    if (cells && !marksReadAgain(*cells)) return {};
    return cells;
}

// Rebinding a row's cells costs a fraction of making them (and of destroying the old ones): the
// widgets, their styles and their text layouts stay; only what differs is set again.
CellRowReference ListingBody::recycle(const ListingRow& row) {
    CellRowReference cells = cellRows_.takeSpare();
    if (cells) giveEntries(*cells, row);
    return cells;
}

void ListingBody::dropParked() {
    // The hidden cells the rows' views keep are taken back by no row, but given other entries.
    for (GtkListItem* item : bound_) {
        Gtk::Box* view = rowViewOf(item);
        for (Gtk::Widget* child = view ? view->get_first_child() : nullptr; child; child = child->get_next_sibling()) {
            if (auto* cells = dynamic_cast<ListingCellRow*>(child); cells && !cells->get_visible())
                cells->setShownRow(nullptr);
        }
    }
    cellRows_.releaseKept();
}

// The row's margins from its place: 24 around the body, 24 above a header and 12 under it, the
// row gap between rows of one section.
void ListingBody::placeRow(GtkListItem* item) {
    Gtk::Box* view = rowViewOf(item);
    if (!view) return;
    const guint position = gtk_list_item_get_position(item);
    if (position >= rows_.size()) return;
    const ListingRow& row = rows_[position];
    const bool last = position + 1 == rows_.size();
    view->set_margin_start(bodyPoints(M::margin));
    view->set_margin_end(bodyPoints(M::margin));
    if (row.kind == ListingRow::Kind::header) {
        view->set_margin_top(bodyPoints(position == 0 ? M::margin : M::sectionSpacing));
        view->set_margin_bottom(bodyPoints(last ? M::margin : M::headerSpacing));
        return;
    }
    view->set_margin_top(position == 0 ? bodyPoints(M::margin) : 0);
    if (last) {
        view->set_margin_bottom(bodyPoints(M::margin));
    } else if (rows_[position + 1].kind == ListingRow::Kind::header) {
        view->set_margin_bottom(0);
    } else {
        view->set_margin_bottom(bodyPoints(rowGap(listing_.showsCovers, spaciousRows)));
    }
}

EntryViewInput ListingBody::inputFor(const BookEntry& entry) {
    EntryViewInput input;
    input.entry = entry;
    input.coverGeneration = coverGeneration;
    input.spaciousRows = spaciousRows;
    input.groupsByTag = listing_.groupsByTag;
    input.coverHeight = gridCoverHeight(listing_.thumbnailWidth, listing_.magnification);
    input.shelfWidth = shelfWidth(listing_.showsCovers, listing_.flowsCovers, listing_.showsBookshelf,
                                  listing_.thumbnailWidth, listing_.magnification);
    input.coverSpace = coverSpace;
    const catalog::Catalog& catalog = listing_.catalog();
    for (const catalog::Book& book : entry.books) {
        if (catalog.isUnread(book)) {
            input.unread = true;
            break;
        }
    }
    if (showsTags) {
        bool tagged = false;
        for (const catalog::Book& book : entry.books) tagged = tagged || !book.tagIDs.empty();
        if (tagged) {
            for (const catalog::BookTag& tag : listing_.sortedTags()) {
                for (const catalog::Book& book : entry.books) {
                    if (book.tagIDs.contains(tag.id)) {
                        input.tags.push_back(tag);
                        break;
                    }
                }
            }
        }
    }
    return input;
}

namespace {
BookCardInput bookCardInput(const EntryViewInput& input) {
    BookCardInput card{input.entry.books.front(), input.coverGeneration, input.tags, input.unread,
                       input.coverHeight,         std::nullopt,          std::nullopt};
    if (input.shelfWidth) card.shelf = library_views::Bookshelf{*input.shelfWidth};
    if (!input.groupsByTag) card.coverSpace = input.coverSpace;
    return card;
}
}  // namespace

EntryCell* ListingBody::makeCell(const BookEntry& entry) {
    const EntryViewInput input = inputFor(entry);
    Gtk::Widget* shape = nullptr;
    if (listing_.showsCovers) {
        if (entry.stack) {
            shape = Gtk::make_managed<StackGridCard>(input, source_, main_);
        } else {
            shape = Gtk::make_managed<BookCard>(bookCardInput(input), source_, main_);
        }
    } else if (entry.stack) {
        shape = Gtk::make_managed<StackListRow>(input, source_, main_);
    } else {
        shape = Gtk::make_managed<BookListRow>(input, source_, main_);
    }
    // The cell: what the listing names, labels, clicks on and opens menus on.
    EntryCellContext context{menuViews, &listing_.library().mainExecutor(), alive_,
                             [this](const BookEntry& activated) { activate(activated); }};
    auto* cell = Gtk::make_managed<EntryCell>(listing_, entry, *shape, std::move(context));
    // The cloud badge over the cover, shown while a book of the entry is missing.
    attachDownloadBadge(listing_, entry, cell->area());
    // Dragged to reorder, and a drop target for the others.
    attachReorderDrag(*cell, listing_, [cell] { return cell->entry().id; });
    if (coverTrace) {
        std::vector<BookCover*> covers;
        collectCovers(*cell, covers);
        for (BookCover* cover : covers) cover->model().trace = coverTrace;
    }
    for (const auto& attach : cellAttachments) attach(*cell);
    return cell;
}

bool ListingBody::rebindCell(EntryCell& cell, const BookEntry& entry) {
    // A stack's cell has a stack's shape, which the casts below refuse.
    if (entry.stack) return false;
    if (listing_.showsCovers) {
        auto* card = dynamic_cast<BookCard*>(&cell.area().shape());
        if (!card || !card->rebind(bookCardInput(inputFor(entry)))) return false;
    } else {
        auto* row = dynamic_cast<BookListRow*>(&cell.area().shape());
        if (!row || !row->rebind(inputFor(entry))) return false;
    }
    cell.rebind(entry);
    attachDownloadBadge(listing_, entry, cell.area());
    return true;
}

void ListingBody::activate(const BookEntry& entry) {
    switch (entryActivationButton(listing_, entry)) {
        case EntryActivation::toggleSelection:
            toggleEntrySelection(listing_, entry);
            updateCells();
            break;
        case EntryActivation::openStack:
            listing_.showStack(entry.id);
            // The screen around the body (the open stack's header) follows.
            listing_.viewStateChanged();
            refresh();
            break;
        case EntryActivation::openBook:
            if (openBook) openBook(entry);
            break;
    }
}

std::vector<EntryCell*> ListingBody::cellsOf(GtkListItem* item) const {
    std::vector<EntryCell*> cells;
    Gtk::Box* view = rowViewOf(item);
    if (!view) return cells;
    for (Gtk::Widget* row = view->get_first_child(); row; row = row->get_next_sibling()) {
        // A row of cells the view keeps hidden shows nothing.
        if (!row->get_visible()) continue;
        for (Gtk::Widget* child = row->get_first_child(); child; child = child->get_next_sibling()) {
            if (auto* cell = dynamic_cast<EntryCell*>(child)) cells.push_back(cell);
        }
    }
    return cells;
}

void ListingBody::updateCells() {
    std::vector<GtkListItem*> remade;
    for (GtkListItem* item : bound_) {
        for (EntryCell* cell : cellsOf(item)) {
            if (!cell->update()) {
                remade.push_back(item);
                break;
            }
        }
    }
    for (GtkListItem* item : remade) {
        unbind(item);
        bind(item);
    }
}

void ListingBody::openCellMenu(double x, double y, bool longPress) {
    GtkWidget* picked = gtk_widget_pick(listView_, x, y, GTK_PICK_DEFAULT);
    EntryCell* cell = nullptr;
    for (GtkWidget* widget = picked; widget && widget != listView_ && !cell; widget = gtk_widget_get_parent(widget)) {
        // Only widgets made here have a C++ object; no wrapper is made for GTK's own.
        cell = dynamic_cast<EntryCell*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget)));
    }
    if (!cell) return;
    graphene_point_t at{static_cast<float>(x), static_cast<float>(y)}, inCell;
    if (!gtk_widget_compute_point(listView_, GTK_WIDGET(cell->gobj()), &at, &inCell)) return;
    if (longPress) {
        cell->openContextMenuByLongPress(inCell.x, inCell.y);
    } else {
        cell->openContextMenu(inCell.x, inCell.y);
    }
}

void ListingBody::closeMenus() {
    for (GtkListItem* item : bound_) {
        for (EntryCell* cell : cellsOf(item)) cell->closeMenus();
    }
}

EntryCell* ListingBody::cellFor(const UUID& entryID) const {
    for (GtkListItem* item : bound_) {
        for (EntryCell* cell : cellsOf(item)) {
            if (cell->entry().id == entryID) return cell;
        }
    }
    return nullptr;
}

std::optional<double> ListingBody::rowTop(std::size_t position) const {
    for (GtkListItem* item : bound_) {
        if (gtk_list_item_get_position(item) != position) continue;
        GtkWidget* child = gtk_list_item_get_child(item);
        graphene_point_t origin{0, 0}, at;
        if (!child || !gtk_widget_compute_point(child, listView_, &origin, &at)) return std::nullopt;
        return at.y;
    }
    return std::nullopt;
}

// ---- The jump bar -----------------------------------------------------------------------------

void ListingBody::scrollToSection(const std::string& sectionID) { jumpBar_.scrollToSection(sectionID); }

void ListingBody::jumpToSection(const std::string& sectionID) { jumpBar_.jumpToSection(sectionID); }

}  // namespace quillary::shell
