// "Page Navigation" in a real window over the real store and worker on a temporary library of
// cairo-drawn PDFs: the lazy grid over a 10,000-page book, hiding pages by click and context menu,
// the contents list, the search field over the real search, and the sheet the reader screen
// presents. QUILLARY_SCREENSHOTS names a folder to keep page-browser-grid.png,
// page-browser-hiding.png, page-browser-contents.png, page-browser-search.png and
// page-browser-sheet.png (the sheet over the reader) in.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/reader/widgets/page_browser_view.h"
#include "app/reader/widgets/reader_contents_view.h"
#include "app/reader/widgets/tests/reader_screen_fixture.h"
#include "app/web_reader/book_search.h"
#include "base/async/job_now.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader::testing {
namespace {

std::optional<fs::path> screenshotFolder() {
    const char* kept = std::getenv("QUILLARY_SCREENSHOTS");
    if (!kept) return std::nullopt;
    fs::create_directories(kept);
    return fs::path(kept);
}

class PageBrowserViewTest : public ReaderScreenTest {
protected:
    void TearDown() override {
        if (window_) window_->unset_child();
        view_ = nullptr;
        ReaderScreenTest::TearDown();
    }

    PageBrowserInputs inputs(const catalog::Book& book) {
        PageBrowserInputs made;
        made.book = book;
        made.library = store_.get();
        made.hidesPages = true;
        made.select = [this](std::int64_t page, std::optional<std::string> anchor) {
            selected_.emplace_back(page, std::move(anchor));
        };
        return made;
    }

    PageBrowserView& show(PageBrowserInputs made, int width = 720, int height = 640) {
        view_ = Gtk::make_managed<PageBrowserView>(std::make_unique<PageBrowser>(std::move(made)),
                                                   [this] { ++dismissals_; });
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(width, height);
        window_->set_child(*view_);
        window_->present();
        return *view_;
    }

    // The view settled: the grid laid out, the cells of the current page bound, thumbnails drawn.
    bool settled(PageBrowserView& view, std::int64_t page) {
        PageCellView* cell = view.cellForPage(page);
        if (!cell || !cell->get_mapped()) return false;
        for (PageCellView* bound : view.boundCells())
            if (bound->nearView() && !(bound->preview() && bound->preview()->image())) return false;
        return cell->nearView();
    }

    void keep(const char* name) {
        if (std::optional<fs::path> folder = screenshotFolder()) {
            ui::testing::runFor(std::chrono::milliseconds(100));
            EXPECT_TRUE(ui::testing::renderToPNG(*window_, *folder / name));
        }
    }

    template <class T>
    T& find(Gtk::Widget& root, std::string_view name) {
        auto* found = dynamic_cast<T*>(ui::testing::findByName(root, name));
        EXPECT_TRUE(found) << name;
        if (!found) throw std::runtime_error("missing widget");
        return *found;
    }

