#include "app/reader/native_document_surface.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/library_store/tests/store_fixture.h"
#include "base/files.h"
#include "base/testing/corpus.h"
#include "base/testing/zip_builder.h"
#include "platform/office_preview/office_preview.h"
#include "platform/office_preview/testing/office_stubs.h"

namespace quillary::reader {
namespace {

using namespace std::chrono_literals;
using catalog::Book;
using catalog::BookFormat;
using Kind = NativeDocumentContent::Kind;
using office_preview::testing::NoOffice;
using office_preview::testing::StubOffice;
namespace fs = std::filesystem;

bool dies(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) return true;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.substr(close + 2, 1) == "Z") return true;
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
}

pid_t readPid(const fs::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

class NativeDocumentSurfaceTest : public library_store::testing::StoreFixture {
protected:
    void SetUp() override {
        // The fixture's services count pages as poppler would for the stub's one-page PDF.
        services_->onPDFPageCount = [](ByteView data) -> std::optional<std::int64_t> {
            return data.size() > 5 && std::string_view(reinterpret_cast<const char*>(data.data()), 5) == "%PDF-"
                       ? std::optional<std::int64_t>(1)
                       : std::nullopt;
        };
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        surface_.reset();
        StoreFixture::TearDown();
    }

    // A book of `format` whose stored file holds `content`.
    Book officeBook(int n, BookFormat format, const Bytes& content) {
        Book book = library_store::testing::makeBook(n, format);
        fs::create_directories(store().worker().storedFile(book).parent_path());
        files::writeFileAtomically(store().worker().storedFile(book), content);
        return book;
    }
    library_store::LibraryStore& store() {
        if (!store_) readyStore(catalog::Catalog());
        return *store_;
    }

    NativeDocumentSurface& open(const Book& book, std::chrono::milliseconds limit = 120s) {
        NativeSurfaceOptions options;
        options.conversionLimit = limit;
        options.temporaryFolder = scratch_;
        onMain([&] {
            surface_ = std::make_unique<NativeDocumentSurface>(store(), book, store().worker().storedFile(book),
                                                               book.title, options);
        });
        return *surface_;
    }
    void settle() {
        main_.runUntil([&] { return surface_->work().isDone(); });
    }

    fs::path previewOf(const Book& book) { return store().worker().officePreviewFile(book.id); }

    const fs::path scratch_ = folder_.path() / "scratch";
    std::unique_ptr<NativeDocumentSurface> surface_;
};

TEST_F(NativeDocumentSurfaceTest, ConvertsOnceAndReusesTheCachedPDF) {
    StubOffice office(StubOffice::writesPDF());
    const Book book = officeBook(1, BookFormat::xlsx, toBytes("xlsx"));
    fs::last_write_time(store().worker().storedFile(book), fs::file_time_type::clock::now() - 1h);
    open(book);
    EXPECT_EQ(surface_->content().get().kind, Kind::opening);
    settle();
    ASSERT_EQ(surface_->content().get().kind, Kind::document);
    EXPECT_EQ(surface_->content().get().pdf, previewOf(book));
    ASSERT_TRUE(surface_->content().get().document);
    EXPECT_EQ(surface_->content().get().document->pageCount(), 1);
    EXPECT_EQ(files::readTextFile(previewOf(book)), office_preview::testing::onePagePDF());
    EXPECT_EQ(office.runs().size(), 1u);
    EXPECT_TRUE(fs::is_empty(scratch_));

    // A second opening takes the cached PDF.
    surface_.reset();
    open(book);
    settle();
    EXPECT_EQ(surface_->content().get().kind, Kind::document);
    EXPECT_EQ(office.runs().size(), 1u);

    // A newer stored file converts again.
    fs::last_write_time(store().worker().storedFile(book), fs::file_time_type::clock::now() + 1h);
    surface_.reset();
    open(book);
    settle();
    EXPECT_EQ(surface_->content().get().kind, Kind::document);
    EXPECT_EQ(office.runs().size(), 2u);
}

// A failed conversion, a time-out, LibreOffice missing: the thumbnail page, nothing in the book's
// folder, and the next opening tries again.
TEST_F(NativeDocumentSurfaceTest, FailuresShowTheThumbnailAndLeaveNothing) {
    const Bytes package = test_support::zip::storedZIP({{"preview.jpg", "not really a JPEG"}});
    const Book book = officeBook(2, BookFormat::key, package);
    {
        StubOffice office("printf 'half' > \"$OUTDIR/$NAME.pdf\"\nexit 1\n");
        open(book);
        settle();
        EXPECT_EQ(surface_->content().get().kind, Kind::thumbnail);
        EXPECT_FALSE(fs::exists(store().worker().bookFolder(book.id)));
        EXPECT_TRUE(fs::is_empty(scratch_));
        surface_.reset();
        open(book);
        settle();
        EXPECT_EQ(office.runs().size(), 2u);
    }
    {
        const fs::path pidFile = folder_.path() / "pid";
        StubOffice office(StubOffice::sleeps(pidFile));
        open(book, 2s);
        settle();
        EXPECT_EQ(surface_->content().get().kind, Kind::thumbnail);
        ASSERT_NE(readPid(pidFile), 0);
        EXPECT_TRUE(dies(readPid(pidFile)));
        EXPECT_FALSE(fs::exists(store().worker().bookFolder(book.id)));
        EXPECT_TRUE(fs::is_empty(scratch_));
    }
    {
        NoOffice none;
        open(book);
        settle();
        EXPECT_EQ(surface_->content().get().kind, Kind::thumbnail);
    }
}

TEST_F(NativeDocumentSurfaceTest, GoingAwayMidConversionKillsLibreOffice) {
    const fs::path pidFile = folder_.path() / "pid";
    StubOffice office(StubOffice::sleeps(pidFile));
    const Book book = officeBook(3, BookFormat::xls, toBytes("xls"));
    open(book);
    while (readPid(pidFile) == 0) main_.runReady();
    const TaskHandle<void> work = surface_->work();
    onMain([&] { surface_.reset(); });
    main_.runUntil([&] { return work.isDone(); });
    EXPECT_TRUE(dies(readPid(pidFile)));
    EXPECT_FALSE(fs::exists(store().worker().bookFolder(book.id)));
    EXPECT_TRUE(fs::is_empty(scratch_));
}

// The download removal is staged while LibreOffice runs (the stub waits for the test's signal).
TEST_F(NativeDocumentSurfaceTest, ARemovalStagedMidConversionInstallsNothing) {
    const fs::path go = folder_.path() / "go";
    const fs::path started = folder_.path() / "started";
    StubOffice office("echo 1 > '" + started.string() + "'\nwhile [ ! -e '" + go.string() +
                      "' ]; do sleep 0.05; done\n" + StubOffice::writesPDF());
    const Book book = officeBook(4, BookFormat::numbers, toBytes("numbers"));
    open(book);
    while (readPid(started) == 0) main_.runReady();
    run(store().worker().stageDownloadRemoval(book));
    std::ofstream(go) << "go";
    settle();
    EXPECT_EQ(surface_->content().get().kind, Kind::thumbnail);
    EXPECT_FALSE(fs::exists(previewOf(book)));
}

TEST_F(NativeDocumentSurfaceTest, AnUpdateWithTheSameURLAndTitleKeepsTheItem) {
    NoOffice none;
    const Book book = officeBook(5, BookFormat::ppt, toBytes("ppt"));
    open(book);
    settle();
    const fs::path url = store().worker().storedFile(book);
    onMain([&] { surface_->update(url, book.title); });
    EXPECT_EQ(surface_->itemsMade(), 1);
    onMain([&] { surface_->update(url, "Renamed"); });
    EXPECT_EQ(surface_->itemsMade(), 2);
    EXPECT_EQ(surface_->item().get()->title, "Renamed");
    onMain([&] { surface_.reset(); });
}

// The real LibreOffice, when installed: a spreadsheet the test writes opens as a PDF of pages.
TEST_F(NativeDocumentSurfaceTest, TheRealLibreOfficeConvertsASpreadsheet) {
    if (!office_preview::officeProgram()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    services_->onPDFPageCount = [](ByteView data) { return document_import::DocumentServices().pdfPageCount(data); };
    const Book book = officeBook(6, BookFormat::xlsx, office_preview::testing::spreadsheetXLSX({{"Quillary", "1"}}));
    open(book);
    settle();
    ASSERT_EQ(surface_->content().get().kind, Kind::document);
    EXPECT_TRUE(files::readTextFile(previewOf(book)).starts_with("%PDF-"));
    EXPECT_GE(surface_->content().get().document->pageCount(), 1);
}

// Word and pptx books come here when their own rendering failed: the real LibreOffice opens a deck
// and a document of the public corpus.
TEST_F(NativeDocumentSurfaceTest, TheRealLibreOfficeConvertsCorpusDocuments) {
    if (!office_preview::officeProgram()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    services_->onPDFPageCount = [](ByteView data) { return document_import::DocumentServices().pdfPageCount(data); };
    int n = 7;
    struct Case {
        const char* kind;
        const char* extension;
        BookFormat format;
    };
    for (const Case& c : {Case{"pptx", ".pptx", BookFormat::pptx}, Case{"docx", ".docx", BookFormat::docx}}) {
        SCOPED_TRACE(c.kind);
        const auto folder = test_support::corpusFolder(c.kind);
        if (!folder) GTEST_SKIP() << "no public corpus here (QUILLARY_CORPUS_DIR)";
        const auto files = test_support::corpusFiles(*folder, {c.extension});
        ASSERT_FALSE(files.empty());
        const Book book = officeBook(n++, c.format, files::readFile(files.front()));
        open(book);
        settle();
        ASSERT_EQ(surface_->content().get().kind, Kind::document) << files.front();
        EXPECT_GE(surface_->content().get().document->pageCount(), 1);
        surface_.reset();
    }
}

}  // namespace
}  // namespace quillary::reader
