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

// The whole content of a regular file inside the package, opened as openFileInPackage does. A file
// larger than maximumSize (when given) fails with EFBIG before anything is read.
Bytes readFileInPackage(const std::filesystem::path& packageRoot, const std::filesystem::path& file,
                        std::optional<std::uint64_t> maximumSize = std::nullopt);

namespace detail {

// The two ways of opening beneath a folder, exposed so that both can be tested on any kernel.
// `relative` must be relative. The kernel's openat2 with RESOLVE_BENEATH; ENOSYS where it is missing.
FileDescriptor openBeneathWithResolve(int directory, const std::filesystem::path& relative, int flags);
// openat, then a check of the opened file's real path (through /proc/self/fd) against the folder's.
FileDescriptor openBeneathByRecheck(int directory, const std::filesystem::path& relative, int flags);

}  // namespace detail

}  // namespace quillary::catalog
