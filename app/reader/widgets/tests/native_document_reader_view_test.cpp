// The native document reader in a real window over the real store on a temporary library, on
// GLib's main loop; a plain window stands for the library window. QUILLARY_SCREENSHOTS names a
// folder to keep native-reader-thumbnail.png and native-reader-spreadsheet.png in.

#include "app/reader/widgets/native_document_reader_view.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <cstdlib>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/library_views/model/finish_celebration_model.h"
#include "app/page_turn/reader_input.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "app/reader/widgets/reader_screen.h"
#include "app/reader/widgets/tests/reader_test_main.h"
#include "base/async/glib_main_executor.h"
#include "base/async/job_now.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/zip_builder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/office_preview/office_preview.h"
#include "platform/office_preview/testing/office_stubs.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;

std::optional<fs::path> screenshotFolder() {
    const char* kept = std::getenv("QUILLARY_SCREENSHOTS");
    if (!kept) return std::nullopt;
    fs::create_directories(kept);
    return fs::path(kept);
}

// A JPEG of a slide-like picture: a blue band over white.
std::string slideJPEG() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 480, 360);
    gdk_pixbuf_fill(pixbuf, 0xFFFFFFFF);
    GdkPixbuf* band = gdk_pixbuf_new_subpixbuf(pixbuf, 0, 120, 480, 120);
    gdk_pixbuf_fill(band, 0x3366CCFF);
    g_object_unref(band);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr);
    std::string jpeg(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return jpeg;
}

class NativeDocumentReaderViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        services_->onPDFPageCount = [](ByteView data) {
            return document_import::DocumentServices().pdfPageCount(data);
        };
    }
    void TearDown() override {
        if (window_) {
            window_->unset_child();
            window_->hide();
        }
        window_.reset();
        if (store_) {
            // The store's actors end only idle: the last write, then a turn of the file worker
            // behind whatever the reader asked of it.
            auto settled = spawn(main_, [store = store_.get()]() -> Task<void> {
                co_await store->save();
                co_await store->worker().downloadGeneration(UUID());
            });
            EXPECT_TRUE(ui::testing::runUntil([&] { return settled.isDone(); }));
        }
        ui::testing::runFor(std::chrono::milliseconds(20));
        store_.reset();
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    Book writeBook(BookFormat format, const Bytes& content, std::string title) {
        Book book = Book::create(*UUID::parse("00000000-0000-4000-8000-000000000138"), std::move(title), "Quillary", 1,
                                 {}, format);
        const library_folder::LibraryFolder folder(root_);
        fs::create_directories(folder.books());
        files::writeFileAtomically(folder.storedFile(book), content);
        catalog::Catalog catalog;
        catalog.addBook(book);
        catalog::CatalogDatabase(root_).save(catalog);
        return book;
    }

    void loadStore() {
        store_ = std::make_unique<library_store::LibraryStore>(
            root_, false, cloud_sync::CloudSyncScope(), nullptr,
            library_store::StoreEnvironment{main_, defaults_, services_, nullptr, nullptr, nullptr,
                                            catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr, false});
        auto loading = spawn(main_, store_->load());
        ASSERT_TRUE(ui::testing::runUntil([&] { return loading.isDone(); }));
        ASSERT_TRUE(store_->isReady().get());
    }

    NativeDocumentReaderView& show(const Book& book) {
        NativeSurfaceOptions options;
        options.temporaryFolder = folder_.path();
        auto* reader = Gtk::make_managed<NativeDocumentReaderView>(
            book, *store_, [this](bool shown) { focus_.push_back(shown); }, [this] { ++dismissals_; }, &switching_,
            options);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(900, 700);
        window_->set_child(*reader);
        window_->present();
        return *reader;
    }

    void keepScreenshot(const char* name) {
        if (auto folder = screenshotFolder()) {
            ui::testing::runFor(std::chrono::milliseconds(200));
            EXPECT_TRUE(ui::testing::renderToPNG(*window_, *folder / name));
        }
    }

    test_support::TemporaryFolder folder_{"quillary-native-reader"};
    const fs::path root_ = folder_.path() / "Library";
    GLibMainExecutor& main_ = testing::readerTestMain();
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    std::unique_ptr<library_store::LibraryStore> store_;
    std::unique_ptr<Gtk::Window> window_;
    quillary::Property<std::optional<automation::BookSwitching>> switching_;
    std::vector<bool> focus_;
    int dismissals_ = 0;
};

