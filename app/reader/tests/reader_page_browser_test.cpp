// The page browser over a real reader: what the reader hands it, and where its choices go, on the
// real store and the real search of a cairo-drawn PDF.

#include <gtest/gtest.h>

#include "app/reader/reader_page_browser.h"
#include "app/reader/tests/reader_test_pdfs.h"
#include "app/reader/tests/reader_view_fixture.h"

namespace quillary::reader::testing {
namespace {

class ReaderPageBrowserTest : public ReaderViewFixture {
protected:
    ReaderView& openSearchable(const catalog::Book& book) {
        libraryOf({book});
        searchServices_ = web_reader::BookSearchServices::library(store_->worker(), main_);
        searchServices_->matchingExecutor = &main_;
        ReaderView& reader = openReader(book);
        main_.runUntil([&] { return reader.search().available().get().has_value() && reader.state().document; });
        return reader;
    }

    static void direct(const std::function<void()>& body) { body(); }
};

TEST_F(ReaderPageBrowserTest, TheReaderHandsItsPagesSearchAndHiddenPagesAndTakesTheChoices) {
    catalog::Book book = pdfBook(1, 8);
    book.hiddenPages = {3};
    book.bookmarks = {6};
    ReaderView& reader = openSearchable(book);
    act([&] { reader.goToPage(4, std::nullopt, true, catalog::PageMove::jump); });  // real page 5
    act([&] { reader.openSearch(true); });

    PageBrowser browser(pageBrowserInputs(reader, direct));
    EXPECT_EQ(browser.inputs().currentPage, 5);
    EXPECT_TRUE(browser.offersHiding());
    ASSERT_TRUE(browser.inputs().search);
    EXPECT_EQ(browser.searchKey().excluded, std::set<std::int64_t>{3});
    EXPECT_TRUE(browser.cell(3).hidden);
    browser.appeared();
    EXPECT_TRUE(browser.searchFocused().get());

    // A hit chosen in the browser: the reader jumps to its page and closes the sheet.
    const std::vector<catalog::TextSearchHit> hits = runOnLoop(main_, reader.search().search("Page 8", {}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(browser.resultPageNumber(hits[0]), 8);
    browser.query()->set("Page 8");
    act([&] { browser.chooseHit(hits[0]); });
    EXPECT_FALSE(reader.state().showsPages);
    EXPECT_EQ(reader.realPage(reader.state().page), 7);
    EXPECT_FALSE(reader.state().paperMarks.empty());
    // A changed search clears the marks.
    act([&] { browser.query()->set("Page"); });
    EXPECT_TRUE(reader.state().paperMarks.empty());

    // A page chosen: the reader moves there and the sheet goes.
    act([&] { reader.openSearch(false); });
    act([&] { browser.clickCell(1); });
    EXPECT_FALSE(reader.state().showsPages);
    EXPECT_EQ(reader.realPage(reader.state().page), 1);
}

TEST_F(ReaderPageBrowserTest, AWebBookHidesNoPagesAndAPDFNotYetKnownSearchableLendsNoSearch) {
    const catalog::Book web = library_store::testing::makeBook(2, catalog::BookFormat::epub);
    const catalog::Book pdf = pdfBook(3, 4);
    libraryOf({web, pdf});
    {
        ReaderView& reader = openReader(web, false);
        const PageBrowserInputs inputs = pageBrowserInputs(reader, direct);
        EXPECT_FALSE(inputs.hidesPages);
        EXPECT_TRUE(inputs.search) << "web books are searchable";
    }
    ReaderView& reader = openReader(pdf, false);
    const PageBrowserInputs inputs = pageBrowserInputs(reader, direct);
    EXPECT_TRUE(inputs.hidesPages);
    EXPECT_FALSE(inputs.search) << "not known to be searchable yet";
    EXPECT_TRUE(inputs.searchExcluded.empty());
}

}  // namespace
}  // namespace quillary::reader::testing
