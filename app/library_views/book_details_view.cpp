/*
 * Builds the edit form for one book and keeps its widgets in step with a BookDetailsModel. The
 * constructor creates the groups once and wires the controls so that edits go into the model's
 * working copy of the book, which Save then hands on through the model. In the other direction,
 * the model's change notifications run refresh(), which re-reads the cover, texts and enabled
 * states and lets rebuildCollections() bring the collection switches up to date. The `updating_`
 * flag marks moments when the view itself moves a control, so handlers do not mistake that for
 * user input. The new-collection sheet needs a window and is therefore bound only on realize.
 */
#include "app/library_views/book_details_view.h"

#include <adwaita.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/library_views/book_tags_section.h"
#include "app/library_views/collection_details_view.h"
#include "app/library_views/download_book_button.h"
#include "app/library_views/model/book_tags_section_model.h"
#include "app/widgets/book_cover.h"
#include "app/widgets/collection_label.h"
#include "app/widgets/cover_finished_mark.h"
#include "app/widgets/cover_flag.h"
#include "app/widgets/model/finished_mark_placement.h"
#include "app/widgets/rating_picker.h"
#include "base/async/job_now.h"
#include "platform/ui/alerts.h"
#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {

// Adds an untitled group when `header` is null. The page owns the group, so the returned pointer
// is borrowed and only serves for adding rows.
GtkWidget* detailsGroup(AdwPreferencesPage* page, const char* name, const char* header) {
    GtkWidget* group = adw_preferences_group_new();
    gtk_widget_set_name(group, name);
    if (header) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), ui::text(header).c_str());
    adw_preferences_page_add(page, ADW_PREFERENCES_GROUP(group));
    return group;
}

void addToGroup(GtkWidget* group, Gtk::Widget& child) {
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), child.gobj());
}

// The label is managed, so it belongs to whichever container it is added to. Wrapping together
// with an xalign of 0 keeps a long text on several lines at the start edge.
Gtk::Label* footerLabel(const char* key, const char* name) {
    auto* label = Gtk::make_managed<Gtk::Label>(ui::text(key));
    label->set_name(name);
    label->add_css_class("caption");
    label->add_css_class("dim-label");
    label->set_wrap(true);
    label->set_xalign(0);
    label->set_margin_top(6);
    return label;
}

// A text field bound to one string of the copy; the copy follows every keystroke.
Gtk::Widget* entryRow(BookDetailsModel& model, const char* title, const char* name,
                      std::function<std::string&(catalog::Book&)> field) {
    GtkWidget* row = adw_entry_row_new();
    gtk_widget_set_name(row, name);
    // With markup off, a translated title containing "&" or "<" is shown literally instead of
    // being parsed. It is switched off before the title is set.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), ui::text(title).c_str());
    // `field` needs a mutable Book, so the initial text is read through a local copy. The text is
    // set before "changed" is connected, so filling the row does not count as an edit.
    catalog::Book copy = model.book.get();
    gtk_editable_set_text(GTK_EDITABLE(row), field(copy).c_str());
    Gtk::Widget* wrapped = Glib::wrap(row);
    // The C signal can carry only one pointer, so the callback lives on the heap. It refers to the
    // model by reference, which means the model must stay alive as long as the row can emit
    // "changed".
    auto* changed = new std::function<void()>([&model, row, field = std::move(field)] {
        const std::string text = gtk_editable_get_text(GTK_EDITABLE(row));
        catalog::Book current = model.book.get();
        // Text that already matches the copy is not written back, so a signal without a real
        // change leaves the model alone.
        if (field(current) == text) return;
        model.book.modify([&](catalog::Book& book) { field(book) = text; });
    });
    // The destroy notify deletes the heap callback when the handler is disconnected, at the latest
    // when the row is finalized. Deleting it anywhere else would free it twice.
    g_signal_connect_data(
        row, "changed",
        G_CALLBACK(+[](GtkEditable*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), changed,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    return wrapped;
}

// A row with a title and a value at its end.
Gtk::Widget* valueRow(const char* title, const char* name, Gtk::Label*& value) {
    GtkWidget* row = adw_action_row_new();
    gtk_widget_set_name(row, name);
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), ui::text(title).c_str());
    // `value` is an output: the row owns the label as its suffix, while the caller keeps the
    // pointer to set the text later.
    value = Gtk::make_managed<Gtk::Label>();
    value->add_css_class("dim-label");
    value->set_selectable(true);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(value->gobj()));
    return Glib::wrap(row);
}

}  // namespace