// A Keynote package holding only its preview picture, which LibreOffice cannot read: the
// thumbnail page with "Open With…", which hands the launcher a copy under Sharing/.
TEST_F(NativeDocumentReaderViewTest, AnUnreadableKeynoteShowsItsThumbnailWithOpenWith) {
    const Book book =
        writeBook(BookFormat::key, test_support::zip::storedZIP({{"preview.jpg", slideJPEG()}}), "Quarterly Review");
    loadStore();
    NativeDocumentReaderView& reader = show(book);
    std::vector<fs::path> launched;
    reader.setLauncher([&](const fs::path& copy, std::function<void(bool)> done) {
        launched.push_back(copy);
        done(true);
    });
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return reader.surface() && reader.surface()->pages().get_visible_child_name() == "nativeThumbnail"; },
        std::chrono::seconds(150)));
    EXPECT_EQ(focus_, std::vector<bool>{true});
    EXPECT_EQ(reader.surface()->openWithButton().get_label(), "Open With…");
    EXPECT_TRUE(ui::testing::findByName(reader, "nativeReaderToolbar"));
    EXPECT_TRUE(ui::testing::findByName(reader, "nativeReadingOptions"));
    EXPECT_FALSE(fs::exists(store_->worker().bookFolder(book.id)));
    keepScreenshot("native-reader-thumbnail.png");

    reader.surface()->openWithButton().activate();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !launched.empty(); }));
    EXPECT_TRUE(launched[0].string().starts_with((root_ / "Sharing").string() + "/"));
    EXPECT_NE(launched[0], store_->worker().storedFile(book));
}

// The menu: finishing and un-marking, and the details sheet.
TEST_F(NativeDocumentReaderViewTest, TheMenuFinishesAndShowsTheDetails) {
    office_preview::testing::NoOffice none;
    const Book book = writeBook(BookFormat::numbers, toBytes("numbers"), "Budget");
    loadStore();
    NativeDocumentReaderView& reader = show(book);
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader.surface() != nullptr; }));
    const int builds = reader.toolbarBuilds();
    reader.menuActions()->activate_action("finish");
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader.model().toolbarValues().isFinished; }));
    EXPECT_TRUE(reader.model().finishMoment());
    EXPECT_TRUE(reader.celebration().moment().get());
    EXPECT_GT(reader.toolbarBuilds(), builds);
    reader.menuActions()->activate_action("finish");
    ASSERT_TRUE(ui::testing::runUntil([&] { return !reader.model().toolbarValues().isFinished; }));
    EXPECT_FALSE(reader.model().finishMoment());
    EXPECT_FALSE(reader.celebration().moment().get());

    // The controller: keys off, the menu action only while no sheet is up.
    EXPECT_FALSE(reader.input().keys());
    EXPECT_TRUE(reader.input().actions().menu);
    EXPECT_FALSE(reader.input().actions().turn);
    reader.menuActions()->activate_action("details");
    ASSERT_TRUE(ui::testing::runUntil([&] { return ui::testing::shownWindowNamed("sheet") != nullptr; }));
    EXPECT_FALSE(reader.model().menuAction());
    EXPECT_FALSE(reader.input().actions().menu);
    ui::testing::shownWindowNamed("sheet")->close();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !reader.model().editingBook(); }));
    EXPECT_TRUE(reader.model().menuAction());
    EXPECT_TRUE(reader.input().actions().menu);
}

