/*
 * Measures and clears the disk space a library uses beyond its current books. Folders are walked
 * through descriptors that follow no links below the starting path, and what cannot be opened or
 * examined is skipped. On that rest the preview trimming, the size count and the search for items
 * whose book is not in a given set. Listing and removing are separate steps, and a removal that
 * fails is logged and passed over so the rest still go. The worker's methods hop to its actor
 * first and then call these plain functions.
 */
#include "app/document_import/import/storage_upkeep.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import_log.h"
#include "app/document_import/previews/preview_identity.h"
#include "base/files.h"
#include "core/catalog/reading_typography.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using library_folder::LibraryFolder;

namespace test_hooks {
namespace {
// Atomic because the setter and the worker's actor may be on different threads; null means no
// hook.
std::atomic<PreviewPruneHook> previewPruneHook = nullptr;
}  // namespace
void setPreviewPruneHook(PreviewPruneHook hook) { previewPruneHook.store(hook); }
}  // namespace test_hooks

namespace {

// With these flags, opening a link or anything but a folder fails. O_NOFOLLOW covers the last
// component of a path only, which is why deeper folders are opened with openat from their parent.
constexpr int upkeepFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Space taken on disk, not file length: st_blocks counts units of 512 bytes, so 8 blocks are 4096
// bytes and a sparse file counts for less than its length.
std::int64_t allocatedBytes(const struct stat& status) {
    return status.st_blocks > 0 ? static_cast<std::int64_t>(status.st_blocks) * 512 : 0;
}

// Takes the descriptor; `path` is the folder's path and is given back unchanged.
void walkUpkeepFolder(int descriptor, std::string& path, const std::string& folderName, const FileTreeVisitor& visit) {
    // On success the stream owns the descriptor and closedir ends both; on failure it is still
    // ours to close.
    DIR* listing = ::fdopendir(descriptor);
    if (!listing) {
        ::close(descriptor);
        return;
    }
    // One buffer serves the whole recursion. From "/a", entry "b" makes it "/a/b"; for the next
    // entry it is cut back to "/a" before "/c" is added.
    const std::size_t folderLength = path.size();
    while (const dirent* entry = ::readdir(listing)) {
        if (isDotEntry(entry->d_name)) continue;
        struct stat status{};
        // Asked relative to the open folder, so a renamed parent does not matter. A link is
        // reported as a link, and an entry that has vanished is skipped.
        if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string name = entry->d_name;
        path.resize(folderLength);
        path += '/';
        path += name;
        // A folder is visited before its contents. If the visitor removes it, the openat below
        // fails and the walk goes on.
        visit(fs::path(path), name, folderName, status);
        if (S_ISDIR(status.st_mode)) {
            const int child = ::openat(::dirfd(listing), name.c_str(), upkeepFolderFlags);
            if (child >= 0) walkUpkeepFolder(child, path, name, visit);
        }
    }
    path.resize(folderLength);
    ::closedir(listing);
}

// Opens root/components… one step at a time, following no link on the way.
int openUpkeepFolder(const fs::path& root, std::initializer_list<std::string_view> components) {
    // The caller owns the result, which is -1 when any step failed; the descriptors of earlier
    // steps are closed by then.
    int descriptor = ::open(root.c_str(), upkeepFolderFlags);
    for (const std::string_view component : components) {
        if (descriptor < 0) return -1;
        const int next = ::openat(descriptor, std::string(component).c_str(), upkeepFolderFlags);
        ::close(descriptor);
        descriptor = next;
    }
    return descriptor;
}

// The names in a folder in listing order; none when it cannot be listed.
std::vector<std::string> upkeepFolderNames(int descriptor) {
    // Takes the descriptor and accepts -1, so openUpkeepFolder() can be passed in directly. The
    // listing is finished and closed before the caller acts on the names, so removing items cannot
    // disturb it.
    std::vector<std::string> names;
    if (descriptor < 0) return names;
    DIR* listing = ::fdopendir(descriptor);
    if (!listing) {
        ::close(descriptor);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (!isDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

bool removeUpkeepItem(const fs::path& path) {
    try {
        files::removeTree(path);
        return true;
    } catch (const std::exception&) {
        // Left for the next upkeep, which looks again.
        log::caught(importLog, log::Level::debug, "A leftover item was not removed",
                    {log::operation("storageUpkeep"), log::file(path)});
        return false;
    }
}

// "png" exactly after the last dot; a name that is only ".png" has no extension.
bool hasPNGExtension(std::string_view name) {
    return name.size() > 4 && name.ends_with(".png");
}

bool timeBefore(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

constexpr std::string_view installPrefix = LibraryFolder::installPrefix;
constexpr std::string_view downloadPrefix = LibraryFolder::downloadPrefix;

}  // namespace

void walkFileTree(const fs::path& folder, const FileTreeVisitor& visit) {
    const int descriptor = ::open(folder.c_str(), upkeepFolderFlags);
    if (descriptor < 0) return;
    std::string path = folder.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    walkUpkeepFolder(descriptor, path, folder.filename().string(), visit);
}

// A link, a special file or a missing path counts as 0, and folders add nothing for themselves.
std::int64_t regularFilesSize(const fs::path& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    if (S_ISREG(status.st_mode)) return allocatedBytes(status);
    if (!S_ISDIR(status.st_mode)) return 0;
    std::int64_t total = 0;
    walkFileTree(path, [&](const fs::path&, std::string_view, std::string_view, const struct stat& item) {
        if (S_ISREG(item.st_mode)) total += allocatedBytes(item);
    });
    return total;
}

// Works in two passes: the walk drops previews of books outside `keep` and gathers the other
// candidates, then the oldest go if the total is still over the limit. countedSize is what was
// found; remainingSize is what is left.
PreviewTrimResult trimPreviews(const fs::path& previews, std::int64_t limit, const std::optional<std::set<UUID>>& keep) {
    struct Candidate {
        fs::path path;
        timespec modified;
        std::int64_t size;
    };
    // Page 0 at the default typography: the preview the library shows first, never trimmed.
    const std::string pageZeroName = PreviewIdentity::fileKey(0, catalog::ReadingTypography());
    PreviewTrimResult result;
    std::int64_t total = 0;
    std::vector<Candidate> candidates;

    walkFileTree(previews, [&](const fs::path& path, std::string_view name, std::string_view folderName,
                               const struct stat& status) {
        if (!S_ISREG(status.st_mode)) return;
        const std::int64_t size = allocatedBytes(status);
        result.countedSize += size;
        // Tested before `keep`, so these files stay even for a book outside the set. They count
        // towards the total without being candidates, so the total can end above the target.
        if (!hasPNGExtension(name) || name == pageZeroName) {
            total += size;
            return;
        }
        // Without a set this step is skipped; an empty set drops the candidates of every folder
        // named by a UUID. The book is read from the direct parent folder's name.
        if (keep) {
            const std::optional<UUID> book = UUID::parse(folderName);
            // When the removal fails, the file falls through, is counted as still there and may be
            // tried again by age.
            if (book && !keep->contains(*book) && removeUpkeepItem(path)) {
                ++result.removedFiles;
                return;
            }
        }
        total += size;
        candidates.push_back(Candidate{path, status.st_mtim, size});
    });

    // Going below the limit leaves room for new previews before the next trim. With a limit of
    // 1000, a total of 1000 changes nothing, while 1001 is brought down to 750 or less. The rest
    // term serves limits not divisible by 4: 10 gives 2 * 3 + 2 * 3 / 4 = 7.
    if (total > limit) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return timeBefore(a.modified, b.modified); });
        // Three quarters of the limit, in integers, without overflowing for any limit.
        const std::int64_t target = limit / 4 * 3 + limit % 4 * 3 / 4;
        for (const Candidate& candidate : candidates) {
            if (total <= target) break;
            // A file that stays keeps its share of the total, so a newer one goes in its place.
            if (removeUpkeepItem(candidate.path)) {
                total -= candidate.size;
                ++result.removedFiles;
            }
        }
    }
    result.remainingSize = total;
    return result;
}

// A UUID's text is 36 characters, so "<UUID>.pdf" and a bare "<UUID>" give the same book. After
// the download prefix the whole rest must be the UUID.
std::optional<UUID> leftoverBookID(std::string_view name) {
    if (name.starts_with(downloadPrefix)) return UUID::parse(name.substr(downloadPrefix.size()));
    return UUID::parse(name.substr(0, 36));
}

// Lists direct children and removes nothing. `bookIDs` must be complete: a book left out has its
// files listed here, and removeUnusedFiles() deletes what is listed.
std::vector<fs::path> unusedLibraryFiles(const fs::path& root, const std::set<UUID>& bookIDs) {
    std::vector<fs::path> unused;
    // A name that yields no UUID is not listed, so unknown files are left alone.
    const auto isOther = [&](const std::optional<UUID>& id) { return id && !bookIDs.contains(*id); };
    const LibraryFolder library(root);
    const auto collect = [&](int descriptor, const fs::path& place) {
        for (const std::string& name : upkeepFolderNames(descriptor)) {
            if (isOther(leftoverBookID(name))) unused.push_back(place / name);
        }
    };
    collect(openUpkeepFolder(root, {LibraryFolder::booksName}), library.books());
    collect(openUpkeepFolder(root, {LibraryFolder::coversName}), library.covers());
    collect(openUpkeepFolder(root, {LibraryFolder::previewsName}), library.previews());
    collect(openUpkeepFolder(root, {LibraryFolder::sharingName}), library.sharing());
    collect(openUpkeepFolder(root, {LibraryFolder::syncName, LibraryFolder::transfersName}), library.transfers());
    // Here just the names with the install prefix are looked at; other entries of this folder are
    // not candidates.
    for (const std::string& name : upkeepFolderNames(openUpkeepFolder(root, {LibraryFolder::syncName}))) {
        if (name.starts_with(installPrefix) && isOther(UUID::parse(std::string_view(name).substr(installPrefix.size())))) {
            unused.push_back(library.sync() / name);
        }
    }
    return unused;
}

// Takes no book set: shared copies and staged installs go for all books. makeSharedCopy() creates
// its folders again when needed.
void clearStagingFolders(const fs::path& root) {
    const LibraryFolder library(root);
    removeUpkeepItem(library.sharing());
    for (const std::string& name : upkeepFolderNames(openUpkeepFolder(root, {LibraryFolder::syncName}))) {
        if (name.starts_with(installPrefix)) removeUpkeepItem(library.sync() / name);
    }
}

// ---- The worker's operations ---------------------------------------------------------------------

Task<void> LibraryFileWorker::prunePreviews(std::int64_t limit, std::optional<std::set<UUID>> keep) {
    co_await hopTo(actor_);
    // Runs on the actor just before the trim, with the limit asked for.
    if (auto hook = test_hooks::previewPruneHook.load()) hook(limit);
    trimPreviews(folder_.previews(), limit, keep);
}

Task<void> LibraryFileWorker::clearStagingLeftovers() {
    co_await hopTo(actor_);
    clearStagingFolders(root());
}

Task<std::vector<fs::path>> LibraryFileWorker::unusedFiles(std::set<UUID> bookIDs) {
    co_await hopTo(actor_);
    co_return unusedLibraryFiles(root(), bookIDs);
}

Task<std::int64_t> LibraryFileWorker::unusedFileSize(std::set<UUID> bookIDs) {
    co_await hopTo(actor_);
    std::int64_t total = 0;
    for (const fs::path& item : unusedLibraryFiles(root(), bookIDs)) total += allocatedSize(item);
    co_return total;
}

Task<void> LibraryFileWorker::removeUnusedFiles(std::set<UUID> bookIDs) {
    co_await hopTo(actor_);
    // The held document is let go before its book's files are removed, and its ID with it, so the
    // two stay in step.
    if (state_.thumbnailBookID && !bookIDs.contains(*state_.thumbnailBookID)) {
        state_.thumbnailDocument.reset();
        state_.thumbnailBookID.reset();
    }
    // The list is made afresh, not taken from an earlier unusedFiles(), so it matches the folder
    // as it is now.
    for (const fs::path& item : unusedLibraryFiles(root(), bookIDs)) removeUpkeepItem(item);
}

std::int64_t LibraryFileWorker::allocatedSize(const fs::path& path) { return regularFilesSize(path); }

}  // namespace quillary::document_import
