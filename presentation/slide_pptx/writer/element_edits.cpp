// Shape trees of existing slides patched in place: element nodes matched to the model by id,
// unchanged ones kept as parsed, edited ones changed only where the model says so.

#include <array>
#include <map>

#include "base/async/cancellation.h"
#include "presentation/slide_core/xml/alternate_content.h"
#include "presentation/slide_pptx/writer/edit_support.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

// The DrawingML schema order of shape properties.
constexpr std::array<std::string_view, 15> kShapePropertiesOrder = {
    "xfrm",    "prstGeom", "custGeom",  "noFill",    "solidFill", "gradFill", "blipFill", "pattFill",
    "grpFill", "ln",       "effectLst", "effectDag", "scene3d",   "sp3d",     "extLst",
};

// These two children describe the group or tree itself, not an element in it, so reconcileElements
// sets them aside before it counts nodes.
bool isContainerProperties(const MarkupNode& node) {
    return node.isPresentationML() && (node.name() == "nvGrpSpPr" || node.name() == "grpSpPr");
}

// The first PresentationML child whose name begins with "nv": the element's non-visual part.
MarkupNodePtr nonVisualChild(const MarkupNode& node) {
    for (const auto& entry : node.content()) {
        const MarkupNode* child = entry.nodePointer();
        if (child && child->isPresentationML() && child->name().starts_with("nv")) return entry.node();
    }
    // Without such a child the result is null, and callers must test it.
    return {};
}

// The view points into the element's own string, so it is valid only while that element lives. No
// geometry and a named preset compare as different.
std::optional<std::string_view> presetName(const Element& element) {
    if (!element.geometry) return std::nullopt;
    return std::string_view(element.geometry->preset);
}

}  // namespace

// Rebuilds the container's children from the edited list. Order and deletion need no step of their
// own: a node takes the place its element has in `edited`, and one whose element is gone is never
// put back. From [A, B, C] to [C, A, new], the result is C's node, A's node and a fresh one, and
// B's node is dropped. Groups come back here through editElement.
void PPTXWriter::reconcileElements(const std::vector<Element>& edited, const std::vector<Element>& asRead,
                                   MarkupNode& container, std::string_view part, MarkupNode& relationships, bool strict,
                                   IDSet& usedIDs) {
    std::vector<MarkupNodePtr> nodes;
    std::vector<MarkupNodePtr> header;
    for (const auto& entry : container.content()) {
        const MarkupNode* child = entry.nodePointer();
        // Only nodes are collected, so loose text between the elements is gone once the content is
        // rebuilt.
        if (!child) continue;
        (isContainerProperties(*child) ? header : nodes).push_back(entry.node());
    }
    // Matching goes by position, so a count that differs by even one could pair every later
    // element with the wrong node.
    if (nodes.size() != asRead.size()) throw SlideError::unsafeEdit("図形と原本ノードの対応が不明です");

    // Elements as read are matched to nodes by position, then found by id. Two of them with one
    // id could stand for either node, so such a tree is refused rather than guessed at.
    std::map<std::string_view, std::size_t> index;
    // The keys are views of the ids in `asRead`, which must outlive the map.
    for (std::size_t position = 0; position < asRead.size(); ++position)
        if (!index.emplace(asRead[position].id, position).second)
            throw SlideError::unsafeEdit("図形と原本ノードの対応が不明です");

    std::vector<MarkupNodePtr> result;
    result.reserve(edited.size());
    for (const Element& element : edited) {
        checkCancellation();
        if (const auto found = index.find(element.id); found != index.end()) {
            const MarkupNodePtr& node = nodes[found->second];
            const Element& original = asRead[found->second];
            // An element equal to its read state never reaches editElement, so its node keeps
            // everything the model does not know about.
            if (element != original) editElement(element, original, *node, part, relationships, usedIDs, strict);
            result.push_back(node);
        } else {
            // `usedIDs` is handed down through nested groups too, so the ids it holds count for
            // the tree and its groups together.
            const std::string shapeID = nextShapeID(usedIDs);
            result.push_back(serializeNewElement(element, shapeID, relationships, strict, usedIDs));
        }
    }

    auto& content = container.content();
    // `header` and `result` hold shared pointers to the nodes that stay, so clearing the content
    // does not destroy them. It happens after the loop, so a refusal there leaves the container's
    // list of children as it was.
    content.clear();
    for (MarkupNodePtr& node : header) container.appendChild(std::move(node));
    for (MarkupNodePtr& node : result) container.appendChild(std::move(node));
}

