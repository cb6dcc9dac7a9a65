#pragma once

// "Page Navigation", the sheet the reader puts over an open book, display-free: a grid of page
// thumbnails, the table of contents (reader_contents.h), the bookmarked pages, and the search
// results while a query is typed; books that can hide pages get a hiding mode in which a click
// hides or shows a page. Hidden pages and bookmarks are read from the catalog at every drawing,
// never kept. Choices go back to the reader through the inputs' callbacks. Main executor only;
// the GTK sheet is widgets/page_browser_view.h's.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/document_import/layout/publication_layout.h"
#include "app/library_store/library_store.h"
#include "app/reader/reader_contents.h"
#include "app/web_reader/book_search.h"
#include "app/web_reader/book_search_results.h"
#include "base/async/property.h"
#include "core/catalog/book.h"

namespace quillary::reader {

// What the reader hands the browser.
struct PageBrowserInputs {
    catalog::Book book;                              // the catalog's copy, else the one the reader opened
    library_store::LibraryStore* library = nullptr;  // never null
    std::vector<document_import::ContentsEntry> contents;
    std::int64_t currentPage = 0;                    // the page at the reader's position
    std::int64_t readingPage = 0;                    // the earliest page of the spread shown
    bool hidesPages = false;                         // page-based and Microsoft Office books
    std::shared_ptr<web_reader::BookSearch> search;  // only when the book is known to be searchable
    std::set<std::int64_t> searchExcluded;
    bool focusesSearch = false;
    std::function<std::optional<std::int64_t>(const catalog::TextSearchHit&)> searchPage;
    std::function<void(const catalog::TextSearchHit&, const std::string& query)> selectHit;
    std::function<void()> searchChanged;
    std::function<void(std::int64_t page, std::optional<std::string> anchor)> select;
};

enum class PageBrowserMode { pages, contents, bookmarks };
// What fills the sheet below the picker, in the order it is chosen.
enum class PageBrowserContent { searchResults, noBookmarks, contents, noContents, grid };

// The grid's columns for a width: as many as fit at the smallest width, each as wide as they share
// up to the largest.
struct PageGridColumns {
    std::int64_t count = 1;
    double width = 0;
    friend bool operator==(const PageGridColumns&, const PageGridColumns&) = default;
};

// One thumbnail cell.
struct PageCell {
    std::int64_t page = 0;
    bool hidden = false;
    bool bookmarked = false;
    bool current = false;
    std::string number;                       // the page counted from 1
    std::optional<std::string> chapterTitle;  // in the bookmarks mode, when a chapter holds the page
    std::string accessibilityValue;           // "Hidden" or empty
    friend bool operator==(const PageCell&, const PageCell&) = default;
};

// The cell's one context-menu item.
struct PageCellMenuItem {
    std::string title;   // "Show Page" / "Hide Page"
    std::string symbol;  // "eye" / "eye.slash"
    bool enabled = true;
    friend bool operator==(const PageCellMenuItem&, const PageCellMenuItem&) = default;
};

class PageBrowser {
public:
    static constexpr const char* thumbnailWidthKey = "pageThumbnailWidth";
    static constexpr double defaultThumbnailWidth = 140;
    static constexpr double minimumColumnWidth = 70;
    static constexpr double maximumColumnWidth = 300;
    static constexpr double columnWidthRange = 25;  // how much wider than the width a column may grow
    static constexpr double rowSpacing = 20;
    static constexpr double pixelStep = 256;

    explicit PageBrowser(PageBrowserInputs inputs);
    ~PageBrowser();
    PageBrowser(const PageBrowser&) = delete;
    PageBrowser& operator=(const PageBrowser&) = delete;

    const PageBrowserInputs& inputs() const { return inputs_; }
    library_store::LibraryStore& library() const { return *inputs_.library; }
    // Raised at every change the sheet draws: its own state, the catalog, the stored width.
    const Property<std::int64_t>& revision() const { return revision_; }

    // ---- The sheet's state
    // The search text, which the search field edits.
    const std::shared_ptr<Property<std::string>>& query() const { return query_; }
    const Property<bool>& searchFocused() const { return searchFocused_; }
    PageBrowserMode mode() const { return mode_; }
    void setMode(PageBrowserMode mode);
    bool hiding() const { return hiding_; }
    void setHiding(bool hiding);
    ReaderContentsList& contentsList() { return contentsList_; }
    const ReaderContentsList& contentsList() const { return contentsList_; }
    // The contents list's folding changed, by its buttons or chevrons.
    void contentsChanged();
    void setDisplayScale(double scale);
    double displayScale() const { return displayScale_; }
    double magnification() const { return magnification_; }
    // The stored thumbnail width; 140 when none or not a finite number.
    double thumbnailWidth() const;

    // ---- Derived from the catalog at each drawing
    // The catalog's record of the book, valid until the catalog changes; null when it has gone.
    const catalog::Book* liveBook() const;
    std::set<std::int64_t> liveHiddenPages() const;
    std::set<std::int64_t> liveBookmarks() const;
    catalog::ReadingTypography previewTypography() const;
    std::string trimmedQuery() const;
    std::vector<std::int64_t> gridPages() const;
    // The bookmarked pages' chapter titles, in the bookmarks mode only.
    std::map<std::int64_t, std::string> chapterTitles() const;
    // The thumbnail width times the pinch, within 70…300.
    double columnWidth() const;
    double maximumColumn() const { return columnWidth() + columnWidthRange; }
    // The longer side of a thumbnail in pixels: the page height of a column, in steps of 256.
    double previewPixels() const;
    static double previewPixels(double columnWidth, double displayScale);
    static PageGridColumns gridColumns(double availableWidth, double minimum, double maximum);
    PageBrowserContent content() const;

    // ---- The toolbar and the hiding bar
    bool offersHiding() const { return inputs_.hidesPages; }
    bool hidingToggleEnabled() const { return mode_ != PageBrowserMode::contents; }
    bool showsHidingBar() const { return hiding_ && mode_ != PageBrowserMode::contents; }
    bool showAllPagesEnabled() const { return !liveHiddenPages().empty(); }
    void showAllPages();

    // ---- Cells
    PageCell cell(std::int64_t page) const;
    // Hiding on: hides or shows the page; otherwise chooses it.
    void clickCell(std::int64_t page);
    // None without page hiding.
    std::optional<PageCellMenuItem> cellMenu(std::int64_t page) const;
    void chooseCellMenu(std::int64_t page);

    // ---- Search
    web_reader::BookSearchResults::SearchKey searchKey() const;
    // One more than the hit's page, for the results' page lines.
    std::optional<std::int64_t> resultPageNumber(const catalog::TextSearchHit& hit) const;
    void chooseHit(const catalog::TextSearchHit& hit) const;

    // The sheet came on screen: the search field takes focus when asked and there is one.
    void appeared();

    // ---- The pinch on the grid
    void pinchChanged(double scale);
    // Stores the width the pinch ends at, within 70…300, and goes back to no magnification.
    void pinchEnded(double scale);

private:
    void changed();
    void setPageHidden(std::int64_t page, bool hidden);

    PageBrowserInputs inputs_;
    Property<std::int64_t> revision_{0};
    std::shared_ptr<Property<std::string>> query_ = std::make_shared<Property<std::string>>("");
    std::string lastTrimmedQuery_;
    Property<bool> searchFocused_{false};
    PageBrowserMode mode_ = PageBrowserMode::pages;
    bool hiding_ = false;
    ReaderContentsList contentsList_;
    double magnification_ = 1;
    double displayScale_ = 1;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillary::reader
