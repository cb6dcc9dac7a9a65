#include "app/shell/listing/view/listing_body.h"

#include <algorithm>
#include <cmath>

#include <gdkmm/frameclock.h>
#include <glibmm/extraclassinit.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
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
#include "platform/ui/animations.h"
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
                   std::uint64_t look)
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
    ~ListingCellRow() override { unparentChildrenNow(*this); }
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
                       int& naturalBaseline) const override {
        minimumBaseline = naturalBaseline = -1;
        if (orientation == Gtk::Orientation::HORIZONTAL) {
            minimum = 0;
            natural = bodyPoints(columnWidth_ * static_cast<double>(columns_) +
                                 M::columnSpacing * static_cast<double>(columns_ - 1));
            return;
        }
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
    void size_allocate_vfunc(int width, int, int) override {
        const int cell = cellWidthFor(width);
        int x = 0;
        for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
            int childMinimum = 0, childNatural = 0, ignored = 0;
            child->measure(Gtk::Orientation::VERTICAL, cell, childMinimum, childNatural, ignored, ignored);
            child->size_allocate(Gtk::Allocation(x, 0, cell, childNatural), -1);
            x += cell + bodyPoints(M::columnSpacing);
        }
    }

private:
    int cellWidthFor(int width) const {
        if (width < 0) return bodyPoints(columnWidth_);
        return std::max(1, static_cast<int>(std::floor(cellWidth(width, columnWidth_, columns_))));
    }
    std::size_t columns_;
    double columnWidth_;
    std::shared_ptr<const int> rowWidth_;
    int narrowest_;
    std::uint64_t look_;
    ListingRowPointer shown_;
};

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
    : Glib::ObjectBase("QuillaryListingBody"), Glib::ExtraClassInit(bodyClassInit),
      Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), listing_(listing),
      source_(source), main_(main) {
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

    jumpScroller_.set_name("jumpBar");
    jumpScroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::EXTERNAL);
    jumpScroller_.set_size_request(bodyPoints(M::jumpBarWidth), -1);
    jumpScroller_.set_margin_end(bodyPoints(M::jumpBarTrailingMargin));
    jumpScroller_.set_valign(Gtk::Align::CENTER);
    jumpScroller_.set_propagate_natural_height(true);
    jumpButtons_.set_halign(Gtk::Align::CENTER);
    jumpScroller_.set_child(jumpButtons_);
    jumpScroller_.set_visible(false);
    append(jumpScroller_);
    scroller_.get_vadjustment()->signal_value_changed().connect([this] { watchForBlankView(); });
    refresh();
}

// GTK 4.8's grid view can miss a long jump of its adjustment to rows it has not measured yet (the
// end, soon after it is shown): it hides the rows it had and shows none until the view moves
// again. So for a few frames after the view moved, a view that shows no row at all while it has
// rows is moved by a point and back, which brings the rows there in.
void ListingBody::watchForBlankView() {
    // The view's own move back after a nudge is not a move to watch.
    if (blankWatch_.back) return;
    blankWatch_.frames = 0;
    if (blankWatch_.tick != 0) return;
    blankWatch_.blankFrames = 0;
    blankWatch_.nudges = 0;
    blankWatch_.tick = scroller_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        constexpr int watchedFrames = 10;
        constexpr int mostNudges = 3;
        // A view given new rows shows none until its next layout: only a view that stays blank
        // over a few layouts missed the move.
        constexpr int blankFramesMissed = 3;
        BlankViewWatch& watch = blankWatch_;
        Glib::RefPtr<Gtk::Adjustment> adjustment = scroller_.get_vadjustment();
        if (watch.back) {
            // Back to where the view was moved to; a view moved to the end goes to the end the
            // rows now measured give.
            const double to = watch.backToEnd ? adjustment->get_upper() - adjustment->get_page_size() : *watch.back;
            watch.back.reset();
            adjustment->set_value(to);
            return true;
        }
        watch.blankFrames = showsNoRow() ? watch.blankFrames + 1 : 0;
        if (watch.blankFrames >= blankFramesMissed && watch.nudges < mostNudges) {
            ++watch.nudges;
            watch.blankFrames = 0;
            const double at = adjustment->get_value();
            watch.back = at;
            watch.backToEnd = at >= adjustment->get_upper() - adjustment->get_page_size() - 0.5;
            adjustment->set_value(at > adjustment->get_lower() ? at - 1 : at + 1);
            return true;
        }
        if (++watch.frames < watchedFrames) return true;
        watch.tick = 0;
        return false;
    });
}

bool ListingBody::showsNoRow() const {
    if (!model_ || g_list_model_get_n_items(model_) == 0 || !gtk_widget_get_mapped(listView_) ||
        gtk_widget_get_height(listView_) <= 0)
        return false;
    for (GtkWidget* child = gtk_widget_get_first_child(listView_); child; child = gtk_widget_get_next_sibling(child)) {
        if (gtk_widget_get_child_visible(child) && gtk_widget_get_height(child) > 0) return false;
    }
    return true;
}

