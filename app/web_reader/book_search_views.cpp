/*
 * Builds the GTK widgets of in-book search, and two helpers that tie something to the window a
 * reader widget is in. The results view redraws whenever the model's hits change: its string list
 * holds only row indices, and binding a row looks the hit up in the model by position. The search
 * field and its query property update each other, with a flag against echoes. The two helpers
 * follow the realize and unrealize signals of their widget to add and remove a window-wide gesture
 * or a published value. Their signal handlers carry raw state pointers, so the destructors
 * disconnect them before the state goes.
 */
#include "app/web_reader/book_search_views.h"

#include <adwaita.h>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/noselection.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include "platform/ui/binding.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/icons.h"
#include "platform/ui/model/texts.h"

namespace quillary::web_reader {

namespace {

// Callers pass the result on as a C string, so this relies on ui::iconName returning
// null-terminated text that stays alive. A symbol without a mapping shows the stock missing-image
// icon.
const char* searchIcon(std::string_view symbol) {
    const std::optional<std::string_view> name = ui::iconName(symbol);
    return name ? name->data() : "image-missing-symbolic";
}

// The snippet's label text with the match drawn as the results list draws it.
void showSnippet(Gtk::Label& label, const BookSearchResults::Row& row) {
    label.set_text(row.snippet);
    // A fresh list is built for each call because list rows are reused: attributes left from the
    // previous hit would highlight the wrong bytes of the new snippet.
    PangoAttrList* attributes = pango_attr_list_new();
    // A button's label is bold in Adwaita; the snippet is body text with only the match heavier.
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_NORMAL));
    // Pango puts an attribute after those with the same start, and the later one wins, so semibold
    // overrides the normal weight even for a match at byte 0. Without a match the snippet stays
    // plain.
    if (row.match) {
        const auto start = static_cast<guint>(row.match->start);
        const auto end = static_cast<guint>(row.match->end);
        // Pango's colour channels and alpha run from 0 to 65535: full red and green with no blue
        // make yellow, and 0.45 × 65535 rounds to 29491. The list takes ownership of each
        // attribute inserted, so none is freed here.
        for (PangoAttribute* attribute :
             {pango_attr_background_new(0xFFFF, 0xFFFF, 0), pango_attr_background_alpha_new(29'491),  // 0.45
              pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD)}) {
            attribute->start_index = start;
            attribute->end_index = end;
            pango_attr_list_insert(attributes, attribute);
        }
    }
    // The label takes its own reference to the list, so the one from pango_attr_list_new is
    // dropped afterwards.
    gtk_label_set_attributes(label.gobj(), attributes);
    pango_attr_list_unref(attributes);
}

// What the results view shares between its builder, its row handlers and its observer. The widget
// pointers are not owned: the builders fill them in, and they must be set before show() runs. The
// stack in turn keeps this object alive.
struct ResultsViewState {
    std::shared_ptr<BookSearchResults> results;
    Glib::RefPtr<Gtk::StringList> rows = Gtk::StringList::create({});
    Gtk::Stack* stack = nullptr;
    Gtk::Label* header = nullptr;
    AdwStatusPage* empty = nullptr;

    // Brings the stack, the header and the rows in line with the model. It reads everything afresh
    // from the model, so it can be called at any time and repeated without harm.
    void show() {
        switch (results->state()) {
            case BookSearchResults::State::searching:
                stack->set_visible_child("searching");
                rows->splice(0, rows->get_n_items(), {});
                break;
            case BookSearchResults::State::noResults: {
                const std::string query = results->key() ? results->key()->query : std::string();
                adw_status_page_set_title(empty, ui::format(ui::text("No Results for “%@”"), {query}).c_str());
                stack->set_visible_child("noResults");
                rows->splice(0, rows->get_n_items(), {});
                break;
            }
            case BookSearchResults::State::hits: {
                header->set_text(results->header());
                // One string per hit gives the list view its item count; the text itself is not
                // read when a row is bound. The whole range is replaced even when the count stays
                // the same, as when three hits give way to three others, because new items make
                // the list bind its rows again.
                std::vector<Glib::ustring> indices;
                for (std::size_t index = 0; index < results->hits().get()->size(); ++index) {
                    indices.push_back(std::to_string(index));
                }
                rows->splice(0, rows->get_n_items(), indices);
                stack->set_visible_child("hits");
                break;
            }
        }
    }
};

