/*
 * Carries out the reads, writes, listings, removals, downloads and watches of a cloud target on an
 * ordinary folder, using Linux descriptor-relative file calls. The public methods check their
 * paths and, apart from watch, run blocking work on the thread pool of a shared state object,
 * which a running call keeps alive. That work opens the root anew for a call and walks down from
 * its descriptor without following links below it. A write goes to a flushed temporary file first
 * and is then renamed into place; a conditional replace also holds a lock file from before its
 * comparison until after the folder flush. Watching is separate: a GIO main loop on a thread of
 * its own reports files that appear.
 */
#include "platform/cloud/target/folder_transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/async/thread_pool.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/target/target_layout.h"

namespace quillary::cloud::target {

namespace {

constexpr log::Domain folderLog("cloud_target");

// An owned file descriptor.
class FolderDescriptor {
public:
    FolderDescriptor() = default;
    explicit FolderDescriptor(int fd) : fd_(fd) {}
    // The source is left at -1, so one object at a time owns the descriptor and it is closed once.
    // Declaring the moves also removes copying.
    FolderDescriptor(FolderDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderDescriptor& operator=(FolderDescriptor&& other) noexcept {
        // Without this test a self-move would close the descriptor and then keep its number.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FolderDescriptor() { reset(); }

    int get() const { return fd_; }
    // Zero is a valid descriptor, so only negative values count as empty.
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        // The member becomes -1 before the close, so a second reset or the destructor finds
        // nothing left to close.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

std::string errnoText(int error) { return std::strerror(error); }

// The error of a failed file call on the target, as the cloud interface reports it.
CloudError folderError(int error, const std::string& what) {
    std::string message = what + ": " + errnoText(error) + ".";
    switch (error) {
        case ENOSPC:
        case EDQUOT: return CloudError::quotaExceeded(message);
        case EACCES:
        case EPERM:
        case EROFS: return CloudError::permissionFailure(message);
        case ELOOP:
        case ENOTDIR:
        case EISDIR: return CloudError::internalError(message + " Something that is not ours stands there");
        case ENAMETOOLONG: return CloudError::invalidArguments(message);
        default: return CloudError::serviceUnavailable(message);
    }
}

// Appends to `into`, and bytes already there count towards the limit. Exactly `limit` bytes are
// accepted: with a limit of 4096, a file of 4096 bytes returns true and one of 4097 returns false.
bool readAll(int fd, Bytes& into, std::size_t limit) {
    // Reads until the end; false when there is more than `limit`.
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            throw folderError(errno, "Cannot read a file of the sync folder");
        }
        if (got == 0) return true;
        // Tested before the append, so `into` does not grow past the limit; the block that would
        // cross it is dropped whole.
        if (into.size() + static_cast<std::size_t>(got) > limit) return false;
        into.insert(into.end(), buffer, buffer + got);
    }
}

// A single write may take fewer bytes than asked. If 65536 bytes are given and 40000 are taken,
// the next round starts 40000 further on with 25536 left.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, const char* what) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw folderError(errno, what);
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

Date modificationDate(const struct stat& info) {
    // Keeps the fraction of a second: 10 seconds and 500000000 nanoseconds give 10.5.
    return Date::fromUnixTime(static_cast<double>(info.st_mtim.tv_sec) +
                              static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

// The leading dot matters: list and the folder watch skip such names, so a half-written file is
// not shown as content. The random part keeps writers in the same folder apart.
std::string temporaryName() { return ".tmp-" + randomHexID(); }

// Runs blocking work on the transport's threads; the awaiting task resumes on its own executor.
// The work holds the transport's state (and so its threads) alive.
template <class R>
Task<R> onFolderThreads(ThreadPool& pool, std::function<R()> work) {
    // What follows this line runs on a pool thread, so blocking file calls in `work` do not hold
    // up the caller's executor. An exception from `work` reaches whoever awaits the task.
    co_await hopTo(pool);
    if constexpr (std::is_void_v<R>) {
        work();
    } else {
        co_return work();
    }
}

}  // namespace

struct FolderTransport::Impl {
    std::filesystem::path root;
    // Borrowed, not owned: the clock has to outlive this state, including calls still running on
    // the pool.
    const Clock* clock;
    // Runs the transport's calls and also the chunks that read and write split their batches into.
    // The constructor raises a thread count of zero to one.
    ThreadPool pool;

    Impl(std::filesystem::path folder, FolderOptions options)
        : root(std::move(folder)), clock(options.clock), pool(std::max<std::size_t>(1, options.threads)) {}

    // Opens the root for one call and proves it can be read and searched. The root is not created
    // here, so a folder that has gone away, such as an unmounted disk, is reported as
    // networkUnavailable instead of being replaced by an empty one.
    FolderDescriptor openRoot() const {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::faccessat(fd, ".", R_OK | X_OK, 0) != 0) {
            // Saved first, because the close below may overwrite errno.
            int error = errno;
            if (fd >= 0) ::close(fd);
            throw CloudError::networkUnavailable("The sync folder " + root.string() +
                                                 " cannot be reached: " + errnoText(error) + ".");
        }
        return FolderDescriptor(fd);
    }

    // The folder of `path`'s first `count` components, made on the way when `create`; an empty
    // descriptor when a level is missing.
    static FolderDescriptor openFolder(const FolderDescriptor& rootFD, const TargetPath& path, std::size_t count,
                                       bool create) {
        // Starts from a duplicate, so the result can be closed on its own and a count of zero
        // yields the root itself while the caller keeps its descriptor.
        FolderDescriptor current(::dup(rootFD.get()));
        if (!current) throw folderError(errno, "Cannot open the sync folder");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& name = path[i];
            // Each level is opened relative to the one above and must be a real folder. A link or
            // a file in its place fails the call, so the walk cannot be led out of the root.
            int fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                // EEXIST is accepted because another writer may have made the same folder since
                // the failed open; the open that follows then uses that one.
                if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                    throw folderError(errno, "Cannot make the folder " + describePath(path));
                fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                if (errno == ENOENT) return FolderDescriptor();
                throw folderError(errno, "Cannot open the folder of " + describePath(path));
            }
            // The assignment closes the level above, so a deep path does not pile up descriptors.
            current = FolderDescriptor(fd);
        }
        return current;
    }

