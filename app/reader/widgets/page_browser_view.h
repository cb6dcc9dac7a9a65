#pragma once

// "Page Navigation" on screen ("pageBrowser", at least 600 × 500), thin over PageBrowser: its own
// header bar ("pageBrowserHeader": the "Hide Pages" toggle "pageBrowserHidePages" when the book
// hides pages, "Done" "pageBrowserDone"), the search field when there is a search model, the
// segmented "Page List" ("pageBrowserModePages", "pageBrowserModeContents",
// "pageBrowserModeBookmarks"), the content stack ("pageBrowserContent": "results",
// "noBookmarks", "contents", "noContents", "grid") and the hiding bar ("pageBrowserHidingBar"
// with "pageBrowserShowAll"). The grid ("pageBrowserGrid") is a GtkGridView over a list of page
// numbers, so only cells near the view exist and load their thumbnails; it is scrolled to the
// current page, centred, when it first comes on screen. A pinch (GtkGestureZoom) changes the
// columns while it lasts and stores the width once, when it ends. Main thread.

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/reader/common/page_preview.h"
#include "app/reader/page_browser.h"

namespace quillary::reader {

class PageCellView;
class PagePreviewView;
class ReaderContentsView;

// What the cells of one browser share: where thumbnails come from, the browser view's life, the
// cells alive (each adds itself and leaves as it goes) and the count of thumbnails made.
struct PageCellShared {
    PagePreviewSource source;
    Executor& main;
    std::shared_ptr<bool> alive;  // the browser view's: a click acts after its signal, while it lives
    std::vector<PageCellView*> cells;
    std::int64_t previewsMade = 0;
};

class PageBrowserView final : public Gtk::Box {
public:
    // `dismiss` is the sheet's "Done".
    PageBrowserView(std::unique_ptr<PageBrowser> model, std::function<void()> dismiss);
    ~PageBrowserView() override;

    PageBrowser& model() { return *model_; }
    Gtk::GridView& grid() { return *grid_; }
    Gtk::ScrolledWindow& gridScroller() { return gridScroller_; }
    Glib::RefPtr<Gtk::GestureZoom> pinch() const { return pinch_; }
    // The cells made so far (each with its thumbnail), and those bound to a page now.
    std::int64_t cellsMade() const { return cellsMade_; }
    std::int64_t previewsMade() const { return cells_->previewsMade; }
    std::vector<PageCellView*> boundCells() const;
    PageCellView* cellForPage(std::int64_t page) const;

private:
    void refresh();
    void refreshGrid();
    void layoutColumns(int width);
    void scrollToCurrentPage();
    // Tells each cell whether it is near the visible part of the grid (within half a view).
    void updateNearView();

    std::unique_ptr<PageBrowser> model_;
    std::function<void()> dismiss_;
    Executor& main_;
    Gtk::Widget* header_ = nullptr;
    Gtk::ToggleButton* hideToggle_ = nullptr;
    Gtk::ToggleButton modePages_;
    Gtk::ToggleButton modeContents_;
    Gtk::ToggleButton modeBookmarks_;
    Gtk::Stack content_;
    Gtk::Overlay gridArea_;
    Gtk::DrawingArea probe_;
    Gtk::ScrolledWindow gridScroller_;
    Gtk::GridView* grid_ = nullptr;
    Glib::RefPtr<Gtk::StringList> pages_;
    std::vector<std::int64_t> shownPages_;
    std::shared_ptr<PageCellShared> cells_;
    ReaderContentsView* contents_ = nullptr;
    Gtk::Widget* results_ = nullptr;
    std::shared_ptr<web_reader::BookSearchResults> resultsModel_;
    Gtk::Widget* searchField_ = nullptr;
    Gtk::Box hidingBar_;
    Gtk::Button showAll_;
    Glib::RefPtr<Gtk::GestureZoom> pinch_;
    double pinchScale_ = 1;
    int gridWidth_ = 0;
    double laidOutColumn_ = 0;
    std::int64_t cellsMade_ = 0;
    bool refreshing_ = false;
    bool scrolledToCurrent_ = false;
    bool placed_ = false;  // scrolled to the current page: thumbnails may come
    bool nearPending_ = false;
    int nearFrames_ = 0;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One thumbnail cell: a flat button over the page's thumbnail (dimmed with "eye.slash" over it
// when hidden), the page number with "bookmark.fill" when bookmarked, and the chapter title in
// the bookmarks mode; the current page on an accent ground. Its context menu ("pageCellMenu",
// the action "cell.toggle-hidden") shows only when the book hides pages.
class PageCellView final : public Gtk::Button {
public:
    PageCellView(PageBrowser& browser, std::shared_ptr<PageCellShared> shared);
    ~PageCellView() override;

    void bind(std::int64_t page);
    void unbind();
    // Shows the browser's present values of the bound page.
    void refresh();
    std::optional<std::int64_t> page() const { return page_; }
    const PageCell& cell() const { return cell_; }
    // The thumbnail's model; none until the cell first came near the view.
    PagePreview* preview();
    // Near the view the cell has its thumbnail, loading while shown; away from it the thumbnail
    // is hidden, its load cancelled.
    void setNearView(bool near);
    bool nearView() const { return nearView_; }

    // The context menu's item as the browser gives it; none without page hiding.
    const std::optional<PageCellMenuItem>& menuItem() const { return menuItem_; }
    Glib::RefPtr<Gio::SimpleActionGroup> actions() const { return actions_; }
    // Opens the context menu, as a secondary click does.
    void openMenu();

private:
    void leave();

    PageBrowser& browser_;
    std::shared_ptr<PageCellShared> shared_;
    std::optional<std::int64_t> page_;
    PageCell cell_;
    std::optional<PageCellMenuItem> menuItem_;
    Gtk::Box box_;
    Gtk::Overlay thumbnail_;
    Gtk::Box placeholder_;
    PagePreviewView* preview_ = nullptr;
    bool nearView_ = false;
    Gtk::Image hiddenMark_;
    Gtk::Box numberRow_;
    Gtk::Label number_;
    Gtk::Image bookmark_;
    Gtk::Label chapter_;
    Gtk::PopoverMenu* menu_ = nullptr;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gio::SimpleAction> toggleHidden_;
};

}  // namespace quillary::reader