Gtk::Widget* makeHitsPage(const std::shared_ptr<ResultsViewState>& state) {
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    page->set_name("bookSearchHits");
    state->header = Gtk::make_managed<Gtk::Label>();
    state->header->set_name("bookSearchHeader");
    state->header->set_xalign(0);
    state->header->add_css_class("heading");
    state->header->set_margin(12);
    state->header->set_margin_bottom(6);
    page->append(*state->header);

    auto factory = Gtk::SignalListItemFactory::create();
    // The row handlers hold the state weakly, so one that runs after the state is gone does
    // nothing.
    std::weak_ptr<ResultsViewState> weak = state;
    // Setup builds the empty widgets of a list item, and bind fills them for a position, possibly
    // many times as the list scrolls. The nesting made here (button, box, page label, then snippet
    // label) is the path bind walks, so the two must change together.
    factory->signal_setup().connect([weak](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_has_frame(false);
        button->set_name("bookSearchHit");
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        box->set_hexpand(true);
        auto* page = Gtk::make_managed<Gtk::Label>();
        page->set_xalign(0);
        page->add_css_class("caption");
        page->add_css_class("numeric");
        page->add_css_class("dim-label");
        // The page line sits in a button too, so it needs the same reset to normal weight as the
        // snippet. It never changes, so it is set once here.
        PangoAttrList* regular = pango_attr_list_new();
        pango_attr_list_insert(regular, pango_attr_weight_new(PANGO_WEIGHT_NORMAL));
        gtk_label_set_attributes(page->gobj(), regular);
        pango_attr_list_unref(regular);
        auto* snippet = Gtk::make_managed<Gtk::Label>();
        snippet->set_xalign(0);
        snippet->set_wrap(true);
        snippet->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        snippet->set_lines(2);
        snippet->set_ellipsize(Pango::EllipsizeMode::END);
        box->append(*page);
        box->append(*snippet);
        button->set_child(*box);
        Glib::RefPtr<Gtk::ListItem> held = item;
        // The handler keeps a raw pointer, since a counted one would make a cycle: the item holds
        // the button, the button its handler, the handler the item. The position is read at the
        // click, not captured, because the item may have been bound to another row since setup.
        button->signal_clicked().connect([weak, item = held.get()] {
            if (auto state = weak.lock()) state->results->choose(item->get_position());
        });
        item->set_child(*button);
        // Only the button reacts to a click, so its insensitive state is enough to make a row
        // unselectable.
        item->set_activatable(false);
    });
    factory->signal_bind().connect([weak](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto state = weak.lock();
        // The hits change first and the rows follow in show(), so a bind in between may meet no
        // hits or a position beyond the new ones.
        if (!state || !state->results->hits().get()) return;
        const auto& hits = *state->results->hits().get();
        const guint position = item->get_position();
        if (position >= hits.size()) return;
        const BookSearchResults::Row row = state->results->row(hits[position]);
        // Follows the nesting built in setup; the casts are not checked, so another widget put in
        // between would break this.
        auto* button = dynamic_cast<Gtk::Button*>(item->get_child());
        auto* box = dynamic_cast<Gtk::Box*>(button->get_child());
        auto* page = dynamic_cast<Gtk::Label*>(box->get_first_child());
        auto* snippet = dynamic_cast<Gtk::Label*>(page->get_next_sibling());
        // Visibility and text are set in both cases, since a reused row may still carry the page
        // line of another hit.
        page->set_visible(row.pageLine.has_value());
        page->set_text(row.pageLine.value_or(std::string()));
        showSnippet(*snippet, row);
        button->set_sensitive(row.enabled);
    });
    auto* list = Gtk::make_managed<Gtk::ListView>(Gtk::NoSelection::create(state->rows), factory);
    list->set_name("bookSearchList");
    list->add_css_class("navigation-sidebar");
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without horizontal scrolling the list is held to the width of the view, which makes long
    // snippets wrap and then end in an ellipsis.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->set_child(*list);
    page->append(*scroller);
    return page;
}

}  // namespace