    // Opens the folder that holds the last component: for a/b/c it opens a/b. The path needs at
    // least one component, since size() - 1 would wrap around on an empty one. With `create`
    // unset, an empty descriptor means that some level is missing.
    static FolderDescriptor openParent(const FolderDescriptor& rootFD, const TargetPath& path, bool create) {
        return openFolder(rootFD, path, path.size() - 1, create);
    }

    // A regular file's descriptor, or an empty one when it is missing.
    static FolderDescriptor openFile(int folder, const std::string& name, const TargetPath& path) {
        // O_NONBLOCK keeps the open from waiting for a writer when a named pipe stands at this
        // name; the type check below then refuses it. It makes no difference for regular files.
        int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return FolderDescriptor();
            throw folderError(errno, "Cannot open " + describePath(path));
        }
        FolderDescriptor file(fd);
        // The type is read from the open descriptor, not from the name, so the file that was
        // checked is the one that will be read.
        struct stat info {};
        if (::fstat(fd, &info) != 0) throw folderError(errno, "Cannot read " + describePath(path));
        if (!S_ISREG(info.st_mode)) throw CloudError::internalError(describePath(path) + " is not a file.");
        return file;
    }

    // A missing file gives nullopt, while an empty file gives an empty byte array. A file longer
    // than `maxBytes` is an error and is not cut short.
    static std::optional<Bytes> readFileAt(int folder, const std::string& name, const TargetPath& path,
                                           std::size_t maxBytes) {
        FolderDescriptor file = openFile(folder, name, path);
        if (!file) return std::nullopt;
        Bytes bytes;
        if (!readAll(file.get(), bytes, maxBytes))
            throw CloudError::internalError(describePath(path) + " is longer than " + std::to_string(maxBytes) +
                                            " bytes.");
        return bytes;
    }

    // ---- Locks -------------------------------------------------------------------------------------

    struct HeldLock {
        std::string name;
        std::string content;
    };

    // The writer and the time together tell one taking of the lock from another, and the time lets
    // other writers judge its age.
    std::string lockContent(const std::string& writer) const {
        Json object = Json::object();
        object["writer"] = writer;
        object["time"] = clock->now().secondsSinceReferenceDate;
        return json::writeCompact(object);
    }

    // When the lock was taken: its own time, else the file's.
    static Date lockTime(const std::string& content, const struct stat& info) {
        // A lock that was created but not yet filled does not parse. Falling back to the file's
        // modification date makes it as old as its creation, so it is not mistaken for a stale
        // one.
        if (std::optional<Json> parsed = json::tryParse(content); parsed && parsed->is_object()) {
            const Json* time = json::member(*parsed, "time");
            if (time && time->is_number() && std::isfinite(time->get<double>())) return Date(time->get<double>());
        }
        return modificationDate(info);
    }

