#pragma once

// A real store on a temporary library folder, its actors on the test's manual loop (virtual time,
// one thread), the recording cloud service as what the cloud factory makes, and settings of its
// own; shared as the application shares it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/recording_cloud_service.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::shell::testing {

using library_store::testing::internals;

inline UUID shellTestID(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *UUID::parse(text);
}

inline catalog::Shelf shellTestShelf(int n, std::string title, bool flagged = false) {
    catalog::Shelf shelf;
    shelf.id = shellTestID(1000 + n);
    shelf.title = std::move(title);
    shelf.isFlagged = flagged;
    return shelf;
}

inline catalog::Book shellTestBook(int n, std::string title = {}) {
    if (title.empty()) title = "Book " + std::to_string(n);
    return catalog::Book::create(shellTestID(n), std::move(title), "Author", 120, {}, catalog::BookFormat::pdf,
                                 std::nullopt, FixedClock(Date(700'000'000.0 + n)));
}

// Keeps every request the store queues in `seen`, each once, in the order first queued.
inline Subscription recordImportRequests(library_store::LibraryStore& store,
                                         std::vector<library_store::BookImportRequest>& seen) {
    return store.importRequests().observe([&seen](const std::vector<library_store::BookImportRequest>& queue) {
        for (const auto& request : queue) {
            if (!std::any_of(seen.begin(), seen.end(), [&](const auto& known) { return known.id == request.id; }))
                seen.push_back(request);
        }
    });
}

class ShellStoreFixture : public ::testing::Test {
protected:
    void TearDown() override {
        if (store_ && internals(*store_).ruleClock) internals(*store_).ruleClock->cancel();
        main_.runReady();
        // Cover loads a view started resume on main_ when their decodes end: main_ stays until then.
        main_.runUntil([] { return shell::coverLoadsRunning() == 0; });
    }

    // The library file, written as an earlier run would have.
    void saveLibrary(catalog::Catalog library) {
        library.normalizeArrangements();
        catalog::CatalogDatabase database(root_);
        database.save(library);
    }
    catalog::Catalog loadLibrary() {
        catalog::CatalogDatabase database(root_);
        return database.load();
    }

    std::shared_ptr<library_store::LibraryStore> makeStore(bool cloudSyncAvailable = false) {
        store_ = std::make_shared<library_store::LibraryStore>(
            root_, cloudSyncAvailable,
            cloudSyncAvailable ? cloud_sync::CloudSyncScope("Production") : cloud_sync::CloudSyncScope(),
            [this](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> {
                ++servicesMade_;
                return cloud_;
            },
            library_store::StoreEnvironment{main_, defaults_, services_, &main_, &main_, &clock_,
                                            catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr, false});
        return store_;
    }

    // A store that has loaded `library`.
    library_store::LibraryStore& loadedStore(const catalog::Catalog& library, bool cloudSyncAvailable = false) {
        saveLibrary(library);
        makeStore(cloudSyncAvailable);
        run(store_->load());
        EXPECT_TRUE(store_->isReady().get());
        return *store_;
    }

    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(main_, std::move(task));
        main_.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }
    void runTo(const TaskHandle<void>& handle) {
        main_.runUntil([&] { return handle.isDone(); });
        handle.result();
    }
    // Runs `body` as a job of the main executor, as the application's main thread would.
    void onMain(const std::function<void()>& body) { main_.runAsJob(body); }

    test_support::TemporaryFolder folder_{"quillary-shell"};
    std::filesystem::path root_ = folder_.path() / "Quillary";
    ManualExecutor main_;
    UserDefaults defaults_{folder_.path() / "config" / "settings.json"};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    std::shared_ptr<library_store::testing::RecordingCloudService> cloud_ =
        std::make_shared<library_store::testing::RecordingCloudService>();
    FixedClock clock_{Date(800'000'000.0)};
    int servicesMade_ = 0;
    std::shared_ptr<library_store::LibraryStore> store_;
};

}  // namespace quillary::shell::testing
