#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace quillary::files {

namespace fs = std::filesystem;

// Failures are std::system_error (or std::filesystem::filesystem_error) carrying errno.

struct AtomicWriteOptions {
    // Mode of a new file, and of one that replaces anything but a regular file. Private unless
    // the caller asks otherwise.
    mode_t newFileMode = 0600;
    // When the target is a regular file, the new file takes its permission bits (set-id and
    // sticky bits are not carried over).
    bool keepExistingMode = true;
};

// Writes a file so that readers see either the old content or the new, never a mix:
// the bytes go to a temporary file ".<name>.XXXXXX" in the target's folder (the name cut so that
// it fits), which commit() flushes to disk, renames over the target and follows with a flush of
// the folder. A target that is a symbolic link is replaced by the file, not followed. Without
// commit() the temporary file is removed and the target is left as it was.
//
// Cancellable: the constructor, write() between pieces of 64 KiB, and commit() before the flush
// and before the rename call checkCancellation() ("base/async/cancellation.h"); a Cancelled
// leaves the target as it was and, once the object is gone, no temporary file.
class AtomicFile {
public:
    explicit AtomicFile(fs::path target, AtomicWriteOptions options = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(ByteView bytes);
    void commit();
    void discard() noexcept;

    const fs::path& target() const { return target_; }
    const fs::path& temporaryPath() const { return temporary_; }

private:
    fs::path target_;
    fs::path temporary_;
    AtomicWriteOptions options_;
    int descriptor_ = -1;
    std::size_t written_ = 0;
};

void writeFileAtomically(const fs::path& target, ByteView bytes, AtomicWriteOptions options = {});

namespace test_hooks {
// Called after every piece an AtomicFile writes, with the bytes written to it so far; lets tests
// cancel in the middle of a write. Per thread; nullptr turns it off.
using AtomicWritePieceHook = void (*)(std::size_t writtenSoFar);
void setAtomicWritePieceHook(AtomicWritePieceHook hook);
}  // namespace test_hooks

// What writePlainFile does when a file already stands at the target.
enum class ExistingFile { refuse, truncate };

// Writes `bytes` to `target` in place, never following a link at its name: not atomic and not
// flushed, for files inside a folder that is removed as a whole when the work fails.
void writePlainFile(const fs::path& target, ByteView bytes, ExistingFile existing);

// Flushes a folder's entries (after a create, rename or remove inside it).
void syncDirectory(const fs::path& directory);

// Moves `from` to `to` and never replaces an existing `to`: an existing target fails with
// std::errc::file_exists and leaves both in place. Uses renameat2(RENAME_NOREPLACE); on file
// systems without it, a hard link plus unlink for files and a checked rename for folders.
void moveNoReplace(const fs::path& from, const fs::path& to);

// Disk space taken by a file, or by a folder and everything under it (st_blocks × 512),
// without following symbolic links. A missing path takes 0.
std::uint64_t allocatedSize(const fs::path& path);

// Removes a file or a folder with everything inside; a missing path is no error.
// Answers the number of entries removed.
std::uintmax_t removeTree(const fs::path& path);

Bytes readFile(const fs::path& path);
std::string readTextFile(const fs::path& path);

}  // namespace quillary::files
