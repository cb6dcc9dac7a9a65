// Copies of a book's file handed to other applications. The book is claimed while a copy is made,
// so that its local file is not removed under the copy.

#include <exception>
#include <utility>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/library_store.h"
#include "base/async/attempt.h"

namespace quillary::library_store {

Task<std::filesystem::path> LibraryStore::sharedCopy(catalog::Book book, document_import::ShareFileNaming naming) {
    requireMain();
    const UUID bookID = book.id;
    co_await requestDownload(bookID);

    // Tested and claimed in one step: no removal or deletion starts in between.
    if (unavailableBookIDs_.get().contains(bookID) || removingDownloadIDs_.get().contains(bookID) ||
        deletingIDs_.get().contains(bookID)) {
        throw cloud_sync::CloudFileError::downloadBusy();
    }
    sharingCounts_.modify([&](std::map<UUID, std::int64_t>& counts) { ++counts[bookID]; });
    sharingBookIDs_ = countedBooks(sharingCounts_.get());

    Outcome<std::filesystem::path> copy = co_await attempt(worker_.makeSharedCopy(std::move(book), naming));
    endSharing(bookID);
    co_return std::move(copy).value();  // or the copy's error, for the caller
}

void LibraryStore::endSharing(const UUID& bookID) {
    requireMain();
    sharingCounts_.modify([&](std::map<UUID, std::int64_t>& counts) {
        const std::int64_t left = (counts.contains(bookID) ? counts[bookID] : 0) - 1;
        if (left > 0) {
            counts[bookID] = left;
        } else {
            counts.erase(bookID);
        }
    });
    sharingBookIDs_ = countedBooks(sharingCounts_.get());
}

}  // namespace quillary::library_store
