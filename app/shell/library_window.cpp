#include "app/shell/library_window.h"

#include <adwaita.h>

#include <any>

#include <gdkmm/contentprovider.h>
#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <giomm/themedicon.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/shell/slots.h"
#include "app/widgets/collection_label.h"
#include "app/widgets/model/collection_label_model.h"
#include "base/async/job_now.h"
#include "platform/ui/alerts.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {

namespace {

constexpr const char* galleryDarkClass = "quillary-gallery-dark";

// The dark cover-flow column: GTK 4.8 has no colour scheme per widget, so a class of our own.
void installLibraryWindowStyle() {
    static bool installed = false;
    ui::installDisplayStyle(
        installed,
        ".quillary-gallery-dark, .quillary-gallery-dark list, .quillary-gallery-dark scrolledwindow "
        "{ background-color: black; color: #f2f2f2; }\n"
        ".quillary-tint-orange { color: #ff9500; }\n"
        ".quillary-tint-gray { color: alpha(currentColor, 0.55); }\n"
        ".quillary-import-progress { padding: 6px 12px; }");
}

GtkWidget* libraryGtk(Gtk::Widget& widget) { return widget.gobj(); }

Gtk::Widget* wrapLibraryWidget(GtkWidget* widget, const char* name) {
    Gtk::Widget* wrapped = Glib::wrap(widget);
    wrapped->set_name(name);
    return wrapped;
}

std::string libraryIconName(std::string_view symbol) {
    auto name = ui::iconName(symbol);
    return name ? std::string(*name) : std::string();
}

// An AdwStatusPage with a title, an icon for `symbol` and an optional description.
Gtk::Widget* libraryStatusPage(const char* name, const std::string& title, std::string_view symbol,
                               const std::string& description = {}) {
    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
    if (!symbol.empty()) adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), libraryIconName(symbol).c_str());
    if (!description.empty()) adw_status_page_set_description(ADW_STATUS_PAGE(page), description.c_str());
    return wrapLibraryWidget(page, name);
}

// A sidebar row: an icon and a label.
Gtk::ListBoxRow* librarySidebarRow(const char* name, const std::string& title, std::string_view symbol) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_name(name);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(libraryIconName(symbol));
    box->append(*image);
    auto* label = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*label, title);
    label->set_xalign(0);
    box->append(*label);
    row->set_child(*box);
    return row;
}

void removeAllLibraryRows(Gtk::ListBox& list) {
    while (Gtk::Widget* child = list.get_first_child()) list.remove(*child);
}

// Moves a widget to a new parent, keeping it alive while it has none.
template <class Attach>
void moveLibraryWidget(Gtk::Widget& widget, Attach attach) {
    g_object_ref(widget.gobj());
    if (GtkWidget* parent = gtk_widget_get_parent(widget.gobj())) {
        if (ADW_IS_FLAP(parent)) {
            if (adw_flap_get_flap(ADW_FLAP(parent)) == widget.gobj()) adw_flap_set_flap(ADW_FLAP(parent), nullptr);
            if (adw_flap_get_content(ADW_FLAP(parent)) == widget.gobj())
                adw_flap_set_content(ADW_FLAP(parent), nullptr);
        } else if (GTK_IS_STACK(parent)) {
            gtk_stack_remove(GTK_STACK(parent), widget.gobj());
        } else if (GTK_IS_BOX(parent)) {
            gtk_box_remove(GTK_BOX(parent), widget.gobj());
        }
    }
    attach();
    g_object_unref(widget.gobj());
}

}  // namespace

LibraryWindow& LibraryWindow::create(Gtk::Application& app, library_store::LibraryStore& library,
                                     LibraryDefaults& defaults, Executor& main, ShellSlots& slots) {
    auto* made = new LibraryWindow(app, library, defaults, main, slots);
    return *made;
}