Gtk::Widget* makeBookSearchResultsView(std::shared_ptr<BookSearchResults> results) {
    auto state = std::make_shared<ResultsViewState>();
    state->results = std::move(results);
    auto* stack = Gtk::make_managed<Gtk::Stack>();
    stack->set_name("bookSearchResults");
    stack->set_hexpand(true);
    stack->set_vexpand(true);
    state->stack = stack;

    auto* searching = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    searching->set_name("bookSearchSearching");
    searching->set_valign(Gtk::Align::CENTER);
    searching->set_halign(Gtk::Align::CENTER);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_spinning(true);
    spinner->set_size_request(24, 24);
    searching->append(*spinner);
    auto* label = Gtk::make_managed<Gtk::Label>(ui::text("Searching…"));
    label->add_css_class("dim-label");
    searching->append(*label);
    // The names given to the stack's pages are the ones show() switches by, so both places must
    // agree.
    stack->add(*searching, "searching");

    GtkWidget* empty = adw_status_page_new();
    gtk_widget_set_name(empty, "bookSearchNoResults");
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty), searchIcon("magnifyingglass"));
    adw_status_page_set_description(ADW_STATUS_PAGE(empty),
                                    ui::text("Check the spelling or try a new search.").c_str());
    state->empty = ADW_STATUS_PAGE(empty);
    stack->add(*Glib::wrap(empty), "noResults");

    stack->add(*makeHitsPage(state), "hits");
    // Runs only after the three pages are in place: show() uses the header and the status page and
    // picks a stack page by name. It also covers a model that already has hits, for which no
    // change would be reported.
    state->show();
    // The subscription is tied to the stack, and the weak capture keeps it from extending the life
    // of the state.
    ui::keepWithWidget(*stack, state->results->hits().observe([weak = std::weak_ptr(state)](const auto&) {
        if (auto held = weak.lock()) held->show();
    }));
    // The state lives as long as the widget.
    auto* holder = new std::shared_ptr<ResultsViewState>(state);
    // GObject data holds a bare pointer, so the shared pointer is put on the heap and deleted with
    // the stack. This is the only strong reference left once the function returns; without it each
    // weak lock would fail and the view would stop updating.
    g_object_set_data_full(G_OBJECT(stack->gobj()), "quillary-book-search-results", holder,
                           [](gpointer data) { delete static_cast<std::shared_ptr<ResultsViewState>*>(data); });
    return stack;
}

Gtk::Widget* makeBookSearchField(std::shared_ptr<Property<std::string>> query) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    row->set_name("bookSearchField");
    row->add_css_class("card");
    row->set_margin_start(0);
    auto* magnifier = Gtk::make_managed<Gtk::Image>();
    magnifier->set_from_icon_name(searchIcon("magnifyingglass"));
    magnifier->add_css_class("dim-label");
    magnifier->set_margin_start(10);
    row->append(*magnifier);
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_name("bookSearchEntry");
    entry->set_placeholder_text(ui::text("Search in Book"));
    entry->set_has_frame(false);
    entry->set_hexpand(true);
    entry->set_input_hints(Gtk::InputHints::NO_SPELLCHECK);
    entry->set_margin_top(4);
    entry->set_margin_bottom(4);
    row->append(*entry);
    auto* clear = Gtk::make_managed<Gtk::Button>();
    clear->set_name("bookSearchClear");
    clear->set_icon_name(searchIcon("xmark.circle.fill"));
    clear->set_has_frame(false);
    clear->set_tooltip_text(ui::text("Clear Search"));
    // The button shows only an icon, so its name for assistive technology is set here. The -1 ends
    // the variable argument list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(clear->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Clear Search").c_str(), -1);
    clear->set_margin_end(10);
    row->append(*clear);

    // The guard keeps a shown value from counting as typing.
    auto showing = std::make_shared<bool>(false);
    // Typing goes from the entry to the query. set_text also emits this signal, so the flag stops
    // a value that came from the query from being written back.
    entry->signal_changed().connect([entry, query, showing] {
        if (!*showing) query->set(entry->get_text());
    });
    clear->signal_clicked().connect([query] { query->set(std::string()); });
    // Carries the query back to the entry. After typing "cat" the entry already holds "cat", so
    // the text is left alone and the cursor stays where it is; only the clear button is updated.
    // After a clear the entry still holds "cat" while the query is empty, so the text is replaced
    // under the flag.
    ui::bindProperty<std::string>(*row, *query, [entry, clear, showing](const std::string& text) {
        if (entry->get_text().raw() != text) {
            *showing = true;
            entry->set_text(text);
            *showing = false;
        }
        clear->set_visible(!text.empty());
    });
    return row;
}

