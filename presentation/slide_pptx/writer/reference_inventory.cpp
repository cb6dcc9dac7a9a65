/*
 * Builds a graph of what refers to what inside a presentation package, then uses such records to
 * refuse deleting elements that something else still needs. inventoryReferences opens the package,
 * lists slide and element identities, and visits the parts in path order: relationship parts
 * become one record per relationship, XML parts go through PartWalk, and the rest are listed as
 * uninspected. While walking, each node carries the id of the slide element that encloses it,
 * taken from a position map built before the walk. Markup that is not understood is recorded as
 * unknown instead of being dropped. checkDeletedElementReferences depends on that, because it
 * treats an unknown as a reason to refuse.
 */
#include "presentation/slide_pptx/writer/reference_inventory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::slides {

namespace {

constexpr std::string_view kP14Namespace = "http://schemas.microsoft.com/office/powerpoint/2010/main";
constexpr std::string_view kChartNamespace = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kStrictChartNamespace = "http://purl.oclc.org/ooxml/drawingml/chart";
// Attribute keys carry their namespace as "uri|local". The trailing bar makes a prefix test match
// the whole URI: "...relationships|embed" matches, while a longer URI that merely begins the same
// way does not.
constexpr std::string_view kTransitionalRelationshipsKey =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships|";
constexpr std::string_view kStrictRelationshipsKey = "http://purl.oclc.org/ooxml/officeDocument/relationships|";
constexpr std::string_view kXMLNamespaceKey = "http://www.w3.org/XML/1998/namespace|";

// Elements in these namespaces count as understood, so only their reference-like attributes are
// questioned. Adding a URI therefore relaxes the deletion check for everything in that namespace.
// The p14 namespace is left out on purpose of the lookup: its elements pass only through the two
// narrow p14 tests below. The array size must equal the number of entries, because a larger size
// would pad with empty views and make elements without a namespace count as understood.
constexpr std::array<std::string_view, 14> kKnownReferenceNamespaces = {
    NS::presentationML,
    NS::strictPresentationML,
    NS::drawingML,
    NS::strictDrawingML,
    NS::coreProperties,
    NS::dublinCore,
    NS::contentTypes,
    NS::packageRelationships,
    "http://purl.org/dc/terms/",
    "http://www.w3.org/2001/XMLSchema-instance",
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
    "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes",
    kChartNamespace,
    kStrictChartNamespace,
};

// Compared exactly with Relationship::type, so the entries are short names such as "image" and a
// full type URI would not match. A type not listed here still yields a record, but one marked
// unknown.
constexpr std::array<std::string_view, 22> kKnownRelationshipTypes = {
    "officeDocument",
    "core-properties",
    "extended-properties",
    "custom-properties",
    "slide",
    "slideLayout",
    "slideMaster",
    "notesSlide",
    "notesMaster",
    "theme",
    "image",
    "hyperlink",
    "chart",
    "package",
    "audio",
    "video",
    "media",
    "tableStyles",
    "presProps",
    "viewProps",
    "vbaProject",
    "handoutMaster",
};

template <std::size_t N>
bool isListedName(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isChartNamespace(std::string_view uri) { return uri == kChartNamespace || uri == kStrictChartNamespace; }
bool isPresentationMLNamespace(std::string_view uri) {
    return uri == NS::presentationML || uri == NS::strictPresentationML;
}
bool isDrawingMLNamespace(std::string_view uri) { return uri == NS::drawingML || uri == NS::strictDrawingML; }

// The lists are kept apart by namespace, so a name counts only in its own vocabulary: "blip" is
// accepted in DrawingML but not in PresentationML. Transitional and strict URIs are treated alike.
bool isKnownRelationshipHolder(const MarkupNode& node) {
    static constexpr std::array<std::string_view, 6> presentation = {"sldId",       "sldMasterId",     "notesMasterId",
                                                                     "sldLayoutId", "handoutMasterId", "snd"};
    static constexpr std::array<std::string_view, 5> drawing = {"blip", "hlinkClick", "hlinkHover", "audioFile",
                                                                "videoFile"};
    static constexpr std::array<std::string_view, 2> chart = {"chart", "externalData"};
    const std::string_view uri = node.namespaceURI();
    if (isPresentationMLNamespace(uri)) return isListedName(presentation, node.name());
    if (isDrawingMLNamespace(uri)) return isListedName(drawing, node.name());
    if (isChartNamespace(uri)) return isListedName(chart, node.name());
    return false;
}

bool isTimingTarget(const MarkupNode& node) {
    static constexpr std::array<std::string_view, 5> names = {"spTgt", "bldP", "bldDgm", "bldOleChart", "bldGraphic"};
    return isPresentationMLNamespace(node.namespaceURI()) && isListedName(names, node.name());
}

bool isConnection(const MarkupNode& node) {
    return isDrawingMLNamespace(node.namespaceURI()) && (node.name() == "stCxn" || node.name() == "endCxn");
}

// "id" on these elements defines an identifier; it names nothing.
bool isIdentityDefining(const MarkupNode& node, std::string_view key) {
    static constexpr std::array<std::string_view, 5> presentation = {"cNvPr", "cTn", "sldId", "sldMasterId",
                                                                     "sldLayoutId"};
    if (key != "id") return false;
    if (isPresentationMLNamespace(node.namespaceURI())) return isListedName(presentation, node.name());
    return isDrawingMLNamespace(node.namespaceURI()) && node.name() == "fld";
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// Judges by spelling alone and is case-sensitive. "grpId" and "uniqueID" match by suffix, while
// "idx" and "grid" do not. A false match costs an extra unknown record, which can make a deletion
// be refused.
bool mayBeReference(std::string_view key) {
    return key == "spid" || key == "target" || key == "id" || key == "ref" || endsWith(key, "Id") ||
           endsWith(key, "ID") || endsWith(key, "Ref") || endsWith(key, "Reference");
}

// A p14 leaf: no element children and the one attribute "val".
std::optional<std::string_view> p14LeafValue(const MarkupNode& node) {
    if (node.namespaceURI() != kP14Namespace) return std::nullopt;
    const auto attributes = node.attributes();
    if (attributes.size() != 1 || attributes[0].key() != "val") return std::nullopt;
    for (const auto& entry : node.content())
        if (entry.isNode()) return std::nullopt;
    return attributes[0].value();
}

// One step of a location path, such as "{uri}sp[2]" for the second sp of that namespace under its
// parent. Ordinals start at 1.
std::string elementStep(const MarkupNode& node, std::size_t ordinal) {
    std::string step = "{";
    step += node.namespaceURI();
    step += '}';
    step += node.name();
    step += '[';
    step += std::to_string(ordinal);
    step += ']';
    return step;
}

// Relationship parts are read through the package and not walked as XML, so their path is composed
// here in the same style as elementStep. It picks the entry by its Id instead of by ordinal,
// giving "...Relationship[@Id=rId3]" for rId3.
std::string relationshipLocator(std::string_view id) {
    std::string path = "{";
    path += NS::packageRelationships;
    path += "}Relationships[1]/{";
    path += NS::packageRelationships;
    path += "}Relationship[@Id=";
    path += id;
    path += ']';
    return path;
}

using Owners = std::map<std::string, std::string, std::less<>>;  // part → slide id
using Positions = std::unordered_map<const MarkupNode*, std::string>;

// The shape tree's element children, as the reader takes them.
std::vector<const MarkupNode*> elementNodes(const MarkupNode& container) {
    std::vector<const MarkupNode*> nodes;
    for (const auto& entry : container.content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        if (child->isPresentationML() && (child->name() == "nvGrpSpPr" || child->name() == "grpSpPr")) continue;
        nodes.push_back(child);
    }
    return nodes;
}

// Pairs markup nodes with parsed elements level by level, descending into groups. A tree holding
// nvGrpSpPr, grpSpPr, sp and pic leaves two nodes and so needs exactly two elements. A differing
// count throws, since a shifted pairing would credit references to the wrong element. The keys are
// node addresses, so the parsed tree must outlive the map. Visiting order does not matter because
// results go into a map.
void mapElementPositions(const MarkupNode& tree, const std::vector<Element>& elements, Positions& positions) {
    struct Level {
        const MarkupNode* node;
        const std::vector<Element>* elements;
    };
    std::vector<Level> pending{{&tree, &elements}};
    while (!pending.empty()) {
        const Level level = pending.back();
        pending.pop_back();
        const std::vector<const MarkupNode*> nodes = elementNodes(*level.node);
        if (nodes.size() != level.elements->size()) throw SlideError::unsafeEdit("原本要素の位置対応が不明です");
        for (std::size_t index = 0; index < nodes.size(); ++index) {
            const Element& element = (*level.elements)[index];
            positions[nodes[index]] = element.id;
            if (element.kind == ElementKind::group) pending.push_back({nodes[index], &element.children});
        }
    }
}

// Records an element and its descendants with parents first: a group g holding a and b gives g, a,
// b. Children are pushed in reverse so that the first is popped first. The last field keeps the id
// only if it reads as an unsigned 32-bit number, so "7" is kept and "group-7" becomes nullopt.
void appendIdentities(const Element& element, const std::string& slideID, const std::string& part,
                      std::vector<SourceIdentity>& identities) {
    std::vector<const Element*> pending{&element};
    while (!pending.empty()) {
        const Element* current = pending.back();
        pending.pop_back();
        identities.push_back(SourceIdentity{
            slideID, current->id, part, readsAsUnsigned32(current->id) ? std::optional(current->id) : std::nullopt});
        for (auto child = current->children.rbegin(); child != current->children.rend(); ++child)
            pending.push_back(&*child);
    }
}

// Walks one part and appends to the shared graph. It keeps references to the part name,
// relationships and positions, so these must outlive it. The name itself lives in graph.parts,
// which must not change during the walk; only references and unresolvedScopes grow.
class PartWalk {
public:
    PartWalk(PackageGraph& graph, const std::string& part, std::optional<std::string> owner,
             const RelationshipMap& relationships, const Positions& positions)
        : graph_(graph), part_(part), owner_(std::move(owner)), relationships_(relationships), positions_(positions) {}

    // Visits nodes in document order with an explicit stack, so deep nesting does not consume the
    // call stack. A node found in positions_ sets the current element id and its descendants
    // inherit it until a nested element replaces it. Nodes outside any mapped element keep
    // nullopt.
    void walk(const MarkupNode& root) {
        struct Pending {
            const MarkupNode* node;
            std::string path;
            std::optional<std::string> elementID;
        };
        std::vector<Pending> pending;
        pending.push_back({&root, elementStep(root, 1), std::nullopt});
        std::vector<Pending> children;
        std::map<std::pair<std::string_view, std::string_view>, std::size_t> ordinals;
        while (!pending.empty()) {
            // Moved out before the pop because the pushes at the end of the loop may reallocate
            // the vector while path and elementID are still needed.
            Pending current = std::move(pending.back());
            pending.pop_back();
            checkCancellation();
            const auto position = positions_.find(current.node);
            if (position != positions_.end()) current.elementID = position->second;
            collect(*current.node, current.path, current.elementID);

            children.clear();
            ordinals.clear();
            for (const auto& entry : current.node->content()) {
                const MarkupNode* child = entry.nodePointer();
                if (!child) continue;
                // Counts siblings by namespace and name together, so sp, pic, sp become sp[1],
                // pic[1], sp[2]. Counting needs forward order while the stack needs reverse order,
                // hence the separate children list.
                const std::size_t ordinal = ++ordinals[{child->namespaceURI(), child->name()}];
                children.push_back({child, current.path + "/" + elementStep(*child, ordinal), current.elementID});
            }
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                pending.push_back(std::move(*child));
        }
    }

private:
    ReferenceLocation location(const std::string& path, std::optional<std::string> attribute,
                               const std::optional<std::string>& elementID) const {
        return ReferenceLocation{part_, path, std::move(attribute), owner_, elementID};
    }

    void append(PackageReference::Kind kind, PackageReference::Knowledge knowledge, ReferenceLocation where,
                std::string_view value, std::optional<std::string> type, std::optional<std::string> target,
                std::optional<std::string> targetElement, bool external) {
        PackageReference reference;
        reference.kind = kind;
        reference.knowledge = knowledge;
        reference.sourcePart = where.part;
        reference.location = std::move(where);
        reference.value = std::string(value);
        reference.relationshipType = std::move(type);
        reference.targetPart = std::move(target);
        reference.targetElementID = std::move(targetElement);
        reference.isExternal = external;
        graph_.references.push_back(std::move(reference));
    }

    // Turns one node into records. The order of the branches matters: relationship attributes are
    // resolved first, even on elements that are not understood, then shape ids in timing and
    // connections, and only then the fallbacks for unknown attributes. An attribute that reaches
    // no branch is taken to name nothing.
    void collect(const MarkupNode& node, const std::string& path, const std::optional<std::string>& elementID) {
        using Kind = PackageReference::Kind;
        using Knowledge = PackageReference::Knowledge;
        const bool understood = isKnownReferenceNamespace(node.namespaceURI()) || isP14IdentifierElement(node) ||
                                isP14ImageSettingElement(node);
        if (!understood) graph_.unresolvedScopes.push_back(location(path, std::nullopt, elementID));

        std::vector<std::pair<std::string_view, std::string_view>> attributes;
        attributes.reserve(node.attributes().size());
        for (const auto& attribute : node.attributes()) attributes.emplace_back(attribute.key(), attribute.value());
        // Sorting by key makes the order of the records independent of how the attributes were
        // written in the source.
        std::sort(attributes.begin(), attributes.end());

        for (const auto& [key, value] : attributes) {
            if (key.starts_with(kTransitionalRelationshipsKey) || key.starts_with(kStrictRelationshipsKey)) {
                const Relationship* relationship = relationships_.find(value);
                if (!relationship)
                    throw SlideError::invalidRelationship(part_, "XML属性の参照がありません: " + std::string(value));
                // Both sides must be recognised. An "image" relationship on a DrawingML blip is
                // known; the same relationship on an unlisted element, or an unlisted type on
                // blip, is unknown. A value with no matching relationship has already thrown.
                const bool known = isKnownRelationshipHolder(node) && isKnownRelationshipType(relationship->type);
                append(Kind::relationshipAttribute, known ? Knowledge::known : Knowledge::unknown,
                       location(path, std::string(key), elementID), value, relationship->type, relationship->path,
                       std::nullopt, relationship->isExternal());
            } else if (key == "spid" && isTimingTarget(node)) {
                // The target part is this same part, because the value is looked up as a shape id
                // within it. The id is kept as text, so it is later compared as a string with the
                // deleted ids.
                append(Kind::timing, Knowledge::known, location(path, std::string(key), elementID), value, std::nullopt,
                       part_, std::string(value), false);
            } else if (key == "id" && isConnection(node)) {
                append(Kind::connector, Knowledge::known, location(path, std::string(key), elementID), value,
                       std::nullopt, part_, std::string(value), false);
            } else if (!understood) {
                // The element's own scope is recorded already.
                append(Kind::unknown, Knowledge::unknown, location(path, std::string(key), elementID), value,
                       std::nullopt, std::nullopt, std::nullopt, false);
            } else if (isUnresolvedAttribute(node, key)) {
                append(Kind::unknown, Knowledge::unknown, location(path, std::string(key), elementID), value,
                       std::nullopt, std::nullopt, std::nullopt, false);
                graph_.unresolvedScopes.push_back(location(path, std::string(key), elementID));
            }
        }
    }

    // A namespaced key is unresolved when its namespace is neither listed nor the XML one,
    // whatever its local name; xml:lang therefore passes. The other keys are judged by
    // mayBeReference. For example, on bldP "spid" has already become a timing record, while
    // "grpId" arrives here and is unresolved.
    static bool isUnresolvedAttribute(const MarkupNode& node, std::string_view key) {
        const std::size_t bar = key.find('|');
        if (bar != std::string_view::npos && !isKnownReferenceNamespace(key.substr(0, bar)) &&
            !key.starts_with(kXMLNamespaceKey))
            return true;
        return mayBeReference(key) && !isIdentityDefining(node, key);
    }

    PackageGraph& graph_;
    const std::string& part_;
    const std::optional<std::string> owner_;
    const RelationshipMap& relationships_;
    const Positions& positions_;
};

// The content type is consulted when the name does not end in ".xml", so an SVG image with type
// "image/svg+xml" is parsed and walked too. Both tests are case-sensitive.
bool isInspectedXML(std::string_view name, const std::optional<std::string>& contentType) {
    if (name.ends_with(".xml")) return true;
    return contentType && (contentType->ends_with("+xml") || *contentType == "application/xml");
}

}  // namespace

// Maps a relationship part to the part it belongs to: "ppt/slides/_rels/slide1.xml.rels" gives
// "ppt/slides/slide1.xml". An empty string means the package itself, whereas nullopt means the
// name is not a relationship part, so callers must test the optional and not the string. Empty
// segments from doubled or leading slashes are skipped.
std::optional<std::string> relationshipsSourcePart(std::string_view name) {
    if (name == "_rels/.rels") return std::string();
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (end > start) segments.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    if (segments.size() < 2 || segments[segments.size() - 2] != "_rels" || !segments.back().ends_with(".rels"))
        return std::nullopt;
    std::string source;
    for (std::size_t index = 0; index + 2 < segments.size(); ++index) {
        source += segments[index];
        source += '/';
    }
    const std::string_view last = segments.back();
    source += last.substr(0, last.size() - 5);
    return source;
}

// Accepts an optional sign and leading zeros: "+7", "007" and "-0" pass, while "", "+", "-1" and "
// 7" fail.
bool readsAsUnsigned32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        // Checking after each digit keeps the 64-bit value from overflowing however long the text
        // is. For "4294967296" the last step gives 429496729 * 10 + 6, one above the limit, and
        // fails.
        if (value > 4'294'967'295ULL) return false;
    }
    return !negative || value == 0;
}

bool isKnownReferenceNamespace(std::string_view uri) { return isListedName(kKnownReferenceNamespaces, uri); }

bool isKnownRelationshipType(std::string_view type) { return isListedName(kKnownRelationshipTypes, type); }

// Accepts the element only in its exact expected form. With an extra attribute, a child element or
// a non-numeric value it is no longer understood, and collect records it as an unresolved scope.
// The namespace is checked inside p14LeafValue.
bool isP14IdentifierElement(const MarkupNode& node) {
    if (node.name() != "creationId" && node.name() != "modId") return false;
    const auto value = p14LeafValue(node);
    return value && readsAsUnsigned32(*value);
}

bool isP14ImageSettingElement(const MarkupNode& node) {
    if (node.name() != "defaultImageDpi" && node.name() != "discardImageEditData") return false;
    const auto value = p14LeafValue(node);
    if (!value) return false;
    if (node.name() == "defaultImageDpi") return readsAsUnsigned32(*value);
    return *value == "0" || *value == "1" || *value == "false" || *value == "true";
}

// The identities come from the parsed slides, the references from the package bytes. References
// are appended in part path order, then by relationship id or document order, so the same input
// gives the same sequence.
PackageGraph inventoryReferences(const Preservation& source) {
    const OPCPackage package(source.data, source.limits);

    Owners slideOwners;
    Owners notesOwners;
    // The maps are turned round to look up a slide id by part. If two ids named the same part,
    // emplace would keep the first. ownerOf tries slides before notes, and a part such as a theme
    // has no owner.
    for (const auto& [slideID, part] : source.slidePaths) slideOwners.emplace(part, slideID);
    for (const auto& [slideID, part] : source.notesPaths) notesOwners.emplace(part, slideID);
    const auto ownerOf = [&](std::string_view part) -> std::optional<std::string> {
        if (const auto found = slideOwners.find(part); found != slideOwners.end()) return found->second;
        if (const auto found = notesOwners.find(part); found != notesOwners.end()) return found->second;
        return std::nullopt;
    };

    PackageGraph graph;
    graph.parts = package.packageParts();
    for (const Slide& slide : source.originalSlides) {
        const auto path = source.slidePaths.find(slide.id);
        if (path == source.slidePaths.end()) continue;
        graph.identities.push_back(SourceIdentity{slide.id, std::nullopt, path->second, slide.id});
        for (const Element& element : slide.elements)
            appendIdentities(element, slide.id, path->second, graph.identities);
    }

    // Sorts pointers so that graph.parts keeps the package's own order. They point into that
    // vector, so it must not grow or be reordered before the loop ends.
    std::vector<const PackagePart*> sorted;
    sorted.reserve(graph.parts.size());
    for (const PackagePart& part : graph.parts) sorted.push_back(&part);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PackagePart* a, const PackagePart* b) { return a->path < b->path; });

    for (const PackagePart* entry : sorted) {
        checkCancellation();
        const std::string& name = entry->path;
        // Must come before the XML test, because relationship parts have a content type ending in
        // "+xml" and would otherwise be walked as ordinary markup. Here sourcePart is the owning
        // part, while the location names the relationship part itself.
        if (const auto owner = relationshipsSourcePart(name)) {
            const auto relationships = package.relationships(*owner);
            std::vector<const Relationship*> ordered;
            for (const Relationship& relationship : *relationships) ordered.push_back(&relationship);
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const Relationship* a, const Relationship* b) { return a->id < b->id; });
            const std::optional<std::string> slide = ownerOf(*owner);
            for (const Relationship* relationship : ordered) {
                PackageReference reference;
                reference.kind = PackageReference::Kind::relationship;
                reference.knowledge = isKnownRelationshipType(relationship->type)
                                          ? PackageReference::Knowledge::known
                                          : PackageReference::Knowledge::unknown;
                reference.sourcePart = *owner;
                reference.location =
                    ReferenceLocation{name, relationshipLocator(relationship->id), "Target", slide, std::nullopt};
                reference.value = relationship->target;
                reference.relationshipType = relationship->type;
                reference.targetPart = relationship->path;
                reference.isExternal = relationship->isExternal();
                graph.references.push_back(std::move(reference));
            }
        } else if (isInspectedXML(name, package.contentType(name))) {
            const MarkupNodePtr root = MarkupNode::parse(package.archive().readPart(name), name, source.limits);
            const auto relationships = package.relationships(name);
            Positions positions;
            // Only slide parts get positions. References found in notes, layouts or other parts
            // carry no element id, and the deletion check counts those as coming from something
            // that survives. The same holds if the slide has no cSld or spTree.
            if (const auto slideID = slideOwners.find(name); slideID != slideOwners.end()) {
                const auto slide =
                    std::find_if(source.originalSlides.begin(), source.originalSlides.end(),
                                 [&](const Slide& candidate) { return candidate.id == slideID->second; });
                const MarkupNodePtr common = root->childNamed("cSld");
                const MarkupNodePtr tree = common ? common->childNamed("spTree") : MarkupNodePtr();
                if (slide != source.originalSlides.end() && tree)
                    mapElementPositions(*tree, slide->elements, positions);
            }
            PartWalk(graph, name, ownerOf(name), *relationships, positions).walk(*root);
        } else {
            graph.uninspectedParts.push_back(name);
        }
    }
    return graph;
}