LibraryWindow::LibraryWindow(Gtk::Application& app, library_store::LibraryStore& library, LibraryDefaults& defaults,
                             Executor& main, ShellSlots& slots)
    : view_(library, defaults, main), slots_(slots), main_(main) {
    installLibraryWindowStyle();
    GtkWidget* window = adw_application_window_new(app.gobj());
    window_ = Glib::wrap(GTK_WINDOW(window));
    window_->set_name("library-window");
    window_->set_title("Quillary");
    // The size and maximised state the last closed window had.
    const WindowPlacement placement = defaults.windowPlacement();
    window_->set_default_size(placement.width, placement.height);
    if (placement.maximized) window_->maximize();
    window_->signal_close_request().connect(
        [this, &defaults] {
            int width = 0;
            int height = 0;
            // The default size follows the window's size while it is not maximised.
            window_->get_default_size(width, height);
            WindowPlacement closing;
            if (width > 0) closing.width = width;
            if (height > 0) closing.height = height;
            closing.maximized = window_->is_maximized();
            defaults.saveWindowPlacement(closing);
            return false;
        },
        false);
    windowOrder_ = std::make_unique<ApplicationWindowOrder>(app.gobj());
    view_.windowOrder = windowOrder_.get();

    buildSidebar();
    buildListColumn();

    auto* detail = Gtk::make_managed<Gtk::Stack>();
    detail->set_name("detail-stack");
    detail->set_hexpand(true);
    detailStack_ = detail;
    g_object_ref(detailStack_->gobj());
    // Beside the list, the reader's place: its own header bar (the window's buttons at its end)
    // over "No Book Open".
    auto* noBook = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    noBook->set_name("no-book-pane");
    GtkWidget* noBookHeader = adw_header_bar_new();
    gtk_widget_set_name(noBookHeader, "no-book-header");
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(noBookHeader), adw_window_title_new("", nullptr));
    noBookHeader_ = ADW_HEADER_BAR(noBookHeader);
    noBook->append(*Glib::wrap(noBookHeader));
    Gtk::Widget* noBookStatus =
        libraryStatusPage("no-book-open", ui::text("No Book Open"), "book", ui::text("Choose a book from the list."));
    noBookStatus->set_vexpand(true);
    noBook->append(*noBookStatus);
    noBookPage_ = noBook;
    g_object_ref(noBookPage_->gobj());

    root_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    root_->set_name("library-root");
    GtkWidget* flap = adw_flap_new();
    sidebarFlap_ = ADW_FLAP(flap);
    gtk_widget_set_name(flap, "sidebar-flap");
    gtk_widget_set_hexpand(flap, true);
    adw_flap_set_flap(sidebarFlap_, libraryGtk(*sidebar_));
    root_->append(*Glib::wrap(flap));
    toasts_ = std::make_unique<ui::ToastOverlay>(*root_);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), toasts_->widget().gobj());

    buildLayout();

    // The window learns its own window from a probe, and answers open requests through it.
    root_->append(*WindowReader::make([this](Gtk::Window* reported) {
        if (!closing_) view_.windowChanged(reported);
    }));
    root_->signal_map().connect([this] {
        if (closing_ || contentMapped_) return;
        contentMapped_ = true;
        view_.windowAppeared();
    });
    root_->signal_unmap().connect([this] {
        if (!contentMapped_) return;
        contentMapped_ = false;
        view_.windowDisappeared();
    });

    // Files dropped on the window are added as if picked.
    dropTarget_ = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    g_signal_connect(dropTarget_, "drop",
                     G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double, double, gpointer self) -> gboolean {
                         auto* window = static_cast<LibraryWindow*>(self);
                         if (window->closing_ || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
                         std::vector<URL> urls;
                         auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
                         GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
                         for (GSList* each = files; each; each = each->next) {
                             GFile* file = G_FILE(each->data);
                             char* path = g_file_get_path(file);
                             if (path) {
                                 if (auto url = URL::fileURL(path)) urls.push_back(*url);
                             } else {
                                 char* uri = g_file_get_uri(file);
                                 if (auto url = URL::parse(uri)) urls.push_back(*url);
                                 g_free(uri);
                             }
                             g_free(path);
                         }
                         g_slist_free(files);
                         return window->view_.dropFiles(urls);
                     }),
                     this);
    gtk_widget_add_controller(libraryGtk(*root_), GTK_EVENT_CONTROLLER(dropTarget_));

    installShortcuts();

    // The toolbar's menus act through the window's "toolbar" actions.
    toolbarActions_ = Gio::SimpleActionGroup::create();
    toolbarActions_->add_action("edit-collection", [this] {
        if (!closing_) view_.runToolbarMenu({ToolbarMenuEntry::Kind::button, ToolbarMenuEntry::Action::editCollection}, true);
    });
    const std::pair<const char*, ToolbarMenuEntry::Action> toggles[] = {
        {"show-archived", ToolbarMenuEntry::Action::showArchived},
        {"always-dark", ToolbarMenuEntry::Action::alwaysDark},
        {"beside-list", ToolbarMenuEntry::Action::opensBesideList}};
    for (const auto& [name, what] : toggles) {
        auto action = Gio::SimpleAction::create_bool(name, false);
        action->signal_activate().connect([this, action, what = what](const Glib::VariantBase&) {
            if (closing_ || updatingToolbar_) return;
            bool on = false;
            action->get_state(on);
            view_.runToolbarMenu({ToolbarMenuEntry::Kind::toggle, what}, !on);
            showToolbar();
        });
        toolbarActions_->add_action(action);
    }
    auto style = Gio::SimpleAction::create_radio_string("view-style", "thumbnails");
    style->signal_activate().connect([this](const Glib::VariantBase& parameter) {
        if (closing_ || updatingToolbar_ || !parameter.gobj()) return;
        const std::string chosen = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get();
        ToolbarMenuEntry entry{ToolbarMenuEntry::Kind::option, ToolbarMenuEntry::Action::viewStyle};
        entry.style = chosen == "list"   ? LibraryViewStyle::list
                      : chosen == "flow" ? LibraryViewStyle::flow
                                         : LibraryViewStyle::thumbnails;
        view_.runToolbarMenu(entry, true);
        showToolbar();
    });
    toolbarActions_->add_action(style);
    window_->insert_action_group("toolbar", toolbarActions_);

    // The store's state, shared by every window.
    library_store::LibraryStore& store = view_.library;
    subscriptions_.push_back(store.isReady().observe([this](const bool&) {
        showListContent();
        showToolbar();
        rebuildSidebarRows();
        showGalleryStyle();
        restartMeasuring(false);
    }));
    subscriptions_.push_back(store.loadFailed().observe([this](const bool&) { showListContent(); }));
    subscriptions_.push_back(store.heldElsewhere().observe([this](const bool&) { showListContent(); }));
    subscriptions_.push_back(store.isImporting().observe([this](const bool&) {
        showToolbar();
        showImportProgress();
    }));
    subscriptions_.push_back(store.isImportPresented().observe([this](const bool&) { showFilePicker(); }));
    subscriptions_.push_back(
        store.bookOpenRequest().observe([this](const std::optional<library_store::BookOpenRequest>&) {
            if (!closing_) view_.handleOpenRequest();
        }));
    subscriptions_.push_back(view_.retryingLoad.observe([this](const bool&) { showListContent(); }));
    subscriptions_.push_back(store.observeCatalog([this](const catalog::Catalog&) {
        rebuildSidebarRows();
        showToolbar();
        publishBookSwitching();
        showTitle();
        showDetail();
        restartMeasuring(false);
    }));
    subscriptions_.push_back(store.availabilityKnown().observe([this](const bool&) { restartMeasuring(false); }));
    subscriptions_.push_back(
        store.activeReaderIDs().observe([this](const std::set<UUID>&) { restartMeasuring(false); }));
    subscriptions_.push_back(
        store.unmeasurableBookIDs().observe([this](const std::set<UUID>&) { restartMeasuring(false); }));

    // The window's own state.
    subscriptions_.push_back(view_.selection.observe([this](const std::optional<LibrarySelection>&) {
        showSidebarSelection();
        showTitle();
        showToolbar();
        applyListingValues();
    }));
    subscriptions_.push_back(view_.listingIdentity.observe([this](const std::uint64_t&) { makeListing(); }));
    subscriptions_.push_back(view_.search.observe([this](const std::string& text) {
        if (searchField_->get_text().raw() != text) {
            updatingSearch_ = true;
            searchField_->set_text(text);
            updatingSearch_ = false;
        }
        applyListingValues();
    }));
    subscriptions_.push_back(view_.searchFocused.observe([this](const bool& focused) {
        if (focused && !searchField_->has_focus()) searchField_->grab_focus();
    }));
    subscriptions_.push_back(view_.flaggedOnly.observe([this](const bool&) {
        showToolbar();
        applyListingValues();
    }));
    subscriptions_.push_back(view_.showsCollectionArchive.observe([this](const bool&) {
        showToolbar();
        applyListingValues();
    }));
    subscriptions_.push_back(view_.readingOrder.observe([this](const std::vector<UUID>&) { publishBookSwitching(); }));
    subscriptions_.push_back(view_.path.observe([this](const std::vector<UUID>&) {
        showDetail();
        applyListingValues();
        showGalleryStyle();
        publishFindInList();
        publishBookSwitching();
        registerReaderInput();
    }));
    subscriptions_.push_back(view_.columnVisibility.observe([this](const ColumnVisibility&) { showColumns(); }));
    for (PersistedBool* setting : {&view_.showsCovers, &view_.flowsCovers, &view_.galleryAlwaysDark}) {
        subscriptions_.push_back(setting->observe([this](bool) {
            applyListingValues();
            showGalleryStyle();
            showToolbar();
        }));
    }
    subscriptions_.push_back(view_.opensBesideList.observe([this](bool) {
        buildLayout();
        showToolbar();
        applyListingValues();
        publishFindInList();
    }));

    rebuildSidebarRows();
    showSidebarSelection();
    showListContent();
    showTitle();
    showGalleryStyle();
    showColumns();
    publishFindInList();
    showToolbar();
    showImportProgress();
    registerReaderInput();
    bindPresentations();
    showFilePicker();

    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](LibraryWindow* self) { self->windowDestroyed(); }),
                             this);
    g_object_weak_ref(
        G_OBJECT(window), +[](gpointer self, GObject*) { delete static_cast<LibraryWindow*>(self); }, this);
}

