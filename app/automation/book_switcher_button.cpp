/*
 * Builds a menu button whose popover lists books in a recycled list view and keeps that list in
 * step with the catalog and the covers. The list model holds only id strings; binding a row parses
 * the id, looks it up in rowIndex_ and draws from rows_, so both must be renewed before the list
 * model changes. A click goes to the model's choose, and the popover's visibility and the model's
 * shown property mirror each other. Cover widgets are tracked in boundCovers_ while their holder
 * is bound, which lets a new cover generation reach them without rebuilding rows.
 */
#include "app/automation/book_switcher_button.h"

#include <algorithm>

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/noselection.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stringobject.h>

#include "app/library_store/library_store.h"
#include "app/widgets/book_cover.h"
#include "app/widgets/model/cover_loading.h"
#include "platform/ui/icons.h"
#include "platform/ui/lookup_names.h"
#include "platform/ui/model/texts.h"
#include "platform/ui/texts.h"

namespace quillary::automation {

namespace {

// A label's text with a weight and a size relative to the body font, as attributes: a title is
// the person's text and never markup.
void bookSwitcherLabelStyle(Gtk::Label& label, double scale, PangoWeight weight) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_scale_new(scale));
    pango_attr_list_insert(attributes, pango_attr_weight_new(weight));
    gtk_label_set_attributes(label.gobj(), attributes);
    pango_attr_list_unref(attributes);
}

}  // namespace

BookSwitcherButton::BookSwitcherButton(library_store::LibraryStore& library, const UUID& current,
                                       const std::optional<BookSwitching>& switching)
    : Glib::ObjectBase("QuillaryBookSwitcherButton"),
      library_(library),
      model_(BookSwitcherButtonModel::of(current, switching)) {
    set_name("readerBookSwitcher");
    if (std::optional<std::string_view> icon = ui::iconName("books.vertical")) set_icon_name(std::string(*icon));
    set_tooltip_text(ui::text("Books"));
    const std::string label = ui::text("Books");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    set_visible(model_.isVisible());

    popover_ = Gtk::make_managed<Gtk::Popover>();
    popover_->set_name("readerBookSwitcherPopover");
    scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller_->set_name("readerBookSwitcherScroller");
    scroller_->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_->set_size_request(popoverWidth, popoverHeight);
    // The list's natural height does not stretch the popover: a long list scrolls inside the
    // requested 340 by 480.
    scroller_->set_propagate_natural_height(false);

    ids_ = Gtk::StringList::create({});
    auto factory = Gtk::SignalListItemFactory::create();
    // Setup gives each recycled item an empty holder; bind fills it and unbind empties it. The
    // item itself is not activatable because the button inside takes the click.
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_activatable(false);
        auto* holder = Gtk::make_managed<Gtk::Box>();
        holder->set_name("bookSwitcherRowHolder");
        item->set_child(*holder);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto text = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        Gtk::Widget* holder = item->get_child();
        if (!text || !holder) return;
        std::optional<UUID> id = UUID::parse(text->get_string().raw());
        // A string that is no UUID, or an id no longer in rows_, leaves the holder unfilled.
        auto found = id ? rowIndex_.find(*id) : rowIndex_.end();
        if (found == rowIndex_.end()) return;
        bindRow(*holder, rows_[found->second]);
    });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        Gtk::Widget* holder = item->get_child();
        if (!holder) return;
        // The entry goes with the children: the cover observer would otherwise update a cover
        // already destroyed.
        boundCovers_.erase(holder);
        auto* box = dynamic_cast<Gtk::Box*>(holder);
        while (Gtk::Widget* child = holder->get_first_child()) box->remove(*child);
    });
    list_ = Gtk::make_managed<Gtk::ListView>(Gtk::NoSelection::create(ids_), factory);
    list_->set_name("readerBookSwitcherList");
    list_->add_css_class("navigation-sidebar");
    scroller_->set_child(*list_);
    popover_->set_child(*scroller_);
    set_popover(*popover_);

    // The popover and the model's `shown` follow each other.
    popover_->signal_show().connect([this] {
        // A click on the button opens the popover without the model, so shown catches up here;
        // when the model opened it, the value is already true and nothing is written.
        if (!model_.shown.get()) model_.shown = true;
        // Heights are not known until layout, so centring is retried on each frame until it
        // reports done; returning false ends the tick. A set centreTick_ prevents a second one
        // when the popover is reopened before then.
        if (!centred_ && !centreTick_) {
            centreTick_ = scroller_->add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
                if (!centreCurrentRow()) return true;
                centreTick_ = 0;
                return false;
            });
        }
    });
    popover_->signal_closed().connect([this] {
        if (model_.shown.get()) model_.shown = false;
    });
    // The visibility checks stop the two directions from calling each other in turn: a popover
    // already in the wanted state is left alone.
    shownChanges_ = model_.shown.observe([this](const bool& shown) {
        if (shown && !popover_->get_visible()) popup();
        if (!shown && popover_->get_visible()) popdown();
    });

    catalogChanges_ = library_.observeCatalog([this](const catalog::Catalog&) { showRows(); });
    // Only bound covers are updated; a row bound later reads the current generation in bindRow.
    coverChanges_ = library_.coverGeneration().observe([this](const std::int64_t& generation) {
        for (auto& [holder, cover] : boundCovers_) {
            auto found = rowIndex_.find(cover->model().book().id);
            if (found != rowIndex_.end()) cover->update(rows_[found->second].book, generation);
        }
    });
    showRows();
}

// The centring tick belongs to the scroller, which goes before the button: nothing to remove.
BookSwitcherButton::~BookSwitcherButton() = default;

