// PresentationML shape trees: shapes, connectors, pictures, tables, groups and whatever else a tree
// holds, which is kept as opaque elements with their XML. Inheritance from layouts, masters and
// the theme is recorded as written and resolved by the layout engine.

#include <array>
#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_core/xml/alternate_content.h"
#include "presentation/slide_pptx/reader/pptx_namespaces.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

using pptx::kKeptElementMessage;

// How one child of a shape tree is to be read: the element kind, plus the names of the two
// children that readElement looks up. The views point at string literals, so a Dispatch can be
// returned by value and outlive the node it was made from. The default kind is opaque, the one
// that keeps the XML whole.
struct Dispatch {
    ElementKind kind = ElementKind::opaque;
    std::string_view nonVisual;   // empty: the element has none
    std::string_view properties;  // the shape-property child
};

// Null when either level is absent, which is the normal case for anything but a graphic frame. The
// callers test the result, except readTableFrame, which runs only after dispatch has found a tbl
// in it.
MarkupNodePtr graphicData(const MarkupNode& element) {
    const MarkupNodePtr graphic = element.childNamed("graphic");
    return graphic ? graphic->childNamed("graphicData") : MarkupNodePtr();
}

// Only PresentationML children are interpreted; anything else is kept whole.
Dispatch dispatch(const MarkupNode& child) {
    // The namespace test comes first, so an element called "sp" in a foreign namespace falls
    // through to opaque instead of being read as a shape.
    if (child.isPresentationML()) {
        const std::string_view name = child.name();
        if (name == "sp") return {ElementKind::shape, "nvSpPr", "spPr"};
        if (name == "cxnSp") return {ElementKind::connector, "nvCxnSpPr", "spPr"};
        if (name == "pic") return {ElementKind::image, "nvPicPr", "spPr"};
        if (name == "grpSp") return {ElementKind::group, "nvGrpSpPr", "grpSpPr"};
        // A graphic frame is a table only when its data holds a tbl. Frames around charts,
        // diagrams and other objects become opaque but still name nvGraphicFramePr, so their
        // written id, name and nvPr content are read.
        if (name == "graphicFrame") {
            const MarkupNodePtr data = graphicData(child);
            const bool table = data && data->childNamed("tbl");
            return {table ? ElementKind::table : ElementKind::opaque, "nvGraphicFramePr", "spPr"};
        }
    }
    // With no non-visual name, readElement finds no cNvPr: the element gets a generated id and an
    // empty name.
    return {ElementKind::opaque, {}, "spPr"};
}

// Children of an element that the reading above accounts for, in any namespace.
bool isReadChild(std::string_view name, std::string_view nonVisual) {
    // A name listed here gets neither a warning nor a descriptor in readElement, so add one only
    // together with the code that reads it; otherwise its content disappears without a trace. The
    // array size has to follow the number of names, since a larger one leaves empty views at the
    // end.
    static constexpr std::array<std::string_view, 12> kNames{"spPr",     "grpSpPr", "txBody",       "style",
                                                             "blipFill", "xfrm",    "graphic",      "sp",
                                                             "cxnSp",    "pic",     "graphicFrame", "grpSp"};
    // Only the element's own non-visual child counts as read: an nvPicPr inside an sp is still
    // reported and kept.
    if (!nonVisual.empty() && name == nonVisual) return true;
    for (std::string_view known : kNames)
        if (name == known) return true;
    return false;
}

// DrawingML shape properties that the readers interpret.
bool isReadProperty(const MarkupNode& child) {
    // The same bargain as in isReadChild, but for DrawingML only. A property outside the list,
    // such as scene3d, is reported by readElement and kept as a descriptor.
    static constexpr std::array<std::string_view, 11> kNames{"xfrm",      "prstGeom",  "custGeom", "effectLst",
                                                             "effectDag", "solidFill", "noFill",   "gradFill",
                                                             "pattFill",  "blipFill",  "ln"};
    if (!child.isDrawingML()) return false;
    for (std::string_view known : kNames)
        if (child.name() == known) return true;
    return false;
}

