#pragma once

// The file an import reads. A file the person picked is opened by its path when it is copied,
// under a coordinated read (a link there followed once). A file of an import package is opened by
// the function its source was made with (beneath the package's folder, following no link), never
// by its path, so nothing swapped in after the package was checked is followed out of it.

#include <filesystem>
#include <functional>

#include "core/catalog/package_file.h"
#include "platform/file_access/file_access.h"

namespace quillary::document_import {

class ImportSource {
public:
    using Opener = std::function<catalog::FileDescriptor()>;

    // A picked file at `path`.
    ImportSource(std::filesystem::path path) : path_(std::move(path)) {}  // NOLINT: any path is a picked file

    // A file opened by `open` (which throws std::system_error when it cannot open it); `path`
    // gives its name and extension, and names it in errors.
    static ImportSource opened(std::filesystem::path path, Opener open);

    const std::filesystem::path& path() const { return path_; }

    // Runs `read` with the file open: a picked file under a coordinated read (the coordinator's
    // error first). Anything but a regular file fails with FileAccessError::notARegularFile; the
    // file system's errors and those of `read` pass through.
    void read(const std::function<void(const PickedFile&)>& read) const;

    // Whether it is a folder (an iWork document saved as a package); false when it cannot be
    // reached, which the copy then reports.
    bool isFolder() const;

private:
    std::filesystem::path path_;
    Opener open_;  // empty for a picked file
};

}  // namespace quillary::document_import
