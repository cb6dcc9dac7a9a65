#pragma once

// A store on a temporary library folder, with every actor on the test's manual loop (virtual
// time, one thread) and settings of its own.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/recording_cloud_service.h"
#include "app/library_store/tests/support/recording_file_access.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::library_store::testing {

namespace fs = std::filesystem;

inline UUID bookUUID(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *UUID::parse(text);
}

inline catalog::Book makeBook(int n, catalog::BookFormat format = catalog::BookFormat::pdf) {
    return catalog::Book::create(bookUUID(n), "Book " + std::to_string(n), "Author", 120, {}, format, std::nullopt,
                                 FixedClock(Date(700'000'000.0 + n)));
}

// A second connection's view of commits by others: its data version moves with each one.
class CommitWatch {
public:
    explicit CommitWatch(const fs::path& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        version_ = read();
    }
    ~CommitWatch() { sqlite3_close_v2(db_); }
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;
    bool sawCommit() { return read() != version_; }
    void reset() { version_ = read(); }

private:
    std::int64_t read() {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr);
        sqlite3_step(statement);
        const std::int64_t version = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return version;
    }
    sqlite3* db_ = nullptr;
    std::int64_t version_ = 0;
};

class StoreFixture : public ::testing::Test {
protected:
    // Writes a test did not wait for finish before the store (and its actor) goes.
    void TearDown() override {
        if (store_ && internals(*store_).ruleClock) internals(*store_).ruleClock->cancel();
        if (store_ && internals(*store_).sharedImportTask) internals(*store_).sharedImportTask->cancel();
        main_.runReady();
    }

    LibraryStore& makeStore(bool cloudSyncAvailable = false, cloud_sync::CloudSyncScope scope = cloud_sync::CloudSyncScope()) {
        store_.reset();
        store_ = std::make_unique<LibraryStore>(
            root_, cloudSyncAvailable, std::move(scope),
            [this](LibraryStore&) {
                ++servicesMade_;
                return cloud_;
            },
            StoreEnvironment{main_, defaults_, services_, workers_ ? workers_ : &main_, &main_, &clock_,
                             catalog::Calendar::inTimeZone("UTC"),
                             [this](const catalog::Catalog& previous, const catalog::Catalog& current,
                                    catalog::LibrarySyncState& state) {
                                 ++projections_;
                                 if (failProjection_) throw std::runtime_error("projection failed");
                                 catalog::projectToSync(previous, current, state);
                             },
                             &fileAccess_, dutiesAfterLoad_});
        return *store_;
    }

    // A store that loaded `library`, written as an earlier run would have, with the recording
    // cloud service in place.
    LibraryStore& readyStore(const catalog::Catalog& library) {
        saveDirectly(library);
        LibraryStore& store = makeStore();
        run(store.load());
        EXPECT_TRUE(store.isReady().get());
        internals(store).cloud = cloud_;
        cloud_->clearCalls();
        projections_ = 0;
        return store;
    }

    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(main_, std::move(task));
        main_.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    // Runs `body` as a job of the main executor, as the application's main thread would.
    void onMain(const std::function<void()>& body) { main_.runAsJob(body); }

    // The library file written directly, as an earlier run would have.
    void saveDirectly(const catalog::Catalog& catalog) {
        catalog::CatalogDatabase database(root_);
        database.save(catalog);
    }
    catalog::Catalog loadDirectly() {
        catalog::CatalogDatabase database(root_);
        return database.load();
    }
    // The stored file of a book, as the file worker writes it.
    void putBookFile(const catalog::Book& book) {
        fs::create_directories(root_ / "Books");
        std::ofstream(root_ / "Books" / (book.id.uuidString() + ".pdf")) << "%PDF";
    }

    test_support::TemporaryFolder folder_{"quillary-store"};
    const fs::path root_ = folder_.path() / "Library";
    ManualExecutor main_;
    UserDefaults defaults_{folder_.path() / "config" / "settings.json"};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    std::shared_ptr<RecordingCloudService> cloud_ = std::make_shared<RecordingCloudService>();
    RecordingFileAccess fileAccess_;
    Executor* workers_ = nullptr;  // where the file worker runs: the main loop when null
    int servicesMade_ = 0;
    FixedClock clock_{Date(800'000'000.0)};
    bool failProjection_ = false;
    // The duties after a load; the tests of single operations leave them out.
    bool dutiesAfterLoad_ = false;
    int projections_ = 0;
    std::unique_ptr<LibraryStore> store_;
};

}  // namespace quillary::library_store::testing
