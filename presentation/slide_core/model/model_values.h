#pragma once

// The small values every part of the presentation model uses. Lengths are points, angles
// degrees; an absent optional means the source did not state the value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "presentation/slide_core/model/model_codec.h"

namespace quillary::slides {

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

// x and y are the top-left corner (DrawingML "off"); width and height the extent ("ext").
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// Inner margins of a text body or a table cell.
struct Insets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    friend bool operator==(const Insets&, const Insets&) = default;
};

// One part of a package as the package directory lists it.
struct PackagePart {
    std::string path;
    std::optional<std::string> contentType;  // absent when the package declares none
    std::int64_t compressedSize = 0;
    std::int64_t expandedSize = 0;

    friend bool operator==(const PackagePart&, const PackagePart&) = default;
};

// A relationship-based reference from model content to a part. An id that the part's
// relationships do not hold keeps the id with both other fields absent.
struct PartReference {
    std::string relationshipID;
    std::optional<std::string> path;            // internal and resolved
    std::optional<std::string> externalTarget;  // external, as written; never fetched

    friend bool operator==(const PartReference&, const PartReference&) = default;
};

// Markup kept without interpretation, with the references inside it so a save keeps their targets.
struct NativeFeatureDescriptor {
    std::string part;
    std::string name;          // local name
    std::string namespaceURI;  // JSON key "namespace"
    std::string xml;
    std::vector<PartReference> references;

    friend bool operator==(const NativeFeatureDescriptor&, const NativeFeatureDescriptor&) = default;
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(Size)
QUILLARY_SLIDES_CODEC(Rect)
QUILLARY_SLIDES_CODEC(Insets)
QUILLARY_SLIDES_CODEC(PackagePart)
QUILLARY_SLIDES_CODEC(PartReference)
QUILLARY_SLIDES_CODEC(NativeFeatureDescriptor)
}  // namespace quillary::json