// Both name and namespace must match; an AlternateContent from another vocabulary is treated like
// any unknown element.
bool isAlternateContent(const MarkupNode& node) {
    return node.name() == "AlternateContent" && node.namespaceURI() == markupCompatibilityNamespace;
}

// The branch of alternate content a reader takes: the first Choice whose required namespaces the
// readers interpret, else the Fallback; none when it offers neither.
const MarkupNode* chosenAlternative(const MarkupNode& alternateContent, bool& fallback) {
    // The returned pointer leads into the tree of `alternateContent` and is good only while that
    // tree lives. `fallback` is set on every way out, and is true only when a Fallback is
    // returned.
    const MarkupNode* fallbackBranch = nullptr;
    for (const auto& entry : alternateContent.content()) {
        const MarkupNode* branch = entry.nodePointer();
        if (!branch || branch->namespaceURI() != markupCompatibilityNamespace) continue;
        if (branch->name() == "Choice") {
            // Requires holds namespace prefixes, and these are resolved at the branch itself,
            // because the same prefix may be bound differently elsewhere. A missing Requires is
            // passed on as an empty string.
            const bool interpreted =
                isInterpretedChoice(branch->attribute("Requires").value_or(""),
                                    [&](std::string_view prefix) { return branch->namespaceForPrefix(prefix); });
            if (interpreted) {
                fallback = false;
                return branch;
            }
        } else if (branch->name() == "Fallback" && !fallbackBranch) {
            // The first Fallback is only remembered, and the scan goes on: an interpreted Choice
            // wins even when it stands after the Fallback.
            fallbackBranch = branch;
        }
    }
    fallback = fallbackBranch != nullptr;
    return fallbackBranch;
}

// A picture's blipFill, also where it stands in the taken branch of alternate content.
MarkupNodePtr pictureBlipFill(const MarkupNode& picture) {
    // A direct blipFill wins over any in alternate content. Otherwise the first alternate content
    // whose taken branch holds one supplies it, and a null result makes readPicture warn and leave
    // the element without an image.
    if (MarkupNodePtr direct = picture.childNamed("blipFill")) return direct;
    for (const auto& entry : picture.content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child || !isAlternateContent(*child)) continue;
        bool fallback = false;
        if (const MarkupNode* branch = chosenAlternative(*child, fallback)) {
            if (MarkupNodePtr inside = branch->childNamed("blipFill")) return inside;
        }
    }
    return {};
}

// Alternate content that the element's reading took in: a group's members, a picture's blipFill.
bool isReadAlternative(const MarkupNode& node, ElementKind kind) {
    // Keeps readElement from reporting content that was already used. A group's alternate content
    // has gone through readShapeChildren, which keeps it as an opaque element if no branch gave
    // anything. For a picture the branch is chosen again by the same rule as in pictureBlipFill,
    // so the two must stay in step.
    if (!isAlternateContent(node)) return false;
    if (kind == ElementKind::group) return true;
    if (kind != ElementKind::image) return false;
    bool fallback = false;
    const MarkupNode* branch = chosenAlternative(node, fallback);
    return branch && branch->childNamed("blipFill");
}

}  // namespace

