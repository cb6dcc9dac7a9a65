// Diagrams as they were last laid out: the references of a diagram frame, the texts and XML of its
// data model and, when one was saved, the shapes of its drawing, read like slide shapes. A diagram
// is never laid out again from its data and layout definition.

#include <string>
#include <utility>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/pptx_namespaces.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"

namespace quillary::slides {

namespace {

// Attached to each warning readDiagram raises, so a caller can group them under one feature.
constexpr const char* kDiagramFeature = "OBJ-001";
// Diagrams whose saved drawings hold further diagrams are read this deep, no deeper.
constexpr int kMaxDiagramNesting = 8;

// Element names that convertDrawingTree moves to PresentationML. Other elements of the drawing
// namespace keep their own namespace. The set is built once, on first use, and its transparent
// comparator lets a string view be looked up without building a string.
const std::set<std::string, std::less<>>& drawingShapeNames() {
    static const std::set<std::string, std::less<>> names{
        "spTree",  "sp",         "grpSp",      "cxnSp", "nvSpPr", "nvGrpSpPr", "nvCxnSpPr", "cNvPr",
        "cNvSpPr", "cNvGrpSpPr", "cNvCxnSpPr", "nvPr",  "spPr",   "grpSpPr",   "txBody",    "style"};
    return names;
}

// The external target is filled in only for an external relationship. The path is copied as it
// stands, so it may be absent.
PartReference diagramReferenceTo(std::string_view id, const Relationship& relationship) {
    return PartReference{std::string(id), relationship.path,
                         relationship.isExternal() ? std::optional<std::string>(relationship.target) : std::nullopt};
}

}  // namespace

// Rewrites the tree from the leaves up without touching the input: each child is converted first,
// then this node is copied only if it is renamed itself or one of its children came back as a
// different node. An untouched subtree is returned as the same pointer, so callers must treat the
// result as partly shared with the parsed tree.
MarkupNodePtr convertDrawingTree(const MarkupNodePtr& node, const std::set<std::string, std::less<>>& names) {
    checkCancellation();
    // Both tests are needed: a DrawingML element may share a local name with the list, and it must
    // keep its namespace.
    const bool renamed = node->namespaceURI() == pptx::ns::diagramDrawing && names.contains(node->name());
    std::vector<MarkupNodePtr> children;
    bool changed = renamed;
    for (const auto& entry : node->content()) {
        // Text is left out of this pass and copied from the original content below, so children
        // holds exactly one entry for each non-text entry.
        if (entry.isText()) continue;
        MarkupNodePtr child = entry.node();
        MarkupNodePtr converted = convertDrawingTree(child, names);
        // This compares pointers, not contents. One rebuilt descendant therefore forces a copy of
        // every ancestor up to the root, since a parent that was kept would still point to the old
        // child.
        changed |= converted != child;
        children.push_back(std::move(converted));
    }
    // A subtree without drawing-namespace shapes stays shared.
    if (!changed) return node;

    MarkupNode::StringPairs attributes;
    MarkupNode::StringPairs attributeNames;
    // Two lists with the same keys, one for the values and one for the names, because the node
    // factory takes them separately.
    for (const auto& attribute : node->attributes()) {
        attributes.emplace_back(attribute.key(), attribute.value());
        attributeNames.emplace_back(attribute.key(), attribute.name());
    }
    MarkupNode::StringPairs namespaces;
    for (const auto& binding : node->namespaces()) namespaces.emplace_back(binding.prefix.view(), binding.uri.view());
    MarkupNodePtr copy;
    if (renamed) {
        // An inherited binding of p to some other URI would clash with the qualified name built
        // below, so it goes before p is bound to PresentationML.
        std::erase_if(namespaces, [](const auto& binding) { return binding.first == "p"; });
        namespaces.emplace_back("p", NS::presentationML);
        copy = MarkupNode::make(node->name(), NS::presentationML, "p:" + std::string(node->name()), attributes,
                                attributeNames, namespaces);
    } else {
        copy = MarkupNode::make(node->name(), node->namespaceURI(), node->qualifiedName(), attributes, attributeNames,
                                namespaces);
    }
    // Walks children in step with the non-text entries. For content of text, A, text, B the first
    // pass stored the converted A and B; here A takes index 0 and B index 1, with both texts put
    // back in their places.
    std::size_t next = 0;
    for (const auto& entry : node->content()) {
        if (entry.isText())
            copy->appendText(entry.text());
        else
            copy->appendChild(std::move(children[next++]));
    }
    return copy;
}

// The spTree of a saved drawing in PresentationML form. Converted once per read; the drawing as
// parsed is not kept.
MarkupNodePtr PPTXReader::drawingTree(std::string_view drawingPart) const {
    auto& drawings = sharedParts_->drawings;
    // A hit skips both parsing and checking. That holds because a tree enters the cache only after
    // the checks below have passed; a malformed drawing throws before it is stored.
    if (auto found = drawings.find(std::string(drawingPart)); found != drawings.end()) return found->second;
    const MarkupNodePtr root = parsePart(drawingPart);
    const MarkupNodePtr tree = root->childNamed("spTree", pptx::ns::diagramDrawing);
    if (root->name() != "drawing" || root->namespaceURI() != pptx::ns::diagramDrawing || !tree)
        throw SlideError::corruptedPackage("不正なdiagram drawing: " + std::string(drawingPart));
    MarkupNodePtr converted = convertDrawingTree(tree, drawingShapeNames());
    drawings.emplace(std::string(drawingPart), converted);
    return converted;
}

// Returns absent when the frame holds no diagram identifiers, which lets the caller treat it as
// something else. Otherwise it resolves the four references, reads the data part's XML and texts,
// and follows the data model's extension to the saved drawing, whose shapes a nested reader reads.
// Broken references and loops throw; a diagram without a usable drawing is still returned, with a
// warning.
std::optional<Diagram> PPTXReader::readDiagram(const MarkupNode* graphicData, const RelationshipMap& relationships,
                                               std::string_view part) const {
    if (!graphicData) return std::nullopt;
    const MarkupNode* identifiers = nullptr;
    for (const auto& entry : graphicData->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (child && child->name() == "relIds" && pptx::ns::isDiagram(child->namespaceURI())) {
            identifiers = child;
            break;
        }
    }
    if (!identifiers) return std::nullopt;
    // The outermost diagram has no chain and so depth 0; each nested reader adds one. With a limit
    // of 8, depths 0 to 7 are read and a diagram met at depth 8 throws.
    const int depth = diagramChain_ ? diagramChain_->depth : 0;
    if (depth >= kMaxDiagramNesting) throw SlideError::limitExceeded("PPTX diagram入れ子");
    // Walks outward over the enclosing diagrams and compares both part paths of each. This reports
    // a loop as a corrupt package at its first repeat instead of letting it run into the nesting
    // limit.
    auto onChain = [&](std::string_view path) {
        for (const DiagramLevel* level = diagramChain_.get(); level; level = level->outer.get())
            if (level->data == path || level->drawing == path) return true;
        return false;
    };

    Diagram diagram;
    const Relationship* dataRelationship = nullptr;
    // An attribute that is not written gives an absent reference, while one that names an unknown
    // relationship or one of the wrong type throws. The out parameter is set only after those
    // checks, so it stays null for a missing reference.
    auto reference = [&](std::string_view attribute, std::string_view type,
                         const Relationship** found = nullptr) -> std::optional<PartReference> {
        const auto id = identifiers->relationshipAttribute(attribute);
        if (!id) return std::nullopt;
        const Relationship* relationship = relationships.find(*id);
        if (!relationship || relationship->type != type)
            throw SlideError::invalidRelationship(std::string(part), "型または参照先が不正: " + std::string(*id));
        if (found) *found = relationship;
        return diagramReferenceTo(*id, *relationship);
    };
    diagram.data = reference("dm", "diagramData", &dataRelationship);
    diagram.layout = reference("lo", "diagramLayout");
    diagram.quickStyle = reference("qs", "diagramQuickStyle");
    diagram.colors = reference("cs", "diagramColors");

    bool drawn = false;
    // A data relationship without a path is not read. The diagram then keeps its references only
    // and ends at the warning below.
    if (dataRelationship && dataRelationship->path) {
        const std::string dataPart = *dataRelationship->path;
        // The part holding the frame is not on the chain, so it is compared separately. These
        // checks come before the data is parsed.
        if (dataPart == part) throw SlideError::corruptedPackage("循環したdiagram参照");
        if (onChain(dataPart)) throw SlideError::corruptedPackage("循環したdiagram drawing参照");
        chargeSharedPart(dataPart);
        const MarkupNodePtr data = parseSharedPart(dataPart);
        if (data->name() != "dataModel" || !pptx::ns::isDiagram(data->namespaceURI()))
            throw SlideError::corruptedPackage("不正なdiagram data: " + dataPart);
        diagram.dataXML = data->xmlString();
        // One entry for each t element, so a paragraph split into several runs gives several
        // texts, not one joined string.
        for (const MarkupNodePtr& run : data->descendantsNamed("t")) diagram.dataTexts.push_back(run->textContent());
        const auto dataRelationships = this->relationships(dataPart);

        // With several extensions there is no telling which drawing belongs to the diagram, so
        // none is used. The closing warning then follows this one, because drawn stays false.
        const auto extensions = data->descendantsNamed("dataModelExt", pptx::ns::diagramDrawing);
        if (extensions.size() > 1) {
            warn(SlideWarning::Code::unsupportedContent, dataPart, "dataModel",
                 "複数のdiagram drawing参照を解決できません", FeatureID(kDiagramFeature));
        } else if (extensions.size() == 1) {
            auto drawingID = extensions.front()->attribute("relId");
            if (!drawingID) drawingID = extensions.front()->relationshipAttribute("id");
            if (drawingID && !drawingID->empty()) {
                // Office keeps the drawing's relationship on the part holding the frame, beside the
                // diagram's other four; a data part may hold it too.
                const Relationship* drawingRelationship = relationships.find(*drawingID);
                if (!drawingRelationship || drawingRelationship->type != pptx::ns::diagramDrawingRelationship)
                    drawingRelationship = dataRelationships->find(*drawingID);
                if (!drawingRelationship)
                    throw SlideError::invalidRelationship(dataPart, "型または参照先が不正: " + std::string(*drawingID));
                diagram.drawing = diagramReferenceTo(*drawingID, *drawingRelationship);
                // The reference is kept in the diagram, but nothing is fetched and drawn stays
                // false.
                if (drawingRelationship->isExternal()) {
                    warn(SlideWarning::Code::unsupportedContent, dataPart, "dataModelExt",
                         "外部diagram drawingを取得しません", FeatureID(kDiagramFeature));
                } else {
                    const std::string drawingPart = *drawingRelationship->path;
                    // The chain holds only the enclosing levels. This diagram's own data part and
                    // the part with its frame are not on it yet and need their own comparisons.
                    if (drawingPart == dataPart || drawingPart == part || onChain(drawingPart))
                        throw SlideError::corruptedPackage("循環したdiagram drawing参照");
                    // Charged for each diagram that uses the drawing, even when drawingTree then
                    // answers from its cache.
                    chargeSharedPart(drawingPart);
                    const MarkupNodePtr tree = drawingTree(drawingPart);
                    // The tree's own group transform gives two rectangles: where the drawing sits,
                    // and the coordinate space its shapes are written in. A child space twice as
                    // wide as the frame means shapes are drawn at half their written width.
                    const MarkupNodePtr groupProperties = tree->childNamed("grpSpPr");
                    const MarkupNodePtr transform = groupProperties ? groupProperties->childNamed("xfrm") : nullptr;
                    diagram.drawingFrame = readTransformRect(transform.get(), "off", "ext");
                    diagram.drawingChildFrame = readTransformRect(transform.get(), "chOff", "chExt");

                    // A copy of this reader, so the longer chain and the changed id setting end
                    // with it and do not affect the remaining shapes of the outer part.
                    PPTXReader nested(*this);
                    nested.diagramChain_ = std::make_shared<const DiagramLevel>(
                        DiagramLevel{diagramChain_, dataPart, drawingPart, depth + 1});
                    nested.generatesElementIDs_ = true;
                    // A fresh set keeps the drawing's element ids apart from those of the slide
                    // around it.
                    ElementIDSet elementIDs;
                    // Relationship ids inside the drawing are looked up in the drawing part's own
                    // relationships, not in those of the data part or the slide.
                    diagram.elements = nested.readShapeTree(*tree, *this->relationships(drawingPart), drawingPart,
                                                            std::nullopt, elementIDs);
                    drawn = true;
                }
            }
        }
    }
    // Reached with drawn unset when the data has no path, the extension is missing, repeated or
    // without an id, or the drawing is external.
    if (!drawn)
        warn(SlideWarning::Code::unsupportedContent, part, "relIds",
             "保存済みdiagram drawingがありません。データ文字を保持し、自動配置はしません", FeatureID(kDiagramFeature));
    return diagram;
}

}  // namespace quillary::slides
