#pragma once

// The PPTX writer: one PPTXWriter turns one Presentation into the bytes of a PPTX package and is
// then discarded. A presentation built in memory becomes a new package from fixed templates; a
// presentation read from a package is saved by rewriting that package, and a presentation that
// did not change answers the bytes it was read from.
//
// The writer keeps the output package as a store of parts (name without a leading "/" → bytes).
// Parts of the source package that the save does not touch stay empty placeholders marked
// unchanged, and the ZIP writer copies their stored bytes, so they are never inflated or parsed.
// Parts are read back as private element trees (loadPart); a change reaches the package only
// when its text is stored again (storePart).
//
// Everything the writer cannot store faithfully is refused with a SlideError (unsafeEdit,
// invalidModel, missingPart, invalidRelationship, limitExceeded) instead of being approximated;
// a refused save returns no bytes. The writer never touches the file system and changes
// nothing in the presentation. Cancellation (Cancelled) is tested at the start, per slide, per
// new element and per ZIP entry.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides {

// The content types the writer declares with an Override.
namespace PPTXContentType {
inline constexpr std::string_view presentation =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
inline constexpr std::string_view slide = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";
inline constexpr std::string_view slideLayout =
    "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml";
inline constexpr std::string_view slideMaster =
    "application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml";
inline constexpr std::string_view notesSlide =
    "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml";
inline constexpr std::string_view notesMaster =
    "application/vnd.openxmlformats-officedocument.presentationml.notesMaster+xml";
inline constexpr std::string_view theme = "application/vnd.openxmlformats-officedocument.theme+xml";
inline constexpr std::string_view coreProperties = "application/vnd.openxmlformats-package.core-properties+xml";
}  // namespace PPTXContentType

// The extension of a new media part for an image content type ("image/jpeg" → "jpg"); absent
// for a type a new picture may not have.
std::optional<std::string_view> newImageExtension(std::string_view contentType);

class PPTXWriter final {
public:
    using IDSet = std::set<std::string, std::less<>>;

    // The presentation is read, never changed, and must outlive the writer. `format` is pptx or
    // pptm.
    PPTXWriter(const Presentation& presentation, PresentationFormat format, WriteOptions options);
    PPTXWriter(Presentation&&, PresentationFormat, WriteOptions) = delete;
    PPTXWriter(const PPTXWriter&) = delete;
    PPTXWriter& operator=(const PPTXWriter&) = delete;

    // The save. Run it once per writer. Fails with SlideError: the validation's invalidModel;
    // unsafeEdit for a new pptm, a change of format, a changed signed package or theme, a strict
    // save that recorded warnings and every refusal of the steps below; the errors of reading,
    // parsing and writing parts (missingPart, invalidXML, invalidRelationship, limitExceeded); or
    // with Cancelled.
    WriteResult writePackage();

    // ---- The part store --------------------------------------------------------------------

    // The part becomes the text's bytes and leaves the unchanged set; a content type becomes its
    // Override (a later call without one keeps an earlier Override).
    void storePart(std::string_view path, std::string_view xml,
                   std::optional<std::string_view> contentType = std::nullopt);
    void storePartBytes(std::string_view path, SharedBytes bytes,
                        std::optional<std::string_view> contentType = std::nullopt);
    // The part parsed as a private tree: an unchanged part from the source archive, any other
    // from the store. Limits: those of the read package, else the standard ones. Fails with
    // SlideError::missingPart(path) for a name the store lacks, the archive's and the parser's
    // errors (corruptedPackage, invalidXML, limitExceeded), or Cancelled.
    MarkupNodePtr loadPart(std::string_view path) const;
    // directory + "/tavrel" + N + "." + extension, N from the one counter of this save (never
    // reused, skipping names the store holds).
    std::string uniquePartName(std::string_view directory, std::string_view extension);
    // The relationships part of a part (the empty name: the package), loaded when stored, else a
    // new empty Relationships root. The caller stores it back. Fails as loadPart.
    MarkupNodePtr relationshipsNode(std::string_view part) const;
    // Records a rewrittenContent warning; without a slide id, the slide whose part is `part`.
    void recordRewrite(std::string_view part, std::string_view element, std::string_view message,
                       std::optional<FeatureID> feature = std::nullopt,
                       std::optional<std::string> slideID = std::nullopt,
                       std::optional<std::string> elementID = std::nullopt);
    // Declares every Override of this save in [Content_Types].xml (made from the two Defaults
    // when the store has none) and stores it. Fails as loadPart.
    void updateContentTypes();
    // The rewrite's starting store: an empty placeholder, marked unchanged, for every entry of the
    // source archive except folders; the source's slide part names.
    void placeSourceParts(const Preservation& source);

