#include "app/reader/widgets/page_browser_view.h"

#include <adwaita.h>

#include <algorithm>
#include <cmath>

#include "app/reader/common/view/page_preview_view.h"
#include "app/reader/widgets/reader_contents_view.h"
#include "app/web_reader/book_search_views.h"
#include "base/async/job_now.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::reader {

namespace {

constexpr int inset = 12;     // the standard inset around the sheet's parts
constexpr int cellInset = 6;  // around a cell's thumbnail, number and chapter

void installBrowserStyle() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(
        "button.page-cell { padding: 6px; border-radius: 8px; background: none; box-shadow: none; }"
        "button.page-cell.current { background-color: alpha(@accent_bg_color, 0.15); }"
        "button.page-cell.hidden-page .page-cell-thumbnail { opacity: 0.3; }"
        ".page-browser-bar { padding: 12px; margin: 12px; border-radius: 12px;"
        " background-color: alpha(@window_bg_color, 0.92); box-shadow: 0 1px 4px alpha(black, 0.2); }"
        "gridview.page-browser-grid, gridview.page-browser-grid > child { background: none; padding: 0; }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::string icon(const char* symbol) { return std::string(ui::iconName(symbol).value_or("")); }

GtkWidget* statusPage(const std::string& title, const char* symbol, const std::string& description) {
    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon(symbol).c_str());
    adw_status_page_set_description(ADW_STATUS_PAGE(page), description.c_str());
    gtk_widget_set_vexpand(page, true);
    return page;
}

Gtk::Widget* descendantNamed(Gtk::Widget& root, const char* name) {
    if (root.get_name() == name) return &root;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (Gtk::Widget* found = descendantNamed(*child, name)) return found;
    return nullptr;
}

}  // namespace

// ---- A cell -----------------------------------------------------------------------------------

PageCellView::PageCellView(PageBrowser& browser, std::shared_ptr<PageCellShared> shared)
    : browser_(browser),
      shared_(std::move(shared)),
      box_(Gtk::Orientation::VERTICAL, 4),
      numberRow_(Gtk::Orientation::HORIZONTAL, 4) {
    shared_->cells.push_back(this);
    // At dispose, before GTK checks for children left and before the wrapper goes.
    signal_destroy().connect([this] { leave(); });
    set_name("pageCell");
    set_has_frame(false);
    add_css_class("page-cell");
    set_valign(Gtk::Align::START);
    set_halign(Gtk::Align::CENTER);
    // The rows stand 20 points apart.
    set_margin_bottom(static_cast<int>(PageBrowser::rowSpacing));

    // The thumbnail's place, kept at its size; the thumbnail itself comes when the cell nears the view.
    thumbnail_.set_child(placeholder_);
    hiddenMark_.set_from_icon_name(icon("eye.slash"));
    hiddenMark_.set_pixel_size(28);
    hiddenMark_.add_css_class("dim-label");
    hiddenMark_.set_halign(Gtk::Align::CENTER);
    hiddenMark_.set_valign(Gtk::Align::CENTER);
    hiddenMark_.set_can_target(false);
    thumbnail_.add_overlay(hiddenMark_);
    box_.append(thumbnail_);

    number_.add_css_class("caption");
    number_.add_css_class("numeric");
    bookmark_.set_from_icon_name(icon("bookmark.fill"));
    bookmark_.set_pixel_size(12);
    numberRow_.set_halign(Gtk::Align::CENTER);
    numberRow_.append(number_);
    numberRow_.append(bookmark_);
    box_.append(numberRow_);
    chapter_.add_css_class("caption");
    chapter_.add_css_class("dim-label");
    chapter_.set_wrap(true);
    chapter_.set_lines(2);
    chapter_.set_ellipsize(Pango::EllipsizeMode::END);
    chapter_.set_justify(Gtk::Justification::CENTER);
    box_.append(chapter_);
    set_child(box_);

    signal_clicked().connect([this] {
        if (!page_) return;
        const std::int64_t page = *page_;
        // Not inside the cell's own signal: a choice closes the sheet, a hiding redraws the grid.
        PageBrowser* browser = &browser_;
        shared_->main.enqueue(Job::function([browser, page, alive = shared_->alive] {
            if (*alive) browser->clickCell(page);
        }));
    });

    actions_ = Gio::SimpleActionGroup::create();
    toggleHidden_ = Gio::SimpleAction::create("toggle-hidden");
    toggleHidden_->signal_activate().connect([this](const Glib::VariantBase&) {
        if (page_) runAsJobNow(shared_->main, [&] { browser_.chooseCellMenu(*page_); });
    });
    actions_->add_action(toggleHidden_);
    insert_action_group("cell", actions_);
    auto secondary = Gtk::GestureClick::create();
    secondary->set_button(GDK_BUTTON_SECONDARY);
    secondary->signal_pressed().connect([this](int, double, double) { openMenu(); });
    add_controller(secondary);
}