LibraryWindow::~LibraryWindow() {
    if (detailStack_) g_object_unref(detailStack_->gobj());
    if (noBookPage_) g_object_unref(noBookPage_->gobj());
    if (listColumn_) g_object_unref(listColumn_->gobj());
}

void LibraryWindow::windowDestroyed() {
    closing_ = true;
    ui::FocusedValues::shared().windowGone(window_);
    subscriptions_.clear();
    measuring_.cancel();
    readerInput_.reset();
    if (picker_) picker_->close();
    picker_.reset();
    if (contentMapped_) {
        contentMapped_ = false;
        view_.windowDisappeared();
    }
}

// ---- Keyboard -----------------------------------------------------------------------------------

void LibraryWindow::installShortcuts() {
    // Bubbling: a focused widget's own keys (Escape in the search field, say) come first.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_name("library-shortcuts");
    auto add = [&](const char* trigger, std::function<bool()> run) {
        shortcuts->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(trigger),
            Gtk::CallbackAction::create(
                [this, run = std::move(run)](Gtk::Widget&, const Glib::VariantBase&) { return !closing_ && run(); })));
    };
    // Escape and Alt+Left leave an open book.
    auto back = [this] {
        if (view_.path.get().empty()) return false;
        view_.popPath();
        return true;
    };
    add("Escape", back);
    add("<Alt>Left", back);
    // Ctrl+F focuses the search field unless the application's search command holds the key: that
    // command then decides between the open book's search and the list's.
    add("<Control>f", [this] {
        if (auto application = window_->get_application();
            application && !application->get_actions_for_accel("<Control>f").empty())
            return false;
        searchField_->grab_focus();
        return true;
    });
    add("<Control>w", [this] {
        window_->close();
        return true;
    });
    window_->add_controller(shortcuts);
}

// ---- Sidebar ------------------------------------------------------------------------------------

void LibraryWindow::buildSidebar() {
    auto* sidebar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    sidebar->set_name("sidebar");
    sidebar->set_size_request(230, -1);
    GtkWidget* header = adw_header_bar_new();
    gtk_widget_set_name(header, "sidebar-header");
    sidebarHeader_ = ADW_HEADER_BAR(header);
    GtkWidget* title = adw_window_title_new("Quillary", nullptr);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), title);
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), false);
    // The application's menu model (the menu commands set it) behind the primary-menu button,
    // present only while there is one: GNOME windows carry no menu bar.
    auto* primaryMenu = Gtk::make_managed<Gtk::MenuButton>();
    primaryMenu->set_name("libraryPrimaryMenu");
    primaryMenu->set_icon_name("open-menu-symbolic");
    primaryMenu->set_tooltip_text(ui::text("Main Menu"));
    gtk_menu_button_set_primary(primaryMenu->gobj(), true);
    auto showPrimaryMenu = +[](GObject* application, GParamSpec*, gpointer button) {
        GMenuModel* model = gtk_application_get_menubar(GTK_APPLICATION(application));
        gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), model);
        gtk_widget_set_visible(GTK_WIDGET(button), model != nullptr);
    };
    if (GtkApplication* application = gtk_window_get_application(window_->gobj())) {
        showPrimaryMenu(G_OBJECT(application), nullptr, primaryMenu->gobj());
        // Ends with the button.
        g_signal_connect_object(application, "notify::menubar", G_CALLBACK(showPrimaryMenu), primaryMenu->gobj(),
                                static_cast<GConnectFlags>(0));
    } else {
        primaryMenu->set_visible(false);
    }
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), libraryGtk(*primaryMenu));
    sidebar->append(*Glib::wrap(header));

    auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    scrolled->set_vexpand(true);
    scrolled->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->set_name("sidebar-list");
    list->add_css_class("navigation-sidebar");
    list->set_selection_mode(Gtk::SelectionMode::SINGLE);
    list->signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
        if (closing_ || updatingSidebar_) return;
        for (const SidebarRow& entry : sidebarRows_) {
            if (entry.row == row) {
                view_.select(entry.selection);
                return;
            }
        }
        if (!row) view_.select(std::nullopt);
    });
    scrolled->set_child(*list);
    sidebar->append(*scrolled);
    sidebarList_ = list;
    sidebar_ = sidebar;
}