// The chart and diagram data parts that the opaque elements of a shape tree (groups included)
// will charge, added up before any of them is read: a tree naming one large part many times
// fails here, before the part is parsed and copied for each use. What cannot be resolved here
// is left to the read, which reports it in its own order.
void PPTXReader::checkSharedPartUses(const MarkupNode& container, const RelationshipMap& relationships) const {
    // Counts uses, not distinct parts: a chart part of 10 MB named by five frames adds 50 MB,
    // because each use is charged.
    std::int64_t total = 0;
    // Adds nothing for a missing id, an unknown relationship, one of another type or one without a
    // path, so a broken reference does not fail in this pass.
    auto add = [&](std::optional<std::string_view> id, std::string_view type) {
        const Relationship* relationship = id ? relationships.find(*id) : nullptr;
        if (relationship && relationship->type == type && relationship->path)
            total += expandedSize(*relationship->path);
    };
    // Finds the first child by local name and lets a predicate judge the namespace, so that one
    // call can accept whatever set of namespaces isChart or isDiagram admits.
    auto first = [](const MarkupNode& data, std::string_view name, bool (*inNamespace)(std::string_view)) {
        for (const auto& entry : data.content()) {
            const MarkupNode* child = entry.nodePointer();
            if (child && child->name() == name && inNamespace(child->namespaceURI())) return child;
        }
        return static_cast<const MarkupNode*>(nullptr);
    };
    // An explicit stack instead of recursion, so deeply nested groups cost heap rather than call
    // stack here. Groups are visited last in, first out, which does not matter to a sum.
    std::vector<const MarkupNode*> stack{&container};
    while (!stack.empty()) {
        const MarkupNode* node = stack.back();
        stack.pop_back();
        for (const auto& entry : node->content()) {
            const MarkupNode* child = entry.nodePointer();
            if (!child) continue;
            const ElementKind kind = dispatch(*child).kind;
            // A group is queued for its members and then skipped by the next test, since it is not
            // opaque itself. Tables, shapes, connectors and pictures are skipped too: they charge
            // no chart or diagram part.
            if (kind == ElementKind::group) stack.push_back(child);
            if (kind != ElementKind::opaque) continue;
            const MarkupNodePtr data = graphicData(*child);
            if (!data) continue;
            if (const MarkupNode* chart = first(*data, "chart", pptx::ns::isChart))
                add(chart->relationshipAttribute("id"), "chart");
            if (const MarkupNode* diagram = first(*data, "relIds", pptx::ns::isDiagram))
                add(diagram->relationshipAttribute("dm"), "diagramData");
        }
    }
    // Compares by subtraction, so that used + total is never formed and cannot overflow. With a
    // limit of 100 and 70 already used, a total of 30 passes and 31 throws; the first test catches
    // a budget that is already overspent.
    const std::int64_t limit = options_.limits.maxExpandedBytes;
    const std::int64_t used = sharedParts_->usedBytes;
    if (used > limit || limit - used < total) throw SlideError::limitExceeded("PPTX chart・diagram累計");
}

// The entry for a whole tree: it checks the chart and diagram budget once, then reads. Groups and
// alternate content recurse into readShapeChildren instead, because the check has already walked
// down through the groups and would count their uses again.
std::vector<Element> PPTXReader::readShapeTree(const MarkupNode& container, const RelationshipMap& relationships,
                                               std::string_view part, std::optional<std::string_view> slideID,
                                               ElementIDSet& elementIDs, RepeatedShapeIDs repeated) const {
    checkSharedPartUses(container, relationships);
    return readShapeChildren(container, relationships, part, slideID, elementIDs, repeated);
}

