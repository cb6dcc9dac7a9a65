#pragma once

// A real store on a temporary library folder, loaded on the test's manual loop, and a listing over
// it. Books are numbered; their ids and dates follow from the number.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/book_listing.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::shell::testing {

using library_store::testing::internals;

inline UUID listingBookID(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *UUID::parse(text);
}

inline catalog::Book listingBook(int n, std::string title = {}, catalog::BookFormat format = catalog::BookFormat::pdf) {
    if (title.empty()) title = "Book " + std::to_string(n);
    return catalog::Book::create(listingBookID(n), std::move(title), "Author", 120, {}, format, std::nullopt,
                                 FixedClock(Date(700'000'000.0 + n)));
}

inline std::vector<UUID> idsOf(const std::vector<BookEntry>& entries) {
    std::vector<UUID> ids;
    for (const BookEntry& entry : entries) ids.push_back(entry.id);
    return ids;
}

inline std::vector<UUID> idsOf(const SharedBooks& books) {
    std::vector<UUID> ids;
    for (const catalog::Book& book : books) ids.push_back(book.id);
    return ids;
}

inline std::vector<UUID> idsOf(const std::vector<catalog::Book>& books) {
    std::vector<UUID> ids;
    for (const catalog::Book& book : books) ids.push_back(book.id);
    return ids;
}

// A library of the given books, in the manual order given.
inline catalog::Catalog manuallyOrderedLibrary(const std::vector<catalog::Book>& books) {
    catalog::Catalog library;
    std::vector<UUID> order;
    for (const catalog::Book& book : books) {
        library.addBook(book);
        order.push_back(book.id);
    }
    library.normalizeArrangements();
    library.reorderBooks(order, std::nullopt, std::nullopt);
    return library;
}

class ListingFixture : public ::testing::Test {
protected:
    // Subclasses close their windows first: the cover loads of their cells end here, before the
    // executors they resume on go.
    void TearDown() override {
        endCoverLoads();
        listing_.reset();
        if (store_ && internals(*store_).ruleClock) internals(*store_).ruleClock->cancel();
        main_.runReady();
    }

    // The store loads `library` from its folder, as after a start, and the listing reads it.
    BookListing& listingOver(catalog::Catalog library, bool cloudSyncAvailable = false) {
        library.normalizeArrangements();
        {
            catalog::CatalogDatabase database(root_);
            database.save(library);
        }
        store_ = std::make_unique<library_store::LibraryStore>(
            root_, cloudSyncAvailable, cloud_sync::CloudSyncScope(),
            [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return nullptr; },
            library_store::StoreEnvironment{main_, defaults_, services_, &main_, &main_, &clock_,
                                            catalog::Calendar::inTimeZone("UTC"),
                                            [this](const catalog::Catalog& previous, const catalog::Catalog& current,
                                                   catalog::LibrarySyncState& state) {
                                                if (failProjection_) throw std::runtime_error("projection failed");
                                                catalog::projectToSync(previous, current, state);
                                            },
                                            nullptr, false});
        auto handle = spawn(main_, store_->load());
        main_.runUntil([&] { return handle.isDone(); });
        handle.result();
        EXPECT_TRUE(store_->isReady().get());
        listing_ = std::make_unique<BookListing>(*store_, clock_, catalog::Calendar::inTimeZone("UTC"));
        return *listing_;
    }

    // Cover loads come back to the executor they started on (main_, or a test's own on the GLib
    // loop) when their decode ends, cancelled or not: runs both until every load has ended,
    // however long the decodes take under load.
    void endCoverLoads() {
        while (coverLoadsRunning() > 0) {
            const bool ran = main_.runReady() > 0;
            if (!g_main_context_iteration(nullptr, FALSE) && !ran)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A change through the store's one mutation path, run to its end.
    void change(const std::function<void(catalog::Catalog&)>& body) {
        onMain([&] { store_->updateCatalog(false, body); });
        main_.runReady();
    }

    // Runs `body` as a job of the main executor, as the application's main thread would.
    void onMain(const std::function<void()>& body) { main_.runAsJob(body); }

    test_support::TemporaryFolder folder_{"quillary-listing"};
    const std::filesystem::path root_ = folder_.path() / "Library";
    ManualExecutor main_;
    UserDefaults defaults_{folder_.path() / "config" / "settings.json"};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    FixedClock clock_{Date(800'000'000.0)};
    std::unique_ptr<library_store::LibraryStore> store_;
    std::unique_ptr<BookListing> listing_;
    // Every change's save fails while set (its projection throws), as a full disk would.
    bool failProjection_ = false;
};

}  // namespace quillary::shell::testing
