#pragma once

// The chapter index of a web publication (Books/<UUID>.index.json): the chapters in reading order.
//
// Stored as compact JSON with the keys in field order, optional keys left out; reading accepts
// the keys in any order. A missing "chapters", "path" or "title", or a value of the wrong type,
// fails with json::Error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/uuid.h"
#include "core/catalog/publication_page.h"

namespace quillary::document_import {

struct WebPublication {
    // The version of the fixed-layout rules this system writes.
    static constexpr std::int64_t currentLayoutMetadataVersion = 1;

    struct Chapter {
        std::string path;  // relative to the book folder, "/" separated, in NFC
        std::string title;
        std::optional<catalog::FixedPageLayout> fixedLayout;  // pre-paginated chapters only

        friend bool operator==(const Chapter&, const Chapter&) = default;
    };

    std::vector<Chapter> chapters;
    // 1 once the fixed layouts follow PublicationXML::pageLayout; absent in older EPUB indexes.
    std::optional<std::int64_t> layoutMetadataVersion;

    friend bool operator==(const WebPublication&, const WebPublication&) = default;
};

// Books/<UUID>.index.json below the library root.
std::filesystem::path publicationIndexFile(const std::filesystem::path& root, const UUID& bookID);

// The stored form of an index.
std::string encodedPublication(const WebPublication& publication);
// Fails with json::Error.
WebPublication decodedPublication(std::string_view bytes);

// Writes the index atomically over any older one. Fails with json::Error (a number that is not
// finite) or the file system's error.
void writePublicationIndex(const std::filesystem::path& file, const WebPublication& publication);
// Fails with the file system's error or json::Error.
WebPublication readPublicationIndex(const std::filesystem::path& file);

// The file of a chapter path inside the book folder. A path that would leave the folder (empty,
// absolute, or with a ".." part) fails as a missing file (ENOENT, std::system_error).
std::filesystem::path chapterFile(const std::filesystem::path& bookFolder, const std::string& path);

}  // namespace quillary::document_import

namespace quillary::json {
template <>
struct Codec<document_import::WebPublication::Chapter, void> {
    static document_import::WebPublication::Chapter decode(const Json& value);
    static Json encode(const document_import::WebPublication::Chapter& value);
};
template <>
struct Codec<document_import::WebPublication, void> {
    static document_import::WebPublication decode(const Json& value);
    static Json encode(const document_import::WebPublication& value);
};
}  // namespace quillary::json