PageCellView::~PageCellView() { leave(); }

void PageCellView::leave() {
    std::erase(shared_->cells, this);
    if (menu_) menu_->unparent();
    menu_ = nullptr;
}

PagePreview* PageCellView::preview() { return preview_ ? &preview_->model() : nullptr; }

void PageCellView::setNearView(bool near) {
    if (near && !preview_) {
        preview_ = Gtk::make_managed<PagePreviewView>(shared_->source, shared_->main);
        preview_->add_css_class("page-cell-thumbnail");
        ++shared_->previewsMade;
        thumbnail_.set_child(*preview_);
        refresh();
    }
    // Out of the view, unmapped: its load is cancelled, and comes back from the cache when it returns.
    if (preview_ && preview_->get_visible() != near) preview_->set_visible(near);
    nearView_ = near;
}

void PageCellView::bind(std::int64_t page) {
    page_ = page;
    refresh();
}

void PageCellView::unbind() { page_.reset(); }

void PageCellView::refresh() {
    if (!page_) return;
    cell_ = browser_.cell(*page_);
    menuItem_ = browser_.cellMenu(*page_);
    const double column = browser_.columnWidth();
    const int width = std::max(1, static_cast<int>(std::lround(column)) - 2 * cellInset);
    const int height = static_cast<int>(std::lround(width / PagePreview::aspectRatio));
    thumbnail_.set_size_request(width, height);
    if (preview_) {
        preview_->set_size_request(width, height);
        PagePreview::Values values;
        const catalog::Book* live = browser_.liveBook();
        values.book = live ? *live : browser_.inputs().book;
        values.index = *page_;
        values.typography = browser_.previewTypography();
        values.maxPixel = browser_.previewPixels();
        preview_->update(std::move(values));
    }

    hiddenMark_.set_visible(cell_.hidden);
    if (cell_.hidden) {
        add_css_class("hidden-page");
    } else {
        remove_css_class("hidden-page");
    }
    if (cell_.current) {
        add_css_class("current");
    } else {
        remove_css_class("current");
    }
    number_.set_text(cell_.number);
    if (cell_.hidden) {
        numberRow_.add_css_class("dim-label");
    } else {
        numberRow_.remove_css_class("dim-label");
    }
    bookmark_.set_visible(cell_.bookmarked);
    chapter_.set_visible(cell_.chapterTitle.has_value());
    chapter_.set_max_width_chars(std::max(4, width / 7));
    if (cell_.chapterTitle) ui::setPlainText(chapter_, *cell_.chapterTitle);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::format(ui::text("Page %lld"), {*page_ + 1}).c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, cell_.accessibilityValue.c_str(), -1);
    toggleHidden_->set_enabled(menuItem_ && menuItem_->enabled);
}

void PageCellView::openMenu() {
    if (!page_ || !menuItem_) return;
    auto menu = Gio::Menu::create();
    auto item = Gio::MenuItem::create(menuItem_->title, "cell.toggle-hidden");
    item->set_icon(Gio::ThemedIcon::create(icon(menuItem_->symbol.c_str())));
    menu->append_item(item);
    if (!menu_) {
        menu_ = Gtk::make_managed<Gtk::PopoverMenu>(menu);
        menu_->set_name("pageCellMenu");
        menu_->set_parent(*this);
        menu_->set_has_arrow(false);
    } else {
        menu_->set_menu_model(menu);
    }
    menu_->popup();
}

