// One slide part with its notes and comments. What the slide inherits from its layout, master and
// theme is only pointed to; every child of the slide that is not read stays as a descriptor.

#include <map>
#include <string>
#include <utility>

#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

// Turns one slide part into a Slide value. readSlide checks the root and its shape tree, then
// loads the part's relationships, which the shapes, layout path, notes, comments and kept children
// all draw on. It fills the Slide in stages and ends with a walk over the root's children, where
// an element without a reader becomes a descriptor. readNotes follows the notes relationship into
// a second part with its own relationship map. A wrong root throws, while content that is merely
// not interpreted adds a warning and reading goes on.
std::optional<std::string> pathOfFirst(const RelationshipMap& relationships, std::string_view type) {
    const Relationship* relationship = relationships.firstOfType(type);
    return relationship ? relationship->path : std::nullopt;
}

}  // namespace

Slide PPTXReader::readSlide(std::string_view slideID, std::string_view part) const {
    const MarkupNodePtr root = parsePart(part);
    const MarkupNodePtr common = root->childNamed("cSld");
    const MarkupNodePtr tree = common ? common->childNamed("spTree") : MarkupNodePtr();
    // A missing cSld also leaves tree null, so once this test passes common can be dereferenced
    // below without another check.
    if (root->name() != "sld" || !root->isPresentationML() || !tree)
        throw SlideError::corruptedPackage("スライド本体がありません: " + std::string(part));
    const auto slideRelationships = relationships(part);

    std::string name(common->attribute("name").value_or(""));
    // Starts empty on each call, so no shape IDs carry over from one slide to the next.
    ElementIDSet elementIDs;
    std::vector<Element> elements = readShapeTree(*tree, *slideRelationships, part, slideID, elementIDs);
    const MarkupNodePtr background = common->childNamed("bg");
    // bgPr states a fill directly and is read here; a bgRef points into the theme and is read
    // further down. The raw pointer comes from a temporary that lives until this statement ends,
    // long enough for readFill but not for storing.
    auto fill = readFill(background ? background->childNamed("bgPr").get() : nullptr, part);
    Slide slide(std::string(slideID), std::move(name), std::move(elements), std::nullopt, std::move(fill));

    // An absent "show" is visible; only "0" and "false" hide, while "off" switches master shapes off.
    if (const auto show = root->attribute("show")) slide.isHidden = *show == "0" || *show == "false";
    slide.layoutPath = pathOfFirst(*slideRelationships, "slideLayout");
    if (const auto masterShapes = root->attribute("showMasterSp"))
        slide.showMasterShapes = !(*masterShapes == "0" || *masterShapes == "false" || *masterShapes == "off");
    if (const MarkupNodePtr mapping = root->childNamed("clrMapOvr")) {
        if (const MarkupNodePtr override = mapping->childNamed("overrideClrMapping")) {
            std::map<std::string, std::string> colors;
            for (const auto& attribute : override->attributes())
                colors.emplace(std::string(attribute.key()), std::string(attribute.value()));
            slide.colorMapOverride = std::move(colors);
        }
        // Assigned only when clrMapOvr exists; without that element the field keeps its initial
        // value. A clrMapOvr holding masterClrMapping gives true and no colorMapOverride.
        slide.usesMasterColorMapping = static_cast<bool>(mapping->childNamed("masterClrMapping"));
    }
    const MarkupNodePtr backgroundReference = background ? background->childNamed("bgRef") : MarkupNodePtr();
    slide.backgroundReference = readStyleReference(backgroundReference.get(), part);
    slide.themeOverridePath = pathOfFirst(*slideRelationships, "themeOverride");

    // readNotes dereferences the path without testing it, so an external notes relationship has to
    // be turned away here.
    if (const Relationship* notes = slideRelationships->firstOfType("notesSlide"); notes && notes->path)
        slide.notes = readNotes(*notes, slideID);

    SlideComments comments = readComments(*slideRelationships, part, slideID);
    if (!comments.comments.empty()) slide.comments = std::move(comments.comments);
    // Descriptors from the comments come first; the walk below appends its own behind them.
    std::vector<NativeFeatureDescriptor> kept = std::move(comments.descriptors);

    for (const auto& entry : root->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        // A child from another namespace gets an empty name, so a foreign element called "timing"
        // is not taken for the real one and ends in the last branch, which reports it under its
        // actual name.
        const std::string_view childName = child->isPresentationML() ? child->name() : std::string_view();
        if (childName == "cSld" || childName == "clrMapOvr") continue;
        if (childName == "transition") {
            slide.transition = readTransition(child, part, slideID);
        } else if (childName == "timing") {
            SlideTiming timing;
            timing.root = readTimingNode(*child, timing.targetElementIDs);
            // The markup is stored beside the parsed tree, so details the tree does not model are
            // still at hand.
            timing.rawXML = child->xmlString();
            slide.timing = std::move(timing);
            warn(SlideWarning::Code::unsupportedContent, part, "timing",
                 "時間構造・対象・パラメータを読みます。再生・トリガー評価は行いません", FeatureID("ANI-005"), slideID);
        } else {
            warn(SlideWarning::Code::unsupportedContent, part, child->name(), pptx::kKeptElementMessage, std::nullopt,
                 slideID);
            kept.push_back(describe(*child, *slideRelationships, part));
        }
    }
    if (!kept.empty()) slide.nativeFeatures = std::move(kept);

    if (backgroundReference)
        warn(SlideWarning::Code::uninterpretedFormatting, part, "bgRef",
             "テーマ背景参照を保持します。実効色は未解決です");
    return slide;
}