    PageBrowserView* view_ = nullptr;
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> selected_;
    int dismissals_ = 0;
};

TEST_F(PageBrowserViewTest, ATenThousandPageBookMakesCellsOnlyNearTheViewCentredOnTheCurrentPage) {
    const catalog::Book book = writeBook(10'000);
    loadStore();
    PageBrowserInputs made = inputs(book);
    made.currentPage = 5'000;
    PageBrowserView& view = show(std::move(made));
    ASSERT_TRUE(ui::testing::runUntil([&] { return settled(view, 5'000); }, std::chrono::seconds(20)));

    // GTK keeps some rows of cells about the view; only those near the view have thumbnails, all
    // about the current page.
    const std::int64_t cells = view.cellsMade();
    EXPECT_GT(cells, 0);
    EXPECT_LT(cells, 400) << "cells made for a 10,000-page book";
    std::int64_t near = 0;
    for (PageCellView* cell : view.boundCells()) {
        if (!cell->nearView()) continue;
        ++near;
        EXPECT_NEAR(static_cast<double>(*cell->page()), 5'000, 20);
    }
    // The view holds three rows of four; with half a view above and below, at most six rows.
    EXPECT_GE(near, 8);
    EXPECT_LE(near, 24);
    EXPECT_EQ(view.previewsMade(), near) << "no thumbnail was made before the grid stood at the page";
    RecordProperty("cellsMade", static_cast<int>(cells));
    RecordProperty("thumbnailsMade", static_cast<int>(view.previewsMade()));
    // Centred: the current page's cell straddles the middle of the grid's view.
    PageCellView* current = view.cellForPage(5'000);
    graphene_rect_t bounds;
    ASSERT_TRUE(
        gtk_widget_compute_bounds(GTK_WIDGET(current->gobj()), GTK_WIDGET(view.gridScroller().gobj()), &bounds));
    const double middle = view.gridScroller().get_height() / 2.0;
    EXPECT_LE(bounds.origin.y, middle);
    EXPECT_GE(bounds.origin.y + bounds.size.height, middle);
    EXPECT_TRUE(current->has_css_class("current"));
    // Four columns of 140 to 165 points in 720 points, the thumbnails at 256 pixels a side at scale 1.
    EXPECT_EQ(view.grid().get_max_columns(), 4u);
    EXPECT_EQ(current->preview()->values().maxPixel, 256);
    keep("page-browser-grid.png");

    // Scrolling far makes no more cells than the view holds: they are reused.
    auto adjustment = view.gridScroller().get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    ASSERT_TRUE(ui::testing::runUntil([&] { return settled(view, 9'999); }, std::chrono::seconds(20)));
    EXPECT_LT(view.cellsMade(), cells + 40);
    for (PageCellView* cell : view.boundCells())
        if (cell->nearView()) {
            EXPECT_GT(*cell->page(), 9'970);
        }
    EXPECT_LE(view.previewsMade(), 2 * near) << "thumbnails are reused with their cells";
    RecordProperty("cellsMadeAtTheEnd", static_cast<int>(view.cellsMade()));
    RecordProperty("thumbnailsMadeAtTheEnd", static_cast<int>(view.previewsMade()));

    // A wider stored width gives fewer, larger columns and larger thumbnails.
    // A pinch: the columns follow it, and its end stores the width once.
    g_signal_emit_by_name(view.pinch()->gobj(), "scale-changed", 400.0 / 140);
    EXPECT_EQ(view.model().columnWidth(), 300);
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.grid().get_max_columns() == 2u; }));
    EXPECT_FALSE(defaults_.number(PageBrowser::thumbnailWidthKey));
    g_signal_emit_by_name(view.pinch()->gobj(), "end", nullptr);
    EXPECT_EQ(defaults_.number(PageBrowser::thumbnailWidthKey), 300);
    EXPECT_EQ(view.model().magnification(), 1);
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(view.grid().get_max_columns(), 2u);
    for (PageCellView* cell : view.boundCells())
        if (cell->preview()) {
            EXPECT_EQ(cell->preview()->values().maxPixel, 512);
        }
}

TEST_F(PageBrowserViewTest, HidingPagesByClickAndMenuWithTheBarAndTheModes) {
    const catalog::Book book = writeBook(6);
    loadStore();
    PageBrowserView& view = show(inputs(book));
    ASSERT_TRUE(ui::testing::runUntil([&] { return settled(view, 5); }));
    auto& toggle = find<Gtk::ToggleButton>(view, "pageBrowserHidePages");
    auto& bar = find<Gtk::Widget>(view, "pageBrowserHidingBar");
    auto& showAll = find<Gtk::Button>(view, "pageBrowserShowAll");
    EXPECT_FALSE(bar.get_visible());

    // A click outside the hiding mode chooses the page.
    view.cellForPage(3)->activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !selected_.empty(); }));
    EXPECT_EQ(selected_[0], (std::pair<std::int64_t, std::optional<std::string>>{3, std::nullopt}));

    const int gridEnd = view.grid().get_margin_bottom();
    toggle.set_active(true);
    EXPECT_TRUE(view.model().hiding());
    EXPECT_TRUE(bar.get_visible());
    EXPECT_GT(view.grid().get_margin_bottom(), gridEnd + 30) << "the grid ends above the bar";
    EXPECT_FALSE(showAll.get_sensitive());
    view.cellForPage(1)->activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).hiddenPages.contains(1); }));
    EXPECT_TRUE(view.cellForPage(1)->has_css_class("hidden-page"));
    EXPECT_TRUE(showAll.get_sensitive());
    EXPECT_EQ(selected_.size(), 1u);
    runAsJobNow(main_, [&] { store_->toggleBookmark(book.id, 2); });
    keep("page-browser-hiding.png");

    // The menu: "Show Page" on the hidden one; all but one hidden, the last cannot go.
    PageCellView& hidden = *view.cellForPage(1);
    ASSERT_TRUE(hidden.menuItem());
    EXPECT_EQ(hidden.menuItem()->title, "Show Page");
    runAsJobNow(main_, [&] { store_->setPageHidden(book.id, 0, true); });
    for (std::int64_t page : {2, 3, 4}) runAsJobNow(main_, [&] { store_->setPageHidden(book.id, page, true); });
    PageCellView& last = *view.cellForPage(5);
    ASSERT_TRUE(last.menuItem());
    EXPECT_EQ(last.menuItem()->title, "Hide Page");
    EXPECT_FALSE(last.actions()->get_action_enabled("toggle-hidden"));
    last.openMenu();
    auto& menu = find<Gtk::PopoverMenu>(last, "pageCellMenu");
    EXPECT_TRUE(menu.get_visible());
    menu.popdown();
    last.activate();
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(stored(book.id).hiddenPages.contains(5)) << "the last shown page stays";
    EXPECT_TRUE(view.cellForPage(4)->actions()->get_action_enabled("toggle-hidden"));
    view.cellForPage(4)->actions()->activate_action("toggle-hidden");
    EXPECT_FALSE(stored(book.id).hiddenPages.contains(4));

    // The contents mode disables the toggle and drops the bar, hiding stays on.
    find<Gtk::ToggleButton>(view, "pageBrowserModeContents").set_active(true);
    EXPECT_FALSE(toggle.get_sensitive());
    EXPECT_FALSE(bar.get_visible());
    EXPECT_TRUE(toggle.get_active());
    EXPECT_EQ(find<Gtk::Stack>(view, "pageBrowserContent").get_visible_child_name(), "noContents");
    find<Gtk::ToggleButton>(view, "pageBrowserModeBookmarks").set_active(true);
    EXPECT_TRUE(bar.get_visible());
    EXPECT_EQ(find<Gtk::Stack>(view, "pageBrowserContent").get_visible_child_name(), "grid");
    EXPECT_EQ(view.model().gridPages(), std::vector<std::int64_t>{2});
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.boundCells().size() == 1u; }));
    runAsJobNow(main_, [&] { store_->toggleBookmark(book.id, 2); });
    EXPECT_EQ(find<Gtk::Stack>(view, "pageBrowserContent").get_visible_child_name(), "noBookmarks");