// A presentation without stored source yields an empty graph, even when the format differs,
// because storage is tested first. With storage, a format other than the source format throws.
PackageGraph inventoryReferences(const Presentation& presentation, PresentationFormat format) {
    if (!presentation.storage) return PackageGraph{};
    if (presentation.sourceFormat != format) throw SlideError::unknownFormat();
    return inventoryReferences(*presentation.storage);
}

// Throws unless the listed elements can be removed from slidePart without leaving a reference
// behind. If connector 5 starts at shape 4, deleting only 4 throws, since the reference sits in
// surviving element 5; deleting both passes. A location without an element id counts as surviving.
void checkDeletedElementReferences(const std::vector<PackageReference>& references,
                                   const std::vector<ReferenceLocation>& unresolvedScopes, std::string_view slidePart,
                                   const std::set<std::string, std::less<>>& deletedIDs) {
    const auto deleted = [&](const std::optional<std::string>& id) { return id && deletedIDs.contains(*id); };
    for (const PackageReference& reference : references) {
        if (reference.targetPart != slidePart || !deleted(reference.targetElementID)) continue;
        if (!deleted(reference.location.elementID))
            throw SlideError::unsafeEdit("削除要素を参照しています: " + reference.location.path);
    }
    // An unknown reference to the slide part may concern any element on it, so it is refused
    // without comparing ids. This applies even when deletedIDs is empty, so callers with nothing
    // to delete should not expect a pass.
    for (const PackageReference& reference : references) {
        if (reference.knowledge != PackageReference::Knowledge::unknown || reference.targetPart != slidePart) continue;
        if (!deleted(reference.location.elementID))
            throw SlideError::unsafeEdit("削除要素への未知参照を判断できません: " + reference.location.path);
    }
    for (const ReferenceLocation& scope : unresolvedScopes) {
        // Scopes in another part that has an owning slide are passed over. Those in the slide
        // itself, or in a part without an owner, still block unless they lie inside a deleted
        // element.
        if (scope.part != slidePart && scope.slideID) continue;
        if (!deleted(scope.elementID))
            throw SlideError::unsafeEdit("削除要素への未知参照を判断できません: " + scope.path);
    }
}

}  // namespace quillary::slides
