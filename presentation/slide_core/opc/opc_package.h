#pragma once

// The Open Packaging Conventions over a ZIP archive: the content-type table, relationships parts
// and the resolution of their targets to part names, and the main document part with the format
// its content type names. Strict: anything outside the vocabulary, a repeated id or content type,
// or a target that leaves the package is refused, never repaired.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/zip/package_archive.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

struct Relationship {
    std::string id;                   // non-empty, unique within its relationships part
    std::string type;                 // shortened for the known prefixes ("slide", "officeDocument")
    std::string target;               // as written
    std::optional<std::string> path;  // the resolved part name of an internal target
    // An internal image target that is no entry of the package: the picture is lost, the rest of
    // the part still reads. Every other internal target is an entry.
    bool isMissing = false;

    bool isExternal() const { return !path.has_value(); }

    friend bool operator==(const Relationship&, const Relationship&) = default;
};

// The relationships of one part, kept in document order and looked up by id.
class RelationshipMap {
public:
    RelationshipMap() = default;
    explicit RelationshipMap(std::vector<Relationship> relationships);

    // Ids compare as Unicode text with canonical equivalence.
    const Relationship* find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id) != nullptr; }
    // The first relationship of a (shortened) type, in document order.
    const Relationship* firstOfType(std::string_view type) const;

    const std::vector<Relationship>& all() const { return relationships_; }
    std::vector<Relationship>::const_iterator begin() const { return relationships_.begin(); }
    std::vector<Relationship>::const_iterator end() const { return relationships_.end(); }
    std::size_t size() const { return relationships_.size(); }
    bool empty() const { return relationships_.empty(); }

private:
    std::vector<Relationship> relationships_;
    std::unordered_map<std::string, std::size_t> index_;
};

class MarkupNode;

// The details of invalidRelationship(relationships part, …) with which a caller's relationships
// parts are refused; the package's own parts are refused with these.
struct RelationshipRefusals {
    std::string_view invalidRoot = "invalid root";
    std::string_view malformedRelationship = "malformed or duplicate relationship";
    std::string_view invalidTargetMode = "invalid TargetMode";
};

// The relationships of `sourcePart` (the empty text: the package) held in `root`, the parsed
// relationships part `relationshipsPart`, in document order. Strict: a root other than
// Relationships, a child other than Relationship (both in the package relationships
// namespace), an empty or missing Id, Type or Target, or a TargetMode other than Internal or
// External is refused. Ids are keyed as the map finds them (with canonical equivalence), so an
// id repeated in another spelling is refused too. An internal target is resolved against
// `sourcePart` and must name a part `partExists` knows, except that an image target may be
// missing (kept with isMissing, for its readers to show the picture's place). Fails with
// invalidRelationship(relationshipsPart, refusal detail), invalidRelationship(sourcePart, …) from
// resolveRelationshipTarget, or missingPart(target part).
RelationshipMap parseRelationships(const MarkupNode& root, std::string_view relationshipsPart,
                                   std::string_view sourcePart, const std::function<bool(std::string_view)>& partExists,
                                   const RelationshipRefusals& refusals = {});

class OPCPackage {
public:
    // Opens the archive and reads the content types, the package relationships and the main
    // part. Fails with SlideError or Cancelled.
    explicit OPCPackage(SharedBytes data, const PackageLimits& limits = PackageLimits::standard());

    const PackageArchive& archive() const { return state_->archive; }
    // The Override entries by resolved part name (no leading slash, normalisation form C).
    const std::map<std::string, std::string>& contentTypes() const { return state_->contentTypes; }
    // The Default entries by lower-cased extension.
    const std::map<std::string, std::string>& defaults() const { return state_->defaults; }
    const std::string& mainPart() const { return state_->mainPart; }
    PresentationFormat format() const { return state_->format; }
    const PackageLimits& limits() const { return state_->limits; }

    // The relationships of a part; the empty name stands for the package (_rels/.rels, which
    // must exist; any other part without a relationships part has none). Parsed once per
    // package: later calls, from this package or a copy of it, answer from memory.
    std::shared_ptr<const RelationshipMap> relationships(std::string_view part) const;

    // The Override for the part, else the Default for its lower-cased extension, else absent.
    std::optional<std::string> contentType(std::string_view part) const;

    // Every entry that is not a folder, in central-directory order.
    std::vector<PackagePart> packageParts() const;

private:
    struct State {
        PackageArchive archive;
        std::map<std::string, std::string> contentTypes;
        std::map<std::string, std::string> defaults;
        std::string mainPart;
        PresentationFormat format = PresentationFormat::pptx;
        PackageLimits limits;
    };
    struct RelationshipCache;

    std::shared_ptr<State> state_;
    std::shared_ptr<RelationshipCache> cache_;
};

// A relationship type as relationship maps hold it: the last non-empty segment for a type under
// the officeDocument (Transitional or Strict) or package relationships namespace, else the whole type.
std::string shortenedRelationshipType(std::string_view type);

// The relationships part of a part: "_rels/.rels" for the package, else the part's folder,
// "_rels" and the part's last segment with ".rels" appended.
std::string relationshipsPath(std::string_view part);

// The part name that a relationship target of `sourcePart` (the empty text: the package root)
// names: fragment cut off, percent-decoded, "." and ".." applied, never leaving the package.
// Fails with invalidRelationship(sourcePart, ...).
std::string resolveRelationshipTarget(std::string_view target, std::string_view sourcePart);

// The part name as written in a relationship target or content-type override: every byte
// outside A-Z, a-z, 0-9 and "-._~/" percent-encoded with upper-case hexadecimal digits.
std::string percentEncodedPartName(std::string_view path);

}  // namespace quillary::slides
