// A whole PPTX or PPTM document: the presentation part, core properties, every slide, the kept
// parts, themes, first slide number and default text style, with the source package attached.

#include <set>
#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

// A reader over the package, which must have the expected format. Nothing is parsed before the
// format is checked: the content types name it.
PPTXReader openReader(const SharedBytes& data, const ReadOptions& options, PresentationFormat expected) {
    // The read limits go to the package's constructor, so they are in place before its format is
    // asked for.
    OPCPackage package(data, options.limits);
    // A mismatch throws before a reader exists. Only an accepted package is moved into one.
    if (package.format() != expected) throw SlideError::unknownFormat();
    return PPTXReader(std::move(package), options);
}

// Folds ASCII letters of the text only, so the word must be given in lower case. With the text
// "OLEObject" and the word "oleobject" all nine letters match from start 0, but the word "Chart"
// could match no text, since its capital C is compared with a folded letter. An empty word matches
// at once.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (word.size() > text.size()) return false;
    for (std::size_t start = 0; start + word.size() <= text.size(); ++start) {
        std::size_t index = 0;
        while (index < word.size() && lower(text[start + index]) == word[index]) ++index;
        if (index == word.size()) return true;
    }
    return false;
}

}  // namespace

// The reader lives only for this statement. Whatever must outlast it is placed in the presentation
// by readPresentation.
ReadResult PPTXReader::readDocument(const SharedBytes& data, const ReadOptions& options, PresentationFormat expected) {
    return ReadResult{openReader(data, options, expected).readPresentation()};
}

// The step that full reads and summaries share. It checks the slide size and the whole slide list,
// so its callers can rely on a positive size, unique slide ids and unique slide paths, in
// presentation order. It does not open the slide parts.
PPTXReader::PresentationPart PPTXReader::readPresentationPart() const {
    const std::string& mainPart = package_.mainPart();
    PresentationPart result;
    result.root = parsePart(mainPart);
    const MarkupNode& root = *result.root;
    // A root outside PresentationML gets no size node, which leads to the corrupt package error
    // below together with a missing size.
    const MarkupNodePtr slideSize = root.isPresentationML() ? root.childNamed("sldSz") : MarkupNodePtr();
    // Uses slideSize without testing it, so it may be called only once the node is known to exist.
    // Missing, non-numeric, zero and negative values all give absent. A width of 12192000 EMU at
    // 12700 per point becomes 960 points.
    auto dimension = [&](std::string_view name) -> std::optional<double> {
        const auto value = slideSize->attribute(name);
        const auto number = value ? pptx::parseFiniteDecimal(*value) : std::nullopt;
        if (!number || *number <= 0) return std::nullopt;
        return *number / pptx::kEMUPerPoint;
    };
    const auto width = slideSize && root.name() == "presentation" ? dimension("cx") : std::nullopt;
    // Asked for only when a width was found, which also proves that slideSize is not null.
    const auto height = width ? dimension("cy") : std::nullopt;
    if (!width || !height) throw SlideError::corruptedPackage("不正なpresentationまたはスライド寸法");
    result.size = Size{*width, *height};
    result.relationships = relationships(mainPart);

    const MarkupNodePtr list = root.childNamed("sldIdLst");
    // A presentation without a slide list is valid and has no slides; the size and relationships
    // are already filled in.
    if (!list) return result;
    std::set<std::string, std::less<>> ids;
    std::set<std::string, std::less<>> paths;
    for (const MarkupNodePtr& entry : list->childrenNamed("sldId")) {
        const auto id = entry->attribute("id");
        const auto number = pptx::parseUnsigned32(id);
        // Slide ids run from 256 to the largest signed 32-bit value; written text is the identity.
        const bool goodID =
            number && *number >= 256 && *number <= 2'147'483'647U && ids.insert(std::string(*id)).second;
        const auto relationshipID = entry->relationshipAttribute("id");
        const Relationship* relationship = relationshipID ? result.relationships->find(*relationshipID) : nullptr;
        // The order of the tests matters: the path is inserted last, once the relationship and its
        // path are known to exist. Two entries that lead to the same slide part are refused, just
        // like two equal ids.
        if (!goodID || !relationship || relationship->type != "slide" || !relationship->path ||
            !paths.insert(*relationship->path).second)
            throw SlideError::corruptedPackage("スライドID・参照が不正または重複しています");
        result.slides.emplace_back(std::string(*id), *relationship->path);
    }
    return result;
}

