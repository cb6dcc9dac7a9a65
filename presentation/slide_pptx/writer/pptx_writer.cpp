// The writer object, its part store and the decision tree of a save.

#include "presentation/slide_pptx/writer/pptx_writer.h"

#include <algorithm>
#include <utility>

#include "base/async/cancellation.h"
#include "base/bytes.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/zip/package_writer.h"
#include "presentation/slide_pptx/writer/model_validation.h"

namespace quillary::slides {

namespace {

// Runs a save from validation to the finished archive around one map of part names to bytes.
// writePackage either fills that map for a new package or seeds it with placeholders for the
// source parts and rewrites some of them. The unchanged set decides where a part's bytes come
// from: loadPart reads names in it from the source archive, and storing a part takes its name out.
// Content types gather in a separate map until updateContentTypes merges them into their part.
constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

}  // namespace

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// would otherwise be private to one translation unit. The group takes shape id 1, so the shapes
// that follow it must start at 2.
const std::string_view kGeneratedGroupShapeHeader =
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
    R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>)"
    R"(<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)";

PPTXWriter::PPTXWriter(const Presentation& presentation, PresentationFormat format, WriteOptions options)
    : presentation_(presentation), format_(format), options_(options) {}

const PackageLimits& PPTXWriter::limits() const {
    // A function-local static, so the returned reference stays valid when there is no source
    // package.
    static const PackageLimits standard = PackageLimits::standard();
    return source() ? source()->limits : standard;
}

// ---- The save ------------------------------------------------------------------------------

bool PPTXWriter::isUnchanged(const Preservation& source) const {
    // The format is not compared here; writePackage has already refused a different one. A change
    // to the metadata alone is enough to make this false.
    return presentation_.size == source.originalSize && presentation_.slides == source.originalSlides &&
           presentation_.metadata == source.originalMetadata && presentation_.theme == source.originalTheme &&
           presentation_.firstSlideNumber == source.originalFirstSlideNumber;
}

// The order of steps matters: refusals come before the store is filled, and the checks on clones
// and layouts run on the finished store. An unchanged document returns early, before any warning
// can be recorded.
WriteResult PPTXWriter::writePackage() {
    checkCancellation();
    validateForWriting(presentation_);

    const Preservation* kept = source();
    if (!kept) {
        if (format_ == PresentationFormat::pptm) throw SlideError::unsafeEdit("マクロ付き文書の新規作成は未対応です");
        copyClonedParts();
        buildNewPackage();
    } else {
        if (presentation_.sourceFormat != format_)
            throw SlideError::unsafeEdit(
                "既存PPTX/PPTMの形式を変更できません。マクロや関連パーツの削除は明示的な変換が必要です");
        // An untouched document saves as it was read, so this comes before the refusals below:
        // a signed package that nobody changed stays signed.
        if (isUnchanged(*kept)) return WriteResult{kept->data, {}};
        // One entry under this folder is enough to refuse, since rewriting parts would no longer
        // match what was signed.
        for (const std::string& path : kept->archive.paths())
            if (path.starts_with("_xmlsignatures/")) throw SlideError::unsafeEdit("署名付き文書は編集保存できません");
        if (presentation_.theme != kept->originalTheme)
            throw SlideError::unsafeEdit("既存テーマの書き換えは未対応です");
        // Must run before the clones are copied. It resets each source name to an empty
        // placeholder and replaces the whole slide path map, so running it later would wipe out
        // what the clones added.
        placeSourceParts(*kept);
        copyClonedParts();
        rewriteExistingPackage(*kept);
    }

    verifyClonedRelationships();
    renumberImportedLayoutIDs();

    // Checked last because any earlier step may record a warning. Warnings A and B give one error
    // text ending in "A; B".
    if (options_.strict && !warnings_.warnings().empty()) {
        std::string message = "strict保存: ";
        bool first = true;
        for (const SlideWarning& warning : warnings_.warnings()) {
            if (!first) message += "; ";
            message += warning.message;
            first = false;
        }
        throw SlideError::unsafeEdit(std::move(message));
    }

    // For a new package there is no source archive and the unchanged set is empty, so the output
    // comes from the stored bytes alone.
    Bytes data = ZIPWriter::archive(parts_, options_.compress, kept ? &kept->archive : nullptr, unchanged_);
    return WriteResult{SharedBytes(std::move(data)), warnings_.warnings()};
}

void PPTXWriter::placeSourceParts(const Preservation& source) {
    for (const std::string& path : source.archive.paths()) {
        // Folder entries carry nothing and are left out of the saved package.
        if (path.ends_with('/')) continue;
        // The empty value still reserves the name: uniquePartName skips it and loadPart finds it.
        parts_[path] = SharedBytes();
        unchanged_.insert(path);
    }
    slidePaths_ = source.slidePaths;
}

// ---- The part store ------------------------------------------------------------------------

void PPTXWriter::storePart(std::string_view path, std::string_view xml, std::optional<std::string_view> contentType) {
    // The bytes are copied, so callers may pass a temporary string.
    storePartBytes(path, SharedBytes::copyOf(asBytes(xml)), contentType);
}

