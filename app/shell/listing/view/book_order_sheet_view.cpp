/*
 * Builds the sheet in which the user rearranges books and hands the new order to a callback. One
 * shared state object joins the order model to a fixed set of row widgets: buttons and drops
 * change the model, the model's change signal calls back, and each row is refilled with the entry
 * now at its position. Signal handlers hold the state weakly, while the content widget holds it
 * strongly, so the state ends with the widget. The listing variant at the end supplies a listing's
 * entries and saves only while that listing still exists.
 */
#include "app/shell/listing/view/book_order_sheet_view.h"

#include <adwaita.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_main_job.h"
#include "app/widgets/stack_title_label.h"
#include "platform/ui/binding.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

// ---- The sheet's widget -------------------------------------------------------------------------

namespace {

// A symbol without an icon name gives an empty string, so callers can pass the result on without a
// check.
std::string iconFor(std::string_view symbol) {
    const auto name = ui::iconName(symbol);
    return name ? std::string(*name) : std::string();
}

// The button shows an icon alone, so the translated label serves twice: as the tooltip and as the
// name a screen reader speaks. The -1 ends the variable argument list of the accessibility call
// and has to stay last.
Gtk::Button* iconButton(const char* name, const char* symbol, const char* label) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_icon_name(iconFor(symbol));
    button->add_css_class("flat");
    button->set_valign(Gtk::Align::CENTER);
    const std::string text = ui::text(label);
    button->set_tooltip_text(text);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    return button;
}

// The sheet's widgets over its model; the rows stay, their content follows the order.
struct OrderSheet {
    explicit OrderSheet(std::vector<BookEntry> entries, BookOrderSheetModel::Save save,
                        BookOrderSheetModel::Dismiss dismiss)
        : model(std::move(entries), std::move(save), std::move(dismiss)) {}

    // Plain pointers to managed widgets: the widget tree owns them, and copying a Row copies no
    // widget.
    struct Row {
        Gtk::ListBoxRow* row = nullptr;
        Gtk::Image* symbol = nullptr;
        Gtk::Label* title = nullptr;
        Gtk::Button* up = nullptr;
        Gtk::Button* down = nullptr;
    };

    BookOrderSheetModel model;
    // One row per entry, built in order, so index i here is also index i in the model's entries.
    // The widgets stay in place when the order changes; show() moves the content instead.
    std::vector<Row> rows;
    std::optional<std::size_t> dragged;  // the position of the row being dragged
    // Declared after the model, so it is destroyed first and the observation ends before the
    // property it watches goes away.
    Subscription subscription;

    // Writes entry i into row i, for all rows. The widget name and the accessible label are
    // rewritten too, since both belong to the entry and not to the position. The loop stops at the
    // shorter of the two lists, so a difference in length reads past neither.
    void show() {
        for (std::size_t i = 0; i < rows.size() && i < model.entries().size(); ++i) {
            const BookOrderRow values = model.row(i);
            Row& row = rows[i];
            row.row->set_name("order-row-" + model.entries()[i].id.uuidString());
            row.symbol->set_from_icon_name(iconFor(values.symbol));
            applyStackTitle(values.title, *row.title);
            gtk_accessible_update_property(GTK_ACCESSIBLE(row.row->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           values.title.text.c_str(), -1);
            row.up->set_sensitive(values.canMoveUp);
            row.down->set_sensitive(values.canMoveDown);
        }
    }

    // A button moved the entry at `index`: the focus follows it to its new row.
    void moved(std::size_t index, std::int64_t offset, bool up) {
        if (index >= model.entries().size()) return;
        // The id is looked up before the move, while `index` still points at the entry whose
        // button was clicked.
        model.moveEntry(model.entries()[index].id, offset);
        // Signed arithmetic, so that moving index 0 up gives -1 and is turned away by the range
        // check instead of wrapping to a huge index.
        const auto to = static_cast<std::int64_t>(index) + offset;
        if (to < 0 || to >= static_cast<std::int64_t>(rows.size())) return;
        Row& row = rows[static_cast<std::size_t>(to)];
        Gtk::Button* same = up ? row.up : row.down;
        Gtk::Button* other = up ? row.down : row.up;
        // An insensitive button cannot take the focus. If an entry moved from row 1 to row 0 finds
        // "Move Up" disabled there, the focus goes to "Move Down" of row 0, and keyboard users
        // stay on the entry they are moving.
        if (same->get_sensitive()) {
            same->grab_focus();
        } else if (other->get_sensitive()) {
            other->grab_focus();
        }
    }
};

}  // namespace

