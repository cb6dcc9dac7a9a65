// Saving a changed presentation back into the package it was read from: only what the model
// changed is written; every other part keeps its stored bytes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/reference_inventory.h"
#include "presentation/slide_pptx/writer/writer_units.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

// The search for a new slide's id starts here and skips ids the source already uses: with source
// slides 256 and 257, the first added slide gets 258.
constexpr std::uint64_t kFirstSlideID = 256;
// The largest id a p:sldId may carry.
constexpr std::uint64_t kLastSlideID = 2'147'483'647;

// The content index of the first element child named `name`, or nothing.
std::optional<std::size_t> rewriteChildIndex(const MarkupNode& node, std::string_view name) {
    const auto& content = node.content();
    // The index counts text entries as well as elements, so it can be handed straight to
    // content().insert.
    for (std::size_t index = 0; index < content.size(); ++index) {
        const MarkupNode* child = content[index].nodePointer();
        if (child && child->name() == name) return index;
    }
    return std::nullopt;
}

// The id of a relationship of the main part whose type ends in "/slide" and whose target
// resolves to `slidePart`: the source's own entry is kept instead of adding a twin.
std::optional<std::string> existingSlideRelationship(const MarkupNode& relationships, std::string_view mainPart,
                                                     std::string_view slidePart) {
    for (const MarkupNodePtr& child : relationships.childElements()) {
        const auto type = child->attribute("Type");
        const auto target = child->attribute("Target");
        const auto id = child->attribute("Id");
        // The test on "/slide" accepts both the transitional and the strict form of the type, yet
        // rejects "/slideLayout" and "/slideMaster", which end differently.
        if (!type || !target || !id || !type->ends_with("/slide") || child->attribute("TargetMode") == "External")
            continue;
        try {
            if (resolveRelationshipTarget(*target, mainPart) == slidePart) return std::string(*id);
        } catch (const SlideError&) {
            // A target that does not resolve names no slide of this package.
        }
    }
    return std::nullopt;
}

}  // namespace

