#pragma once

// Reading files the person picked from outside the library. The desktop this program first ran
// on confines such reads to a security scope and coordinates them with other programs' writers;
// Linux has neither, so these calls keep the shape the import relies on (the coordinator's error
// before the reader's, access started and stopped) over plain file work.
//
// A picked file is copied, never referred to: a symbolic link is followed once and only a
// regular file's bytes are copied, into a new file of the library.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/url.h"

namespace quillary {

// Starting and stopping access to an outside item by URL, for holders whose access outlives one
// call (the import queue keeps it from a request's making until its end). Linux has no sandbox
// scope: starting answers true and stopping does nothing. Callers take it by reference so that
// tests can record every start and stop and check that they balance.
class FileAccess {
public:
    virtual ~FileAccess() = default;
    // Whether access started; only a started URL is stopped later.
    virtual bool start(const URL& url);
    virtual void stop(const URL& url);

    // The process's own, stateless.
    static FileAccess& standard();
};

// Access to a picked item for the object's lifetime. Linux has no sandbox scope to start, so
// started() is always false and nothing is stopped; callers still hold one around their reads.
class SecurityScopedAccess {
public:
    explicit SecurityScopedAccess(const std::filesystem::path& path);
    ~SecurityScopedAccess();
    SecurityScopedAccess(const SecurityScopedAccess&) = delete;
    SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;

    bool started() const { return started_; }

private:
    bool started_ = false;
};

// Runs `read` with the path to read as a coordinated read. The coordinator's own error comes
// first: when the item cannot be reached (missing, a folder on the way that cannot be searched)
// std::filesystem::filesystem_error is thrown and `read` does not run. Errors of `read` pass
// through.
void coordinateReading(const std::filesystem::path& path,
                       const std::function<void(const std::filesystem::path&)>& read);

// What a picked item cannot be used for. File calls that fail throw std::system_error (as
// std::filesystem::filesystem_error) with their errno instead.
class FileAccessError : public std::runtime_error {
public:
    enum class Kind {
        notARegularFile,  // a folder, a device, a pipe, a socket, or a link that leads to another link
    };
    static FileAccessError notARegularFile(const std::filesystem::path& path);

    Kind kind() const { return kind_; }

private:
    FileAccessError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
    Kind kind_;
};

// The step copyTo reaches after each piece it wrote (base/step_hook.h): the bytes in the new file
// so far. A test that throws there fails the copy part-way.
struct CopiedPiece {
    std::int64_t bytesCopied = 0;
};

// A picked regular file, open for reading.
class PickedFile {
public:
    // Opens `path`; a symbolic link there is followed once (its target must not be a link
    // itself). Fails with FileAccessError::notARegularFile, or std::filesystem::filesystem_error
    // when it cannot be opened. Opening never waits for a writer (pipes are refused before anything is read).
    static PickedFile open(const std::filesystem::path& path);
    // Takes over `descriptor`, a file the caller opened by other means (beneath a folder it holds
    // open, say), which `path` names in errors. Anything but a regular file fails with
    // FileAccessError::notARegularFile, and a descriptor that cannot be examined with
    // std::filesystem::filesystem_error; the descriptor is closed then. A negative descriptor is
    // the caller's mistake (std::invalid_argument).
    static PickedFile adopt(int descriptor, const std::filesystem::path& path);

    PickedFile(PickedFile&& other) noexcept;
    PickedFile& operator=(PickedFile&& other) noexcept;
    ~PickedFile();

    // Bytes in the file when it was opened.
    std::int64_t size() const { return size_; }
    int descriptor() const { return descriptor_; }

    // Copies every byte into `target`, a new file (never one that exists, never through a link)
    // with mode `mode`. Checks for cancellation between pieces. On any failure, Cancelled
    // included, the new file is removed. Throws std::filesystem::filesystem_error or Cancelled.
    // Reaches the step CopiedPiece after each piece written.
    void copyTo(const std::filesystem::path& target, mode_t mode = 0600) const;

private:
    PickedFile(int descriptor, std::int64_t size) : descriptor_(descriptor), size_(size) {}

    int descriptor_ = -1;
    std::int64_t size_ = 0;
};

}  // namespace quillary