    showAll.activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).hiddenPages.empty(); }));
    find<Gtk::Button>(view, "pageBrowserDone").activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return dismissals_ == 1; }));
}

TEST_F(PageBrowserViewTest, AWebBookHasNoHidingToggle) {
    const catalog::Book book = writeBook(3);
    loadStore();
    PageBrowserInputs made = inputs(book);
    made.hidesPages = false;
    PageBrowserView& view = show(std::move(made));
    ASSERT_TRUE(ui::testing::runUntil([&] { return settled(view, 2); }));
    EXPECT_FALSE(ui::testing::findByName(view, "pageBrowserHidePages"));
    EXPECT_FALSE(view.cellForPage(1)->menuItem());
    view.cellForPage(1)->openMenu();
    EXPECT_FALSE(ui::testing::findByName(*view.cellForPage(1), "pageCellMenu"));
}

TEST_F(PageBrowserViewTest, TheContentsListFoldsMarksAndChooses) {
    const catalog::Book book = writeBook(80);
    loadStore();
    PageBrowserInputs made = inputs(book);
    // Levels 1, 2, 2, 1, 2, 3 and many more chapters after them, so the list scrolls.
    made.contents = {{"Economy", 1, 0, ""},       {"Clothing", 2, 2, "clothing"}, {"Shelter", 2, 4, ""},
                     {"Where I Lived", 1, 6, ""}, {"The Pond", 2, 8, ""},         {"Morning", 3, 10, "morning"}};
    for (int chapter = 0; chapter < 30; ++chapter)
        made.contents.push_back({"Chapter " + std::to_string(chapter + 1), 1, 12 + 2 * chapter, ""});
    made.readingPage = 11;
    made.currentPage = 11;
    PageBrowserView& view = show(std::move(made), 720, 640);
    find<Gtk::ToggleButton>(view, "pageBrowserModeContents").set_active(true);
    auto& contents = find<ReaderContentsView>(view, "pageBrowserContents");
    ASSERT_TRUE(ui::testing::runUntil([&] { return contents.get_mapped(); }));
    auto& expandAll = find<Gtk::Button>(contents, "contentsExpandAll");
    auto& collapseAll = find<Gtk::Button>(contents, "contentsCollapseAll");
    EXPECT_FALSE(expandAll.get_sensitive());
    EXPECT_TRUE(collapseAll.get_sensitive());
    EXPECT_EQ(find<Gtk::Widget>(contents, "contentsRow5").get_first_child()->get_margin_start(), 28);
    EXPECT_EQ(find<Gtk::Widget>(contents, "contentsRow1").get_first_child()->get_margin_start(), 14);
    EXPECT_TRUE(find<Gtk::Widget>(contents, "contentsRow5").has_css_class("contents-marked"));
    EXPECT_FALSE(ui::testing::findByName(contents, "contentsChevron1"));
    keep("page-browser-contents.png");

    // Folding entry 3 hides 4 and 5 and moves the mark to 3.
    find<Gtk::Button>(contents, "contentsChevron3").activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !ui::testing::findByName(contents, "contentsRow5"); }));
    EXPECT_FALSE(ui::testing::findByName(contents, "contentsRow4"));
    EXPECT_TRUE(find<Gtk::Widget>(contents, "contentsRow3").has_css_class("contents-marked"));
    EXPECT_TRUE(expandAll.get_sensitive());
    collapseAll.activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !collapseAll.get_sensitive(); }));
    EXPECT_FALSE(ui::testing::findByName(contents, "contentsRow1"));
    expandAll.activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return ui::testing::findByName(contents, "contentsRow5") != nullptr; }));

    // Choosing passes the anchor only when there is one.
    // (A button's activation clicks after its pressed look has shown.)
    find<Gtk::Button>(contents, "contentsEntry1").activate();
    find<Gtk::Button>(contents, "contentsEntry2").activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return selected_.size() == 2u; }));
    EXPECT_EQ(selected_[0], (std::pair<std::int64_t, std::optional<std::string>>{2, "clothing"}));
    EXPECT_EQ(selected_[1], (std::pair<std::int64_t, std::optional<std::string>>{4, std::nullopt}));
}

