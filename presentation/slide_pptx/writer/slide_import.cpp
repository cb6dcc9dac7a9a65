// Slide duplication and import: the dependency walk, the part copy, the model remapping and
// the all-or-nothing import itself.

#include "presentation/slide_pptx/writer/slide_import.h"

#include <algorithm>
#include <array>
#include <random>
#include <variant>

#include "base/async/cancellation.h"
#include "base/uuid.h"
#include "presentation/slide_core/codec/fingerprint.h"
#include "presentation/slide_core/model/model_edits.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/reference_inventory.h"

namespace quillary::slides {
namespace {

// A copied part may have relationships of these types only; importSlideDependencies refuses
// others. The array size must match the list, since a larger one would add empty names that match
// an empty type.
constexpr std::array<std::string_view, 12> kImportableTypes = {
    "slide", "slideLayout", "slideMaster", "notesSlide", "notesMaster", "theme",
    "image", "chart",       "package",     "hyperlink",  "audio",       "video"};
// Parts of these types can serve several slides, so an existing copy is reused. Slides, notes,
// charts and embedded packages are copied anew for each import.
constexpr std::array<std::string_view, 7> kSharedTypes = {"slideLayout", "slideMaster", "notesMaster", "theme",
                                                          "image",       "audio",       "video"};
// The template parts a package made in memory starts from.
constexpr std::array<std::string_view, 3> kTemplateParts = {
    "ppt/slideLayouts/slideLayout1.xml", "ppt/slideMasters/slideMaster1.xml", "ppt/theme/theme1.xml"};

std::string importFragmentOf(std::string_view target) {
    // The "#" stays in the result so that it can be appended to a new target as it is:
    // "slide2.xml#a" gives "#a", and a target without "#" gives an empty string.
    const auto hash = target.find('#');
    return hash == std::string_view::npos ? std::string() : std::string(target.substr(hash));
}

std::string importLowerASCII(std::string text) {
    // Only ASCII letters change, independent of the locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::uint32_t importRandom32() {
    // One device per thread, opened on first use, so threads need no lock.
    static thread_local std::random_device device;
    return static_cast<std::uint32_t>(device());
}

// The relationships of a part in ascending id order.
std::vector<Relationship> importRelationshipsByID(const OPCPackage& package, std::string_view part) {
    std::vector<Relationship> relationships = package.relationships(part)->all();
    // A fixed order makes the numbering of the copies repeatable. Ids compare as text, so "rId10"
    // comes before "rId2".
    std::ranges::stable_sort(relationships, {}, &Relationship::id);
    return relationships;
}

bool importIsStrictRoot(const MarkupNode& root) { return root.namespaceURI() == NS::strictPresentationML; }

void importSignatureCheck(const Presentation& presentation) {
    // A presentation made in memory has no package and thus no signature. Adding a slide to a
    // signed package would invalidate its signature.
    if (!presentation.storage) return;
    for (const std::string& path : presentation.storage->archive.paths())
        if (path.starts_with("_xmlsignatures/"))
            throw SlideError::unsafeEdit("署名付き文書のスライド取り込みは未対応です");
}

bool importHasSlide(const Presentation& presentation, std::string_view id) {
    return std::ranges::any_of(presentation.slides, [&](const Slide& slide) { return slide.id == id; });
}

void importRemapPath(std::optional<std::string>& path, const SlideImportRun& run) {
    if (!path) return;
    const auto mapped = run.partNameMap.find(*path);
    // A path without a mapping stays as it is.
    if (mapped != run.partNameMap.end()) path = mapped->second;
}

void importRemapReference(std::optional<PartReference>& reference, const SlideImportRun& run) {
    if (reference) importRemapPath(reference->path, run);
}

std::string importRemappedPart(const std::string& part, const SlideImportRun& run) {
    const auto mapped = run.partNameMap.find(part);
    return mapped == run.partNameMap.end() ? part : mapped->second;
}

}  // namespace

bool isImportableRelationshipType(std::string_view type) {
    return std::ranges::find(kImportableTypes, type) != kImportableTypes.end();
}

bool isSharedRelationshipType(std::string_view type) {
    return std::ranges::find(kSharedTypes, type) != kSharedTypes.end();
}

// Names the copy of a part in the same directory with the same extension. With the counter at 0
// and slide id "AB-1", "ppt/slides/slide3.xml" becomes "ppt/slides/tvclone-ab-1-1.xml". The
// counter rises on every call, so names within one import differ; the slide id keeps separate
// imports apart.
std::string clonePartName(std::string_view part, std::int64_t& counter, std::string_view newSlideID) {
    ++counter;
    const auto slash = part.rfind('/');
    const std::string_view directory = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
    const std::string_view last = slash == std::string_view::npos ? part : part.substr(slash + 1);
    std::string name = directory.empty() ? std::string() : std::string(directory) + "/";
    name += "tvclone-" + importLowerASCII(std::string(newSlideID)) + "-" + std::to_string(counter);
    const auto dot = last.rfind('.');
    if (dot != std::string_view::npos) name += std::string(last.substr(dot));
    return name;
}

// Walks depth first from the slide and decides for each part whether the target's own copy is
// reused or a new one is made. Reused parts enter only partNameMap; parts to be copied enter
// run.dependencies too. Nothing is copied yet, so a refusal costs no more than the walk.
void importSlideDependencies(SlideImportRun& run, const std::string& part, std::string_view type) {
    checkCancellation();
    // This check also ends cycles, such as a slide and its notes or a layout and its master
    // referring to each other.
    if (run.partNameMap.contains(part)) return;
    // The digest of the whole written package is part of the key, so a part is recognised again
    // only when it comes from a byte-identical source.
    const std::string originKey = run.sourceDigest + ":" + part;
    const bool shared = isSharedRelationshipType(type);
    if (shared) {
        const Preservation* kept = run.target->storage.get();
        // Both presentations come from the same bytes, so the target already holds this part under
        // the same name.
        if (run.samePackage && kept && kept->archive.contains(part)) {
            run.partNameMap[part] = part;
            return;
        }
        const bool isTemplate = std::ranges::find(kTemplateParts, part) != kTemplateParts.end();
        // A duplicate may also rely on parts brought in by earlier clones or, for a presentation
        // made in memory, on the template's parts, which keep their names.
        if (run.duplicating && (run.existingCloneParts.contains(part) || (!kept && isTemplate))) {
            run.partNameMap[part] = part;
            return;
        }
        // An earlier import from the same source already made a copy; using it again avoids a
        // second master or theme per slide.
        if (const auto origin = run.origins.find(originKey); origin != run.origins.end()) {
            run.partNameMap[part] = origin->second;
            return;
        }
    }
    // A presentation has at most one notes master. The test comes after the reuse cases above, so
    // a master the target already shares passes.
    if (type == "notesMaster" && !run.targetNotesMasters.empty())
        throw SlideError::unsafeEdit("別のノートmasterが存在し、書式の整合を確認できません");
    // Only parts about to be copied are searched for things not understood, since renaming could
    // break them unnoticed. Reused parts keep their names and are not checked.
    for (const ReferenceLocation& scope : run.inventory->unresolvedScopes)
        if (scope.part == part)
            throw SlideError::unsafeEdit("未知参照を含むパーツは取り込めません: " + scope.part + " " + scope.path);
    for (const PackageReference& reference : run.inventory->references)
        if (reference.sourcePart == part && reference.knowledge == PackageReferenceKnowledge::unknown)
            throw SlideError::unsafeEdit("未知の参照は取り込めません: " + reference.location.path);

    const std::string name = clonePartName(part, run.counter, run.newSlideID);
    // The name must be recorded before the relationships are followed, or a cycle would recurse
    // without end.
    run.partNameMap[part] = name;
    run.dependencies.insert(part);
    if (shared) run.origins[originKey] = name;
    // A second, different notes master met later in the same walk is then refused as well.
    if (type == "notesMaster") run.targetNotesMasters.insert(name);

    for (const Relationship& relationship : importRelationshipsByID(*run.package, part)) {
        if (!isImportableRelationshipType(relationship.type))
            throw SlideError::unsafeEdit("取り込み未対応のrelationship: " + relationship.type);
        if (relationship.isExternal()) {
            // An external hyperlink needs no part, and copyImportedParts leaves its entry
            // unchanged.
            if (relationship.type != "hyperlink") throw SlideError::unsafeEdit("外部資源の取り込みは未対応です");
            continue;
        }
        // A target absent from the archive gets no mapping here; unless it is a slide link,
        // copyImportedParts then refuses the relationship.
        if (!run.package->archive().contains(*relationship.path)) continue;
        // Linked slides are not followed, or one slide could pull in the whole deck. The part name
        // leads to the source slide's id, and slideLinkMap gives the target slide's id.
        if (relationship.type == "slide") {
            const auto sourceID = run.sourceSlideIDByPart.find(*relationship.path);
            const auto targetID =
                sourceID == run.sourceSlideIDByPart.end() ? run.slideLinkMap.end() : run.slideLinkMap.find(sourceID->second);
            if (targetID == run.slideLinkMap.end())
                throw SlideError::unsafeEdit("別スライドへのリンクには明示的な対応表が必要です");
            // The target slide's part name is not settled before saving, so the link is kept by
            // slide id together with its fragment.
            run.cloneLinks.push_back(CloneSlideLink{run.partNameMap.at(part), relationship.id, targetID->second,
                                                    importFragmentOf(relationship.target)});
            continue;
        }
        importSlideDependencies(run, *relationship.path, relationship.type);
    }
}

// Gives the copy its own creation, modification and field ids, so that it does not share them with
// the original. The result tells the caller whether the tree must be written out again.
bool refreshCopiedIdentifiers(MarkupNode& root, const std::string& sourcePart, SlideImportRun& run) {
    bool changed = false;
    std::vector<MarkupNode*> stack{&root};
    while (!stack.empty()) {
        MarkupNode* node = stack.back();
        stack.pop_back();
        if (isP14IdentifierElement(*node)) {
            node->setAttribute("val", std::to_string(importRandom32()));
            changed = true;
        } else if (node->name() == "fld" && node->isDrawingML()) {
            if (const auto id = node->attribute("id")) {
                const std::string fresh = "{" + UUID::random().uuidString() + "}";
                // The old and new ids are noted under the source part's name, so that
                // remapTextBodyLinks can make the model agree with the XML.
                run.fieldIDs[sourcePart][std::string(*id)] = fresh;
                node->setAttribute("id", fresh);
                changed = true;
            }
        }
        const auto children = node->childElements();
        // Pushing the children in reverse makes the stack yield them in document order. The raw
        // pointers stay valid because the tree keeps its nodes.
        for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(child->get());
    }
    return changed;
}

// Copies what importSlideDependencies listed, under the new names, with content types and
// relationships. It needs the finished partNameMap and fills run.fieldIDs, so it has to run
// between the walk and the remapping of the model.
void copyImportedParts(SlideImportRun& run) {
    const OPCPackage& package = *run.package;
    const std::string& importedSlideName = run.partNameMap.at(run.sourceSlidePart);
    for (const std::string& source : run.dependencies) {
        checkCancellation();
        const std::string& name = run.partNameMap.at(source);
        Bytes bytes = package.archive().readPart(source);
        const auto contentType = package.contentType(source);
        // The content type is consulted as well, because an XML part need not have the extension
        // ".xml".
        if (source.ends_with(".xml") || (contentType && contentType->ends_with("+xml"))) {
            MarkupNodePtr root = MarkupNode::parse(bytes, source, package.limits());
            // Without refreshed identifiers the original bytes are kept instead of being written
            // out again from the tree.
            if (refreshCopiedIdentifiers(*root, source, run)) {
                const std::string text = root->xmlString();
                bytes.assign(text.begin(), text.end());
            }
        }
        run.parts[name] = std::move(bytes);
        if (!contentType)
            throw SlideError::corruptedPackage("取り込みpartのContent-Typeがありません: " + source);
        run.contentTypes[name] = *contentType;

        const std::string relsPath = relationshipsPath(source);
        if (!package.archive().contains(relsPath)) continue;
        const auto relationships = package.relationships(source);
        MarkupNodePtr root = MarkupNode::parse(package.archive().readPart(relsPath), relsPath, package.limits());
        for (const MarkupNodePtr& element : root->childElements()) {
            const auto id = element->attribute("Id");
            const Relationship* relationship = id ? relationships->find(*id) : nullptr;
            // Entries without a known id and external ones are copied as they stand.
            if (!relationship || relationship->isExternal()) continue;
            const std::string fragment = importFragmentOf(relationship->target);
            if (relationship->type == "slide") {
                // For now each slide link points at the copied slide itself, so it names a part
                // that exists; the chosen target waits in run.cloneLinks. For the notes' link back
                // to their slide this is already the right target.
                element->setAttribute("Target", "/" + percentEncodedPartName(importedSlideName) + fragment);
                continue;
            }
            const auto mapped = run.partNameMap.find(*relationship->path);
            if (mapped == run.partNameMap.end()) throw SlideError::unsafeEdit("取り込み参照の対応がありません");
            // The target is written as an absolute name, so it does not depend on the directory of
            // the part that holds it.
            element->setAttribute("Target", "/" + percentEncodedPartName(mapped->second) + fragment);
        }
        const std::string text = root->xmlString();
        run.parts[relationshipsPath(name)] = Bytes(text.begin(), text.end());
    }
}

void remapTextBodyLinks(TextBody& body, const std::string& part, const SlideImportRun& run) {
    // `part` must be the name in the source, since field ids were recorded under it.
    const auto fields = run.fieldIDs.find(part);
    for (Paragraph& paragraph : body.paragraphs) {
        for (TextRun& run_ : paragraph.runs) {
            if (run_.field && fields != run.fieldIDs.end()) {
                const auto fresh = fields->second.find(run_.field->id);
                if (fresh != fields->second.end()) run_.field->id = fresh->second;
            }
            if (!run_.link) continue;
            if (auto* slide = std::get_if<Link::Slide>(&run_.link->content)) {
                // In the slide read back, a link holds the name of the slide's part. It is
                // translated in two steps: "ppt/slides/slide2.xml" to the source's slide id, then
                // to the id in the target. A missing step is an error.
                const auto sourceID = run.sourceSlideIDByPart.find(slide->slideID);
                const auto targetID = sourceID == run.sourceSlideIDByPart.end() ? run.slideLinkMap.end()
                                                                                : run.slideLinkMap.find(sourceID->second);
                if (targetID == run.slideLinkMap.end()) throw SlideError::unsafeEdit("モデルのリンク対応がありません");
                slide->slideID = targetID->second;
            }
        }
    }
}

// Brings the copied model in line with the copied parts: renamed paths, new field ids and links by
// target slide id. It descends into children and into the shapes of a diagram.
void remapElementReferences(std::vector<Element>& elements, const std::string& part, const SlideImportRun& run) {
    for (Element& element : elements) {
        checkCancellation();
        if (element.image) importRemapPath(element.image->path, run);
        if (element.text) remapTextBodyLinks(*element.text, part, run);
        if (element.table)
            for (auto& row : element.table->rows)
                for (TableCell& cell : row) remapTextBodyLinks(cell.text, part, run);
        if (element.chart) {
            importRemapPath(element.chart->part.path, run);
            importRemapReference(element.chart->externalData, run);
        }
        if (element.diagram) {
            Diagram& diagram = *element.diagram;
            // The source name of the drawing is taken before its reference is remapped below,
            // because the field ids of the diagram's shapes are found by that name.
            const std::string drawingPart =
                diagram.drawing && diagram.drawing->path ? *diagram.drawing->path : part;
            importRemapReference(diagram.data, run);
            importRemapReference(diagram.layout, run);
            importRemapReference(diagram.quickStyle, run);
            importRemapReference(diagram.colors, run);
            importRemapReference(diagram.drawing, run);
            remapElementReferences(diagram.elements, drawingPart, run);
        }
        remapElementReferences(element.children, part, run);
    }
}

ReferenceLocation remapReferenceLocation(const ReferenceLocation& location, const SlideImportRun& run) {
    ReferenceLocation remapped = location;
    // A relationships part has no entry of its own in partNameMap, so its new name is derived from
    // that of the part it belongs to.
    const auto owner = relationshipsSourcePart(location.part);
    const auto ownerMapped = owner ? run.partNameMap.find(*owner) : run.partNameMap.end();
    if (ownerMapped != run.partNameMap.end())
        remapped.part = relationshipsPath(ownerMapped->second);
    else
        remapped.part = importRemappedPart(location.part, run);
    if (location.part == run.sourceSlidePart) remapped.slideID = run.newSlideID;
    return remapped;
}

// Writes the source to a package, reads it back, copies the slide with its dependencies, and puts
// the result into a copy of the target. The target is assigned only after that copy has been saved
// successfully, so any failure or cancellation before then leaves it unchanged. Returns the id of
// the new slide.
std::string importSlides(const std::string& slideID, const Presentation& source, Presentation& target,
                         std::optional<std::int64_t> position, const std::map<std::string, std::string>& slideLinks,
                         bool duplicating, PresentationFormat format) {
    checkCancellation();
    validateIdentifiers(source);

    const auto count = static_cast<std::int64_t>(target.slides.size());
    const std::int64_t index = position.value_or(count);
    // An index equal to the count appends: with three slides, 0 to 3 are valid.
    if (index < 0 || index > count) throw SlideError::invalidModel("取り込みの挿入位置が不正です");

    const auto found = std::ranges::find(source.slides, slideID, &Slide::id);
    if (found == source.slides.end()) throw SlideError::slideNotFound(slideID);
    // The slide is found again by position after reading back, because the ids in the written
    // package may differ from those in the model.
    const auto slidePosition = static_cast<std::size_t>(found - source.slides.begin());

    // NaN compares unequal, so a NaN on either side counts as different.
    if (!(source.size.width == target.size.width) || !(source.size.height == target.size.height))
        throw SlideError::unsafeEdit("異なるスライド寸法の取り込みは未対応です");
    if (!duplicating && (format != PresentationFormat::pptx ||
                         (source.sourceFormat && *source.sourceFormat != PresentationFormat::pptx)))
        throw SlideError::unsafeEdit("別文書の取り込みはPPTX同士に限ります");
    importSignatureCheck(target);
    importSignatureCheck(source);
    // The imported slide itself may not be mapped, as links to it always lead to its copy. Both
    // ends of each pair must exist.
    for (const auto& [from, to] : slideLinks)
        if (from == slideID || !importHasSlide(source, from) || !importHasSlide(target, to))
            throw SlideError::invalidModel("スライドリンク対応表の対象が不正です");

    // The source as one package, read back, so that its slide and dependencies are parts.
    const PresentationFormat sourceFormat = source.sourceFormat.value_or(PresentationFormat::pptx);
    // Writing first turns unsaved edits of the source into parts that can be copied like the rest.
    const WriteResult written = PPTXWriter(source, sourceFormat, WriteOptions{false, true}).writePackage();
    ReadOptions readOptions;
    if (source.storage) {
        // The same limits and the same choice about notes apply, so notes left out of the source
        // remain marked as omitted in the clone.
        readOptions.limits = source.storage->limits;
        readOptions.includeNotes = !source.storage->notesOmitted;
    }
    const ReadResult readBack = PPTXReader::readDocument(
        written.data, readOptions,
        sourceFormat == PresentationFormat::pptm ? PresentationFormat::pptm : PresentationFormat::pptx);
    const Preservation* kept = readBack.presentation.storage.get();
    if (!kept || slidePosition >= readBack.presentation.slides.size() ||
        !kept->slidePaths.contains(readBack.presentation.slides[slidePosition].id))
        throw SlideError::unsafeEdit("取り込み原本のスライドがありません");
    const Slide& readSlide = readBack.presentation.slides[slidePosition];
    const std::string sourceSlidePart = kept->slidePaths.at(readSlide.id);

    const OPCPackage package(written.data, kept->limits);
    const MarkupNodePtr slideRoot =
        MarkupNode::parse(package.archive().readPart(sourceSlidePart), sourceSlidePart, package.limits());
    // A target made in memory counts as transitional.
    bool targetStrict = false;
    std::optional<OPCPackage> targetPackage;
    if (target.storage) {
        targetPackage.emplace(target.storage->data, target.storage->limits);
        const MarkupNodePtr mainRoot = MarkupNode::parse(target.storage->archive.readPart(target.storage->mainPart),
                                                         target.storage->mainPart, target.storage->limits);
        targetStrict = importIsStrictRoot(*mainRoot);
    }
    // The two profiles use different namespaces, so copied XML would not match the rest of the
    // target.
    if (targetStrict != importIsStrictRoot(*slideRoot))
        throw SlideError::unsafeEdit("OOXMLプロファイルが異なる取り込みは未対応です");

    const PackageGraph inventory = inventoryReferences(*kept);

    // The run points to `package`, `inventory` and `target`, so it must not outlive them.
    SlideImportRun run;
    run.newSlideID = UUID::random().uuidString();
    run.sourceDigest = Fingerprint::hexDigest(written.data.view());
    run.package = &package;
    run.inventory = &inventory;
    run.target = &target;
    run.duplicating = duplicating;
    run.sourceSlidePart = sourceSlidePart;
    // Pairs each part with the id used in the caller's model, by position, because slideLinks is
    // keyed by those ids.
    for (std::size_t k = 0; k < readBack.presentation.slides.size() && k < source.slides.size(); ++k) {
        const auto path = kept->slidePaths.find(readBack.presentation.slides[k].id);
        if (path != kept->slidePaths.end()) run.sourceSlideIDByPart[path->second] = source.slides[k].id;
    }
    run.slideLinkMap = slideLinks;
    // The order matters: when duplicating, links to other slides keep their targets whatever
    // slideLinks says, and the last entry sends the slide's links to itself to the copy.
    if (duplicating)
        for (const Slide& slide : source.slides) run.slideLinkMap[slide.id] = slide.id;
    run.slideLinkMap[slideID] = run.newSlideID;
    run.samePackage = source.storage && target.storage &&
                      std::ranges::equal(source.storage->data.view(), target.storage->data.view());
    for (const auto& [id, clone] : target.slideClones) {
        // Clones whose slide has since left the target do not count, so their parts are not
        // reused.
        if (!importHasSlide(target, id)) continue;
        run.origins.insert(clone.origins.begin(), clone.origins.end());
        for (const auto& [path, bytes] : clone.parts) run.existingCloneParts.insert(path);
    }
    if (targetPackage)
        for (const Relationship& relationship : *targetPackage->relationships(targetPackage->mainPart()))
            if (relationship.type == "notesMaster" && relationship.path)
                run.targetNotesMasters.insert(*relationship.path);
    // Notes masters can come from the target's package or from earlier imports, so both are
    // collected before the walk tests for a conflict.
    for (const auto& [id, clone] : target.slideClones) {
        if (!importHasSlide(target, id)) continue;
        for (const auto& [path, contentType] : clone.contentTypes)
            if (contentType.ends_with("notesMaster+xml")) run.targetNotesMasters.insert(path);
    }

    importSlideDependencies(run, sourceSlidePart, "slide");

    // Table styles hang off the main part, where the walk from the slide does not reach them.
    // Tables would lose custom styles, so a styles part with any entry is refused.
    if (!duplicating && !run.samePackage) {
        const RelationshipMap& mainRelationships = *package.relationships(package.mainPart());
        if (const Relationship* styles = mainRelationships.firstOfType("tableStyles");
            styles && styles->path && package.archive().contains(*styles->path)) {
            const MarkupNodePtr root =
                MarkupNode::parse(package.archive().readPart(*styles->path), *styles->path, package.limits());
            if (!root->childElements().empty()) throw SlideError::unsafeEdit("独自table styleの取り込みは未対応です");
        }
    }

    copyImportedParts(run);

    // The model is taken from the slide read back, since its paths name parts of the written
    // package, which partNameMap can translate.
    Slide slide = readSlide;
    slide.id = run.newSlideID;
    if (slide.layoutPath) {
        const auto mapped = run.partNameMap.find(*slide.layoutPath);
        // Unlike other paths, a layout without a mapping is cleared instead of kept.
        slide.layoutPath = mapped == run.partNameMap.end() ? std::nullopt : std::optional(mapped->second);
    }
    importRemapPath(slide.themeOverridePath, run);
    remapElementReferences(slide.elements, sourceSlidePart, run);
    const auto notesPart = kept->notesPaths.find(readSlide.id);
    // Field ids in the notes were recorded under the notes part, so its source name is passed.
    if (slide.notes)
        remapTextBodyLinks(*slide.notes, notesPart == kept->notesPaths.end() ? sourceSlidePart : notesPart->second,
                           run);

    SlideClone clone;
    clone.graph.references.reserve(inventory.references.size());
    for (const PackageReference& reference : inventory.references) {
        // Only references made by copied parts belong to the clone; they are later used to check
        // deletions on it.
        if (!run.dependencies.contains(reference.sourcePart)) continue;
        PackageReference mapped = reference;
        mapped.sourcePart = importRemappedPart(reference.sourcePart, run);
        if (mapped.targetPart) mapped.targetPart = importRemappedPart(*mapped.targetPart, run);
        mapped.location = remapReferenceLocation(reference.location, run);
        clone.graph.references.push_back(std::move(mapped));
    }
    for (const ReferenceLocation& scope : inventory.unresolvedScopes)
        if (run.dependencies.contains(scope.part))
            clone.graph.unresolvedScopes.push_back(remapReferenceLocation(scope, run));
    // The baseline is taken after remapping, so that an untouched copy compares equal on saving
    // and is not edited, and before `slide` is moved into the list.
    clone.baseline = slide;
    clone.slidePath = run.partNameMap.at(sourceSlidePart);
    if (notesPart != kept->notesPaths.end()) clone.notesPath = importRemappedPart(notesPart->second, run);
    clone.notesOmitted = kept->notesOmitted;
    clone.parts = std::move(run.parts);
    clone.contentTypes = std::move(run.contentTypes);
    clone.links = std::move(run.cloneLinks);
    clone.origins = std::move(run.origins);

    // Trial save of the changed copy; only its success lets the target change.
    Presentation changed = target;
    changed.slides.insert(changed.slides.begin() + index, std::move(slide));
    changed.slideClones[run.newSlideID] = std::move(clone);
    (void)PPTXWriter(changed, format, WriteOptions{false, true}).writePackage();

    // This is the last point at which the import can be cancelled.
    checkCancellation();
    target = std::move(changed);
    return run.newSlideID;
}

}  // namespace quillary::slides
