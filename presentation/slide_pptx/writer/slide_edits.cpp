// Slides that already have a part, patched in place: name, visibility, background, the shape
// tree and the notes; every other slide-level change is refused.

#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/edit_support.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/reference_inventory.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

// The sp children of a notes slide's shape tree that may hold its text: body placeholders,
// placeholders without a type, and shapes that are no placeholder.
std::vector<MarkupNodePtr> notesBodyCandidates(const MarkupNode& notesRoot) {
    std::vector<MarkupNodePtr> candidates;
    // A notes slide without cSld or spTree yields no candidates, which the caller refuses just
    // like several.
    const MarkupNodePtr common = notesRoot.childNamed("cSld");
    const MarkupNodePtr tree = common ? common->childNamed("spTree") : MarkupNodePtr();
    if (!tree) return candidates;
    for (const MarkupNodePtr& shape : tree->childrenNamed("sp")) {
        const MarkupNodePtr nonVisual = shape->childNamed("nvSpPr");
        const MarkupNodePtr properties = nonVisual ? nonVisual->childNamed("nvPr") : MarkupNodePtr();
        const MarkupNodePtr placeholder = properties ? properties->childNamed("ph") : MarkupNodePtr();
        const auto type = placeholder ? placeholder->attribute("type") : std::nullopt;
        // Placeholders with another type, such as "sldNum" or "sldImg", hold no notes text. An
        // absent type passes the test.
        if (type && *type != "body") continue;
        candidates.push_back(shape);
    }
    return candidates;
}

}  // namespace

MarkupNodePtr PPTXWriter::backgroundNode(const Fill& fill, bool strict) {
    // The effect list follows the fill, as the schema orders them; left empty, it states that the
    // background has no effects.
    return MarkupNode::parseFragment("<p:bg><p:bgPr>" + fillXML(fill) + "<a:effectLst/></p:bgPr></p:bg>", strict);
}

// Collects the ids of the given elements and of everything nested in their children. An explicit
// stack replaces recursion, so deep groups do not use up the call stack; visiting order does not
// matter for a set.
PPTXWriter::IDSet PPTXWriter::elementIDs(const std::vector<Element>& elements) {
    IDSet ids;
    std::vector<const Element*> pending;
    for (const Element& element : elements) pending.push_back(&element);
    while (!pending.empty()) {
        const Element* element = pending.back();
        pending.pop_back();
        ids.insert(element->id);
        for (const Element& child : element->children) pending.push_back(&child);
    }
    return ids;
}

