/*
 * Writes, moves, measures, removes and reads whole files through Linux system calls and turns
 * their failures into exceptions that carry errno. An AtomicFile goes from a temporary file beside
 * the target through write() to commit(), which flushes, closes, renames and then flushes the
 * folder; discard() ends that path early, from the destructor or after a failed step. The object
 * owns the descriptor and the temporary name, with -1 and an empty path standing for nothing held.
 * The other functions keep no state between calls.
 */
#include "base/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "base/async/cancellation.h"

#ifndef RENAME_NOREPLACE
// The kernel's flag value, for C library headers that do not define it.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quillary::files {

namespace {

// Bounds one write call, so that a cancellation is noticed at least once per 64 KiB.
constexpr std::size_t pieceBytes = 65'536;

thread_local test_hooks::AtomicWritePieceHook pieceHook = nullptr;

// The generic category lets callers compare the code with std::errc values, as with EEXIST and
// std::errc::file_exists.
[[noreturn]] void throwErrno(int error, const std::string& what) {
    // A value that is not an errno code at all is reported as an input/output error.
    if (error <= 0) error = EIO;
    throw std::system_error(error, std::generic_category(), what);
}

// mkostemp's pattern for a temporary file beside `target`: ".<name>.XXXXXX", the name cut (at a
// character boundary) so that the whole stays within the longest file name.
std::string temporaryPattern(const fs::path& target) {
    fs::path folder = target.parent_path();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    std::string name = target.filename().string();
    // The two dots and six X take 8 bytes, which leaves 247 of Linux's 255 for the name.
    constexpr std::size_t room = NAME_MAX - std::char_traits<char>::length("..XXXXXX");
    if (name.size() > room) {
        // name[cut] is the first byte to go. While it is a UTF-8 continuation byte the cut lies
        // inside a character, so it moves back to that character's first byte.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return (folder / ("." + name + ".XXXXXX")).string();
}

void fsyncOrThrow(int descriptor, const std::string& what) {
    if (::fsync(descriptor) != 0) throwErrno(errno, what);
}

// Answers 0 or the errno code instead of throwing, so that moveNoReplace can tell a file system
// without this call from a real failure.
int renameNoReplace(const fs::path& from, const fs::path& to) {
#ifdef SYS_renameat2
    long result = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    return result == 0 ? 0 : errno;
#else
    (void)from;
    (void)to;
    // Sends moveNoReplace to its fallback, just as a kernel without the call does.
    return ENOSYS;
#endif
}

}  // namespace

// ---- AtomicFile ------------------------------------------------------------------------------

AtomicFile::AtomicFile(fs::path target, AtomicWriteOptions options)
    : target_(std::move(target)), options_(options) {
    // Checked before anything exists on disk, so a cancellation here leaves nothing to remove.
    checkCancellation();
    std::string pattern = temporaryPattern(target_);
    // mkostemp replaces the X characters in place, so pattern holds the real name afterwards. The
    // file is in the target's folder because rename cannot cross file systems.
    descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor_ < 0) throwErrno(errno, "cannot create a temporary file beside " + target_.string());
    temporary_ = pattern;

    mode_t mode = options_.newFileMode;
    struct stat existing{};
    // lstat looks at a link itself, which is not a regular file, so a link's replacement gets
    // newFileMode and not the mode of the file it points to.
    if (options_.keepExistingMode && ::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 0777;
    // fchmod sets the bits exactly; the umask does not apply to it.
    if (::fchmod(descriptor_, mode) != 0) {
        int error = errno;
        // A constructor that throws gets no destructor call, so the temporary file has to be
        // removed here. The error is saved first because discard() may change errno.
        discard();
        throwErrno(error, "cannot set the mode of " + temporary_.string());
    }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::write(ByteView bytes) {
    if (descriptor_ < 0) throwErrno(EBADF, "the temporary file of " + target_.string() + " is closed");
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        checkCancellation();
        // 150,000 bytes go out as pieces of 65,536, 65,536 and 18,928 unless the system accepts
        // less; the loop then goes on from the first byte not taken.
        ssize_t count = ::write(descriptor_, data, std::min(left, pieceBytes));
        if (count <= 0) {
            if (count < 0 && errno == EINTR) continue;
            int error = count < 0 ? errno : EIO;  // a write that makes no progress would loop forever
            discard();
            throwErrno(error, "cannot write " + target_.string());
        }
        data += count;
        left -= static_cast<std::size_t>(count);
        written_ += static_cast<std::size_t>(count);
        // Runs after the counters are updated, so a cancellation requested by the hook is seen
        // before the next piece or in commit().
        if (pieceHook) pieceHook(written_);
    }
}

void AtomicFile::commit() {
    if (descriptor_ < 0) throwErrno(EBADF, "the temporary file of " + target_.string() + " is closed");
    try {
        checkCancellation();
        // The bytes must be on disk before the rename, or a crash could leave the target's name on
        // an incomplete file.
        fsyncOrThrow(descriptor_, "cannot flush " + temporary_.string());
        if (::close(descriptor_) != 0) {
            // Linux releases the descriptor even when close fails. Forgetting it keeps discard()
            // from closing the same number again, which may belong to another file by then.
            descriptor_ = -1;
            throwErrno(errno, "cannot close " + temporary_.string());
        }
        descriptor_ = -1;
        // The last point where cancelling leaves the old target; after the rename the new content
        // stands.
        checkCancellation();
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) throwErrno(errno, "cannot replace " + target_.string());
    } catch (...) {
        discard();
        throw;
    }
    // The temporary name no longer exists, so discard() must not try to unlink it. A failure of
    // the folder flush below is still thrown, with the new file already in place.
    temporary_.clear();
    // The rename itself must reach storage too, or a crash could bring the old file back.
    fs::path folder = target_.parent_path();
    syncDirectory(folder.empty() ? fs::path(".") : folder);
}