void LibraryWindow::rebuildSidebarRows() {
    if (closing_) return;
    const auto& shelves = view_.library.catalog().shelves;
    const bool ready = view_.library.isReady().get();
    if (shownReady_ == ready && shownShelves_ == shelves) return;
    shownReady_ = ready;
    shownShelves_ = shelves;

    updatingSidebar_ = true;
    removeAllLibraryRows(*sidebarList_);
    sidebarRows_.clear();

    Gtk::ListBoxRow* libraryRow = librarySidebarRow("sidebar-library", ui::text("Library"), "books.vertical");
    sidebarList_->append(*libraryRow);
    sidebarRows_.push_back({libraryRow, LibrarySelection::all()});

    auto* header = Gtk::make_managed<Gtk::ListBoxRow>();
    header->set_name("sidebar-collections-header");
    header->set_selectable(false);
    header->set_activatable(false);
    // A heading, not a stop for the keyboard.
    header->set_focusable(false);
    auto* headerLabel = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*headerLabel, ui::text("Collections"));
    headerLabel->set_xalign(0);
    headerLabel->add_css_class("heading");
    headerLabel->add_css_class("dim-label");
    header->set_child(*headerLabel);
    sidebarList_->append(*header);

    for (std::size_t index = 0; index < shelves.size(); ++index) {
        const catalog::Shelf shelf = shelves[index];
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_name("sidebar-collection");
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        auto* label =
            Gtk::make_managed<library_views::CollectionLabel>(library_views::CollectionLabelModel{shelf, true});
        label->set_hexpand(true);
        box->append(*label);
        auto* handle = Gtk::make_managed<Gtk::Image>();
        handle->set_from_icon_name(libraryIconName("line.3.horizontal"));
        handle->add_css_class("dim-label");
        handle->set_name("drag-handle");
        gtk_accessible_update_state(GTK_ACCESSIBLE(handle->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
        box->append(*handle);
        row->set_child(*box);

        // The context menu, its items enabled as the model says.
        auto actions = Gio::SimpleActionGroup::create();
        auto menu = Gio::Menu::create();
        static constexpr const char* actionNames[] = {"flag", "edit", "move-up", "move-down", "remove"};
        for (const CollectionMenuItem& item : view_.collectionMenu(shelf)) {
            const char* name = actionNames[static_cast<int>(item.action)];
            auto action = actions->add_action(name, [this, shelf, what = item.action] {
                if (!closing_) view_.runCollectionMenu(shelf, what);
            });
            action->set_enabled(item.enabled);
            auto entry = Gio::MenuItem::create(item.title, std::string("row.") + name);
            if (!item.symbol.empty()) {
                entry->set_icon(Gio::ThemedIcon::create(libraryIconName(item.symbol)));
            }
            menu->append_item(entry);
        }
        row->insert_action_group("row", actions);
        auto* popover = Gtk::make_managed<Gtk::PopoverMenu>(menu);
        popover->set_parent(*row);
        popover->set_has_arrow(false);
        row->signal_destroy().connect([popover] { popover->unparent(); });
        auto click = Gtk::GestureClick::create();
        click->set_button(3);
        click->signal_pressed().connect([popover](int, double x, double y) {
            Gdk::Rectangle place(static_cast<int>(x), static_cast<int>(y), 1, 1);
            popover->set_pointing_to(place);
            popover->popup();
        });
        row->add_controller(click);

        // Dragging a row onto another hands the list move to the store.
        auto drag = Gtk::DragSource::create();
        drag->set_actions(Gdk::DragAction::MOVE);
        drag->signal_prepare().connect(
            [index](double, double) {
                Glib::Value<int> value;
                value.init(Glib::Value<int>::value_type());
                value.set(static_cast<int>(index));
                return Gdk::ContentProvider::create(value);
            },
            false);
        row->add_controller(drag);
        auto drop = Gtk::DropTarget::create(G_TYPE_INT, Gdk::DragAction::MOVE);
        drop->signal_drop().connect(
            [this, index](const Glib::ValueBase& value, double, double) {
                if (closing_ || !G_VALUE_HOLDS_INT(value.gobj())) return false;
                const int from = g_value_get_int(value.gobj());
                if (from < 0) return false;
                view_.dropCollection(static_cast<std::size_t>(from), index);
                return true;
            },
            false);
        row->add_controller(drop);

        sidebarList_->append(*row);
        sidebarRows_.push_back({row, LibrarySelection::shelf(shelf.id)});
    }

    auto* newRow = Gtk::make_managed<Gtk::ListBoxRow>();
    newRow->set_selectable(false);
    newRow->set_activatable(false);
    auto* newButton = Gtk::make_managed<Gtk::Button>();
    newButton->set_name("new-collection");
    newButton->add_css_class("flat");
    newButton->add_css_class("accent");
    auto* newBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* plus = Gtk::make_managed<Gtk::Image>();
    plus->set_from_icon_name(libraryIconName("plus"));
    newBox->append(*plus);
    auto* newLabel = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*newLabel, ui::text("New Collection"));
    newBox->append(*newLabel);
    newButton->set_child(*newBox);
    newButton->set_sensitive(view_.canCreateCollection());
    newButton->signal_clicked().connect([this] {
        if (!closing_) view_.newCollection();
    });
    newRow->set_child(*newButton);
    sidebarList_->append(*newRow);

    // The archive in a section of its own, without a heading.
    Gtk::ListBoxRow* archiveRow = librarySidebarRow("sidebar-archive", ui::text("Archive"), "archivebox");
    auto* separator = Gtk::make_managed<Gtk::Separator>();
    separator->set_margin_top(6);
    separator->set_margin_bottom(6);
    archiveRow->set_header(*separator);
    sidebarList_->append(*archiveRow);
    sidebarRows_.push_back({archiveRow, LibrarySelection::archive()});
    updatingSidebar_ = false;
    showSidebarSelection();
}

void LibraryWindow::showSidebarSelection() {
    if (closing_) return;
    updatingSidebar_ = true;
    Gtk::ListBoxRow* chosen = nullptr;
    for (const SidebarRow& entry : sidebarRows_) {
        if (view_.selection.get() == entry.selection) chosen = entry.row;
    }
    if (chosen) {
        sidebarList_->select_row(*chosen);
    } else {
        sidebarList_->unselect_all();
    }
    updatingSidebar_ = false;
}

// ---- List column --------------------------------------------------------------------------------