    // ---- New slides and elements -----------------------------------------------------------

    // The slide part (on layout `layoutPath`), its relationships and, with notes, its notes slide.
    // Fails with unsafeEdit for a transition, timing, comments or kept native content and for
    // inherited formatting (master shapes, colour mapping, background reference, theme override),
    // and with the errors of its elements and notes.
    void writeNewSlide(const Slide& slide, std::string_view slidePath, std::string_view layoutPath);
    // The node of a new element with shape id `shapeID`; a group's members take their ids from
    // `usedIDs`. Pictures and links add relationships to `relationships`. Fails with unsafeEdit
    // (uninterpreted element, placeholder, read-only geometry or effects, cropped picture, merged
    // table, and what the builders refuse), invalidModel (no frame, unknown preset, no picture,
    // group without a positive child frame, unknown link target), or Cancelled.
    MarkupNodePtr serializeNewElement(const Element& element, std::string_view shapeID, MarkupNode& relationships,
                                      bool strict, IDSet& usedIDs);
    // The image relationship of a new picture: new bytes become a media part; a picture without
    // bytes shares the stored part it came from. Fails with invalidModel when it has neither.
    std::string imageRelationship(const Image& image, MarkupNode& relationships, bool strict);
    // The relationship of a run link: a slide (by id or part name) that the package holds, or an
    // external target. Fails with invalidModel("リンク先スライドがありません") for a slide it lacks.
    std::string linkRelationship(std::string_view target, bool slideLink, MarkupNode& relationships, bool strict);
    // No cell spans rows or columns or continues a merge.
    static bool hasOnlyUnmergedCells(const std::vector<std::vector<TableCell>>& rows);

    // ---- Notes -----------------------------------------------------------------------------

    // The notes master of the package, made (with its theme) when there is none. Fails with the
    // errors of opening the source package.
    std::string ensureNotesMaster();
    // A notes slide for the slide part, built on the notes master's placeholders; answers its name.
    // Fails with unsafeEdit when the master has no single body placeholder, and as loadPart.
    std::string writeNewNotesSlide(const TextBody& notes, std::string_view slidePath);

    // ---- Cloned slides ---------------------------------------------------------------------

    // The clones' parts join the store, their content types the Overrides, their slide part names
    // the slide paths. Fails with unsafeEdit when a name the save already wrote gets other bytes.
    void copyClonedParts();
    // Points every clone link at the final part of its slide. Fails with unsafeEdit for a link to
    // a deleted or unknown slide, invalidRelationship when the link's relationship is missing.
    void relinkClonedSlideLinks();
    // Lists every slide master the Overrides declare in the presentation part's sldMasterIdLst
    // (made first when missing). Fails with limitExceeded("slide master ID").
    void registerSlideMasters(MarkupNode& presentationRoot, MarkupNode& presentationRelationships, bool strict);
    // Every internal relationship of the clones' relationships parts lands on a stored part; else
    // invalidRelationship.
    void verifyClonedRelationships();
    // Layouts of imported masters take the smallest free layout ids from 2,147,483,648. Fails
    // with limitExceeded("slide layout ID") or as loadPart.
    void renumberImportedLayoutIDs();

    // ---- Core properties -------------------------------------------------------------------

