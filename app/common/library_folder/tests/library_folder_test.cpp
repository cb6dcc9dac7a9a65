#include "app/common/library_folder/library_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillary::library_folder {
namespace {

namespace fs = std::filesystem;

// The layout is what earlier versions left on disk: these names are pinned, not derived.
TEST(LibraryFolderTest, EveryPlaceHasTheNameLibrariesOnDiskAlreadyUse) {
    const UUID id = *UUID::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    const std::string u = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
    catalog::Book pdf;
    pdf.id = id;
    pdf.format = catalog::BookFormat::cbz;  // page-based: stored as PDF
    catalog::Book epub = pdf;
    epub.format = catalog::BookFormat::epub;
    const LibraryFolder folder(fs::path("/lib") / "Quillary");

    const std::vector<std::pair<fs::path, std::string>> places = {
        {folder.books(), "Books"},
        {folder.storedFile(pdf), "Books/" + u + ".pdf"},
        {folder.storedFile(epub), "Books/" + u + ".epub"},
        {folder.storedFile(id, "docx"), "Books/" + u + ".docx"},
        {folder.bookFolder(id), "Books/" + u},
        {folder.sourceFile(id, "cbz"), "Books/" + u + "/source.cbz"},
        {folder.publicationIndex(id), "Books/" + u + ".index.json"},
        {folder.covers(), "Covers"},
        {folder.thumbnailFile(id), "Covers/" + u + ".thumbnail"},
        {folder.olderCoverFile(id), "Covers/" + u + ".png"},
        {folder.previews(), "Previews"},
        {folder.previewFolder(id), "Previews/" + u},
        {folder.pendingDeletions(), "PendingDeletions"},
        {folder.pendingDeletion(id), "PendingDeletions/" + u},
        {folder.pendingDownloadRemovals(), "PendingDownloadRemovals"},
        {folder.pendingDownloadRemoval(id), "PendingDownloadRemovals/" + u},
        {folder.sharing(), "Sharing"},
        {folder.sharingFolder(id), "Sharing/" + u},
        {folder.sync(), "Sync"},
        {folder.transfers(), "Sync/Transfers"},
        {folder.transfer(id), "Sync/Transfers/" + u},
        {folder.downloadTransfer(id), "Sync/Transfers/download-" + u},
        {folder.install(id), "Sync/Install-" + u},
        {folder.database(), "library.sqlite"},
        {folder.downloadsOnRequestMarker(), "DownloadsOnRequest"},
    };
    for (const auto& [place, relative] : places) {
        EXPECT_EQ(place, fs::path("/lib/Quillary") / relative) << relative;
    }

    // From an empty root, the same places relative to the root, as the deletion journal records them.
    const LibraryFolder relative{fs::path()};
    EXPECT_EQ(relative.storedFile(pdf).generic_string(), "Books/" + u + ".pdf");
    EXPECT_EQ(relative.downloadTransfer(id).generic_string(), "Sync/Transfers/download-" + u);
    EXPECT_TRUE(relative.install(id).is_relative());
}

}  // namespace
}  // namespace quillary::library_folder