void LibraryWindow::buildListColumn() {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    column->set_name("list-column");
    column->set_hexpand(true);
    listColumn_ = column;
    g_object_ref(listColumn_->gobj());

    GtkWidget* header = adw_header_bar_new();
    gtk_widget_set_name(header, "list-header");
    GtkWidget* title = adw_window_title_new("", nullptr);
    listTitle_ = ADW_WINDOW_TITLE(title);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), title);
    auto* search = Gtk::make_managed<Gtk::SearchEntry>();
    search->set_name("search-field");
    // gtkmm 4.8 sets this through GtkEntry, which a search entry is not.
    g_object_set(search->gobj(), "placeholder-text", ui::text("Search Books").c_str(), nullptr);
    search->set_max_width_chars(14);
    search->signal_search_changed().connect([this] {
        if (closing_ || updatingSearch_) return;
        view_.search = std::string(searchField_->get_text());
    });
    // Escape clears the search and leaves the field for the list.
    search->signal_stop_search().connect([this] {
        if (closing_) return;
        if (!searchField_->get_text().empty()) searchField_->set_text("");
        view_.search = std::string();
        if (!listingWidget_ || !listingWidget_->child_focus(Gtk::DirectionType::TAB_FORWARD)) window_->unset_focus();
    });
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this] {
        if (!closing_) view_.searchFocused = true;
    });
    focus->signal_leave().connect([this] {
        if (!closing_) view_.searchFocused = false;
    });
    search->add_controller(focus);
    searchField_ = search;
    listHeader_ = ADW_HEADER_BAR(header);
    // Shows and hides the sidebar; it stays in both layouts, so a hidden sidebar comes back.
    sidebarButton_ = Gtk::make_managed<Gtk::ToggleButton>();
    sidebarButton_->set_name("sidebar-button");
    sidebarButton_->set_icon_name(libraryIconName("sidebar.left"));
    sidebarButton_->set_tooltip_text(ui::text("Show Sidebar"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(sidebarButton_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Show Sidebar").c_str(), -1);
    sidebarButton_->signal_toggled().connect([this] {
        if (closing_ || updatingColumns_) return;
        view_.toggleSidebar();
    });
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), libraryGtk(*sidebarButton_));
    buildToolbar(ADW_HEADER_BAR(header));
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), libraryGtk(*search));
    // The listing's "More" menu goes here, beside the search field; each listing brings its own.
    listMenuPlace_ = Gtk::make_managed<Gtk::Box>();
    listMenuPlace_->set_name("list-menu-place");
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), libraryGtk(*listMenuPlace_));
    column->append(*Glib::wrap(header));

    auto* stack = Gtk::make_managed<Gtk::Stack>();
    stack->set_name("list-content");
    stack->set_vexpand(true);
    listStack_ = stack;

    Gtk::Widget* loading = libraryStatusPage("loading-library", ui::text("Loading Library…"), "");
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(32, 32);
    spinner->start();
    adw_status_page_set_child(ADW_STATUS_PAGE(loading->gobj()), libraryGtk(*spinner));
    stack->add(*loading, "loading");

    Gtk::Widget* unavailable =
        libraryStatusPage("library-unavailable", ui::text("Library Unavailable"), "exclamationmark.triangle");
    auto* again = Gtk::make_managed<Gtk::Button>(ui::text("Try Again"));
    again->set_name("try-again");
    again->set_halign(Gtk::Align::CENTER);
    again->add_css_class("pill");
    again->signal_clicked().connect([this] {
        if (!closing_) view_.tryAgain();
    });
    adw_status_page_set_child(ADW_STATUS_PAGE(unavailable->gobj()), libraryGtk(*again));
    unavailablePage_ = unavailable;
    stack->add(*unavailable, "unavailable");

    listingPage_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    listingPage_->set_name("listing-page");
    stack->add(*listingPage_, "listing");
    column->append(*stack);

    // "Adding Books…" below the list while the store imports.
    auto* progress = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    progress->set_name("import-progress");
    progress->add_css_class("toolbar");
    progress->add_css_class("quillary-import-progress");
    progress->set_hexpand(true);
    auto* progressSpinner = Gtk::make_managed<Gtk::Spinner>();
    progressSpinner->start();
    progress->append(*progressSpinner);
    auto* progressLabel = Gtk::make_managed<Gtk::Label>();
    progressLabel->set_name("import-progress-label");
    ui::setPlainText(*progressLabel, ui::text("Adding Books…"));
    progress->append(*progressLabel);
    progress->set_visible(false);
    importProgress_ = progress;
    column->append(*progress);

    column->signal_map().connect([this] {
        listMapped_ = true;
        restartMeasuring(true);
    });
    column->signal_unmap().connect([this] {
        listMapped_ = false;
        measuring_.cancel();
    });
}

void LibraryWindow::showListContent() {
    if (closing_) return;
    switch (view_.listContent()) {
        case ListContent::loading:
            listStack_->set_visible_child("loading");
            dropListing();
            break;
        case ListContent::unavailable:
            adw_status_page_set_description(ADW_STATUS_PAGE(unavailablePage_->gobj()),
                                            view_.unavailableDescription().c_str());
            listStack_->set_visible_child("unavailable");
            dropListing();
            break;
        case ListContent::listing:
            if (!listing_) makeListing();
            listStack_->set_visible_child("listing");
            break;
    }
}

void LibraryWindow::makeListing() {
    if (closing_) return;
    dropListing();
    if (view_.listContent() != ListContent::listing) return;
    listing_ = std::make_unique<BookListing>(view_.library);
    listingIdentity_ = view_.listingIdentity.get();
    applyListingValues();
    listingWidget_ = Gtk::make_managed<BookListingWidget>(*listing_, *window_, listingViews());
    listingPage_->append(*listingWidget_);
    listMenuPlace_->append(listingWidget_->moreMenuButton());
    // The order the list shows is the order books are switched in.
    reportedOrder_.reset();
    listingOrder_ = listing_->changes.observe([this](const std::uint64_t&) { reportReadingOrder(); });
    reportReadingOrder();
}

void LibraryWindow::reportReadingOrder() {
    if (closing_ || !listing_) return;
    std::vector<UUID> order = listing_->readingOrder();
    if (reportedOrder_ == order) return;
    reportedOrder_ = order;
    view_.readingOrderChanged(std::move(order));
}

void LibraryWindow::dropListing() {
    listingOrder_.reset();
    // The widget first: it reads the listing until it goes.
    if (listingWidget_) {
        listMenuPlace_->remove(listingWidget_->moreMenuButton());
        listingPage_->remove(*listingWidget_);
        listingWidget_ = nullptr;
    }
    listing_.reset();
}

ListingViews LibraryWindow::listingViews() {
    ListingViews views;
    if (slots_.tagManagerView.isFilled()) {
        views.tagManager = [this](library_store::LibraryStore& store, ListingViews::Dismiss dismiss) {
            return slots_.tagManagerView(store, std::move(dismiss));
        };
    }
    if (slots_.collectionDetailsView.isFilled()) {
        views.collectionEditor = [this](const catalog::Shelf& shelf, bool isNew, const catalog::Catalog& catalog,
                                        std::function<void(const catalog::Shelf&)> save, ListingViews::Dismiss dismiss) {
            return slots_.collectionDetailsView(CollectionEditorInput{shelf, isNew, catalog, std::move(save)},
                                                std::move(dismiss));
        };
    }
    if (slots_.bookDetailsView.isFilled()) {
        views.bookDetails = [this](const catalog::Book& book, library_store::LibraryStore& store,
                                   ListingViews::Dismiss dismiss) {
            return slots_.bookDetailsView(book, store, std::move(dismiss));
        };
    }
    if (slots_.downloadBookButton.isFilled()) {
        views.downloadButton = [this](const catalog::Book& book, library_store::LibraryStore& store,
                                      std::function<void(const catalog::Book&)> requestRemoval) {
            return slots_.downloadBookButton(book, store, std::move(requestRemoval));
        };
    }
    if (slots_.shareBookButton.isFilled()) {
        // The listing passes no availability: the button follows the store's.
        views.shareButton = [this](const catalog::Book& book, library_store::LibraryStore& store) {
            return slots_.shareBookButton(book, store, std::nullopt);
        };
    }
    if (slots_.bookshelfWall.isFilled()) views.bookshelfWall = [this] { return slots_.bookshelfWall(); };
    if (slots_.coverFlow.isFilled()) views.coverFlow = [this](CoverFlowInput input) { return slots_.coverFlow(std::move(input)); };
    return views;
}