// Reads the children of a tree, a group or an alternate content branch in document order. All
// levels share one `elementIDs`, so ids stay unique across the nesting and not just among
// siblings.
std::vector<Element> PPTXReader::readShapeChildren(const MarkupNode& container, const RelationshipMap& relationships,
                                                   std::string_view part, std::optional<std::string_view> slideID,
                                                   ElementIDSet& elementIDs, RepeatedShapeIDs repeated) const {
    std::vector<Element> elements;
    // An Element is several kilobytes: room for every child is made first, so that growing the
    // vector never moves the elements read so far.
    elements.reserve(container.content().size());
    for (const auto& entry : container.content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        // Polled for each child at every level, so a large tree can be stopped between two
        // elements.
        checkCancellation();
        // The container's own properties.
        if (child->isPresentationML() && (child->name() == "nvGrpSpPr" || child->name() == "grpSpPr")) continue;
        // Alternate content stands for the elements of the branch taken; when that gives none,
        // the whole is kept as one opaque element, as before anything was taken.
        if (isAlternateContent(*child)) {
            bool fallback = false;
            if (const MarkupNode* branch = chosenAlternative(*child, fallback)) {
                // The branch is read like a container of its own, so it may give several elements,
                // which join this level in place, and may itself hold further alternate content.
                std::vector<Element> taken =
                    readShapeChildren(*branch, relationships, part, slideID, elementIDs, repeated);
                if (!taken.empty()) {
                    // One warning per alternate content, tied to the first element it gave. It has
                    // to come before the loop that moves the elements out, since it still reads
                    // that element's id.
                    if (fallback) {
                        warn(SlideWarning::Code::unsupportedContent, part, "AlternateContent",
                             "拡張機能の内容は保存された代替表示（Fallback）で読みます", std::nullopt, slideID,
                             taken.front().id);
                    }
                    for (Element& element : taken) elements.push_back(std::move(element));
                    continue;
                }
            }
        }
        // Read in place: groups recurse through here, and an Element is too large to pass by value
        // on every level.
        Element& element = elements.emplace_back();
        // `produced` is the element's index in this vector, counting those taken from alternate
        // content. It starts again at 0 in every group or branch.
        readElement(element, *child, elements.size() - 1, relationships, part, slideID, elementIDs, repeated);
    }
    return elements;
}