// ---- The sheet --------------------------------------------------------------------------------

PageBrowserView::PageBrowserView(std::unique_ptr<PageBrowser> model, std::function<void()> dismiss)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(std::move(model)),
      dismiss_(std::move(dismiss)),
      main_(model_->library().mainExecutor()),
      hidingBar_(Gtk::Orientation::HORIZONTAL, 12) {
    installBrowserStyle();
    set_name("pageBrowser");
    set_size_request(600, 500);

    // The header bar: "Hide Pages" at the start, "Done" at the end.
    GtkWidget* header = adw_header_bar_new();
    header_ = Glib::wrap(header);
    header_->set_name("pageBrowserHeader");
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header),
                                    adw_window_title_new(ui::text("Page Navigation").c_str(), ""));
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), false);
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), false);
    if (model_->offersHiding()) {
        hideToggle_ = Gtk::make_managed<Gtk::ToggleButton>();
        hideToggle_->set_name("pageBrowserHidePages");
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(icon("eye.slash"));
        content->append(*image);
        content->append(*Gtk::make_managed<Gtk::Label>(ui::text("Hide Pages")));
        hideToggle_->set_child(*content);
        hideToggle_->signal_toggled().connect([this] {
            if (!refreshing_) model_->setHiding(hideToggle_->get_active());
        });
        adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(hideToggle_->gobj()));
    }
    auto* done = Gtk::make_managed<Gtk::Button>(ui::text("Done"));
    done->set_name("pageBrowserDone");
    done->add_css_class("suggested-action");
    done->signal_clicked().connect([this] {
        // Not inside the button's signal: the sheet goes with it.
        main_.enqueue(Job::function([dismiss = dismiss_, alive = alive_] {
            if (*alive && dismiss) dismiss();
        }));
    });
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(done->gobj()));
    append(*header_);

    if (const std::shared_ptr<web_reader::BookSearch>& search = model_->inputs().search) {
        searchField_ = web_reader::makeBookSearchField(model_->query());
        searchField_->set_margin_start(inset);
        searchField_->set_margin_end(inset);
        searchField_->set_margin_top(inset);
        append(*searchField_);
        resultsModel_ = std::make_shared<web_reader::BookSearchResults>(
            search, main_, [this](const catalog::TextSearchHit& hit) { return model_->resultPageNumber(hit); },
            [this](const catalog::TextSearchHit& hit) {
                const catalog::TextSearchHit chosen = hit;
                main_.enqueue(Job::function([this, chosen, alive = alive_] {
                    if (*alive) model_->chooseHit(chosen);
                }));
            });
    }

    // The segmented "Page List".
    auto* picker = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    picker->set_name("pageBrowserModes");
    picker->add_css_class("linked");
    picker->set_halign(Gtk::Align::CENTER);
    picker->set_margin_start(inset);
    picker->set_margin_end(inset);
    picker->set_margin_top(searchField_ ? 6 : inset);
    picker->set_margin_bottom(6);
    gtk_accessible_update_property(GTK_ACCESSIBLE(picker->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Page List").c_str(), -1);
    struct Segment {
        Gtk::ToggleButton& button;
        const char* name;
        const char* title;
        PageBrowserMode mode;
    };
    for (const Segment& segment :
         {Segment{modePages_, "pageBrowserModePages", "Page Thumbnails", PageBrowserMode::pages},
          Segment{modeContents_, "pageBrowserModeContents", "Table of Contents", PageBrowserMode::contents},
          Segment{modeBookmarks_, "pageBrowserModeBookmarks", "Bookmarks", PageBrowserMode::bookmarks}}) {
        segment.button.set_name(segment.name);
        segment.button.set_label(ui::text(segment.title));
        if (&segment.button != &modePages_) segment.button.set_group(modePages_);
        const PageBrowserMode mode = segment.mode;
        Gtk::ToggleButton* button = &segment.button;
        segment.button.signal_toggled().connect([this, button, mode] {
            if (!refreshing_ && button->get_active()) model_->setMode(mode);
        });
        picker->append(segment.button);
    }
    append(*picker);

    // The content.
    content_.set_name("pageBrowserContent");
    content_.set_vexpand(true);
    content_.set_hexpand(true);
    content_.set_transition_type(Gtk::StackTransitionType::NONE);

    pages_ = Gtk::StringList::create({});
    auto factory = Gtk::SignalListItemFactory::create();
    cells_ = std::make_shared<PageCellShared>(
        PageCellShared{workerPagePreviews(model_->library().worker()), main_, alive_, {}, 0});
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* cell = Gtk::make_managed<PageCellView>(*model_, cells_);
        ++cellsMade_;
        item->set_child(*cell);
        item->set_activatable(false);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* cell = dynamic_cast<PageCellView*>(item->get_child());
        auto text = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        if (cell && text) cell->bind(std::stoll(text->get_string().raw()));
        updateNearView();
    });
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* cell = dynamic_cast<PageCellView*>(item->get_child())) cell->unbind();
    });
    grid_ = Gtk::make_managed<Gtk::GridView>(Gtk::NoSelection::create(pages_), factory);
    grid_->set_name("pageBrowserGrid");
    grid_->add_css_class("page-browser-grid");
    grid_->set_margin_top(inset);
    grid_->set_margin_bottom(inset);
    grid_->set_margin_start(inset);
    grid_->set_margin_end(inset);
    gridScroller_.set_child(*grid_);
    gridScroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    gridScroller_.set_hexpand(true);
    gridScroller_.set_vexpand(true);
    probe_.set_hexpand(true);
    probe_.set_vexpand(true);
    probe_.set_can_target(false);
    probe_.signal_resize().connect([this](int width, int) {
        // Not inside GTK's allocation: the columns change the grid's layout.
        main_.enqueue(Job::function([this, width, alive = alive_] {
            if (*alive) layoutColumns(width);
        }));
    });
    for (const auto& adjustment : {gridScroller_.get_vadjustment()}) {
        adjustment->signal_value_changed().connect([this] { updateNearView(); });
        adjustment->signal_changed().connect([this] { updateNearView(); });
    }
    gridArea_.set_child(probe_);
    gridArea_.add_overlay(gridScroller_);
    content_.add(gridArea_, "grid");

    pinch_ = Gtk::GestureZoom::create();
    pinch_->signal_scale_changed().connect([this](double scale) {
        pinchScale_ = scale;
        model_->pinchChanged(scale);
    });
    pinch_->signal_end().connect([this](Gdk::EventSequence*) {
        model_->pinchEnded(pinchScale_);
        pinchScale_ = 1;
    });
    pinch_->signal_cancel().connect([this](Gdk::EventSequence*) {
        model_->pinchChanged(1);
        pinchScale_ = 1;
    });
    gridScroller_.add_controller(pinch_);

    content_.add(*Glib::wrap(statusPage(ui::text("No Bookmarks"), "bookmark",
                                        ui::text("Use the bookmark button while reading to save a page."))),
                 "noBookmarks");
    content_.add(*Glib::wrap(statusPage(ui::text("No Table of Contents"), "list.bullet",
                                        ui::text("This document has no headings or outline."))),
                 "noContents");
    if (!model_->inputs().contents.empty()) {
        contents_ =
            Gtk::make_managed<ReaderContentsView>(model_->contentsList(), [this] { model_->contentsChanged(); });
        content_.add(*contents_, "contents");
    }
    if (resultsModel_) {
        results_ = web_reader::makeBookSearchResultsView(resultsModel_);
        content_.add(*results_, "results");
    }

    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->set_child(content_);
    overlay->set_vexpand(true);
    // The hiding bar at the bottom.
    hidingBar_.set_name("pageBrowserHidingBar");
    hidingBar_.add_css_class("page-browser-bar");
    hidingBar_.set_valign(Gtk::Align::END);
    auto* hint = Gtk::make_managed<Gtk::Label>(ui::text("Select pages to hide or show."));
    hint->add_css_class("dim-label");
    hint->set_hexpand(true);
    hint->set_xalign(0);
    hidingBar_.append(*hint);
    showAll_.set_name("pageBrowserShowAll");
    showAll_.set_label(ui::text("Show All Pages"));
    showAll_.signal_clicked().connect([this] {
        main_.enqueue(Job::function([this, alive = alive_] {
            if (*alive) model_->showAllPages();
        }));
    });
    hidingBar_.append(showAll_);
    overlay->add_overlay(hidingBar_);
    append(*overlay);

    subscriptions_.push_back(model_->revision().observe([this](std::int64_t) { refresh(); }));
    subscriptions_.push_back(model_->searchFocused().observe([this](const bool& focused) {
        if (!focused || !searchField_) return;
        if (Gtk::Widget* entry = descendantNamed(*searchField_, "bookSearchEntry")) entry->grab_focus();
    }));
    property_scale_factor().signal_changed().connect([this] { model_->setDisplayScale(get_scale_factor()); });
    signal_map().connect([this] {
        model_->setDisplayScale(get_scale_factor());
        model_->appeared();
        if (!scrolledToCurrent_) scrollToCurrentPage();
    });
    refresh();
}

