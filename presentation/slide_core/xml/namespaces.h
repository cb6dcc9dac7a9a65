#pragma once

// Namespace URIs of the Office Open XML vocabularies, in their Transitional and Strict forms.

#include <string_view>

namespace quillary::slides::NS {

inline constexpr std::string_view presentationML = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view drawingML = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view officeDocumentRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view strictPresentationML = "http://purl.oclc.org/ooxml/presentationml/main";
inline constexpr std::string_view strictDrawingML = "http://purl.oclc.org/ooxml/drawingml/main";
inline constexpr std::string_view strictOfficeDocumentRelationships =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
inline constexpr std::string_view packageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view contentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view dublinCore = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view coreProperties =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";

// Bound to the prefix "xml" in every document without a declaration.
inline constexpr std::string_view xml = "http://www.w3.org/XML/1998/namespace";

// PresentationML or DrawingML, Transitional or Strict: the namespaces that name-only lookups accept.
constexpr bool isMain(std::string_view uri) {
    return uri == presentationML || uri == strictPresentationML || uri == drawingML || uri == strictDrawingML;
}

}  // namespace quillary::slides::NS
