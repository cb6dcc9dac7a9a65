#include "app/library_store/original_install.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

#include "app/common/cloud_sync/cloud_asset_files.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "app/common/library_folder/library_folder.h"
#include "app/library_store/store_log.h"
#include "base/async/cancellation.h"
#include "base/files.h"
#include "base/log.h"

namespace quillary::library_store {

namespace fs = std::filesystem;
using catalog::Book;
using cloud_sync::CloudFileError;
using document_import::LibraryFileWorker;
using library_folder::LibraryFolder;

namespace {

// The book's download generation, nothing when it is retired or its download removed. On the
// worker's actor.
std::optional<std::int64_t> installableGeneration(const LibraryFileWorker::State& state, const UUID& bookID) {
    if (state.retiredBookIDs.contains(bookID) || state.removedDownloadIDs.contains(bookID)) return std::nullopt;
    const auto found = state.downloadGenerations.find(bookID);
    return found == state.downloadGenerations.end() ? 0 : found->second;
}

// The install folder goes on every way out, success or failure.
struct InstallFolder {
    fs::path path;
    ~InstallFolder() { cloud_sync::removeItemQuietly(path); }
};

// The places an import writes for a book, in the order they move.
std::array<fs::path, 5> bookPlaces(const LibraryFolder& folder, const Book& book) {
    return {folder.storedFile(book), folder.bookFolder(book.id), folder.publicationIndex(book.id),
            folder.olderCoverFile(book.id), folder.thumbnailFile(book.id)};
}

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

Task<void> installDownloadedOriginal(LibraryFileWorker& worker, Book book, fs::path original,
                                     Executor* importExecutor) {
    co_await hopTo(worker.actor());
    const std::optional<std::int64_t> noted = installableGeneration(worker.state(), book.id);
    if (!noted) throw CloudFileError::retiredBook();

    InstallFolder install{worker.folder().install(book.id)};
    cloud_sync::removeItemQuietly(install.path);  // a leftover of an earlier attempt
    {
        // A worker of its own on the install folder, with nothing retired, removed or counted.
        // It shares the library worker's services, which outlive this call.
        std::shared_ptr<document_import::DocumentServices> services(std::shared_ptr<void>(), &worker.services());
        std::unique_ptr<LibraryFileWorker> importer =
            importExecutor
                ? std::make_unique<LibraryFileWorker>(install.path, services, worker.defaults(), *importExecutor)
                : std::make_unique<LibraryFileWorker>(install.path, services, worker.defaults());
        co_await importer->importBook(original, std::nullopt, book.id);
    }
    checkCancellation();

    co_await hopTo(worker.actor());
    // From here to the end one turn of the worker: nothing changes the book's state meanwhile.
    if (installableGeneration(worker.state(), book.id) != noted) throw CloudFileError::retiredBook();
    // An original of another format imports into other places (an EPUB for a PDF book makes a
    // publication folder, never the book's file): none of it moves, as none of it is the book's.
    if (!cloud_sync::CloudAssetFiles::hasLocalFilesIn(install.path, book)) throw CloudFileError::invalidAsset();
    const LibraryFolder staged(install.path);
    const std::array<fs::path, 5> from = bookPlaces(staged, book);
    const std::array<fs::path, 5> to = bookPlaces(worker.folder(), book);
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!itemExists(from[i]) || itemExists(to[i])) continue;
        fs::create_directories(to[i].parent_path());
        try {
            files::moveNoReplace(from[i], to[i]);
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::file_exists) throw;
            // Taken since the test above: the item there stays.
            log::caught(storeLog, log::Level::debug, "A downloaded book's file found its place taken",
                        {log::operation("installDownloadedOriginal"), log::book(book.id), log::file(to[i])});
        }
    }
}

}  // namespace quillary::library_store
