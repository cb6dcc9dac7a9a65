#include "app/shell/listing/view/book_listing_widget.h"

#include <adwaita.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include <giomm/simpleaction.h>
#include <gtkmm/button.h>
#include <gtkmm/gesturezoom.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "app/shell/listing/model/book_order_sheet.h"
#include "app/shell/listing/model/delete_confirmations.h"
#include "app/shell/listing/model/listing_main_job.h"
#include "app/shell/listing/model/stack_alerts.h"
#include "app/shell/listing/view/book_order_sheet_view.h"
#include "app/shell/listing/view/cover_flow_body.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/shell/listing/view/stack_alerts_view.h"
#include "app/widgets/control_styles.h"
#include "app/widgets/filter_chip.h"
#include "app/widgets/model/cover_loading.h"
#include "app/widgets/model/stack_title.h"
#include "app/widgets/stack_title_label.h"
#include "app/widgets/tag_label.h"
#include "platform/ui/alerts.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {

namespace {

using WidgetMenuAction = MoreMenuItem::Action;

std::string listingIconName(std::string_view symbol) {
    auto name = ui::iconName(symbol);
    return name ? std::string(*name) : std::string();
}

Gtk::Image* listingSymbol(std::string_view symbol) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    if (const std::string name = listingIconName(symbol); !name.empty()) image->set_from_icon_name(name);
    return image;
}

// The action name of a filter picker.
std::string filterActionName(FilterPicker::Field field) {
    switch (field) {
        case FilterPicker::Field::tag: return "filter-tag";
        case FilterPicker::Field::kind: return "filter-kind";
        case FilterPicker::Field::length: return "filter-length";
        case FilterPicker::Field::added: return "filter-added";
        case FilterPicker::Field::opened: return "filter-opened";
        case FilterPicker::Field::rating: return "filter-rating";
    }
    return {};
}

constexpr FilterPicker::Field listingFilterFields[] = {FilterPicker::Field::tag,   FilterPicker::Field::kind,
                                                       FilterPicker::Field::length, FilterPicker::Field::added,
                                                       FilterPicker::Field::opened, FilterPicker::Field::rating};

// The position of the chosen option, as the radio action's state.
std::string chosenOptionText(const FilterPicker& picker) {
    for (std::size_t i = 0; i < picker.options.size(); ++i) {
        if (picker.options[i].chosen) return std::to_string(i);
    }
    return "0";
}

std::string sortOrderText(catalog::BookSortOrder order) {
    return std::to_string(static_cast<int>(order));
}

Glib::RefPtr<Gio::MenuItem> listingMenuItem(const std::string& title, const std::string& detailedAction) {
    return Gio::MenuItem::create(title, detailedAction);
}

}  // namespace

BookListingWidget::BookListingWidget(BookListing& listing, Gtk::Window& parent, ListingViews views)
    : Gtk::Box(Gtk::Orientation::VERTICAL), listing_(listing), views_(std::move(views)),
      presented_(std::make_shared<Presented>()) {
    set_name("book-listing");
    set_vexpand(true);
    set_hexpand(true);
    presented_->listing = &listing_;
    listing_.tagsManageable = static_cast<bool>(views_.tagManager);
    installControlStyles();

    upkeep_ = std::make_unique<SelectionUpkeep>(listing_);
    buildMoreMenu();
    buildContent();
    bindSheets(parent);

    // The pinch, together with the content's own gestures.
    pinch_ = Gtk::GestureZoom::create();
    pinch_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    pinch_->signal_scale_changed().connect([this](double scale) {
        pinchScale_ = scale;
        listing_.magnifyThumbnails(scale);
        showBody();
        showBookshelf();
    });
    pinch_->signal_end().connect([this](Gdk::EventSequence*) {
        listing_.commitMagnification(pinchScale_);
        pinchScale_ = 1;
        showBody();
        showBookshelf();
    });
    add_controller(pinch_);

    // Leaving the screen (before the widget or its listing goes) closes the open menus.
    signal_unmap().connect([this] {
        selectionActions_->popdown();
        listingBody_->closeMenus();
    });

    changesSubscription_ = listing_.changes.observe([this](const std::uint64_t&) {
        refresh();
        presented_->changes.set(presented_->changes.get() + 1);
    });
    // New covers were made: the cells draw them.
    coverSubscription_ = listing_.library().coverGeneration().observe([this](const std::int64_t&) { showBody(); });
    // A book reaching or leaving this device: its cell is made anew.
    availabilitySubscription_ =
        listing_.library().unavailableBookIDs().observe([this](const std::set<UUID>&) { listingBody_->updateCells(); });
    listing_.coveredChanged();  // once when first shown
    refresh();
}

