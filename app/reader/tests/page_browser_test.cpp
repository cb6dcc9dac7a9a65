#include "app/reader/page_browser.h"

#include <gtest/gtest.h>

#include "app/library_store/tests/store_fixture.h"

namespace quillary::reader {
namespace {

using library_store::testing::makeBook;

class PageBrowserTest : public library_store::testing::StoreFixture {
protected:
    void TearDown() override {
        browser_.reset();
        StoreFixture::TearDown();
    }

    catalog::Book book(int pages, catalog::BookFormat format = catalog::BookFormat::pdf) {
        catalog::Book made = makeBook(1, format);
        made.pageCount = pages;
        return made;
    }

    PageBrowser& open(const catalog::Book& book, std::vector<document_import::ContentsEntry> contents = {},
                      bool withSearch = false, bool focusesSearch = false) {
        browser_.reset();
        catalog::Catalog catalog;
        catalog.addBook(book);
        readyStore(catalog);
        PageBrowserInputs inputs;
        inputs.book = book;
        inputs.library = store_.get();
        inputs.contents = std::move(contents);
        inputs.currentPage = 2;
        inputs.readingPage = 2;
        inputs.hidesPages = catalog::isPageBased(book.format) || catalog::isMicrosoftOffice(book.format);
        if (withSearch) {
            web_reader::BookSearchServices services;
            services.mainExecutor = &main_;
            search_ = std::make_shared<web_reader::BookSearch>(book, services);
            inputs.search = search_;
        }
        inputs.focusesSearch = focusesSearch;
        inputs.searchPage = [](const catalog::TextSearchHit& hit) -> std::optional<std::int64_t> {
            if (hit.section < 0) return std::nullopt;
            return hit.section;
        };
        inputs.selectHit = [this](const catalog::TextSearchHit& hit, const std::string& query) {
            hits_.emplace_back(hit.section, query);
        };
        inputs.searchChanged = [this] { ++searchChanges_; };
        inputs.select = [this](std::int64_t page, std::optional<std::string> anchor) {
            selected_.emplace_back(page, std::move(anchor));
        };
        browser_ = std::make_unique<PageBrowser>(std::move(inputs));
        return *browser_;
    }

    void act(const std::function<void()>& body) {
        onMain(body);
        main_.runReady();
    }

    catalog::Book stored() const { return store_->catalog().books[0]; }

