#pragma once

// Namespace and relationship-type URIs that only the PPTX reader needs, beside the main ones of
// slide_core's NS.

#include <string_view>

namespace quillary::slides::pptx::ns {

inline constexpr std::string_view chart = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view strictChart = "http://purl.oclc.org/ooxml/drawingml/chart";
inline constexpr std::string_view diagram = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
inline constexpr std::string_view strictDiagram = "http://purl.oclc.org/ooxml/drawingml/diagram";
// The saved drawing of a diagram, as Office writes it.
inline constexpr std::string_view diagramDrawing = "http://schemas.microsoft.com/office/drawing/2008/diagram";
// PowerPoint 2010's presentation extensions (transition durations, media).
inline constexpr std::string_view powerPoint2010 = "http://schemas.microsoft.com/office/powerpoint/2010/main";

// Relationship types outside the shortened vocabularies; relationship maps keep them whole.
inline constexpr std::string_view mediaRelationship = "http://schemas.microsoft.com/office/2007/relationships/media";
inline constexpr std::string_view diagramDrawingRelationship =
    "http://schemas.microsoft.com/office/2007/relationships/diagramDrawing";
inline constexpr std::string_view modernCommentsRelationship =
    "http://schemas.microsoft.com/office/2018/10/relationships/comments";

constexpr bool isChart(std::string_view uri) { return uri == chart || uri == strictChart; }
constexpr bool isDiagram(std::string_view uri) { return uri == diagram || uri == strictDiagram; }

}  // namespace quillary::slides::pptx::ns