BookListingWidget::~BookListingWidget() {
    // No item chosen from a menu runs after the widget (the menus closed when it left the screen).
    alive_.reset();
    changesSubscription_.reset();
    availabilitySubscription_.reset();
    upkeep_.reset();
    // Sheets still open close now; later dismissals reach no listing.
    presented_->listing = nullptr;
    presented_->changes.set(presented_->changes.get() + 1);
}

// ---- The "More" menu ----------------------------------------------------------------------------

void BookListingWidget::buildMoreMenu() {
    moreButton_ = Gtk::make_managed<Gtk::MenuButton>();
    moreButton_->set_name("more-menu");
    moreButton_->set_icon_name(listingIconName("ellipsis.circle"));
    moreButton_->set_tooltip_text(ui::text("More"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(moreButton_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("More").c_str(), -1);
    moreMenu_ = Gio::Menu::create();
    moreButton_->set_menu_model(moreMenu_);

    actions_ = Gio::SimpleActionGroup::create();
    auto simple = [this](const char* name, std::function<void()> run) {
        actions_->add_action(name, [this, run = std::move(run)] {
            run();
            listing_.viewStateChanged();
        });
    };
    simple("select-books", [this] { listing_.startSelecting(); });
    simple("manage-tags", [this] { listing_.managingTags = true; });
    simple("reorder-books", [this] { listing_.showReorderSheet(); });
    simple("rename-stack", [this] {
        if (listing_.stackID) listing_.beginRenamingStack(*listing_.stackID);
    });
    simple("unstack-books", [this] { runAsListingJob(listing_.library(), [this] { listing_.unstackOpenStack(); }); });
    simple("download-all", [this] { listing_.downloadAllAction(); });
    simple("settings", [this] {
        if (listing_.showSettings) listing_.showSettings();
    });
    simple("new-collection-from-filter", [this] { listing_.newCollectionFromFilter(); });
    simple("clear-filters", [this] { listing_.clearFilters(); });

    auto toggle = [this](const char* name, std::function<void()> run) {
        actions_->add_action_bool(name, [this, run = std::move(run)] {
            if (updatingActions_) return;
            run();
            listing_.viewStateChanged();
        });
    };
    toggle("group-by-tag", [this] { listing_.groupsByTag = !listing_.groupsByTag.get(); });
    toggle("bookshelf-background", [this] { listing_.showsBookshelf = !listing_.showsBookshelf.get(); });
    toggle("spacious-rows", [this] { listing_.spaciousRows = !listing_.spaciousRows.get(); });
    toggle("unfinished-only", [this] { listing_.setUnfinishedOnly(!listing_.filter.unfinishedOnly); });

    actions_->add_action_radio_string(
        "sort-order",
        [this](const Glib::ustring& chosen) {
            for (const auto& option : BookListing::sortOrderOptions()) {
                const auto& order = option.first;  // not a structured binding: clang 14 cannot capture those
                if (sortOrderText(order) == chosen.raw()) {
                    runAsListingJob(listing_.library(), [&] { listing_.sortOrderBindingSet(order); });
                }
            }
            listing_.viewStateChanged();
        },
        sortOrderText(listing_.sortOrder()));
    for (FilterPicker::Field field : listingFilterFields) {
        actions_->add_action_radio_string(
            filterActionName(field),
            [this, field](const Glib::ustring& chosen) {
                const FilterMenu menu = listing_.filterMenuContent();
                const FilterPicker& picker = menu.picker(field);
                const std::size_t index = std::stoul(chosen.raw());
                if (index < picker.options.size()) listing_.chooseFilterOption(field, picker.options[index].value);
            },
            "0");
    }
    moreButton_->insert_action_group("listing", actions_);
    // The menu is made from the listing as it is when it opens.
    moreButton_->set_create_popup_func([this] { rebuildMoreMenu(); });
}

void BookListingWidget::rebuildMoreMenu() {
    const MoreMenu menu = listing_.moreMenu();
    // A new model, and so a new popover, each time: a popover menu keeps the pages of the
    // submenus removed from its model, and items added again under the same names would clash.
    moreMenu_ = Gio::Menu::create();
    auto enable = [this](const char* name, bool enabled) {
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(name))) {
            action->set_enabled(enabled);
        }
    };
    for (const MoreMenuItem& item : menu.items) {
        switch (item.action) {
            case WidgetMenuAction::selectBooks: moreMenu_->append(item.title, "listing.select-books"); break;
            case WidgetMenuAction::groupByTag: moreMenu_->append(item.title, "listing.group-by-tag"); break;
            case WidgetMenuAction::filter: {
                const FilterMenu filters = listing_.filterMenuContent();
                auto submenu = Gio::Menu::create();
                auto pickers = Gio::Menu::create();
                for (const FilterPicker& picker : filters.pickers) {
                    auto options = Gio::Menu::create();
                    for (std::size_t i = 0; i < picker.options.size(); ++i) {
                        options->append_item(listingMenuItem(
                            picker.options[i].title,
                            "listing." + filterActionName(picker.field) + "::" + std::to_string(i)));
                    }
                    pickers->append_submenu(picker.title, options);
                    enable(filterActionName(picker.field).c_str(), picker.enabled);
                }
                pickers->append(ui::text("Unfinished Only"), "listing.unfinished-only");
                submenu->append_section(pickers);
                if (filters.offersNewCollection) {
                    auto creating = Gio::Menu::create();
                    creating->append(ui::text("New Collection from Filter…"), "listing.new-collection-from-filter");
                    if (filters.offersClearFilters) creating->append(ui::text("Clear Filters"), "listing.clear-filters");
                    submenu->append_section(creating);
                }
                enable("new-collection-from-filter", filters.newCollectionEnabled);
                moreMenu_->append_submenu(item.title, submenu);
                break;
            }
            case WidgetMenuAction::manageTags: moreMenu_->append(item.title, "listing.manage-tags"); break;
            case WidgetMenuAction::bookshelfBackground: moreMenu_->append(item.title, "listing.bookshelf-background"); break;
            case WidgetMenuAction::spaciousRows: moreMenu_->append(item.title, "listing.spacious-rows"); break;
            case WidgetMenuAction::sortOrder: {
                auto orders = Gio::Menu::create();
                for (const auto& [order, title] : BookListing::sortOrderOptions()) {
                    orders->append(ui::text(title.c_str()), "listing.sort-order::" + sortOrderText(order));
                }
                moreMenu_->append_submenu(item.title, orders);
                break;
            }
            case WidgetMenuAction::reorderBooks:
                moreMenu_->append(item.title, "listing.reorder-books");
                enable("reorder-books", item.enabled);
                break;
            case WidgetMenuAction::renameStack: moreMenu_->append(item.title, "listing.rename-stack"); break;
            case WidgetMenuAction::unstackBooks: moreMenu_->append(item.title, "listing.unstack-books"); break;
            case WidgetMenuAction::downloadAll:
                moreMenu_->append(item.title, "listing.download-all");
                enable("download-all", item.enabled);
                break;
            case WidgetMenuAction::settings: moreMenu_->append(item.title, "listing.settings"); break;
        }
    }
    moreButton_->set_menu_model(moreMenu_);
    syncActionStates();
}