    // Creates a file beside the target, for example a.json.lock for a.json, with an exclusive
    // create that just one writer can win. It does not wait for a live holder: the caller gets
    // serviceUnavailable with a retry hint of 1.
    HeldLock takeLock(int folder, const std::string& fileName, const std::string& writer, const TargetPath& path) {
        HeldLock lock{fileName + ".lock", lockContent(writer)};
        // The first round may find a stale lock and clear it, which leaves the second to take the
        // freed name. Losing that round to another writer ends in the error after the loop.
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = ::openat(folder, lock.name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                FolderDescriptor owned(fd);
                writeAll(fd, reinterpret_cast<const std::uint8_t*>(lock.content.data()), lock.content.size(),
                         "Cannot write a lock of the sync folder");
                return lock;
            }
            if (errno != EEXIST) throw folderError(errno, "Cannot lock " + describePath(path));
            // Someone holds it: a live writer holds it for a moment, a dead one forever.
            FolderDescriptor held(::openat(folder, lock.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!held) {
                if (errno == ENOENT) continue;  // released meanwhile
                throw folderError(errno, "Cannot read the lock of " + describePath(path));
            }
            struct stat info {};
            if (::fstat(held.get(), &info) != 0) throw folderError(errno, "Cannot read a lock");
            Bytes content;
            // The result is not needed: content that is too long or damaged fails to parse, and
            // lockTime then uses the file's date.
            readAll(held.get(), content, 4096);
            double age = clock->now().secondsSince(lockTime(std::string(asText(content)), info));
            // A lock younger than lockLifetime is respected. The holder may still be between its
            // comparison and its rename, so clearing the lock early could let two writers replace
            // the same file.
            if (age < lockLifetime) {
                throw CloudError::serviceUnavailable("Another writer holds " + describePath(path) + ".")
                    .withRetryAfter(1);
            }
            // Passes on the identity of the file that was judged stale, so that breakLock can
            // notice a different file under the same name.
            breakLock(folder, lock.name, info);
        }
        throw CloudError::serviceUnavailable("Another writer holds " + describePath(path) + ".").withRetryAfter(1);
    }

