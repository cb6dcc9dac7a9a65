#pragma once

// What the writer knows about references between the parts of a package: the inventory of a kept
// package (every part, every relationship, every attribute that names a relationship, a shape or
// something nobody here can identify, and every region of XML that is not understood), and the
// check that deleting elements from a slide leaves no reference dangling.
//
// The inventory only reads. It parses every XML part once under the package's own limits and
// tests for cancellation (Cancelled) before each part and each element it walks.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/model/slide_clone.h"
#include "presentation/slide_core/presentation_format.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides {

// The part whose relationships a relationships part holds: "_rels/.rels" answers the empty name
// (the package); "dir/_rels/name.rels" answers "dir/name" (empty segments dropped). Any other
// name is no relationships part and answers nothing.
std::optional<std::string> relationshipsSourcePart(std::string_view name);

// The references of the package `source` keeps. Fails with the errors of opening the package and
// of reading and parsing its parts (corruptedPackage, missingPart, invalidXML, limitExceeded…),
// invalidRelationship for a relationship attribute naming no relationship of its part (an empty
// one included), unsafeEdit("原本要素の位置対応が不明です") when a slide's shape tree and its model
// elements differ in number at some level, or Cancelled.
PackageGraph inventoryReferences(const Preservation& source);

// What the PPTX codec's inventory answers for a presentation read as `format`: an empty graph
// without a kept package, unknownFormat when it was read as another format (or as none), else
// the inventory of its package (failing as above).
PackageGraph inventoryReferences(const Presentation& presentation, PresentationFormat format);

// Whether deleting the elements `deletedIDs` from the slide part `slidePart` leaves every
// reference and unresolved scope sound. Fails with unsafeEdit: "削除要素を参照しています: " +
// locator for a known reference to a deleted element from outside the deleted ones;
// "削除要素への未知参照を判断できません: " + locator for an unknown reference into the slide part or
// an unresolved scope of the slide part or of a part owned by no slide, outside the deleted ones.
void checkDeletedElementReferences(const std::vector<PackageReference>& references,
                                   const std::vector<ReferenceLocation>& unresolvedScopes, std::string_view slidePart,
                                   const std::set<std::string, std::less<>>& deletedIDs);

// The namespaces whose attributes the inventory understands (PresentationML, DrawingML and the
// chart vocabulary in both forms, the package vocabularies, Dublin Core and XML Schema instances).
bool isKnownReferenceNamespace(std::string_view uri);
// The relationship types (short form) whose targets the inventory understands.
bool isKnownRelationshipType(std::string_view type);
// PowerPoint 2010 leaves that are understood outside the known namespaces: creationId and modId
// with a 32-bit unsigned "val" as their one attribute and no element children …
bool isP14IdentifierElement(const MarkupNode& node);
// … and defaultImageDpi (a 32-bit unsigned "val") and discardImageEditData ("0", "1", "false",
// "true"), shaped the same way.
bool isP14ImageSettingElement(const MarkupNode& node);

// An unsigned 32-bit decimal as identifiers are written: an optional sign, then digits; a "-"
// only before zero.
bool readsAsUnsigned32(std::string_view text);

}  // namespace quillary::slides
