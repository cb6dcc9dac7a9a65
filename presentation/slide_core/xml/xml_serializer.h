#pragma once

// Writing element trees as XML text (MarkupNode::xmlString, xmlEscaped and xmlAttributeEscaped
// are declared with the tree).

#include <string>

#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides {

// Appends what node.xmlString() returns, for writers that assemble a larger text.
void appendXML(std::string& out, const MarkupNode& node);

}  // namespace quillary::slides