// ---- ClickPlaceTracker

struct ClickPlaceTracker::State {
    // GObject sets the weak pointers below to null when their widget goes, and it does so through
    // the addresses of these fields. The state therefore must not move or be copied once they are
    // registered, which is why it lives on the heap.
    GtkWidget* reader = nullptr;  // weak
    std::function<void(bool)> changed;
    GtkWidget* window = nullptr;  // the root the gesture is on (weak)
    GtkEventController* gesture = nullptr;
    gulong realizeHandler = 0;
    gulong unrealizeHandler = 0;

    static void pressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
        auto* state = static_cast<State*>(data);
        // Never claimed: the press goes on to the widget under it.
        (void)gesture;
        if (!state->reader || !state->window) return;
        // The gesture sits on the window, so the press arrives in window coordinates. For a 400 by
        // 300 reader placed at (200, 50), a press at (250, 60) becomes (50, 10) and is inside,
        // while (100, 60) becomes (-100, 10) and is outside. The right and bottom edges are
        // excluded. If the point cannot be converted, the press counts as outside.
        graphene_point_t inWindow{static_cast<float>(x), static_cast<float>(y)};
        graphene_point_t inReader;
        bool inside = false;
        if (gtk_widget_compute_point(state->window, state->reader, &inWindow, &inReader)) {
            inside = inReader.x >= 0 && inReader.y >= 0 && inReader.x < gtk_widget_get_width(state->reader) &&
                     inReader.y < gtk_widget_get_height(state->reader);
        }
        if (state->changed) state->changed(inside);
    }

    // Removing the controller drops the window's reference to the gesture, and with it the handler
    // that points at this state. When the window has already gone, its pointer is null and only
    // the fields are reset, so a repeated call does no harm.
    void detachFromWindow() {
        if (window && gesture) gtk_widget_remove_controller(window, gesture);
        if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        window = nullptr;
        gesture = nullptr;
    }

    void attachToWindow() {
        // Starting from a detached state means that attaching again never leaves a second gesture
        // reporting each press twice.
        detachFromWindow();
        if (!reader) return;
        GtkRoot* root = gtk_widget_get_root(reader);
        if (!root || !GTK_IS_WINDOW(root)) return;
        window = GTK_WIDGET(root);
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        GtkGesture* click = gtk_gesture_click_new();
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);  // left, right and other buttons
        // In the capture phase the window sees the press before the widgets inside it, so a child
        // that claims the press cannot hide it from the tracker.
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
        gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(click), "quillary-click-place");
        g_signal_connect(click, "pressed", G_CALLBACK(&State::pressed), this);
        gesture = GTK_EVENT_CONTROLLER(click);
        // The window takes ownership of the gesture; the field only borrows it, so
        // detachFromWindow removes it without an unref.
        gtk_widget_add_controller(window, gesture);
    }
};

ClickPlaceTracker::ClickPlaceTracker(Gtk::Widget& reader, std::function<void(bool)> changed)
    : state_(std::make_shared<State>()) {
    state_->reader = reader.gobj();
    state_->changed = std::move(changed);
    g_object_add_weak_pointer(G_OBJECT(state_->reader), reinterpret_cast<gpointer*>(&state_->reader));
    // Both handlers get a raw pointer to the state, not a shared one, so they must be disconnected
    // before the state is freed.
    state_->realizeHandler = g_signal_connect_swapped(
        state_->reader, "realize", G_CALLBACK(+[](State* state) { state->attachToWindow(); }), state_.get());
    state_->unrealizeHandler = g_signal_connect_swapped(
        state_->reader, "unrealize", G_CALLBACK(+[](State* state) { state->detachFromWindow(); }), state_.get());
    // A reader that is already realized will not emit the signal for its present window, so it is
    // attached at once.
    if (gtk_widget_get_realized(state_->reader)) state_->attachToWindow();
}

// The gesture and the two handlers are removed while the state they point at still exists. A null
// reader was destroyed earlier and took its handlers with it, so there is nothing to disconnect.
ClickPlaceTracker::~ClickPlaceTracker() {
    state_->detachFromWindow();
    if (state_->reader) {
        g_signal_handler_disconnect(state_->reader, state_->realizeHandler);
        g_signal_handler_disconnect(state_->reader, state_->unrealizeHandler);
        g_object_remove_weak_pointer(G_OBJECT(state_->reader), reinterpret_cast<gpointer*>(&state_->reader));
    }
}

