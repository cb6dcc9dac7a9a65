#include "core/catalog/package_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace quillary::catalog {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The target of /proc/self/fd/<descriptor>: the real path of what the descriptor names.
std::string realPathOf(int descriptor) {
    std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string target(4096, '\0');
    while (true) {
        ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0) fail(errno, "cannot read the real path of an opened file");
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

bool isBeneath(const std::string& root, const std::string& path) {
    if (root == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The path of `file` relative to the package, refusing anything that names the package itself or
// climbs out of it before the file system is even asked.
fs::path relativeInside(const fs::path& packageRoot, const fs::path& file) {
    fs::path relative = file.is_absolute() ? file.lexically_normal().lexically_relative(packageRoot.lexically_normal())
                                           : file.lexically_normal();
    if (relative.empty() || relative.is_absolute() || relative == ".") fail(EACCES, "not a file inside the package");
    for (const fs::path& part : relative) {
        if (part == "..") fail(EXDEV, "path leaves the package: " + file.string());
    }
    return relative;
}

FileDescriptor openDirectory(const fs::path& path, int flags = O_RDONLY) {
    int descriptor = ::open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) fail(errno, "cannot open the package folder " + path.string());
    return FileDescriptor(descriptor);
}

// Opened without blocking, so that a FIFO planted in a package cannot stall the caller; regular
// files and folders are the only things a package may hand over.
FileDescriptor openCheckedBeneath(int directory, const fs::path& packageRoot, const fs::path& file,
                                  detail::BeneathLinks links) {
    fs::path relative = relativeInside(packageRoot, file);
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    FileDescriptor opened;
    try {
        opened = detail::openBeneathWithResolve(directory, relative, flags, links);
    } catch (const std::system_error& error) {
        // Kernels before 5.6 and some sandboxes lack openat2; the re-check is as strict.
        if (error.code().value() != ENOSYS && error.code().value() != EPERM) throw;
        opened = detail::openBeneathByRecheck(directory, relative, flags, links);
    }
    struct stat info{};
    if (::fstat(opened.get(), &info) != 0) fail(errno, "cannot examine " + file.string());
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) fail(EINVAL, "not a regular file: " + file.string());
    int status = ::fcntl(opened.get(), F_GETFL);
    if (status >= 0) ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK);
    return opened;
}

FileDescriptor openChecked(const fs::path& packageRoot, const fs::path& file) {
    relativeInside(packageRoot, file);  // refused before the folder is even opened
    FileDescriptor directory = openDirectory(packageRoot);
    return openCheckedBeneath(directory.get(), packageRoot, file, detail::BeneathLinks::followInside);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() noexcept { return std::exchange(descriptor_, -1); }

namespace detail {

FileDescriptor openBeneathWithResolve(int directory, const fs::path& relative, int flags, BeneathLinks links) {
    struct open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    if (links == BeneathLinks::refuse) how.resolve |= RESOLVE_NO_SYMLINKS;
    long descriptor;
    do {
        descriptor = ::syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) fail(errno, "cannot open " + relative.string() + " inside the package");
    return FileDescriptor(static_cast<int>(descriptor));
}

FileDescriptor openBeneathByRecheck(int directory, const fs::path& relative, int flags, BeneathLinks links) {
    if (relative.is_absolute()) fail(EXDEV, "absolute path: " + relative.string());
    std::string root = realPathOf(directory);
    int descriptor;
    do {
        // A link as the last piece is never followed where links are refused.
        descriptor = ::openat(directory, relative.c_str(), flags | (links == BeneathLinks::refuse ? O_NOFOLLOW : 0));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) fail(errno, "cannot open " + relative.string() + " inside the package");
    FileDescriptor opened(descriptor);
    // Whatever links were followed on the way, the file that was opened must lie in the package.
    const std::string real = realPathOf(opened.get());
    if (!isBeneath(root, real)) fail(EXDEV, "path leaves the package: " + relative.string());
    // Without links the real path is the folder's and the relative path joined.
    const std::string joined = (fs::path(root) / relative.lexically_normal()).string();
    if (links == BeneathLinks::refuse && real != joined) fail(ELOOP, "a link inside the package: " + relative.string());
    return opened;
}

}  // namespace detail

FileDescriptor openFileInPackage(const fs::path& packageRoot, const fs::path& file) {
    return openChecked(packageRoot, file);
}

std::shared_ptr<const PackageFolder> PackageFolder::open(const fs::path& packageRoot) {
    FileDescriptor directory = openDirectory(packageRoot, O_PATH);
    return std::shared_ptr<const PackageFolder>(new PackageFolder(std::move(directory), packageRoot));
}

FileDescriptor PackageFolder::openEntry(const fs::path& file) const {
    return openCheckedBeneath(directory_.get(), root_, file, detail::BeneathLinks::refuse);
}

FileDescriptor PackageFolder::openFollowingLinks(const fs::path& file) const {
    return openCheckedBeneath(directory_.get(), root_, file, detail::BeneathLinks::followInside);
}

Bytes readFileInPackage(const fs::path& packageRoot, const fs::path& file, std::optional<std::uint64_t> maximumSize) {
    return readOpenedFile(openChecked(packageRoot, file), file, maximumSize);
}

Bytes readOpenedFile(FileDescriptor opened, const fs::path& file, std::optional<std::uint64_t> maximumSize) {
    struct stat info{};
    if (::fstat(opened.get(), &info) != 0) fail(errno, "cannot examine " + file.string());
    if (!S_ISREG(info.st_mode)) fail(EISDIR, "not a regular file: " + file.string());
    if (maximumSize && static_cast<std::uint64_t>(info.st_size) > *maximumSize)
        fail(EFBIG, "file too large: " + file.string());
    Bytes bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    while (true) {
        ssize_t count = ::read(opened.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot read " + file.string());
        }
        if (count == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + count);
        // A file that grows while it is read is held to the same limit.
        if (maximumSize && bytes.size() > *maximumSize) fail(EFBIG, "file too large: " + file.string());
    }
    return bytes;
}

}  // namespace quillary::catalog
