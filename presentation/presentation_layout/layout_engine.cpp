/*
 * Turns a presentation file, or one already parsed, into a laid-out document, and can pack that
 * document with the source bytes and an outline of the stored slides. Both file entry points are
 * coroutines that move to the shared pool, read the bytes under the caller's limit, parse them and
 * check the detected format before they call the synchronous layout step. That step validates
 * limits and slide size, then runs one builder over the slides in order, so asset bytes are
 * budgeted for the whole document and not per slide. Reader diagnostics are turned into
 * document-level notices last.
 */
#include "presentation/presentation_layout/layout_engine.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "base/json.h"
#include "presentation/presentation_layout/layout_builder.h"
#include "presentation/presentation_layout/pptx_inheritance.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_layout/source_file.h"

namespace quillary::layout {

namespace {

constexpr double largestSlideSide = 100'000;

// The upper bound is inclusive: 100,000 passes, while 0, NaN and infinity fail.
bool isUsableSlideSide(double side) { return std::isfinite(side) && side > 0 && side <= largestSlideSide; }

// The "reader." prefix keeps these codes apart from the "layout." codes raised during layout. The
// part and the count go into the text, as in "message (part, 3件)".
LayoutNotice readerNotice(const slides::SlideDiagnostic& diagnostic) {
    return LayoutNotice(
        "reader." + diagnostic.code.rawValue,
        diagnostic.message + " (" + diagnostic.location.part + ", " + std::to_string(diagnostic.count) + "件)",
        diagnostic.location.slideID, diagnostic.location.elementID);
}

// Recurses through the children, so groups keep their nesting and sibling order in the outline.
ArchivedSourceElement archivedSourceElement(const slides::Element& element) {
    ArchivedSourceElement archived;
    archived.id = element.id;
    archived.name = element.name;
    archived.kind = std::string(slides::rawValue(element.kind));
    archived.isTextBox = element.isTextBox;
    archived.children.reserve(element.children.size());
    for (const slides::Element& child : element.children) archived.children.push_back(archivedSourceElement(child));
    return archived;
}

ArchivedSourceSlide archivedSourceSlide(const slides::Slide& slide) {
    ArchivedSourceSlide archived;
    archived.id = slide.id;
    archived.name = slide.name;
    archived.layoutPart = slide.layoutPath;
    archived.elements.reserve(slide.elements.size());
    for (const slides::Element& element : slide.elements) archived.elements.push_back(archivedSourceElement(element));
    // Sorted keys make the bytes repeatable for the same slide content.
    const std::string properties = json::writeCanonical(json::encode(slide));
    archived.propertiesJSON = Bytes(properties.begin(), properties.end());
    return archived;
}

}  // namespace

slides::ReadOptions engineReadOptions() {
    slides::ReadOptions options;
    options.limits.maxEntries = 10'000;
    options.limits.maxExpandedBytes = 536'870'912;
    options.limits.maxPartBytes = 67'108'864;
    options.limits.maxXMLDepth = 128;
    options.limits.maxXMLNodes = 2'000'000;
    options.limits.maxTableCells = 1'000'000;
    options.includeNotes = true;
    return options;
}

Task<LayoutDocument> LayoutEngine::layoutFile(std::filesystem::path file, LayoutOptions options) {
    // Checked before the hop and the read, so a run that is already cancelled touches no file.
    checkCancellation();
    co_await hopTo(ThreadPool::shared());
    slides::SharedBytes data = readSourceFile(file, options.maxFileBytes);
    // The handle is given away because nothing here needs the bytes again.
    slides::ReadResult read = co_await SlideFacade::readAsync(std::move(data), std::nullopt, engineReadOptions());
    const auto format = read.presentation.sourceFormat;
    // The format is known only from the read result, so other formats are parsed before they are
    // refused.
    if (format != slides::PresentationFormat::pptx && format != slides::PresentationFormat::pptm) {
        throw LayoutError::unsupportedFormat();
    }
    // stem() drops only the last extension: "a.b.pptx" gives the fallback title "a.b".
    co_return layout(read.presentation, file.stem().string(), options);
}

Task<PresentationArchive> LayoutEngine::archiveFile(std::filesystem::path file, LayoutOptions options) {
    checkCancellation();
    co_await hopTo(ThreadPool::shared());
    // The one bounded read: a FIFO, a device or a file growing past the budget is never read whole.
    slides::SharedBytes data = readSourceFile(file, options.maxFileBytes);
    // Passed without std::move, unlike in layoutFile, because the bytes are copied into the
    // archive below.
    slides::ReadResult read = co_await SlideFacade::readAsync(data, std::nullopt, engineReadOptions());
    const auto format = read.presentation.sourceFormat;
    std::string mediaType;
    if (format == slides::PresentationFormat::pptx) {
        mediaType = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    } else if (format == slides::PresentationFormat::pptm) {
        mediaType = "application/vnd.ms-powerpoint.presentation.macroEnabled.12";
    } else {
        throw LayoutError::unsupportedFormat();
    }
    LayoutDocument document = layout(read.presentation, file.stem().string(), options);
    std::vector<ArchivedSourceSlide> sourceSlides;
    sourceSlides.reserve(read.presentation.slides.size());
    for (const slides::Slide& slide : read.presentation.slides) sourceSlides.push_back(archivedSourceSlide(slide));
    ArchivedPresentationSource source{file.filename().string(), std::move(mediaType),
                                      Bytes(data.data(), data.data() + data.size())};
    co_return PresentationArchive(std::move(document), std::move(source), std::move(sourceSlides));
}

LayoutDocument LayoutEngine::layout(const slides::Presentation& presentation, const std::string& title,
                                    const LayoutOptions& options) {
    // A budget of 0 is valid: with maxAssetBytes 0, storeImageAsset refuses the first image that
    // has any bytes.
    if (options.maxAssetBytes < 0 || options.maxNodes < 0 || options.maxFileBytes < 0) {
        throw LayoutError::limitExceeded("上限には0以上を指定してください");
    }
    if (!isUsableSlideSide(presentation.size.width) || !isUsableSlideSide(presentation.size.height)) {
        throw LayoutError::invalidGeometry("スライド寸法");
    }
    auto inheritance = std::make_shared<PPTXInheritance>(presentation, options);
    // One builder serves all slides: they share its asset table, so a picture fill used on several
    // slides is stored and counted once.
    Builder builder(presentation, options, std::move(inheritance));

    LayoutDocument document;
    document.slides.reserve(presentation.slides.size());
    for (const slides::Slide& slide : presentation.slides) document.slides.push_back(builder.layoutSlide(slide));
    document.title = presentation.metadata.title ? *presentation.metadata.title : title;
    // Must follow the loop, because laying out slides fills this table through storeImageAsset;
    // the builder is left without its assets afterwards.
    document.assets = std::move(builder.assets);
    for (const slides::SlideDiagnostic& diagnostic : presentation.readDiagnostics()) {
        document.notices.push_back(readerNotice(diagnostic));
    }
    return document;
}

}  // namespace quillary::layout
