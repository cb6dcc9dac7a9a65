/*
 * Implements the base steps that the other readers build on: getting and parsing parts, resolving
 * relationships, counting against limits, collecting references and converting numbers. Part
 * lookups try the extra parts before the archive, and size and relationship lookups follow the
 * same order so that they describe the same bytes. Parsing a shared part and charging for it are
 * separate calls, so a use can be counted even when its tree comes from memory. The counters, the
 * parsed trees and the warnings sit behind shared pointers, which is how const methods and copies
 * of the reader update one common state without locks.
 */
#include "presentation/slide_pptx/reader/pptx_reader.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/pptx_namespaces.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

// Subtracting from the limit, instead of adding to the total, keeps a huge cell count from
// overflowing. With 90 used and a limit of 100, 10 more cells pass and 11 throw. The first test
// covers a total already above the limit given in this call.
void TableReadBudget::charge(std::int64_t cells, std::int64_t limit) {
    if (used_ > limit || limit - used_ < cells) throw SlideError::limitExceeded("PPTX tableセル数");
    used_ += cells;
}

// Constructing a reader starts new counters, warnings and part memory, while copying one shares
// them. The extra maps are const behind their pointers, so copies can use them without duplicating
// the bytes.
PPTXReader::PPTXReader(OPCPackage package, ReadOptions options, ExtraParts extraParts, ExtraTypes extraTypes)
    : package_(std::move(package)),
      options_(std::move(options)),
      extraParts_(std::make_shared<const ExtraParts>(std::move(extraParts))),
      extraTypes_(std::make_shared<const ExtraTypes>(std::move(extraTypes))),
      warnings_(std::make_shared<WarningCollector>()),
      tableBudget_(std::make_shared<TableReadBudget>()),
      sharedParts_(std::make_shared<SharedParts>()) {}

std::int64_t PPTXReader::partsParsed() const { return sharedParts_->parses; }

std::int64_t PPTXReader::sharedPartBytes() const { return sharedParts_->usedBytes; }

void PPTXReader::warn(SlideWarning::Code code, std::string_view part, std::string_view element,
                      std::string_view message, std::optional<FeatureID> feature,
                      std::optional<std::string_view> slideID, std::optional<std::string_view> elementID) const {
    // The views are copied into strings because the warning outlives the markup they point into.
    warnings_->record(code, std::string(part), std::string(element), std::string(message), std::move(feature),
                      slideID ? std::optional<std::string>(*slideID) : std::nullopt,
                      elementID ? std::optional<std::string>(*elementID) : std::nullopt);
}

// ---- Parts and relationships -------------------------------------------------------------------

MarkupNodePtr PPTXReader::parsePart(std::string_view part) const {
    // An extra part hides the archive part of the same path, which is then not read at all.
    if (auto extra = extraParts_->find(part); extra != extraParts_->end()) {
        ++sharedParts_->parses;
        return MarkupNode::parse(extra->second.view(), part, options_.limits);
    }
    const Bytes bytes = package_.archive().readPart(part);
    // Counted after the archive read and before the parse: a part that cannot be read adds
    // nothing, while one with malformed XML does.
    ++sharedParts_->parses;
    return MarkupNode::parse(bytes, part, options_.limits);
}

// The root is stored after parsePart succeeds, so a failure leaves no entry and the next call
// tries again. Callers get the same tree, held for as long as a copy of the reader lives. This
// adds nothing to the byte total; chargeSharedPart does that.
MarkupNodePtr PPTXReader::parseSharedPart(std::string_view part) const {
    auto& roots = sharedParts_->roots;
    if (auto found = roots.find(std::string(part)); found != roots.end()) return found->second;
    MarkupNodePtr root = parsePart(part);
    roots.emplace(std::string(part), root);
    return root;
}