TEST_F(PageBrowserViewTest, TheContentsListComesScrolledToAMarkFarDown) {
    const catalog::Book book = writeBook(80);
    loadStore();
    PageBrowserInputs made = inputs(book);
    for (int chapter = 0; chapter < 40; ++chapter)
        made.contents.push_back({"Chapter " + std::to_string(chapter + 1), 1, 2 * chapter, ""});
    made.readingPage = 61;  // chapter 31
    PageBrowserView& view = show(std::move(made));
    find<Gtk::ToggleButton>(view, "pageBrowserModeContents").set_active(true);
    auto& contents = find<ReaderContentsView>(view, "pageBrowserContents");
    auto adjustment = contents.scroller().get_vadjustment();
    ASSERT_TRUE(ui::testing::runUntil([&] { return adjustment->get_value() > 0; }));
    Gtk::Widget& marked = find<Gtk::Widget>(contents, "contentsRow30");
    EXPECT_TRUE(marked.has_css_class("contents-marked"));
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(marked.gobj(), GTK_WIDGET(contents.scroller().gobj()), &bounds));
    const double middle = contents.scroller().get_height() / 2.0;
    EXPECT_LE(bounds.origin.y, middle);
    EXPECT_GE(bounds.origin.y + bounds.size.height, middle);
}

TEST_F(PageBrowserViewTest, TheSearchFieldTakesFocusAndShowsTheRealSearchsHits) {
    const catalog::Book book = writeBook(12);
    loadStore();
    PageBrowserInputs made = inputs(book);
    made.search = std::make_shared<web_reader::BookSearch>(
        book, web_reader::BookSearchServices::library(store_->worker(), main_));
    made.focusesSearch = true;
    made.searchPage = [](const catalog::TextSearchHit& hit) -> std::optional<std::int64_t> { return hit.section; };
    std::vector<std::pair<std::int64_t, std::string>> chosen;
    made.selectHit = [&](const catalog::TextSearchHit& hit, const std::string& query) {
        chosen.emplace_back(hit.section, query);
    };
    int changes = 0;
    made.searchChanged = [&] { ++changes; };
    PageBrowserView& view = show(std::move(made));
    auto& entry = find<Gtk::Entry>(view, "bookSearchEntry");
    // The entry's text takes the focus (the virtual display activates no window).
    ASSERT_TRUE(ui::testing::runUntil([&] {
        Gtk::Widget* focus = window_->get_focus();
        return focus && (focus == &entry || focus->is_ancestor(entry));
    }));
    entry.set_text("  Page 11 ");
    EXPECT_EQ(changes, 1);
    auto& stack = find<Gtk::Stack>(view, "pageBrowserContent");
    EXPECT_EQ(stack.get_visible_child_name(), "results");
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            Gtk::Widget* hits = ui::testing::findByName(view, "bookSearchHits");
            return hits && hits->get_mapped();
        },
        std::chrono::seconds(10)));
    keep("page-browser-search.png");
    entry.set_text("   ");
    EXPECT_EQ(stack.get_visible_child_name(), "grid");
    EXPECT_EQ(changes, 2);
}