void BookListingWidget::syncActionStates() {
    updatingActions_ = true;
    auto state = [this](const std::string& name, Glib::VariantBase value) {
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(name))) {
            action->set_state(value);
        }
    };
    state("group-by-tag", Glib::Variant<bool>::create(listing_.groupsByTag.get()));
    state("bookshelf-background", Glib::Variant<bool>::create(listing_.showsBookshelf.get()));
    state("spacious-rows", Glib::Variant<bool>::create(listing_.spaciousRows.get()));
    state("unfinished-only", Glib::Variant<bool>::create(listing_.filter.unfinishedOnly));
    state("sort-order", Glib::Variant<Glib::ustring>::create(sortOrderText(listing_.sortOrder())));
    const FilterMenu filters = listing_.filterMenuContent();
    for (const FilterPicker& picker : filters.pickers) {
        state(filterActionName(picker.field), Glib::Variant<Glib::ustring>::create(chosenOptionText(picker)));
    }
    updatingActions_ = false;
}

// ---- The content --------------------------------------------------------------------------------

void BookListingWidget::buildContent() {
    overlay_ = Gtk::make_managed<Gtk::Overlay>();
    overlay_->set_vexpand(true);
    background_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    background_->set_name("bookshelf-background");
    overlay_->set_child(*background_);
    content_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    content_->set_name("listing-content");
    overlay_->add_overlay(*content_);
    overlay_->set_measure_overlay(*content_, true);
    append(*overlay_);

    // 1. The open-stack header.
    stackHeader_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    stackHeader_->set_name("open-stack-header");
    for (auto margin : {&Gtk::Widget::set_margin_start, &Gtk::Widget::set_margin_end, &Gtk::Widget::set_margin_top,
                        &Gtk::Widget::set_margin_bottom}) {
        (stackHeader_->*margin)(8);
    }
    auto* back = Gtk::make_managed<Gtk::Button>();
    back->set_name("back-to-books");
    auto* backContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    backContent->append(*listingSymbol("chevron.backward"));
    backContent->append(*Gtk::make_managed<Gtk::Label>(ui::text("Back to Books")));
    back->set_child(*backContent);
    back->add_css_class("flat");
    back->signal_clicked().connect([this] {
        listing_.backToBooks();
        listing_.viewStateChanged();
    });
    stackHeader_->append(*back);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    stackHeader_->append(*spacer);
    auto* rename = Gtk::make_managed<Gtk::Button>();
    rename->set_name("rename-stack");
    rename->add_css_class("flat");
    stackTitle_ = Gtk::make_managed<Gtk::Label>();
    stackTitle_->set_ellipsize(Pango::EllipsizeMode::END);
    rename->set_child(*stackTitle_);
    rename->set_tooltip_text(ui::text("Rename Stack"));
    rename->signal_clicked().connect([this] {
        if (listing_.stackID) listing_.beginRenamingStack(*listing_.stackID);
        listing_.viewStateChanged();
    });
    stackHeader_->append(*rename);
    content_->append(*stackHeader_);

    // 2. The rule banner.
    ruleBanner_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    ruleBanner_->set_name("rule-banner");
    ruleBanner_->set_margin_start(24);
    ruleBanner_->set_margin_end(24);
    ruleBanner_->set_margin_top(8);
    ruleBanner_->set_margin_bottom(8);
    ruleSymbol_ = Gtk::make_managed<Gtk::Image>();
    ruleSymbol_->add_css_class("dim-label");
    ruleSymbol_->set_valign(Gtk::Align::CENTER);
    ruleBanner_->append(*ruleSymbol_);
    ruleSummary_ = Gtk::make_managed<Gtk::Label>();
    ruleSummary_->set_name("rule-summary");
    ruleSummary_->add_css_class("dim-label");
    ruleSummary_->set_wrap(true);
    ruleSummary_->set_lines(2);
    ruleSummary_->set_ellipsize(Pango::EllipsizeMode::END);
    ruleSummary_->set_xalign(0);
    ruleSummary_->set_hexpand(true);
    ruleSummary_->set_margin_end(8);
    ruleBanner_->append(*ruleSummary_);
    auto* edit = Gtk::make_managed<Gtk::Button>(ui::text("Edit Conditions"));
    edit->set_name("edit-conditions");
    edit->add_css_class("flat");
    edit->set_valign(Gtk::Align::CENTER);
    edit->signal_clicked().connect([this] { listing_.editCollectionRules(); });
    ruleBanner_->append(*edit);
    content_->append(*ruleBanner_);

    // 3. The chips bar.
    chipsBar_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    chipsBar_->set_name("filter-chips-bar");
    // Scrollable sideways, without indicators.
    chipsBar_->set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    chips_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    chips_->set_margin_start(24);
    chips_->set_margin_end(24);
    chips_->set_margin_top(8);
    chips_->set_margin_bottom(8);
    chips_->set_valign(Gtk::Align::CENTER);
    chipsBar_->set_child(*chips_);
    content_->append(*chipsBar_);

    // 4. "Archived Books".
    archivedCaption_ = Gtk::make_managed<Gtk::Label>(ui::text("Archived Books"));
    archivedCaption_->set_name("archived-caption");
    archivedCaption_->add_css_class("dim-label");
    archivedCaption_->set_margin_top(8);
    content_->append(*archivedCaption_);

    // 5. The entries or the empty state.
    body_ = Gtk::make_managed<Gtk::Stack>();
    body_->set_name("listing-body");
    body_->set_vexpand(true);
    entries_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    entries_->set_name("listing-entries");
    entries_->set_vexpand(true);
    // The grid and the list: the scrolling body, which makes widgets only for the rows on screen.
    listingBody_ = Gtk::make_managed<ListingBody>(listing_, workerCoverSource(listing_.library().worker()),
                                                  listing_.library().mainExecutor());
    listingBody_->set_vexpand(true);
    listingBody_->coverSpace = listing_.coverSpace;
    listingBody_->menuViews = entryMenuViews();
    listingBody_->openBook = [this](const BookEntry& entry) {
        if (listing_.open && !entry.books.empty()) listing_.open(entry.books.front().id);
    };
    entries_->append(*listingBody_);
    // The flow: the gallery and the caption of the centred entry.
    flowBody_ = Gtk::make_managed<CoverFlowBody>(listing_, views_.coverFlow);
    flowBody_->menuViews = entryMenuViews();
    entries_->append(*flowBody_);
    body_->add(*entries_, "entries");

    GtkWidget* page = adw_status_page_new();
    emptyPage_ = Glib::wrap(page);
    emptyPage_->set_name("listing-empty");
    emptyButton_ = Gtk::make_managed<Gtk::Button>();
    emptyButton_->set_halign(Gtk::Align::CENTER);
    emptyButton_->signal_clicked().connect([this] {
        switch (listing_.emptyActions()) {
            case EmptyAction::addBooks: listing_.addBooksAction(); break;
            case EmptyAction::clearFilters: listing_.clearFilters(); break;
            case EmptyAction::none: break;
        }
    });
    adw_status_page_set_child(ADW_STATUS_PAGE(page), GTK_WIDGET(emptyButton_->gobj()));
    body_->add(*emptyPage_, "empty");
    content_->append(*body_);

    // 6. The selection bar, shown while selecting.
    buildSelectionBar();
    content_->append(*selectionBar_);
}

