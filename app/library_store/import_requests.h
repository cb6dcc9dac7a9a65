#pragma once

// The values of the import queue and of the requests to show a book.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/url.h"
#include "base/uuid.h"
#include "core/catalog/import_manifest.h"

namespace quillary::library_store {

// One way files reach the library: opened from the system, picked, or an import package.
struct BookImportRequest {
    UUID id;                                              // fresh for every request
    std::vector<URL> urls;                                // in import order
    std::vector<URL> accessed;                            // URLs whose access this request started and stops
    std::optional<UUID> shelfID;                          // the collection that receives the books
    bool opensBook = false;                               // show the first added book
    bool confirmed = false;                               // the person agreed to a large import
    std::map<URL, catalog::BookImportMetadata> metadata;  // import packages only
    // An import package's folder, held open since its manifest was read: its files are opened
    // beneath it, never by their URLs. None for other requests.
    std::shared_ptr<const catalog::PackageFolder> packageFolder;

    // The request of an import package: its entries' files in manifest order (a file named by
    // several entries is imported once per entry, with the first entry's metadata), no collection.
    static BookImportRequest package(const catalog::BookImportManifest& manifest, std::vector<URL> accessed);

    friend bool operator==(const BookImportRequest&, const BookImportRequest&) = default;
};

// A book the library window is to show; every new request differs from the one before.
struct BookOpenRequest {
    UUID id;
    UUID bookID;

    friend bool operator==(const BookOpenRequest&, const BookOpenRequest&) = default;
};

// A call of importFiles waiting for the one in progress.
struct PendingImport {
    std::vector<URL> urls;
    std::optional<UUID> shelfID;
    std::map<URL, catalog::BookImportMetadata> metadata;
    std::shared_ptr<const catalog::PackageFolder> packageFolder;

    friend bool operator==(const PendingImport&, const PendingImport&) = default;
};

}  // namespace quillary::library_store