// Takes effect with the next press, since the gesture handler reads the function from the state
// each time. An empty function silences the reports.
void ClickPlaceTracker::setChanged(std::function<void(bool)> changed) { state_->changed = std::move(changed); }

// ---- FindInBookMenu

struct FindInBookMenu::State {
    // As in the click tracker, the weak pointers are registered by the address of their fields, so
    // this state has to stay in one place.
    GtkWidget* content = nullptr;  // weak
    automation::FindInBook value;
    GtkWidget* published = nullptr;  // the window published in (weak)
    gulong realizeHandler = 0;
    gulong unrealizeHandler = 0;

    void publish() {
        // Published at realize: a content on its way out of a window publishes nothing.
        if (!content || !gtk_widget_get_realized(content)) return;
        GtkRoot* root = gtk_widget_get_root(content);
        if (!root || !GTK_IS_WINDOW(root)) return;
        // Withdraws the value from the former window first, so that one menu has its value in at
        // most one window.
        if (published != GTK_WIDGET(root)) unpublish();
        auto* window = dynamic_cast<Gtk::Window*>(Glib::wrap(GTK_WIDGET(root)));
        if (!window) return;
        ui::FocusedValues::shared().publish(*window, automation::findInBookKey, value);
        // A new value for the same window comes through here again; the weak pointer is registered
        // only the first time, matching the single removal in unpublish.
        if (!published) {
            published = GTK_WIDGET(root);
            g_object_add_weak_pointer(G_OBJECT(published), reinterpret_cast<gpointer*>(&published));
        }
    }
    // A window that went has taken its values with it.
    void unpublish() {
        if (!published) return;
        if (auto* window = dynamic_cast<Gtk::Window*>(Glib::wrap(published))) {
            // An empty std::any stands for no value under this key.
            ui::FocusedValues::shared().publish(*window, automation::findInBookKey, std::any());
        }
        // Has to come before the pointer is cleared, because the removal needs both the object and
        // the field address it was registered with.
        g_object_remove_weak_pointer(G_OBJECT(published), reinterpret_cast<gpointer*>(&published));
        published = nullptr;
    }
};

FindInBookMenu::FindInBookMenu(Gtk::Widget& content, automation::FindInBook value,
                               std::function<void(bool)> inFrontChanged)
    : state_(std::make_shared<State>()) {
    state_->content = content.gobj();
    state_->value = std::move(value);
    g_object_add_weak_pointer(G_OBJECT(state_->content), reinterpret_cast<gpointer*>(&state_->content));
    state_->realizeHandler = g_signal_connect_swapped(
        state_->content, "realize", G_CALLBACK(+[](State* state) { state->publish(); }), state_.get());
    // The content leaves its window (or the window goes) unrealized: the value goes while the
    // window is whole, never from inside the window's own weak-reference notifications.
    state_->unrealizeHandler = g_signal_connect_swapped(
        state_->content, "unrealize", G_CALLBACK(+[](State* state) { state->unpublish(); }), state_.get());
    // Covers content that is already realized. Otherwise publish returns early and the realize
    // handler does the work later.
    state_->publish();
    tracker_ = std::make_unique<ClickPlaceTracker>(content, std::move(inFrontChanged));
}

// Handlers are disconnected only if the content still exists, but unpublish runs in either case,
// because the window can outlive the content and would keep the value.
FindInBookMenu::~FindInBookMenu() {
    tracker_.reset();
    if (state_->content) {
        g_signal_handler_disconnect(state_->content, state_->realizeHandler);
        g_signal_handler_disconnect(state_->content, state_->unrealizeHandler);
        g_object_remove_weak_pointer(G_OBJECT(state_->content), reinterpret_cast<gpointer*>(&state_->content));
    }
    state_->unpublish();
}

void FindInBookMenu::setValue(automation::FindInBook value) {
    // The value is stored even while the content is unrealized, when publish does nothing; the
    // next realize then publishes the latest one.
    state_->value = std::move(value);
    state_->publish();
}

}  // namespace quillary::web_reader