// ---- The selection bar --------------------------------------------------------------------------

EntryMenuViews BookListingWidget::entryMenuViews() const {
    EntryMenuViews views;
    views.bookDetails = static_cast<bool>(views_.bookDetails);
    views.manageTags = static_cast<bool>(views_.tagManager);
    views.download = static_cast<bool>(views_.downloadButton);
    views.share = static_cast<bool>(views_.shareButton);
    return views;
}

void BookListingWidget::buildSelectionBar() {
    static bool styled = false;
    ui::installDisplayStyle(styled,
                            ".listing-selection-bar { background-color: @headerbar_bg_color;"
                            " border-top: 1px solid alpha(currentColor, 0.12); padding: 6px 12px; }");
    selectionBar_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    selectionBar_->set_name("selection-bar");
    selectionBar_->add_css_class("listing-selection-bar");
    selectionBar_->set_visible(false);

    selectAll_ = Gtk::make_managed<Gtk::Button>();
    selectAll_->set_name("select-all");
    selectAll_->add_css_class("flat");
    selectAll_->signal_clicked().connect([this] { toggleSelectAll(listing_); });
    selectionBar_->append(*selectAll_);

    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    selectionBar_->append(*space);

    selectionCount_ = Gtk::make_managed<Gtk::Label>();
    selectionCount_->set_name("selection-count");
    selectionCount_->add_css_class("caption");
    selectionCount_->add_css_class("numeric");
    selectionBar_->append(*selectionCount_);

    selectionActions_ = Gtk::make_managed<Gtk::MenuButton>();
    selectionActions_->set_name("selection-actions");
    auto* actionsContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    actionsContent->append(*listingSymbol("ellipsis.circle"));
    selectionActionsLabel_ = Gtk::make_managed<Gtk::Label>();
    actionsContent->append(*selectionActionsLabel_);
    selectionActions_->set_child(*actionsContent);
    selectionActions_->set_direction(Gtk::ArrowType::UP);
    // The menu is made from the listing as it is when it opens.
    selectionActions_->set_create_popup_func([this] { rebuildSelectionActions(); });
    selectionBar_->append(*selectionActions_);

    selectionDone_ = Gtk::make_managed<Gtk::Button>();
    selectionDone_->set_name("selection-done");
    selectionDone_->add_css_class("suggested-action");
    selectionDone_->signal_clicked().connect([this] { endSelection(listing_); });
    selectionBar_->append(*selectionDone_);
}