void BookSwitcherButton::showRows() {
    std::vector<BookSwitcherRow> rows = BookSwitcherList::rows(library_.catalog(), model_.books(), model_.current());
    // The four-iterator form also compares lengths, so an added or removed book counts as
    // different ids.
    const bool sameIDs =
        std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                   [](const BookSwitcherRow& a, const BookSwitcherRow& b) { return a.id() == b.id(); });
    std::vector<std::size_t> changed;
    if (sameIDs) {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (!(rows[index].book == rows_[index].book)) changed.push_back(index);
        }
    }
    // Replaced before any splice: a splice makes the list bind rows again, and binding reads rows_
    // through rowIndex_.
    rows_ = std::move(rows);
    rowIndex_.clear();
    for (std::size_t index = 0; index < rows_.size(); ++index) rowIndex_[rows_[index].id()] = index;
    if (sameIDs) {
        // Only the changed rows are bound again: the list keeps its place.
        for (std::size_t index : changed) {
            const Glib::ustring id = rows_[index].id().uuidString();
            // Splicing the same id over itself is what reports the change: with three books and
            // the second one edited, changed is {1} and only position 1 is replaced.
            ids_->splice(static_cast<guint>(index), 1, {id});
        }
        return;
    }
    std::vector<Glib::ustring> ids;
    ids.reserve(rows_.size());
    for (const BookSwitcherRow& row : rows_) ids.push_back(row.id().uuidString());
    ids_->splice(0, ids_->get_n_items(), ids);
}

void BookSwitcherButton::bindRow(Gtk::Widget& holder, const BookSwitcherRow& row) {
    auto* box = dynamic_cast<Gtk::Box*>(&holder);
    while (Gtk::Widget* child = holder.get_first_child()) box->remove(*child);

    auto* button = Gtk::make_managed<Gtk::Button>();
    button->add_css_class("flat");
    button->set_hexpand(true);
    ui::setLookupName(*button, "bookSwitcherRow");
    if (row.current) {
        gtk_accessible_update_state(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_STATE_SELECTED, TRUE, -1);
    }
    // The id is captured by value: row is a reference into rows_, which the next catalog change
    // replaces.
    button->signal_clicked().connect([this, id = row.id()] { model_.choose(id); });

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    content->set_valign(Gtk::Align::CENTER);
    auto* cover = Gtk::make_managed<shell::BookCover>(row.book, shell::workerCoverSource(library_.worker()),
                                                      library_.coverGeneration().get(), false, coverMaxPixel,
                                                      library_.mainExecutor());
    cover->set_size_request(coverWidth, coverHeight);
    cover->set_valign(Gtk::Align::CENTER);
    cover->set_hexpand(false);
    content->append(*cover);
    boundCovers_[&holder] = cover;

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    texts->set_valign(Gtk::Align::CENTER);
    texts->set_hexpand(true);
    auto* title = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*title, row.title());
    title->set_name("bookSwitcherTitle");
    title->set_xalign(0);
    // Long titles wrap, within words if needed, to at most two lines and then end in an ellipsis.
    title->set_wrap(true);
    title->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    title->set_lines(2);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    bookSwitcherLabelStyle(*title, 0.93, row.current ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
    texts->append(*title);
    if (row.showsAuthor()) {
        auto* author = Gtk::make_managed<Gtk::Label>();
        ui::setPlainText(*author, row.author());
        author->set_name("bookSwitcherAuthor");
        author->set_xalign(0);
        author->set_ellipsize(Pango::EllipsizeMode::END);
        author->add_css_class("caption");
        author->add_css_class("dim-label");
        texts->append(*author);
    }
    content->append(*texts);

    if (row.current) {
        auto* check = Gtk::make_managed<Gtk::Image>();
        check->set_from_icon_name(std::string(ui::iconName("checkmark").value_or("object-select-symbolic")));
        check->set_name("bookSwitcherCheck");
        check->add_css_class("accent");
        // Decoration: the row says it is selected.
        gtk_accessible_update_state(GTK_ACCESSIBLE(check->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
        content->append(*check);
    }
    button->set_child(*content);
    box->append(*button);
}

// Returns true when there is nothing left to wait for. A current book missing from the rows also
// counts as done, so no later showing tries again.
bool BookSwitcherButton::centreCurrentRow() {
    Glib::RefPtr<Gtk::Adjustment> adjustment = scroller_->get_vadjustment();
    const std::optional<std::size_t> current = BookSwitcherList::currentRow(rows_);
    if (!current || rows_.empty()) {
        centred_ = true;
        return true;
    }
    const double page = adjustment->get_page_size();
    const double upper = adjustment->get_upper();
    // Not laid out yet: the next frame.
    if (page <= 0 || upper <= 0) return false;
    // GTK 4.8's list view cannot scroll to an item: the rows are alike, so the row height is the
    // list's height over its rows.
    const double rowHeight = upper / static_cast<double>(rows_.size());
    // The row's middle is put at the page's middle, then clamped to the scroll range. With 10
    // rows, upper 600 and page 480, rows are 60 high: index 5 gives 5.5 * 60 - 240 = 90, while
    // index 9 gives 330 and is held to 120.
    const double wanted = (static_cast<double>(*current) + 0.5) * rowHeight - page / 2;
    // std::clamp needs ordered limits: max keeps the upper one from going negative when the list
    // is shorter than the page.
    adjustment->set_value(std::clamp(wanted, adjustment->get_lower(), std::max(0.0, upper - page)));
    centred_ = true;
    return true;
}

}  // namespace quillary::automation
