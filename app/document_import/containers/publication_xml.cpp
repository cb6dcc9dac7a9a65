#include "app/document_import/containers/publication_xml.h"

#include "app/document_import/import/import_failure.h"
#include "app/document_import/white_space.h"

namespace quillary::document_import {

namespace {

std::optional<std::string> optionalString(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Whether `list`, split at spaces with empty pieces dropped, holds `word`.
bool containsWord(std::string_view list, std::string_view word) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t space = list.find(' ', start);
        std::size_t end = space == std::string_view::npos ? list.size() : space;
        if (end > start && list.substr(start, end - start) == word) return true;
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return false;
}

}  // namespace

bool isChapterMediaType(std::string_view mediaType) {
    return mediaType == "application/xhtml+xml" || mediaType == "text/html" || mediaType == "image/svg+xml";
}

std::string_view localName(std::string_view qualifiedName) {
    // The last non-empty piece between colons.
    std::size_t end = qualifiedName.size();
    while (end > 0) {
        std::size_t colon = qualifiedName.rfind(':', end - 1);
        std::size_t start = colon == std::string_view::npos ? 0 : colon + 1;
        if (end > start) return qualifiedName.substr(start, end - start);
        if (colon == std::string_view::npos) break;
        end = colon;
    }
    return qualifiedName;
}

void PublicationXML::startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) {
    const std::string_view local = localName(name);
    element.assign(local);

    if (local == "rootfile" && !rootfile) rootfile = optionalString(attributes.value("full-path"));

    if (local == "item") {
        if (std::optional<std::string_view> properties = attributes.value("properties");
            properties && containsWord(*properties, "cover-image"))
            coverPath = optionalString(attributes.value("href"));
        std::optional<std::string_view> id = attributes.value("id");
        std::optional<std::string_view> href = attributes.value("href");
        if (id && href && isChapterMediaType(attributes.value("media-type").value_or("")))
            manifest.insert_or_assign(std::string(*id), std::string(*href));
    }

    if (local == "itemref") {
        if (std::optional<std::string_view> idref = attributes.value("idref")) {
            spine.emplace_back(*idref);
            spineProperties.insert_or_assign(std::string(*idref), std::string(attributes.value("properties").value_or("")));
        }
    }

    if (local == "meta") {
        metadataProperty = optionalString(attributes.value("property"));
        metadataValue.clear();
        if (attributes.value("name") == "viewport") viewport = optionalString(attributes.value("content"));
    }

    if (local == "svg" && !svgViewBox) {
        svgViewBox = optionalString(attributes.value("viewBox"));
        svgWidth = optionalString(attributes.value("width"));
        svgHeight = optionalString(attributes.value("height"));
    }

    if (local == "spine") rightToLeft = attributes.value("page-progression-direction") == "rtl";
}

void PublicationXML::characters(XMLEventParser&, std::string_view text) {
    if (element == "meta") {
        metadataValue += text;
    } else if (element == "title") {
        title += text;
    } else if (element == "creator") {
        author += text;
    }
}

void PublicationXML::endElement(XMLEventParser&, std::string_view) {
    if (element == "meta" && metadataProperty == "rendition:layout")
        renditionLayout = std::string(trimmedWhiteSpace(metadataValue));
    // Whatever ended: text after a nested element's end is not collected.
    element.clear();
}

PublicationXML parsePublicationXML(ByteView document) {
    PublicationXML collector;
    XMLEventParser parser(document);
    if (!parser.parse(collector)) throw ImportFailure::invalidArchive();
    return collector;
}

}  // namespace quillary::document_import
