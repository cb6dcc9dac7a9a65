/*
 * Opens an import's file and hands it to a reader. Without an opener the path is opened under
 * coordination; with one, the opener is called afresh for each read and each folder check, and the
 * path only names the file.
 */
#include "app/document_import/import/import_source.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "app/document_import/import_log.h"

namespace quillary::document_import {

ImportSource ImportSource::opened(std::filesystem::path path, Opener open) {
    ImportSource source(std::move(path));
    source.open_ = std::move(open);
    return source;
}

void ImportSource::read(const std::function<void(const PickedFile&)>& read) const {
    if (!open_) {
        coordinateReading(path_, [&](const std::filesystem::path& readable) { read(PickedFile::open(readable)); });
        return;
    }
    catalog::FileDescriptor opened = open_();
    // release() gives up the descriptor, so that it has one owner and is not closed twice.
    read(PickedFile::adopt(opened.release(), path_));
}

bool ImportSource::isFolder() const {
    if (!open_) {
        std::error_code error;
        return std::filesystem::is_directory(path_, error);
    }
    try {
        const catalog::FileDescriptor opened = open_();
        // Asks the descriptor just opened, not the path, so the answer is about the very file the
        // opener reached.
        struct stat info {};
        return ::fstat(opened.get(), &info) == 0 && S_ISDIR(info.st_mode);
    } catch (const std::system_error&) {
        log::caught(importLog, log::Level::debug, "The added file could not be opened to see what it is",
                    {log::operation("importBook"), log::file(path_)});
        return false;  // the copy meets the error again and reports it
    }
}

}  // namespace quillary::document_import
