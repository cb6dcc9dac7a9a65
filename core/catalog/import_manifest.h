#pragma once

// Import packages: a folder whose name ends in ".quillaryimport" holding book files and a
// "manifest.json" that describes them. Reading one checks every path so that nothing outside the
// package is ever named; the files are then opened beneath the package (package_file.h).

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/catalog/collection_icon.h"
#include "core/catalog/package_file.h"

namespace quillary::catalog {

// What an importer wants for one added file. Texts are applied trimmed; blank ones change nothing.
struct BookImportMetadata {
    std::optional<std::string> title;
    std::optional<std::string> titleReading;
    std::optional<std::string> author;
    std::vector<std::string> collections;        // names of collections to put the book in
    std::vector<std::string> tags;               // names of tags to give the book
    std::map<std::string, IconColor> tagColors;  // colours for tags found or made by name

    friend bool operator==(const BookImportMetadata&, const BookImportMetadata&) = default;
};

class BookImportManifest {
public:
    static constexpr std::string_view packageExtension = "quillaryimport";
    static constexpr std::string_view manifestFileName = "manifest.json";
    // Larger manifests are refused as unreadable rather than read into memory.
    static constexpr std::uint64_t maximumManifestSize = 16 * 1024 * 1024;

    struct Entry {
        // "." and ".." removed and links resolved; always strictly inside the package.
        std::filesystem::path file;
        BookImportMetadata metadata;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Why a package was refused. Exactly one is raised; nothing is changed on disk.
    class Failure : public std::exception {
    public:
        enum class Kind { invalidFile, invalidColor, unreadable, unsupportedVersion, noBooks };

        static Failure invalidFile(std::string fileAsWritten) { return Failure(Kind::invalidFile, std::move(fileAsWritten)); }
        static Failure invalidColor(std::string tagName) { return Failure(Kind::invalidColor, std::move(tagName)); }
        static Failure unreadable() { return Failure(Kind::unreadable, {}); }
        static Failure unsupportedVersion() { return Failure(Kind::unsupportedVersion, {}); }
        static Failure noBooks() { return Failure(Kind::noBooks, {}); }

        Kind kind() const { return kind_; }
        // invalidFile: the book's "file" text exactly as written; invalidColor: the tag name; else empty.
        const std::string& payload() const { return payload_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const Failure& a, const Failure& b) {
            return a.kind_ == b.kind_ && a.payload_ == b.payload_;
        }

    private:
        Failure(Kind kind, std::string payload);

        Kind kind_;
        std::string payload_;
        std::string description_;
    };

    std::vector<Entry> books;  // in manifest order
    bool opensBook = false;    // open the first added book
    // The package folder, "." and ".." removed and links resolved: the folder the entries are
    // opened beneath.
    std::filesystem::path packageRoot;
    // That folder, held open since the manifest was read (shared by the copies of the manifest
    // and by whoever imports its entries).
    std::shared_ptr<const PackageFolder> folder;

    // Reads "manifest.json" directly inside the package, through the folder it opens first, and
    // parses it. Throws Failure.
    static BookImportManifest read(const std::filesystem::path& package);

    // Opens an entry's file beneath the folder held open, following no link, so that a file or
    // folder swapped for a link after the manifest was read, or the package folder itself moved
    // or swapped, never leads to anything but the file that was checked. Throws
    // std::system_error (see PackageFolder::openEntry).
    FileDescriptor openFile(const Entry& entry) const;
    Bytes readFile(const Entry& entry) const;

    // The same books, flag and root; the folder held open is no part of the value.
    friend bool operator==(const BookImportManifest& a, const BookImportManifest& b) {
        return a.books == b.books && a.opensBook == b.opensBook && a.packageRoot == b.packageRoot;
    }
};

// Parses a manifest's bytes for the package at `package`, checking in this order: the JSON, the
// version, that there are books, every tag colour, then each book's file (a package folder that
// cannot be opened refuses its first book). Throws BookImportManifest::Failure.
BookImportManifest parseImportManifest(std::string_view bytes, const std::filesystem::path& package);

}  // namespace quillary::catalog