// Fills `element` in place from one child. Identity is settled first, since later warnings and the
// members of a group depend on it; then come geometry, appearance, placeholder and text, then
// whatever the kind needs. Last, the content that no reader accounts for is reported and kept as
// feature descriptors. Except for a bad or repeated id, the checks made directly here only warn.
void PPTXReader::readElement(Element& element, const MarkupNode& child, std::size_t produced,
                             const RelationshipMap& relationships, std::string_view part,
                             std::optional<std::string_view> slideID, ElementIDSet& elementIDs,
                             RepeatedShapeIDs repeated) const {
    const Dispatch kind = dispatch(child);
    const MarkupNodePtr nonVisual = kind.nonVisual.empty() ? MarkupNodePtr() : child.childNamed(kind.nonVisual);
    const MarkupNodePtr common = nonVisual ? nonVisual->childNamed("cNvPr") : MarkupNodePtr();

    // Identity: ids stay as written, so "07" and "7" are two ids.
    const auto written = common && !generatesElementIDs_ ? common->attribute("id") : std::nullopt;
    // With generatesElementIDs_ set, written ids are ignored and the other branch names every
    // element. Otherwise a written id must parse as an unsigned 32-bit number, even where repeats
    // are allowed. The text itself is stored, not the parsed number.
    if (written) {
        const bool seen = elementIDs.contains(*written);
        if (!pptx::parseUnsigned32(written) || (seen && repeated == RepeatedShapeIDs::refused))
            throw SlideError::corruptedPackage("図形IDが不正または重複: " + std::string(part));
        element.id = std::string(*written);
        // The loop starts with the written id, which is known to be taken, and counts up to a free
        // one: a second "7" becomes "7~2", a third "7~3". A written id cannot contain "~" and
        // still parse as a number.
        if (seen) {
            // "~" keeps the new id out of reach of any written one.
            for (std::size_t occurrence = 2; elementIDs.contains(element.id); ++occurrence)
                element.id = std::string(*written) + "~" + std::to_string(occurrence);
            warn(SlideWarning::Code::rewrittenContent, part, "cNvPr",
                 "図形IDが重複しているため、後の図形を " + element.id + " として読みます");
        }
    } else {
        // The index alone would repeat, as it restarts in every group, so the number of ids in use
        // is added: the third element of a level, read when five ids are taken, becomes
        // "opaque-2-5". That number grows with each insertion.
        element.id = "opaque-" + std::to_string(produced) + "-" + std::to_string(elementIDs.size());
        if (elementIDs.contains(element.id)) throw SlideError::corruptedPackage("opaque IDの重複");
    }
    // Inserted before the members of a group are read below, so a member that repeats its group's
    // id is caught as a duplicate.
    elementIDs.insert(element.id);
    element.kind = kind.kind;

    const MarkupNodePtr properties = child.childNamed(kind.properties);
    // The transform inside the shape properties comes first; the element's own xfrm is used only
    // if there is none. `transform` may still be null after both, and readTransformRect is then
    // called with null.
    MarkupNodePtr transform = properties ? properties->childNamed("xfrm") : MarkupNodePtr();
    if (!transform) transform = child.childNamed("xfrm");  // a graphic frame's own transform
    const MarkupNodePtr presetGeometry = properties ? properties->childNamed("prstGeom") : MarkupNodePtr();
    element.name = std::string(common ? common->attribute("name").value_or("") : "");
    element.frame = readTransformRect(transform.get(), "off", "ext");
    if (const auto preset = presetGeometry ? presetGeometry->attribute("prst") : std::nullopt)
        element.geometry = ShapeGeometry(std::string(*preset));
    const MarkupNodePtr style = child.childNamed("style");
    readAppearance(element, properties.get(), style.get(), part);

    if (const MarkupNodePtr shapeNonVisual = child.childNamed("nvSpPr"))
        if (const MarkupNodePtr shapeProperties = shapeNonVisual->childNamed("cNvSpPr"))
            element.isTextBox = pptx::onOnlyWhenSet(shapeProperties->attribute("txBox")).value_or(false);
    // Without a transform these three keep the values the Element was created with; with one, an
    // absent attribute means no rotation or no flip.
    if (transform) {
        element.rotation = pptx::angleToDegrees(transform->attribute("rot")).value_or(0);
        element.flipHorizontal = pptx::onOnlyWhenSet(transform->attribute("flipH")).value_or(false);
        element.flipVertical = pptx::onOnlyWhenSet(transform->attribute("flipV")).value_or(false);
    }

    const MarkupNodePtr applicationProperties = nonVisual ? nonVisual->childNamed("nvPr") : MarkupNodePtr();
    // A ph without a type counts as "obj", the default of the format. Only the reference is
    // recorded, so position and formatting taken from the layout are not filled in here.
    if (const MarkupNodePtr placeholder = applicationProperties ? applicationProperties->childNamed("ph") : nullptr) {
        element.placeholder = Placeholder{std::string(placeholder->attribute("type").value_or("obj")),
                                          pptx::parseInteger(placeholder->attribute("idx"))};
        warn(SlideWarning::Code::uninterpretedFormatting, part, "ph",
             "プレースホルダーのmaster/layout継承値は計算しません");
    }

    if (const MarkupNodePtr textBody = child.childNamed("txBody")) readText(element, *textBody, relationships, part);

    // Each case may rely on what dispatch established; the table case in particular needs the tbl
    // found there. Shapes and connectors are complete by now, as everything they have was read
    // above.
    switch (kind.kind) {
        case ElementKind::image: readPicture(element, child, common.get(), relationships, part); break;
        case ElementKind::table: readTableFrame(element, child, relationships, part); break;
        case ElementKind::group:
            // Members go through the same id set and the same repeat policy. Their frames are kept
            // as written, in the group's child coordinates; childFrame records that coordinate
            // space, while frame holds the group's place in its parent.
            element.children = readShapeChildren(child, relationships, part, slideID, elementIDs, repeated);
            element.childFrame = readTransformRect(transform.get(), "chOff", "chExt");
            break;
        case ElementKind::opaque: readOpaque(element, child, relationships, part, slideID); break;
        case ElementKind::shape:
        case ElementKind::connector: break;
    }

    // Collected now and described later, after the children, so that descriptors come in a fixed
    // order: children, shape properties, nvPr content. The pointers stay good because `properties`
    // is held to the end of the method.
    std::vector<const MarkupNode*> unknownProperties;
    if (properties) {
        for (const auto& entry : properties->content()) {
            const MarkupNode* property = entry.nodePointer();
            if (!property || isReadProperty(*property)) continue;
            warn(SlideWarning::Code::uninterpretedFormatting, part, property->name(), kKeptElementMessage);
            unknownProperties.push_back(property);
        }
    }
    // prstGeom counts as a read property, so its adjustments would pass unmentioned without this.
    // An empty avLst changes nothing and gives no warning.
    if (const MarkupNodePtr adjustments = presetGeometry ? presetGeometry->childNamed("avLst") : nullptr)
        if (!adjustments->childElements().empty())
            warn(SlideWarning::Code::uninterpretedFormatting, part, "avLst", "図形の調整値を原本で保持します");
    if (style)
        warn(SlideWarning::Code::uninterpretedFormatting, part, "style",
             "テーマ由来の図形書式参照を保持します。実効値は未解決です");

    std::vector<const MarkupNode*> unknownChildren;
    for (const auto& entry : child.content()) {
        const MarkupNode* node = entry.nodePointer();
        // Skips text, children that a reader used, and alternate content already taken in. The
        // rest is both reported here and described below.
        if (!node || isReadChild(node->name(), kind.nonVisual) || isReadAlternative(*node, kind.kind)) continue;
        warn(SlideWarning::Code::unsupportedContent, part, node->name(), kKeptElementMessage);
        unknownChildren.push_back(node);
    }

    element.media = readMedia(applicationProperties.get(), relationships, part);

    std::vector<NativeFeatureDescriptor> kept;
    for (const MarkupNode* node : unknownChildren) kept.push_back(describe(*node, relationships, part));
    for (const MarkupNode* node : unknownProperties) kept.push_back(describe(*node, relationships, part));
    // Everything under nvPr except the placeholder is kept, without a warning from here. Media
    // entries are included, whatever readMedia made of them.
    if (applicationProperties) {
        for (const auto& entry : applicationProperties->content()) {
            const MarkupNode* node = entry.nodePointer();
            if (!node || (node->name() == "ph" && node->isPresentationML())) continue;
            kept.push_back(describe(*node, relationships, part));
        }
    }
    // nativeFeatures is left untouched when there is nothing to keep, so "none" is not stored as
    // an empty list.
    if (!kept.empty()) element.nativeFeatures = std::move(kept);
}