// The order of construction matters: refresh() dereferences the cover, the rows, the buttons and
// the spinner without null checks, so it may run only after all of them exist. `share` may be
// empty, in which case the form has no share row.
BookDetailsView::BookDetailsView(std::shared_ptr<BookDetailsModel> model, ShareButtonFactory share)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(model)) {
    set_name("bookDetails");
    // Sets a minimum width only; -1 leaves the height to the content.
    set_size_request(width, -1);
    BookDetailsModel& form = *model_;
    library_store::LibraryStore& library = form.library();

    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header),
                                    adw_window_title_new(ui::text("Book Details").c_str(), nullptr));
    auto* cancel = Gtk::make_managed<Gtk::Button>(ui::text("Cancel"));
    cancel->set_name("cancel");
    cancel->signal_clicked().connect([this] { model_->cancel(); });
    save_ = Gtk::make_managed<Gtk::Button>(ui::text("Save"));
    save_->set_name("save");
    save_->add_css_class("suggested-action");
    save_->signal_clicked().connect([this] {
        auto model = model_;  // saving closes the sheet, which may free this view
        // The inner lambda holds its own reference to the model, so the work does not depend on
        // `this` or `model_` once saving has started.
        runAsJobNow(model->library().mainExecutor(), [model] { model->save(); });
    });
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(cancel->gobj()));
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(save_->gobj()));
    append(*Glib::wrap(header));

    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    gtk_widget_set_vexpand(GTK_WIDGET(page), TRUE);

    // 1. The cover of the stored book, its flag and finished mark pinned to its face.
    GtkWidget* coverGroup = detailsGroup(page, "coverGroup", nullptr);
    const catalog::Book current = form.currentBook();
    cover_ = Gtk::make_managed<shell::BookCover>(current, shell::workerCoverSource(library.worker()),
                                                 library.coverGeneration().get(), true, 640, library.mainExecutor());
    cover_->content().setShadow(true);
    // The cover fits its face into the space it is given and publishes where the face went.
    cover_->set_size_request(-1, coverHeight);
    cover_->set_hexpand(true);
    coverOverlay_ = Gtk::make_managed<Gtk::Overlay>();
    coverOverlay_->set_name("cover");
    coverOverlay_->set_child(*cover_);
    coverOverlay_->set_margin_top(4);
    coverOverlay_->set_margin_bottom(4);
    flag_ = Gtk::make_managed<shell::CoverFlag>(false);
    flag_->set_name("coverFlag");
    finished_ = Gtk::make_managed<CoverFinishedMark>(false);
    finished_->set_name("coverFinishedMark");
    // Start alignment is what the overlay falls back on when the position handler below returns
    // false, putting the mark in the top-left corner. Since the marks cannot be targeted, clicks
    // pass through them to the cover.
    for (Gtk::Widget* mark : {static_cast<Gtk::Widget*>(flag_), static_cast<Gtk::Widget*>(finished_)}) {
        mark->set_halign(Gtk::Align::START);
        mark->set_valign(Gtk::Align::START);
        mark->set_can_target(false);
        coverOverlay_->add_overlay(*mark);
    }
    // Runs for each mark whenever the overlay is allocated, ahead of GTK's own placement.
    // Returning true uses `place`; returning false leaves the mark to its alignment. The face is
    // known in the cover content's coordinates and has to be converted to the overlay's before a
    // mark can be placed on it.
    coverOverlay_->signal_get_child_position().connect(
        [this](Gtk::Widget* child, Gdk::Rectangle& place) {
            std::optional<FlowFrame> face = cover_->content().face();
            // The cover may not have published a face yet, and then there is nothing to pin the
            // mark to.
            if (!face) return false;
            graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(face->x), static_cast<float>(face->y));
            graphene_point_t at;
            // Fails when GTK finds no mapping between the two widgets; the default placement then
            // applies.
            if (!gtk_widget_compute_point(GTK_WIDGET(cover_->content().gobj()), GTK_WIDGET(coverOverlay_->gobj()),
                                          &origin, &at))
                return false;
            // Only the origin is moved into overlay coordinates; the face keeps its width and
            // height.
            face->x = at.x;
            face->y = at.y;
            int minimum = 0, w = 0, h = 0, ignored = 0;
            // The natural width is measured first, without a constraint, and the natural height is
            // then asked for at that width.
            child->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, w, ignored, ignored);
            child->measure(Gtk::Orientation::VERTICAL, w, minimum, h, ignored, ignored);
            double x = face->x + 3, y = face->y + 3;  // the flag: 3 points inside the top-left corner
            // The finished mark's centre comes from finishedMarkPlacement(), which may give no
            // place at all; the flag keeps the corner position computed above.
            if (child == finished_) {
                const auto mark = finishedMarkPlacement(face, true, false);
                if (!mark) return false;
                x = mark->centerX;
                y = mark->centerY;
            }
            // x and y are the centre of the mark, so half its size is subtracted. With the face at
            // (40, 10) and a flag of 16 by 16, the centre is (43, 13) and the rectangle starts at
            // (35, 5). The casts drop fractions: a width of 15 gives 35.5, which becomes 35.
            place = Gdk::Rectangle(static_cast<int>(x - w / 2.0), static_cast<int>(y - h / 2.0), w, h);
            return true;
        },
        false);
    // A clear row: the cover stands on the page, not in a card, centred across its width.
    coverOverlay_->set_hexpand(true);
    coverOverlay_->set_halign(Gtk::Align::FILL);
    addToGroup(coverGroup, *coverOverlay_);

    // 2. "Book".
    GtkWidget* bookGroup = detailsGroup(page, "bookGroup", "Book");
    addToGroup(bookGroup,
               *entryRow(form, "Title", "titleField", [](catalog::Book& b) -> std::string& { return b.title; }));
    addToGroup(bookGroup, *entryRow(form, "Title Reading", "titleReadingField",
                                    [](catalog::Book& b) -> std::string& { return b.titleReading; }));
    addToGroup(bookGroup, *entryRow(form, "File Name", "fileNameField",
                                    [](catalog::Book& b) -> std::string& { return b.fileName; }));
    addToGroup(bookGroup,
               *entryRow(form, "Author", "authorField", [](catalog::Book& b) -> std::string& { return b.author; }));
    Gtk::Label* formatValue = nullptr;
    addToGroup(bookGroup, *valueRow("File Format", "formatRow", formatValue));
    // Filled once here, since refresh() does not touch the format. The page count and file size
    // are refreshed, so their rows and labels are kept as members.
    formatValue->set_text(form.formatText());
    pagesRow_ = valueRow("Pages", "pagesRow", pagesValue_);
    addToGroup(bookGroup, *pagesRow_);
    sizeRow_ = valueRow("File Size", "fileSizeRow", sizeValue_);
    addToGroup(bookGroup, *sizeRow_);
    if (share) {
        // The factory may return null for a book, and then no row is added.
        if (Gtk::Widget* shareButton = share(form.book.get(), library)) addToGroup(bookGroup, *shareButton);
    }
    addToGroup(bookGroup, *Gtk::make_managed<DownloadBookButton>(library, form.book.get(), nullptr));

    // 3. "Rating and Review".
    GtkWidget* ratingGroup = detailsGroup(page, "ratingGroup", "Rating and Review");
    // Both callbacks hold a raw model pointer, so the picker relies on the model that `model_`
    // keeps alive. A picked rating changes only the working copy.
    auto* picker = Gtk::make_managed<shell::RatingPicker>(
        shell::RatingPickerModel([model = model_.get()] { return model->book.get().rating; },
                                 [model = model_.get()](std::int64_t rating) {
                                     model->book.modify([&](catalog::Book& b) { b.rating = rating; });
                                 }));
    picker->set_name("ratingPicker");
    picker->set_halign(Gtk::Align::START);
    addToGroup(ratingGroup, *picker);
    auto* review = Gtk::make_managed<Gtk::TextView>();
    review->set_name("reviewField");
    review->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    review->set_top_margin(6);
    review->set_bottom_margin(6);
    review->set_left_margin(8);
    review->set_right_margin(8);
    // Set before the buffer's changed signal is connected, so loading the stored review is not
    // taken for an edit.
    review->get_buffer()->set_text(form.book.get().review);
    // GtkTextView has no placeholder property of its own, so this text reaches assistive
    // technology only. The -1 ends the variadic property list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(review->gobj()), GTK_ACCESSIBLE_PROPERTY_PLACEHOLDER,
                                   ui::text("What you thought of this book").c_str(), -1);
    review->get_buffer()->signal_changed().connect([this, review] {
        const std::string text = review->get_buffer()->get_text();
        if (text != model_->book.get().review) model_->book.modify([&](catalog::Book& b) { b.review = text; });
    });
    // Grows from 3 lines to 8, then scrolls.
    auto* reviewScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without horizontal scrolling the text has to wrap at the width of the card.
    reviewScroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    reviewScroller->set_child(*review);
    reviewScroller->add_css_class("card");
    // Pango measures in units of 1/1024 pixel. A logical height of 17408 gives a line of 17
    // pixels, so the minimum below is 3 * 17 + 12 = 63 and the maximum 8 * 17 + 12 = 148. The 12
    // covers the text view's top and bottom margins of 6 each.
    const int line =
        static_cast<int>(review->create_pango_layout("X")->get_logical_extents().get_height() / PANGO_SCALE);
    reviewScroller->set_min_content_height(3 * line + 12);
    reviewScroller->set_max_content_height(8 * line + 12);
    // Lets the scroller follow the height of the text between the two limits; otherwise it would
    // not ask for more room as the review grows.
    reviewScroller->set_propagate_natural_height(true);
    reviewScroller->set_margin_top(6);
    addToGroup(ratingGroup, *reviewScroller);

    // 4. "Collections".
    GtkWidget* collectionsGroup = detailsGroup(page, "collectionsGroup", "Collections");
    collectionHint_ = footerLabel("Create a collection to organize this book.", "collectionHint");
    // Shares the footer's dimmed, wrapped style but keeps the normal text size.
    // rebuildCollections() decides whether it is visible.
    collectionHint_->remove_css_class("caption");
    addToGroup(collectionsGroup, *collectionHint_);
    collections_ = Gtk::make_managed<Gtk::ListBox>();
    collections_->set_name("collectionToggles");
    collections_->set_selection_mode(Gtk::SelectionMode::NONE);
    collections_->add_css_class("boxed-list");
    addToGroup(collectionsGroup, *collections_);
    newCollection_ = Gtk::make_managed<Gtk::Button>(ui::text("New Collection…"));
    newCollection_->set_name("newCollection");
    newCollection_->set_halign(Gtk::Align::START);
    newCollection_->set_margin_top(6);
    // Only tells the model; the sheet itself follows `creatingCollection` through the binding made
    // in bindToWindow().
    newCollection_->signal_clicked().connect([this] { model_->createCollection(); });
    addToGroup(collectionsGroup, *newCollection_);
    addToGroup(collectionsGroup,
               *footerLabel("A book can belong to multiple collections. Removing it from a collection keeps it in "
                            "your library.",
                            "collectionsFooter"));

    // 5. Tags.
    GtkWidget* tagsGroup = detailsGroup(page, "tagsGroup", nullptr);
    // The section is given the observable `form.book`, not a snapshot from get(), so that it can
    // watch the book being edited.
    addToGroup(tagsGroup,
               *Gtk::make_managed<BookTagsSection>(std::make_shared<BookTagsSectionModel>(library, form.book)));

    // 6. "Slide Text", for presentations.
    if (form.showsSlideText()) {
        GtkWidget* slideGroup = detailsGroup(page, "slideTextGroup", nullptr);
        GtkStringList* titles = gtk_string_list_new(nullptr);
        // The list keeps the order of slideTextChoices(), because the handler and refresh() use a
        // position in the one as an index into the other.
        for (const SlideTextChoice& choice : slideTextChoices()) gtk_string_list_append(titles, choice.title.c_str());
        GtkWidget* combo = adw_combo_row_new();
        gtk_widget_set_name(combo, "slideTextPicker");
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(combo), ui::text("Slide Text").c_str());
        adw_combo_row_set_model(ADW_COMBO_ROW(combo), G_LIST_MODEL(titles));
        // The combo row took its own reference in set_model, so the one from gtk_string_list_new
        // is given up here.
        g_object_unref(titles);
        slidePicker_ = Glib::wrap(combo);
        // Connected after the model is set, so a selection made by setting it does not arrive here
        // as the user's choice.
        g_signal_connect(combo, "notify::selected", G_CALLBACK(+[](GObject* row, GParamSpec*, gpointer data) {
                             auto* view = static_cast<BookDetailsView*>(data);
                             if (view->updating_) return;
                             const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(row));
                             const auto choices = slideTextChoices();
                             // With nothing selected the index is GTK_INVALID_LIST_POSITION, the
                             // largest guint, which this test also catches.
                             if (selected >= choices.size()) return;
                             // Choosing the layout already in force does not call the setter.
                             if (choices[selected].policy == view->model_->slideTextLayout()) return;
                             view->model_->setSlideTextLayout(choices[selected].policy);
                         }),
                         this);
        addToGroup(slideGroup, *slidePicker_);
        addToGroup(slideGroup, *footerLabel("Saved on this device only. Changing it redraws the pages and the cover.",
                                            "slideTextFooter"));
    }

    // 7. The rebuild menu.
    GtkWidget* rebuildGroup = detailsGroup(page, "rebuildGroup", nullptr);
    rebuildMenu_ = Gtk::make_managed<Gtk::MenuButton>();
    rebuildMenu_->set_name("rebuildMenu");
    rebuildMenu_->set_has_frame(false);
    rebuildMenu_->set_hexpand(true);
    rebuildMenu_->add_css_class("dim-label");
    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    label->set_halign(Gtk::Align::CENTER);
    auto* labelText = Gtk::make_managed<Gtk::Label>(ui::text("Rebuild Cover or Previews"));
    labelText->add_css_class("caption");
    label->append(*labelText);
    spinner_ = Gtk::make_managed<Gtk::Spinner>();
    spinner_->set_name("rebuildSpinner");
    spinner_->set_size_request(12, 12);
    // The spinner sits inside the menu button's own label, so a running rebuild shows on the
    // button that is disabled meanwhile.
    label->append(*spinner_);
    rebuildMenu_->set_child(*label);
    auto* popover = Gtk::make_managed<Gtk::Popover>();
    auto* items = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    struct Item {
        const char* key;
        const char* name;
        void (BookDetailsModel::*action)();
    };
    for (const Item& item : {Item{"Rebuild Cover", "rebuildCover", &BookDetailsModel::rebuildCover},
                             Item{"Rebuild Page Previews", "rebuildPreviews", &BookDetailsModel::rebuildPreviews}}) {
        auto* button = Gtk::make_managed<Gtk::Button>(ui::text(item.key));
        button->set_name(item.name);
        button->set_has_frame(false);
        // `action` is copied into the handler because `item` refers to a temporary list that is
        // gone after the loop.
        button->signal_clicked().connect([this, popover, action = item.action] {
            // Closed before the action starts, so the popover is not left open over a button that
            // refresh() may disable.
            popover->popdown();
            ((*model_).*action)();
        });
        items->append(*button);
    }
    popover->set_child(*items);
    rebuildMenu_->set_popover(*popover);
    addToGroup(rebuildGroup, *rebuildMenu_);

    append(*Glib::wrap(GTK_WIDGET(page)));

    // Subscribed only now that every widget refresh() touches exists.
    ui::keepWithWidget(*this, form.changes().observe([this](std::int64_t) { refresh(); }));
    // Before it is realized, the form may not sit in a window yet, and the sheet needs one.
    signal_realize().connect([this] { bindToWindow(); });
    // Map is emitted each time the form is shown again, so start() can run more than once for the
    // same view.
    signal_map().connect([this] { model_->start(); });
    refresh();
}