void BookListingWidget::rebuildSelectionActions() {
    if (!selectionMenuModel_) selectionMenuModel_ = Gio::Menu::create();
    selectionMenu_ = renderListingMenu(shell::selectionActionsMenu(listing_, entryMenuViews()), selectionMenuModel_,
                                       listing_.library().mainExecutor(), alive_);
    selectionActions_->insert_action_group(listingMenuActionGroup, selectionMenu_->actions);
    if (!selectionActions_->get_menu_model()) selectionActions_->set_menu_model(selectionMenuModel_);
}

void BookListingWidget::showSelectionBar() {
    selectionBar_->set_visible(listing_.selecting);
    if (!listing_.selecting) {
        selectionActions_->popdown();
        return;
    }
    const SelectionBar bar = shell::selectionBar(listing_);
    selectAll_->set_label(bar.selectAllTitle);
    ui::setPlainText(*selectionCount_, bar.count);
    ui::setPlainText(*selectionActionsLabel_, bar.actionsLabel.title);
    selectionActions_->set_tooltip_text(bar.actionsLabel.title);
    if (!bar.actionsEnabled) selectionActions_->popdown();
    selectionActions_->set_sensitive(bar.actionsEnabled);
    selectionDone_->set_label(bar.doneTitle);
}

void BookListingWidget::refresh() {
    // The selection first keeps to what is listed now (the window's inputs may have changed).
    if (upkeep_) upkeep_->run();
    showStackHeader();
    showRuleBanner();
    showChips();
    archivedCaption_->set_visible(listing_.archived);
    showBody();
    showBookshelf();
    showSelectionBar();
    syncActionStates();
}

