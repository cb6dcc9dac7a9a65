#pragma once

// A store on a temporary library folder, with every actor on the test's manual loop (virtual
// time, one thread) and settings of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/recording_cloud_service.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"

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

class StoreFixture : public ::testing::Test {
protected:
    LibraryStore& makeStore(bool cloudSyncAvailable = false, cloud_sync::CloudSyncScope scope = cloud_sync::CloudSyncScope()) {
        store_.reset();
        store_ = std::make_unique<LibraryStore>(
            root_, cloudSyncAvailable, std::move(scope),
            [this](LibraryStore&) {
                ++servicesMade_;
                return cloud_;
            },
            StoreEnvironment{main_, defaults_, services_, &main_, &main_});
        return *store_;
    }

    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(main_, std::move(task));
        main_.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    // Runs `body` as a job of the main executor, as the application's main thread would.
    void onMain(const std::function<void()>& body) {
        bool done = false;
        main_.enqueue(Job::function([&] {
            body();
            done = true;
        }));
        main_.runUntil([&] { return done; });
    }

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
    int servicesMade_ = 0;
    std::unique_ptr<LibraryStore> store_;
};

}  // namespace quillary::library_store::testing
