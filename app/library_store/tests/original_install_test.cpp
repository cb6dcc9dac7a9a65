// Installing a downloaded original with a real PDF through the real import, its import held on
// an executor of its own so that the library worker's state can change while it runs.

#include "app/library_store/original_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/tests/epub_builder.h"
#include "app/document_import/tests/test_support.h"
#include "base/async/cancellation.h"
#include "base/files.h"

namespace quillary::library_store {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using cloud_sync::CloudFileError;
using document_import::LibraryFileWorker;
using document_import::testing::plainPDF;
using document_import::testing::runOnActor;
using document_import::testing::runTask;
using document_import::testing::writeBytes;
using test_support::itemsBelow;

class OriginalInstallTest : public ::testing::Test {
protected:
    OriginalInstallTest() { writeBytes(original_, pdf_); }

    static Book downloadedBook() {
        Book book;
        book.id = UUID::random();
        book.format = BookFormat::pdf;
        return book;
    }

    // Starts the install; the import waits on `held_` until the test runs it.
    TaskHandle<void> start() { return spawn(main_, installDownloadedOriginal(worker_, book_, original_, &held_)); }

    // Runs both executors until the install ends, and rethrows its error.
    void finish(const TaskHandle<void>& install) {
        while (!install.isDone()) {
            const std::size_t ran = main_.runReady() + held_.runReady();
            ASSERT_GT(ran, 0u) << "the install stalled";
        }
        install.result();
    }

    void install() { finish(start()); }

    // Changes the worker's state on its actor, as the store's operations do.
    void onWorker(std::function<void(LibraryFileWorker::State&)> change) {
        runTask(main_, runOnActor(worker_.actor(), [this, change] { change(worker_.state()); }));
    }

    void expectRetired(const std::function<void()>& body) {
        try {
            body();
            ADD_FAILURE() << "installed";
        } catch (const CloudFileError& error) {
            EXPECT_EQ(error, CloudFileError::retiredBook());
        }
    }

    fs::path stored() const { return root_ / "Books" / (book_.id.uuidString() + ".pdf"); }
    fs::path installFolder() const { return root_ / "Sync" / ("Install-" + book_.id.uuidString()); }