void BookListingWidget::inputsChanged(bool coveredBefore) {
    if (listing_.covered != coveredBefore) listing_.coveredChanged();
    refresh();
}

void BookListingWidget::showStackHeader() {
    const StackHeader header = listing_.stackHeader();
    stackHeader_->set_visible(header.rename.has_value());
    if (header.rename) {
        applyStackTitle(stackTitle(header.rename->label.name, header.rename->label.namedByDefault), *stackTitle_);
    }
}

void BookListingWidget::showRuleBanner() {
    const std::optional<RuleBanner> banner = listing_.ruleBanner();
    ruleBanner_->set_visible(banner.has_value());
    if (!banner) return;
    ruleSymbol_->set_from_icon_name(listingIconName(banner->symbol));
    ui::setPlainText(*ruleSummary_, banner->summary);
}

void BookListingWidget::showChips() {
    const bool active = listing_.filtersActive();
    chipsBar_->set_visible(active);
    std::vector<FilterChipValue> chips = active ? listing_.filterChips() : std::vector<FilterChipValue>{};
    if (chips == shownChips_) return;
    while (Gtk::Widget* child = chips_->get_first_child()) chips_->remove(*child);
    for (const FilterChipValue& chip : chips) {
        Gtk::Widget* content = nullptr;
        if (chip.tag) {
            content = Gtk::make_managed<library_views::TagLabel>(*chip.tag);
        } else {
            auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
            box->append(*listingSymbol(chip.symbol));
            auto* label = Gtk::make_managed<Gtk::Label>();
            ui::setPlainText(*label, chip.title);
            box->append(*label);
            content = box;
        }
        const FilterChipValue::Kind kind = chip.kind;
        auto* made = Gtk::make_managed<FilterChip>(*content, [this, kind] { listing_.removeFilterChip(kind); });
        made->set_name("filter-chip");
        chips_->append(*made);
    }
    shownChips_ = std::move(chips);
}