// May run any number of times: each resource is marked as gone once released. Later calls of
// write() or commit() then fail with EBADF.
void AtomicFile::discard() noexcept {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void writeFileAtomically(const fs::path& target, ByteView bytes, AtomicWriteOptions options) {
    // If write() or commit() throws, the destructor removes the temporary file.
    AtomicFile file(target, options);
    file.write(bytes);
    file.commit();
}

void test_hooks::setAtomicWritePieceHook(AtomicWritePieceHook hook) { pieceHook = hook; }

void writePlainFile(const fs::path& target, ByteView bytes, ExistingFile existing) {
    // O_EXCL makes the open fail with EEXIST when the name is taken, so checking and creating are
    // one step.
    const int replace = existing == ExistingFile::truncate ? O_TRUNC : O_EXCL;
    int descriptor;
    do {
        descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | replace | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + target.string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(descriptor);
            throw std::system_error(error, std::generic_category(), "cannot write " + target.string());
        }
        written += static_cast<std::size_t>(count);
    }
    // On Linux an interrupted close has still released the descriptor, so EINTR is neither an
    // error here nor a reason to close again.
    if (::close(descriptor) != 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
}

void syncDirectory(const fs::path& directory) {
    int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) throwErrno(errno, "cannot open the folder " + directory.string());
    int result = ::fsync(descriptor);
    // Saved before close, which may overwrite errno.
    int error = errno;
    ::close(descriptor);
    // Some file systems cannot flush a folder; that is not a failure of the write itself.
    if (result != 0 && error != EINVAL && error != EROFS) throwErrno(error, "cannot flush the folder " + directory.string());
}

// ---- Moving ----------------------------------------------------------------------------------

void moveNoReplace(const fs::path& from, const fs::path& to) {
    int error = renameNoReplace(from, to);
    if (error == 0) return;
    // These three codes mean that the flag or the call is not supported. Others, EEXIST among
    // them, are final.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) throwErrno(error, "cannot move " + from.string() + " to " + to.string());

    // The file system cannot rename without replacing. A hard link fails atomically on an
    // existing target; folders cannot be linked, so for them check first and rename.
    struct stat source{};
    if (::lstat(from.c_str(), &source) != 0) throwErrno(errno, "cannot move " + from.string());
    if (!S_ISDIR(source.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
        // Both names refer to the same file until this unlink; if it fails, both remain.
        if (::unlink(from.c_str()) != 0) throwErrno(errno, "cannot finish moving " + from.string());
        return;
    } else if (!S_ISDIR(source.st_mode) && errno == EEXIST) {
        throwErrno(EEXIST, "cannot move " + from.string() + ": " + to.string() + " exists");
    }
    // Reached by folders, and by files whose hard link failed for a reason other than an existing
    // target, such as a file system without links.
    struct stat target{};
    if (::lstat(to.c_str(), &target) == 0) throwErrno(EEXIST, "cannot move " + from.string() + ": " + to.string() + " exists");
    if (::rename(from.c_str(), to.c_str()) != 0) throwErrno(errno, "cannot move " + from.string() + " to " + to.string());
}

// ---- Sizes and removal -----------------------------------------------------------------------

std::uint64_t allocatedSize(const fs::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return 0;
        throwErrno(errno, "cannot read the size of " + path.string());
    }
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
    // 4,096 bytes. Sparse files therefore count less than their length.
    std::uint64_t total = static_cast<std::uint64_t>(info.st_blocks) * 512u;
    if (!S_ISDIR(info.st_mode)) return total;
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        struct stat entry{};
        // An entry that vanished since it was listed is skipped.
        if (::lstat(it->path().c_str(), &entry) == 0) total += static_cast<std::uint64_t>(entry.st_blocks) * 512u;
    }
    // A listing that broke off is thrown, so a partial total is not taken for the whole.
    if (error) throw fs::filesystem_error("cannot read the folder", path, error);
    return total;
}

std::uintmax_t removeTree(const fs::path& path) {
    std::error_code error;
    std::uintmax_t removed = fs::remove_all(path, error);
    if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot remove", path, error);
    // remove_all answers -1 on an error, which at this point can only be the missing path; it
    // counts as 0 removed.
    return removed == static_cast<std::uintmax_t>(-1) ? 0 : removed;
}

// ---- Reading ---------------------------------------------------------------------------------

namespace {

template <class Buffer>
Buffer readWhole(const fs::path& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throwErrno(errno, "cannot open " + path.string());
    Buffer buffer;
    struct stat info{};
    // The size is just a hint for the allocation. Reading goes on to the end of the file, so one
    // that grows, or reports size 0 as those in /proc do, is still read whole.
    if (::fstat(descriptor, &info) == 0 && info.st_size > 0) buffer.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[1 << 16];
    while (true) {
        ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(descriptor);
            throwErrno(error, "cannot read " + path.string());
        }
        if (count == 0) break;
        buffer.insert(buffer.end(), chunk, chunk + count);
    }
    ::close(descriptor);
    return buffer;
}

}  // namespace

Bytes readFile(const fs::path& path) { return readWhole<Bytes>(path); }
std::string readTextFile(const fs::path& path) { return readWhole<std::string>(path); }

}  // namespace quillary::files
