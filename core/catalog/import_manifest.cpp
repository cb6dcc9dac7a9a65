/*
 * Turns an import package's manifest into a list of books whose files were checked to lie inside
 * the package. The bytes first become a plain ManifestDocument; then version, book list, colours
 * and files are checked in that order, and the first problem ends the work with one Failure. Both
 * entry points, read and parseImportManifest, end in parsedManifest. The opened PackageFolder is
 * kept in the finished manifest, and book files are later opened through it.
 */
#include "core/catalog/import_manifest.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/json.h"
#include "core/catalog/hex_color.h"

namespace quillary::catalog {

namespace fs = std::filesystem;

namespace {

std::string describe(BookImportManifest::Failure::Kind kind, const std::string& payload) {
    using Kind = BookImportManifest::Failure::Kind;
    switch (kind) {
        case Kind::invalidFile: return "import package names an unacceptable file: " + payload;
        case Kind::invalidColor: return "import package gives an invalid colour for the tag " + payload;
        case Kind::unreadable: return "import package manifest cannot be read";
        case Kind::unsupportedVersion: return "import package manifest has an unsupported version";
        case Kind::noBooks: return "import package lists no books";
    }
    return "import package refused";
}

// The manifest document as written; only its shape is checked here.
struct BookObject {
    std::string file;
    BookImportMetadata metadata;  // without colours
};

struct ManifestDocument {
    std::int64_t version = 0;
    std::vector<BookObject> books;
    // In the order the manifest writes them, so the first invalid colour is the one reported.
    std::vector<std::pair<std::string, std::string>> tagColors;
    bool open = false;
};

BookObject decodeBook(const Json& value) {
    json::requireObject(value);
    BookObject book;
    book.file = json::required<std::string>(value, "file");
    book.metadata.title = json::optional<std::string>(value, "title");
    book.metadata.titleReading = json::optional<std::string>(value, "titleReading");
    book.metadata.author = json::optional<std::string>(value, "author");
    book.metadata.collections = json::valueOr<std::vector<std::string>>(value, "collections", {});
    book.metadata.tags = json::valueOr<std::vector<std::string>>(value, "tags", {});
    return book;
}

// Problems with the document's shape leave here as json::Error, which parsedManifest turns into an
// unreadable failure.
ManifestDocument decodeDocument(std::string_view bytes) {
    Json root = json::parse(bytes);
    json::requireObject(root);
    ManifestDocument document;
    document.version = json::required<std::int64_t>(root, "version");
    const Json* books = json::member(root, "books");
    // A missing or null list is a shape error, while an empty array passes here and is reported
    // later as noBooks.
    if (!books || books->is_null()) throw json::Error(json::ErrorKind::keyNotFound, "No value for \"books\".");
    std::size_t index = 0;
    for (const Json& book : json::requireArray(*books)) {
        document.books.push_back(json::atIndex(index++, [&] { return decodeBook(book); }));
    }
    if (const Json* colors = json::member(root, "tagColors"); colors && !colors->is_null()) {
        json::requireObject(*colors);
        for (auto it = colors->begin(); it != colors->end(); ++it) {
            document.tagColors.emplace_back(it.key(), json::decode<std::string>(it.value()));
        }
    }
    document.open = json::valueOr<bool>(root, "open", false);
    return document;
}

// The result must have its links resolved, because checkedFile compares it as a text prefix with
// canonical paths. A step that fails falls back to the best path so far, so a bad package shows up
// only when the folder is opened.
fs::path resolvedPackageRoot(const fs::path& package) {
    std::error_code error;
    fs::path absolute = fs::absolute(package, error);
    if (error) absolute = package;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) resolved = absolute.lexically_normal();
    // "folder/" and "folder" are the same package.
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path())
        resolved = resolved.parent_path();
    return resolved;
}

// The separator after the prefix matters: with root "/a/pack", "/a/pack/x.pdf" is inside but
// "/a/pack2/x.pdf" is not. The root itself does not count as inside. The root "/" needs its own
// test because it already ends in the separator.
bool isStrictlyInside(const fs::path& root, const fs::path& path) {
    const std::string& base = root.native();
    const std::string& candidate = path.native();
    if (base == "/") return candidate.size() > 1 && candidate.front() == '/';
    return candidate.size() > base.size() + 1 && candidate.compare(0, base.size(), base) == 0 &&
           candidate[base.size()] == '/';
}