std::int64_t PPTXReader::expandedSize(std::string_view part) const {
    if (auto extra = extraParts_->find(part); extra != extraParts_->end())
        return static_cast<std::int64_t>(extra->second.size());
    if (const auto* entry = package_.archive().entry(part)) return entry->expandedSize;
    // A missing part counts as zero bytes here, which leaves reporting it to the step that reads
    // it.
    return 0;
}

// Charges per use, not per parse. With a limit of 100 and a part of size 40, two uses bring the
// total to 80 and the third throws, although the part was parsed once. The total is unchanged when
// it throws.
void PPTXReader::chargeSharedPart(std::string_view part) const {
    const std::int64_t size = expandedSize(part);
    const std::int64_t limit = options_.limits.maxExpandedBytes;
    std::int64_t& used = sharedParts_->usedBytes;
    if (used > limit || limit - used < size) throw SlideError::limitExceeded("PPTX chart・diagram累計");
    used += size;
}

NativeFeatureDescriptor PPTXReader::describe(const MarkupNode& node, const RelationshipMap& relationships,
                                             std::string_view part) const {
    NativeFeatureDescriptor descriptor;
    descriptor.part = std::string(part);
    descriptor.name = std::string(node.name());
    descriptor.namespaceURI = std::string(node.namespaceURI());
    descriptor.xml = node.xmlString();
    // A new set for each descriptor makes its reference list complete, even for ids that another
    // descriptor already lists.
    std::set<std::string, std::less<>> seen;
    collectReferences(node, seen, relationships, descriptor.references, part);
    return descriptor;
}

std::shared_ptr<const RelationshipMap> PPTXReader::relationships(std::string_view part) const {
    const std::string relationshipsPart = relationshipsPath(part);
    // The extra relationships part replaces the package's one as a whole; the two are not merged.
    if (!extraParts_->contains(relationshipsPart)) return package_.relationships(part);
    return readExtraRelationships(part, relationshipsPart);
}

std::shared_ptr<const RelationshipMap> PPTXReader::readExtraRelationships(std::string_view part,
                                                                          std::string_view relationshipsPart) const {
    // Parts a caller hands over are refused in the reader's own words.
    static constexpr RelationshipRefusals extraPartRefusals{"不正なrelationship root", "不正または重複したrelationship",
                                                            "不正なTargetMode"};
    // Found among the extra parts, because relationships has just checked that it is there. The
    // result is not cached, so each call parses the part again.
    const MarkupNodePtr root = parsePart(relationshipsPart);
    return std::make_shared<const RelationshipMap>(parseRelationships(
        *root, relationshipsPart, part,
        [&](std::string_view path) { return extraParts_->contains(path) || package_.archive().contains(path); },
        extraPartRefusals));
}

