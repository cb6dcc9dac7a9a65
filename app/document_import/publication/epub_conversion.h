#pragma once

// EPUB books as web publications: the conversion of a stored EPUB into its book folder and
// chapter list during import, the resolution of the package's references, and the loading of a
// publication index with the one-time upgrade of older EPUB indexes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/publication/web_publication.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "core/catalog/book.h"

namespace quillary::document_import {

// How the conversion turns the package's cover image into the book's cover.
struct EPUBCover {
    // The stored cover form of an image; nothing when none can be made (the book then has no cover).
    std::function<std::optional<Bytes>(ByteView image)> reduce;
    // Installs the reduced cover; its errors fail the import.
    std::function<void(const Bytes& cover)> install;
};

// The archive entry an href of the package document names: the href resolved as a URL
// reference against the folder of `rootfile` (RFC 3986: merged, dot segments removed, then
// percent escapes decoded, the query and fragment dropped), without its leading "/", in NFC.
// Nothing for a reference to another scheme or host, a broken escape, or a path that is not
// valid UTF-8 or holds a NUL. Whether the entry exists is the caller's to check.
std::optional<std::string> resolvePackageHref(std::string_view rootfile, std::string_view href);

// Extracts the stored EPUB `stored` into the empty book folder `folder` and answers its chapters
// in spine order; sets the book's title (when the package has one), author, reading direction
// and coverIsSinglePage, and installs the package's cover through `cover`. Every entry is
// written under its NFC name inside `folder`, one entry in memory at a time, with cancellation
// checked before each; fonts the encryption manifest names as obfuscated are written read back.
// Fails with ImportFailure (encryptedBook for content the encryption manifest encrypts with any
// other algorithm, before anything is written; invalidArchive for a broken container, package,
// spine or encryption manifest, archiveTooLarge), the cover installer's error, the file
// system's error or Cancelled; the caller removes what was written.
std::vector<WebPublication::Chapter> convertEPUB(const std::filesystem::path& stored,
                                                 const std::filesystem::path& folder, catalog::Book& book,
                                                 const EPUBCover& cover);

// The publication index of book `bookID` below `root`. An EPUB book's index without a layout
// version has its fixed layouts recomputed from the stored EPUB (Books/<UUID>.epub) and is
// rewritten once with version 1; any other index is answered as it is and never written. Fails
// with the file system's error, json::Error, or ImportFailure for a stored EPUB that cannot be
// read.
WebPublication loadWebPublication(const std::filesystem::path& root, const UUID& bookID);

}  // namespace quillary::document_import