// The checked location of a book's file, or nullopt when the file is refused.
std::optional<fs::path> checkedFile(const fs::path& root, const std::string& file) {
    // A NUL would cut the path short in every system call that later sees it.
    if (file.find('\0') != std::string::npos) return std::nullopt;
    // Joining an absolute path would replace the root instead of extending it.
    if (!file.empty() && file.front() == '/') return std::nullopt;
    // Dot segments are removed as text before links are followed, so "x/../b.pdf" means "b.pdf"
    // even when there is no "x".
    fs::path joined = (root / fs::path(file)).lexically_normal();
    std::error_code error;
    fs::path resolved = fs::canonical(joined, error);  // follows every link; fails when nothing is there
    if (error) return std::nullopt;
    // Tested after links are followed, so a link is judged by its target: one that ends inside the
    // package passes, one that leads out is refused. An empty name resolves to the root and is
    // refused here too.
    if (!isStrictlyInside(root, resolved)) return std::nullopt;
    // Compares only the last part of the path, so a file of this name in a subfolder is refused as
    // well.
    if (resolved.filename() == BookImportManifest::manifestFileName) return std::nullopt;
    // A file or a folder; a FIFO, socket or device would stall or never end the copy.
    fs::file_status status = fs::status(resolved, error);
    if (error || !(fs::is_regular_file(status) || fs::is_directory(status))) return std::nullopt;
    return resolved;
}

}  // namespace

BookImportManifest::Failure::Failure(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind_, payload_)) {}

namespace {

// A null folder means that the package still has to be opened here; one that is passed in is used
// as it is.
BookImportManifest parsedManifest(std::string_view bytes, const fs::path& package,
                                  std::shared_ptr<const PackageFolder> folder) {
    using Failure = BookImportManifest::Failure;
    ManifestDocument document;
    try {
        document = decodeDocument(bytes);
    } catch (const json::Error&) {
        throw Failure::unreadable();
    }
    // The shape was checked before the version, so a version 2 manifest without "books" is
    // reported as unreadable and never gets here.
    if (document.version != 1) throw Failure::unsupportedVersion();
    // This also guarantees the first book that is named below when the folder does not open.
    if (document.books.empty()) throw Failure::noBooks();

    // Every colour is read before any file is looked at, whether a book uses the tag or not.
    std::map<std::string, IconColor> colors;
    for (const auto& [tag, text] : document.tagColors) {
        std::optional<IconColor> color = parseHexColor(text);
        if (!color) throw Failure::invalidColor(tag);
        colors.insert_or_assign(tag, *color);
    }

    BookImportManifest manifest;
    manifest.packageRoot = resolvedPackageRoot(package);
    if (!folder) {
        try {
            folder = PackageFolder::open(manifest.packageRoot);
        } catch (const std::system_error&) {
            // Nothing in a folder that does not open can be read.
            throw Failure::invalidFile(document.books.front().file);
        }
    }
    manifest.folder = std::move(folder);
    for (BookObject& book : document.books) {
        std::optional<fs::path> file = checkedFile(manifest.packageRoot, book.file);
        if (!file) throw Failure::invalidFile(book.file);
        // Each book receives the whole colour map, including colours of tags it does not carry.
        book.metadata.tagColors = colors;
        manifest.books.push_back({std::move(*file), std::move(book.metadata)});
    }
    manifest.opensBook = document.open;
    return manifest;
}

}  // namespace

// Here a package folder that does not open is reported as invalidFile with the first book's file,
// whereas read reports it as unreadable.
BookImportManifest parseImportManifest(std::string_view bytes, const fs::path& package) {
    return parsedManifest(bytes, package, nullptr);
}

// The folder is opened once and handed on, so the manifest and the book files are reached through
// the same open folder.
BookImportManifest BookImportManifest::read(const fs::path& package) {
    std::shared_ptr<const PackageFolder> folder;
    Bytes bytes;
    try {
        folder = PackageFolder::open(resolvedPackageRoot(package));
        const fs::path name(manifestFileName);
        bytes = readOpenedFile(folder->openFollowingLinks(name), name, maximumManifestSize);
    } catch (const std::system_error&) {
        throw Failure::unreadable();
    }
    return parsedManifest(asText(bytes), package, std::move(folder));
}

FileDescriptor BookImportManifest::openFile(const Entry& entry) const {
    // A manifest that did not come from the parser may hold no folder; that is reported as EBADF
    // instead of dereferencing a null pointer.
    if (!folder) throw std::system_error(EBADF, std::generic_category(), "the manifest holds no package folder");
    return folder->openEntry(entry.file);
}

Bytes BookImportManifest::readFile(const Entry& entry) const { return readOpenedFile(openFile(entry), entry.file); }

}  // namespace quillary::catalog
