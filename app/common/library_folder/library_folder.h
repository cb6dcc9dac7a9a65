#pragma once

// The layout of a library folder: every place the store, the file worker and the cloud file actor
// keep under the root, named once. <UUID> is the book's id in upper-case text.
//
//   Books/<UUID>.<ext>                 the stored file ("pdf" for the page-based formats)
//   Books/<UUID>/                      the book folder: its kept source, publication chapters,
//                                      rendered pages, the office preview
//   Books/<UUID>.index.json            the chapter index of a web publication
//   Covers/<UUID>.thumbnail            the cover (Covers/<UUID>.png is an older form)
//   Previews/<UUID>/                   stored page previews and measured layouts
//   PendingDeletions/<UUID>/           the journal of a deletion under way
//   PendingDownloadRemovals/<UUID>/    the staging of a download removal under way
//   Sharing/<UUID>/                    copies of the book's file handed to a share
//   Sync/Transfers/<UUID>, Sync/Transfers/download-<UUID>   the book's cloud transfers
//   Sync/Install-<UUID>                a downloaded book being installed
//   Sync/device.json                   this library's device id on its sync target
//   Sync/Fetched/                      asset files the sync target fetched, until they are used
//   library.sqlite                     the catalog database
//   DownloadsOnRequest                 written once the downloads-on-request migration has run
//
// Built from an empty root, every place is its path relative to the root.

#include <filesystem>
#include <string_view>

#include "base/uuid.h"
#include "core/catalog/book.h"

namespace quillary::library_folder {

class LibraryFolder {
public:
    // The names directly under the root, for walks that open them one by one.
    static constexpr std::string_view booksName = "Books";
    static constexpr std::string_view coversName = "Covers";
    static constexpr std::string_view previewsName = "Previews";
    static constexpr std::string_view pendingDeletionsName = "PendingDeletions";
    static constexpr std::string_view pendingDownloadRemovalsName = "PendingDownloadRemovals";
    static constexpr std::string_view sharingName = "Sharing";
    static constexpr std::string_view syncName = "Sync";
    static constexpr std::string_view downloadsOnRequestName = "DownloadsOnRequest";
    // Inside Sync: the transfers folder, and the prefixes of the items named after a book.
    static constexpr std::string_view transfersName = "Transfers";
    static constexpr std::string_view installPrefix = "Install-";
    static constexpr std::string_view downloadPrefix = "download-";
    static constexpr std::string_view deviceFileName = "device.json";
    static constexpr std::string_view fetchedName = "Fetched";

    explicit LibraryFolder(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // ---- Books ---------------------------------------------------------------------------------

    std::filesystem::path books() const;
    // Books/<UUID>.<the stored extension of the book's format>.
    std::filesystem::path storedFile(const catalog::Book& book) const;
    // Books/<UUID>.<extension>.
    std::filesystem::path storedFile(const UUID& bookID, std::string_view extension) const;
    std::filesystem::path bookFolder(const UUID& bookID) const;
    // Books/<UUID>/source.<extension>: the kept source of a comic or image book.
    std::filesystem::path sourceFile(const UUID& bookID, std::string_view extension) const;
    // Books/<UUID>/office-preview.pdf: LibreOffice's PDF of an office or iWork book the reader
    // shows, kept while it is newer than the stored file.
    std::filesystem::path officePreviewFile(const UUID& bookID) const;
    std::filesystem::path publicationIndex(const UUID& bookID) const;

    // ---- Covers and previews -------------------------------------------------------------------

    std::filesystem::path covers() const;
    // Covers/<UUID>.thumbnail.
    std::filesystem::path thumbnailFile(const UUID& bookID) const;
    // Covers/<UUID>.png.
    std::filesystem::path olderCoverFile(const UUID& bookID) const;
    std::filesystem::path previews() const;
    std::filesystem::path previewFolder(const UUID& bookID) const;

    // ---- Removals under way --------------------------------------------------------------------

    std::filesystem::path pendingDeletions() const;
    std::filesystem::path pendingDeletion(const UUID& bookID) const;
    std::filesystem::path pendingDownloadRemovals() const;
    std::filesystem::path pendingDownloadRemoval(const UUID& bookID) const;

    // ---- Sharing and sync ----------------------------------------------------------------------

    std::filesystem::path sharing() const;
    std::filesystem::path sharingFolder(const UUID& bookID) const;
    std::filesystem::path sync() const;
    std::filesystem::path transfers() const;
    // Sync/Transfers/<UUID>.
    std::filesystem::path transfer(const UUID& bookID) const;
    // Sync/Transfers/download-<UUID>.
    std::filesystem::path downloadTransfer(const UUID& bookID) const;
    // Sync/Install-<UUID>.
    std::filesystem::path install(const UUID& bookID) const;
    // Sync/device.json.
    std::filesystem::path deviceFile() const;
    // Sync/Fetched.
    std::filesystem::path fetchedAssets() const;

    // ---- The library's own files ---------------------------------------------------------------

    // library.sqlite.
    std::filesystem::path database() const;
    std::filesystem::path downloadsOnRequestMarker() const;

private:
    std::filesystem::path root_;
};

}  // namespace quillary::library_folder