// Deletions are checked first, before any slide is written. Then names are reserved, slides are
// edited or written in model order, and the main part's slide list, size and masters are adjusted.
// Both `root` and `relationships` are changed in memory throughout and stored near the end, and
// only if the main part really differs. Content types come last.
void PPTXWriter::rewriteExistingPackage(const Preservation& source) {
    const std::string& mainPart = source.mainPart;
    MarkupNodePtr root = loadPart(mainPart);
    const bool strict = root->namespaceURI() == NS::strictPresentationML;
    MarkupNodePtr relationships = relationshipsNode(mainPart);

    // Deleted slides: refused while anything kept may still point at them.
    IDSet currentIDs;
    for (const Slide& slide : presentation_.slides) currentIDs.insert(slide.id);
    IDSet deleted;
    IDSet deletedParts;
    // A slide is deleted when the source had its id and the model no longer does. One without a
    // recorded path adds no part, and without deleted parts the checks below are skipped.
    for (const Slide& slide : source.originalSlides) {
        if (currentIDs.contains(slide.id)) continue;
        deleted.insert(slide.id);
        if (const auto path = source.slidePaths.find(slide.id); path != source.slidePaths.end())
            deletedParts.insert(path->second);
    }
    if (!deletedParts.empty()) {
        // Built at most once per writer and kept, because editSlideInPlace uses the same inventory
        // when elements are deleted.
        if (!inventory_) inventory_ = inventoryReferences(source);
        // A scope inside a deleted slide goes out of use along with it. One in a kept slide, or
        // owned by no slide, might still refer to the deleted slide, so the save is refused.
        for (const ReferenceLocation& scope : inventory_->unresolvedScopes) {
            if (!scope.slideID || !deleted.contains(*scope.slideID))
                throw SlideError::unsafeEdit("スライド削除に影響する未知参照を判断できません: " + scope.part + " " +
                                             scope.path);
        }
        // The deleted slides and their notes may refer to each other freely. The main part is
        // skipped too, because its relationships to these slides are erased further down.
        IDSet skip = deletedParts;
        for (const std::string& id : deleted)
            if (const auto notes = source.notesPaths.find(id); notes != source.notesPaths.end())
                skip.insert(notes->second);
        skip.insert(mainPart);
        // Relationships are read from the source as stored, not from parts edited in this save, so
        // a link that the model has since dropped still counts as a reference.
        const OPCPackage package(source.data, source.limits);
        for (const std::string& name : source.archive.paths()) {
            if (!name.ends_with(".rels")) continue;
            // "ppt/slides/_rels/slide2.xml.rels" yields "ppt/slides/slide2.xml". The package's own
            // "_rels/.rels" yields the empty name and is checked like the rest.
            const auto owner = relationshipsSourcePart(name);
            if (!owner || skip.contains(*owner)) continue;
            checkCancellation();
            for (const Relationship& relationship : *package.relationships(*owner)) {
                if (relationship.path && deletedParts.contains(*relationship.path))
                    throw SlideError::unsafeEdit("削除スライドを他のパーツが参照しています: " + *owner);
            }
        }
        warnings_.record(SlideWarning::Code::orphanedParts, mainPart, "sldIdLst",
                         "削除スライドの未参照パーツを保全のため残します");
    }

    // Names for new slides, reserved before any part is written so that later names differ.
    std::map<std::string, const Slide*, std::less<>> sourceSlides;
    for (const Slide& slide : source.originalSlides) sourceSlides.emplace(slide.id, &slide);
    for (const Slide& slide : presentation_.slides) {
        // What is neither in the source nor a clone is a new slide. Clones must already have an
        // entry in slidePaths_, since the at() in the main loop throws without one.
        if (sourceSlides.contains(slide.id) || presentation_.slideClones.contains(slide.id)) continue;
        const std::string path = uniquePartName("ppt/slides", "xml");
        slidePaths_[slide.id] = path;
        parts_[path] = SharedBytes();
    }

    // This runs once each new slide has its path, because a clone's links are recorded by target
    // slide id rather than by part name.
    relinkClonedSlideLinks();

    // Fallback for new slides that name no layout: the first one found among the source's slides,
    // deleted ones included.
    std::optional<std::string> firstLayout;
    for (const Slide& slide : source.originalSlides) {
        if (slide.layoutPath) {
            firstLayout = slide.layoutPath;
            break;
        }
    }
    // Ids of deleted slides count as used as well: with 256, 257 and 258 in the source and 257
    // deleted, a new slide gets 259, not 257.
    IDSet usedIDs;
    for (const Slide& slide : source.originalSlides) usedIDs.insert(slide.id);
    std::uint64_t candidate = kFirstSlideID;
    std::vector<std::string> slideIDs;
    std::string entries;
    for (const Slide& slide : presentation_.slides) {
        checkCancellation();
        const std::string path = slidePaths_.at(slide.id);
        std::string slideID;
        if (const auto original = sourceSlides.find(slide.id); original != sourceSlides.end()) {
            // A slide equal to the one read is not touched, so its part keeps its stored bytes.
            if (slide != *original->second) editSlideInPlace(slide, *original->second, path, &source, nullptr);
            slideID = slide.id;
        } else {
            if (const auto clone = presentation_.slideClones.find(slide.id); clone != presentation_.slideClones.end()) {
                // The baseline is the copy as it was imported; a clone that still equals it needs
                // no edit.
                if (slide != clone->second.baseline)
                    editSlideInPlace(slide, clone->second.baseline, path, &source, &clone->second);
            } else {
                if (strict) throw SlideError::unsafeEdit("Strict文書へのスライド追加は未対応です");
                const std::optional<std::string> layout = slide.layoutPath ? slide.layoutPath : firstLayout;
                if (!layout || !parts_.contains(*layout))
                    throw SlideError::unsafeEdit("追加スライドのレイアウトがありません");
                writeNewSlide(slide, path, *layout);
            }
            while (candidate <= kLastSlideID && usedIDs.contains(std::to_string(candidate))) ++candidate;
            if (candidate > kLastSlideID) throw SlideError::limitExceeded("slide ID");
            slideID = std::to_string(candidate);
            usedIDs.insert(slideID);
        }
        std::string relationshipID;
        if (auto existing = existingSlideRelationship(*relationships, mainPart, path))
            relationshipID = std::move(*existing);
        else
            relationshipID = ensureRelationship(*relationships, "slide", "/" + path, false, strict);
        // Entries are collected for each slide in model order, but they are used only if the list
        // has to be rewritten.
        entries += "<p:sldId id=\"" + slideID + "\" r:id=\"" + xmlAttributeEscaped(relationshipID) + "\"/>";
        slideIDs.push_back(std::move(slideID));
    }

    std::vector<std::string> originalIDs;
    for (const Slide& slide : source.originalSlides) originalIDs.push_back(slide.id);
    // Adding, deleting and moving slides all show up here: 256, 257 becoming 257, 256 counts as a
    // change.
    const bool sameOrder = slideIDs == originalIDs;
    if (!sameOrder) {
        MarkupNodePtr list = MarkupNode::parseFragment("<p:sldIdLst>" + entries + "</p:sldIdLst>", strict);
        if (rewriteChildIndex(*root, "sldIdLst")) {
            root->setChild("sldIdLst", list, false);
        } else if (const auto size = rewriteChildIndex(*root, "sldSz")) {
            // The list's place in the schema is right before the slide size.
            root->content().insert(*size, MarkupNode::Content::node(list));
        } else {
            root->appendChild(list);
        }
        // Erasing here is enough for deletions: ids of deleted slides are not reused, so a
        // deletion changes the id list even when a new slide takes the old one's place.
        relationships->content().eraseIf([&](const MarkupNode::Content& entry) {
            return isRelationshipToRemovedSlide(entry, source, deletedParts);
        });
    }

    const bool sameSize = presentation_.size == source.originalSize;
    if (!sameSize) {
        if (MarkupNodePtr size = root->childNamed("sldSz")) {
            size->setAttribute("cx", emuText(presentation_.size.width));
            size->setAttribute("cy", emuText(presentation_.size.height));
        }
    }

    // The number is applied to the tree in any case; whether the tree is stored is decided by the
    // comparison further down.
    if (presentation_.firstSlideNumber)
        root->setAttribute("firstSlideNum", std::to_string(*presentation_.firstSlideNumber));
    else
        root->setAttribute("firstSlideNum", std::nullopt);

    registerSlideMasters(*root, *relationships, strict);

    // A notes master created during this save shows up as an override with its content type. It
    // needs a relationship from the main part even when a list already exists.
    for (const auto& [part, contentType] : overrides_) {
        if (contentType != PPTXContentType::notesMaster) continue;
        const std::string id = ensureRelationship(*relationships, "notesMaster", "/" + part, false, strict);
        // A notes master must be listed in the presentation part to be found; the list takes its
        // place after the slide masters.
        if (!root->childNamed("notesMasterIdLst")) {
            MarkupNodePtr list = MarkupNode::parseFragment(
                "<p:notesMasterIdLst><p:notesMasterId r:id=\"" + xmlAttributeEscaped(id) + "\"/></p:notesMasterIdLst>",
                strict);
            if (const auto masters = rewriteChildIndex(*root, "sldMasterIdLst"))
                root->content().insert(*masters + 1, MarkupNode::Content::node(list));
            else
                root->setChild("notesMasterIdLst", list, true);
        }
    }

    // Overrides count because a part added during the save may need a main part relationship
    // although size, order and first number are unchanged, as when notes are added to an existing
    // slide.
    const bool mainUnchanged = sameSize && sameOrder && overrides_.empty() &&
                               presentation_.firstSlideNumber == source.originalFirstSlideNumber;
    // Without a change, the edited trees are simply dropped and the stored main part stays as it
    // was.
    if (!mainUnchanged) {
        storePart(mainPart, root->xmlString());
        storePart(relationshipsPath(mainPart), relationships->xmlString());
    }

    if (presentation_.metadata != source.originalMetadata) updateCoreProperties(source);
    // This must follow the other steps so that it sees each override they added.
    if (!overrides_.empty()) updateContentTypes();
}

}  // namespace quillary::slides
