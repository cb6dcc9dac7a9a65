// The writer's side of slide duplication and import: the parts that cloned slides bring are
// merged into the store, their slide links pointed at the final slide parts, their internal
// relationships checked, the layouts of imported masters renumbered and the masters listed.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>

#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/reference_inventory.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

// Master ids and layout ids are drawn from the upper half of the 32-bit range, from 2^31 to 2^32 -
// 1, both ends included. Both searches below start here and give up past kLastID.
constexpr std::uint64_t kFirstMasterOrLayoutID = 2'147'483'648;
constexpr std::uint64_t kLastID = 4'294'967'295;

// The whole text must be a decimal number that fits 32 bits: "256" gives 256, while "", "-1",
// "12a" and "4294967296" give nothing. The callers leave such ids out of their used sets.
std::optional<std::uint64_t> unsigned32(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::uint32_t value = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

// The smallest number from `candidate` upwards that `used` lacks; `candidate` moves past it.
std::uint64_t nextFreeID(std::uint64_t& candidate, const std::set<std::uint64_t>& used, std::string_view budget) {
    while (candidate <= kLastID && used.contains(candidate)) ++candidate;
    // The candidate is 64 bits wide so that it can step to 4294967296 when the last id is taken; a
    // 32-bit counter would wrap to 0 and go on searching.
    if (candidate > kLastID) throw SlideError::limitExceeded(std::string(budget));
    // The candidate still stands on the returned number, so a caller must add that number to
    // `used` before asking again or it gets the same one twice.
    return candidate;
}

}  // namespace

// Fills the state the other steps rely on: relinkClonedSlideLinks looks up slidePaths_,
// verifyClonedRelationships checks against parts_, and registerSlideMasters finds its masters in
// overrides_.
void PPTXWriter::copyClonedParts() {
    // slideClones is ordered by slide id.
    for (const auto& [slideID, clone] : presentation_.slideClones) {
        for (const auto& [path, bytes] : clone.parts) {
            const auto stored = parts_.find(path);
            // A path that is already stored is accepted if its content is still marked unchanged
            // or the bytes are identical, so two clones may bring the same layout. Different bytes
            // under one path would silently replace a part, so they are refused.
            if (stored != parts_.end() && !unchanged_.contains(path) &&
                !std::ranges::equal(stored->second.view(), bytes))
                throw SlideError::unsafeEdit("取り込みpartのパスが衝突しました");
            storePartBytes(path, SharedBytes::copyOf(bytes));
        }
        // try_emplace keeps a content type that is already registered for the path.
        for (const auto& [path, contentType] : clone.contentTypes) overrides_.try_emplace(path, contentType);
        slidePaths_[slideID] = clone.slidePath;
    }
}

// Needs slidePaths_ to be complete, because a link may lead to a slide other than its own clone.
void PPTXWriter::relinkClonedSlideLinks() {
    std::set<std::string, std::less<>> ids;
    for (const Slide& slide : presentation_.slides) ids.insert(slide.id);

    for (const auto& [slideID, clone] : presentation_.slideClones) {
        for (const CloneSlideLink& link : clone.links) {
            // A missing target slide is an error here only while the linking slide is itself still
            // in the presentation; the links of a clone whose slide was deleted go on to the path
            // lookup.
            if (ids.contains(slideID) && !ids.contains(link.slideID))
                throw SlideError::unsafeEdit("取り込みスライドのリンク先が削除されています");
            const auto target = slidePaths_.find(link.slideID);
            if (target == slidePaths_.end()) throw SlideError::unsafeEdit("取り込みスライドのリンク先がありません");

            MarkupNodePtr relationships = relationshipsNode(link.part);
            MarkupNodePtr found;
            for (const MarkupNodePtr& child : relationships->childElements()) {
                if (child->attribute("Id") == link.relationshipID) {
                    found = child;
                    break;
                }
            }
            if (!found) throw SlideError::invalidRelationship(link.part, "取り込みリンクがありません");
            // The leading slash makes the target absolute, so it holds whatever folder the linking
            // part is in: ppt/slides/slide4.xml becomes /ppt/slides/slide4.xml. The fragment is
            // added after the encoding and goes in just as the clone recorded it.
            found->setAttribute("Target", percentEncodedPartName("/" + target->second) + link.fragment);
            storePart(relationshipsPath(link.part), relationships->xmlString());
        }
    }
}

