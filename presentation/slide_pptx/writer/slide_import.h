#pragma once

// Slide duplication and import. The source is saved and read back, so that the imported slide
// and everything it depends on exist as parts of one package; from that package the slide's
// dependencies are walked, shared with what the target already holds or copied under clone
// names, and the slide's model is pointed at the new names. The result is a new slide in the
// target with a SlideClone holding its parts; the target changes only when everything,
// including a trial save of the changed target, has succeeded.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/model/slide_clone.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/presentation_format.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides {

// The state of one import call: fixed inputs, then what the dependency walk and the part copy
// collect.
struct SlideImportRun {
    // Fixed inputs.
    std::string sourceDigest;  // lower-case SHA-256 of the serialised source
    std::string newSlideID;
    const OPCPackage* package = nullptr;     // the serialised source
    const PackageGraph* inventory = nullptr;  // of the serialised source
    const Presentation* target = nullptr;
    bool duplicating = false;
    bool samePackage = false;
    std::string sourceSlidePart;  // the imported slide's part in the serialised source

    // Grows during the walk.
    std::map<std::string, std::string> partNameMap;  // source part → target part
    std::set<std::string> dependencies;              // source parts that are copied
    std::map<std::string, std::string> origins;      // "<digest>:<source part>" → target part
    std::set<std::string> existingCloneParts;
    std::set<std::string> targetNotesMasters;
    std::int64_t counter = 0;
    std::map<std::string, std::string> slideLinkMap;         // source slide id → target slide id
    std::map<std::string, std::string> sourceSlideIDByPart;  // source slide part → source slide id
    std::vector<CloneSlideLink> cloneLinks;

    // Filled by the part copy.
    std::map<std::string, std::map<std::string, std::string>> fieldIDs;  // source part → old → new field id
    std::map<std::string, Bytes> parts;
    std::map<std::string, std::string> contentTypes;
};

// The relationship types a walk may follow, and those whose targets may be shared.
bool isImportableRelationshipType(std::string_view type);
bool isSharedRelationshipType(std::string_view type);

// Walks part `part`, reached through a relationship of (short) type `type`, and everything it
// depends on. Fails with unsafeEdit for what cannot travel, the package's errors, or Cancelled.
void importSlideDependencies(SlideImportRun& run, const std::string& part, std::string_view type);

// Raises `counter`, then answers the part's folder + "/tvclone-" + lower-case slide id + "-" +
// counter, with the part's extension; a part without folder gets no leading "/".
std::string clonePartName(std::string_view part, std::int64_t& counter, std::string_view newSlideID);

// Copies every part of the dependency set into run.parts under its new name, with fresh
// identifiers and relationships pointing at the new names. Fails with corruptedPackage for a part
// without content type, unsafeEdit("取り込み参照の対応がありません"), and the package's errors.
void copyImportedParts(SlideImportRun& run);

// Gives PowerPoint 2010 creation and modification ids fresh random values and DrawingML fields
// new ids (recorded in run.fieldIDs under `sourcePart`). True when anything changed.
bool refreshCopiedIdentifiers(MarkupNode& root, const std::string& sourcePart, SlideImportRun& run);

// Model remapping after the copy: field ids, slide links, and part paths to the new names.
// Slide links without mapping fail with unsafeEdit("モデルのリンク対応がありません").
void remapTextBodyLinks(TextBody& body, const std::string& part, const SlideImportRun& run);
void remapElementReferences(std::vector<Element>& elements, const std::string& part, const SlideImportRun& run);
ReferenceLocation remapReferenceLocation(const ReferenceLocation& location, const SlideImportRun& run);

// Copies slide `slideID` of `source` into `target` at `position` (none: at the end) and answers
// the new slide's id. `duplicating` says that source and target are one document; `format` is
// the format of the codec called. Fails with SlideError (invalidModel, slideNotFound, unsafeEdit,
// corruptedPackage) or the errors of the writer, the reader and the inventory, or Cancelled;
// on failure the target is unchanged.
std::string importSlides(const std::string& slideID, const Presentation& source, Presentation& target,
                         std::optional<std::int64_t> position, const std::map<std::string, std::string>& slideLinks,
                         bool duplicating, PresentationFormat format);

}  // namespace quillary::slides