// Absent means the element is not there; an element that is there but empty gives an empty string.
std::optional<std::string> PPTXReader::coreElementText(std::string_view name, const MarkupNode& root) {
    const MarkupNodePtr element = root.childNamed(name, NS::dublinCore);
    return element ? std::optional<std::string>(element->textContent()) : std::nullopt;
}

Metadata PPTXReader::readCoreProperties() const {
    const Relationship* core = relationships("")->firstOfType("core-properties");
    // Core properties are optional, so a package without them yields empty metadata. A part that
    // exists but has the wrong root is an error.
    if (!core || !core->path) return Metadata{};
    const MarkupNodePtr root = parsePart(*core->path);
    if (root->name() != "coreProperties" || root->namespaceURI() != NS::coreProperties)
        throw SlideError::corruptedPackage("不正なcore metadata");
    Metadata metadata;
    metadata.title = coreElementText("title", *root);
    metadata.subject = coreElementText("subject", *root);
    metadata.creator = coreElementText("creator", *root);
    metadata.description = coreElementText("description", *root);
    // Keywords belong to the core properties namespace and not to Dublin Core, so coreElementText
    // cannot find them.
    if (const MarkupNodePtr keywords = root->childNamed("keywords", NS::coreProperties))
        metadata.keywords = keywords->textContent();
    return metadata;
}