    // Moves the stale lock aside and removes it, unless another writer put a fresh one in its place
    // meanwhile (then that one goes back).
    static void breakLock(int folder, const std::string& lockName, const struct stat& stale) {
        std::string aside = temporaryName();
        // The rename is atomic, so when several writers try to clear the same stale file, one of
        // them moves it. The others return here or find a newer lock, and their next attempt
        // settles the matter.
        if (::renameat(folder, lockName.c_str(), folder, aside.c_str()) != 0) return;
        struct stat moved {};
        // Device and inode identify a file whatever its name. If they differ from the stale ones,
        // a fresh lock had replaced it between the check and the rename.
        if (::fstatat(folder, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
            (moved.st_ino != stale.st_ino || moved.st_dev != stale.st_dev)) {
            // RENAME_NOREPLACE keeps the returned lock from overwriting one that a third writer
            // has created in the meantime.
            if (::renameat2(folder, aside.c_str(), folder, lockName.c_str(), RENAME_NOREPLACE) == 0) return;
        }
        log::info(folderLog, "Broke a lock left by a writer that is gone", {log::field("LOCK", lockName)});
        ::unlinkat(folder, aside.c_str(), 0);
    }

    // Removes the lock only while its content is still what this writer wrote. If the work
    // outlasted the lock's lifetime, another writer may have broken it and put its own there,
    // which must stay. A lock that has vanished is ignored.
    static void releaseLock(int folder, const HeldLock& lock) {
        FolderDescriptor held(::openat(folder, lock.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!held) return;
        Bytes content;
        if (readAll(held.get(), content, 4096) && asText(content) == lock.content)
            ::unlinkat(folder, lock.name.c_str(), 0);
    }

    // ---- Writes ------------------------------------------------------------------------------------

    struct PendingWrite {
        FolderDescriptor folder;
        std::string name;
        // Empty until staging picks a name; write() uses that to tell whether a refused or failed
        // request may have left a file to remove.
        std::string temporary;
        // Set for replaceIfTag alone, and kept here so that write() can release it even when a
        // later step of the staging throws.
        std::optional<HeldLock> lock;
        std::optional<ItemResult<WriteResult>> outcome;  // decided early (refused, failed)
    };

    // Does the slow part of a write and leaves the target name untouched. On return either
    // `outcome` holds a refusal or `temporary` names a complete, flushed file for commitWrite to
    // rename. Missing parent folders are made on the way, even if the request is then refused.
    void stageWrite(const FolderDescriptor& rootFD, const WriteRequest& request, PendingWrite& pending) {
        pending.folder = openParent(rootFD, request.path, true);
        pending.name = request.path.back();
        int folder = pending.folder.get();
        if (request.mode == WriteMode::replaceIfTag) {
            // The lock comes before the read. With the order reversed, another locking writer
            // could replace the file after the tag was compared, and this write would then
            // overwrite its work unseen.
            pending.lock = takeLock(folder, pending.name, request.writer, request.path);
            std::optional<Bytes> current = readFileAt(folder, pending.name, request.path, maxRecordFileSize);
            if (!current) {
                pending.outcome.emplace(WriteResult{WriteResult::Status::missing, std::nullopt});
                return;
            }
            // The tag is taken from the stored content itself. If the file holds writer B while
            // the request expects A, the outcome is `changed` and nothing is written.
            if (recordFileWriter(asText(*current)) != request.expectedTag) {
                pending.outcome.emplace(WriteResult{WriteResult::Status::changed, std::nullopt});
                return;
            }
        } else if (request.mode == WriteMode::createOnly) {
            struct stat info {};
            // An early look that spares the copy and the flush when the name is taken. It does not
            // decide the matter, since the name may still appear afterwards; commitWrite settles
            // that with a rename that refuses to replace.
            if (::fstatat(folder, pending.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                pending.outcome.emplace(WriteResult{WriteResult::Status::exists, std::nullopt});
                return;
            }
        }
        FolderDescriptor source;
        // A given local file takes precedence over `content`. It is opened before the temporary
        // file is created, so an unreadable source leaves nothing behind in the folder.
        if (!request.localFile.empty()) {
            source = FolderDescriptor(::open(request.localFile.c_str(), O_RDONLY | O_CLOEXEC));
            if (!source) throw CloudError::assetFileNotFound("Cannot read " + request.localFile.string() + ".");
        }
        // Stored in `pending` before the file exists, so a failure in any step below still lets
        // write() find and remove it.
        pending.temporary = temporaryName();
        FolderDescriptor file(
            ::openat(folder, pending.temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file) throw folderError(errno, "Cannot write " + describePath(request.path));
        const char* what = "Cannot write a file of the sync folder";
        if (source) {
            // Copied in blocks, so a large asset does not have to fit in memory.
            std::uint8_t buffer[65536];
            for (;;) {
                ssize_t got = ::read(source.get(), buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) throw CloudError::assetFileNotFound("Cannot read " + request.localFile.string() + ".");
                if (got == 0) break;
                writeAll(file.get(), buffer, static_cast<std::size_t>(got), what);
            }
        } else {
            writeAll(file.get(), request.content.data(), request.content.size(), what);
        }
        // Flushed before it takes the name, so a crash never leaves a name over missing bytes.
        if (::fsync(file.get()) != 0) throw folderError(errno, what);
    }

    // Gives the staged file its final name. A name already taken under createOnly is a normal
    // result, `exists`, and other failures come back as the item's error. The temporary name is
    // removed in the failure cases too.
    static ItemResult<WriteResult> commitWrite(const WriteRequest& request, PendingWrite& pending) {
        int folder = pending.folder.get();
        const char* temporary = pending.temporary.c_str();
        const char* name = pending.name.c_str();
        if (request.mode == WriteMode::createOnly) {
            if (::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0)
                return WriteResult{WriteResult::Status::written, std::nullopt};
            int error = errno;
            if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
                // A file system without no-replace renames: a hard link never replaces either.
                if (::linkat(folder, temporary, folder, name, 0) == 0) {
                    ::unlinkat(folder, temporary, 0);
                    return WriteResult{WriteResult::Status::written, std::nullopt};
                }
                error = errno;
            }
            ::unlinkat(folder, temporary, 0);
            if (error == EEXIST) return WriteResult{WriteResult::Status::exists, std::nullopt};
            return folderError(error, "Cannot write " + describePath(request.path));
        }
        // The rename swaps the file in one step, so a reader opening the name gets the complete
        // old file or the complete new one.
        if (::renameat(folder, temporary, folder, name) != 0) {
            int error = errno;
            ::unlinkat(folder, temporary, 0);
            return folderError(error, "Cannot write " + describePath(request.path));
        }
        return WriteResult{WriteResult::Status::written, std::nullopt};
    }

    // Stages the requests in parallel, commits them one by one in request order, flushes the
    // changed folders and releases the locks last. Result i belongs to request i. An unreachable
    // root fails the whole call, whereas a CloudError in staging affects its own item alone.
    std::vector<ItemResult<WriteResult>> write(const std::vector<WriteRequest>& requests) {
        FolderDescriptor rootFD = openRoot();
        // Sized in advance, so the threads fill separate elements without a mutex and no element
        // moves while they work.
        std::vector<PendingWrite> pending(requests.size());
        // Locks, comparisons and flushed temporary files side by side: the flushes take longest.
        parallelChunks(
            requests.size(), 1,
            [&](ChunkRange chunk) {
                for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
                    try {
                        stageWrite(rootFD, requests[i], pending[i]);
                    } catch (const CloudError& error) {
                        pending[i].outcome.emplace(error);
                    }
                }
            },
            pool);
        std::vector<ItemResult<WriteResult>> results;
        results.reserve(requests.size());
        // Keyed by device and inode, so many files written to one folder cost one flush: 20
        // records in the same folder add a single entry. The descriptors are borrowed from
        // `pending`, which has to live until the flushes are done.
        std::map<std::pair<dev_t, ino_t>, int> touched;
        // The commits follow the order of the requests. When two createOnly requests name the same
        // new path, both can pass staging, but the first is then written and the second gets
        // `exists`.
        for (std::size_t i = 0; i < requests.size(); ++i) {
            PendingWrite& write = pending[i];
            if (!write.outcome) {
                write.outcome.emplace(commitWrite(requests[i], write));
                struct stat info {};
                if (write.outcome->succeeded() && ::fstat(write.folder.get(), &info) == 0)
                    touched.emplace(std::pair(info.st_dev, info.st_ino), write.folder.get());
            } else if (!write.temporary.empty()) {
                ::unlinkat(write.folder.get(), write.temporary.c_str(), 0);
            }
            results.push_back(std::move(*write.outcome));
        }
        // The new names reach the disk before the answer says they are there.
        std::vector<int> folders;
        for (const auto& [key, fd] : touched) folders.push_back(fd);
        parallelChunks(
            folders.size(), 1,
            [&](ChunkRange chunk) {
                for (std::size_t i = chunk.begin; i < chunk.end; ++i) ::fsync(folders[i]);
            },
            pool);
        // Released only after the renames and the folder flushes. A second replaceIfTag for the
        // same path in this batch therefore meets the first one's lock instead of comparing
        // against a file about to change.
        for (PendingWrite& write : pending) {
            if (write.lock) releaseLock(write.folder.get(), *write.lock);
        }
        return results;
    }

    // ---- The rest ----------------------------------------------------------------------------------

    std::vector<ItemResult<std::optional<FileContent>>> read(const std::vector<TargetPath>& paths,
                                                             std::size_t maxBytes) {
        FolderDescriptor rootFD = openRoot();
        // One slot per path, so threads finishing in any order still leave the results in the
        // order of the request.
        std::vector<std::optional<ItemResult<std::optional<FileContent>>>> slots(paths.size());
        parallelChunks(
            paths.size(), 8,
            [&](ChunkRange chunk) {
                for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
                    try {
                        FolderDescriptor folder = openParent(rootFD, paths[i], false);
                        std::optional<Bytes> bytes;
                        if (folder) bytes = readFileAt(folder.get(), paths[i].back(), paths[i], maxBytes);
                        if (bytes) {
                            slots[i].emplace(std::optional<FileContent>(FileContent{std::move(*bytes), std::nullopt}));
                        } else {
                            slots[i].emplace(std::optional<FileContent>());
                        }
                    } catch (const CloudError& error) {
                        slots[i].emplace(error);
                    }
                }
            },
            pool);
        std::vector<ItemResult<std::optional<FileContent>>> results;
        results.reserve(paths.size());
        for (auto& slot : slots) results.push_back(std::move(*slot));
        return results;
    }

    // Lists one level of the folder in the order the file system gives. A missing folder yields
    // nullopt, an empty one an empty list. Names with a leading dot, links and special files are
    // left out.
    std::optional<std::vector<Entry>> list(const TargetPath& path, std::size_t maxBytes) {
        FolderDescriptor rootFD = openRoot();
        FolderDescriptor folder = openFolder(rootFD, path, path.size(), false);
        if (!folder) return std::nullopt;
        // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate
        // keeps `folder` open for the fstatat calls below.
        int listed = ::dup(folder.get());
        DIR* directory = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (!directory) {
            if (listed >= 0) ::close(listed);
            throw folderError(errno, "Cannot list " + describePath(path));
        }
        std::vector<Entry> entries;
        std::size_t total = 0;
        // Held back until the directory stream has been closed, since a throw from inside the loop
        // would leak it.
        std::optional<CloudError> failure;
        errno = 0;
        while (dirent* item = ::readdir(directory)) {
            std::string name = item->d_name;
            if (name.empty() || name.front() == '.') continue;
            struct stat info {};
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
            // Counts each name plus a flat 64 for the rest of the entry. Names of 36 characters
            // cost 100 each, so a limit of 1000 admits ten of them and the eleventh fails the
            // listing.
            total += name.size() + 64;
            if (total > maxBytes) {
                failure = CloudError::internalError("The folder " + describePath(path) + " holds too many files.");
                break;
            }
            Entry entry;
            entry.name = std::move(name);
            entry.isFolder = S_ISDIR(info.st_mode);
            entry.modified = modificationDate(info);
            // For a folder this is the size of the directory itself, not of what it contains.
            entry.size = static_cast<std::uint64_t>(info.st_size);
            entries.push_back(std::move(entry));
        }
        int error = errno;
        ::closedir(directory);
        if (failure) throw *failure;
        if (error != 0) throw folderError(error, "Cannot list " + describePath(path));
        return entries;
    }

    // Handles the paths one after another. True means that this call removed the file, false that
    // it was not there, so a path given twice yields true and then false. A folder is not removed
    // here and becomes that path's error.
    std::vector<ItemResult<bool>> remove(const std::vector<TargetPath>& paths) {
        FolderDescriptor rootFD = openRoot();
        std::vector<ItemResult<bool>> results;
        results.reserve(paths.size());
        // Owns its descriptors, as the folder opened in the loop would otherwise be closed before
        // the flush. A folder that several paths share is flushed once.
        std::map<std::pair<dev_t, ino_t>, FolderDescriptor> touched;
        for (const TargetPath& path : paths) {
            try {
                FolderDescriptor folder = openParent(rootFD, path, false);
                if (!folder) {
                    results.emplace_back(false);
                    continue;
                }
                if (::unlinkat(folder.get(), path.back().c_str(), 0) != 0) {
                    if (errno == ENOENT) {
                        results.emplace_back(false);
                        continue;
                    }
                    throw folderError(errno, "Cannot remove " + describePath(path));
                }
                struct stat info {};
                if (::fstat(folder.get(), &info) == 0)
                    touched.emplace(std::pair(info.st_dev, info.st_ino), std::move(folder));
                results.emplace_back(true);
            } catch (const CloudError& error) {
                results.emplace_back(error);
            }
        }
        for (auto& [key, folder] : touched) ::fsync(folder.get());
        return results;
    }

    // Removes `name` in `folder` with everything below it, never following a link.
    static void removeTreeAt(int folder, const std::string& name, const TargetPath& path, int depth) {
        // Tries a plain unlink first. That removes files and links, a link itself rather than what
        // it points to, and fails on a folder with EISDIR on Linux or EPERM by POSIX.
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
        if (errno != EISDIR && errno != EPERM) throw folderError(errno, "Cannot remove " + describePath(path));
        // The named folder is at depth 0 and each level below adds one, so a folder at depth 33 is
        // refused. This bounds the recursion and the descriptors it keeps open.
        if (depth > 32) throw CloudError::internalError(describePath(path) + " is nested too deep to remove.");
        FolderDescriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) {
            if (errno == ENOENT) return;
            throw folderError(errno, "Cannot remove " + describePath(path));
        }
        int listed = ::dup(inner.get());
        DIR* directory = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (!directory) {
            if (listed >= 0) ::close(listed);
            throw folderError(errno, "Cannot remove " + describePath(path));
        }
        // The names are gathered before anything is deleted, because readdir makes no promise
        // about entries that change during the walk. The stream is also closed before the
        // recursion starts.
        std::vector<std::string> names;
        while (dirent* item = ::readdir(directory)) {
            std::string child = item->d_name;
            // Other names with a leading dot are kept, unlike in list: left-over temporary files
            // have to go too, or the folder would not be empty for the last step.
            if (child != "." && child != "..") names.push_back(std::move(child));
        }
        ::closedir(directory);
        for (const std::string& child : names) removeTreeAt(inner.get(), child, path, depth + 1);
        // Succeeds only on an empty folder, so a file added by someone else meanwhile makes the
        // removal fail. ENOENT is accepted because the goal is already reached.
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            throw folderError(errno, "Cannot remove " + describePath(path));
    }