void PPTXWriter::storePartBytes(std::string_view path, SharedBytes bytes, std::optional<std::string_view> contentType) {
    std::string name(path);
    // If the name stayed in the set, loadPart would go on reading the old bytes from the source
    // archive.
    unchanged_.erase(name);
    // Must come before the next line, which moves the name away.
    if (contentType) overrides_[name] = std::string(*contentType);
    parts_[std::move(name)] = std::move(bytes);
}

// Parses anew on each call, so two calls for one part give separate trees, and an edit made in one
// is not seen in the other.
MarkupNodePtr PPTXWriter::loadPart(std::string_view path) const {
    const auto entry = parts_.find(std::string(path));
    if (entry == parts_.end()) throw SlideError::missingPart(std::string(path));
    // The search keeps one entry per part however often it is loaded. The list is mutable because
    // loading is const.
    if (std::ranges::find(loadedParts_, entry->first) == loadedParts_.end()) loadedParts_.push_back(entry->first);
    // The store holds only an empty placeholder for an unchanged part, so parsing the stored value
    // would fail.
    if (source() && unchanged_.contains(entry->first)) {
        const Bytes bytes = source()->archive.readPart(path);
        return MarkupNode::parse(bytes, path, limits());
    }
    return MarkupNode::parse(entry->second, path, limits());
}

std::string PPTXWriter::uniquePartName(std::string_view directory, std::string_view extension) {
    while (true) {
        // The counter moves before the check and is shared by all folders: a first call for
        // ppt/notesMasters gives tavrel1.xml, and a following one for ppt/theme gives tavrel2.xml.
        // The name is not entered in the store, but a second call before it is stored still gets
        // another number.
        ++counter_;
        std::string name(directory);
        name += "/tavrel";
        name += std::to_string(counter_);
        name += '.';
        name += extension;
        if (!parts_.contains(name)) return name;
    }
}

MarkupNodePtr PPTXWriter::relationshipsNode(std::string_view part) const {
    const std::string path = relationshipsPath(part);
    // A loaded tree keeps the existing entries, so new relationships are added to them instead of
    // replacing them.
    if (parts_.contains(path)) return loadPart(path);
    std::string empty = "<Relationships xmlns=\"";
    empty += NS::packageRelationships;
    empty += "\"/>";
    return MarkupNode::parse(asBytes(empty), path, PackageLimits::standard());
}

void PPTXWriter::recordRewrite(std::string_view part, std::string_view element, std::string_view message,
                               std::optional<FeatureID> feature, std::optional<std::string> slideID,
                               std::optional<std::string> elementID) {
    if (!slideID) {
        // Searches from path back to slide id. When no slide owns the part, as for a master, the
        // warning is recorded without an id.
        for (const auto& [id, path] : slidePaths_) {
            if (path == part) {
                slideID = id;
                break;
            }
        }
    }
    warnings_.record(SlideWarning::Code::rewrittenContent, std::string(part), std::string(element),
                     std::string(message), std::move(feature), std::move(slideID), std::move(elementID));
}

// Merges the collected Overrides into the existing declarations, leaving entries for other parts
// as they are. An Override collected after this call reaches the package only if it runs again.
void PPTXWriter::updateContentTypes() {
    MarkupNodePtr root;
    if (parts_.contains(std::string(kContentTypesPart))) {
        root = loadPart(kContentTypesPart);
    } else {
        std::string text = "<Types xmlns=\"";
        text += NS::contentTypes;
        text +=
            "\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
        root = MarkupNode::parse(asBytes(text), kContentTypesPart, PackageLimits::standard());
    }

    // Taken once before the loop, so entries appended below are not searched. None needs to be,
    // because each part name occurs once in the map.
    const auto children = root->childElements();
    // `overrides` is ordered by part name, the order the entries are added in.
    for (const auto& [part, contentType] : overrides_) {
        MarkupNodePtr declared;
        for (const auto& child : children) {
            const auto partName = child->attribute("PartName");
            // Default entries carry an extension instead of a part name and are passed over.
            if (!partName) continue;
            try {
                // Both sides must be in store form: "/ppt/slides/slide1.xml" resolves to
                // "ppt/slides/slide1.xml" before the comparison.
                if (resolveRelationshipTarget(*partName, "") == part) {
                    declared = child;
                    break;
                }
            } catch (const SlideError&) {
                // A name that does not resolve declares no part of this package.
            }
        }
        if (declared) {
            // Updating in place avoids a second Override for the same part, which the package
            // format does not allow.
            declared->setAttribute("ContentType", contentType);
            continue;
        }
        // The fragment is parsed on its own, so it must declare the namespace itself to fit under
        // the root.
        std::string entry = "<Override xmlns=\"";
        entry += NS::contentTypes;
        // Percent-encoding turns the store name into a part name; escaping then makes it fit an
        // XML attribute.
        entry += "\" PartName=\"" + xmlAttributeEscaped("/" + percentEncodedPartName(part)) + "\" ContentType=\"" +
                 xmlAttributeEscaped(contentType) + "\"/>";
        root->appendChild(MarkupNode::parse(asBytes(entry), kContentTypesPart, PackageLimits::standard()));
    }
    storePart(kContentTypesPart, root->xmlString());
}

}  // namespace quillary::slides
