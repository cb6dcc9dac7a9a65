// The package's core properties brought in line with the presentation's metadata, and the test
// that drops the main part's relationships to removed slides.

#include <array>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

struct CorePropertyField {
    std::optional<std::string> Metadata::* field;
    std::string_view name;
    std::string_view namespaceURI;
};

// The order in which the properties are handled; new elements are appended in this order.
constexpr std::array<CorePropertyField, 5> kCorePropertyFields{{
    {&Metadata::title, "title", NS::dublinCore},
    {&Metadata::subject, "subject", NS::dublinCore},
    {&Metadata::creator, "creator", NS::dublinCore},
    {&Metadata::description, "description", NS::dublinCore},
    {&Metadata::keywords, "keywords", NS::coreProperties},
}};

void applyCoreProperty(MarkupNode& root, const CorePropertyField& property, const std::optional<std::string>& value,
                       std::string_view partName) {
    MarkupNodePtr found;
    for (const MarkupNodePtr& child : root.childElements()) {
        if (child->name() == property.name && child->namespaceURI() == property.namespaceURI) {
            found = child;
            break;
        }
    }
    if (found) {
        if (value) {
            // Attributes stay; whatever the element held becomes the one text.
            found->content().clear();
            found->appendText(*value);
        } else {
            const MarkupNode* target = found.get();
            root.content().eraseIf(
                [target](const MarkupNode::Content& entry) { return entry.nodePointer() == target; });
        }
        return;
    }
    if (!value) return;
    std::string xml = "<tv:";
    xml += property.name;
    xml += " xmlns:tv=\"";
    xml += property.namespaceURI;
    xml += "\">";
    xml += xmlEscaped(*value);
    xml += "</tv:";
    xml += property.name;
    xml += '>';
    root.appendChild(MarkupNode::parse(asBytes(xml), partName, PackageLimits::standard()));
}

}  // namespace

void PPTXWriter::updateCoreProperties(const Preservation& source) {
    const OPCPackage package(source.data, source.limits);
    const auto relationships = package.relationships("");
    // Of several core-properties relationships, the one with the smallest id counts, so the
    // choice does not hang on the order the package happens to list them in.
    const Relationship* chosen = nullptr;
    for (const Relationship& relationship : *relationships) {
        if (relationship.type != "core-properties") continue;
        if (!chosen || relationship.id < chosen->id) chosen = &relationship;
    }

    if (chosen && chosen->path) {
        const std::string& path = *chosen->path;
        MarkupNodePtr root = loadPart(path);
        for (const CorePropertyField& property : kCorePropertyFields)
            applyCoreProperty(*root, property, presentation_.metadata.*property.field, path);
        storePart(path, root->xmlString());
        return;
    }

    const std::string path = uniquePartName("docProps", "xml");
    storePart(path, corePropertiesXML(presentation_.metadata), PPTXContentType::coreProperties);
    MarkupNodePtr packageRelationships = relationshipsNode("");
    std::string type(NS::packageRelationships);
    type += "/metadata/core-properties";
    ensureRelationship(*packageRelationships, type, "/" + path, false, false);
    storePart(relationshipsPath(""), packageRelationships->xmlString());
}

bool PPTXWriter::isRelationshipToRemovedSlide(const MarkupNode::Content& entry, const Preservation& source,
                                              const IDSet& removedParts) {
    const MarkupNode* node = entry.nodePointer();
    if (!node) return false;
    const auto target = node->attribute("Target");
    const auto type = node->attribute("Type");
    if (!target || !type || !type->ends_with("/slide")) return false;
    try {
        return removedParts.contains(resolveRelationshipTarget(*target, source.mainPart));
    } catch (const SlideError&) {
        return false;
    }
}

}  // namespace quillary::slides