    // A folder or parent that is already missing counts as done. A failure part of the way leaves
    // the rest of the tree in place, and calling again carries on from there.
    void removeFolder(const TargetPath& path) {
        FolderDescriptor rootFD = openRoot();
        FolderDescriptor parent = openParent(rootFD, path, false);
        if (!parent) return;
        removeTreeAt(parent.get(), path.back(), path, 0);
        ::fsync(parent.get());
    }

    // Levels that exist are accepted as they are, so repeating the call is harmless. The
    // descriptor it gets back is closed at once.
    void makeFolders(const TargetPath& path) {
        FolderDescriptor rootFD = openRoot();
        openFolder(rootFD, path, path.size(), true);
    }

    // Copies a target file to a new local file and returns its length, or nullopt when the target
    // has no such file. Trouble with the target is thrown as CloudError, trouble with the local
    // file as std::system_error, so callers can tell the two sides apart.
    std::optional<std::uint64_t> download(const TargetPath& path, const std::filesystem::path& localFile,
                                          std::uint64_t maxBytes) {
        FolderDescriptor rootFD = openRoot();
        FolderDescriptor folder = openParent(rootFD, path, false);
        if (!folder) return std::nullopt;
        FolderDescriptor source = openFile(folder.get(), path.back(), path);
        if (!source) return std::nullopt;
        // The exclusive create refuses a local file that already exists. It stands outside the try
        // block, so the cleanup there does not delete a file this call did not make.
        FolderDescriptor target(::open(localFile.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
        if (!target) throw std::system_error(errno, std::generic_category(), "Cannot make " + localFile.string());
        std::uint64_t copied = 0;
        try {
            std::uint8_t buffer[65536];
            for (;;) {
                ssize_t got = ::read(source.get(), buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) throw folderError(errno, "Cannot read " + describePath(path));
                if (got == 0) break;
                copied += static_cast<std::uint64_t>(got);
                // Checked before the block is written, so the local file does not exceed the
                // limit. A file of exactly `maxBytes` passes.
                if (copied > maxBytes)
                    throw CloudError::internalError(describePath(path) + " is longer than its record says.");
                for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
                    ssize_t put = ::write(target.get(), buffer + done, static_cast<std::size_t>(got) - done);
                    if (put < 0 && errno == EINTR) continue;
                    if (put < 0)
                        throw std::system_error(errno, std::generic_category(), "Cannot write " + localFile.string());
                    done += static_cast<std::size_t>(put);
                }
            }
        } catch (...) {
            // Closed first, then removed, so no partial download remains. The error code is
            // ignored so that a failed removal does not hide the original exception.
            target.reset();
            std::error_code ignored;
            std::filesystem::remove(localFile, ignored);
            throw;
        }
        return copied;
    }
};

// ---- Watching ------------------------------------------------------------------------------------

namespace {

// File monitors on a thread of their own (GIO delivers their events to the main context of the
// thread that made them): the watched folder and its folders down to `depth` levels.
class FolderWatch final : public Watch {
public:
    // Returns once the monitors of the existing folders have been set up, so a file created
    // afterwards in a watched folder is noticed. Files already there are not reported; the caller
    // has to list them itself.
    FolderWatch(std::filesystem::path folder, std::size_t depth, WatchHandler handler)
        : folder_(std::move(folder)), depth_(depth), handler_(std::move(handler)) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // Started in the body, when the members have been initialised and the context and loop
        // exist, since run() uses them at once.
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return running_; });
    }

    ~FolderWatch() override {
        // The loop's thread owns the context from its push onwards, so the quit is queued there as
        // a source. It takes effect even when it arrives before the loop has begun to run.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // No handler call can follow the join. The watch must not be destroyed from inside its
        // handler, which runs on this very thread, because a thread cannot join itself.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

private:
    // The data handed to a monitor's signal: it turns a bare file name from an event back into a
    // path relative to the watched folder.
    struct Watched {
        FolderWatch* owner;
        TargetPath path;
        GFileMonitor* monitor = nullptr;
    };

    void run() {
        // Has to come before the first monitor is made, because GIO binds a monitor to the
        // thread's default context of that moment.
        g_main_context_push_thread_default(context_);
        addFolder({}, false);
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        started_.notify_all();
        g_main_loop_run(loop_);
        // Each monitor is cancelled and disconnected before its Watched is freed, as the signal
        // still holds a raw pointer to it. Doing it here keeps the map on this thread.
        for (auto& [path, watched] : watched_) {
            g_file_monitor_cancel(watched->monitor);
            g_signal_handlers_disconnect_by_data(watched->monitor, watched.get());
            g_object_unref(watched->monitor);
        }
        watched_.clear();
        g_main_context_pop_thread_default(context_);
    }

    std::filesystem::path pathOf(const TargetPath& path) const {
        std::filesystem::path full = folder_;
        for (const std::string& component : path) full /= component;
        return full;
    }

    // Monitors the folder and the folders in it; files already there are reported when `report`
    // (a folder that appeared may have been written before its monitor was in place).
    void addFolder(const TargetPath& path, bool report) {
        // The watched folder has an empty path, so a depth of 3 covers it and folders down to
        // a/b/c, but not a/b/c/d. The second test stops a folder found by both a scan and an event
        // from being monitored twice.
        if (path.size() > depth_ || watched_.count(path) > 0) return;
        GFile* file = g_file_new_for_path(pathOf(path).c_str());
        GError* error = nullptr;
        GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
        g_object_unref(file);
        if (!monitor) {
            log::debug(folderLog, "Cannot watch a folder of the sync target",
                       {log::field("FOLDER", pathOf(path).string()), log::field("ERROR", error->message)});
            g_error_free(error);
            return;
        }
        // Lives on the heap, so the pointer given to the signal stays valid when ownership moves
        // into the map.
        auto watched = std::make_unique<Watched>(Watched{this, path, monitor});
        g_signal_connect(monitor, "changed", G_CALLBACK(&FolderWatch::changed), watched.get());
        watched_.emplace(path, std::move(watched));

        std::error_code ignored;
        // Scans after the monitor is in place. In the opposite order, a file created between the
        // two steps would be missed; this way it may be seen twice, which reportOnce absorbs.
        for (const auto& item : std::filesystem::directory_iterator(pathOf(path), ignored)) {
            std::string name = item.path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            TargetPath child = path;
            child.push_back(name);
            // Linked folders are not entered, which keeps the scan inside the tree and out of link
            // cycles.
            if (item.is_directory(ignored) && !item.is_symlink(ignored)) {
                addFolder(child, report);
            } else if (report && item.is_regular_file(ignored)) {
                reportOnce(child);
            }
        }
    }

    // Runs on the loop's thread. Only names that appear matter here, so content changes and
    // deletions are ignored.
    static void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
        auto* watched = static_cast<Watched*>(data);
        GFile* appeared = nullptr;
        if (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN) {
            appeared = file;
        } else if (event == G_FILE_MONITOR_EVENT_RENAMED) {
            // In a rename, `file` is the old name and `other` the new one. This is how a finished
            // write shows up: its temporary name turns into the final one.
            appeared = other;
        }
        if (!appeared) return;
        char* base = g_file_get_basename(appeared);
        std::string name = base ? base : "";
        g_free(base);
        // Drops temporary files while they are still being written.
        if (name.empty() || name.front() == '.') return;
        TargetPath path = watched->path;
        path.push_back(name);
        FolderWatch* owner = watched->owner;
        std::error_code ignored;
        std::filesystem::path full = owner->pathOf(path);
        // Looks at the entry itself without following a link. Whatever is not a real folder goes
        // to the handler, including an entry that has already vanished, so a reported path may no
        // longer exist.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(full, ignored))) {
            // Files may have landed in the new folder before its monitor existed, hence the scan
            // that reports them.
            owner->addFolder(path, true);
        } else {
            owner->reportOnce(path);
        }
    }

    // A file of a folder that appeared is seen both by the scan and by the new monitor.
    void reportOnce(const TargetPath& path) {
        // Each path reaches the handler at most once in the life of the watch, so a later
        // replacement under the same name is not reported again. Paths are relative to the watched
        // folder, not to the target's root.
        if (reported_.insert(path).second) handler_(path);
    }

    std::filesystem::path folder_;
    std::size_t depth_;
    WatchHandler handler_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable started_;
    bool running_ = false;
    std::map<TargetPath, std::unique_ptr<Watched>> watched_;  // the monitors' thread only
    std::set<TargetPath> reported_;                           // the monitors' thread only
};

}  // namespace