// Pulls the displayed state from the model and may be called at any time after construction. The
// entry rows and the review are left out: they are filled once and from then on only push their
// text to the model, so a refresh cannot disturb typing.
void BookDetailsView::refresh() {
    const BookDetailsModel& form = *model_;
    const catalog::Book current = form.currentBook();
    cover_->update(current, form.library().coverGeneration().get());
    flag_->set_visible(current.isFlagged);
    finished_->set_visible(current.isFinished);
    // The marks are positioned during allocation, so a new one is requested in case the updated
    // cover has a different face.
    coverOverlay_->queue_allocate();

    const auto pages = form.pagesText();
    // A missing value hides the whole row instead of showing it empty; the same goes for the file
    // size.
    pagesRow_->set_visible(pages.has_value());
    pagesValue_->set_text(pages.value_or(""));
    const auto size = form.fileSizeText();
    sizeRow_->set_visible(size.has_value());
    sizeValue_->set_text(size.value_or(""));

    save_->set_sensitive(form.canSave());
    newCollection_->set_sensitive(form.canCreateCollection());
    rebuildCollections();

    const bool idle = form.controlsEnabled();
    if (slidePicker_) {
        // Selecting an entry emits notify::selected synchronously, and the flag keeps that handler
        // from writing the policy back to the model. If no choice matches, the selection stays as
        // it is.
        updating_ = true;
        const auto choices = slideTextChoices();
        for (guint i = 0; i < choices.size(); ++i) {
            if (choices[i].policy == form.slideTextLayout())
                adw_combo_row_set_selected(ADW_COMBO_ROW(slidePicker_->gobj()), i);
        }
        updating_ = false;
        slidePicker_->set_sensitive(idle);
    }
    rebuildMenu_->set_sensitive(idle);
    spinner_->set_visible(!idle);
    spinner_->set_spinning(!idle);
}

