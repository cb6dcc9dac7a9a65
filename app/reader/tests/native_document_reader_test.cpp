#include "app/reader/native_document_reader.h"

#include <gtest/gtest.h>

#include "app/library_store/tests/store_fixture.h"
#include "base/files.h"

namespace quillary::reader {
namespace {

using catalog::Book;
using catalog::BookFormat;
namespace fs = std::filesystem;

class NativeDocumentReaderTest : public library_store::testing::StoreFixture {
protected:
    void TearDown() override {
        if (reader_) onMain([&] { reader_.reset(); });
        main_.runReady();
        StoreFixture::TearDown();
    }

    Book officeBook(int n, BookFormat format, std::int64_t page = 0) {
        Book book = library_store::testing::makeBook(n, format);
        book.pageCount = 40;
        book.currentPage = page;
        return book;
    }
    library_store::LibraryStore& libraryOf(const std::vector<Book>& books) {
        catalog::Catalog catalog;
        const library_folder::LibraryFolder folder(root_);
        for (const Book& book : books) {
            catalog.addBook(book);
            fs::create_directories(folder.books());
            files::writeFileAtomically(folder.storedFile(book), toBytes("package"));
        }
        return readyStore(catalog);
    }
    NativeDocumentReader& openReader(const Book& book, bool withSwitching = true) {
        onMain([&] {
            reader_ = std::make_unique<NativeDocumentReader>(
                book, *store_, [this](bool shown) { focus_.push_back(shown); }, [this] { ++dismissals_; },
                withSwitching ? &switching_ : nullptr);
            reader_->appeared();
        });
        main_.runReady();
        return *reader_;
    }
    void act(const std::function<void()>& change) {
        onMain(change);
        main_.runReady();
    }
    Book stored(const UUID& id) const {
        for (const Book& book : store_->catalog().books)
            if (book.id == id) return book;
        ADD_FAILURE() << "no such book";
        return {};
    }