// The parts of reading an element that need large values on the stack stay out of readElement,
// which groups recurse through.
void PPTXReader::readAppearance(Element& element, const MarkupNode* properties, const MarkupNode* style,
                                std::string_view part) const {
    element.fill = readFill(properties, part);
    // The handle returned by childNamed is a temporary that lives until the end of the full
    // expression, so the raw pointer holds for the duration of the call. Do not split it off into
    // a raw pointer variable.
    element.stroke = readStroke(properties ? properties->childNamed("ln").get() : nullptr, part);
    element.customGeometry = readCustomGeometry(properties ? properties->childNamed("custGeom").get() : nullptr, part);
    element.effects = readEffects(properties, style, part);
}

void PPTXReader::readText(Element& element, const MarkupNode& textBody, const RelationshipMap& relationships,
                          std::string_view part) const {
    element.text = readTextBody(textBody, relationships, part);
}

void PPTXReader::readTableFrame(Element& element, const MarkupNode& frame, const RelationshipMap& relationships,
                                std::string_view part) const {
    // Dereferences without a test: call this only for a frame that dispatch classified as a table,
    // which guarantees both graphicData and its tbl.
    element.table = readTable(*graphicData(frame)->childNamed("tbl"), relationships, part);
}

void PPTXReader::readOpaque(Element& element, const MarkupNode& child, const RelationshipMap& relationships,
                            std::string_view part, std::optional<std::string_view> slideID) const {
    // Null for elements that are not graphic frames with data; readChart and readDiagram are
    // called all the same and get a null pointer. The XML is stored in every case, also where a
    // chart or diagram was recognised.
    const MarkupNodePtr data = graphicData(child);
    element.chart = readChart(data.get(), relationships, part);
    element.diagram = readDiagram(data.get(), relationships, part);
    element.rawXML = child.xmlString();
    warn(SlideWarning::Code::unsupportedContent, part, child.name(), kKeptElementMessage, FeatureID("OBJ-011"), slideID,
         element.id);
}