void LibraryWindow::applyListingValues() {
    if (closing_ || !listing_) return;
    ListingValues values = view_.listingValues();
    listing_->shelfID = values.shelfID;
    listing_->archived = values.archived;
    listing_->search = values.search;
    listing_->showsCovers = values.showsCovers;
    listing_->flowsCovers = values.flowsCovers;
    listing_->flaggedOnly = values.flaggedOnly;
    const bool coveredBefore = listing_->covered;
    listing_->covered = values.covered;
    listing_->current = values.current;
    // "Settings" shows only while the application has a settings form.
    listing_->showSettings = slots_.readingSettingsView.isFilled() ? values.showSettings : nullptr;
    listing_->open = values.open;
    if (listingWidget_) listingWidget_->inputsChanged(coveredBefore);
}

void LibraryWindow::showTitle() {
    if (closing_) return;
    const std::string title = view_.listTitle();
    adw_window_title_set_title(listTitle_, title.c_str());
}

void LibraryWindow::showGalleryStyle() {
    if (closing_) return;
    if (view_.galleryForcesDark()) {
        listColumn_->add_css_class(galleryDarkClass);
    } else {
        listColumn_->remove_css_class(galleryDarkClass);
    }
}

void LibraryWindow::publishFindInList() {
    if (closing_) return;
    ui::FocusedValues::shared().publish(*window_, automation::findInListKey, std::any(view_.findInList()));
}

void LibraryWindow::restartMeasuring(bool force) {
    if (closing_) return;
    const bool key = view_.measuringKey();
    if (!force && measuringKey_ == key) return;
    measuringKey_ = key;
    if (!listMapped_) return;
    measuring_.cancel();
    measuring_ = view_.startMeasuring();
}

// ---- Columns and the reader -------------------------------------------------------------------

void LibraryWindow::buildLayout() {
    if (closing_) return;
    const bool beside = view_.opensBesideList.get();
    if (beside == layoutBeside_ && adw_flap_get_content(sidebarFlap_)) return;
    layoutBeside_ = beside;
    // The reader page goes with the layout; it is built again for the path.
    if (readerPage_) {
        detailStack_->remove(*readerPage_);
        readerPage_ = nullptr;
        readerHeader_ = nullptr;
        readerBookID_.reset();
    }
    if (beside) {
        GtkWidget* flap = adw_flap_new();
        gtk_widget_set_name(flap, "list-flap");
        listFlap_ = ADW_FLAP(flap);
        adw_flap_set_modal(listFlap_, false);
        moveLibraryWidget(*listColumn_, [&] { adw_flap_set_flap(listFlap_, libraryGtk(*listColumn_)); });
        listColumn_->set_size_request(280, -1);
        listColumn_->set_hexpand(false);
        moveLibraryWidget(*noBookPage_, [&] { detailStack_->add(*noBookPage_, "root"); });
        moveLibraryWidget(*detailStack_, [&] { adw_flap_set_content(listFlap_, libraryGtk(*detailStack_)); });
        adw_flap_set_content(sidebarFlap_, flap);
    } else {
        if (gtk_widget_get_parent(noBookPage_->gobj())) {
            moveLibraryWidget(*noBookPage_, [] {});
        }
        listColumn_->set_size_request(-1, -1);
        listColumn_->set_hexpand(true);
        moveLibraryWidget(*listColumn_, [&] { detailStack_->add(*listColumn_, "root"); });
        moveLibraryWidget(*detailStack_, [&] { adw_flap_set_content(sidebarFlap_, libraryGtk(*detailStack_)); });
        listFlap_ = nullptr;
    }
    detailStack_->set_visible_child("root");
    showDetail();
    showColumns();
}

void LibraryWindow::showColumns() {
    if (closing_) return;
    const FlapReveal reveal = view_.reveal();
    adw_flap_set_reveal_flap(sidebarFlap_, reveal.sidebar);
    if (listFlap_) adw_flap_set_reveal_flap(listFlap_, reveal.list);
    updatingColumns_ = true;
    sidebarButton_->set_active(reveal.sidebar);
    updatingColumns_ = false;
    showTitleButtons();
}

void LibraryWindow::showTitleButtons() {
    if (closing_) return;
    // The window's buttons sit at the ends of the window only: the start ones in the leftmost
    // header bar shown, the end ones in the rightmost.
    const FlapReveal reveal = view_.reveal();
    const bool bookShown = readerPage_ != nullptr;
    adw_header_bar_set_show_start_title_buttons(sidebarHeader_, true);
    adw_header_bar_set_show_end_title_buttons(sidebarHeader_, false);
    const bool listLeftmost = !reveal.sidebar;
    const bool listRightmost = !layoutBeside_;
    adw_header_bar_set_show_start_title_buttons(listHeader_, listLeftmost);
    adw_header_bar_set_show_end_title_buttons(listHeader_, listRightmost);
    const bool detailLeftmost = layoutBeside_ ? !reveal.sidebar && !reveal.list : !reveal.sidebar;
    adw_header_bar_set_show_start_title_buttons(noBookHeader_, detailLeftmost);
    adw_header_bar_set_show_end_title_buttons(noBookHeader_, true);
    if (bookShown && readerHeader_) {
        adw_header_bar_set_show_start_title_buttons(readerHeader_, detailLeftmost);
        adw_header_bar_set_show_end_title_buttons(readerHeader_, true);
    }
}