void BookListingWidget::showBody() {
    const Listing& listed = listing_.listing();
    if (listed.entries.empty()) {
        flowBody_->clear();
        showEmptyState();
        body_->set_visible_child("empty");
    } else {
        showEntries();
        body_->set_visible_child("entries");
    }
}

void BookListingWidget::showEntries() {
    const bool flow = listing_.showsCovers && listing_.flowsCovers;
    flowBody_->set_visible(flow);
    listingBody_->set_visible(!flow);
    if (flow) {
        flowBody_->refresh();
    } else {
        // No gallery while hidden.
        flowBody_->clear();
        showListingBody();
    }
}

void BookListingWidget::showListingBody() {
    listingBody_->spaciousRows = listing_.spaciousRows;
    listingBody_->showsTags = listing_.showsTags;
    listingBody_->coverGeneration = listing_.library().coverGeneration().get();
    listingBody_->refresh();
}

void BookListingWidget::showEmptyState() {
    auto* page = ADW_STATUS_PAGE(emptyPage_->gobj());
    const EmptyTitle title = listing_.emptyTitle();
    adw_status_page_set_title(page, title.title.c_str());
    adw_status_page_set_icon_name(page, listingIconName(title.symbol).c_str());
    adw_status_page_set_description(page, listing_.emptyDescription().c_str());
    emptyButton_->remove_css_class("suggested-action");
    emptyButton_->remove_css_class("pill");
    switch (listing_.emptyActions()) {
        case EmptyAction::addBooks:
            emptyButton_->set_label(ui::text("Add Books…"));
            emptyButton_->set_name("add-books");
            // The bordered prominent style.
            emptyButton_->add_css_class("suggested-action");
            emptyButton_->add_css_class("pill");
            emptyButton_->set_visible(true);
            break;
        case EmptyAction::clearFilters:
            emptyButton_->set_label(ui::text("Clear Filters"));
            emptyButton_->set_name("clear-filters");
            emptyButton_->set_visible(true);
            break;
        case EmptyAction::none:
            emptyButton_->set_name("no-action");
            emptyButton_->set_visible(false);
            break;
    }
}

void BookListingWidget::showBookshelf() {
    const bool wanted = listing_.bookshelfCoverWidth().has_value() && views_.bookshelfWall;
    if (wanted && !bookshelf_) {
        bookshelf_ = views_.bookshelfWall();
        if (bookshelf_) {
            bookshelf_->set_vexpand(true);
            bookshelf_->set_hexpand(true);
            background_->append(*bookshelf_);
        }
    } else if (!wanted && bookshelf_) {
        background_->remove(*bookshelf_);
        bookshelf_ = nullptr;
    }
}

// ---- Sheets -------------------------------------------------------------------------------------