// Applies only the differences between `edited` and `asRead` to the node. Changes that cannot be
// saved are mostly refused first; then frame, geometry, fill, line, text, image, table and
// children are each compared and patched on their own, so a part of the node with no difference
// stays as parsed.
void PPTXWriter::editElement(const Element& edited, const Element& asRead, MarkupNode& node, std::string_view part,
                             MarkupNode& relationships, IDSet& usedIDs, bool strict) {
    // An element read from a branch of alternate content stands for the whole mc:AlternateContent
    // node, whose other branches an edit of one element cannot keep in step.
    if (node.name() == "AlternateContent" && node.namespaceURI() == markupCompatibilityNamespace &&
        edited.kind != ElementKind::opaque)
        throw SlideError::unsafeEdit("代替内容（mc:AlternateContent）内の図形は編集できません");
    if (edited.kind != asRead.kind || edited.rawXML != asRead.rawXML || edited.placeholder != asRead.placeholder ||
        edited.isTextBox != asRead.isTextBox)
        throw SlideError::unsafeEdit("図形種類・未解釈XML・プレースホルダーの変更は未対応です");
    // The crop is compared apart from the rest of the image because swapping a picture is
    // supported further down while changing its crop is not.
    const auto crop = [](const Element& element) {
        return element.image ? element.image->crop : std::optional<ImageCrop>();
    };
    if (edited.customGeometry != asRead.customGeometry || edited.effects != asRead.effects ||
        edited.chart != asRead.chart || edited.diagram != asRead.diagram || edited.media != asRead.media ||
        edited.nativeFeatures != asRead.nativeFeatures || crop(edited) != crop(asRead))
        throw SlideError::unsafeEdit("読取専用の投影を変更できません");
    // Reached when an opaque element differs only in fields not tested above, such as its name or
    // frame.
    if (edited.kind == ElementKind::opaque) throw SlideError::unsafeEdit("未解釈要素は編集できません");

    const bool isTable = edited.kind == ElementKind::table;
    const MarkupNodePtr nonVisual = nonVisualChild(node);
    const MarkupNodePtr common = nonVisual ? nonVisual->childNamed("cNvPr") : MarkupNodePtr();
    if (edited.name != asRead.name && common) common->setAttribute("name", edited.name);

    const std::string_view propertiesName = edited.kind == ElementKind::group ? "grpSpPr" : "spPr";
    // For a table this stays null. The steps below that use it either pick the node itself or
    // throw for tables before they touch it.
    MarkupNodePtr properties = isTable ? MarkupNodePtr() : node.childNamed(propertiesName);
    if (!properties && !isTable) {
        properties = MarkupNode::parseFragment("<p:" + std::string(propertiesName) + "/>", strict);
        // Shape properties follow the non-visual part.
        auto& content = node.content();
        // Without a non-visual part the new properties go to the end.
        std::size_t at = content.size();
        for (std::size_t index = 0; index < content.size(); ++index)
            if (nonVisual && content[index].nodePointer() == nonVisual.get()) at = index + 1;
        content.insert(at, MarkupNode::Content::node(properties));
    }

    if (edited.frame != asRead.frame || edited.rotation != asRead.rotation ||
        edited.flipHorizontal != asRead.flipHorizontal || edited.flipVertical != asRead.flipVertical ||
        edited.childFrame != asRead.childFrame) {
        // A table's graphic frame carries its xfrm directly, while other elements keep it inside
        // their shape properties.
        MarkupNode& target = isTable ? node : *properties;
        if (edited.frame)
            target.setChild("xfrm", MarkupNode::parseFragment(transformXML(edited, isTable), strict), true);
        else
            target.setChild("xfrm", nullptr, true);
    }

    const bool presetChanged = presetName(edited) != presetName(asRead);
    if (presetChanged) {
        // Replacing a freeform outline with a preset would throw away its path, so it is refused.
        if (asRead.customGeometry) throw SlideError::unsafeEdit("自由曲線をプリセットへ置換できません");
        if (edited.geometry && !presetShapeNames().contains(edited.geometry->preset))
            throw SlideError::invalidModel("未知の図形プリセット: " + edited.geometry->preset);
        if (edited.kind != ElementKind::shape && edited.kind != ElementKind::connector)
            throw SlideError::unsafeEdit("この要素のgeometry変更は未対応です");
        // Both kinds of geometry go, since the schema allows only one of them.
        properties->removeChildren({"prstGeom", "custGeom"});
        // The empty avLst leaves the new preset at its default adjustments; the old values
        // belonged to another shape. Without a new geometry, no element is written.
        if (edited.geometry)
            properties->appendChild(MarkupNode::parseFragment(
                "<a:prstGeom prst=\"" + xmlEscaped(edited.geometry->preset) + "\"><a:avLst/></a:prstGeom>", strict));
        recordRewrite(part, "geometry", "図形の調整値を新しいプリセットへ置換しました");
    }

    const bool fillChanged = edited.fill != asRead.fill;
    const bool strokeChanged = edited.stroke != asRead.stroke;
    // A graphic frame has no shape properties: a fill or line given to a table could not be
    // saved, and is refused rather than dropped.
    if (isTable && (fillChanged || strokeChanged)) throw SlideError::unsafeEdit("表要素の塗り・線は保存できません");
    if (fillChanged) {
        // Tested on both sides: an extended fill can be neither set nor replaced, because the
        // model does not write it back.
        if (edit_support::isExtendedFill(edited.fill) || edit_support::isExtendedFill(asRead.fill))
            throw SlideError::unsafeEdit("追加の塗りを変更できません");
        // A shape may hold only one fill, so every kind is removed before the new one is added. If
        // the edited fill is empty, none is written, which differs from an explicit noFill: the
        // shape's style may then supply one.
        properties->removeChildren({"solidFill", "noFill", "gradFill", "blipFill", "pattFill", "grpFill"});
        if (edited.fill) properties->appendChild(MarkupNode::parseFragment(fillXML(edited.fill), strict));
        recordRewrite(part, "fill", "塗りを指定値へ置換しました");
    }
    if (strokeChanged) {
        properties->setChild("ln", MarkupNode::parseFragment(lineXML(edited.stroke, "ln"), strict), false);
        recordRewrite(part, "ln", "線書式を指定値へ置換しました");
    }
    // New children were appended at the end, but the schema fixes their sequence. A solidFill
    // added after an existing ln, for example, has to move in front of it.
    if (presetChanged || fillChanged || strokeChanged) sortInSchemaOrder(*properties, kShapePropertiesOrder);

    if (edited.text != asRead.text) editText(edited, asRead, node, part, relationships, strict);

    if (edited.image != asRead.image) {
        // Only the embed reference of the existing blip is redirected, so the other settings of
        // the picture fill remain. A picture without a blip has nothing to redirect and is
        // refused.
        const MarkupNodePtr pictureFill = node.childNamed("blipFill");
        const MarkupNodePtr blip = pictureFill ? pictureFill->childNamed("blip") : MarkupNodePtr();
        if (!edited.image || !blip) throw SlideError::unsafeEdit("画像の削除または外部参照編集は未対応です");
        blip->setRelationshipAttribute("embed", imageRelationship(*edited.image, relationships, strict), strict);
        if (common) common->setAttribute("descr", edited.image->alternativeText);
    }

    if (edited.table != asRead.table) {
        const MarkupNodePtr graphic = node.childNamed("graphic");
        const MarkupNodePtr data = graphic ? graphic->childNamed("graphicData") : MarkupNodePtr();
        if (!data || !edited.table) throw SlideError::unsafeEdit("表構造がありません");
        // Tested before either way of saving, so merged cells are refused for the patch in place
        // as well as for the rebuild.
        if (!hasOnlyUnmergedCells(edited.table->rows)) throw SlideError::unsafeEdit("結合表の編集保存は未対応です");
        const MarkupNodePtr table = data->childNamed("tbl");
        // The patch in place is tried first because it works on the parsed table. If it reports
        // false, the table is rebuilt from the model below and the loss of unsupported cell
        // formatting is recorded.
        if (asRead.table && table &&
            editTableInPlace(*edited.table, *asRead.table, *table, part, relationships, strict))
            return;
        // Gives the XML builder relationship ids for hyperlinks, taken from the same relationships
        // node the rest of the part uses.
        const LinkResolver links = [&](std::string_view target, bool slideLink) {
            return linkRelationship(target, slideLink, relationships, strict);
        };
        data->setChild("tbl", MarkupNode::parseFragment(tableXML(*edited.table, links), strict), false);
        recordRewrite(part, "tbl", "表を再構成しました。未対応のセル書式は引き継ぎません", FeatureID("TBL-001"),
                      std::nullopt, edited.id);
    }

    if (edited.children != asRead.children) {
        if (edited.kind != ElementKind::group) throw SlideError::invalidModel("グループ以外にchildrenを指定できません");
        // The group's node is now the container. A grpSpPr created above is already among its
        // children and is set aside as header like a parsed one.
        reconcileElements(edited.children, asRead.children, node, part, relationships, strict, usedIDs);
    }
}

