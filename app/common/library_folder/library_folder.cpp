#include "app/common/library_folder/library_folder.h"

#include <string>

#include "core/catalog_db/catalog_database.h"
#include "core/formats/book_format.h"

namespace quillary::library_folder {

namespace fs = std::filesystem;

namespace {

std::string named(const UUID& bookID, std::string_view suffix) { return bookID.uuidString() + std::string(suffix); }

}  // namespace

fs::path LibraryFolder::books() const { return root_ / booksName; }

fs::path LibraryFolder::storedFile(const catalog::Book& book) const { return books() / book.storedFileName(); }

fs::path LibraryFolder::storedFile(const UUID& bookID, std::string_view extension) const {
    return books() / (bookID.uuidString() + "." + std::string(extension));
}

fs::path LibraryFolder::bookFolder(const UUID& bookID) const { return books() / bookID.uuidString(); }

fs::path LibraryFolder::officePreviewFile(const UUID& bookID) const {
    return bookFolder(bookID) / "office-preview.pdf";
}

fs::path LibraryFolder::sourceFile(const UUID& bookID, std::string_view extension) const {
    return bookFolder(bookID) / ("source." + std::string(extension));
}

fs::path LibraryFolder::publicationIndex(const UUID& bookID) const { return books() / named(bookID, ".index.json"); }

fs::path LibraryFolder::covers() const { return root_ / coversName; }

fs::path LibraryFolder::thumbnailFile(const UUID& bookID) const { return covers() / named(bookID, ".thumbnail"); }

fs::path LibraryFolder::olderCoverFile(const UUID& bookID) const { return covers() / named(bookID, ".png"); }

fs::path LibraryFolder::previews() const { return root_ / previewsName; }

fs::path LibraryFolder::previewFolder(const UUID& bookID) const { return previews() / bookID.uuidString(); }

fs::path LibraryFolder::pendingDeletions() const { return root_ / pendingDeletionsName; }

fs::path LibraryFolder::pendingDeletion(const UUID& bookID) const { return pendingDeletions() / bookID.uuidString(); }

fs::path LibraryFolder::pendingDownloadRemovals() const { return root_ / pendingDownloadRemovalsName; }

fs::path LibraryFolder::pendingDownloadRemoval(const UUID& bookID) const {
    return pendingDownloadRemovals() / bookID.uuidString();
}

fs::path LibraryFolder::sharing() const { return root_ / sharingName; }

fs::path LibraryFolder::sharingFolder(const UUID& bookID) const { return sharing() / bookID.uuidString(); }

fs::path LibraryFolder::sync() const { return root_ / syncName; }

fs::path LibraryFolder::transfers() const { return sync() / transfersName; }

fs::path LibraryFolder::deviceFile() const { return sync() / deviceFileName; }

fs::path LibraryFolder::fetchedAssets() const { return sync() / fetchedName; }

fs::path LibraryFolder::transfer(const UUID& bookID) const { return transfers() / bookID.uuidString(); }

fs::path LibraryFolder::downloadTransfer(const UUID& bookID) const {
    return transfers() / (std::string(downloadPrefix) + bookID.uuidString());
}

fs::path LibraryFolder::install(const UUID& bookID) const {
    return sync() / (std::string(installPrefix) + bookID.uuidString());
}

fs::path LibraryFolder::database() const { return root_ / catalog::CatalogDatabase::fileName; }

fs::path LibraryFolder::downloadsOnRequestMarker() const { return root_ / downloadsOnRequestName; }

}  // namespace quillary::library_folder
