#pragma once

// How a sync target reaches its files: whole files only, under one root (a folder, a WebDAV
// collection). A transport knows nothing of records or zones; the container lays them out.
//
// Paths are lists of components below the root, each one name (no "/", not "." or "..", not
// empty); a transport refuses any other with std::invalid_argument, as only the container's own
// layout makes them. Calls about several files answer per file, in the order asked; a failure of
// the whole (no network, the root gone, no access) throws CloudError. Per-file failures are
// CloudErrors too: internalError for a file longer than the caller's cap, quotaExceeded for a
// full disk, limitExceeded for a file the server finds too large, and so on.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/bytes.h"
#include "base/date.h"
#include "platform/cloud/database.h"

namespace quillary::cloud::target {

using TargetPath = std::vector<std::string>;

// True for a component a transport accepts.
bool isPathComponent(std::string_view component);
// Throws std::invalid_argument unless every component is acceptable (and there is one at least).
void checkTargetPath(const TargetPath& path);
// "a/b/c", for messages.
std::string describePath(const TargetPath& path);

struct FileContent {
    Bytes bytes;
    // The server's version tag of these bytes (a WebDAV ETag); none where the transport has none.
    std::optional<std::string> tag;
};

struct Entry {
    std::string name;  // the component as stored
    bool isFolder = false;
    std::optional<std::string> tag;  // for folders too, where the server gives one
    std::optional<Date> modified;
    std::uint64_t size = 0;
};

enum class WriteMode : std::uint8_t {
    createOnly,    // only where no file is
    replaceIfTag,  // only over the file whose tag is `expectedTag`
    overwrite,     // whatever is there
};

struct WriteRequest {
    TargetPath path;
    WriteMode mode = WriteMode::overwrite;
    // replaceIfTag: the tag the file must have now. Where tags are writers (tagsAreWriters), the
    // writer that the file's JSON names.
    std::string expectedTag;
    // The bytes, or when `localFile` is set, that file's (streamed, never held whole).
    Bytes content;
    std::filesystem::path localFile;
    // The writer of the new bytes (who writes and when): a folder's record lock names it.
    std::string writer;
    // Learn the new file's tag (a WebDAV server may need one more request for it).
    bool wantTag = false;
};

struct WriteResult {
    enum class Status : std::uint8_t {
        written,
        exists,   // createOnly: a file was there
        changed,  // replaceIfTag: the file has another tag
        missing,  // replaceIfTag: no file
    };
    Status status = Status::written;
    // written with wantTag: the new tag, when the transport could tell it for sure.
    std::optional<std::string> tag;
};

// What a watch reports: the path below the watched folder of a file that appeared in it.
using WatchHandler = std::function<void(const TargetPath&)>;

class Watch {
public:
    virtual ~Watch() = default;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Each file's bytes (and tag), or none when missing; longer than `maxBytes` fails that file.
    virtual Task<std::vector<ItemResult<std::optional<FileContent>>>> read(std::vector<TargetPath> paths,
                                                                           std::size_t maxBytes) = 0;
    // The folder's entries (never "." or ".." or files being written), none when it is missing. A
    // listing longer than `maxBytes` on the wire fails as a whole.
    virtual Task<std::optional<std::vector<Entry>>> list(TargetPath folder, std::size_t maxBytes) = 0;
    // Folders on the way are made as needed (below the root, never the root itself).
    virtual Task<std::vector<ItemResult<WriteResult>>> write(std::vector<WriteRequest> requests) = 0;
    // True for each file removed, false where none was.
    virtual Task<std::vector<ItemResult<bool>>> remove(std::vector<TargetPath> paths) = 0;
    // Removes a folder with everything in it; a missing one is no error.
    virtual Task<void> removeFolder(TargetPath folder) = 0;
    // Makes the folder and the ones on the way below the root.
    virtual Task<void> makeFolders(TargetPath folder) = 0;
    // Copies the file into `localFile` (a new file, made here) and answers its length; none when
    // it is missing. Longer than `maxBytes` fails (and leaves no local file).
    virtual Task<std::optional<std::uint64_t>> download(TargetPath path, std::filesystem::path localFile,
                                                        std::uint64_t maxBytes) = 0;

    // The device reaches the target over a metered network now.
    virtual bool isMetered() const = 0;
    // The tag of a record file is the writer its JSON names (a folder has no tags of its own).
    virtual bool tagsAreWriters() const = 0;
    // A file-sync tool may leave conflict copies beside files.
    virtual bool mayHoldConflictCopies() const = 0;
    // Reports files appearing under `folder`, as jobs of no particular thread (the handler must
    // be thread-safe), for as long as the watch lives; null where the transport cannot watch.
    virtual std::unique_ptr<Watch> watch(TargetPath folder, WatchHandler handler) = 0;
};

}  // namespace quillary::cloud::target
