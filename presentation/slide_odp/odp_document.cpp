/*
 * Opens an ODP package, checks it as a whole, and then reads its pages on demand. openDocument
 * verifies the mimetype, manifest and versions, builds the style index, and stores each page as
 * XML text beside a descriptor at the same index. readPage parses one stored text again with a
 * fresh page parser, and both slide and readPresentation go through it. readPresentation
 * additionally carries the remaining table-cell and text budgets from page to page and attaches
 * the original package to the result. The document's own state does not change after opening, as
 * its reading methods are const.
 */
#include "presentation/slide_odp/odp_document.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"

namespace quillary::slides {

namespace {

constexpr std::string_view presentationMediaType = "application/vnd.oasis.opendocument.presentation";
// Page sizes that differ by less than this count as equal, which absorbs rounding when lengths
// given in different units are converted.
constexpr double sizeTolerance = 1e-5;  // points

// A missing version is refused just like an unknown one, so callers may dereference the optional
// once this returns true.
bool isAcceptedVersion(std::optional<std::string_view> version) {
    return version && (*version == "1.2" || *version == "1.3" || *version == "1.4");
}

bool isElement(const MarkupNode& node, std::string_view namespaceURI, std::string_view localName) {
    return node.namespaceURI() == namespaceURI && node.name() == localName;
}

MarkupNodePtr parsePart(const PackageArchive& archive, std::string_view part, const ReadOptions& options) {
    const Bytes bytes = archive.readPart(part);
    return MarkupNode::parse(bytes, part, options.limits);
}

// The root must be office:<rootName> with an accepted office:version; that version.
std::string checkedRootVersion(const MarkupNode& root, std::string_view rootName, std::string_view part) {
    auto version = odfAttribute(root, ODFNS::office, "version");
    if (!isElement(root, ODFNS::office, rootName) || !isAcceptedVersion(version))
        throw SlideError::unsupportedContainer("ODP root/version: " + std::string(part));
    return std::string(*version);
}

using Manifest = std::map<std::string, std::string, std::less<>>;

// Returns the media types by path and hands back the manifest's version through `version`, so that
// openDocument can compare it with the versions of the content and styles roots. A non-folder path
// must exist in the archive, but an archive part without an entry is not an error here.
Manifest readManifest(const PackageArchive& archive, const ReadOptions& options, std::string& version) {
    MarkupNodePtr root = parsePart(archive, "META-INF/manifest.xml", options);
    if (!isElement(*root, ODFNS::manifest, "manifest")) throw SlideError::corruptedPackage("不正なODF manifest");
    auto declared = odfAttribute(*root, ODFNS::manifest, "version");
    if (!isAcceptedVersion(declared)) throw SlideError::unsupportedContainer("ODF manifest version");
    version = std::string(*declared);

    Manifest manifest;
    for (const MarkupNodePtr& entry : odfChildElements(*root, ODFNS::manifest, "file-entry")) {
        auto path = odfAttribute(*entry, ODFNS::manifest, "full-path");
        auto mediaType = odfAttribute(*entry, ODFNS::manifest, "media-type");
        // Both attributes must be present, though the media type may be empty. A repeated path is
        // refused because emplace would silently keep the first type.
        if (!path || !mediaType || manifest.contains(*path))
            throw SlideError::corruptedPackage("不正または重複ODF manifest entry");
        // Encryption is tested entry by entry before any content part is parsed, so an encrypted
        // package fails as unsupported rather than as malformed XML.
        if (!entry->descendantsNamed("encryption-data", ODFNS::manifest).empty())
            throw SlideError::unsupportedContainer("暗号化ODP");
        // Folders ("Pictures/", the package itself as "/") need no entry of their own.
        if (!path->ends_with('/') && !archive.contains(*path)) throw SlideError::missingPart(std::string(*path));
        manifest.emplace(std::string(*path), std::string(*mediaType));
    }

    // The returned view points into `manifest`, which is not modified after this point.
    auto typeOf = [&manifest](std::string_view path) -> std::optional<std::string_view> {
        auto found = manifest.find(path);
        if (found == manifest.end()) return std::nullopt;
        return found->second;
    };
    // An absent entry gives nullopt, which is unequal to any string, so a missing entry and a
    // wrong media type fail alike.
    if (typeOf("/") != presentationMediaType || typeOf("content.xml") != "text/xml" ||
        typeOf("styles.xml") != "text/xml")
        throw SlideError::corruptedPackage("必須ODP manifest entryがありません");
    return manifest;
}

std::optional<std::string_view> masterPageName(const MarkupNode& page) {
    return odfAttribute(page, ODFNS::draw, "master-page-name");
}

// xml:id takes precedence over draw:id. openDocument calls this in both of its passes over the
// pages, so the reserved identities and the assigned ones follow the same rule.
std::optional<std::string_view> explicitPageIdentity(const MarkupNode& page) {
    if (auto id = odfAttribute(page, ODFNS::xml, "id")) return id;
    return odfAttribute(page, ODFNS::draw, "id");
}

// A package without meta.xml, or one whose root has no office:meta, gives empty metadata. A
// meta.xml that is present must still parse and have an accepted root version, otherwise opening
// fails.
Metadata readMetadata(const PackageArchive& archive, const ReadOptions& options) {
    Metadata metadata;
    if (!archive.contains("meta.xml")) return metadata;
    MarkupNodePtr root = parsePart(archive, "meta.xml", options);
    checkedRootVersion(*root, "document-meta", "meta.xml");
    MarkupNodePtr meta = root->childNamed("meta", ODFNS::office);
    if (!meta) return metadata;
    // An absent element stays nullopt, which keeps it distinct from an element that is present but
    // empty.
    auto text = [&meta](std::string_view name) -> std::optional<std::string> {
        MarkupNodePtr element = meta->childNamed(name, ODFNS::dc);
        if (!element) return std::nullopt;
        return element->textContent();
    };
    metadata.title = text("title");
    metadata.subject = text("subject");
    metadata.creator = text("creator");
    metadata.description = text("description");
    return metadata;
}

void warnDocument(std::vector<SlideWarning>& warnings, SlideWarning::Code code, std::string part,
                  std::string element, std::string message) {
    SlideWarning warning;
    warning.code = code;
    warning.part = std::move(part);
    warning.element = std::move(element);
    warning.message = std::move(message);
    warnings.push_back(std::move(warning));
}

}  // namespace

// The order of the steps matters: the manifest is checked before the XML parts are parsed, and the
// style index must exist before any page size is asked for. A throw at any step discards the local
// document, so a half-filled one never reaches the caller.
ODPDocument openDocument(const SharedBytes& data, const ReadOptions& options) {
    ODPDocument document;
    document.data_ = data;
    document.options_ = options;
    document.archive_ = PackageArchive(data, options.limits);
    const PackageArchive& archive = document.archive_;

    const Bytes mimetype = archive.readPart("mimetype");
    const std::string_view mimetypeText = asText(mimetype);
    // The text must match exactly; a trailing newline or space is enough to make the format
    // unknown.
    if (!utf8::isValid(mimetypeText) || mimetypeText != presentationMediaType) throw SlideError::unknownFormat();

    std::string manifestVersion;
    const Manifest manifest = readManifest(archive, options, manifestVersion);

    MarkupNodePtr content = parsePart(archive, "content.xml", options);
    MarkupNodePtr styles = parsePart(archive, "styles.xml", options);
    const std::string contentVersion = checkedRootVersion(*content, "document-content", "content.xml");
    const std::string stylesVersion = checkedRootVersion(*styles, "document-styles", "styles.xml");
    // The manifest, content.xml and styles.xml must declare the same version: a 1.3 content with
    // 1.2 styles is refused although each is accepted alone.
    if (contentVersion != stylesVersion || contentVersion != manifestVersion)
        throw SlideError::corruptedPackage("ODF version不一致");

    document.styles_ = ODPStyleIndex(*content, *styles, options);

    MarkupNodePtr body = content->childNamed("body", ODFNS::office);
    MarkupNodePtr presentation = body ? body->childNamed("presentation", ODFNS::office) : nullptr;
    if (!presentation) throw SlideError::corruptedPackage("ODP presentation本体がありません");
    const std::vector<MarkupNodePtr> pages = odfChildElements(*presentation, ODFNS::draw, "page");
    if (pages.empty()) throw SlideError::corruptedPackage("ODPページがありません");

    // The first page sets the size of the whole presentation; the loop below compares each page
    // with it.
    const Size size = document.styles_.pageSize(masterPageName(*pages.front()));

    // Explicit identities are gathered before any is generated, so that an earlier page cannot
    // take one that a later page declares. If page 1 has none and page 2 declares "odf-page-1",
    // page 1 becomes "odf-page-1-generated".
    std::set<std::string, std::less<>> reserved;
    for (const MarkupNodePtr& page : pages)
        if (auto id = explicitPageIdentity(*page)) reserved.emplace(*id);

    std::set<std::string, std::less<>> used;
    document.pages_.reserve(pages.size());
    document.descriptors_.reserve(pages.size());
    for (std::size_t index = 0; index < pages.size(); ++index) {
        checkCancellation();
        const MarkupNode& page = *pages[index];
        std::string identity;
        if (auto id = explicitPageIdentity(page)) {
            identity = *id;
        } else {
            identity = "odf-page-" + std::to_string(index + 1);
            while (reserved.contains(identity) || used.contains(identity)) identity += "-generated";
        }
        // Generated identities are already unique here, so this fails only when two pages declare
        // the same one.
        if (!used.insert(identity).second) throw SlideError::corruptedPackage("重複ODP page ID");

        const Size pageSize = document.styles_.pageSize(masterPageName(page));
        // Written as a negated "less than" so that a NaN difference is refused too; a plain
        // "greater or equal" test would let it through.
        if (!(std::abs(pageSize.width - size.width) < sizeTolerance) ||
            !(std::abs(pageSize.height - size.height) < sizeTolerance))
            throw SlideError::unsupportedContainer("異なるODPページ寸法");

        // pages_ and descriptors_ grow together, because readPage uses one index for both.
        document.pages_.push_back(page.xmlString());
        document.descriptors_.push_back(SlideDescriptor{
            std::move(identity), std::string(odfAttribute(page, ODFNS::draw, "name").value_or("")),
            static_cast<std::int64_t>(index)});
    }

    const Metadata metadata = readMetadata(archive, options);

    // The list follows the archive, not the manifest, so a part the manifest omits still appears,
    // without a content type.
    std::vector<PackagePart> parts;
    parts.reserve(archive.paths().size());
    for (const std::string& path : archive.paths()) {
        const PackageArchive::Entry* entry = archive.entry(path);
        auto mediaType = manifest.find(path);
        parts.push_back(PackagePart{path,
                                    mediaType == manifest.end() ? std::nullopt
                                                                : std::optional<std::string>(mediaType->second),
                                    entry ? entry->compressedSize : 0, entry ? entry->expandedSize : 0});
    }

    auto& warnings = document.initialWarnings_;
    for (const MarkupNodePtr& child : presentation->childElements())
        if (!isElement(*child, ODFNS::draw, "page"))
            warnDocument(warnings, SlideWarning::Code::unsupportedContent, "content.xml", std::string(child->name()),
                         "ページ以外のpresentation内容を原本に保持します");
    // The three children skipped here are the ones handled elsewhere or expected; anything else
    // gets a warning naming the element.
    for (const MarkupNodePtr& child : content->childElements()) {
        if (isElement(*child, ODFNS::office, "automatic-styles") || isElement(*child, ODFNS::office, "font-face-decls") ||
            isElement(*child, ODFNS::office, "body"))
            continue;
        warnDocument(warnings, SlideWarning::Code::unsupportedContent, "content.xml", std::string(child->name()),
                     "未解釈のODP文書内容を原本に保持します");
    }
    // Added for every document, whatever its master pages contain.
    warnDocument(warnings, SlideWarning::Code::uninterpretedFormatting, "styles.xml", "master-styles",
                 "master上の図形・継承外観はモデルへ投影しません。style索引は限定解決です");
    static const std::set<std::string_view> interpretedParts{"mimetype", "content.xml", "styles.xml", "meta.xml",
                                                             "META-INF/manifest.xml"};
    // Images are passed over by their declared type, not by path or content. An image that the
    // manifest does not list has no type and is therefore warned about.
    for (const PackagePart& part : parts) {
        if (interpretedParts.contains(part.path) || part.path.ends_with('/')) continue;
        if (part.contentType && part.contentType->starts_with("image/")) continue;
        warnDocument(warnings, SlideWarning::Code::unsupportedPart, part.path, "part", "未解釈ODPパーツを原本に保持します");
    }

    // `parts` is moved away here, so the warning loop that reads it has to come first.
    document.summary_ = PresentationSummary{PresentationFormat::odp, size,
                                            static_cast<std::int64_t>(document.pages_.size()), metadata,
                                            std::move(parts)};
    return document;
}

SlideReadResult ODPDocument::slide(std::int64_t index) const {
    // The range is checked on the signed index, because readPage casts it to an unsigned type and
    // a negative value would become huge.
    if (index < 0 || index >= static_cast<std::int64_t>(pages_.size()))
        throw SlideError::invalidModel("reader index範囲外");
    return readPage(index, options_).result;
}

Bytes ODPDocument::partData(std::string_view path) const { return archive_.readPart(path); }

// Each call parses the stored text again and uses its own parser, so the returned counts cover
// this page alone and no state passes from one read to the next.
ODPPageRead ODPDocument::readPage(std::int64_t index, const ReadOptions& options) const {
    const auto position = static_cast<std::size_t>(index);
    MarkupNodePtr page = MarkupNode::parse(asBytes(pages_.at(position)), "content.xml", options.limits);

    std::map<std::string, std::string, std::less<>> contentTypes;
    // Only parts with a declared type enter the map; the parser gets no entry for the others.
    for (const PackagePart& part : summary_.parts)
        if (part.contentType) contentTypes.emplace(part.path, *part.contentType);

    // The slide takes its identity from the descriptor, so a generated identity is the same on
    // each read.
    const SlideDescriptor& descriptor = descriptors_.at(position);
    ODPPageParser parser(archive_, styles_, options, descriptor.id, std::move(contentTypes));
    SlideReadResult result = parser.parsePage(*page, descriptor);
    return ODPPageRead{std::move(result), parser.tableCells(), parser.textBytes()};
}

ReadResult ODPDocument::readPresentation() const {
    // A copy is reduced instead of options_, so a second call starts with full budgets. With a
    // limit of 100 table cells and 30 used on the first page, the second page may make 70.
    ReadOptions budget = options_;
    // The presentation's slides and the kept baseline are equal copies; each page is copied while
    // it is still in cache rather than the whole deck after the read.
    std::vector<Slide> slides;
    std::vector<Slide> originalSlides;
    slides.reserve(pages_.size());
    originalSlides.reserve(pages_.size());
    std::vector<SlideWarning> warnings = initialWarnings_;
    for (std::size_t index = 0; index < pages_.size(); ++index) {
        ODPPageRead page = readPage(static_cast<std::int64_t>(index), budget);
        // Table cells and run text are budgets of the whole document: what one page used is
        // gone for the next.
        budget.limits.maxTableCells -= page.tableCells;
        budget.limits.maxExpandedBytes -= page.textBytes;
        // The baseline copy must be taken before the next line moves the slide away.
        originalSlides.push_back(page.result.slide);
        slides.push_back(std::move(page.result.slide));
        warnings.insert(warnings.end(), std::make_move_iterator(page.result.warnings.begin()),
                        std::make_move_iterator(page.result.warnings.end()));
    }

    // One theme value serves both the presentation and the baseline, so the two start out equal.
    const Theme theme = defaultODPTheme();
    Presentation presentation(summary_.size.width, summary_.size.height, std::move(slides), summary_.metadata,
                              theme);

    // Collects what the presentation needs to keep of its source: the original bytes and archive,
    // and the slides, size, metadata and theme as they were read.
    Preservation storage;
    storage.data = data_;
    storage.archive = archive_;
    storage.mainPart = "content.xml";
    // These are the limits the document was opened with, not the budget used up by the loop above.
    storage.limits = options_.limits;
    storage.originalSize = summary_.size;
    storage.originalSlides = std::move(originalSlides);
    storage.originalMetadata = summary_.metadata;
    storage.originalTheme = theme;
    // All ODP pages live in one part, so each slide identity maps to the same path.
    for (const Slide& slide : storage.originalSlides) storage.slidePaths.emplace(slide.id, "content.xml");
    // Records that the slides were read without notes, which is different from the document having
    // none.
    storage.notesOmitted = !options_.includeNotes;

    // The parts are copied rather than moved, since the document stays usable and may be read
    // again.
    presentation.attachSource(std::move(storage), PresentationFormat::odp, std::move(warnings), summary_.parts, {});
    return ReadResult{std::move(presentation)};
}

}  // namespace quillary::slides
