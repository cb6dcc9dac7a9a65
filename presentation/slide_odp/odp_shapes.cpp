#include "base/async/cancellation.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"

namespace quillary::slides {

// Every child of a page is kept as an opaque element with its identity and its source XML
// until the shapes, frames and groups are read.
Element ODPPageParser::parseElement(const MarkupNode& node) {
    checkCancellation();
    std::string identity = elementIdentity(node);
    std::string name(odfAttribute(node, ODFNS::draw, "name").value_or(""));
    Element element(std::move(identity), std::move(name), ElementKind::opaque);
    element.rawXML = node.xmlString();
    return element;
}

}  // namespace quillary::slides
