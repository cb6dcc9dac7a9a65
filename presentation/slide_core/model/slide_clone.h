#pragma once

// Records of slide cloning and of the reference inventory of a package. The PPTX writer and
// slide import make them; a presentation keeps its clones until a save writes them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_values.h"

namespace quillary::slides {

struct SlideImportOptions {
    // Source slide id → target slide id, for links between slides inside an imported slide.
    std::map<std::string, std::string> slideLinks;

    friend bool operator==(const SlideImportOptions&, const SlideImportOptions&) = default;
};

// One link from a cloned part to a slide.
struct CloneSlideLink {
    std::string part;
    std::string relationshipID;
    std::string slideID;
    std::string fragment;  // from the target's first "#" on, "#" included; empty when none

    friend bool operator==(const CloneSlideLink&, const CloneSlideLink&) = default;
};

// Where a reference is written.
struct ReferenceLocation {
    std::string part;  // for a relationship: the relationships part
    std::string path;  // "/{ns}name[n]/…" steps, or the relationship's "[@Id=…]" step
    std::optional<std::string> attribute;
    std::optional<std::string> slideID;
    std::optional<std::string> elementID;

    friend bool operator==(const ReferenceLocation&, const ReferenceLocation&) = default;
};

enum class PackageReferenceKind { relationship, relationshipAttribute, timing, connector, unknown };
enum class PackageReferenceKnowledge { known, unknown };

std::string_view rawValue(PackageReferenceKind kind);
std::optional<PackageReferenceKind> packageReferenceKindFromRawValue(std::string_view raw);
std::string_view rawValue(PackageReferenceKnowledge knowledge);
std::optional<PackageReferenceKnowledge> packageReferenceKnowledgeFromRawValue(std::string_view raw);

struct PackageReference {
    using Kind = PackageReferenceKind;
    using Knowledge = PackageReferenceKnowledge;

    Kind kind = Kind::relationship;
    Knowledge knowledge = Knowledge::known;
    std::string sourcePart;
    ReferenceLocation location;
    std::string value;  // a relationship's target or the attribute's value, as written
    std::optional<std::string> relationshipType;
    std::optional<std::string> targetPart;
    std::optional<std::string> targetElementID;
    bool isExternal = false;

    friend bool operator==(const PackageReference&, const PackageReference&) = default;
};

// How a model slide or element corresponds to the package.
struct SourceIdentity {
    std::string slideID;
    std::optional<std::string> elementID;  // absent for the slide's own entry
    std::string part;
    std::optional<std::string> sourceID;

    friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// The reference inventory of a package.
struct PackageGraph {
    std::vector<PackagePart> parts;
    std::vector<SourceIdentity> identities;
    std::vector<PackageReference> references;        // in the order found
    std::vector<ReferenceLocation> unresolvedScopes;  // elements in namespaces the inventory does not know
    std::vector<std::string> uninspectedParts;

    friend bool operator==(const PackageGraph&, const PackageGraph&) = default;
};

// A slide added by duplication or import, with the parts made for it.
struct SlideClone {
    Slide baseline;  // the slide as it was when the clone was made
    std::string slidePath;
    std::optional<std::string> notesPath;
    bool notesOmitted = false;
    std::map<std::string, Bytes> parts;  // path → content of every new part
    std::map<std::string, std::string> contentTypes;
    std::vector<CloneSlideLink> links;
    PackageGraph graph;  // references in the new parts; parts, identities and uninspectedParts empty
    std::map<std::string, std::string> origins;  // "<sha256 of source package>:<source path>" → target path

    friend bool operator==(const SlideClone&, const SlideClone&) = default;
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(SlideImportOptions)
QUILLARY_SLIDES_CODEC(CloneSlideLink)
QUILLARY_SLIDES_CODEC(ReferenceLocation)
QUILLARY_SLIDES_CODEC(PackageReferenceKind)
QUILLARY_SLIDES_CODEC(PackageReferenceKnowledge)
QUILLARY_SLIDES_CODEC(PackageReference)
QUILLARY_SLIDES_CODEC(SourceIdentity)
QUILLARY_SLIDES_CODEC(PackageGraph)
QUILLARY_SLIDES_CODEC(SlideClone)
}  // namespace quillary::json