void LibraryWindow::showDetail() {
    if (closing_) return;
    const std::vector<UUID>& path = view_.path.get();
    if (path.empty()) {
        if (readerPage_) {
            detailStack_->set_visible_child("root");
            detailStack_->remove(*readerPage_);
            readerPage_ = nullptr;
            readerHeader_ = nullptr;
        }
        readerBookID_.reset();
        showTitleButtons();
        return;
    }
    const UUID id = path.back();
    std::optional<catalog::Book> book = view_.readerBook(id);
    // The reader's identity is the book id; a deleted book shows nothing.
    if (readerPage_ && readerBookID_ == (book ? std::optional<UUID>(id) : std::nullopt)) return;
    if (readerPage_) {
        detailStack_->remove(*readerPage_);
        readerPage_ = nullptr;
        readerHeader_ = nullptr;
    }
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    page->set_name("reader-page");
    // A reader brings its own header bar; without one the page has the window's with a way back.
    if (!book || !slots_.readerView.isFilled()) {
        GtkWidget* header = adw_header_bar_new();
        gtk_widget_set_name(header, "reader-header");
        readerHeader_ = ADW_HEADER_BAR(header);
        auto* back = Gtk::make_managed<Gtk::Button>();
        back->set_name("back-button");
        back->set_icon_name(libraryIconName("chevron.backward"));
        back->set_tooltip_text(ui::text("Back"));
        back->signal_clicked().connect([this] {
            if (!closing_) view_.popPath();
        });
        adw_header_bar_pack_start(ADW_HEADER_BAR(header), libraryGtk(*back));
        page->append(*Glib::wrap(header));
    }
    readerBookID_.reset();
    if (book) {
        readerBookID_ = id;
        if (slots_.readerView.isFilled()) {
            Gtk::Widget* reader = slots_.readerView(
                *book, view_.library,
                [this](bool shown) {
                    if (!closing_) view_.updateColumnsForOpenBook(shown);
                },
                [this] {
                    if (!closing_) view_.popPath();
                },
                &readerSwitching_);
            if (reader) {
                reader->set_vexpand(true);
                page->append(*reader);
            }
        }
    }
    readerPage_ = page;
    detailStack_->add(*page, "reader");
    detailStack_->set_visible_child(*page);
    showTitleButtons();
}

// ---- Toolbar ------------------------------------------------------------------------------------

namespace {

void setLibraryAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

const char* libraryViewStyleName(LibraryViewStyle style) {
    switch (style) {
        case LibraryViewStyle::thumbnails: return "thumbnails";
        case LibraryViewStyle::list: return "list";
        case LibraryViewStyle::flow: return "flow";
    }
    return "thumbnails";
}

// A menu of toolbar entries over the window's "toolbar" actions; dividers start sections.
Glib::RefPtr<Gio::Menu> libraryToolbarMenu(const std::vector<ToolbarMenuEntry>& entries) {
    auto menu = Gio::Menu::create();
    auto section = Gio::Menu::create();
    for (const ToolbarMenuEntry& entry : entries) {
        using Action = ToolbarMenuEntry::Action;
        if (entry.kind == ToolbarMenuEntry::Kind::divider) {
            menu->append_section(section);
            section = Gio::Menu::create();
            continue;
        }
        Glib::RefPtr<Gio::MenuItem> item;
        switch (entry.action) {
            case Action::editCollection: item = Gio::MenuItem::create(entry.title, "toolbar.edit-collection"); break;
            case Action::showArchived: item = Gio::MenuItem::create(entry.title, "toolbar.show-archived"); break;
            case Action::alwaysDark: item = Gio::MenuItem::create(entry.title, "toolbar.always-dark"); break;
            case Action::opensBesideList: item = Gio::MenuItem::create(entry.title, "toolbar.beside-list"); break;
            case Action::viewStyle:
                item = Gio::MenuItem::create(entry.title,
                                             std::string("toolbar.view-style::") + libraryViewStyleName(entry.style));
                break;
            case Action::none: continue;
        }
        if (!entry.symbol.empty()) item->set_icon(Gio::ThemedIcon::create(libraryIconName(entry.symbol)));
        section->append_item(item);
    }
    menu->append_section(section);
    return menu;
}

}  // namespace

void LibraryWindow::buildToolbar(AdwHeaderBar* header) {
    // Secondary items at the start, primary ones at the end.
    collectionOptionsButton_ = Gtk::make_managed<Gtk::MenuButton>();
    collectionOptionsButton_->set_name("collection-options");
    settingsButton_ = Gtk::make_managed<Gtk::Button>();
    settingsButton_->set_name("library-settings");
    settingsButton_->signal_clicked().connect([this] {
        if (!closing_) view_.showSettingsAction();
    });
    adw_header_bar_pack_start(header, libraryGtk(*collectionOptionsButton_));
    adw_header_bar_pack_start(header, libraryGtk(*settingsButton_));

    flagButton_ = Gtk::make_managed<Gtk::Button>();
    flagButton_->add_css_class("flat");
    flagButton_->signal_clicked().connect([this] {
        if (!closing_) view_.toggleFlagFilter();
    });
    viewStyleButton_ = Gtk::make_managed<Gtk::MenuButton>();
    addBooksButton_ = Gtk::make_managed<Gtk::Button>();
    addBooksButton_->set_name("add-books");
    addBooksButton_->signal_clicked().connect([this] {
        if (!closing_) view_.addBooks();
    });
    // pack_end places right to left.
    adw_header_bar_pack_end(header, libraryGtk(*addBooksButton_));
    adw_header_bar_pack_end(header, libraryGtk(*viewStyleButton_));
    adw_header_bar_pack_end(header, libraryGtk(*flagButton_));
}

