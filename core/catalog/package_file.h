#pragma once

// Opening files of an import package without ever leaving it. A manifest's paths are checked when
// it is read, but a folder or link inside the package can be swapped between that check and the
// copy; these calls resolve the path again, beneath the package folder, at the moment of opening.
//
// Failures are std::system_error carrying errno: EXDEV or EACCES for a path that leads outside the
// package, ELOOP for a /proc-style magic link, ENOENT for a missing file, EINVAL for something that
// is neither a regular file nor a folder (a FIFO, socket or device, which would block or never end).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/bytes.h"

namespace quillary::catalog {

// An open file descriptor, closed when the value goes away.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }
    bool isOpen() const { return descriptor_ >= 0; }
    int release() noexcept;

private:
    int descriptor_ = -1;
};

// Opens `file` (a path inside `packageRoot`, absolute or relative to it) read-only. Symbolic links
// are followed only while they stay beneath the package folder. Answers a regular file or a folder.
FileDescriptor openFileInPackage(const std::filesystem::path& packageRoot, const std::filesystem::path& file);

// An import package's folder, held open from the moment its manifest is read: its files are opened
// beneath that descriptor, so the folder renamed, or swapped for a link, afterwards changes
// nothing of what is read.
class PackageFolder {
public:
    // Opens the folder at `packageRoot` (its links resolved by the caller) as a path descriptor,
    // which needs no read permission. Throws std::system_error (ENOTDIR for anything else).
    static std::shared_ptr<const PackageFolder> open(const std::filesystem::path& packageRoot);

    // The path it was opened at.
    const std::filesystem::path& root() const { return root_; }

    // Opens `file` (a path inside root(), absolute or relative to it) read-only beneath the
    // folder, following no symbolic link at all: a checked entry has its links resolved already,
    // so a link met now was put there since. Answers a regular file or a folder. Fails as
    // openFileInPackage does, and with ELOOP for any link on the way.
    FileDescriptor openEntry(const std::filesystem::path& file) const;

    // Opens `file` beneath the folder, following links only while they stay beneath it (as
    // openFileInPackage does, from this descriptor).
    FileDescriptor openFollowingLinks(const std::filesystem::path& file) const;

private:
    PackageFolder(FileDescriptor directory, std::filesystem::path root)
        : directory_(std::move(directory)), root_(std::move(root)) {}

    FileDescriptor directory_;
    std::filesystem::path root_;
};

// The whole content of the regular file `opened` (a descriptor from one of the calls above), named
// `file` in errors; a file larger than maximumSize (when given) fails with EFBIG before anything
// is read, and anything but a regular file with EISDIR.
Bytes readOpenedFile(FileDescriptor opened, const std::filesystem::path& file,
                     std::optional<std::uint64_t> maximumSize = std::nullopt);

// The whole content of a regular file inside the package, opened as openFileInPackage does. A file
// larger than maximumSize (when given) fails with EFBIG before anything is read.
Bytes readFileInPackage(const std::filesystem::path& packageRoot, const std::filesystem::path& file,
                        std::optional<std::uint64_t> maximumSize = std::nullopt);

namespace detail {

// Whether a link beneath the folder may be followed while it stays beneath it.
enum class BeneathLinks { followInside, refuse };

// The two ways of opening beneath a folder, exposed so that both can be tested on any kernel.
// `relative` must be relative. The kernel's openat2 with RESOLVE_BENEATH (and
// RESOLVE_NO_SYMLINKS when links are refused); ENOSYS where it is missing.
FileDescriptor openBeneathWithResolve(int directory, const std::filesystem::path& relative, int flags,
                                      BeneathLinks links = BeneathLinks::followInside);
// openat, then a check of the opened file's real path (through /proc/self/fd) against the
// folder's: beneath it, or, when links are refused, exactly the folder's joined with `relative`,
// which no followed link leaves as it is.
FileDescriptor openBeneathByRecheck(int directory, const std::filesystem::path& relative, int flags,
                                    BeneathLinks links = BeneathLinks::followInside);

}  // namespace detail

}  // namespace quillary::catalog
