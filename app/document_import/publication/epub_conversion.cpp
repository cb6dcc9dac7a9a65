#include "app/document_import/publication/epub_conversion.h"

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/containers/book_archive.h"
#include "app/document_import/containers/publication_xml.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import_log.h"
#include "app/document_import/publication/url_reference.h"
#include "app/document_import/white_space.h"
#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "platform/zip/zip_error.h"
#include "platform/zip/zip_names.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using catalog::Book;

namespace {

constexpr std::string_view containerName = "META-INF/container.xml";
constexpr std::string_view encryptionName = "META-INF/encryption.xml";

// The NFC form of valid UTF-8; Linux file systems keep names as written, so this is the one form
// the book folder holds.
std::string nfc(std::string_view text) {
    try {
        return zip::canonicalName(text);
    } catch (const ZIPError&) {
        throw ImportFailure::invalidArchive();  // ICU without normalisation data
    }
}

// A relative path with no "." or ".." piece, no backslash or NUL: it names something inside
// the folder it is joined to.
bool staysInside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view piece = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// A conflict between the archive's names (a file where a folder must go, a piece longer than
// the file system allows) is the archive's fault, not the disk's.
bool isNameConflict(const std::error_code& code) {
    return code == std::errc::not_a_directory || code == std::errc::file_exists || code == std::errc::is_a_directory ||
           code == std::errc::filename_too_long;
}

// Every entry of the archive under `folder`, in archive order, one in memory at a time; answers
// the NFC names written.
std::set<std::string> extractEntries(const BookArchive& archive, const fs::path& folder) {
    std::set<std::string> paths;
    for (const BookArchive::Item& item : archive.items()) {
        checkCancellation();
        std::string name = nfc(item.name);
        if (!staysInside(name)) throw ImportFailure::invalidArchive();
        const fs::path target = folder / name;
        try {
            fs::create_directories(target.parent_path());
            files::writePlainFile(target, archive.readEntry(item), files::ExistingFile::refuse);
        } catch (const std::system_error& error) {
            if (isNameConflict(error.code())) throw ImportFailure::invalidArchive();
            throw;
        }
        paths.insert(std::move(name));
    }
    return paths;
}

PublicationXML parsedEntry(const BookArchive& archive, std::string_view name) {
    std::optional<Bytes> data = archive.entryData(name);
    if (!data) throw ImportFailure::invalidArchive();
    return parsePublicationXML(*data);
}

// The package document named by the container, and its path; nothing when either is missing.
struct Package {
    std::string rootfile;
    PublicationXML facts;
};

std::optional<Package> readPackage(const BookArchive& archive) {
    std::optional<Bytes> container = archive.entryData(containerName);
    if (!container) return std::nullopt;
    std::optional<std::string> rootfile = parsePublicationXML(*container).rootfile;
    if (!rootfile) return std::nullopt;
    std::optional<Bytes> document = archive.entryData(*rootfile);
    if (!document) return std::nullopt;
    return Package{std::move(*rootfile), parsePublicationXML(*document)};
}

// What the import takes from one chapter document. A spine may name one chapter any number of
// times, so each is read and parsed once.
struct ChapterFacts {
    std::string title;                     // trimmed, empty when none
    std::optional<PublicationXML> parsed;  // nothing when it does not parse
};

ChapterFacts chapterFacts(ByteView data) {
    ChapterFacts facts;
    try {
        facts.parsed = parsePublicationXML(data);
        facts.title = std::string(trimmedWhiteSpace(facts.parsed->title));
    } catch (const ImportFailure&) {
        facts.parsed.reset();  // a chapter that does not parse only loses its title and sizes
    }
    return facts;
}

std::optional<Bytes> readPublicationFileIfPossible(const fs::path& path) {
    try {
        return files::readFile(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of a reference, when it has one ("http" of "http://…").
std::optional<std::string_view> schemeOf(std::string_view reference) {
    const std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t at = 0; at < colon; ++at) {
        if (!isSchemeCharacter(reference[at], at == 0)) return std::nullopt;
    }
    return reference.substr(0, colon);
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t at = 0; at < a.size(); ++at) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[at]) != lower(b[at])) return false;
    }
    return true;
}

