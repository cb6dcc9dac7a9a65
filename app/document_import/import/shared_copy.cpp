#include "app/document_import/import/shared_copy.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/url.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "core/catalog/text_services.h"
#include "core/formats/book_format.h"
#include "platform/file_access/file_access.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using catalog::Book;

namespace {

// The extension of a name as URL::pathExtension reads it.
std::string extensionOf(std::string_view name) {
    const std::optional<URL> url = URL::fileURL("/" + std::string(name));
    return url ? url->pathExtension() : std::string();
}

bool holdsUnsafeScalar(std::string_view cluster) {
    for (std::size_t at = 0; at < cluster.size();) {
        const utf8::Scalar scalar = utf8::decodeReplacing(cluster, at);
        at += scalar.length;
        if (scalar.value == '/' || scalar.value == '\\' || scalar.value == ':') return true;
        const std::int8_t category = u_charType(static_cast<UChar32>(scalar.value));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
    }
    return false;
}

// Each cluster holding a separator, a colon or a control or format character becomes one "_".
// A "/" with a combining mark on it is still a separator to the file system, so a cluster that
// holds one is replaced, not only a "/" alone.
std::string cleaned(std::string_view candidate) {
    const std::vector<std::size_t> boundaries = catalog::graphemeBoundaries(candidate);
    std::string result;
    result.reserve(candidate.size());
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const std::string_view cluster = candidate.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (holdsUnsafeScalar(cluster)) {
            result += '_';
        } else {
            result += cluster;
        }
    }
    return result;
}

std::string candidateName(const Book& book, ShareFileNaming naming, std::string_view sourceExtension) {
    if (naming == ShareFileNaming::bookTitle) return book.title + "." + std::string(sourceExtension);
    std::string name = book.fileName;
    const std::string extension = extensionOf(name);
    if (extension.empty()) return name + "." + std::string(sourceExtension);
    if (catalog::isConvertedToPDF(book.format) && sourceExtension == "pdf") {
        // The kept source is gone: the copy is the converted PDF and says so.
        if (name.ends_with("." + extension)) {
            name.resize(name.size() - extension.size());
            return name + "pdf";
        }
        return name + ".pdf";
    }
    return name;
}

bool exists(const fs::path& path, struct stat& status) { return ::lstat(path.c_str(), &status) == 0; }

}  // namespace

fs::path sharedCopySource(const library_folder::LibraryFolder& folder, const Book& book) {
    if (catalog::isConvertedToPDF(book.format)) {
        const fs::path kept = folder.sourceFile(book.id, catalog::fileExtension(book.format));
        std::error_code error;
        if (fs::is_regular_file(kept, error)) return kept;
    }
    return folder.storedFile(book);
}

std::string sharedCopyName(const Book& book, ShareFileNaming naming, std::string_view sourceExtension) {
    const std::string name = cleaned(utf8::repaired(candidateName(book, naming, sourceExtension)));

    std::string extension = extensionOf(name);
    std::string stem;
    if (!extension.empty()) {
        stem = name.substr(0, name.size() - extension.size() - 1);
    } else if (name.size() > 1 && name.front() == '.') {
        // ".epub" (an empty title): read as a blank stem, not as a hidden file without extension.
        extension = name.substr(1);
    } else {
        // The dot went into a cleaned cluster: the copy still says what it holds.
        stem = name;
        extension = std::string(sourceExtension);
    }
    if (catalog::trimmingWhitespaceAndNewlines(stem).empty()) stem = "Book";

    const std::size_t room = sharedNameByteLimit - 1;  // at most 255 bytes
    if (stem.size() + 1 + extension.size() > room) {
        const std::vector<std::size_t> boundaries = catalog::graphemeBoundaries(stem);
        std::size_t keep = 0;
        for (std::size_t boundary : boundaries) {
            if (boundary + 1 + extension.size() <= room) keep = boundary;
        }
        stem.resize(keep);
    }
    return stem + "." + extension;
}

fs::path makeSharedCopy(const library_folder::LibraryFolder& folder, const Book& book, ShareFileNaming naming) {
    const fs::path source = sharedCopySource(folder, book);
    const fs::path place = folder.sharingFolder(book.id) / std::string(catalog::rawValue(naming));
    fs::create_directories(place);
    const fs::path copy = place / sharedCopyName(book, naming, extensionOf(source.filename().string()));

    struct stat status {};
    if (exists(copy, status)) {
        if (S_ISREG(status.st_mode)) return copy;
        files::removeTree(copy);  // only copies go here; anything else is made again
    }

    // Written beside its final place and renamed once complete: a failure leaves no file there.
    const fs::path partial = place / (".partial-" + UUID::random().uuidString());
    const PickedFile file = PickedFile::open(source);
    file.copyTo(partial, 0666);  // a file handed to the person, made as their other files are
    try {
        files::moveNoReplace(partial, copy);
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
    return copy;
}

}  // namespace quillary::document_import
