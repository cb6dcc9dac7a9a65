/*
 * Routes work to the codec registered for a format: settle the format, look the codec up, then
 * call its implementation, with reads and writes bracketed by cancellation checks. The file
 * variants add loading, or an extension check and the final replacement, around the in-memory
 * ones. Optional abilities are found by casting the implementation to a refinement interface, and
 * a codec lacking one leads to an error. The Async members hand a copy of the set to a coroutine
 * that calls the matching synchronous member on the shared pool, so the rules for each operation
 * live in one place.
 */
#include "presentation/slide_core/codec/codec_set.h"

#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "base/files.h"
#include "presentation/slide_core/file_target.h"
#include "presentation/slide_core/model/model_edits.h"
#include "presentation/slide_core/package_format.h"

namespace quillary::slides {

namespace {

// Plain reads: a mapped file that another process truncates raises SIGBUS in the reader.
SharedBytes loadFile(const std::filesystem::path& file) { return SharedBytes(files::readFile(file)); }

void writeFileBytes(const std::filesystem::path& file, const SharedBytes& data) {
    FileTarget::forPath(file.string()).write(data);
}

// The asynchronous entry points: the codec set and the arguments are copied into the task,
// which moves to the shared concurrent executor before the synchronous operation runs.

Task<ReadResult> readOnPool(CodecSet set, SharedBytes data, std::optional<PresentationFormat> format,
                            ReadOptions options) {
    // The parameters are values on purpose: a coroutine keeps its parameters in its frame, but a
    // reference would dangle if the caller's object ended before the task resumed. Free functions
    // are used because a member coroutine would hold only the `this` pointer.
    co_await hopTo(ThreadPool::shared());
    co_return set.read(data, format, options);
}

Task<ReadResult> readFileOnPool(CodecSet set, std::filesystem::path file, ReadOptions options) {
    // The hop precedes readFile, so the disk load runs on the pool along with the parsing.
    co_await hopTo(ThreadPool::shared());
    co_return set.readFile(file, options);
}

Task<PresentationSummary> inspectOnPool(CodecSet set, SharedBytes data, std::optional<PresentationFormat> format,
                                        ReadOptions options) {
    co_await hopTo(ThreadPool::shared());
    co_return set.inspect(data, format, options);
}

Task<PresentationSummary> inspectFileOnPool(CodecSet set, std::filesystem::path file, ReadOptions options) {
    co_await hopTo(ThreadPool::shared());
    co_return set.inspectFile(file, options);
}

Task<WriteResult> writeOnPool(CodecSet set, Presentation presentation, std::optional<PresentationFormat> format,
                              WriteOptions options) {
    co_await hopTo(ThreadPool::shared());
    co_return set.write(presentation, format, options);
}

Task<WriteResult> writeFileOnPool(CodecSet set, std::filesystem::path file, Presentation presentation,
                                  std::optional<PresentationFormat> format, WriteOptions options) {
    co_await hopTo(ThreadPool::shared());
    co_return set.writeFile(file, presentation, format, options);
}

Task<std::vector<ReadResult>> readAllFiles(CodecSet set, std::vector<std::filesystem::path> files,
                                           ReadOptions options, std::int64_t maximum) {
    // There is no hop here because each readFileAsync hops for itself. The lambda captures the set
    // and options by value, as it is moved into another coroutine and called there for file after
    // file. The path reference is needed only during the call, which copies it into the new task.
    auto readOne = [set, options](const std::filesystem::path& file) { return set.readFileAsync(file, options); };
    co_return co_await mapWithinLimit(std::move(files), maximum, std::move(readOne));
}

Task<SavePlan> planSaveOnPool(CodecSet set, Presentation presentation, std::optional<PresentationFormat> format,
                              WriteOptions options) {
    co_await hopTo(ThreadPool::shared());
    co_return set.planSave(presentation, format, options);
}

Task<WriteResult> saveOnPool(CodecSet set, Presentation presentation, SavePlan plan,
                             std::optional<WriteOptions> options) {
    // The options stay optional up to save, because an empty value there means the plan's own
    // options; filling in defaults here would override them.
    co_await hopTo(ThreadPool::shared());
    co_return set.save(presentation, plan, options);
}

Task<WriteResult> saveFileOnPool(CodecSet set, std::filesystem::path file, Presentation presentation, SavePlan plan,
                                 std::optional<WriteOptions> options) {
    co_await hopTo(ThreadPool::shared());
    co_return set.saveFile(file, presentation, plan, options);
}

Task<SlideReader> slideReaderOnPool(CodecSet set, SharedBytes data, std::optional<PresentationFormat> format,
                                    ReadOptions options) {
    // Format detection and opening the slide source both happen after this hop.
    co_await hopTo(ThreadPool::shared());
    co_return set.slideReader(data, format, options);
}

Task<SlideReader> slideReaderFileOnPool(CodecSet set, std::filesystem::path file, ReadOptions options) {
    co_await hopTo(ThreadPool::shared());
    co_return set.slideReaderFile(file, options);
}

}  // namespace

PresentationFormat resolvedWriteFormat(const Presentation& presentation, std::optional<PresentationFormat> format) {
    // An explicit format wins over a differing source format: a presentation read as pptx goes to
    // the odp codec when odp is given.
    if (format) return *format;
    return presentation.sourceFormat.value_or(PresentationFormat::pptx);
}

std::string writtenExtension(const std::filesystem::path& file) {
    // The letter case is kept, because the text ends up in the mismatch error: "deck.PPTX" gives
    // "PPTX". Both "deck." and a file named just ".pptx" give the empty string, as the standard
    // library treats a leading dot as part of the stem.
    std::string extension = file.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension;
}

// ---- Registry ------------------------------------------------------------------------------

CodecSet::CodecSet(const std::vector<Codec>& codecs) {
    for (const Codec& codec : codecs) {
        const PresentationFormat format = codec.format();
        // Codecs for pptx (A), odp (B) and pptx again (C) leave the map with C and B, and formats_
        // with pptx, odp. The third call reports inserted as false, which keeps pptx from being
        // listed twice.
        auto [position, inserted] = codecs_.insert_or_assign(format, codec);
        (void)position;
        if (inserted) formats_.push_back(format);
    }
}

// The reference points into codecs_, so it must not outlive this set. The operations below use it
// only within their own call.
const Codec& CodecSet::lookUp(PresentationFormat format) const {
    auto found = codecs_.find(format);
    if (found == codecs_.end()) throw SlideError::noCodec(format);
    return found->second;
}

const Codec& CodecSet::codec(PresentationFormat format) const { return lookUp(format); }

// This too is a reference into the set; a caller that needs the implementation for longer should
// copy the shared_ptr.
const std::shared_ptr<const PresentationCodec>& CodecSet::implementation(PresentationFormat format) const {
    return lookUp(format).implementation();
}

CodecCapabilities CodecSet::capabilities(PresentationFormat format) const {
    return lookUp(format).implementation()->capabilities();
}

PresentationFormat CodecSet::formatOf(const SharedBytes& data, std::optional<PresentationFormat> format,
                                      const ReadOptions& options) const {
    // A given format skips detection altogether, so a mismatch with the bytes is left for the
    // codec to meet.
    if (format) return *format;
    return detectPackageFormat(data, options.limits);
}

// ---- Reading and writing -------------------------------------------------------------------

ReadResult CodecSet::read(const SharedBytes& data, std::optional<PresentationFormat> format,
                          const ReadOptions& options) const {
    // Placed before formatOf, so an already cancelled task spends nothing on detection either.
    checkCancellation();
    const Codec& codec = lookUp(formatOf(data, format, options));
    ReadResult result = codec.implementation()->read(data, options);
    checkCancellation();
    return result;
}

ReadResult CodecSet::readFile(const std::filesystem::path& file, const ReadOptions& options) const {
    checkCancellation();
    // read starts with its own check, which catches a cancellation that arrived during the load.
    // Passing nullopt means the extension of the file name plays no part in choosing the codec.
    return read(loadFile(file), std::nullopt, options);
}

PresentationSummary CodecSet::inspect(const SharedBytes& data, std::optional<PresentationFormat> format,
                                      const ReadOptions& options) const {
    checkCancellation();
    const Codec& codec = lookUp(formatOf(data, format, options));
    // Follows the same steps as read but asks for the summary, so the two choose the same codec
    // for the same arguments.
    PresentationSummary summary = codec.implementation()->summary(data, options);
    checkCancellation();
    return summary;
}

PresentationSummary CodecSet::inspectFile(const std::filesystem::path& file, const ReadOptions& options) const {
    checkCancellation();
    return inspect(loadFile(file), std::nullopt, options);
}

WriteResult CodecSet::write(const Presentation& presentation, std::optional<PresentationFormat> format,
                            const WriteOptions& options) const {
    checkCancellation();
    const Codec& codec = lookUp(resolvedWriteFormat(presentation, format));
    WriteResult result = codec.implementation()->write(presentation, options);
    checkCancellation();
    return result;
}

WriteResult CodecSet::writeFile(const std::filesystem::path& file, const Presentation& presentation,
                                std::optional<PresentationFormat> format, const WriteOptions& options) const {
    checkCancellation();
    const PresentationFormat resolved = resolvedWriteFormat(presentation, format);
    const std::string extension = writtenExtension(file);
    // With pptx resolved, "deck.odp" and "deck.pptm" are refused, while "deck.PPTX", "deck.zip"
    // and "deck" pass. The last two name no format, so there is nothing to contradict.
    if (auto named = presentationFormatForFileExtension(extension); named && *named != resolved)
        throw SlideError::outputFormatMismatch(resolved, extension);
    // Passes the resolved format rather than the optional one, so the codec used is the one the
    // extension was checked against.
    WriteResult result = write(presentation, resolved, options);
    // The last check before the disk is touched. This function makes none after writeFileBytes, so
    // a completed replacement is not reported as cancelled.
    checkCancellation();
    writeFileBytes(file, result.data);
    return result;
}

Task<ReadResult> CodecSet::readAsync(SharedBytes data, std::optional<PresentationFormat> format,
                                     ReadOptions options) const {
    // `*this` is copied into a by-value parameter, so the task does not need this set to stay
    // alive; the codec objects themselves are shared, not duplicated.
    return readOnPool(*this, std::move(data), format, std::move(options));
}

Task<ReadResult> CodecSet::readFileAsync(std::filesystem::path file, ReadOptions options) const {
    return readFileOnPool(*this, std::move(file), std::move(options));
}

Task<PresentationSummary> CodecSet::inspectAsync(SharedBytes data, std::optional<PresentationFormat> format,
                                                 ReadOptions options) const {
    return inspectOnPool(*this, std::move(data), format, std::move(options));
}

Task<PresentationSummary> CodecSet::inspectFileAsync(std::filesystem::path file, ReadOptions options) const {
    return inspectFileOnPool(*this, std::move(file), std::move(options));
}

Task<WriteResult> CodecSet::writeAsync(Presentation presentation, std::optional<PresentationFormat> format,
                                       WriteOptions options) const {
    return writeOnPool(*this, std::move(presentation), format, options);
}

Task<WriteResult> CodecSet::writeFileAsync(std::filesystem::path file, Presentation presentation,
                                           std::optional<PresentationFormat> format, WriteOptions options) const {
    return writeFileOnPool(*this, std::move(file), std::move(presentation), format, options);
}

Task<std::vector<ReadResult>> CodecSet::readAll(std::vector<std::filesystem::path> files, ReadOptions options,
                                                std::int64_t maximumConcurrentReads) const {
    return readAllFiles(*this, std::move(files), std::move(options), maximumConcurrentReads);
}

// ---- Slides and references -----------------------------------------------------------------

std::string CodecSet::duplicateSlides(const std::string& slideID, Presentation& presentation,
                                      std::optional<std::int64_t> position) const {
    checkCancellation();
    const Codec& codec = lookUp(presentation.sourceFormat.value_or(PresentationFormat::pptx));
    // The registry stores the base type, and the refinements derive from it virtually, which rules
    // out static_cast for the downcast. The raw pointer is only borrowed; the set keeps the
    // implementation alive during the call.
    const auto* importing = dynamic_cast<const SlideImportingCodec*>(codec.implementation().get());
    // The message says that this codec does not offer slide duplication.
    if (!importing) throw SlideError::unsafeEdit("このコーデックはスライドの複製を提供しません");
    // No check follows, unlike in read: the presentation has been changed in place by now, and a
    // cancellation error would wrongly suggest that it had not.
    return importing->duplicateSlide(slideID, presentation, position);
}

std::string CodecSet::importSlides(const std::string& slideID, const Presentation& source, Presentation& target,
                                   std::optional<std::int64_t> position, const SlideImportOptions& options) const {
    checkCancellation();
    // The target's format chooses the codec and the source's is not consulted, so that codec may
    // be handed a source of another format.
    const Codec& codec = lookUp(target.sourceFormat.value_or(PresentationFormat::pptx));
    const auto* importing = dynamic_cast<const SlideImportingCodec*>(codec.implementation().get());
    if (!importing) throw SlideError::unsafeEdit("このコーデックはスライドの取り込みを提供しません");
    return importing->importSlide(slideID, source, target, position, options);
}

PackageGraph CodecSet::referenceInventory(const Presentation& presentation) const {
    // Unlike duplicateSlides, there is no fallback to pptx here, so a set without any codec can
    // still answer for a presentation without a source format.
    if (!presentation.sourceFormat) return PackageGraph{};
    const Codec& codec = lookUp(*presentation.sourceFormat);
    const auto* inspecting = dynamic_cast<const PreservationInspectingCodec*>(codec.implementation().get());
    if (!inspecting) throw SlideError::unsafeEdit("このコーデックは参照inventoryを提供しません");
    return inspecting->referenceInventory(presentation);
}

// ---- Editing -------------------------------------------------------------------------------

WriteResult CodecSet::edit(Presentation& presentation, const WriteOptions& options,
                           const std::function<void(Presentation&)>& change) const {
    checkCancellation();
    const PresentationFormat format = presentation.sourceFormat.value_or(PresentationFormat::pptx);
    Presentation copy = presentation;
    // Should the change throw, only the copy is affected. An empty function throws
    // std::bad_function_call here, also before the caller's presentation is touched.
    change(copy);
    // Runs before the write, so a change that breaks the identifiers fails without reaching the
    // codec.
    validateIdentifiers(copy);
    WriteResult result = write(copy, format, options);
    checkCancellation();
    // The commit comes after the write and the last cancellation check. Moving it earlier would
    // leave the caller with an edited presentation when one of those steps fails.
    presentation = std::move(copy);
    return result;
}

// ---- Selective reading ---------------------------------------------------------------------

SlideReader CodecSet::slideReader(const SharedBytes& data, std::optional<PresentationFormat> format,
                                  const ReadOptions& options) const {
    checkCancellation();
    // Kept in a variable because the error below needs the format's name as well as the lookup.
    const PresentationFormat resolved = formatOf(data, format, options);
    const Codec& codec = lookUp(resolved);
    const auto* reading = dynamic_cast<const SlideReadingCodec*>(codec.implementation().get());
    if (!reading) throw SlideError::unsupportedContainer(std::string(rawValue(resolved)) + "の選択readerは未提供です");
    // The source is handed over as a shared_ptr, opened with the same options that bounded
    // detection.
    SlideReader reader(reading->openSlideSource(data, options));
    // When this throws, the local reader is destroyed on the way out and the caller receives
    // nothing to close.
    checkCancellation();
    return reader;
}

SlideReader CodecSet::slideReaderFile(const std::filesystem::path& file, const ReadOptions& options) const {
    checkCancellation();
    // As in readFile, the content decides the format, and the check inside slideReader covers the
    // time spent loading.
    return slideReader(loadFile(file), std::nullopt, options);
}

Task<SlideReader> CodecSet::slideReaderAsync(SharedBytes data, std::optional<PresentationFormat> format,
                                             ReadOptions options) const {
    return slideReaderOnPool(*this, std::move(data), format, std::move(options));
}

Task<SlideReader> CodecSet::slideReaderFileAsync(std::filesystem::path file, ReadOptions options) const {
    return slideReaderFileOnPool(*this, std::move(file), std::move(options));
}

// ---- Save planning (the synchronous operations are in save_plan.cpp) -------------------------

Task<SavePlan> CodecSet::planSaveAsync(Presentation presentation, std::optional<PresentationFormat> format,
                                       WriteOptions options) const {
    return planSaveOnPool(*this, std::move(presentation), format, options);
}

Task<WriteResult> CodecSet::saveAsync(Presentation presentation, SavePlan plan,
                                      std::optional<WriteOptions> options) const {
    // The plan is later compared with the presentation held by the task, not with the caller's
    // object as it stands by then.
    return saveOnPool(*this, std::move(presentation), std::move(plan), options);
}

Task<WriteResult> CodecSet::saveFileAsync(std::filesystem::path file, Presentation presentation, SavePlan plan,
                                          std::optional<WriteOptions> options) const {
    // The extension check also runs inside the task, so a mismatch comes out of the task rather
    // than from this call.
    return saveFileOnPool(*this, std::move(file), std::move(presentation), std::move(plan), options);
}

}  // namespace quillary::slides