PageBrowserView::~PageBrowserView() {
    *alive_ = false;
    subscriptions_.clear();
    // The cells go while the browser they draw is whole.
    gtk_grid_view_set_model(grid_->gobj(), nullptr);
    gtk_grid_view_set_factory(grid_->gobj(), nullptr);
}

std::vector<PageCellView*> PageBrowserView::boundCells() const {
    std::vector<PageCellView*> bound;
    for (PageCellView* cell : cells_->cells)
        if (cell->page()) bound.push_back(cell);
    return bound;
}

PageCellView* PageBrowserView::cellForPage(std::int64_t page) const {
    for (PageCellView* cell : cells_->cells)
        if (cell->page() == page) return cell;
    return nullptr;
}

void PageBrowserView::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    const PageBrowserMode mode = model_->mode();
    modePages_.set_active(mode == PageBrowserMode::pages);
    modeContents_.set_active(mode == PageBrowserMode::contents);
    modeBookmarks_.set_active(mode == PageBrowserMode::bookmarks);
    if (hideToggle_) {
        hideToggle_->set_active(model_->hiding());
        hideToggle_->set_sensitive(model_->hidingToggleEnabled());
    }
    hidingBar_.set_visible(model_->showsHidingBar());
    // The bar stands over the grid's end: the grid ends above it.
    int barHeight = 0;
    if (model_->showsHidingBar()) {
        int minimum = 0, natural = 0, baseline = 0;
        hidingBar_.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, baseline, baseline);
        barHeight = natural + hidingBar_.get_margin_top() + hidingBar_.get_margin_bottom();
    }
    if (grid_->get_margin_bottom() != inset + barHeight) grid_->set_margin_bottom(inset + barHeight);
    showAll_.set_sensitive(model_->showAllPagesEnabled());

    const char* shown = "grid";
    switch (model_->content()) {
        case PageBrowserContent::searchResults: shown = "results"; break;
        case PageBrowserContent::noBookmarks: shown = "noBookmarks"; break;
        case PageBrowserContent::contents: shown = "contents"; break;
        case PageBrowserContent::noContents: shown = "noContents"; break;
        case PageBrowserContent::grid: break;
    }
    if (resultsModel_ && model_->content() == PageBrowserContent::searchResults)
        resultsModel_->setKey(model_->searchKey());
    if (contents_) contents_->refresh();
    refreshGrid();
    if (content_.get_visible_child_name() != shown) content_.set_visible_child(shown);
    refreshing_ = false;
}

