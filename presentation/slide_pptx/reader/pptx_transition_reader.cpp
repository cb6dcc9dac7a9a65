// What a slide plays rather than shows: its transition, its animation timing tree and the audio
// and video its elements refer to. Each is described and kept with its XML; nothing is played or
// decoded.

#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_pptx/reader/pptx_namespaces.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

// Null means the slide has no transition. Otherwise the whole node is kept in rawXML beside the
// parsed fields, so sounds and extension lists passed over by the effect search still survive
// there. The slide id serves the warning alone.
std::optional<SlideTransition> PPTXReader::readTransition(const MarkupNode* node, std::string_view part,
                                                          std::optional<std::string_view> slideID) const {
    if (!node) return std::nullopt;
    SlideTransition transition;
    // The first child element that is not skipped names the effect, and the search stops there: a
    // sndAc followed by a fade yields "fade". With no such child the effect fields keep their
    // defaults.
    for (const auto& entry : node->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        // Sounds and extension lists are no effect.
        if (child->isPresentationML() && (child->name() == "sndAc" || child->name() == "extLst")) continue;
        transition.effect = std::string(child->name());
        transition.effectNamespace = std::string(child->namespaceURI());
        break;
    }
    warn(SlideWarning::Code::unsupportedContent, part, node->name(), "遷移の記述を読みます。固有効果の再生は行いません",
         FeatureID("ANI-001"), slideID);

    // A missing time stays absent, but a written one that does not parse throws: "-5", "1.5" and
    // "4294967296" end the read here, where parseUnsigned32 alone would merely report absence.
    auto time = [&](std::optional<std::string_view> text) -> std::optional<std::uint32_t> {
        if (!text) return std::nullopt;
        const auto milliseconds = pptx::parseUnsigned32(text);
        if (!milliseconds) throw SlideError::corruptedPackage("不正なtransition時刻: " + std::string(part));
        return milliseconds;
    };
    if (const auto speed = node->attribute("spd")) transition.speed = std::string(*speed);
    transition.advanceOnClick = pptx::onUnlessCleared(node->attribute("advClick"));
    transition.advanceAfterMilliseconds = time(node->attribute("advTm"));
    // The key joins the namespace URI and the local name with "|", so a plain dur attribute
    // outside that namespace is not taken for the duration.
    transition.durationMilliseconds = time(node->attribute(std::string(pptx::ns::powerPoint2010) + "|dur"));
    transition.rawXML = node->xmlString();
    return transition;
}

// Copies the timing tree depth first without interpreting it. Shape ids are appended to the
// caller's vector in document order and duplicates stay, so a shape targeted twice is listed
// twice.
TimingNode PPTXReader::readTimingNode(const MarkupNode& node, std::vector<std::string>& targets) const {
    checkCancellation();
    TimingNode result;
    result.name = std::string(node.name());
    result.namespaceURI = std::string(node.namespaceURI());
    for (const auto& attribute : node.attributes())
        result.attributes.emplace(std::string(attribute.key()), std::string(attribute.value()));
    if (node.isPresentationML() && node.name() == "spTgt")
        if (const auto shape = node.attribute("spid")) targets.emplace_back(*shape);
    // Text pieces around child elements are joined into one string, so their place between the
    // children is lost: "a", a child, then "b" gives "ab".
    std::string text;
    for (const auto& entry : node.content()) {
        if (entry.isText()) {
            text += entry.text();
            continue;
        }
        result.children.push_back(readTimingNode(*entry.nodePointer(), targets));
    }
    if (!text.empty()) result.text = std::move(text);
    return result;
}

// A missing node and a subtree without media both come back as absent, so a present list has at
// least one entry.
std::optional<std::vector<MediaReference>> PPTXReader::readMedia(const MarkupNode* nvPr,
                                                                 const RelationshipMap& relationships,
                                                                 std::string_view part) const {
    if (!nvPr) return std::nullopt;
    std::vector<MediaReference> media;
    collectMedia(*nvPr, part, relationships, media);
    if (media.empty()) return std::nullopt;
    return media;
}

// Walks the subtree depth first and appends the reference for an element before those nested in
// it. A broken reference throws and ends the whole walk rather than being skipped.
void PPTXReader::collectMedia(const MarkupNode& node, std::string_view part, const RelationshipMap& relationships,
                              std::vector<MediaReference>& media) const {
    checkCancellation();
    std::optional<MediaReferenceKind> kind;
    const std::string_view name = node.name();
    if (node.isDrawingML() && (name == "audioFile" || name == "wavAudioFile"))
        kind = MediaReferenceKind::audio;
    else if (node.isDrawingML() && (name == "videoFile" || name == "quickTimeFile"))
        kind = MediaReferenceKind::video;
    else if (name == "media" && node.namespaceURI() == pptx::ns::powerPoint2010)
        kind = MediaReferenceKind::media;

    if (kind) {
        // An embedded id wins over a linked one when both are written.
        auto id = node.relationshipAttribute("embed");
        if (!id) id = node.relationshipAttribute("link");
        if (!id) throw SlideError::invalidRelationship(std::string(part), "メディア参照がありません");
        const Relationship* relationship = relationships.find(*id);
        if (!relationship)
            throw SlideError::invalidRelationship(std::string(part), "型または参照先が不正: " + std::string(*id));
        const std::string& type = relationship->type;
        // An audio relationship under a video element is refused, as is a video one under an audio
        // element; the generic media element takes either.
        const bool accepted = type == "media" || type == pptx::ns::mediaRelationship ||
                              (type == "audio" && *kind != MediaReferenceKind::video) ||
                              (type == "video" && *kind != MediaReferenceKind::audio);
        if (!accepted) throw SlideError::invalidRelationship(std::string(part), "メディア参照型が不正です");

        MediaReference reference;
        reference.kind = *kind;
        reference.reference =
            PartReference{std::string(*id), relationship->path,
                          relationship->isExternal() ? std::optional<std::string>(relationship->target) : std::nullopt};
        // A type in extraTypes() takes precedence over the package's own. Without a path the
        // content type is left at its default.
        if (relationship->path) {
            if (auto extra = extraTypes().find(*relationship->path); extra != extraTypes().end())
                reference.contentType = extra->second;
            else
                reference.contentType = package_.contentType(*relationship->path);
        }
        reference.rawXML = node.xmlString();
        media.push_back(std::move(reference));
        warn(SlideWarning::Code::unsupportedContent, part, name, "メディア参照を読みます。デコード・再生は行いません");
    }
    // Children are searched even below a match, so a videoFile and a media element for the same
    // clip give two entries.
    for (const auto& entry : node.content())
        if (const MarkupNode* child = entry.nodePointer()) collectMedia(*child, part, relationships, media);
}

}  // namespace quillary::slides
