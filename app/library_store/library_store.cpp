#include "app/library_store/library_store.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/document_import/document_pages/document_pages.h"
#include "app/library_store/localized.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/chunked_cow_vector.h"
#include "core/catalog_db/sync_projection.h"
#include "platform/settings/xdg_folders.h"

namespace quillary::library_store {

std::filesystem::path LibraryStore::defaultRoot() { return XdgFolders::current().data / "Quillary"; }

LibraryStore::LibraryStore(std::optional<std::filesystem::path> rootFolder, bool syncAvailable,
                           cloud_sync::CloudSyncScope scope, CloudFactory factory, StoreEnvironment environment)
    : main_(environment.main),
      defaults_(environment.defaults),
      root_(rootFolder ? std::move(*rootFolder) : defaultRoot()),
      worker_(root_, environment.services, environment.defaults,
              environment.workers ? *environment.workers : static_cast<Executor&>(ThreadPool::shared())),
      cloudFiles_(root_, environment.workers ? *environment.workers : static_cast<Executor&>(ThreadPool::shared())),
      textLayouts_(document_import::DocumentPages::storedTextLayouts(environment.defaults)),
      cloudFactory_(std::move(factory)),
      cloudSyncAvailable_(syncAvailable),
      cloudScope_(std::move(scope)),
      persistence_(environment.persistence ? CatalogPersistence(root_, *environment.persistence)
                                           : CatalogPersistence(root_)),
      clock_(environment.clock ? *environment.clock : Clock::system()),
      calendar_(environment.calendar ? *environment.calendar : catalog::Calendar::current()),
      projector_(environment.projector ? std::move(environment.projector) : catalog::projectToSync),
      fileAccess_(environment.fileAccess ? *environment.fileAccess : FileAccess::standard()),
      runsDutiesAfterLoad_(environment.runsDutiesAfterLoad),
      lifetime_(std::make_shared<LibraryStore*>(this)),
      workers_(environment.workers ? *environment.workers : static_cast<Executor&>(ThreadPool::shared())) {}

void LibraryStore::requireMain() const {
    if (main_.isCurrent()) return;
    std::fputs("LibraryStore: used outside the main executor; its state belongs to the main thread.\n", stderr);
    std::abort();
}

// ---- The catalog and the listing generation -----------------------------------------------------

void LibraryStore::setCatalog(catalog::Catalog value) {
    requireMain();
    const bool differs = listingDiffers(catalog_.get(), value);
    catalog_.set(std::move(value));
    if (differs) listGeneration_ = listGeneration_.get() + 1;
}

void LibraryStore::catalogReplaced(const catalog::Catalog& previous) {
    if (listingDiffers(previous, catalog_.get())) listGeneration_ = listGeneration_.get() + 1;
}

bool LibraryStore::listingDiffers(const catalog::Catalog& previous, const catalog::Catalog& next) {
    if (previous.shelves.size() != next.shelves.size()) return true;
    for (std::size_t index = 0; index < next.shelves.size(); ++index) {
        if (!(previous.shelves[index] == next.shelves[index])) return true;
    }
    if (previous.tags != next.tags) return true;
    if (previous.books.size() != next.books.size()) return true;
    // Chunks both catalogs share hold the same books.
    bool booksDiffer = false;
    ChunkedCowVector<catalog::Book>::forEachDifference(
        previous.books, next.books, [&](std::size_t, const catalog::Book* before, const catalog::Book* after) {
            if (*before == *after) return true;
            if (before->id != after->id) {
                booksDiffer = true;
                return false;
            }
            // Reading progress alone does not show in listings.
            catalog::Book withoutProgress = *after;
            withoutProgress.pageCount = before->pageCount;
            withoutProgress.currentPage = before->currentPage;
            withoutProgress.lastReadAt = before->lastReadAt;
            withoutProgress.webPages = before->webPages;
            withoutProgress.scrollPosition = before->scrollPosition;
            withoutProgress.measuredPageCount = before->measuredPageCount;
            booksDiffer = !(withoutProgress == *before);
            return !booksDiffer;
        });
    if (booksDiffer) return true;
    return previous.arrangements != next.arrangements;
}

std::set<UUID> LibraryStore::countedBooks(const std::map<UUID, std::int64_t>& counts) {
    std::set<UUID> books;
    for (const auto& entry : counts) books.insert(books.end(), entry.first);
    return books;
}

// ---- Messages and saving ----------------------------------------------------------------------

void LibraryStore::showMessage(const char* english) {
    requireMain();
    errorMessage_ = localized(english);
}

void LibraryStore::dismissMessage() {
    requireMain();
    errorMessage_ = std::nullopt;
}

Task<void> LibraryStore::save() {
    requireMain();
    if (!isReady_.get()) co_return;
    catalog::Catalog copy = catalog_.get();
    const std::int64_t savedAs = revision_.get();
    const Outcome<void> saved = co_await attempt(persistence_.write(std::move(copy), savedAs));
    if (!saved) {
        // The message tells the person; the log keeps the error's text.
        log::failure(storeLog, log::Level::info, "The catalog was not saved", saved.error(), {log::operation("save")});
        showMessage(saveFailedMessage);
    }
}

Task<void> LibraryStore::closeLibrary() {
    requireMain();
    co_await persistence_.close();
}

}  // namespace quillary::library_store