    std::unique_ptr<PageBrowser> browser_;
    std::shared_ptr<web_reader::BookSearch> search_;
    std::vector<std::pair<std::int64_t, std::string>> hits_;
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> selected_;
    int searchChanges_ = 0;
};

TEST_F(PageBrowserTest, TheDefaultWidthGivesItsColumnsAndPreviewPixelsInStepsOf256) {
    PageBrowser& browser = open(book(10));
    EXPECT_EQ(browser.columnWidth(), 140);
    EXPECT_EQ(browser.maximumColumn(), 165);
    EXPECT_EQ(browser.previewPixels(), 256);
    browser.setDisplayScale(2);
    EXPECT_EQ(browser.previewPixels(), 512);  // 140 / 0.72 × 2 = 388.9
    EXPECT_EQ(PageBrowser::previewPixels(300, 2), 1024);
    EXPECT_EQ(PageBrowser::previewPixels(70, 1), 256);

    // Columns share the width between the smallest and the largest.
    EXPECT_EQ(PageBrowser::gridColumns(600, 140, 165), (PageGridColumns{4, 150}));
    EXPECT_EQ(PageBrowser::gridColumns(200, 140, 165), (PageGridColumns{1, 165}));
    EXPECT_EQ(PageBrowser::gridColumns(100, 140, 165), (PageGridColumns{1, 100}));
    EXPECT_EQ(PageBrowser::gridColumns(0, 140, 165).count, 1);
}

TEST_F(PageBrowserTest, APinchFollowsTheFingersWithinItsLimitsAndStoresItsEndOnce) {
    struct Case {
        double scale;
        double stored;
    };
    for (const Case& item : {Case{40.0 / 140, 70}, Case{500.0 / 140, 300}, Case{1.5, 210}}) {
        PageBrowser& browser = open(book(10));
        defaults_.remove(PageBrowser::thumbnailWidthKey);
        browser.pinchChanged(item.scale);
        EXPECT_GE(browser.columnWidth(), 70);
        EXPECT_LE(browser.columnWidth(), 300);
        EXPECT_LE(browser.maximumColumn(), 325);
        EXPECT_FALSE(defaults_.number(PageBrowser::thumbnailWidthKey)) << "written only at the end";
        browser.pinchEnded(item.scale);
        EXPECT_EQ(defaults_.number(PageBrowser::thumbnailWidthKey), item.stored);
        EXPECT_EQ(browser.magnification(), 1);
        EXPECT_EQ(browser.columnWidth(), item.stored);
    }
    // A stored width that is no number reads as the default.
    defaults_.set(PageBrowser::thumbnailWidthKey, Json("wide"));
    EXPECT_EQ(browser_->columnWidth(), 140);
}

TEST_F(PageBrowserTest, AQueryOfSpacesShowsTheModesContentAndATrimmedChangeTellsTheReader) {
    PageBrowser& browser = open(book(10), {{"One", 1, 0, ""}}, true);
    EXPECT_EQ(browser.content(), PageBrowserContent::grid);
    browser.query()->set("   \n");
    EXPECT_EQ(browser.content(), PageBrowserContent::grid);
    EXPECT_EQ(searchChanges_, 0);
    browser.setMode(PageBrowserMode::contents);
    EXPECT_EQ(browser.content(), PageBrowserContent::contents);
    browser.query()->set(" word ");
    EXPECT_EQ(browser.content(), PageBrowserContent::searchResults);
    EXPECT_EQ(browser.searchKey().query, "word");
    EXPECT_EQ(searchChanges_, 1);
    browser.query()->set("word  ");  // the same trimmed query
    EXPECT_EQ(searchChanges_, 1);

    catalog::TextSearchHit hit;
    hit.section = 4;
    EXPECT_EQ(browser.resultPageNumber(hit), 5);
    browser.chooseHit(hit);
    ASSERT_EQ(hits_.size(), 1u);
    EXPECT_EQ(hits_[0], (std::pair<std::int64_t, std::string>{4, "word"}));
    hit.section = -1;
    EXPECT_EQ(browser.resultPageNumber(hit), std::nullopt);

    // Without a search model a query never shows results.
    PageBrowser& plain = open(book(10));
    plain.query()->set("word");
    EXPECT_EQ(plain.content(), PageBrowserContent::grid);
}

TEST_F(PageBrowserTest, BookmarksAreListedAscendingWithTheirChapters) {
    catalog::Book bookmarked = book(20);
    PageBrowser& browser =
        open(bookmarked, {{"Opening", 1, 0, ""}, {"  ", 1, 6, ""}, {"Middle", 1, 10, ""}, {"Late", 2, 15, ""}});
    browser.setMode(PageBrowserMode::bookmarks);
    EXPECT_EQ(browser.content(), PageBrowserContent::noBookmarks);
    EXPECT_TRUE(browser.gridPages().empty());
    const std::int64_t before = browser.revision().get();
    act([&] {
        store_->toggleBookmark(bookmarked.id, 12);
        store_->toggleBookmark(bookmarked.id, 7);
        store_->toggleBookmark(bookmarked.id, 3);
    });
    EXPECT_GT(browser.revision().get(), before) << "a bookmark added elsewhere shows at once";
    EXPECT_EQ(browser.content(), PageBrowserContent::grid);
    EXPECT_EQ(browser.gridPages(), (std::vector<std::int64_t>{3, 7, 12}));
    EXPECT_EQ(browser.chapterTitles(),
              (std::map<std::int64_t, std::string>{{3, "Opening"}, {7, "Opening"}, {12, "Middle"}}));
    EXPECT_EQ(browser.cell(12).chapterTitle, "Middle");
    EXPECT_TRUE(browser.cell(12).bookmarked);
    // The pages mode lists every page and no chapters.
    browser.setMode(PageBrowserMode::pages);
    EXPECT_EQ(browser.gridPages().size(), 20u);
    EXPECT_TRUE(browser.chapterTitles().empty());
    EXPECT_EQ(browser.cell(12).chapterTitle, std::nullopt);
    EXPECT_EQ(browser.cell(12).number, "13");
    EXPECT_TRUE(browser.cell(2).current);
}

TEST_F(PageBrowserTest, AWebBookOffersNoHidingAndNoContextMenu) {
    PageBrowser& browser = open(book(30, catalog::BookFormat::epub));
    EXPECT_FALSE(browser.offersHiding());
    browser.setHiding(true);
    EXPECT_FALSE(browser.hiding());
    EXPECT_EQ(browser.cellMenu(3), std::nullopt);
    browser.clickCell(3);
    ASSERT_EQ(selected_.size(), 1u);
    EXPECT_EQ(selected_[0].first, 3);
    EXPECT_EQ(selected_[0].second, std::nullopt);
}

TEST_F(PageBrowserTest, TheContentsModeDisablesTheToggleAndDropsTheBarWithoutEndingHiding) {
    PageBrowser& browser = open(book(10));
    EXPECT_TRUE(browser.offersHiding());
    browser.setHiding(true);
    EXPECT_TRUE(browser.showsHidingBar());
    browser.setMode(PageBrowserMode::contents);
    EXPECT_EQ(browser.content(), PageBrowserContent::noContents);
    EXPECT_FALSE(browser.hidingToggleEnabled());
    EXPECT_FALSE(browser.showsHidingBar());
    EXPECT_TRUE(browser.hiding());
    browser.setMode(PageBrowserMode::bookmarks);
    EXPECT_TRUE(browser.showsHidingBar());
}

TEST_F(PageBrowserTest, TheLastShownPageCannotBeHidden) {
    catalog::Book hidden = book(4);
    hidden.hiddenPages = {0, 1, 3};
    PageBrowser& browser = open(hidden);
    EXPECT_TRUE(browser.showAllPagesEnabled());
    const std::optional<PageCellMenuItem> last = browser.cellMenu(2);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->title, "Hide Page");
    EXPECT_EQ(last->symbol, "eye.slash");
    EXPECT_FALSE(last->enabled);
    const std::optional<PageCellMenuItem> shown = browser.cellMenu(1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Show Page");
    EXPECT_TRUE(shown->enabled);
    EXPECT_EQ(browser.cell(1).accessibilityValue, "Hidden");
    EXPECT_TRUE(browser.cell(1).hidden);

    // The store refuses: nothing changes, nothing is chosen.
    browser.setHiding(true);
    act([&] { browser.clickCell(2); });
    act([&] { browser.chooseCellMenu(2); });
    EXPECT_EQ(stored().hiddenPages, (std::set<std::int64_t>{0, 1, 3}));
    EXPECT_TRUE(selected_.empty());
    EXPECT_FALSE(browser.cell(2).hidden);

    // Showing a page from the menu and from a click in hiding mode.
    act([&] { browser.chooseCellMenu(1); });
    EXPECT_EQ(stored().hiddenPages, (std::set<std::int64_t>{0, 3}));
    act([&] { browser.clickCell(2); });
    EXPECT_EQ(stored().hiddenPages, (std::set<std::int64_t>{0, 2, 3}));
    EXPECT_TRUE(browser.cell(2).hidden) << "read from the catalog at once";
    act([&] { browser.showAllPages(); });
    EXPECT_TRUE(stored().hiddenPages.empty());
    EXPECT_FALSE(browser.showAllPagesEnabled());
}

TEST_F(PageBrowserTest, ABookThatLeftTheCatalogShowsNoHiddenPagesAndNoBookmarks) {
    catalog::Book marked = book(6);
    marked.hiddenPages = {1};
    marked.bookmarks = {2};
    marked.typography.fontSize = 21;
    PageBrowser& browser = open(marked);
    EXPECT_TRUE(browser.cell(1).hidden);
    act([&] { store_->modifyCatalog([&](catalog::Catalog& catalog) { catalog.removeBook(marked.id); }); });
    EXPECT_FALSE(browser.cell(1).hidden);
    EXPECT_TRUE(browser.liveBookmarks().empty());
    EXPECT_FALSE(browser.showAllPagesEnabled());
    EXPECT_EQ(browser.previewTypography(), marked.typography);
}

TEST_F(PageBrowserTest, TheSearchFieldTakesFocusOnlyWithASearchModel) {
    EXPECT_TRUE([&] {
        PageBrowser& browser = open(book(3), {}, true, true);
        browser.appeared();
        return browser.searchFocused().get();
    }());
    PageBrowser& without = open(book(3), {}, false, true);
    without.appeared();
    EXPECT_FALSE(without.searchFocused().get());
    PageBrowser& unasked = open(book(3), {}, true, false);
    unasked.appeared();
    EXPECT_FALSE(unasked.searchFocused().get());
}

}  // namespace
}  // namespace quillary::reader
