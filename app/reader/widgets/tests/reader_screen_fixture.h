#pragma once

// The reader screen in a real window over the real store on a temporary library of cairo-drawn
// PDFs, on GLib's main loop; a plain window stands for the library window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/widgets/reader_screen.h"
#include "app/reader/widgets/tests/reader_test_main.h"
#include "base/async/glib_main_executor.h"
#include "base/async/job_now.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader::testing {

namespace fs = std::filesystem;

class ReaderScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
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

    catalog::Book writeBook(int pages, catalog::ReadingDisplayMode mode = catalog::ReadingDisplayMode::scroll) {
        catalog::Book book = catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000135"), "Walden",
                                                   "Thoreau", pages, {}, catalog::BookFormat::pdf);
        book.displayMode = mode;
        fs::create_directories(root_ / "Books");
        std::vector<test_support::DrawnPDFPage> drawn;
        for (int page = 0; page < pages; ++page)
            drawn.push_back(test_support::DrawnPDFPage(300, 400)
                                .filled({0.9, 0.9, 0.8})
                                .saying("Page " + std::to_string(page + 1)));
        test_support::writeDrawnPDF(root_ / "Books" / (book.id.uuidString() + ".pdf"), drawn);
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

    // The reader screen over `book` in the test's window of width × height, presented; nullptr when
    // the book did not get a reader screen.
    ReaderScreen* presentScreen(
        const catalog::Book& book, int width, int height, std::function<void(bool)> focusChanged = [](bool) {},
        std::function<void()> dismiss = [] {}) {
        Gtk::Widget* screen = makeReaderScreen(book, *store_, std::move(focusChanged), std::move(dismiss), &switching_);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(width, height);
        window_->set_child(*screen);
        window_->present();
        return dynamic_cast<ReaderScreen*>(screen);
    }

    catalog::Book stored(const UUID& id) const {
        for (const catalog::Book& book : store_->catalog().books)
            if (book.id == id) return book;
        return {};
    }

    test_support::TemporaryFolder folder_{"quillary-reader-screen"};
    const fs::path root_ = folder_.path() / "Library";
    GLibMainExecutor& main_ = readerTestMain();
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    std::unique_ptr<library_store::LibraryStore> store_;
    // The window's book switching: the reader reads it until it goes with the window.
    Property<std::optional<automation::BookSwitching>> switching_;
    std::unique_ptr<Gtk::Window> window_;
};

}  // namespace quillary::reader::testing
