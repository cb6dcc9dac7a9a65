#pragma once

// A sync target in a local folder, which a file-sync tool (Syncthing, Nextcloud, Dropbox…) may
// carry to other machines. Files are whole and never seen half-written:
//
// - a create is a temporary file (".tmp-…", flushed) linked without replacing (renameat2 with
//   RENAME_NOREPLACE, or link() where the file system lacks it);
// - a conditional write takes "<file>.lock" (O_CREAT|O_EXCL, holding the writer and the time; a
//   lock older than 60 s is taken as left by a dead writer and broken), compares the writer the
//   file's JSON names with the expected one, and renames a flushed temporary file over it;
// - the folders of a write's files are flushed once the files are in place.
//
// Nothing is followed out of the root: every component is opened with O_NOFOLLOW, so a symbolic
// link placed inside reads as damage. A root that is missing or cannot be read fails every call
// with networkUnavailable; a full disk is quotaExceeded, no permission permissionFailure.
// The blocking work runs on the transport's own threads, never on the caller's.
//
// Watches use GIO's file monitors (inotify): a file system that does not report changes made on
// other machines (some network shares) reports nothing; a file-sync tool's local writes are seen.

#include <filesystem>
#include <memory>

#include "base/date.h"
#include "platform/cloud/target/transport.h"

namespace quillary::cloud::target {

struct FolderOptions {
    // Dates the locks, and ages them: tests move it to break a lock.
    const Clock* clock = &Clock::system();
    std::size_t threads = 8;
};

class FolderTransport final : public Transport {
public:
    // A lock this old (seconds) was left by a writer that died.
    static constexpr double lockLifetime = 60;

    explicit FolderTransport(std::filesystem::path root, FolderOptions options = {});
    ~FolderTransport() override;
    FolderTransport(const FolderTransport&) = delete;
    FolderTransport& operator=(const FolderTransport&) = delete;

    const std::filesystem::path& root() const;

    Task<std::vector<ItemResult<std::optional<FileContent>>>> read(std::vector<TargetPath> paths,
                                                                   std::size_t maxBytes) override;
    Task<std::optional<std::vector<Entry>>> list(TargetPath folder, std::size_t maxBytes) override;
    Task<std::vector<ItemResult<WriteResult>>> write(std::vector<WriteRequest> requests) override;
    Task<std::vector<ItemResult<bool>>> remove(std::vector<TargetPath> paths) override;
    Task<void> removeFolder(TargetPath folder) override;
    Task<void> makeFolders(TargetPath folder) override;
    Task<std::optional<std::uint64_t>> download(TargetPath path, std::filesystem::path localFile,
                                                std::uint64_t maxBytes) override;

    bool isMetered() const override { return false; }
    bool tagsAreWriters() const override { return true; }
    bool mayHoldConflictCopies() const override { return true; }
    std::unique_ptr<Watch> watch(TargetPath folder, WatchHandler handler) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillary::cloud::target