ListingBody::~ListingBody() {
    keyboard_.reset();
    dropParked();
    if (releaseIdle_ != 0) g_source_remove(releaseIdle_);
    releaseIdle_ = 0;
    destroyReleased(released_.size());
    alive_.reset();
    // GTK may have destroyed the widgets first, and their tick callbacks with them.
    if (regroupTick_ != 0 && gobj()) remove_tick_callback(regroupTick_);
    if (blankWatch_.tick != 0 && scroller_.gobj()) scroller_.remove_tick_callback(blankWatch_.tick);
    stopSettling();
    jump_.reset();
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
        rebuildJumpBar(content.sections);
    } else {
        rebuildJumpBar({});
    }
    jumpScroller_.set_visible(choice_.jumpBar);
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

void ListingBody::rebuildJumpBar(const std::vector<ReadingSection>& sections) {
    std::vector<std::string> ids;
    for (const ReadingSection& section : sections) ids.push_back(section.id);
    if (ids == jumpSections_) return;
    jumpSections_ = ids;
    while (Gtk::Widget* child = jumpButtons_.get_first_child()) jumpButtons_.remove(*child);
    for (const JumpButton& model : jumpButtons(sections)) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_name("jump-" + model.sectionID);
        auto* label = Gtk::make_managed<Gtk::Label>();
        ui::setPlainText(*label, model.label);
        label->add_css_class("caption-heading");
        label->add_css_class("accent");
        button->set_child(*label);
        button->add_css_class("flat");
        button->add_css_class("jump-button");
        button->set_size_request(bodyPoints(M::jumpButtonWidth), bodyPoints(M::jumpButtonHeight));
        const std::string accessible = ui::format(ui::text("Jump to %@"), {model.sectionID});
        gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       accessible.c_str(), -1);
        button->set_tooltip_text(accessible);
        const std::string id = model.sectionID;
        button->signal_clicked().connect([this, id] { jumpToSection(id); });
        jumpButtons_.append(*button);
    }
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
        target = unpark(*row);
        if (!target) target = recycle(*row);
        if (target) {
            view.append(*target);
            g_object_unref(target->gobj());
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
        park(cells->shownRow(), *cells);
        return;
    }
    g_object_ref(cells->gobj());
    cells->unparent();
    release(*cells);
}

void ListingBody::clearRowView(Gtk::Box& view) {
    while (Gtk::Widget* child = view.get_first_child()) dropFromView(view, *child);
}

namespace {
// About as many rows as GTK's grid view keeps bound around what it shows.
constexpr std::size_t parkedRowLimit = 32;
// More than the rows a frame binds while scrolling fast.
constexpr std::size_t spareRowLimit = 8;
}  // namespace

void ListingBody::park(ListingRowPointer row, ListingCellRow& cells) {
    g_object_ref(cells.gobj());
    cells.unparent();
    parked_.push_back(ParkedRow{std::move(row), &cells});
    while (parked_.size() > parkedRowLimit) {
        ListingCellRow* oldest = parked_.front().cells;
        parked_.pop_front();
        if (spare_.size() < spareRowLimit) {
            spare_.push_back(oldest);
        } else {
            release(*oldest);
        }
    }
}

// Rebinding a row's cells costs a fraction of making them (and of destroying the old ones): the
// widgets, their styles and their text layouts stay; only what differs is set again.
ListingCellRow* ListingBody::recycle(const ListingRow& row) {
    if (spare_.empty()) return nullptr;
    ListingCellRow* cells = spare_.back();
    spare_.pop_back();
    giveEntries(*cells, row);
    return cells;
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

namespace {
// Released rows destroyed at once beyond this many (when frames leave no time between them).
constexpr std::size_t releasedRowLimit = 16;
// Rows destroyed per pass between frames.
constexpr std::size_t releasedRowsPerPass = 2;
}  // namespace

// Destroying a row of cells costs about as much as making one: not inside the frame that let go
// of it, but between frames, unless too many wait.
void ListingBody::release(Gtk::Widget& cells) {
    released_.push_back(&cells);
    if (released_.size() > releasedRowLimit) destroyReleased(released_.size() - releasedRowLimit);
    if (releaseIdle_ != 0 || released_.empty()) return;
    releaseIdle_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer self) -> gboolean {
            auto* body = static_cast<ListingBody*>(self);
            body->destroyReleased(releasedRowsPerPass);
            if (!body->released_.empty()) return G_SOURCE_CONTINUE;
            body->releaseIdle_ = 0;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ListingBody::destroyReleased(std::size_t most) {
    most = std::min(most, released_.size());
    std::vector<Gtk::Widget*> going(released_.begin(), released_.begin() + static_cast<std::ptrdiff_t>(most));
    released_.erase(released_.begin(), released_.begin() + static_cast<std::ptrdiff_t>(most));
    for (Gtk::Widget* cells : going) g_object_unref(cells->gobj());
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

ListingCellRow* ListingBody::unpark(const ListingRow& row) {
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
        if (it->row.get() != &row) continue;
        ListingCellRow* cells = it->cells;
        parked_.erase(it);
        // A cell whose identity changed is made anew with its whole row.
        if (!marksReadAgain(*cells)) {
            g_object_unref(cells->gobj());
            return nullptr;
        }
        return cells;
    }
    return nullptr;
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
    std::deque<ParkedRow> dropped;
    dropped.swap(parked_);
    for (const ParkedRow& parked : dropped) release(*parked.cells);
    std::vector<ListingCellRow*> spare;
    spare.swap(spare_);
    for (ListingCellRow* cells : spare) release(*cells);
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
    graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), inCell;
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
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
        if (!child || !gtk_widget_compute_point(child, listView_, &origin, &at)) return std::nullopt;
        return at.y;
    }
    return std::nullopt;
}