// ---- The transport -------------------------------------------------------------------------------

FolderTransport::FolderTransport(std::filesystem::path root, FolderOptions options)
    : impl_(std::make_shared<Impl>(std::move(root), options)) {}

// Calls still running hold their own reference to the state, so its thread pool outlives this
// object until they are done.
FolderTransport::~FolderTransport() = default;

const std::filesystem::path& FolderTransport::root() const { return impl_->root; }

// Each call names its work before awaiting it: GCC 12 may destroy a temporary of a co_await
// expression twice.
Task<std::vector<ItemResult<std::optional<FileContent>>>> FolderTransport::read(std::vector<TargetPath> paths,
                                                                                std::size_t maxBytes) {
    // The paths are checked before the work is handed to the pool, so no file call runs ahead of
    // the checks.
    for (const TargetPath& path : paths) checkTargetPath(path);
    // This copy lives in the coroutine, so the pool passed by reference below stays valid even if
    // the transport is destroyed during the wait.
    std::shared_ptr<Impl> impl = impl_;
    std::function<std::vector<ItemResult<std::optional<FileContent>>>()> work =
        [impl, paths = std::move(paths), maxBytes] { return impl->read(paths, maxBytes); };
    co_return co_await onFolderThreads(impl->pool, std::move(work));
}