    test_support::TemporaryFolder folder_{"quillary-install"};
    const fs::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    ManualExecutor main_;
    ManualExecutor held_;
    LibraryFileWorker worker_{root_, services_, defaults_, main_};
    const Book book_ = downloadedBook();
    const Bytes pdf_ = plainPDF(2, "Downloaded");
    const fs::path original_ = root_ / "Sync" / "Transfers" / ("download-" + book_.id.uuidString()) / "source.pdf";
};

TEST_F(OriginalInstallTest, TheImportedFilesMoveIntoTheLibrary) {
    // A leftover of an earlier attempt goes first; its file never reaches the library.
    writeBytes(installFolder() / "Books" / (book_.id.uuidString() + ".pdf"), toBytes("left over"));
    install();
    EXPECT_EQ(files::readFile(stored()), pdf_);
    EXPECT_TRUE(fs::exists(root_ / "Covers" / (book_.id.uuidString() + ".thumbnail")));
    EXPECT_FALSE(fs::exists(installFolder()));
    EXPECT_EQ(itemsBelow(root_ / "Sync"),
              (std::vector<std::string>{"Transfers", "Transfers/download-" + book_.id.uuidString(),
                                        "Transfers/download-" + book_.id.uuidString() + "/source.pdf"}));
}

TEST_F(OriginalInstallTest, ExistingCoversStay) {
    const fs::path png = root_ / "Covers" / (book_.id.uuidString() + ".png");
    const fs::path thumbnail = root_ / "Covers" / (book_.id.uuidString() + ".thumbnail");
    writeBytes(png, toBytes("older cover"));
    writeBytes(thumbnail, toBytes("cover"));
    install();
    EXPECT_EQ(files::readFile(png), toBytes("older cover"));
    EXPECT_EQ(files::readFile(thumbnail), toBytes("cover"));
    EXPECT_EQ(files::readFile(stored()), pdf_);
    EXPECT_FALSE(fs::exists(installFolder()));
}

// A book whose state moves on before the install or while its import runs.
struct StateChange {
    const char* name;
    std::function<void(LibraryFileWorker::State&, const UUID&)> change;
};

const std::vector<StateChange> stateChanges = {
    {"retired", [](LibraryFileWorker::State& state, const UUID& id) { state.retire(id); }},
    {"download removed", [](LibraryFileWorker::State& state, const UUID& id) { state.stageDownloadRemoval(id); }},
    {"download generation rose",
     [](LibraryFileWorker::State& state, const UUID& id) { state.clearRemovedDownload(id); }},
};

TEST_F(OriginalInstallTest, ABookThatMovedOnBeforeTheImportGetsNothing) {
    for (const StateChange& c : stateChanges) {
        SCOPED_TRACE(c.name);
        onWorker([&](LibraryFileWorker::State& state) { c.change(state, book_.id); });
        if (std::string(c.name) == "download generation rose") {
            // Noted before the import, the generation alone refuses nothing.
            install();
            EXPECT_TRUE(fs::exists(stored()));
            fs::remove_all(root_ / "Books");
            fs::remove_all(root_ / "Covers");
            continue;
        }
        expectRetired([&] { install(); });
        EXPECT_TRUE(itemsBelow(root_ / "Books").empty());
        EXPECT_FALSE(fs::exists(installFolder()));
        onWorker([&](LibraryFileWorker::State& state) {
            state.release(book_.id);
            state.clearRemovedDownload(book_.id);
        });
    }
}

TEST_F(OriginalInstallTest, ABookThatMovedOnDuringTheImportGetsNothing) {
    for (const StateChange& c : stateChanges) {
        SCOPED_TRACE(c.name);
        const TaskHandle<void> running = start();
        main_.runReady();
        ASSERT_FALSE(running.isDone());  // the import waits on its executor
        onWorker([&](LibraryFileWorker::State& state) { c.change(state, book_.id); });
        expectRetired([&] { finish(running); });
        EXPECT_TRUE(itemsBelow(root_ / "Books").empty());
        EXPECT_TRUE(itemsBelow(root_ / "Covers").empty());
        EXPECT_FALSE(fs::exists(installFolder()));
        onWorker([&](LibraryFileWorker::State& state) {
            state.release(book_.id);
            state.clearRemovedDownload(book_.id);
        });
    }
}

TEST_F(OriginalInstallTest, AFailedImportPassesItsErrorOnAndLeavesNothing) {
    writeBytes(original_, toBytes("no PDF at all"));
    try {
        install();
        ADD_FAILURE() << "installed";
    } catch (const document_import::ImportFailure& failure) {
        EXPECT_EQ(failure.kind(), document_import::ImportFailure::Kind::invalidPDF);
    }
    EXPECT_FALSE(fs::exists(installFolder()));
    EXPECT_TRUE(itemsBelow(root_ / "Books").empty());
}

TEST_F(OriginalInstallTest, AnOriginalOfAnotherFormatMovesNothing) {
    // An EPUB for the PDF book, beside a cover the book had: the import succeeds, but makes a
    // publication's folder and index, never the book's file.
    namespace doc = document_import::testing;
    const fs::path epub = doc::zipEPUB(folder_.path() / "work", "book", doc::epub3Book({"a.xhtml"}, {"Chapter"}));
    const fs::path original = original_.parent_path() / "source.epub";
    writeBytes(original, files::readFile(epub));
    writeBytes(root_ / "Covers" / (book_.id.uuidString() + ".thumbnail"), toBytes("cover"));
    const std::vector<std::string> before = itemsBelow(root_ / "Books");
    const std::vector<std::string> coversBefore = itemsBelow(root_ / "Covers");
    try {
        finish(spawn(main_, installDownloadedOriginal(worker_, book_, original, &held_)));
        ADD_FAILURE() << "installed";
    } catch (const CloudFileError& error) {
        EXPECT_EQ(error, CloudFileError::invalidAsset());
    }
    EXPECT_EQ(itemsBelow(root_ / "Books"), before);
    EXPECT_EQ(itemsBelow(root_ / "Covers"), coversBefore);
    EXPECT_EQ(files::readFile(root_ / "Covers" / (book_.id.uuidString() + ".thumbnail")), toBytes("cover"));
    EXPECT_FALSE(fs::exists(installFolder()));
}

TEST_F(OriginalInstallTest, ACancelledInstallMovesNothing) {
    const TaskHandle<void> running = start();
    main_.runReady();
    running.cancel();
    EXPECT_THROW(finish(running), Cancelled);
    EXPECT_TRUE(itemsBelow(root_ / "Books").empty());
    EXPECT_FALSE(fs::exists(installFolder()));
}

}  // namespace
}  // namespace quillary::library_store