// With the real LibreOffice: a spreadsheet the test writes shows as a PDF in the scroll surface.
TEST_F(NativeDocumentReaderViewTest, ASpreadsheetShowsAsItsPDF) {
    if (!office_preview::officeProgram()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    std::vector<std::vector<std::string>> rows{{"Month", "Books read", "Pages"}};
    for (int month = 1; month <= 12; ++month)
        rows.push_back({"Month " + std::to_string(month), std::to_string(month % 4 + 1), std::to_string(month * 137)});
    const Book book = writeBook(BookFormat::xlsx, office_preview::testing::spreadsheetXLSX(rows), "Reading Log");
    loadStore();
    NativeDocumentReaderView& reader = show(book);
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return reader.surface() && reader.surface()->pages().get_visible_child_name() != "nativeOpening"; },
        std::chrono::seconds(150)));
    ASSERT_EQ(reader.surface()->pages().get_visible_child_name(), "nativePDF");
    PagePDFView* view = reader.surface()->pdfView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(ui::testing::runUntil([&] { return view->boundsSize().height > 0 && view->hasDrawing(0); }));
    EXPECT_GE(reader.surface()->model().content().get().document->pageCount(), 1);
    EXPECT_TRUE(fs::exists(store_->worker().officePreviewFile(book.id)));
    keepScreenshot("native-reader-spreadsheet.png");
}

// The reader slot's choice: these books get the native reader and never a ReaderView.
TEST_F(NativeDocumentReaderViewTest, TheseFormatsNeverReachTheSurfaceSwitch) {
    office_preview::testing::NoOffice none;
    for (BookFormat format : {BookFormat::key, BookFormat::numbers, BookFormat::pages, BookFormat::xls,
                              BookFormat::xlsx, BookFormat::ppt}) {
        SCOPED_TRACE(std::string(catalog::fileExtension(format)));
        const Book book = writeBook(format, toBytes("package"), "Native");
        loadStore();
        Gtk::Widget* made = makeReaderScreen(
            book, *store_, [](bool) {}, [] {}, &switching_);
        EXPECT_TRUE(dynamic_cast<NativeDocumentReaderView*>(made));
        EXPECT_FALSE(dynamic_cast<ReaderScreen*>(made));
        g_object_ref_sink(made->gobj());
        g_object_unref(made->gobj());
        store_.reset();
    }
}

// A pptx book whose pages fail to render opens in the native reader, keeping its page.
TEST_F(NativeDocumentReaderViewTest, APptxWhosePagesFailMovesToTheNativeReader) {
    office_preview::testing::NoOffice none;
    services_->onRenderDocumentPages = [](const fs::path&, BookFormat, layout::TextLayoutPolicy) -> Bytes {
        throw document_import::ImportFailure::invalidArchive();
    };
    Book book = writeBook(BookFormat::pptx, toBytes("pptx"), "Slides");
    {
        catalog::Catalog catalog;
        book.pageCount = 30;
        book.currentPage = 11;
        catalog.addBook(book);
        catalog::CatalogDatabase(root_).save(catalog);
    }
    loadStore();
    Gtk::Widget* made = makeReaderScreen(
        book, *store_, [this](bool shown) { focus_.push_back(shown); }, [this] { ++dismissals_; }, &switching_);
    auto* screen = dynamic_cast<ReaderScreen*>(made);
    ASSERT_TRUE(screen);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(900, 700);
    window_->set_child(*made);
    window_->present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return screen->nativeReader() != nullptr; }, std::chrono::seconds(30)));
    NativeDocumentReaderView& native = *screen->nativeReader();
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return native.surface() && native.surface()->pages().get_visible_child_name() == "nativeThumbnail"; }));
    EXPECT_EQ(focus_, (std::vector<bool>{true, false, true}));
    for (const Book& stored : store_->catalog().books) {
        if (stored.id == book.id) {
            EXPECT_EQ(stored.currentPage, 11);
        }
    }
}

}  // namespace
}  // namespace quillary::reader
