/*
 * Opens a picked file and copies it into a new one, with plain POSIX calls underneath.
 * PickedFile::open resolves at most one link and hands the descriptor to adopt, which checks what
 * was really opened and returns the PickedFile that owns it. copyTo then reads through that
 * descriptor, so renaming or replacing the path after opening doesn't change which file is copied.
 * Failed system calls surface through throwError with their errno, while unsuitable items raise
 * FileAccessError.
 */
#include "platform/file_access/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/async/cancellation.h"
#include "base/step_hook.h"

namespace quillary {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwError(int error, const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Pieces of a copy between cancellation checks.
constexpr std::size_t copyPiece = 8 << 20;

}  // namespace

bool FileAccess::start(const URL&) { return true; }

void FileAccess::stop(const URL&) {}

FileAccess& FileAccess::standard() {
    static FileAccess access;
    return access;
}

SecurityScopedAccess::SecurityScopedAccess(const fs::path&) {}

SecurityScopedAccess::~SecurityScopedAccess() = default;

void coordinateReading(const fs::path& path, const std::function<void(const fs::path&)>& read) {
    struct stat info {};
    // lstat examines the link itself, so a dangling link passes here and its failure is left to
    // `read`.
    if (::lstat(path.c_str(), &info) != 0) throwError(errno, "The file could not be reached", path);
    read(path);
}

FileAccessError FileAccessError::notARegularFile(const fs::path& path) {
    return FileAccessError(Kind::notARegularFile, "Not a regular file: " + path.string());
}

PickedFile PickedFile::open(const fs::path& path) {
    fs::path opened = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) throwError(errno, "The file could not be opened", path);
    if (S_ISLNK(link.st_mode)) {
        std::error_code error;
        fs::path target = fs::read_symlink(path, error);
        if (error) throw fs::filesystem_error("The link could not be read", path, error);
        // A relative target counts from the link's own folder, not the working directory:
        // /a/b/link pointing to ../c.txt gives /a/b/../c.txt.
        opened = target.is_absolute() ? target : path.parent_path() / target;
    }
    // O_NOFOLLOW: the link is followed once and no further; O_NONBLOCK: a pipe never waits.
    const int descriptor = ::open(opened.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        // With O_NOFOLLOW, ELOOP means the last component is still a link, either a second one in
        // a chain or one put there since lstat.
        if (errno == ELOOP) throw FileAccessError::notARegularFile(path);
        throwError(errno, "The file could not be opened", path);
    }
    return adopt(descriptor, path);
}

PickedFile PickedFile::adopt(int descriptor, const fs::path& path) {
    if (descriptor < 0) throw std::invalid_argument("no descriptor to take over");
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        throwError(error, "The file could not be read", path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(descriptor);
        throw FileAccessError::notARegularFile(path);
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    // Non-blocking mode was needed only while opening, so later reads get ordinary blocking
    // behaviour.
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return PickedFile(descriptor, static_cast<std::int64_t>(info.st_size));
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
PickedFile::PickedFile(PickedFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

PickedFile& PickedFile::operator=(PickedFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
    }
    return *this;
}

PickedFile::~PickedFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void PickedFile::copyTo(const fs::path& target, mode_t mode) const {
    const int output = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Thrown before the try, so a target that already existed is not unlinked by the cleanup
    // below.
    if (output < 0) throwError(errno, "The copy could not be made", target);
    // Thrown inside the copy's try: its handler closes and removes the new file.
    auto fail = [&](int error, const char* what) { throwError(error, what, target); };
    try {
        // Both copy methods read at this offset and leave the descriptor's own position alone, so
        // each call starts at byte 0. The output's position advances with the writes, so a switch
        // to the plain copy part-way continues where the kernel copy stopped.
        off_t offset = 0;
        bool kernelCopy = true;
        std::vector<char> buffer;
        while (true) {
            checkCancellation();
            ssize_t copied = -1;
            if (kernelCopy) {
                copied = ::copy_file_range(descriptor_, &offset, output, nullptr, copyPiece, 0);
                if (copied < 0 &&
                    (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
                    kernelCopy = false;  // this pair of file systems wants a plain copy
                    continue;
                }
                if (copied < 0 && errno == EINTR) continue;
                if (copied < 0) fail(errno, "The file could not be copied");
            } else {
                buffer.resize(std::min<std::size_t>(copyPiece, 1 << 20));
                copied = ::pread(descriptor_, buffer.data(), buffer.size(), offset);
                if (copied < 0 && errno == EINTR) continue;
                if (copied < 0) fail(errno, "The file could not be read");
                std::size_t done = 0;
                // write may accept less than asked: of 1,048,576 bytes read, if 1,000,000 are
                // taken, the next round sends the remaining 48,576.
                while (done < static_cast<std::size_t>(copied)) {
                    const ssize_t written =
                        ::write(output, buffer.data() + done, static_cast<std::size_t>(copied) - done);
                    if (written < 0 && errno == EINTR) continue;
                    if (written < 0) fail(errno, "The copy could not be written");
                    done += static_cast<std::size_t>(written);
                }
                offset += copied;
            }
            // Zero means end of file, and size_ is not consulted. An empty source stops in the
            // first round, leaving an empty target and reaching no step.
            if (copied == 0) break;
            reachedStep(CopiedPiece{static_cast<std::int64_t>(offset)});
        }
    } catch (...) {  // a failed call, Cancelled, or a failure a step's test raised
        ::close(output);
        ::unlink(target.c_str());
        throw;
    }
    // close can report a delayed write error, so success is known only now. It stays outside the
    // try, whose handler would close the descriptor a second time.
    if (::close(output) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        throwError(error, "The copy could not be written", target);
    }
}

}  // namespace quillary
