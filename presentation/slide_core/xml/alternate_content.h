#pragma once

// Markup compatibility's alternate content (mc:AlternateContent): a writer offers branches
// (mc:Choice, each requiring the namespaces its Requires prefixes name, then one mc:Fallback),
// and a reader takes the first Choice whose namespaces it interprets, else the Fallback. The
// readers of shape trees interpret PresentationML, DrawingML and the officeDocument relationships
// only; what Office puts in a Choice (ink, equations, 3-D models, newer media) needs more, so in
// practice the Fallback is drawn, which every such writer provides for readers like this one.

#include <optional>
#include <string_view>

#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::slides {

inline constexpr std::string_view markupCompatibilityNamespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

constexpr bool isInterpretedByShapeReaders(std::string_view uri) {
    return NS::isMain(uri) || uri == NS::officeDocumentRelationships || uri == NS::strictOfficeDocumentRelationships;
}

// Whether a Choice of that Requires text (prefixes separated by white space) can be taken;
// `namespaceOf(prefix)` answers the URI bound in the Choice's scope, or nothing. A Choice that
// requires nothing, or a prefix that is not bound, is not taken.
template <class NamespaceOf>
bool isInterpretedChoice(std::string_view required, NamespaceOf&& namespaceOf) {
    bool any = false;
    std::size_t start = 0;
    while (start < required.size()) {
        const std::size_t end = required.find_first_of(" \t\r\n", start);
        const std::string_view prefix = required.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? required.size() : end + 1;
        if (prefix.empty()) continue;
        const std::optional<std::string_view> uri = namespaceOf(prefix);
        if (!uri || !isInterpretedByShapeReaders(*uri)) return false;
        any = true;
    }
    return any;
}

}  // namespace quillary::slides