// Either moves the existing switches or replaces all rows. A row counts as the same if its
// collection and `followsConditions` are equal; `on` is left out on purpose, since otherwise
// flipping a switch would destroy it in the middle of its own signal. Going from A and B to A, B
// and C replaces the rows, while turning A off only moves its switch.
void BookDetailsView::rebuildCollections() {
    const auto toggles = model_->collectionToggles();
    collectionHint_->set_visible(model_->showsCollectionHint());
    collections_->set_visible(!toggles.empty());
    // Equal sizes are checked first because the loop indexes both vectors with the same `i`; it
    // stops at the first difference.
    bool sameRows = toggles.size() == shownCollections_.size();
    for (std::size_t i = 0; sameRows && i < toggles.size(); ++i)
        sameRows = toggles[i].collection == shownCollections_[i].collection &&
                   toggles[i].followsConditions == shownCollections_[i].followsConditions;
    if (sameRows) {
        // Only the states move, without replacing the switch being flipped.
        updating_ = true;
        // The cast holds because only Gtk::Switch pointers are pushed into `collectionSwitches_`,
        // one per row and in the order of `shownCollections_`.
        for (std::size_t i = 0; i < toggles.size(); ++i)
            static_cast<Gtk::Switch*>(collectionSwitches_[i])->set_active(toggles[i].on);
        updating_ = false;
        shownCollections_ = toggles;
        return;
    }
    shownCollections_ = toggles;
    // Removing the rows below destroys the managed switches, so the pointers to them are dropped
    // first.
    collectionSwitches_.clear();
    while (Gtk::Widget* child = collections_->get_first_child()) collections_->remove(*child);
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        const BookCollectionToggle& toggle = toggles[i];
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        line->set_margin_start(12);
        line->set_margin_end(12);
        line->set_margin_top(8);
        line->set_margin_bottom(8);
        auto* labels = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        labels->set_hexpand(true);
        labels->set_halign(Gtk::Align::START);
        labels->append(*Gtk::make_managed<CollectionLabel>(CollectionLabelModel{toggle.collection, false}));
        if (toggle.followsConditions) {
            auto* follows = Gtk::make_managed<Gtk::Label>(ui::text("Follows its conditions"));
            follows->add_css_class("caption");
            follows->add_css_class("dim-label");
            follows->set_xalign(0);
            labels->append(*follows);
        }
        line->append(*labels);
        auto* toggleSwitch = Gtk::make_managed<Gtk::Switch>();
        toggleSwitch->set_name("collectionSwitch" + std::to_string(i));
        toggleSwitch->set_valign(Gtk::Align::CENTER);
        // Set before the handler is connected, so the initial state is not reported as a change.
        toggleSwitch->set_active(toggle.on);
        // A collection that follows conditions shows its state but cannot be switched by hand.
        toggleSwitch->set_sensitive(!toggle.followsConditions);
        // The title is a separate widget, so the switch needs an accessible name of its own.
        gtk_accessible_update_property(GTK_ACCESSIBLE(toggleSwitch->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       toggle.collection.title.c_str(), -1);
        // Copied for the handler, because `toggle` refers into a local vector that ends with this
        // call.
        const UUID id = toggle.collection.id;
        toggleSwitch->property_active().signal_changed().connect([this, toggleSwitch, id] {
            if (!updating_) model_->setCollection(id, toggleSwitch->get_active());
        });
        line->append(*toggleSwitch);
        collectionSwitches_.push_back(toggleSwitch);
        collections_->append(*line);
    }
}