void PageBrowserView::refreshGrid() {
    std::vector<std::int64_t> pages = model_->gridPages();
    if (pages != shownPages_) {
        std::vector<std::string> texts;
        texts.reserve(pages.size());
        for (std::int64_t page : pages) texts.push_back(std::to_string(page));
        std::vector<const char*> items;
        items.reserve(texts.size() + 1);
        for (const std::string& text : texts) items.push_back(text.c_str());
        items.push_back(nullptr);
        gtk_string_list_splice(pages_->gobj(), 0, pages_->get_n_items(), items.data());
        shownPages_ = std::move(pages);
    }
    if (model_->columnWidth() != laidOutColumn_ && gridWidth_ > 0) layoutColumns(gridWidth_);
    for (PageCellView* cell : cells_->cells) cell->refresh();
}

void PageBrowserView::layoutColumns(int width) {
    gridWidth_ = width;
    laidOutColumn_ = model_->columnWidth();
    const double available = width - 2.0 * inset;
    const PageGridColumns columns = PageBrowser::gridColumns(available, model_->columnWidth(), model_->maximumColumn());
    const auto count = static_cast<guint>(columns.count);
    // The grid as wide as its columns, centred.
    const int margin = std::max(inset, static_cast<int>((width - columns.width * count) / 2));
    if (grid_->get_margin_start() != margin) grid_->set_margin_start(margin);
    if (grid_->get_margin_end() != margin) grid_->set_margin_end(margin);
    if (grid_->get_max_columns() != count) {
        if (count > grid_->get_max_columns()) {
            grid_->set_max_columns(count);
            grid_->set_min_columns(count);
        } else {
            grid_->set_min_columns(count);
            grid_->set_max_columns(count);
        }
    }
}