void PPTXReader::collectReferences(const MarkupNode& node, std::set<std::string, std::less<>>& seen,
                                   const RelationshipMap& relationships, std::vector<PartReference>& references,
                                   std::string_view part) const {
    // Keys of namespaced attributes have the form uri|name. The length test comes first so that
    // reading the character after the URI stays in bounds, and the bar test rejects a longer URI
    // that merely begins the same way.
    auto isRelationshipKey = [](std::string_view key) {
        for (std::string_view uri : {NS::officeDocumentRelationships, NS::strictOfficeDocumentRelationships})
            if (key.size() > uri.size() && key.starts_with(uri) && key[uri.size()] == '|') return true;
        return false;
    };
    // Depth first with an explicit stack: kept markup may nest deeper than is safe to recurse.
    std::vector<std::pair<const MarkupNode*, std::size_t>> stack{{&node, 0}};
    auto visit = [&](const MarkupNode& element) {
        checkCancellation();
        std::vector<const MarkupNode::Attribute*> attributes;
        for (const auto& attribute : element.attributes())
            if (isRelationshipKey(attribute.key())) attributes.push_back(&attribute);
        // Sorting by key makes the order of references independent of how the attributes were
        // written in the element.
        std::stable_sort(attributes.begin(), attributes.end(),
                         [](const auto* a, const auto* b) { return a->key() < b->key(); });
        for (const auto* attribute : attributes) {
            const std::string id(attribute->value());
            // An id met before is skipped entirely, so an unresolved id warns once for a given
            // set. Callers that pass the same set again extend this across several nodes.
            if (!seen.insert(id).second) continue;
            PartReference reference{id, std::nullopt, std::nullopt};
            if (const Relationship* relationship = relationships.find(id)) {
                reference.path = relationship->path;
                if (relationship->isExternal()) reference.externalTarget = relationship->target;
            } else {
                warn(SlideWarning::Code::unsupportedContent, part, element.name(),
                     "未知内容の参照先が未解決です。参照IDを保持します");
            }
            references.push_back(std::move(reference));
        }
    };
    visit(node);
    while (!stack.empty()) {
        // These are references into the top of the stack, valid until it is pushed or popped. The
        // index is therefore advanced before the child is pushed, since emplace_back may move the
        // entries.
        auto& [current, index] = stack.back();
        if (index == current->content().size()) {
            stack.pop_back();
            continue;
        }
        const MarkupNode* child = current->content()[index++].nodePointer();
        if (!child) continue;
        // Visiting a child before its own children are walked gives document order.
        visit(*child);
        stack.emplace_back(child, 0);
    }
}

// ---- Numbers -----------------------------------------------------------------------------------

std::optional<double> PPTXReader::parseNumber(std::optional<std::string_view> value, std::string_view part,
                                              std::string_view label) {
    // A missing value is normal and gives nothing, while a value that is present but unusable
    // fails the read.
    if (!value) return std::nullopt;
    auto number = pptx::parseFiniteDecimal(*value);
    if (!number) throw SlideError::corruptedPackage("不正な数値 " + std::string(label) + ": " + std::string(part));
    return number;
}

std::optional<double> PPTXReader::parseCropFraction(std::string_view attribute, const MarkupNode& node,
                                                    std::string_view part) {
    const auto text = node.attribute(attribute);
    if (!text) return std::nullopt;
    // The missing attribute was handled above, so an empty result here can only mean bad text.
    auto fraction = pptx::percentageToFraction(text);
    if (!fraction) throw SlideError::corruptedPackage("不正な画像crop: " + std::string(part));
    return fraction;
}

// The child names are parameters because groups carry a second pair, chOff and chExt, beside off
// and ext. An extent cx of 914400 EMU becomes 72 points.
std::optional<Rect> PPTXReader::readTransformRect(const MarkupNode* node, std::string_view offsetName,
                                                  std::string_view extentName) {
    if (!node) return std::nullopt;
    const MarkupNodePtr offset = node->childNamed(offsetName);
    const MarkupNodePtr extent = node->childNamed(extentName);
    if (!offset || !extent) return std::nullopt;
    const auto x = pptx::emuToPoints(offset->attribute("x"));
    const auto y = pptx::emuToPoints(offset->attribute("y"));
    const auto width = pptx::emuToPoints(extent->attribute("cx"));
    const auto height = pptx::emuToPoints(extent->attribute("cy"));
    // All four numbers are needed, so no partly filled rectangle is returned. Unlike parseNumber,
    // this does not throw, and zero or negative extents pass through.
    if (!x || !y || !width || !height) return std::nullopt;
    return Rect{*x, *y, *width, *height};
}

// ---- Shared helpers ----------------------------------------------------------------------------

TextStyle emptyTextStyle() { return TextStyle{}; }

// Looks at direct children only and skips an element of the same local name from another
// namespace.
MarkupNodePtr firstDrawingMLChild(const MarkupNode* node, std::string_view name) {
    if (!node) return {};
    for (const auto& entry : node->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (child && child->name() == name && child->isDrawingML()) return entry.node();
    }
    return {};
}

}  // namespace quillary::slides