// Replaces the paragraphs as a whole and keeps as much of the existing text body as the edit
// allows. Three cases follow: no body yet, a body whose modelled properties are unchanged, and a
// body that must be replaced.
void PPTXWriter::editText(const Element& edited, const Element& asRead, MarkupNode& node, std::string_view part,
                          MarkupNode& relationships, bool strict) {
    const auto listStyle = [](const Element& element) {
        return element.text ? element.text->listStyle : std::optional<TextListStyle>();
    };
    // The list style is not written from the model, so a change to it is refused rather than lost.
    if (listStyle(edited) != listStyle(asRead)) throw SlideError::unsafeEdit("リスト既定書式の編集は未対応です");

    const MarkupNodePtr existing = node.childNamed("txBody");
    if (!edited.text) {
        node.setChild("txBody", nullptr, false);
    } else {
        TextBody body = *edited.text;
        // Cleared on a copy so that the builder does not write a list style; the parsed one is
        // kept or carried over below.
        body.listStyle.reset();
        const LinkResolver links = [&](std::string_view target, bool slideLink) {
            return linkRelationship(target, slideLink, relationships, strict);
        };
        const MarkupNodePtr replacement = MarkupNode::parseFragment(textBodyXML(body, true, links), strict);
        const TextBody* before = asRead.text ? &*asRead.text : nullptr;
        if (!existing) {
            // Insets, anchoring and wrapping are the body properties compared here. If all three
            // match, the old body can stay and only its paragraphs are exchanged.
            edit_support::insertBeforeExtensionList(node, replacement);
        } else if (before && before->insets == body.insets && before->verticalAlignment == body.verticalAlignment &&
                   before->wrap == body.wrap) {
            // The body's own properties stay (autofit, columns, list style…); only paragraphs change.
            existing->removeChildren({"p"});
            // The old paragraphs are already gone, so appending puts the new ones after the body
            // properties and list style, in their own order.
            for (const MarkupNodePtr& paragraph : replacement->childrenNamed("p")) existing->appendChild(paragraph);
        } else {
            // The parsed lstStyle moves into the new body. Without this step the replacement would
            // lose it, since the model's copy was cleared.
            if (const MarkupNodePtr keptListStyle = existing->childNamed("lstStyle"))
                replacement->setChild("lstStyle", keptListStyle, false);
            node.setChild("txBody", replacement, false);
        }
    }
    // Recorded in every case, including the removal of the text.
    recordRewrite(part, "txBody", "文字段落を再構成しました。未対応の文字領域内情報は引き継ぎません",
                  FeatureID("TXT-002"), std::nullopt, edited.id);
}

}  // namespace quillary::slides
