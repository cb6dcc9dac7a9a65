#include "presentation/slide_core/model/slide_clone.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

namespace {

constexpr detail::RawNames<PackageReferenceKind, 5> referenceKindNames{{
    {PackageReferenceKind::relationship, "relationship"},
    {PackageReferenceKind::relationshipAttribute, "relationshipAttribute"},
    {PackageReferenceKind::timing, "timing"},
    {PackageReferenceKind::connector, "connector"},
    {PackageReferenceKind::unknown, "unknown"},
}};

constexpr detail::RawNames<PackageReferenceKnowledge, 2> referenceKnowledgeNames{{
    {PackageReferenceKnowledge::known, "known"},
    {PackageReferenceKnowledge::unknown, "unknown"},
}};

}  // namespace

std::string_view rawValue(PackageReferenceKind kind) { return detail::rawName(referenceKindNames, kind); }
std::optional<PackageReferenceKind> packageReferenceKindFromRawValue(std::string_view raw) {
    return detail::fromRawName(referenceKindNames, raw);
}
std::string_view rawValue(PackageReferenceKnowledge knowledge) {
    return detail::rawName(referenceKnowledgeNames, knowledge);
}
std::optional<PackageReferenceKnowledge> packageReferenceKnowledgeFromRawValue(std::string_view raw) {
    return detail::fromRawName(referenceKnowledgeNames, raw);
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

SlideImportOptions Codec<SlideImportOptions>::decode(const Json& value) {
    return SlideImportOptions{required<std::map<std::string, std::string>>(value, "slideLinks")};
}

Json Codec<SlideImportOptions>::encode(const SlideImportOptions& value) {
    Json object = Json::object();
    object["slideLinks"] = json::encode(value.slideLinks);
    return object;
}

CloneSlideLink Codec<CloneSlideLink>::decode(const Json& value) {
    return CloneSlideLink{required<std::string>(value, "part"), required<std::string>(value, "relationshipID"),
                          required<std::string>(value, "slideID"), required<std::string>(value, "fragment")};
}

Json Codec<CloneSlideLink>::encode(const CloneSlideLink& value) {
    Json object = Json::object();
    object["part"] = value.part;
    object["relationshipID"] = value.relationshipID;
    object["slideID"] = value.slideID;
    object["fragment"] = value.fragment;
    return object;
}

ReferenceLocation Codec<ReferenceLocation>::decode(const Json& value) {
    ReferenceLocation location;
    location.part = required<std::string>(value, "part");
    location.path = required<std::string>(value, "path");
    location.attribute = optional<std::string>(value, "attribute");
    location.slideID = optional<std::string>(value, "slideID");
    location.elementID = optional<std::string>(value, "elementID");
    return location;
}

Json Codec<ReferenceLocation>::encode(const ReferenceLocation& value) {
    Json object = Json::object();
    object["part"] = value.part;
    object["path"] = value.path;
    putOptional(object, "attribute", value.attribute);
    putOptional(object, "slideID", value.slideID);
    putOptional(object, "elementID", value.elementID);
    return object;
}

PackageReferenceKind Codec<PackageReferenceKind>::decode(const Json& value) {
    return slides::detail::decodeRawName(referenceKindNames, value, "Kind");
}
Json Codec<PackageReferenceKind>::encode(const PackageReferenceKind& value) {
    return slides::detail::encodeRawName(referenceKindNames, value);
}

PackageReferenceKnowledge Codec<PackageReferenceKnowledge>::decode(const Json& value) {
    return slides::detail::decodeRawName(referenceKnowledgeNames, value, "Knowledge");
}
Json Codec<PackageReferenceKnowledge>::encode(const PackageReferenceKnowledge& value) {
    return slides::detail::encodeRawName(referenceKnowledgeNames, value);
}

PackageReference Codec<PackageReference>::decode(const Json& value) {
    PackageReference reference;
    reference.kind = required<PackageReferenceKind>(value, "kind");
    reference.knowledge = required<PackageReferenceKnowledge>(value, "knowledge");
    reference.sourcePart = required<std::string>(value, "sourcePart");
    reference.location = required<ReferenceLocation>(value, "location");
    reference.value = required<std::string>(value, "value");
    reference.relationshipType = optional<std::string>(value, "relationshipType");
    reference.targetPart = optional<std::string>(value, "targetPart");
    reference.targetElementID = optional<std::string>(value, "targetElementID");
    reference.isExternal = required<bool>(value, "isExternal");
    return reference;
}

Json Codec<PackageReference>::encode(const PackageReference& value) {
    Json object = Json::object();
    object["kind"] = json::encode(value.kind);
    object["knowledge"] = json::encode(value.knowledge);
    object["sourcePart"] = value.sourcePart;
    object["location"] = json::encode(value.location);
    object["value"] = value.value;
    putOptional(object, "relationshipType", value.relationshipType);
    putOptional(object, "targetPart", value.targetPart);
    putOptional(object, "targetElementID", value.targetElementID);
    object["isExternal"] = value.isExternal;
    return object;
}

SourceIdentity Codec<SourceIdentity>::decode(const Json& value) {
    SourceIdentity identity;
    identity.slideID = required<std::string>(value, "slideID");
    identity.elementID = optional<std::string>(value, "elementID");
    identity.part = required<std::string>(value, "part");
    identity.sourceID = optional<std::string>(value, "sourceID");
    return identity;
}

Json Codec<SourceIdentity>::encode(const SourceIdentity& value) {
    Json object = Json::object();
    object["slideID"] = value.slideID;
    putOptional(object, "elementID", value.elementID);
    object["part"] = value.part;
    putOptional(object, "sourceID", value.sourceID);
    return object;
}

PackageGraph Codec<PackageGraph>::decode(const Json& value) {
    PackageGraph graph;
    graph.parts = required<std::vector<PackagePart>>(value, "parts");
    graph.identities = required<std::vector<SourceIdentity>>(value, "identities");
    graph.references = required<std::vector<PackageReference>>(value, "references");
    graph.unresolvedScopes = required<std::vector<ReferenceLocation>>(value, "unresolvedScopes");
    graph.uninspectedParts = required<std::vector<std::string>>(value, "uninspectedParts");
    return graph;
}

Json Codec<PackageGraph>::encode(const PackageGraph& value) {
    Json object = Json::object();
    object["parts"] = json::encode(value.parts);
    object["identities"] = json::encode(value.identities);
    object["references"] = json::encode(value.references);
    object["unresolvedScopes"] = json::encode(value.unresolvedScopes);
    object["uninspectedParts"] = json::encode(value.uninspectedParts);
    return object;
}

SlideClone Codec<SlideClone>::decode(const Json& value) {
    SlideClone clone;
    clone.baseline = required<Slide>(value, "baseline");
    clone.slidePath = required<std::string>(value, "slidePath");
    clone.notesPath = optional<std::string>(value, "notesPath");
    clone.notesOmitted = required<bool>(value, "notesOmitted");
    clone.parts = required<std::map<std::string, Bytes>>(value, "parts");
    clone.contentTypes = required<std::map<std::string, std::string>>(value, "contentTypes");
    clone.links = required<std::vector<CloneSlideLink>>(value, "links");
    clone.graph = required<PackageGraph>(value, "graph");
    clone.origins = required<std::map<std::string, std::string>>(value, "origins");
    return clone;
}

Json Codec<SlideClone>::encode(const SlideClone& value) {
    Json object = Json::object();
    object["baseline"] = json::encode(value.baseline);
    object["slidePath"] = value.slidePath;
    putOptional(object, "notesPath", value.notesPath);
    object["notesOmitted"] = value.notesOmitted;
    object["parts"] = json::encode(value.parts);
    object["contentTypes"] = json::encode(value.contentTypes);
    object["links"] = json::encode(value.links);
    object["graph"] = json::encode(value.graph);
    object["origins"] = json::encode(value.origins);
    return object;
}

}  // namespace quillary::json