// Binds the new-collection sheet to the window once. Realize can happen repeatedly, and `bound_`
// prevents a second sheet on the same flag. If the root is not a window, nothing is recorded and
// the next realize tries again.
void BookDetailsView::bindToWindow() {
    if (bound_) return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    bound_ = true;
    // The callbacks handed to the window share the model and do not use `this`, so they stay valid
    // if the window outlives the form.
    const std::shared_ptr<BookDetailsModel> model = model_;
    // The three callbacks read whether the sheet is wanted, report changes to that, and clear the
    // flag.
    ui::PresentedValue creating{
        [model] { return model->creatingCollection.get(); },
        [model](std::function<void()> changed) {
            return model->creatingCollection.observe([changed = std::move(changed)](const bool&) { changed(); });
        },
        [model] { model->creatingCollection = false; }};
    ui::bindSheet(*window, std::move(creating),
                  ui::SheetOptions{ui::text("New Collection"), CollectionDetailsModel::width,
                                   CollectionDetailsModel::heightWithoutRule, true},
                  [model](std::function<void()> close) -> Gtk::Widget* {
                      return makeCollectionDetailsView(
                          BookDetailsModel::freshCollection(), true, model->library().catalog(),
                          [model](const catalog::Shelf& shelf) {
                              // `shelf` is captured by reference, so this relies on the job
                              // finishing before runAsJobNow() returns; queued work would need a
                              // copy.
                              runAsJobNow(model->library().mainExecutor(), [&] { model->saveNewCollection(shelf); });
                          },
                          std::move(close));
                  });
}

// The view is managed, so the caller has to put it into a container that takes ownership.
// `dismiss` goes to the model, not to the view.
Gtk::Widget* makeBookDetailsView(const catalog::Book& book, library_store::LibraryStore& library,
                                 std::function<void()> dismiss, ShareButtonFactory share) {
    return Gtk::make_managed<BookDetailsView>(std::make_shared<BookDetailsModel>(library, book, std::move(dismiss)),
                                              std::move(share));
}

}  // namespace quillary::library_views