void LibraryWindow::showToolbar() {
    if (closing_ || !toolbarActions_) return;
    updatingToolbar_ = true;
    collectionOptionsButton_->set_visible(false);
    settingsButton_->set_visible(false);
    for (const ToolbarItem& item : view_.toolbarContent()) {
        Gtk::Widget* widget = nullptr;
        switch (item.kind) {
            case ToolbarItem::Kind::collectionOptions:
                widget = collectionOptionsButton_;
                collectionOptionsButton_->set_icon_name(libraryIconName(item.symbol));
                collectionOptionsButton_->set_menu_model(libraryToolbarMenu(view_.collectionOptionsMenu()));
                break;
            case ToolbarItem::Kind::settings:
                widget = settingsButton_;
                settingsButton_->set_icon_name(libraryIconName(item.symbol));
                break;
            case ToolbarItem::Kind::flagFilter:
                widget = flagButton_;
                flagButton_->set_icon_name(libraryIconName(item.symbol));
                if (item.tint == ToolbarItem::Tint::orange) {
                    flagButton_->remove_css_class("quillary-tint-gray");
                    flagButton_->add_css_class("quillary-tint-orange");
                } else {
                    flagButton_->remove_css_class("quillary-tint-orange");
                    flagButton_->add_css_class("quillary-tint-gray");
                }
                gtk_accessible_update_property(GTK_ACCESSIBLE(flagButton_->gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                               item.accessibilityValue.c_str(), -1);
                break;
            case ToolbarItem::Kind::viewStyle:
                widget = viewStyleButton_;
                viewStyleButton_->set_icon_name(libraryIconName(item.symbol));
                viewStyleButton_->set_menu_model(libraryToolbarMenu(view_.viewStyleMenu()));
                break;
            case ToolbarItem::Kind::addBooks:
                widget = addBooksButton_;
                addBooksButton_->set_icon_name(libraryIconName(item.symbol));
                break;
        }
        widget->set_visible(true);
        widget->set_sensitive(item.enabled);
        widget->set_tooltip_text(item.title);
        setLibraryAccessibleLabel(*widget, item.title);
        if (!item.identifier.empty()) widget->set_name(item.identifier);
    }
    // The menus' toggles and the picker show the current values.
    const std::pair<const char*, bool> states[] = {{"show-archived", view_.showsCollectionArchive.get()},
                                                   {"always-dark", view_.galleryAlwaysDark.get()},
                                                   {"beside-list", view_.opensBesideList.get()}};
    for (const auto& [name, on] : states) {
        auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(toolbarActions_->lookup_action(name));
        if (action) action->set_state(Glib::Variant<bool>::create(on));
    }
    if (auto style = std::dynamic_pointer_cast<Gio::SimpleAction>(toolbarActions_->lookup_action("view-style"))) {
        style->set_state(Glib::Variant<Glib::ustring>::create(libraryViewStyleName(view_.currentViewStyle())));
    }
    updatingToolbar_ = false;
}

// ---- Alerts, sheets and the file picker ---------------------------------------------------------

FilePickerFactory& LibraryWindow::filePickerFactory() {
    static FilePickerFactory factory = [] { return makeNativeFilePicker(); };
    return factory;
}

void LibraryWindow::showFilePicker() {
    if (closing_) return;
    const bool presented = view_.library.isImportPresented().get();
    if (presented && !picker_) {
        picker_ = filePickerFactory()();
        if (!picker_) return;
        picker_->open(*window_, [this](PickedFiles result) {
            // Not inside the picker's own answer: it is deleted after it.
            auto* finished = picker_.release();
            Glib::signal_idle().connect_once([finished] { delete finished; });
            if (closing_) return;
            runAsJobNow(main_, [this] { view_.library.dismissImport(); });
            view_.importFilesPicked(result);
        });
    } else if (!presented && picker_) {
        picker_->close();
        picker_.reset();
    }
}

void LibraryWindow::bindPresentations() {
    library_store::LibraryStore& store = view_.library;
    // The cellular confirmation and the controller's actions come first, as their slots allow.
    if (slots_.cellularDownloadConfirmation.isFilled()) slots_.cellularDownloadConfirmation(*window_, store);
    if (slots_.collectionDetailsView.isFilled()) {
        ui::bindSheet(*window_, ui::PresentedValue::of(view_.collectionEdit),
                      // The editor brings its own header bar and follows its filling's height.
                      {ui::text("Collection"), ui::SheetOptions::contentSize, ui::SheetOptions::contentSize, true},
                      [this](std::function<void()> dismiss) -> Gtk::Widget* {
                          if (closing_ || !view_.collectionEdit.get()) return nullptr;
                          const CollectionEdit edit = *view_.collectionEdit.get();
                          CollectionEditorInput input{edit.shelf, edit.isNew, view_.library.catalog(),
                                                      [this, edit](const catalog::Shelf& edited) {
                                                          if (!closing_) view_.saveCollection(edited, edit);
                                                      }};
                          return slots_.collectionDetailsView(std::move(input), std::move(dismiss));
                      });
    }
    ui::bindAlert(*window_, ui::PresentedValue::of(view_.shelfToRemove), [this] { return view_.removeCollectionAlert(); });
    if (slots_.readingSettingsView.isFilled()) {
        // The form brings its own header bar and size.
        ui::bindSheet(*window_, ui::PresentedValue::of(view_.showsReadingSettings),
                      {ui::text("Settings"), ui::SheetOptions::contentSize, ui::SheetOptions::contentSize, true},
                      [this](std::function<void()> dismiss) -> Gtk::Widget* {
                          if (closing_) return nullptr;
                          return slots_.readingSettingsView(view_.library, std::move(dismiss));
                      });
    }
    library_store::LibraryStore* library = &store;
    Executor* main = &main_;
    ui::PresentedValue message{
        [library] { return library->errorMessage().get().has_value(); },
        [library](std::function<void()> changed) {
            return library->errorMessage().observe(
                [changed = std::move(changed)](const std::optional<std::string>&) { changed(); });
        },
        [library, main] { runAsJobNow(*main, [library] { library->dismissMessage(); }); }};
    ui::bindAlert(*window_, std::move(message), [this] { return view_.errorAlert(); });
    // Dismissed any other way than its buttons, "Add Many Books?" declines.
    ui::PresentedValue confirmation{
        [library] { return library->importConfirmation().get().has_value(); },
        [library](std::function<void()> changed) {
            return library->importConfirmation().observe(
                [changed = std::move(changed)](const std::optional<library_store::BookImportRequest>&) { changed(); });
        },
        [library, main] { runAsJobNow(*main, [library] { library->resolveImportConfirmation(false); }); }};
    ui::bindAlert(*window_, std::move(confirmation), [this] { return view_.addManyBooksAlert(); });
}

void LibraryWindow::showImportProgress() {
    if (closing_) return;
    importProgress_->set_visible(view_.importProgressText().has_value());
}

// ---- Reader hand-offs ---------------------------------------------------------------------------

void LibraryWindow::publishBookSwitching() {
    if (closing_) return;
    const std::vector<UUID>& path = view_.path.get();
    std::any value;
    if (!path.empty()) value = view_.bookSwitching(path.back());
    readerSwitching_.set(path.empty() ? std::nullopt : std::optional(view_.bookSwitching(path.back())));
    ui::FocusedValues::shared().publish(*window_, automation::bookSwitchingKey, std::move(value));
}

void LibraryWindow::registerReaderInput() {
    if (closing_ || !slots_.readerInput.isFilled()) return;
    // The menu action changes with the path: the actions are registered again when it does.
    const bool menu = view_.path.get().empty();
    if (readerInputMenu_ == menu) return;
    readerInputMenu_ = menu;
    page_turn::ControllerActions actions;
    actions.direction = catalog::ReadingDirection::leftToRight;
    actions.menu = view_.controllerMenuAction();
    // Registered again before the earlier registration ends, so the window keeps its place among
    // the screens (the earlier end leaves a later registration of the same token alone).
    readerInput_ = slots_.readerInput(readerInputToken_, std::move(actions));
}

}  // namespace quillary::shell