// The notes text of a slide: the paragraphs of its body placeholders and of shapes that are no
// placeholder; the slide image, slide number, header and the like are left out.
std::optional<TextBody> PPTXReader::readNotes(const Relationship& notes, std::string_view slideID) const {
    const std::string& path = *notes.path;
    // Tested before parsing, so with notes switched off the notes part is not even opened and its
    // faults cannot stop the slide.
    if (!options_.includeNotes) {
        warnings_->record(SlideWarning::Code::notesOmitted, path, "notes",
                          "ノート読み取りを省略しました。保存では元パーツを保持します", std::nullopt,
                          std::string(slideID));
        return std::nullopt;
    }
    const MarkupNodePtr root = parsePart(path);
    if (root->name() != "notes" || !root->isPresentationML())
        throw SlideError::corruptedPackage("不正なnotes: " + path);
    TextBody body;
    const MarkupNodePtr common = root->childNamed("cSld");
    const MarkupNodePtr tree = common ? common->childNamed("spTree") : MarkupNodePtr();
    // An empty body, not nullopt: the slide does have a notes part, it just holds no text.
    if (!tree) return body;
    std::shared_ptr<const RelationshipMap> notesRelationships;
    for (const MarkupNodePtr& shape : tree->childrenNamed("sp")) {
        const MarkupNodePtr nonVisual = shape->childNamed("nvSpPr");
        const MarkupNodePtr properties = nonVisual ? nonVisual->childNamed("nvPr") : MarkupNodePtr();
        const MarkupNodePtr placeholder = properties ? properties->childNamed("ph") : MarkupNodePtr();
        // A placeholder without a type passes as well: one with just an idx is read, one with type
        // "sldNum" is skipped.
        if (const auto type = placeholder ? placeholder->attribute("type") : std::nullopt; type && *type != "body")
            continue;
        const MarkupNodePtr textBody = shape->childNamed("txBody");
        if (!textBody) continue;
        // Loaded at the first shape that has text, then reused for the rest.
        if (!notesRelationships) notesRelationships = relationships(path);
        TextBody text = readTextBody(*textBody, *notesRelationships, path);
        // Just the paragraphs are merged; insets, anchoring and list style of the single shapes
        // are dropped.
        for (Paragraph& paragraph : text.paragraphs) body.paragraphs.push_back(std::move(paragraph));
    }
    return body;
}

}  // namespace quillary::slides