    Property<std::optional<automation::BookSwitching>> switching_;
    std::unique_ptr<NativeDocumentReader> reader_;
    int dismissals_ = 0;
    std::vector<bool> focus_;
};

TEST(NativeDocumentReaderRouting, TheseBooksReadNatively) {
    struct Case {
        BookFormat format;
        bool pagesFailed;
        bool native;
    };
    const Case cases[] = {
        {BookFormat::key, false, true},   {BookFormat::numbers, false, true}, {BookFormat::pages, false, true},
        {BookFormat::xls, false, true},   {BookFormat::xlsx, false, true},    {BookFormat::ppt, false, true},
        {BookFormat::pptx, false, false}, {BookFormat::pptx, true, true},     {BookFormat::docx, false, false},
        {BookFormat::docx, true, true},   {BookFormat::doc, true, true},      {BookFormat::pdf, true, false},
        {BookFormat::epub, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readsNatively(c.format, c.pagesFailed), c.native)
            << catalog::fileExtension(c.format) << " failed " << c.pagesFailed;
}

// Opening stores page 0 and the last-read date; a Word or pptx book, here because its pages
// failed to render, keeps its page and gets the date.
TEST_F(NativeDocumentReaderTest, OpeningStoresThePageAndTheLastReadDate) {
    const Book sheet = officeBook(1, BookFormat::xlsx, 12);
    const Book words = officeBook(2, BookFormat::docx, 17);
    const Book slides = officeBook(3, BookFormat::pptx, 5);
    libraryOf({sheet, words, slides});
    for (const auto& [book, page] : {std::pair{sheet, 0}, std::pair{words, 17}, std::pair{slides, 5}}) {
        SCOPED_TRACE(catalog::fileExtension(book.format));
        openReader(book);
        EXPECT_EQ(stored(book.id).currentPage, page);
        EXPECT_EQ(stored(book.id).lastReadAt, clock_.now());
        act([&] { reader_->disappeared(); });
    }
    EXPECT_EQ(focus_, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(NativeDocumentReaderTest, ArchivingOrDeletingElsewhereClosesTheReader) {
    const Book a = officeBook(1, BookFormat::key);
    const Book b = officeBook(2, BookFormat::numbers);
    libraryOf({a, b});
    openReader(a);
    act([&] { store_->setBooksFlagged({a.id}, true); });
    EXPECT_EQ(dismissals_, 0);
    act([&] { store_->archiveBook(a.id); });
    EXPECT_EQ(dismissals_, 1);

    dismissals_ = 0;
    openReader(b);
    EXPECT_TRUE(run(store_->deleteBook(b.id)));
    main_.runReady();
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(NativeDocumentReaderTest, FinishingAndUnmarkingFromTheMenu) {
    const Book book = officeBook(1, BookFormat::pages);
    libraryOf({book});
    openReader(book);
    act([&] { reader_->setFinished(true); });
    EXPECT_TRUE(reader_->finishMoment());
    EXPECT_TRUE(stored(book.id).isFinished);
    EXPECT_TRUE(reader_->toolbarValues().isFinished);
    act([&] { reader_->setFinished(false); });
    EXPECT_FALSE(reader_->finishMoment());
    EXPECT_FALSE(stored(book.id).isFinished);
}

TEST_F(NativeDocumentReaderTest, TheSwitcherListsTheRouteOnlyWithAnOpenAction) {
    const Book a = officeBook(1, BookFormat::xls);
    const Book b = officeBook(2, BookFormat::xls);
    libraryOf({a, b});
    openReader(a, false);
    EXPECT_TRUE(reader_->toolbarValues().switcherBooks.empty());
    act([&] { reader_->openBook(b.id); });  // nothing to call

    std::vector<UUID> opened;
    automation::BookSwitching switching;
    switching.route.books = {a.id, b.id};
    switching_.set(switching);
    openReader(a);
    EXPECT_TRUE(reader_->toolbarValues().switcherBooks.empty());
    switching.open = [&](const UUID& id) { opened.push_back(id); };
    act([&] { switching_.set(switching); });
    EXPECT_EQ(reader_->toolbarValues().switcherBooks, (std::vector<UUID>{a.id, b.id}));
    act([&] { reader_->openBook(b.id); });
    EXPECT_EQ(opened, std::vector<UUID>{b.id});
}

TEST_F(NativeDocumentReaderTest, TheMenuActionDismissesOnlyWhileNoSheetIsUp) {
    const Book book = officeBook(1, BookFormat::ppt);
    libraryOf({book});
    openReader(book);
    EXPECT_EQ(reader_->content(), (NativeReaderContent{false, store_->fileURL(book), book.title}));
    act([&] { reader_->editDetails(); });
    EXPECT_FALSE(reader_->menuAction());
    act([&] { reader_->detailsDismissed(); });
    ASSERT_TRUE(reader_->menuAction());
    act([&] { (*reader_->menuAction())(); });
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(NativeDocumentReaderTest, AMissingFileShowsTheWaitingPage) {
    const Book book = officeBook(1, BookFormat::key);
    libraryOf({book});
    fs::remove(store_->worker().storedFile(book));
    act([&] { library_store::testing::internals(*store_).unavailableBookIDs.set({book.id}); });
    openReader(book);
    EXPECT_TRUE(reader_->content().waiting);
    EXPECT_TRUE(reader_->toolbarValues().fileUnavailable);
}

// "Open With…" hands the launcher a copy under Sharing/, never the stored file; the store's claim
// on the book ends with the copy, the copy stays for the other program.
TEST_F(NativeDocumentReaderTest, OpenWithLaunchesOnACopy) {
    const Book book = officeBook(1, BookFormat::xlsx);
    libraryOf({book});
    openReader(book);
    std::vector<fs::path> launched;
    run(reader_->openWith(
        [&](const fs::path& copy, std::function<void(bool)> done) {
            launched.push_back(copy);
            done(true);
        },
        [](const std::string& message) { ADD_FAILURE() << message; }));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_NE(launched[0], store_->worker().storedFile(book));
    const std::string sharing = (root_ / "Sharing").string() + "/";
    EXPECT_TRUE(launched[0].string().starts_with(sharing)) << launched[0];
    EXPECT_EQ(files::readTextFile(launched[0]), "package");
    EXPECT_FALSE(store_->sharingBookIDs().get().contains(book.id));
    act([&] { reader_->disappeared(); });
    EXPECT_TRUE(fs::exists(launched[0]));

    // Off screen, a copy that comes late launches nothing.
    int late = 0;
    run(reader_->openWith([&](const fs::path&, std::function<void(bool)>) { ++late; }, nullptr));
    EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace quillary::reader
