#pragma once

// Namespace URIs of the OpenDocument vocabularies. ODF elements and attributes are matched by
// namespace URI and local name; the prefixes a file chooses do not matter.

#include <string>
#include <string_view>

namespace quillary::slides::ODFNS {

inline constexpr std::string_view office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view manifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
inline constexpr std::string_view style = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view draw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view presentation = "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0";
inline constexpr std::string_view text = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view table = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view svg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
inline constexpr std::string_view fo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view xlink = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view dc = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view xml = "http://www.w3.org/XML/1998/namespace";

// The attribute key of the XML reader: namespace URI, "|", local name.
inline std::string key(std::string_view namespaceURI, std::string_view localName) {
    std::string result;
    result.reserve(namespaceURI.size() + 1 + localName.size());
    result.append(namespaceURI);
    result.push_back('|');
    result.append(localName);
    return result;
}

}  // namespace quillary::slides::ODFNS
