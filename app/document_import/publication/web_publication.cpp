#include "app/document_import/publication/web_publication.h"

#include "base/files.h"
#include "base/json.h"

namespace quillary::document_import {

namespace fs = std::filesystem;

fs::path publicationIndexFile(const fs::path& root, const UUID& bookID) {
    return root / "Books" / (bookID.uuidString() + ".index.json");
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

}  // namespace quillary::document_import

namespace quillary::json {

using document_import::WebPublication;

WebPublication::Chapter Codec<WebPublication::Chapter, void>::decode(const Json& value) {
    requireObject(value);
    WebPublication::Chapter chapter;
    chapter.path = required<std::string>(value, "path");
    chapter.title = required<std::string>(value, "title");
    chapter.fixedLayout = optional<catalog::FixedPageLayout>(value, "fixedLayout");
    return chapter;
}

Json Codec<WebPublication::Chapter, void>::encode(const WebPublication::Chapter& value) {
    Json object = Json::object();
    object["path"] = value.path;
    object["title"] = value.title;
    putOptional(object, "fixedLayout", value.fixedLayout);
    return object;
}

WebPublication Codec<WebPublication, void>::decode(const Json& value) {
    requireObject(value);
    WebPublication publication;
    publication.chapters = required<std::vector<WebPublication::Chapter>>(value, "chapters");
    publication.layoutMetadataVersion = optional<std::int64_t>(value, "layoutMetadataVersion");
    return publication;
}

Json Codec<WebPublication, void>::encode(const WebPublication& value) {
    Json object = Json::object();
    object["chapters"] = json::encode(value.chapters);
    putOptional(object, "layoutMetadataVersion", value.layoutMetadataVersion);
    return object;
}

}  // namespace quillary::json