// Reads the presentation part and metadata first, so a broken slide list fails before any slide is
// parsed. Slides, warnings about kept content, themes and presentation settings follow, and the
// source is attached last, when the baseline and the list of warnings are complete.
Presentation PPTXReader::readPresentation() const {
    const std::string& mainPart = package_.mainPart();
    const PresentationPart presentationPart = readPresentationPart();
    Metadata metadata = readCoreProperties();

    // The presentation's slides and the kept baseline are equal copies. Each slide is copied as
    // soon as it is read, while it is still in the processor's caches: copying a large deck's
    // slides after the whole read walks memory that has long left them.
    std::vector<Slide> slides;
    std::vector<Slide> originalSlides;
    std::map<std::string, std::string> slidePaths;
    std::map<std::string, std::string> notesPaths;
    slides.reserve(presentationPart.slides.size());
    originalSlides.reserve(presentationPart.slides.size());
    for (const auto& [id, path] : presentationPart.slides) {
        checkCancellation();
        Slide slide = readSlide(id, path);
        // The notes path is recorded whatever the notes option says; notesOmitted below tells
        // whether notes were left out of the read.
        if (const Relationship* notes = relationships(path)->firstOfType("notesSlide"); notes && notes->path)
            notesPaths.insert_or_assign(id, *notes->path);
        // Slide ids were checked to be unique, so no entry is overwritten here.
        slidePaths.insert_or_assign(id, path);
        // The copy must come before the move, or the baseline would receive a moved-from slide.
        originalSlides.push_back(slide);
        slides.push_back(std::move(slide));
    }

    const MarkupNode& root = *presentationPart.root;
    // The listed children are passed over without a warning. Any other child, such as an extension
    // list, is reported by name as kept but not interpreted.
    for (const MarkupNodePtr& child : root.childElements()) {
        const std::string_view name = child->name();
        if (name == "sldIdLst" || name == "sldSz" || name == "notesSz" || name == "sldMasterIdLst" ||
            name == "notesMasterIdLst" || name == "defaultTextStyle")
            continue;
        warn(SlideWarning::Code::unsupportedContent, mainPart, name, pptx::kKeptElementMessage);
    }

    std::vector<PackagePart> parts = package_.packageParts();
    for (const PackagePart& part : parts) {
        checkCancellation();
        if (part.path.starts_with("_xmlsignatures/"))
            warn(SlideWarning::Code::unsupportedPart, part.path, "signature",
                 "署名は検証しません。編集保存は拒否します", FeatureID("SEC-006"));
        if (part.path.ends_with("vbaProject.bin"))
            warn(SlideWarning::Code::macrosPreserved, part.path, "VBA", "マクロを原本のまま保持します。実行しません",
                 FeatureID("SEC-005"));
        // The test looks at the content type alone, so a diagram part is reported even when
        // readDiagram has used it. The words are in lower case as containsIgnoringCase requires,
        // and the break limits a part to one such warning, even if its type holds two of them.
        if (part.contentType) {
            for (std::string_view word : {"chart", "diagram", "oleobject", "video", "audio"}) {
                if (!containsIgnoringCase(*part.contentType, word)) continue;
                warn(SlideWarning::Code::unsupportedPart, part.path, "part", "未解釈パーツを保持します");
                break;
            }
        }
    }

    std::vector<ThemePart> sourceThemes = readSourceThemes();
    // The presentation starts with the default theme. The package's own themes travel separately,
    // as source themes.
    const Theme theme = defaultTheme();
    // The slides are moved, as their baseline copy exists already. The metadata is copied, because
    // the baseline still needs it below.
    Presentation presentation(presentationPart.size.width, presentationPart.size.height, std::move(slides), metadata,
                              theme);
    // Without the attribute the presentation keeps its initial number; a value that does not parse
    // is an error, not a reason to fall back.
    if (const auto first = root.attribute("firstSlideNum")) {
        const auto number = pptx::parseInteger(first);
        if (!number) throw SlideError::corruptedPackage("最初のスライド番号が不正です");
        presentation.firstSlideNumber = *number;
    }
    presentation.defaultTextStyle = readListStyle(root.childNamed("defaultTextStyle").get(), mainPart);

    // The baseline describes the presentation exactly as read. It is filled after the slide number
    // is set, so that the original number also covers the case where the file gives none.
    Preservation storage;
    storage.data = data();
    storage.archive = package_.archive();
    storage.mainPart = mainPart;
    storage.limits = options_.limits;
    storage.originalSize = presentationPart.size;
    storage.originalSlides = std::move(originalSlides);
    storage.originalMetadata = std::move(metadata);
    storage.originalTheme = theme;
    storage.originalFirstSlideNumber = presentation.firstSlideNumber;
    storage.slidePaths = std::move(slidePaths);
    storage.notesPaths = std::move(notesPaths);
    storage.notesOmitted = !options_.includeNotes;
    // The warnings are taken here, after the last step that reads content. A read added below this
    // call would lose its warnings.
    presentation.attachSource(std::move(storage), package_.format(), warnings_->warnings(), std::move(parts),
                              std::move(sourceThemes));
    // Catches a cancellation that arrived during the final assembly, before the result is handed
    // out.
    checkCancellation();
    return presentation;
}

// Parses the presentation part and core properties but no slide, so a deck with a damaged slide
// still gives a summary. The count is the number of checked entries in the slide list.
PresentationSummary PPTXReader::readSummary(const SharedBytes& data, const PackageLimits& limits,
                                            PresentationFormat expected) {
    ReadOptions options;
    options.limits = limits;
    options.includeNotes = false;
    const PPTXReader reader = openReader(data, options, expected);
    const PresentationPart presentationPart = reader.readPresentationPart();
    PresentationSummary summary;
    // Equal to the package's own format, since openReader throws on any other.
    summary.format = expected;
    summary.size = presentationPart.size;
    summary.slideCount = static_cast<std::int64_t>(presentationPart.slides.size());
    summary.metadata = reader.readCoreProperties();
    summary.parts = reader.package().packageParts();
    return summary;
}

}  // namespace quillary::slides