void PPTXWriter::registerSlideMasters(MarkupNode& presentationRoot, MarkupNode& presentationRelationships,
                                      bool strict) {
    std::vector<std::string> masters;
    for (const auto& [part, contentType] : overrides_)
        if (contentType == PPTXContentType::slideMaster) masters.push_back(part);
    // Leaving before the list is looked up means that no empty sldMasterIdLst is created.
    if (masters.empty()) return;

    MarkupNodePtr list = presentationRoot.childNamed("sldMasterIdLst");
    if (!list) {
        list = MarkupNode::parseFragment("<p:sldMasterIdLst/>", strict);
        // The schema puts the master list before the other children of the presentation element,
        // hence position 0.
        presentationRoot.content().insert(0, MarkupNode::Content::node(list));
    }
    std::set<std::uint64_t> used;
    for (const MarkupNodePtr& child : list->childElements())
        if (const auto id = unsigned32(child->attribute("id"))) used.insert(*id);

    std::uint64_t candidate = kFirstMasterOrLayoutID;
    for (const std::string& master : masters) {
        const std::string relationshipID =
            ensureRelationship(presentationRelationships, "slideMaster", "/" + master, false, strict);
        // A master counts as listed when an entry carries its relationship id; that entry and its
        // number stay as they are.
        bool listed = false;
        for (const MarkupNodePtr& child : list->childElements()) {
            if (child->relationshipAttribute("id") == relationshipID) {
                listed = true;
                break;
            }
        }
        if (listed) continue;
        // Numbers below the candidate are all taken, so the search goes on from it.
        const std::uint64_t id = nextFreeID(candidate, used, "slide master ID");
        used.insert(id);
        list->appendChild(MarkupNode::parseFragment(
            "<p:sldMasterId id=\"" + std::to_string(id) + "\" r:id=\"" + xmlAttributeEscaped(relationshipID) + "\"/>",
            strict));
    }
}

// Must run once the parts that clones refer to are stored, since a target missing from parts_ at
// this moment throws.
void PPTXWriter::verifyClonedRelationships() {
    for (const auto& [slideID, clone] : presentation_.slideClones) {
        for (const auto& [path, bytes] : clone.parts) {
            if (!path.ends_with(".rels")) continue;
            const MarkupNodePtr relationships = loadPart(path);
            const auto sourcePart = relationshipsSourcePart(path);
            if (!sourcePart) throw SlideError::invalidRelationship(path, "取り込みrelationshipの位置が不正です");
            for (const MarkupNodePtr& relationship : relationships->childElements()) {
                // External targets are addresses outside the package, so no part can match them.
                if (relationship->attribute("TargetMode") == "External") continue;
                const auto target = relationship->attribute("Target");
                // Relative targets are resolved against the part that owns the relationships:
                // ../slideLayouts/slideLayout3.xml in ppt/slides/slide4.xml means
                // ppt/slideLayouts/slideLayout3.xml.
                if (!target || !parts_.contains(resolveRelationshipTarget(*target, *sourcePart)))
                    throw SlideError::invalidRelationship(*sourcePart, "取り込み依存先がありません");
            }
        }
    }
}

void PPTXWriter::renumberImportedLayoutIDs() {
    const auto isMaster = [](std::string_view contentType) { return contentType.ends_with("slideMaster+xml"); };

    // A sorted set: a master brought by several clones is renumbered once, and the numbers follow
    // path order.
    std::set<std::string> imported;
    for (const auto& [slideID, clone] : presentation_.slideClones)
        for (const auto& [path, contentType] : clone.contentTypes)
            if (isMaster(contentType)) imported.insert(path);
    if (imported.empty()) return;

    std::set<std::string> others;
    for (const PackagePart& part : presentation_.packageParts)
        if (part.contentType && isMaster(*part.contentType)) others.insert(part.path);
    for (const auto& [path, contentType] : overrides_)
        if (isMaster(contentType)) others.insert(path);
    // Imported masters may be in overrides_ too. Their old layout ids are about to be replaced, so
    // they must not block numbers.
    for (const std::string& path : imported) others.erase(path);

    // Layout ids only avoid layout ids; master ids are drawn on their own.
    std::set<std::uint64_t> used;
    for (const std::string& master : others)
        for (const MarkupNodePtr& layout : loadPart(master)->descendantsNamed("sldLayoutId"))
            if (const auto id = unsigned32(layout->attribute("id"))) used.insert(*id);

    std::uint64_t candidate = kFirstMasterOrLayoutID;
    for (const std::string& master : imported) {
        const MarkupNodePtr root = loadPart(master);
        for (const MarkupNodePtr& layout : root->descendantsNamed("sldLayoutId")) {
            // Every imported layout gets a new number, even one that did not clash, which also
            // keeps two imported masters apart. With 2147483648 and 2147483650 in use, the first
            // two layouts get 2147483649 and 2147483651.
            const std::uint64_t id = nextFreeID(candidate, used, "slide layout ID");
            used.insert(id);
            layout->setAttribute("id", std::to_string(id));
        }
        storePart(master, root->xmlString());
    }
}

}  // namespace quillary::slides