// Patches the slide's tree by comparing `edited` with `asRead`, and stores the slide only at the
// end, so a refusal leaves the stored slide part as it was. `clone` takes precedence over `source`
// wherever both could answer, since rewriteExistingPackage passes both for a cloned slide.
void PPTXWriter::editSlideInPlace(const Slide& edited, const Slide& asRead, std::string_view slidePath,
                                  const Preservation* source, const SlideClone* clone) {
    const MarkupNodePtr root = loadPart(slidePath);
    const bool strict = root->namespaceURI() == NS::strictPresentationML;
    const MarkupNodePtr relationships = relationshipsNode(slidePath);

    const MarkupNodePtr common = root->childNamed("cSld");
    const MarkupNodePtr tree = common ? common->childNamed("spTree") : MarkupNodePtr();
    if (!tree) throw SlideError::corruptedPackage("スライド構造が不正です");

    // Name and visibility are set without comparing. Slides are shown by default, so only a hidden
    // one needs the "show" attribute.
    common->setAttribute("name", edited.name.empty() ? std::nullopt : std::optional<std::string_view>(edited.name));
    root->setAttribute("show", edited.isHidden ? std::optional<std::string_view>("0") : std::nullopt);

    // These values are compared only to refuse a change: nothing below writes them, so an edit
    // would otherwise be lost silently.
    if (edited.showMasterShapes != asRead.showMasterShapes || edited.colorMapOverride != asRead.colorMapOverride ||
        edited.usesMasterColorMapping != asRead.usesMasterColorMapping ||
        edited.backgroundReference != asRead.backgroundReference ||
        edited.themeOverridePath != asRead.themeOverridePath)
        throw SlideError::unsafeEdit("読取専用の継承書式を変更できません");
    if (edited.transition != asRead.transition || edited.timing != asRead.timing ||
        edited.comments != asRead.comments || edited.nativeFeatures != asRead.nativeFeatures)
        throw SlideError::unsafeEdit("読取専用の遷移・時間構造・コメント・追加内容を変更できません");
    if (edited.layoutPath != asRead.layoutPath)
        throw SlideError::unsafeEdit("既存スライドのレイアウト変更は未対応です");

    if (edited.background != asRead.background) {
        // Both sides are tested, because replacing an extended fill is refused just like setting
        // one.
        if (edit_support::isExtendedFill(edited.background) || edit_support::isExtendedFill(asRead.background))
            throw SlideError::unsafeEdit("追加の背景塗りを変更できません");
        if (edited.background)
            common->setChild("bg", backgroundNode(*edited.background, strict), true);
        else
            common->setChild("bg", nullptr, true);
        // The slide had no fill of its own when it was read, so the new one takes the place of
        // whatever it inherited; this is recorded as a rewrite.
        if (!asRead.background && common->childNamed("bg"))
            recordRewrite(slidePath, "bg", "背景の継承参照を新しい塗りへ置換しました");
    }

    // Ids read minus ids still present, at all nesting levels: {2, 3, 5} against {2, 5, 9} leaves
    // {3}. An element moved into another group keeps its id and does not count as removed.
    IDSet removed = elementIDs(asRead.elements);
    for (const std::string& id : elementIDs(edited.elements)) removed.erase(id);
    if (!removed.empty()) {
        // A clone is checked against its own graph, because its parts were renamed on import and
        // the source's inventory does not list them under the new names.
        if (clone) {
            checkDeletedElementReferences(clone->graph.references, clone->graph.unresolvedScopes, slidePath, removed);
        } else if (source) {
            if (!inventory_) inventory_ = inventoryReferences(*source);
            checkDeletedElementReferences(inventory_->references, inventory_->unresolvedScopes, slidePath, removed);
        } else {
            throw SlideError::unsafeEdit("削除参照の原本がありません");
        }
    }

    // Ids are gathered before reconciling, so those of elements about to be removed are in the set
    // too. "1" is reserved even if no element carries it, being the id usually given to the shape
    // tree itself.
    IDSet usedIDs{"1"};
    for (const MarkupNodePtr& properties : tree->descendantsNamed("cNvPr"))
        if (const auto id = properties->attribute("id")) usedIDs.emplace(*id);
    reconcileElements(edited.elements, asRead.elements, *tree, slidePath, *relationships, strict, usedIDs);

    if (edited.notes != asRead.notes) {
        // For a clone its own flag decides, even if a source is given. Notes that were not read
        // cannot be told apart from absent ones, so writing them could overwrite existing text.
        if (clone ? clone->notesOmitted : source && source->notesOmitted)
            throw SlideError::unsafeEdit("ノート省略で読んだ文書のノートを編集できません");
        std::optional<std::string> notesPath;
        if (clone && clone->notesPath) {
            notesPath = clone->notesPath;
        } else if (source) {
            if (const auto found = source->notesPaths.find(edited.id); found != source->notesPaths.end())
                notesPath = found->second;
        }

        if (notesPath) {
            const MarkupNodePtr notesRoot = loadPart(*notesPath);
            const MarkupNodePtr notesRelationships = relationshipsNode(*notesPath);
            const std::vector<MarkupNodePtr> candidates = notesBodyCandidates(*notesRoot);
            // Exactly one candidate is required; with none there is nowhere to put the text, and
            // with several the choice would be a guess.
            if (candidates.size() != 1) throw SlideError::unsafeEdit("複数のノート領域は編集できません");
            // Links in the notes text become relationships of the notes part, not of the slide, so
            // that part's relationships are stored along with it.
            const LinkResolver links = [&](std::string_view target, bool slideLink) {
                return linkRelationship(target, slideLink, *notesRelationships, strict);
            };
            // Removing the notes empties the text but keeps the notes part and its relationship.
            const TextBody body = edited.notes.value_or(TextBody{});
            MarkupNodePtr text = MarkupNode::parseFragment(textBodyXML(body, true, links), strict);
            MarkupNode& shape = *candidates.front();
            if (shape.childNamed("txBody"))
                shape.setChild("txBody", std::move(text), false);
            else
                edit_support::insertBeforeExtensionList(shape, std::move(text));
            storePart(*notesPath, notesRoot->xmlString());
            storePart(relationshipsPath(*notesPath), notesRelationships->xmlString());
            recordRewrite(*notesPath, "txBody", "ノート文字領域を再構成しました", std::nullopt, edited.id);
        } else if (edited.notes) {
            if (strict) throw SlideError::unsafeEdit("Strict文書へのノート追加は未対応です");
            const std::string created = writeNewNotesSlide(*edited.notes, slidePath);
            ensureRelationship(*relationships, "notesSlide", "/" + created, false, false);
        }
    }

    // The slide is stored after the notes step, because that step may have added the notesSlide
    // relationship.
    storePart(slidePath, root->xmlString());
    storePart(relationshipsPath(slidePath), relationships->xmlString());
}

}  // namespace quillary::slides