// ---- The jump bar -----------------------------------------------------------------------------

namespace {
constexpr int settleTries = 60;
constexpr int settlePriority = Glib::PRIORITY_HIGH_IDLE;
}  // namespace

void ListingBody::stopSettling() {
    if (settleTick_ != 0 && scroller_.gobj()) scroller_.remove_tick_callback(settleTick_);
    settleTick_ = 0;
}

void ListingBody::scrollToSection(const std::string& sectionID) {
    const std::optional<std::size_t> position = rows_.headerRow(sectionID);
    if (!position) return;
    jump_.reset();
    settle(*position, sectionID, 0);
}

void ListingBody::jumpToSection(const std::string& sectionID) {
    const std::optional<std::size_t> position = rows_.headerRow(sectionID);
    if (!position) return;
    Glib::RefPtr<Gtk::Adjustment> adjustment = scroller_.get_vadjustment();
    const double from = adjustment->get_value();
    // Where the header stands when it is on screen; else where GTK's estimate puts it.
    double to = from;
    if (const std::optional<double> top = rowTop(*position)) {
        to = from + *top;
    } else if (rows_.size() > 0) {
        to = adjustment->get_upper() * static_cast<double>(*position) / static_cast<double>(rows_.size());
    }
    to = std::clamp(to, adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
    stopSettling();
    jump_ = ui::Animation::timed(
        scroller_, from, to, M::jumpDuration, ui::Easing::easeInOut,
        {[adjustment](double value) { adjustment->set_value(value); },
         [this, alive = std::weak_ptr<bool>(alive_), position = *position, sectionID] {
             // Rows measured on the way move the estimate: the last steps put the header exactly.
             Glib::signal_idle().connect_once(
                 [this, alive, position, sectionID] {
                     if (alive.lock()) settle(position, sectionID, 0);
                 },
                 settlePriority);
         }});
    jump_->play();
}

// Moves by what separates the header from the top until it stands there (rows measured on the
// way change the estimate), a frame at a time. Each step runs once the frame that placed the rows
// has been laid out: above the idle priority, which slow frames on a busy machine can starve, and
// with tries enough for the many frames rows take to be measured there.
void ListingBody::settle(std::size_t position, const std::string& sectionID, int tries) {
    stopSettling();
    Glib::RefPtr<Gtk::Adjustment> adjustment = scroller_.get_vadjustment();
    const std::optional<double> top = rowTop(position);
    const double limit = adjustment->get_upper() - adjustment->get_page_size();
    const bool atEnd = adjustment->get_value() >= limit - 0.5;
    const bool atStart = adjustment->get_value() <= adjustment->get_lower() + 0.5;
    // The first row's place is the top of the list, whatever the estimates of the rows.
    const bool first = position == 0;
    if (top && (std::abs(*top) < 0.5 || (*top > 0 && atEnd) || (first && atStart) || tries >= settleTries)) {
        if (jumped) jumped(sectionID);
        return;
    }
    if (!top && tries >= settleTries) return;
    if (first) {
        adjustment->set_value(adjustment->get_lower());
    } else if (top) {
        adjustment->set_value(std::clamp(adjustment->get_value() + *top, adjustment->get_lower(), limit));
    } else {
        gtk_widget_activate_action(listView_, "list.scroll-to-item", "u", static_cast<guint>(position));
    }
    std::weak_ptr<bool> alive = alive_;
    settleTick_ = scroller_.add_tick_callback(
        [this, alive, position, sectionID, tries](const Glib::RefPtr<Gdk::FrameClock>&) {
            settleTick_ = 0;
            Glib::signal_idle().connect_once(
                [this, alive, position, sectionID, tries] {
                    if (alive.lock()) settle(position, sectionID, tries + 1);
                },
                settlePriority);
            return false;
        });
}

}  // namespace quillary::shell
