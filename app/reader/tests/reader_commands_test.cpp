// The reader's toolbar values, its print action and command, the controller and the keys, over
// the real store.

#include <gtest/gtest.h>

#include <fstream>

#include "app/reader/tests/reader_view_fixture.h"

namespace quillary::reader::testing {
namespace {

class ReaderCommandsTest : public ReaderViewFixture {
protected:
    void SetUp() override {
        ReaderViewFixture::SetUp();
        print_ = [this](catalog::Book, bool allPages) -> Task<std::optional<std::string>> {
            printed_.push_back(allPages);
            co_return std::nullopt;
        };
    }

    static void direct(const std::function<void()>& body) { body(); }

    std::vector<bool> printed_;
};

TEST_F(ReaderCommandsTest, AnySheetOrTheDeleteAlertTurnsKeysControllerAndPrintOff) {
    const catalog::Book book = pdfBook(1, 4);
    libraryOf({book});
    const std::vector<std::pair<const char*, std::function<void(ReaderView&)>>> covers = {
        {"pages", [](ReaderView& r) { r.openSearch(false); }},
        {"typography", [](ReaderView& r) { r.showTypographySheet(); }},
        {"details", [](ReaderView& r) { r.editDetails(); }},
        {"delete", [](ReaderView& r) { r.requestDelete(); }},
    };
    for (const auto& [name, cover] : covers) {
        ReaderView& reader = openReader(book);
        EXPECT_TRUE(reader.inputKeys()) << name;
        EXPECT_TRUE(reader.controllerActions(direct).turn) << name;
        EXPECT_TRUE(reader.printBookValue(direct)) << name;
        act([&] { cover(reader); });
        EXPECT_FALSE(reader.nothingPresented()) << name;
        EXPECT_FALSE(reader.inputKeys()) << name;
        const page_turn::ControllerActions actions = reader.controllerActions(direct);
        EXPECT_FALSE(actions.turn || actions.start || actions.menu) << name;
        EXPECT_FALSE(reader.printBookValue(direct)) << name;
    }
    EXPECT_TRUE(reader_->state().deleting);
}

TEST_F(ReaderCommandsTest, TheBookmarkFollowsTheRealPageAndTheControllerTurnsAndLeaves) {
    catalog::Book book = pdfBook(1, 10);
    book.hiddenPages = {2};
    book.bookmarks = {7};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    act([&] { reader.goToPage(6, std::nullopt, true, catalog::PageMove::jump); });
    EXPECT_TRUE(reader.toolbarValues().isBookmarked);
    act([&] { reader.goToPage(7, std::nullopt, true, catalog::PageMove::jump); });
    EXPECT_FALSE(reader.toolbarValues().isBookmarked);
    act([&] { reader.toolbarActions(direct).toggleBookmark(); });
    EXPECT_EQ(stored(book.id).bookmarks, (std::set<std::int64_t>{7, 8}));

    page_turn::ControllerActions actions = reader.controllerActions(direct);
    ASSERT_TRUE(actions.turn && actions.start && actions.menu);
    act([&] { (*actions.turn)(1); });
    EXPECT_EQ(reader.state().page, 8);
    const bool controls = reader.state().controlsVisible;
    act([&] { (*actions.start)(); });
    EXPECT_NE(reader.state().controlsVisible, controls);
    act([&] { (*actions.menu)(); });
    main_.runReady();
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(ReaderCommandsTest, ALoadFailureDisablesTheBookmarkTheTurnAndPrinting) {
    const catalog::Book book = library_store::testing::makeBook(1, catalog::BookFormat::pdf);
    std::filesystem::create_directories(root_ / "Books");
    std::ofstream(bookFile(book)) << "not a PDF";
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_TRUE(reader.state().loadFailed);
    EXPECT_TRUE(reader.toolbarValues().bookmarkDisabled);
    EXPECT_FALSE(reader.toolbarValues().options.canPrint);
    EXPECT_FALSE(reader.controllerActions(direct).turn);
    EXPECT_TRUE(reader.controllerActions(direct).menu);
    EXPECT_FALSE(reader.printBookValue(direct));
}

TEST_F(ReaderCommandsTest, HiddenPagesMakePrintAskWhileAWebBookPrintsAtOnce) {
    catalog::Book pdf = pdfBook(1, 6);
    pdf.hiddenPages = {1};
    catalog::Book web = library_store::testing::makeBook(2, catalog::BookFormat::epub);
    web.pageCount = 3;
    libraryOf({pdf, web});
    ReaderView& reader = openReader(pdf);
    std::optional<automation::PrintBook> command = reader.printBookValue(direct);
    ASSERT_TRUE(command);
    act(*command);
    EXPECT_TRUE(reader.state().choosingPrintPages);
    EXPECT_TRUE(printed_.empty());

    ReaderView& webReader = openReader(web);
    act([&] { webReader.toolbarActions(direct).options.print(); });
    EXPECT_EQ(printed_, (std::vector<bool>{true}));
    EXPECT_FALSE(webReader.state().choosingPrintPages);
}

TEST_F(ReaderCommandsTest, TheSwitcherActsOnlyThroughTheWindowsBookSwitching) {
    const catalog::Book first = pdfBook(1, 3);
    const catalog::Book second = pdfBook(2, 3);
    libraryOf({first, second});
    ReaderView& reader = openReader(first);
    EXPECT_TRUE(reader.toolbarValues().switcherBooks.empty());
    act([&] { reader.toolbarActions(direct).openBook(second.id); });  // nothing to call

    std::vector<UUID> opened;
    automation::BookSwitching switching;
    switching.route.books = {first.id, second.id};
    switching.open = [&](const UUID& id) { opened.push_back(id); };
    act([&] { switching_.set(switching); });
    EXPECT_EQ(reader.toolbarValues().switcherBooks, (std::vector<UUID>{first.id, second.id}));
    act([&] { reader.toolbarActions(direct).openBook(second.id); });
    EXPECT_EQ(opened, (std::vector<UUID>{second.id}));
}

TEST_F(ReaderCommandsTest, KeysTurnPagesExceptInWebAndWordScrolling) {
    struct Case {
        catalog::BookFormat format;
        catalog::ReadingDisplayMode mode;
        bool keys;
    };
    int n = 1;
    for (const Case c : {Case{catalog::BookFormat::epub, catalog::ReadingDisplayMode::pages, true},
                         Case{catalog::BookFormat::epub, catalog::ReadingDisplayMode::scroll, false},
                         Case{catalog::BookFormat::docx, catalog::ReadingDisplayMode::scroll, false},
                         Case{catalog::BookFormat::docx, catalog::ReadingDisplayMode::pages, true},
                         Case{catalog::BookFormat::pdf, catalog::ReadingDisplayMode::scroll, true}}) {
        catalog::Book book = library_store::testing::makeBook(n++, c.format);
        book.displayMode = c.mode;
        libraryOf({book});
        ReaderView& reader = openReader(book, false);
        EXPECT_EQ(reader.inputKeys(), c.keys) << static_cast<int>(c.format) << static_cast<int>(c.mode);
    }
}

}  // namespace
}  // namespace quillary::reader::testing
