/*
 * Finds, writes and reads a book's chapter index and turns chapter paths into files. Writing
 * encodes the whole index as JSON and replaces the file; reading takes the bytes back through the
 * same field tables, from which the codecs at the end are built.
 */
#include "app/document_import/publication/web_publication.h"

#include <cerrno>
#include <system_error>

#include "app/common/library_folder/library_folder.h"
#include "base/files.h"
#include "base/json_fields.h"

namespace quillary::document_import {

namespace fs = std::filesystem;

fs::path publicationIndexFile(const fs::path& root, const UUID& bookID) {
    return library_folder::LibraryFolder(root).publicationIndex(bookID);
}

std::string encodedPublication(const WebPublication& publication) {
    return json::writeCompact(json::encode(publication));
}

WebPublication decodedPublication(std::string_view bytes) { return json::decode<WebPublication>(json::parse(bytes)); }

void writePublicationIndex(const fs::path& file, const WebPublication& publication) {
    files::writeFileAtomically(file, asBytes(encodedPublication(publication)));
}

WebPublication readPublicationIndex(const fs::path& file) {
    const Bytes bytes = files::readFile(file);
    return decodedPublication(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

fs::path chapterFile(const fs::path& bookFolder, const std::string& path) {
    const fs::path relative(path);
    // An absolute path must be refused before the join, because appending one would replace the
    // book folder.
    bool inside = !path.empty() && relative.is_relative();
    // Compares whole parts, so "..a/b" passes, while "a/../b" is refused although it would end
    // inside the folder.
    for (const fs::path& part : relative) inside = inside && part != "..";
    if (!inside) throw std::system_error(ENOENT, std::generic_category(), path);
    return bookFolder / relative;
}

}  // namespace quillary::document_import

namespace quillary::json {

using document_import::WebPublication;

// The strings are the keys of stored indexes; renaming a required one makes existing files fail to
// decode.
constexpr auto chapterFields = fields(field::required("path", &WebPublication::Chapter::path),
                                      field::required("title", &WebPublication::Chapter::title),
                                      field::optional("fixedLayout", &WebPublication::Chapter::fixedLayout));
QUILLARY_JSON_FIELD_CODEC(WebPublication::Chapter, chapterFields)

constexpr auto publicationFields =
    fields(field::required("chapters", &WebPublication::chapters),
           field::optional("layoutMetadataVersion", &WebPublication::layoutMetadataVersion));
QUILLARY_JSON_FIELD_CODEC(WebPublication, publicationFields)

}  // namespace quillary::json