void BookListingWidget::bindSheets(Gtk::Window& parent) {
    std::weak_ptr<Presented> weak = presented_;
    auto presentedValue = [weak](std::function<bool(BookListing&)> isShown, std::function<void(BookListing&)> clear) {
        return ui::PresentedValue{
            [weak, isShown] {
                auto shared = weak.lock();
                return shared && shared->listing && isShown(*shared->listing);
            },
            [weak](std::function<void()> changed) -> Subscription {
                auto shared = weak.lock();
                if (!shared) return Subscription();
                return shared->changes.observe([changed](const std::uint64_t&) { changed(); });
            },
            [weak, clear] {
                auto shared = weak.lock();
                if (!shared || !shared->listing) return;
                clear(*shared->listing);
                shared->listing->viewStateChanged();
            }};
    };

    // In the screen's order: tags, new collection, collection settings, "Rename Stack", book
    // details, the manual order, "Delete Permanently?" and "Remove Download?".
    if (views_.tagManager) {
        ui::bindSheet(parent,
                      presentedValue([](BookListing& l) { return l.managingTags; },
                                     [](BookListing& l) { l.managingTags = false; }),
                      // The manager brings its own header bar ("New Tag", "Tags", "Done").
                      ui::SheetOptions{ui::text("Tags"), 480, 480, true},
                      [this](std::function<void()> dismiss) {
                          return views_.tagManager(listing_.library(), std::move(dismiss));
                      });
    }
    if (views_.collectionEditor) {
        ui::bindSheet(parent,
                      presentedValue([](BookListing& l) { return l.newCollection.has_value(); },
                                     [](BookListing& l) { l.newCollection.reset(); }),
                      ui::SheetOptions{ui::text("New Collection"), 520, 560},
                      [this](std::function<void()> dismiss) {
                          const NewCollection made = *listing_.newCollection;
                          library_store::LibraryStore& store = listing_.library();
                          return views_.collectionEditor(
                              made.shelf, true, store.catalog(),
                              [&store, ids = made.bookIDs](const catalog::Shelf& edited) {
                                  runAsListingJob(store, [&] { store.saveShelf(edited, ids); });
                              },
                              std::move(dismiss));
                      });
        ui::bindSheet(parent,
                      presentedValue([](BookListing& l) { return l.editingRules.has_value(); },
                                     [](BookListing& l) { l.editingRules.reset(); }),
                      ui::SheetOptions{ui::text("Collection Settings"), 520, 560},
                      [this](std::function<void()> dismiss) {
                          library_store::LibraryStore& store = listing_.library();
                          return views_.collectionEditor(
                              *listing_.editingRules, false, store.catalog(),
                              [&store](const catalog::Shelf& edited) {
                                  runAsListingJob(store, [&] { BookListing::saveEditedCollection(store, edited); });
                              },
                              std::move(dismiss));
                      });
    }
    ui::bindAlert(parent,
                  presentedValue([](BookListing& l) { return l.renamingStack.has_value(); },
                                 [](BookListing& l) { l.renamingStack.reset(); }),
                  [this] { return renameStackAlertWithField(listing_); });
    if (views_.bookDetails) {
        ui::bindSheet(parent,
                      presentedValue([](BookListing& l) { return l.editing.has_value(); },
                                     [](BookListing& l) { l.editing.reset(); }),
                      ui::SheetOptions{ui::text("Book Details"), 480, 720, true},
                      [this](std::function<void()> dismiss) {
                          return views_.bookDetails(*listing_.editing, listing_.library(), std::move(dismiss));
                      });
    }
    ui::bindSheet(parent,
                  presentedValue([](BookListing& l) { return l.showsOrder; }, [](BookListing& l) { l.showsOrder = false; }),
                  ui::SheetOptions{ui::text("Reorder Books"), bookOrderSheetMinimumWidth, 480, true},
                  [this](std::function<void()> dismiss) { return reorderSheet(listing_, std::move(dismiss)); });
    ui::bindAlert(parent,
                  presentedValue([](BookListing& l) { return !l.deleting.empty(); }, [](BookListing& l) { l.deleting.clear(); }),
                  [this] { return deleteAlert(listing_); });
    ui::bindAlert(parent,
                  presentedValue([](BookListing& l) { return l.removingDownload.has_value(); },
                                 [](BookListing& l) { l.removingDownload.reset(); }),
                  [this] { return removeDownloadAlert(listing_); });
}

const ListingViews* listingViewsAbove(Gtk::Widget& widget) {
    for (Gtk::Widget* above = &widget; above; above = above->get_parent()) {
        if (auto* listing = dynamic_cast<BookListingWidget*>(above)) return &listing->views();
    }
    return nullptr;
}

}  // namespace quillary::shell