// The path of a reference that starts with "//": only the local host of a file URL is ours.
std::optional<std::string_view> pathAfterAuthority(std::string_view reference) {
    reference.remove_prefix(2);
    const std::size_t slash = reference.find('/');
    const std::string_view authority = reference.substr(0, slash);
    if (!authority.empty() && !equalsIgnoringASCIICase(authority, "localhost")) return std::nullopt;
    return slash == std::string_view::npos ? std::string_view("/") : reference.substr(slash);
}

// The package's cover image read straight from the archive, as its extraction will write it.
struct CoverEntry {
    std::string path;  // the NFC name it is extracted under
    Bytes image;
};

std::optional<CoverEntry> coverEntry(const BookArchive& archive, std::string_view rootfile, std::string_view href) {
    // Anything odd is left to the steps in their order, which meet it again.
    try {
        std::optional<std::string> path = resolvePackageHref(rootfile, href);
        if (!path) return std::nullopt;
        for (const BookArchive::Item& item : archive.items()) {
            if (nfc(item.name) == *path) return CoverEntry{std::move(*path), archive.readEntry(item)};
        }
    } catch (const std::exception&) {
        log::caught(importLog, log::Level::debug, "The cover entry was not read ahead; the extraction meets it again",
                    {log::operation("convertEPUB"), log::field("HREF", href)});
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> resolvePackageHref(std::string_view rootfile, std::string_view href) {
    std::string_view reference = href.substr(0, href.find('#'));
    reference = reference.substr(0, reference.find('?'));

    // The package's folder as the path of a directory URL, its own characters escaped.
    const std::size_t slash = rootfile.rfind('/');
    const std::string basePath =
        "/" +
        hex::percentEncodedPath(slash == std::string_view::npos ? std::string_view() : rootfile.substr(0, slash + 1));

    std::string path;
    if (std::optional<std::string_view> scheme = schemeOf(reference)) {
        if (!equalsIgnoringASCIICase(*scheme, "file")) return std::nullopt;
        reference.remove_prefix(scheme->size() + 1);
        if (reference.starts_with("//")) {
            std::optional<std::string_view> rest = pathAfterAuthority(reference);
            if (!rest) return std::nullopt;
            reference = *rest;
        }
        if (!reference.starts_with('/')) return std::nullopt;
        path = removeDotSegments(reference);
    } else if (reference.starts_with("//")) {
        std::optional<std::string_view> rest = pathAfterAuthority(reference);
        if (!rest) return std::nullopt;
        path = removeDotSegments(*rest);
    } else if (reference.empty()) {
        path = basePath;
    } else if (reference.starts_with('/')) {
        path = removeDotSegments(reference);
    } else {
        path = removeDotSegments(basePath + std::string(reference));
    }

    std::optional<std::string> decoded = hex::percentDecoded(path);
    if (!decoded || !utf8::isValid(*decoded) || decoded->find('\0') != std::string::npos) return std::nullopt;
    std::string_view result = *decoded;
    if (result.starts_with('/')) result.remove_prefix(1);
    return nfc(result);
}

std::vector<WebPublication::Chapter> convertEPUB(const fs::path& stored, const fs::path& folder, Book& book,
                                                 const EPUBCover& cover) {
    const BookArchive archive = BookArchive::openArchive(stored);
    if (archive.archiveEntry(encryptionName)) throw ImportFailure::encryptedBook();

    std::optional<Bytes> container = archive.entryData(containerName);
    if (!container) throw ImportFailure::invalidArchive();
    const std::optional<std::string> rootfile = parsePublicationXML(*container).rootfile;
    if (!rootfile) throw ImportFailure::invalidArchive();
    const PublicationXML package = parsedEntry(archive, *rootfile);

    // The cover image is reduced on the pool while the entries are extracted and the spine read;
    // what it gives is used only if the steps before the cover succeed.
    std::optional<CoverEntry> early =
        package.coverPath ? coverEntry(archive, *rootfile, *package.coverPath) : std::nullopt;
    std::optional<Bytes> earlyReduction;

    std::set<std::string> paths;
    std::vector<WebPublication::Chapter> chapters;
    parallelChunks(early ? 2 : 1, 1, [&](ChunkRange chunk) {
        if (chunk.index == 1) {
            earlyReduction = cover.reduce(early->image);
            return;
        }
        paths = extractEntries(archive, folder);
        chapters.reserve(package.spine.size());
        std::map<std::string, ChapterFacts> facts;
        for (std::size_t position = 0; position < package.spine.size(); ++position) {
            checkCancellation();
            const std::string& idref = package.spine[position];
            auto item = package.manifest.find(idref);
            if (item == package.manifest.end()) throw ImportFailure::invalidArchive();
            std::optional<std::string> path = resolvePackageHref(*rootfile, item->second);
            if (!path || !paths.contains(*path)) throw ImportFailure::invalidArchive();

            auto known = facts.find(*path);
            if (known == facts.end()) {
                std::optional<Bytes> data = readPublicationFileIfPossible(folder / *path);
                if (!data) throw ImportFailure::invalidArchive();
                known = facts.emplace(*path, chapterFacts(*data)).first;
            }
            std::string title = known->second.title.empty() ? std::to_string(position + 1) : known->second.title;
            chapters.push_back({std::move(*path), std::move(title), package.pageLayout(known->second.parsed, idref)});
        }
    });

    if (package.coverPath) {
        std::optional<std::string> path = resolvePackageHref(*rootfile, *package.coverPath);
        if (path && paths.contains(*path)) {
            std::optional<Bytes> reduced;
            if (early && early->path == *path) {
                reduced = std::move(earlyReduction);  // of the very bytes extracted there
            } else if (std::optional<Bytes> image = readPublicationFileIfPossible(folder / *path)) {
                reduced = cover.reduce(*image);
            }
            if (reduced) cover.install(*reduced);
        }
    }

    if (chapters.empty()) throw ImportFailure::invalidArchive();

    const std::string_view title = trimmedWhiteSpace(package.title);
    if (!title.empty()) book.title = std::string(title);
    book.author = std::string(trimmedWhiteSpace(package.author));
    book.readingDirection =
        package.rightToLeft ? catalog::ReadingDirection::rightToLeft : catalog::ReadingDirection::leftToRight;
    // A first page on the side a spread starts with opens a two-page spread.
    if (const auto& first = chapters.front().fixedLayout) {
        if (static_cast<int>(first->placement) == static_cast<int>(book.readingDirection) + 1)
            book.coverIsSinglePage = false;
    }
    return chapters;
}

WebPublication loadWebPublication(const fs::path& root, const UUID& bookID) {
    const fs::path indexFile = publicationIndexFile(root, bookID);
    WebPublication publication = readPublicationIndex(indexFile);
    if (publication.layoutMetadataVersion) return publication;
    const fs::path stored = library_folder::LibraryFolder(root).storedFile(bookID, "epub");
    std::error_code error;
    if (!fs::is_regular_file(stored, error)) return publication;

    const BookArchive archive = BookArchive::openArchive(stored);
    const std::optional<Package> package = readPackage(archive);
    if (!package) return publication;

    const std::vector<std::string>& spine = package->facts.spine;
    std::map<std::string, ChapterFacts> facts;  // by entry name, each chapter read once
    for (std::size_t position = 0; position < publication.chapters.size() && position < spine.size(); ++position) {
        WebPublication::Chapter& chapter = publication.chapters[position];
        std::optional<BookArchive::Item> entry = archive.archiveEntry(chapter.path);
        if (!entry) continue;
        auto known = facts.find(entry->name);
        if (known == facts.end()) known = facts.emplace(entry->name, chapterFacts(archive.readEntry(*entry))).first;
        chapter.fixedLayout = package->facts.pageLayout(known->second.parsed, spine[position]);
    }
    publication.layoutMetadataVersion = WebPublication::currentLayoutMetadataVersion;
    writePublicationIndex(indexFile, publication);
    return publication;
}

}  // namespace quillary::document_import
