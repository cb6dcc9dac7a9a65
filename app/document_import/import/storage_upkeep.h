#pragma once

// Keeping the library folder in check: the page-preview trim, the staging folders cleared at
// load, and the files left behind by books that are no longer in the catalog. None of these
// reports an error: what cannot be read is left out, what cannot be deleted stays (and stays
// counted), and no symbolic link is ever followed.
//
// Sizes are allocated sizes (st_blocks × 512), as files::allocatedSize counts them, over regular
// files only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "base/uuid.h"

namespace quillary::document_import {

// Walks every item below `folder` (hidden ones too, folders before what they hold) through
// directory descriptors, reading each with fstatat(AT_SYMLINK_NOFOLLOW): links are reported as
// links and never followed, and a folder is entered only as a folder. Items that cannot be read
// and folders that cannot be opened are left out. `visit` gets the item's path and name, the name of the
// folder holding it and its status. Nothing when `folder` is not a folder.
using FileTreeVisitor = std::function<void(const std::filesystem::path& path, std::string_view name,
                                           std::string_view parentName, const struct stat& status)>;
void walkFileTree(const std::filesystem::path& folder, const FileTreeVisitor& visit);

// The allocated size of a regular file, or the sum over the regular files below a folder; 0 for
// anything else (a link among them) and when nothing can be read.
std::int64_t regularFilesSize(const std::filesystem::path& path);

// What one trim did.
struct PreviewTrimResult {
    std::int64_t countedSize = 0;    // the regular files measured, before any deletion
    std::int64_t remainingSize = 0;  // what stays counted afterwards
    std::int64_t removedFiles = 0;
};

// The page-preview trim of a Previews folder. PNG previews of a book (a folder named by its UUID)
// outside `keep` are deleted as they are met; the page-0 preview and files that are not PNG never
// are, but count. When the total then exceeds `limit`, the remaining PNGs go oldest first (equal
// times in walk order) until the total is at most three quarters of the limit.
PreviewTrimResult trimPreviews(const std::filesystem::path& previews, std::int64_t limit,
                               const std::optional<std::set<UUID>>& keep);

// The book an item of the library's top folders belongs to: "download-<UUID>" exactly, else the
// first 36 characters of the name; upper or lower case. Nothing when that is no UUID.
std::optional<UUID> leftoverBookID(std::string_view name);

// The leftover items of the library at `root` for a catalog holding `bookIDs`: in Books, Covers,
// Previews, Sharing and Sync/Transfers the items whose name names another book, then the
// Sync/Install-<UUID> items of other books; in that order, each folder in its listing order.
std::vector<std::filesystem::path> unusedLibraryFiles(const std::filesystem::path& root, const std::set<UUID>& bookIDs);

// Deletes Sharing and the Install- items of Sync; Sync/Transfers stays.
void clearStagingFolders(const std::filesystem::path& root);

}  // namespace quillary::document_import