    // Brings the package's core properties in line with the presentation's metadata: in the part
    // the package relationship of that type names (of several, the smallest id), title, subject,
    // creator and description (Dublin Core) and keywords take the new text, are removed when nil
    // or appended (prefix tv) when missing; dates, revision, last author and everything else stay.
    // A package without such a part (or whose relationship is external) gets a new
    // docProps/tavrelN.xml with its Override and package relationship. Fails with the errors of
    // opening the package, of loadPart and of parsing (missingPart for a named part it lacks).
    void updateCoreProperties(const Preservation& source);
    // True for a relationship element of the main part whose type ends in "/slide" and whose
    // target, resolved against the source's main part, is one of `removedParts`; every problem
    // (a text entry, a missing attribute, a target that does not resolve) answers false.
    static bool isRelationshipToRemovedSlide(const MarkupNode::Content& entry, const Preservation& source,
                                             const IDSet& removedParts);

    // ---- The two roads ---------------------------------------------------------------------

    // The whole store of a new package. Fails with the errors of the steps above.
    void buildNewPackage();
    // Saves the presentation back into its package: refuses deleting a slide while the inventory
    // holds unresolved scopes outside the deleted slides ("スライド削除に影響する未知参照を判断できません")
    // or another kept part still relates to it ("削除スライドを他のパーツが参照しています: " + part),
    // keeping the parts of deleted slides with one orphanedParts warning; names new slides
    // ppt/slides/tavrelN.xml on the first source layout that has one (refused in Strict packages
    // and without a layout); edits changed slides and clones in place; new slides and clones
    // take sldIds from 256 up that no source slide uses; rebuilds the slide id list when the order
    // changed, the size and first slide number, and the master and notes-master lists. The
    // presentation part is stored only when something it holds changed; core properties and
    // content types likewise. Fails with these refusals and the errors of the steps it calls.
    void rewriteExistingPackage(const Preservation& source);

    // ---- Edits in place --------------------------------------------------------------------
    //
    // An edited slide that already has a part (a slide of the source package, or a clone whose
    // parts are in the store) is patched: nodes of unchanged elements stay as parsed, edited ones
    // change only what the model expresses, and every other change is refused with unsafeEdit.
    // A refusal leaves the store partly patched; the save fails as a whole and the writer, with
    // what it had patched, is discarded.

    // Patches the slide part `slidePath` (and its notes) from the slide as read to the edited
    // slide. `source` is the kept package, `clone` the clone the slide came from; either may be
    // null. Fails with corruptedPackage("スライド構造が不正です") for a part without cSld or
    // spTree; unsafeEdit for a change of inherited formatting, transition, timing, comments, kept
    // content or layout, a background to or from a gradient, pattern or picture, removed elements
    // without a package to check them against (or still referenced, see
    // checkDeletedElementReferences), notes edited in a document read without notes, a notes
    // slide without exactly one body, and notes added to a Strict part; and with the errors of
    // reconcileElements, the inventory, the builders, loadPart and writeNewNotesSlide.
    void editSlideInPlace(const Slide& edited, const Slide& asRead, std::string_view slidePath,
                          const Preservation* source, const SlideClone* clone);
    // Matches the edited elements to the element nodes of `container` (a shape tree or a group)
    // by id, patches the edited ones, writes the new ones under fresh ids from `usedIDs` and puts
    // the nodes in the edited order after the container's own properties; removed elements'
    // nodes go. Fails with unsafeEdit("図形と原本ノードの対応が不明です") when the nodes and the
    // elements as read differ in number or the elements as read share an id, with the errors of
    // editElement and serializeNewElement, or Cancelled (tested before each element).
    void reconcileElements(const std::vector<Element>& edited, const std::vector<Element>& asRead,
                           MarkupNode& container, std::string_view part, MarkupNode& relationships, bool strict,
                           IDSet& usedIDs);
    // Patches one element node: name, transform, preset geometry, solid or no fill, line, text,
    // picture, table and a group's children. Fails with unsafeEdit for anything else that
    // changed (and for a fill or line given to a table, which has no shape properties to hold
    // them), invalidModel for an unknown preset or children on a non-group, and the errors of
    // the builders and of editTableInPlace.
    void editElement(const Element& edited, const Element& asRead, MarkupNode& node, std::string_view part,
                     MarkupNode& relationships, IDSet& usedIDs, bool strict);
    // Patches a table element `tbl` whose rows, columns and cells per row are unchanged: column
    // widths, row heights, cell text, fills, borders, margins and the style id. Answers false,
    // changing nothing, when the table's shape changed. Fails with unsafeEdit when the XML's rows,
    // columns or cells do not match the table as read, for changed per-edge borders, typed
    // values or formulas, a cell fill to or from a gradient, pattern or picture, and with the
    // builders' errors.
    bool editTableInPlace(const Table& edited, const Table& asRead, MarkupNode& table, std::string_view part,
                          MarkupNode& relationships, bool strict);
    // The p:bg element of a background fill (solid or none). Fails with the errors of fillXML.
    static MarkupNodePtr backgroundNode(const Fill& fill, bool strict);
    // The ids of the elements and of all their descendants.
    static IDSet elementIDs(const std::vector<Element>& elements);