void PageBrowserView::scrollToCurrentPage() {
    scrolledToCurrent_ = true;
    const std::vector<std::int64_t>& pages = shownPages_;
    const auto found = std::find(pages.begin(), pages.end(), model_->inputs().currentPage);
    if (found == pages.end()) {
        placed_ = true;
        updateNearView();
        return;
    }
    const auto position = static_cast<guint>(found - pages.begin());
    // Once the grid has its columns: the item brought into view, then centred by its own place.
    add_tick_callback([this, position, frames = 0](const Glib::RefPtr<Gdk::FrameClock>&) mutable {
        if (++frames > 30) {
            // Never laid out with the page in view: the thumbnails come wherever the grid stands.
            placed_ = true;
            updateNearView();
            return false;
        }
        if (gridWidth_ <= 0 || grid_->get_height() <= 0) return true;
        PageCellView* cell = cellForPage(model_->inputs().currentPage);
        graphene_rect_t bounds;
        if (!cell || !cell->get_mapped() ||
            !gtk_widget_compute_bounds(GTK_WIDGET(cell->gobj()), GTK_WIDGET(gridScroller_.gobj()), &bounds)) {
            grid_->activate_action("list.scroll-to-item", Glib::Variant<guint32>::create(position));
            return true;
        }
        auto adjustment = gridScroller_.get_vadjustment();
        const double offset = bounds.origin.y + bounds.size.height / 2 - adjustment->get_page_size() / 2;
        adjustment->set_value(std::clamp(adjustment->get_value() + offset, adjustment->get_lower(),
                                         adjustment->get_upper() - adjustment->get_page_size()));
        placed_ = true;
        updateNearView();
        return false;
    });
}

void PageBrowserView::updateNearView() {
    if (!placed_) return;
    nearFrames_ = 3;
    if (nearPending_) return;
    nearPending_ = true;
    // At the starts of the next frames, once the scroll or binding has been laid out, for all of them.
    add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        const double height = gridScroller_.get_height();
        for (PageCellView* cell : cells_->cells) {
            graphene_rect_t bounds;
            const bool placed =
                cell->page() && cell->get_mapped() &&
                gtk_widget_compute_bounds(GTK_WIDGET(cell->gobj()), GTK_WIDGET(gridScroller_.gobj()), &bounds);
            cell->setNearView(placed && bounds.origin.y + bounds.size.height > -height / 2 &&
                              bounds.origin.y < height * 1.5);
        }
        if (--nearFrames_ > 0) return true;
        nearPending_ = false;
        return false;
    });
}

}  // namespace quillary::reader
