/*
 * Connects the slide codec interfaces to the PPTX reader and to a replaceable writer. Reads go
 * straight to PPTXReader with the codec's own format, while writing, duplicating, importing and
 * the reference inventory go through services(). That yields the services the codec was made with,
 * or else those in a mutex-guarded process-wide slot, which starts out with services that throw. A
 * slide source opens its package once and then makes a new reader per slide. On-demand layout and
 * master reads take a reader over the kept package or, without one, over a package first written
 * from the presentation.
 */
#include "presentation/slide_pptx/reader/pptx_codec.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_pptx/reader/pptx_capabilities.h"

namespace quillary::slides {

// ---- Writer services ---------------------------------------------------------------------------

namespace {

const char* const kWritingUnavailable = "PPTX書込みはまだ利用できません";

// Stands in for a real writer so that services() has something callable to return and the codec
// methods need no null test before a call.
class UnavailableWriterServices final : public PPTXWriterServices {
public:
    WriteResult writePackage(const Presentation&, PresentationFormat, const WriteOptions&) const override {
        throw SlideError::unsafeEdit(kWritingUnavailable);
    }
    std::string importSlides(const std::string&, const Presentation&, Presentation&, std::optional<std::int64_t>,
                             const std::map<std::string, std::string>&, bool, PresentationFormat) const override {
        throw SlideError::unsafeEdit(kWritingUnavailable);
    }
    PackageGraph inventoryReferences(const Presentation&) const override {
        throw SlideError::unsafeEdit(kWritingUnavailable);
    }
};

// A function-local static is built on first use, so an install from another file's static
// initialiser already finds a working mutex.
std::mutex& servicesMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to the shared pointer itself. Hold servicesMutex() while reading or
// assigning it, since copying and assigning one shared_ptr at the same time is a data race.
std::shared_ptr<const PPTXWriterServices>& installedServicesSlot() {
    static std::shared_ptr<const PPTXWriterServices> services = unavailablePPTXWriterServices();
    return services;
}

}  // namespace

std::shared_ptr<const PPTXWriterServices> unavailablePPTXWriterServices() {
    static const auto services = std::make_shared<const UnavailableWriterServices>();
    return services;
}

// The returned pointer is copied before the lock is released and shares ownership, so a caller can
// go on using these services after another thread has installed new ones.
std::shared_ptr<const PPTXWriterServices> installedPPTXWriterServices() {
    std::lock_guard lock(servicesMutex());
    return installedServicesSlot();
}

void installPPTXWriterServices(std::shared_ptr<const PPTXWriterServices> services) {
    // Keeps the slot non-null, which callers rely on when they dereference the installed services
    // without a test.
    if (!services) throw std::invalid_argument("PPTX writer services must not be null");
    std::lock_guard lock(servicesMutex());
    installedServicesSlot() = std::move(services);
}

// ---- The codec ---------------------------------------------------------------------------------

PPTXCodec::PPTXCodec(PresentationFormat format, std::shared_ptr<const PPTXWriterServices> services)
    : format_(format), services_(std::move(services)) {
    // Only the format is checked. Null services are allowed and mean that services() looks up the
    // installed ones.
    if (format != PresentationFormat::pptx && format != PresentationFormat::pptm)
        throw std::invalid_argument("the PPTX codec reads pptx and pptm only");
}

// Resolved at each call and not in the constructor, so a codec made before the writer was
// installed still picks it up. The shared pointer also keeps the services alive while the calling
// expression runs.
std::shared_ptr<const PPTXWriterServices> PPTXCodec::services() const {
    return services_ ? services_ : installedPPTXWriterServices();
}

CodecCapabilities PPTXCodec::capabilities() const { return pptxCapabilities(format_); }

ReadResult PPTXCodec::read(const SharedBytes& data, const ReadOptions& options) const {
    return PPTXReader::readDocument(data, options, format_);
}

PresentationSummary PPTXCodec::summary(const SharedBytes& data, const ReadOptions& options) const {
    // Only the limits are handed on, so no other read option can influence a summary.
    return PPTXReader::readSummary(data, options.limits, format_);
}

WriteResult PPTXCodec::write(const Presentation& presentation, const WriteOptions& options) const {
    return write(presentation, options, format_);
}

// The format argument takes the place of format_, so a codec made for pptx can be asked for a pptm
// package.
WriteResult PPTXCodec::write(const Presentation& presentation, const WriteOptions& options,
                             PresentationFormat format) const {
    const Presentation copy = presentation;
    return services()->writePackage(copy, format, options);
}

std::shared_ptr<const PresentationSlideSource> PPTXCodec::openSlideSource(const SharedBytes& data,
                                                                          const ReadOptions& options) const {
    return std::make_shared<const PPTXSlideSource>(data, options, format_);
}

std::string PPTXCodec::duplicateSlide(const std::string& slideID, Presentation& presentation,
                                      std::optional<std::int64_t> position) const {
    return duplicateSlide(slideID, presentation, position, format_);
}

std::string PPTXCodec::duplicateSlide(const std::string& slideID, Presentation& presentation,
                                      std::optional<std::int64_t> position, PresentationFormat format) const {
    // Duplication is an import from a presentation into itself. Without this copy, source and
    // target would be the same object and the insertion would change the slides being copied from.
    const Presentation source = presentation;
    return services()->importSlides(slideID, source, presentation, position, {}, true, format);
}

std::string PPTXCodec::importSlide(const std::string& slideID, const Presentation& source, Presentation& target,
                                   std::optional<std::int64_t> position, const SlideImportOptions& options) const {
    return importSlide(slideID, source, target, position, options, format_);
}

std::string PPTXCodec::importSlide(const std::string& slideID, const Presentation& source, Presentation& target,
                                   std::optional<std::int64_t> position, const SlideImportOptions& options,
                                   PresentationFormat format) const {
    // Of the options only the slide links reach the writer. The false marks the source as another
    // document, where duplicateSlide passes true and an empty link map.
    return services()->importSlides(slideID, source, target, position, options.slideLinks, false, format);
}

PackageGraph PPTXCodec::referenceInventory(const Presentation& presentation) const {
    // Tested before the format, so a presentation without a kept package gets an empty graph
    // whatever its source format. With a package, an absent source format also compares unequal to
    // format_ and throws.
    if (!presentation.storage) return PackageGraph{};
    if (presentation.sourceFormat != format_) throw SlideError::unknownFormat();
    return services()->inventoryReferences(presentation);
}

Codec pptxCodec() {
    // Made without services, so the shared registration follows every later install.
    static const Codec codec = makeCodec<PPTXCodec>(PresentationFormat::pptx);
    return codec;
}

Codec pptmCodec() {
    static const Codec codec = makeCodec<PPTXCodec>(PresentationFormat::pptm);
    return codec;
}

// ---- Slide source ------------------------------------------------------------------------------

PPTXSlideSource::PPTXSlideSource(SharedBytes data, ReadOptions options, PresentationFormat format)
    : data_(std::move(data)), package_(data_, options.limits), options_(std::move(options)) {
    // Members are initialised in declaration order: package_ takes data_ and the limits before
    // options is moved into options_. Keep the fields in that order.
    if (package_.format() != format) throw SlideError::unknownFormat();
    const PPTXReader reader(package_, options_);
    PPTXReader::PresentationPart presentationPart = reader.readPresentationPart();
    summary_.format = format;
    summary_.size = presentationPart.size;
    summary_.slideCount = static_cast<std::int64_t>(presentationPart.slides.size());
    summary_.metadata = reader.readCoreProperties();
    summary_.parts = package_.packageParts();
    // Moved last because slideCount above is taken from the same vector. The order kept here is
    // the index order of both descriptors() and slide().
    list_ = std::move(presentationPart.slides);
}

// Built from the list alone without parsing any slide, which is why the names are empty.
std::vector<SlideDescriptor> PPTXSlideSource::descriptors() const {
    std::vector<SlideDescriptor> result;
    result.reserve(list_.size());
    for (std::size_t index = 0; index < list_.size(); ++index)
        result.push_back(SlideDescriptor{list_[index].first, "", static_cast<std::int64_t>(index)});
    return result;
}

SlideReadResult PPTXSlideSource::slide(std::int64_t index) const {
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index. With
    // three slides 0 to 2 pass and 3 throws; with none, every index throws.
    if (index < 0 || index >= static_cast<std::int64_t>(list_.size()))
        throw SlideError::invalidModel("reader index範囲外");
    const auto& [id, path] = list_[static_cast<std::size_t>(index)];
    const PPTXReader reader(package_, options_);
    // Read before the warnings are fetched, since the reader gathers them while it parses.
    Slide slide = reader.readSlide(id, path);
    return SlideReadResult{std::move(slide), reader.warnings().warnings()};
}

Bytes PPTXSlideSource::partData(std::string_view path) const { return package_.archive().readPart(path); }

// ---- Layouts and masters on demand -------------------------------------------------------------

PackageLimits writtenPackageReadLimits() {
    // Used when the presentation has no storage and so brings no limits of its own. The byte
    // limits are 512 MiB for the whole expanded package and 128 MiB for a single part.
    PackageLimits limits;
    limits.maxEntries = 10'000;
    limits.maxExpandedBytes = 536'870'912;
    limits.maxPartBytes = 134'217'728;
    limits.maxXMLDepth = 128;
    limits.maxXMLNodes = 2'000'000;
    limits.maxTableCells = 1'000'000;
    return limits;
}

PPTXReader PPTXReader::forSourcePackage(const Presentation& presentation) {
    // The local pointer owns the services for the whole call, because the other overload takes a
    // plain reference and an install could meanwhile drop them from the slot.
    const auto services = installedPPTXWriterServices();
    return forSourcePackage(presentation, *services);
}

PPTXReader PPTXReader::forSourcePackage(const Presentation& presentation, const PPTXWriterServices& services) {
    checkCancellation();
    // An absent source format passes; only a known format other than pptx and pptm is refused.
    if (presentation.sourceFormat && *presentation.sourceFormat != PresentationFormat::pptx &&
        *presentation.sourceFormat != PresentationFormat::pptm)
        throw SlideError::unsafeEdit("この形式のmaster/layout読取は未対応です");

    ReadOptions options;
    if (const auto& storage = presentation.storage) {
        options.limits = storage->limits;
        ExtraParts parts;
        ExtraTypes types;
        // std::map iterates in key order and emplace keeps the first: the first clone key wins.
        for (const auto& [key, clone] : presentation.slideClones) {
            // Clone parts are handed to the reader beside the kept package, so layouts and masters
            // that came with a cloned slide can be found by path. If clones "a" and "b" both hold
            // the same path, the bytes from "a" stay.
            for (const auto& [path, bytes] : clone.parts) parts.emplace(path, SharedBytes(Bytes(bytes)));
            for (const auto& [path, type] : clone.contentTypes) types.emplace(path, type);
        }
        OPCPackage package(storage->data, options.limits);
        return PPTXReader(std::move(package), options, std::move(parts), std::move(types));
    }
    // With neither a kept package nor clones there is nothing a layout or master could come from.
    if (presentation.slideClones.empty()) throw SlideError::missingPart("原本master/layout");

    const PresentationFormat format = presentation.sourceFormat.value_or(PresentationFormat::pptx);
    // The aliasing constructor with an empty owner gives a non-null pointer that never deletes the
    // services. Being non-null, it makes the codecs use these services and not the installed ones.
    // It is valid only as long as the caller's reference, so the codecs must stay local.
    std::shared_ptr<const PPTXWriterServices> borrowed(std::shared_ptr<const PPTXWriterServices>(), &services);
    const CodecSet codecs({makeCodec<PPTXCodec>(PresentationFormat::pptx, borrowed),
                           makeCodec<PPTXCodec>(PresentationFormat::pptm, borrowed)});
    WriteOptions writeOptions;
    writeOptions.strict = false;
    writeOptions.compress = true;
    const WriteResult written = codecs.write(presentation, format, writeOptions);
    options.limits = writtenPackageReadLimits();
    OPCPackage package(written.data, options.limits);
    // No extra parts are passed here, as the clones went to the writer as part of the
    // presentation.
    return PPTXReader(std::move(package), options);
}

SlideLayoutReadResult readSlideLayout(const Presentation& presentation, std::string_view path,
                                      const PPTXWriterServices& services) {
    const PPTXReader reader = PPTXReader::forSourcePackage(presentation, services);
    SlideLayoutPart layout = reader.readSlideLayoutPart(path);
    return SlideLayoutReadResult{std::move(layout), reader.warnings().warnings()};
}

SlideMasterReadResult readSlideMaster(const Presentation& presentation, std::string_view path,
                                      const PPTXWriterServices& services) {
    const PPTXReader reader = PPTXReader::forSourcePackage(presentation, services);
    SlideMasterPart master = reader.readSlideMasterPart(path);
    return SlideMasterReadResult{std::move(master), reader.warnings().warnings()};
}

SlideLayoutReadResult readSlideLayout(const Presentation& presentation, std::string_view path) {
    // The temporary shared pointer lives until the end of the return expression, so the
    // dereferenced services outlast the nested call.
    return readSlideLayout(presentation, path, *installedPPTXWriterServices());
}

SlideMasterReadResult readSlideMaster(const Presentation& presentation, std::string_view path) {
    return readSlideMaster(presentation, path, *installedPPTXWriterServices());
}

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle if the body runs after the caller's objects are gone.
Task<SlideLayoutReadResult> readSlideLayoutAsync(Presentation presentation, std::string path) {
    co_return readSlideLayout(presentation, path);
}

Task<SlideMasterReadResult> readSlideMasterAsync(Presentation presentation, std::string path) {
    co_return readSlideMaster(presentation, path);
}

}  // namespace quillary::slides
