// The reader's toolbar values, its print action and command, the controller and the keys, over
// the real store.

#include <gtest/gtest.h>

#include <fstream>

#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/tests/reader_view_fixture.h"

namespace quillary::reader::testing {
namespace {

// Replaces printing with a recorder: every print run appends its allPages flag to printed_, so a
// test can tell whether printing started and with which choice.
class ReaderCommandsTest : public ReaderViewFixture {
protected:
    void SetUp() override {
        // The base runs first, so the print_ assigned below is the one that stands.
        ReaderViewFixture::SetUp();
        print_ = [this](catalog::Book, bool allPages) -> Task<std::optional<std::string>> {
            printed_.push_back(allPages);
            co_return std::nullopt;
        };
    }

    // Passed wherever the reader wants something to run its actions. It calls the body at once on
    // the caller's stack, so the body has finished when the action returns.
    static void direct(const std::function<void()>& body) { body(); }

    std::vector<bool> printed_;
};

TEST_F(ReaderCommandsTest, AnySheetOrTheDeleteAlertTurnsKeysControllerAndPrintOff) {
    const catalog::Book book = pdfBook(1, 4);
    libraryOf({book});
    // Each entry presents one thing over the reader; the name only labels failures.
    const std::vector<std::pair<const char*, std::function<void(ReaderView&)>>> covers = {
        {"pages", [](ReaderView& r) { r.openSearch(false); }},
        {"typography", [](ReaderView& r) { r.showTypographySheet(); }},
        {"details", [](ReaderView& r) { r.editDetails(); }},
        {"delete", [](ReaderView& r) { r.requestDelete(); }},
    };
    for (const auto& [name, cover] : covers) {
        // Every round opens a reader of its own and first checks that input is available, which
        // shows that the cover is what turns it off.
        ReaderView& reader = openReader(book);
        EXPECT_TRUE(reader.inputKeys()) << name;
        EXPECT_TRUE(reader.controllerActions(direct).turn) << name;
        EXPECT_TRUE(reader.printBookValue(direct)) << name;
        act([&] { cover(reader); });
        EXPECT_FALSE(reader.nothingPresented()) << name;
        EXPECT_FALSE(reader.inputKeys()) << name;
        const page_turn::ControllerActions actions = reader.controllerActions(direct);
        // The actions object is still returned, but with all three members empty, so callers have
        // to test each member before calling it.
        EXPECT_FALSE(actions.turn || actions.start || actions.menu) << name;
        EXPECT_FALSE(reader.printBookValue(direct)) << name;
    }
    // The delete case comes last, so reader_ still holds the reader with its alert up.
    EXPECT_TRUE(reader_->state().deleting);
}

TEST_F(ReaderCommandsTest, TheBookmarkFollowsTheRealPageAndTheControllerTurnsAndLeaves) {
    catalog::Book book = pdfBook(1, 10);
    // Hidden and bookmarked pages are real page numbers, while goToPage and state().page count
    // only the pages shown. With page 2 hidden, position 6 is real page 7, which is bookmarked,
    // and position 7 is real page 8.
    book.hiddenPages = {2};
    book.bookmarks = {7};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    act([&] { reader.goToPage(6, std::nullopt, true, catalog::PageMove::jump); });
    EXPECT_TRUE(reader.toolbarValues().isBookmarked);
    act([&] { reader.goToPage(7, std::nullopt, true, catalog::PageMove::jump); });
    EXPECT_FALSE(reader.toolbarValues().isBookmarked);
    // Toggling at position 7 must store real page 8; storing the position would instead have
    // removed the existing bookmark 7.
    act([&] { reader.toolbarActions(direct).toggleBookmark(); });
    EXPECT_EQ(stored(book.id).bookmarks, (std::set<std::int64_t>{7, 8}));

    page_turn::ControllerActions actions = reader.controllerActions(direct);
    ASSERT_TRUE(actions.turn && actions.start && actions.menu);
    // Moves from position 7 to 8, the last of the nine shown pages.
    act([&] { (*actions.turn)(1); });
    EXPECT_EQ(reader.state().page, 8);
    // Read beforehand because the start action flips the controls, and the check must hold from
    // either state.
    const bool controls = reader.state().controlsVisible;
    act([&] { (*actions.start)(); });
    EXPECT_NE(reader.state().controlsVisible, controls);
    act([&] { (*actions.menu)(); });
    // The main loop is drained before counting, so a dismissal that was queued is included, and so
    // would be a second one.
    main_.runReady();
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(ReaderCommandsTest, ALoadFailureDisablesTheBookmarkTheTurnAndPrinting) {
    const catalog::Book book = library_store::testing::makeBook(1, catalog::BookFormat::pdf);
    std::filesystem::create_directories(root_ / "Books");
    // The file exists but cannot be parsed, and it has to be in place before the reader opens the
    // book.
    std::ofstream(bookFile(book)) << "not a PDF";
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_TRUE(reader.state().loadFailed);
    EXPECT_TRUE(reader.toolbarValues().bookmarkDisabled);
    EXPECT_FALSE(reader.toolbarValues().options.canPrint);
    EXPECT_FALSE(reader.controllerActions(direct).turn);
    // Menu stays available after a failed load, since it is how the controller leaves the reader.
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
    // The command is itself callable. Running it only raises the question, and nothing prints
    // until a button is chosen.
    act(*command);
    EXPECT_TRUE(reader.state().choosingPrintPages);
    EXPECT_TRUE(printed_.empty());

    ReaderView& webReader = openReader(web);
    // No page of this book is hidden, so there is nothing to ask and the run starts with allPages
    // true.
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
    // The switcher lists the route's books in this order, including the one already open.
    switching.route.books = {first.id, second.id};
    switching.open = [&](const UUID& id) { opened.push_back(id); };
    // Set while the reader is open, so the values and actions have to pick it up without a new
    // reader.
    act([&] { switching_.set(switching); });
    EXPECT_EQ(reader.toolbarValues().switcherBooks, (std::vector<UUID>{first.id, second.id}));
    act([&] { reader.toolbarActions(direct).openBook(second.id); });
    // One entry only: the openBook call made before switching was available is dropped, not kept
    // for later.
    EXPECT_EQ(opened, (std::vector<UUID>{second.id}));
}

TEST_F(ReaderCommandsTest, KeysTurnPagesExceptInWebAndWordScrolling) {
    struct Case {
        catalog::BookFormat format;
        catalog::ReadingDisplayMode mode;
        bool keys;
    };
    // Gives each case a book with its own number, so no case meets the previous one's record.
    int n = 1;
    // Scrolling alone does not decide it: EPUB and DOCX lose the keys when scrolling and keep them
    // in pages, while a scrolling PDF keeps them.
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

TEST_F(ReaderCommandsTest, WithoutHiddenPagesPrintingStartsAtOnceWithEveryPage) {
    catalog::Book book = pdfBook(1, 4);
    book.hiddenPages = {2};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    // The page is unhidden after the reader opened, and the local book still lists page 2 as
    // hidden. Printing must therefore go by the stored book; using the copy passed to openReader
    // would raise the question.
    act([&] { store_->showAllPages(book.id); });
    act([&] { reader.printBook(); });
    EXPECT_FALSE(reader.state().choosingPrintPages);
    EXPECT_EQ(printed_, (std::vector<bool>{true}));
}

TEST_F(ReaderCommandsTest, ThePrintChoiceOffersShownOrAllPagesAndCancelPrintsNothing) {
    catalog::Book book = pdfBook(1, 6);
    book.hiddenPages = {1, 4};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    // Runs one whole round: ask, check the alert, press the button at the given index, close. A
    // failed ASSERT leaves only this lambda, so the test body goes on after it.
    const auto choose = [&](std::size_t button) {
        act([&] { reader.printBook(); });
        ASSERT_TRUE(reader.isPresented(ReaderPresentation::printChoice));
        const ui::Alert alert = reader.printChoiceAlert(direct);
        EXPECT_EQ(alert.title, "Print");
        EXPECT_EQ(alert.message, "This document has hidden pages.");
        ASSERT_EQ(alert.buttons.size(), 3u);
        EXPECT_EQ(alert.buttons[0].label, "Print Shown Pages");
        EXPECT_EQ(alert.buttons[1].label, "Print All Pages");
        EXPECT_EQ(alert.buttons[2].label, "Cancel");
        EXPECT_EQ(alert.buttons[2].role, ui::ButtonRole::cancel);
        // Both printing buttons must stay clear of the cancel role, which belongs to the third
        // button alone.
        EXPECT_NE(alert.buttons[0].role, ui::ButtonRole::cancel);
        EXPECT_NE(alert.buttons[1].role, ui::ButtonRole::cancel);
        // The binding runs the button, then writes the flag false.
        act([&] {
            // A cancel button may carry no action, and calling an empty std::function throws.
            if (alert.buttons[button].action) alert.buttons[button].action();
            reader.dismiss(ReaderPresentation::printChoice);
        });
        EXPECT_FALSE(reader.isPresented(ReaderPresentation::printChoice));
    };
    // Cancel goes first, while printed_ is still empty, so a stray print would show. The next two
    // rounds then append false for shown pages and true for all pages.
    choose(2);
    EXPECT_TRUE(printed_.empty());
    choose(0);
    EXPECT_EQ(printed_, (std::vector<bool>{false}));
    choose(1);
    EXPECT_EQ(printed_, (std::vector<bool>{false, true}));
    // Neither printing nor cancelling moves the reader from its first page.
    EXPECT_EQ(reader.state().page, 0);
}

TEST_F(ReaderCommandsTest, TheDeleteMessageExplainsSyncWhenAnAccountWasBoundThoughSyncIsOff) {
    const std::string first =
        "This permanently deletes the book from your library and every collection, including its saved files, "
        "reading position and bookmarks. This cannot be undone. The imported source file is not changed.";
    const std::string second =
        "When cloud sync is enabled, this deletion also removes the books from the library on your other devices.";
    const catalog::Book book = pdfBook(1, 2);
    for (const bool bound : {false, true}) {
        // The previous round's reader is destroyed before readyStore sets up the next catalog, so
        // it cannot act on a store that is being prepared.
        reader_.reset();
        catalog::Catalog catalog;
        catalog.addBook(book);
        if (bound) {
            // The optional state has to exist before its account can be written.
            catalog.syncState = catalog::LibrarySyncState();
            catalog.syncState->accountID = "account-1";
        }
        readyStore(catalog);
        ReaderView& reader = openReader(book);
        // Sync is off in both rounds, which leaves the bound account as the only cause of the
        // extra paragraph.
        ASSERT_FALSE(store_->isCloudSyncEnabled());
        act([&] { reader.requestDelete(); });
        EXPECT_TRUE(reader.isPresented(ReaderPresentation::deleting));
        const ui::Alert alert = reader.deleteConfirmationAlert(direct);
        EXPECT_EQ(alert.title, "Delete Permanently?");
        if (bound) {
            EXPECT_EQ(reader.deleteConfirmationMessage(), (std::vector<std::string>{first, second}));
            // The message is a list of paragraphs, and the alert joins them with a blank line; a
            // single paragraph gets no separator.
            EXPECT_EQ(alert.message, first + "\n\n" + second);
        } else {
            EXPECT_EQ(reader.deleteConfirmationMessage(), std::vector<std::string>{first});
            EXPECT_EQ(alert.message, first);
        }
        ASSERT_EQ(alert.buttons.size(), 2u);
        EXPECT_EQ(alert.buttons[0].label, "Delete Permanently");
        EXPECT_EQ(alert.buttons[0].role, ui::ButtonRole::destructive);
        EXPECT_EQ(alert.buttons[1].label, "Cancel");
        EXPECT_EQ(alert.buttons[1].role, ui::ButtonRole::cancel);
    }
}

TEST_F(ReaderCommandsTest, ConfirmedDeletionDeletesTheBookAndClosesTheReader) {
    const catalog::Book book = pdfBook(1, 3);
    const catalog::Book other = pdfBook(2, 3);
    libraryOf({book, other});
    ReaderView& reader = openReader(book);
    act([&] { reader.requestDelete(); });
    const ui::Alert alert = reader.deleteConfirmationAlert(direct);
    act([&] {
        // The action runs before the dismissal, the same order in which a pressed button is
        // handled.
        alert.buttons[0].action();
        reader.dismiss(ReaderPresentation::deleting);
    });
    // Deletion finishes later on the main loop. The wait needs both conditions: the book gone from
    // the catalog, and its ID no longer listed as being deleted.
    main_.runUntil([&] { return store_->catalog().books.size() == 1 && store_->deletingIDs().get().empty(); });
    main_.runReady();
    // Checks that the book left over is the other one, since the count alone would also accept
    // deleting the wrong book.
    EXPECT_EQ(store_->catalog().books.front().id, other.id);
    EXPECT_FALSE(std::filesystem::exists(bookFile(book)));
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(ReaderCommandsTest, ARefusedDeletionLeavesTheReaderOpenAndCancelDeletesNothing) {
    const catalog::Book book = pdfBook(1, 3);
    libraryOf({book});
    ReaderView& reader = openReader(book);
    act([&] { reader.requestDelete(); });
    // Cancelling is a dismissal without the button's action, so nothing reaches the store.
    act([&] { reader.dismiss(ReaderPresentation::deleting); });  // "Cancel"
    EXPECT_FALSE(reader.isPresented(ReaderPresentation::deleting));

    // The store refuses while the book's download is being removed.
    onMain([&] { library_store::testing::internals(*store_).removingDownloadIDs = std::set<UUID>{book.id}; });
    act([&] { reader.requestDelete(); });
    // The alert still offers the button, and the refusal comes only when its action runs.
    act([&] { reader.deleteConfirmationAlert(direct).buttons[0].action(); });
    // Drained so that a dismissal still in the queue would be counted before the check for zero.
    main_.runReady();
    EXPECT_EQ(store_->catalog().books.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(bookFile(book)));
    EXPECT_EQ(dismissals_, 0);
    EXPECT_TRUE(reader.isOnScreen());
    EXPECT_TRUE(reader.state().document);
}

TEST_F(ReaderCommandsTest, TheTypographyBindingReadsAndWritesTheBooksStoredTypography) {
    catalog::Book book = library_store::testing::makeBook(1, catalog::BookFormat::epub);
    libraryOf({book});
    ReaderView& reader = openReader(book, false);
    // A book with no typography of its own reads as the default value.
    EXPECT_EQ(reader.typographyBindingGet(), catalog::ReadingTypography());
    // Taken before the change, to show that typography is part of the key.
    const LoadKey before = reader.loadKey();
    catalog::ReadingTypography typography;
    typography.fontFamily = "Serif";
    // Deliberately above the store's limit: 200 goes in and 96 is kept.
    typography.fontSize = 200;
    act([&] { reader.typographyBindingSet(typography); });
    EXPECT_EQ(stored(book.id).typography.fontFamily, std::optional<std::string>("Serif"));
    EXPECT_EQ(stored(book.id).typography.fontSize, std::optional<double>(96));  // kept to the range by the store
    // The binding must give back the stored 96, not the 200 that was passed in, so it has to read
    // from the store after a write.
    EXPECT_EQ(reader.typographyBindingGet(), stored(book.id).typography);
    EXPECT_NE(reader.loadKey(), before);
}

}  // namespace
}  // namespace quillary::reader::testing
