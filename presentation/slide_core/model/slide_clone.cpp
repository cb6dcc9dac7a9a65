/*
 * Gives the records of slide cloning and of the reference inventory their text and JSON forms. Two
 * name tables tie enum values to strings, and both the rawValue functions and the enum codecs read
 * them, so the two forms cannot drift apart. The structs use key tables like those of the other
 * model values. They nest: a clone holds a graph, a graph holds references, and a reference holds
 * a location and both enums, each encoded by its own codec.
 */
#include "presentation/slide_core/model/slide_clone.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

namespace {

// The 5 is the number of enumerators, so a new kind needs a row here and a larger count. The
// strings end up in stored JSON; changing one makes older data unreadable under the new name.
constexpr detail::RawNames<PackageReferenceKind, 5> referenceKindNames{{
    {PackageReferenceKind::relationship, "relationship"},
    {PackageReferenceKind::relationshipAttribute, "relationshipAttribute"},
    {PackageReferenceKind::timing, "timing"},
    {PackageReferenceKind::connector, "connector"},
    {PackageReferenceKind::unknown, "unknown"},
}};

// "unknown" is a name in both tables. They stay separate, so the same text decodes to a different
// enum depending on the field it stands in.
constexpr detail::RawNames<PackageReferenceKnowledge, 2> referenceKnowledgeNames{{
    {PackageReferenceKnowledge::known, "known"},
    {PackageReferenceKnowledge::unknown, "unknown"},
}};

}  // namespace

std::string_view rawValue(PackageReferenceKind kind) { return detail::rawName(referenceKindNames, kind); }
// An absent result means that the text matches no row. That differs from the kind named "unknown",
// which is a regular value with its own row.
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

constexpr auto slideImportOptionsFields = fields(field::required("slideLinks", &SlideImportOptions::slideLinks));
QUILLARY_JSON_FIELD_CODEC(SlideImportOptions, slideImportOptionsFields)

constexpr auto cloneSlideLinkFields = fields(
    field::required("part", &CloneSlideLink::part), field::required("relationshipID", &CloneSlideLink::relationshipID),
    field::required("slideID", &CloneSlideLink::slideID), field::required("fragment", &CloneSlideLink::fragment));
// All four keys are required, fragment included: a link without a fragment carries an empty
// string, not an absent value.
QUILLARY_JSON_FIELD_CODEC(CloneSlideLink, cloneSlideLinkFields)

constexpr auto referenceLocationFields =
    fields(field::required("part", &ReferenceLocation::part), field::required("path", &ReferenceLocation::path),
           field::optional("attribute", &ReferenceLocation::attribute),
           field::optional("slideID", &ReferenceLocation::slideID),
           field::optional("elementID", &ReferenceLocation::elementID));
// A location needs its part and path. The attribute and the two model ids are optional, since a
// reference need not sit in an attribute or belong to a slide or element of the model.
QUILLARY_JSON_FIELD_CODEC(ReferenceLocation, referenceLocationFields)

PackageReferenceKind Codec<PackageReferenceKind>::decode(const Json& value) {
    // The return type leaves no room for an absent value, unlike packageReferenceKindFromRawValue.
    // The label "Kind" is the alias that PackageReference gives this enum.
    return slides::detail::decodeRawName(referenceKindNames, value, "Kind");
}
Json Codec<PackageReferenceKind>::encode(const PackageReferenceKind& value) {
    return slides::detail::encodeRawName(referenceKindNames, value);
}

// Works as the decoder for kinds does, with the other table and its own label.
PackageReferenceKnowledge Codec<PackageReferenceKnowledge>::decode(const Json& value) {
    return slides::detail::decodeRawName(referenceKnowledgeNames, value, "Knowledge");
}
Json Codec<PackageReferenceKnowledge>::encode(const PackageReferenceKnowledge& value) {
    return slides::detail::encodeRawName(referenceKnowledgeNames, value);
}

constexpr auto packageReferenceFields =
    fields(field::required("kind", &PackageReference::kind), field::required("knowledge", &PackageReference::knowledge),
           field::required("sourcePart", &PackageReference::sourcePart),
           field::required("location", &PackageReference::location), field::required("value", &PackageReference::value),
           field::optional("relationshipType", &PackageReference::relationshipType),
           field::optional("targetPart", &PackageReference::targetPart),
           field::optional("targetElementID", &PackageReference::targetElementID),
           field::required("isExternal", &PackageReference::isExternal));
// The three optional keys describe the type and target of the reference. The value as written is
// required, so a reference whose target was not worked out still keeps its source text.
QUILLARY_JSON_FIELD_CODEC(PackageReference, packageReferenceFields)

constexpr auto sourceIdentityFields = fields(
    field::required("slideID", &SourceIdentity::slideID), field::optional("elementID", &SourceIdentity::elementID),
    field::required("part", &SourceIdentity::part), field::optional("sourceID", &SourceIdentity::sourceID));
// elementID is optional because the entry for a slide itself has none; such an entry is told from
// an element's by that absence.
QUILLARY_JSON_FIELD_CODEC(SourceIdentity, sourceIdentityFields)

constexpr auto packageGraphFields =
    fields(field::required("parts", &PackageGraph::parts), field::required("identities", &PackageGraph::identities),
           field::required("references", &PackageGraph::references),
           field::required("unresolvedScopes", &PackageGraph::unresolvedScopes),
           field::required("uninspectedParts", &PackageGraph::uninspectedParts));
// All five lists are required, so a graph with nothing in a list is expressed by an empty list
// rather than by a missing key.
QUILLARY_JSON_FIELD_CODEC(PackageGraph, packageGraphFields)

constexpr auto slideCloneFields =
    fields(field::required("baseline", &SlideClone::baseline), field::required("slidePath", &SlideClone::slidePath),
           field::optional("notesPath", &SlideClone::notesPath),
           field::required("notesOmitted", &SlideClone::notesOmitted), field::required("parts", &SlideClone::parts),
           field::required("contentTypes", &SlideClone::contentTypes), field::required("links", &SlideClone::links),
           field::required("graph", &SlideClone::graph), field::required("origins", &SlideClone::origins));
// notesPath is the one optional key. The graph is stored whole, with the lists that stay empty for
// a clone, because it shares the codec of a full package inventory.
QUILLARY_JSON_FIELD_CODEC(SlideClone, slideCloneFields)

}  // namespace quillary::json