Gtk::Widget* makeBookOrderSheet(std::vector<BookEntry> entries, BookOrderSheetModel::Save save,
                                BookOrderSheetModel::Dismiss dismiss) {
    auto sheet = std::make_shared<OrderSheet>(std::move(entries), std::move(save), std::move(dismiss));
    // The handlers below capture this weak pointer. A strong one in the model's observer would
    // make the state own itself through its subscription, and it would then outlive the widgets.
    std::weak_ptr<OrderSheet> weak = sheet;

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    content->set_name("order-sheet");
    content->set_size_request(bookOrderSheetMinimumWidth, bookOrderSheetMinimumHeight);

    // The header bar is made through libadwaita's C interface, so the gtkmm buttons are passed as
    // their C objects, and the bar is wrapped before the gtkmm box takes it.
    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new(ui::text("Reorder Books").c_str(), nullptr));
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), false);
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), false);
    auto* cancel = Gtk::make_managed<Gtk::Button>(ui::text("Cancel"));
    cancel->set_name("cancel");
    auto* saveButton = Gtk::make_managed<Gtk::Button>(ui::text("Save"));
    saveButton->set_name("save");
    saveButton->add_css_class("suggested-action");
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(cancel->gobj()));
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(saveButton->gobj()));
    content->append(*Glib::wrap(header));
    // Locking gives the handler a strong reference for the length of the call, so the model stays
    // alive until cancel() returns even if dismissing takes the sheet's widgets down. Saving works
    // the same way.
    cancel->signal_clicked().connect([weak] {
        if (auto shared = weak.lock()) shared->model.cancel();
    });
    saveButton->signal_clicked().connect([weak] {
        if (auto shared = weak.lock()) shared->model.saveOrder();
    });

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_vexpand(true);
    // There is no sideways scrolling, so long titles have to shrink: the label's ellipsis below
    // does that.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->set_name("order-list");
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    list->add_css_class("boxed-list");
    list->set_valign(Gtk::Align::START);
    list->set_margin(12);
    scroller->set_child(*list);
    content->append(*scroller);

    // Builds empty rows; show() fills them later. The handlers capture the position i and not an
    // entry, which stays right after any reordering because row i keeps standing for position i.
    for (std::size_t i = 0; i < sheet->model.entries().size(); ++i) {
        OrderSheet::Row row;
        row.row = Gtk::make_managed<Gtk::ListBoxRow>();
        row.row->set_activatable(false);
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        box->set_valign(Gtk::Align::CENTER);
        box->set_margin_start(12);
        box->set_margin_end(6);
        box->set_margin_top(6);
        box->set_margin_bottom(6);
        row.symbol = Gtk::make_managed<Gtk::Image>();
        row.title = Gtk::make_managed<Gtk::Label>();
        row.title->set_name("order-title");
        row.title->set_xalign(0);
        row.title->set_hexpand(true);  // the flexible space after the title
        row.title->set_ellipsize(Pango::EllipsizeMode::END);
        row.up = iconButton("move-up", "arrow.up", "Move Up");
        row.down = iconButton("move-down", "arrow.down", "Move Down");
        box->append(*row.symbol);
        box->append(*row.title);
        box->append(*row.up);
        box->append(*row.down);
        row.row->set_child(*box);
        list->append(*row.row);
        // Up is offset -1 and down is +1; the flag tells moved() which of the two buttons to
        // prefer for the focus.
        row.up->signal_clicked().connect([weak, i] {
            if (auto shared = weak.lock()) shared->moved(i, -1, true);
        });
        row.down->signal_clicked().connect([weak, i] {
            if (auto shared = weak.lock()) shared->moved(i, +1, false);
        });

        // Rows are dragged by their position; a drop lands before the row under the pointer's
        // upper half and after it under the lower half.
        auto source = Gtk::DragSource::create();
        source->set_actions(Gdk::DragAction::MOVE);
        source->signal_prepare().connect(
            [weak, i](double, double) -> Glib::RefPtr<Gdk::ContentProvider> {
                auto shared = weak.lock();
                if (!shared) return {};
                // Remembered next to the dragged value so that a drop can check that the number
                // came from this sheet. The value itself is a plain int, which is the type the
                // drop target below accepts.
                shared->dragged = i;
                Glib::Value<int> value;
                value.init(Glib::Value<int>::value_type());
                value.set(static_cast<int>(i));
                return Gdk::ContentProvider::create(value);
            },
            false);
        // Forgets the position once the drag ends, whether it was dropped or cancelled, so that a
        // later drop of the same number from elsewhere finds no match.
        source->signal_drag_end().connect([weak](const Glib::RefPtr<Gdk::Drag>&, bool) {
            if (auto shared = weak.lock()) shared->dragged.reset();
        });
        row.row->add_controller(source);
        auto target = Gtk::DropTarget::create(G_TYPE_INT, Gdk::DragAction::MOVE);
        Gtk::ListBoxRow* rowWidget = row.row;
        target->signal_drop().connect(
            [weak, i, rowWidget](const Glib::ValueBase& value, double, double y) {
                auto shared = weak.lock();
                if (!shared || !G_VALUE_HOLDS_INT(value.gobj())) return false;
                // Read only after the type check above. With no drag under way in this sheet
                // `dragged` is empty, and an empty optional equals no number, so the drop is
                // refused.
                const int from = g_value_get_int(value.gobj());
                // Only a row of this sheet: another list's dragged position means nothing here.
                if (from < 0 || shared->dragged != static_cast<std::size_t>(from)) return false;
                // The destination is a gap between rows, counted with the dragged row still in its
                // old place. On row 2 with a height of 40, y = 10 gives gap 2 and y = 30 gives gap
                // 3; exactly 20 counts as the lower half. On the last row the lower half gives the
                // number of entries, which is the end of the list.
                const std::size_t destination = y < rowWidget->get_height() / 2.0 ? i : i + 1;
                shared->model.moveEntries({static_cast<std::size_t>(from)}, destination);
                return true;
            },
            false);
        row.row->add_controller(target);
        // Appended in loop order, which keeps the row's index equal to the i its handlers
        // captured.
        sheet->rows.push_back(row);
    }

    // Buttons and drops do not touch the rows themselves; a change of the model brings them up to
    // date here.
    sheet->subscription = sheet->model.changes.observe([weak](const std::uint64_t&) {
        if (auto shared = weak.lock()) shared->show();
    });
    // The first fill: until now the rows have no symbol, title or button states.
    sheet->show();
    // The sheet's state lives as long as its widgets.
    ui::keepWithWidget(*content, Subscription([sheet]() mutable { sheet.reset(); }));
    return content;
}

// The sheet works on its own copy of the entries, so changes to the listing while it is open do
// not reach it. The save callback keeps a plain pointer to the listing and tests the listing's
// lifetime before using it; if the listing is gone, saving stores nothing.
Gtk::Widget* reorderSheet(BookListing& listing, BookOrderSheetModel::Dismiss dismiss) {
    BookListing* shown = &listing;
    std::weak_ptr<const void> alive = listing.lifetime();
    return makeBookOrderSheet(
        listing.listing().entries,
        [shown, alive](const std::vector<UUID>& ids) {
            if (!alive.expired()) runAsListingJob(shown->library(), [&] { saveManualOrder(*shown, ids); });
        },
        std::move(dismiss));
}

}  // namespace quillary::shell