    // ---- State, for the steps and for tests ------------------------------------------------

    const Presentation& presentation() const { return presentation_; }
    PresentationFormat format() const { return format_; }
    const WriteOptions& options() const { return options_; }
    const std::map<std::string, SharedBytes>& parts() const { return parts_; }
    const std::set<std::string>& unchanged() const { return unchanged_; }
    const std::map<std::string, std::string>& overrides() const { return overrides_; }
    const std::map<std::string, std::string>& slidePaths() const { return slidePaths_; }
    const std::vector<SlideWarning>& warnings() const { return warnings_.warnings(); }
    std::int64_t counter() const { return counter_; }
    const std::optional<std::string>& notesMasterPath() const { return notesMasterPath_; }
    // The parts loadPart inflated from the source archive or parsed, in the order first asked for.
    const std::vector<std::string>& loadedParts() const { return loadedParts_; }
    // The inventory of the source package, once a step needed it.
    const std::optional<PackageGraph>& inventory() const { return inventory_; }

private:
    const Preservation* source() const { return presentation_.storage.get(); }
    const PackageLimits& limits() const;
    // True when the save finds the presentation as it was read.
    bool isUnchanged(const Preservation& source) const;
    // The text step of editElement: the body's paragraphs, or the whole body when its insets,
    // anchor or wrap changed (its list style kept).
    void editText(const Element& edited, const Element& asRead, MarkupNode& node, std::string_view part,
                  MarkupNode& relationships, bool strict);

    const Presentation& presentation_;
    const PresentationFormat format_;
    const WriteOptions options_;
    std::map<std::string, SharedBytes> parts_;
    std::set<std::string> unchanged_;
    std::map<std::string, std::string> overrides_;
    std::map<std::string, std::string> slidePaths_;
    WarningCollector warnings_;
    std::int64_t counter_ = 0;
    std::optional<std::string> notesMasterPath_;
    std::optional<PackageGraph> inventory_;  // of the source package, made at most once per save
    mutable std::vector<std::string> loadedParts_;
    // The notes master the source package names, once looked up (an inner nothing: none).
    std::optional<std::optional<std::string>> sourceNotesMaster_;
};

// One content entry of a properties element with its index before sorting.
struct SchemaOrderEntry {
    std::size_t position = 0;
    const MarkupNode::Content* entry = nullptr;
};

// The order of a properties element's children: by the index of the local name in `names`, an
// unlisted element or a text piece after every listed name, ties by former position (so the
// sort is stable and unlisted children keep their order at the end).
bool precedesInSchemaOrder(const SchemaOrderEntry& a, const SchemaOrderEntry& b,
                           std::span<const std::string_view> names);
// Sorts the content of `node` with precedesInSchemaOrder.
void sortInSchemaOrder(MarkupNode& node, std::span<const std::string_view> names);

// The group-shape header of every shape tree the writer generates.
extern const std::string_view kGeneratedGroupShapeHeader;

}  // namespace quillary::slides