TEST_F(PageBrowserViewTest, WithoutASearchModelNothingTakesFocus) {
    const catalog::Book book = writeBook(3);
    loadStore();
    PageBrowserInputs made = inputs(book);
    made.focusesSearch = true;
    PageBrowserView& view = show(std::move(made));
    ASSERT_TRUE(ui::testing::runUntil([&] { return settled(view, 2); }));
    EXPECT_FALSE(ui::testing::findByName(view, "bookSearchField"));
    EXPECT_FALSE(ui::testing::findByName(view, "bookSearchEntry"));
}

TEST_F(PageBrowserViewTest, TheReaderPresentsTheSheetAndAChoiceMovesItThere) {
    const catalog::Book book = writeBook(40, catalog::ReadingDisplayMode::scroll);
    loadStore();
    ReaderScreen* reader = presentScreen(book, 900, 800);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->pdfView() != nullptr; }));
    // The worker tells whether the book has text; only then does the sheet offer the search.
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->model().search().available().get() == true; }));

    runAsJobNow(main_, [&] { reader->model().openSearch(false); });
    Gtk::Window* sheet = nullptr;
    ASSERT_TRUE(ui::testing::runUntil([&] { return (sheet = ui::testing::shownWindowNamed("sheet")) != nullptr; }));
    EXPECT_EQ(sheet->get_title(), "Page Navigation");
    auto& browser = find<PageBrowserView>(*sheet, "pageBrowser");
    ui::testing::runFor(std::chrono::milliseconds(100));
    {
        Gtk::Widget* focus = sheet->get_focus();
        Gtk::Widget* entry = ui::testing::findByName(browser, "bookSearchEntry");
        ASSERT_TRUE(entry) << "the book is known searchable";
        EXPECT_FALSE(focus && (focus == entry || focus->is_ancestor(*entry))) << "opened without the search asked for";
    }
    ASSERT_TRUE(ui::testing::runUntil([&] { return sheet->get_width() > 0; }));
    EXPECT_GE(sheet->get_width(), 600);
    EXPECT_GE(sheet->get_height(), 500);
    ASSERT_TRUE(ui::testing::runUntil([&] { return browser.cellForPage(20) || browser.cellForPage(0); }));
    if (std::optional<fs::path> folder = screenshotFolder()) {
        ASSERT_TRUE(ui::testing::runUntil([&] { return settled(browser, 0); }));
        EXPECT_TRUE(ui::testing::renderToPNG(*sheet, *folder / "page-browser-sheet.png"));
    }
    browser.grid().activate_action("list.scroll-to-item", Glib::Variant<guint32>::create(20));
    ASSERT_TRUE(ui::testing::runUntil([&] {
        PageCellView* cell = browser.cellForPage(20);
        return cell && cell->get_mapped();
    }));
    browser.cellForPage(20)->activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !ui::testing::shownWindowNamed("sheet"); }));
    EXPECT_FALSE(reader->model().state().showsPages);
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).currentPage == 20; }));

    // Find in Book opens it with the search field focused; Escape closes it, and the reader hears of it.
    runAsJobNow(main_, [&] { reader->model().openSearch(true); });
    ASSERT_TRUE(ui::testing::runUntil([&] { return (sheet = ui::testing::shownWindowNamed("sheet")) != nullptr; }));
    Gtk::Widget* entry = ui::testing::findByName(*sheet, "bookSearchEntry");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(ui::testing::runUntil([&] {
        Gtk::Widget* focus = sheet->get_focus();
        return focus && (focus == entry || focus->is_ancestor(*entry));
    }));
    EXPECT_TRUE(ui::testing::pressEscape(*sheet));
    ASSERT_TRUE(ui::testing::runUntil([&] { return !ui::testing::shownWindowNamed("sheet"); }));
    EXPECT_FALSE(reader->model().state().showsPages);
    ui::testing::runFor(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace quillary::reader::testing