void PPTXReader::readPicture(Element& element, const MarkupNode& picture, const MarkupNode* nonVisualProperties,
                             const RelationshipMap& relationships, std::string_view part) const {
    // A picture that cannot be shown stays an element without an image (the layout draws its
    // place with a notice); one bad picture never refuses the deck.
    const MarkupNodePtr blipFill = pictureBlipFill(picture);
    // The checks below run from the embedded image to the linked one. Each outcome returns, so a
    // picture gets at most one of the warnings written here.
    const MarkupNodePtr blip = blipFill ? blipFill->childNamed("blip") : MarkupNodePtr();
    if (!blip) {
        warn(SlideWarning::Code::unsupportedContent, part, "blipFill", "画像参照がないため画像を表示できません",
             std::nullopt, std::nullopt, element.id);
        return;
    }

    const auto embed = blip->relationshipAttribute("embed");
    const Relationship* embedded = embed ? relationships.find(*embed) : nullptr;
    // Tested before the ordinary case because a missing part still has its path, which the warning
    // names. It ends the reading: a link on the same blip is not tried.
    if (embedded && embedded->type == "image" && embedded->isMissing) {
        warn(SlideWarning::Code::unsupportedContent, part, blip->name(),
             "画像パーツ " + *embedded->path + " がパッケージにないため画像を表示できません", std::nullopt,
             std::nullopt, element.id);
        return;
    }
    // An embed whose relationship is unknown, of another type or without a path falls through to
    // the link below.
    if (embedded && embedded->type == "image" && embedded->path) {
        const std::string& path = *embedded->path;
        std::optional<std::string> contentType;
        if (auto extra = extraTypes().find(path); extra != extraTypes().end())
            contentType = extra->second;
        else
            contentType = package_.contentType(path);
        // The content type comes from extraTypes() when the path is listed there, and from the
        // package otherwise. The picture's descr goes along as text, empty if absent.
        element.image = Image::fromPath(
            path, std::move(contentType),
            std::string(nonVisualProperties ? nonVisualProperties->attribute("descr").value_or("") : ""));
        // The crop is set only when srcRect exists, so an uncropped picture differs from one with
        // a written crop of zero. The four values are passed in the order top, left, bottom,
        // right.
        if (const MarkupNodePtr source = firstDrawingMLChild(blipFill.get(), "srcRect"))
            element.image->crop =
                ImageCrop{parseCropFraction("t", *source, part), parseCropFraction("l", *source, part),
                          parseCropFraction("b", *source, part), parseCropFraction("r", *source, part)};
        return;
    }
    const auto link = blip->relationshipAttribute("link");
    const Relationship* linked = link ? relationships.find(*link) : nullptr;
    // An external link is only noted, never fetched, and the element stays without an image. A
    // link that is not external ends in the warning for a bad relationship.
    if (linked && linked->isExternal()) {
        warn(SlideWarning::Code::unsupportedContent, part, blip->name(), "外部画像の参照を保持し、取得しません");
        return;
    }
    warn(SlideWarning::Code::unsupportedContent, part, blip->name(),
         "画像のrelationshipが不正なため画像を表示できません", std::nullopt, std::nullopt, element.id);
}

}  // namespace quillary::slides