Task<std::optional<std::vector<Entry>>> FolderTransport::list(TargetPath folder, std::size_t maxBytes) {
    checkTargetPath(folder);
    std::shared_ptr<Impl> impl = impl_;
    std::function<std::optional<std::vector<Entry>>()> work = [impl, folder = std::move(folder), maxBytes] {
        return impl->list(folder, maxBytes);
    };
    co_return co_await onFolderThreads(impl->pool, std::move(work));
}

Task<std::vector<ItemResult<WriteResult>>> FolderTransport::write(std::vector<WriteRequest> requests) {
    for (const WriteRequest& request : requests) checkTargetPath(request.path);
    std::shared_ptr<Impl> impl = impl_;
    // The requests move into the work, so it does not depend on the caller's data while it runs on
    // another thread.
    std::function<std::vector<ItemResult<WriteResult>>()> work = [impl, requests = std::move(requests)] {
        return impl->write(requests);
    };
    co_return co_await onFolderThreads(impl->pool, std::move(work));
}

Task<std::vector<ItemResult<bool>>> FolderTransport::remove(std::vector<TargetPath> paths) {
    for (const TargetPath& path : paths) checkTargetPath(path);
    std::shared_ptr<Impl> impl = impl_;
    std::function<std::vector<ItemResult<bool>>()> work = [impl, paths = std::move(paths)] {
        return impl->remove(paths);
    };
    co_return co_await onFolderThreads(impl->pool, std::move(work));
}

Task<void> FolderTransport::removeFolder(TargetPath folder) {
    checkTargetPath(folder);
    std::shared_ptr<Impl> impl = impl_;
    std::function<void()> work = [impl, folder = std::move(folder)] { impl->removeFolder(folder); };
    co_await onFolderThreads(impl->pool, std::move(work));
}

Task<void> FolderTransport::makeFolders(TargetPath folder) {
    checkTargetPath(folder);
    std::shared_ptr<Impl> impl = impl_;
    std::function<void()> work = [impl, folder = std::move(folder)] { impl->makeFolders(folder); };
    co_await onFolderThreads(impl->pool, std::move(work));
}

Task<std::optional<std::uint64_t>> FolderTransport::download(TargetPath path, std::filesystem::path localFile,
                                                             std::uint64_t maxBytes) {
    checkTargetPath(path);
    std::shared_ptr<Impl> impl = impl_;
    std::function<std::optional<std::uint64_t>()> work = [impl, path = std::move(path),
                                                          localFile = std::move(localFile), maxBytes] {
        return impl->download(path, localFile, maxBytes);
    };
    co_return co_await onFolderThreads(impl->pool, std::move(work));
}

// Blocks the calling thread while the folders are made and the first monitors are set up, as
// neither goes through the pool. The returned watch keeps its own path and thread, so it does not
// need the transport to stay alive.
std::unique_ptr<Watch> FolderTransport::watch(TargetPath folder, WatchHandler handler) {
    checkTargetPath(folder);
    impl_->makeFolders(folder);  // never the root: a missing one fails with networkUnavailable
    std::filesystem::path full = impl_->root;
    for (const std::string& component : folder) full /= component;
    // Down to the folders that hold files: zones/<zone>/log/<device>.
    return std::make_unique<FolderWatch>(std::move(full), 3, std::move(handler));
}

}  // namespace quillary::cloud::target
