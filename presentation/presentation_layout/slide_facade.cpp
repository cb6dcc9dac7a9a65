/*
 * Offers static calls for reading, inspecting, writing, planning and editing presentations, and
 * passes them to one shared CodecSet. The class holds no state of its own, so what one call leaves
 * for the next lives in the caller's presentation, plan or reader. A few calls add a step:
 * writeData and writeDataAsync keep only the bytes of a write, and the slide readers check their
 * selection first. Several forwards change the argument order, since the codec set takes the file
 * or slide id before the presentation. The asynchronous forms take their arguments by value.
 */
#include "presentation/presentation_layout/slide_facade.h"

#include <utility>

#include "presentation/slide_odp/odp_codec.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"
#include "presentation/slide_pptx/writer/writer_services.h"

namespace quillary::layout {

const slides::CodecSet& SlideFacade::defaultCodecSet() {
    // A function-local static: made once, even when several threads ask at once. The PPTX writer
    // goes in behind the pptx and pptm codecs before anyone can save through the set.
    static const slides::CodecSet set = [] {
        // Runs inside the initialiser, so it happens once, before the set exists. If it throws,
        // the static stays uninitialised and the next call tries again.
        slides::installPPTXWriter();
        return slides::CodecSet({slides::pptxCodec(), slides::pptmCodec(), slides::odpCodec()});
    }();
    // The reference stays valid until static objects are destroyed at process exit, so callers may
    // hold on to it.
    return set;
}

// A missing format is handed on as missing; this layer makes no guess of its own.
slides::ReadResult SlideFacade::read(const SharedBytes& data, std::optional<PresentationFormat> format,
                                     const ReadOptions& options) {
    return defaultCodecSet().read(data, format, options);
}

// Unlike read, takes no format, so a caller that wants to force one has to load the bytes and use
// read.
slides::ReadResult SlideFacade::readFile(const std::filesystem::path& file, const ReadOptions& options) {
    return defaultCodecSet().readFile(file, options);
}

slides::PresentationSummary SlideFacade::inspect(const SharedBytes& data, std::optional<PresentationFormat> format,
                                                 const ReadOptions& options) {
    return defaultCodecSet().inspect(data, format, options);
}

slides::PresentationSummary SlideFacade::inspectFile(const std::filesystem::path& file, const ReadOptions& options) {
    return defaultCodecSet().inspectFile(file, options);
}

slides::WriteResult SlideFacade::write(const Presentation& presentation, std::optional<PresentationFormat> format,
                                       const WriteOptions& options) {
    return defaultCodecSet().write(presentation, format, options);
}

slides::SharedBytes SlideFacade::writeData(const Presentation& presentation, std::optional<PresentationFormat> format,
                                           const WriteOptions& options) {
    // Does the same full write as write and then keeps one member of the result. Call write
    // instead when the warnings matter, rather than calling both and writing twice.
    return defaultCodecSet().write(presentation, format, options).data;
}

slides::WriteResult SlideFacade::writeFile(const Presentation& presentation, const std::filesystem::path& file,
                                           std::optional<PresentationFormat> format, const WriteOptions& options) {
    // The file moves to the front here, ahead of the presentation.
    return defaultCodecSet().writeFile(file, presentation, format, options);
}

// Takes the presentation by mutable reference, so it is the caller's own object that is open to
// the change, not a copy.
slides::WriteResult SlideFacade::edit(Presentation& presentation, const WriteOptions& options,
                                      const std::function<void(Presentation&)>& change) {
    return defaultCodecSet().edit(presentation, options, change);
}

slides::PackageGraph SlideFacade::referenceInventory(const Presentation& presentation) {
    return defaultCodecSet().referenceInventory(presentation);
}

// First half of a two-step save: the plan returned here is what save and saveFile expect, together
// with the presentation.
slides::SavePlan SlideFacade::planSave(const Presentation& presentation, std::optional<PresentationFormat> format,
                                       const WriteOptions& options) {
    return defaultCodecSet().planSave(presentation, format, options);
}

// The options are optional here, unlike in write. Leaving them out reaches the codec set as "none
// given", which is different from passing default WriteOptions.
slides::WriteResult SlideFacade::save(const Presentation& presentation, const slides::SavePlan& plan,
                                      std::optional<WriteOptions> options) {
    return defaultCodecSet().save(presentation, plan, std::move(options));
}

slides::WriteResult SlideFacade::saveFile(const Presentation& presentation, const slides::SavePlan& plan,
                                          const std::filesystem::path& file, std::optional<WriteOptions> options) {
    return defaultCodecSet().saveFile(file, presentation, plan, std::move(options));
}

std::string SlideFacade::duplicateSlides(Presentation& presentation, const std::string& slideID,
                                         std::optional<std::int64_t> position) {
    return defaultCodecSet().duplicateSlides(slideID, presentation, position);
}

// The target comes first here, but the codec set takes the source before the target. Both are
// presentations, so keep the order in mind when changing this call. Only the target is mutable.
std::string SlideFacade::importSlides(Presentation& target, const std::string& slideID, const Presentation& source,
                                      std::optional<std::int64_t> position, const slides::SlideImportOptions& options) {
    return defaultCodecSet().importSlides(slideID, source, target, position, options);
}

slides::SlideReader SlideFacade::slideReader(const SharedBytes& data, std::optional<PresentationFormat> format,
                                             const ReadOptions& options, const slides::SlideSelection& selection) {
    slides::SlideReader reader = defaultCodecSet().slideReader(data, format, options);
    // Called for its check alone; the return value is dropped. A bad selection therefore shows up
    // here and not when the caller first asks for slides.
    reader.slides(selection);
    return reader;
}

slides::SlideReader SlideFacade::slideReaderFile(const std::filesystem::path& file, const ReadOptions& options,
                                                 const slides::SlideSelection& selection) {
    // The same early check as in slideReader, with the reader opened from a path and no format to
    // give.
    slides::SlideReader reader = defaultCodecSet().slideReaderFile(file, options);
    reader.slides(selection);
    return reader;
}

// Arguments are values, not references as in read, because the task may still be running after the
// caller's variables are gone. They are moved onward to spare a copy.
Task<slides::ReadResult> SlideFacade::readAsync(SharedBytes data, std::optional<PresentationFormat> format,
                                                ReadOptions options) {
    return defaultCodecSet().readAsync(std::move(data), format, std::move(options));
}

Task<slides::ReadResult> SlideFacade::readFileAsync(std::filesystem::path file, ReadOptions options) {
    return defaultCodecSet().readFileAsync(std::move(file), std::move(options));
}

Task<slides::PresentationSummary> SlideFacade::inspectAsync(SharedBytes data, std::optional<PresentationFormat> format,
                                                            ReadOptions options) {
    return defaultCodecSet().inspectAsync(std::move(data), format, std::move(options));
}

Task<slides::PresentationSummary> SlideFacade::inspectFileAsync(std::filesystem::path file, ReadOptions options) {
    return defaultCodecSet().inspectFileAsync(std::move(file), std::move(options));
}

Task<std::vector<slides::ReadResult>> SlideFacade::readAll(std::vector<std::filesystem::path> files,
                                                           ReadOptions options, std::int64_t maximumConcurrentReads) {
    // The limit on concurrent reads is passed on as given; no default or bound is applied here.
    return defaultCodecSet().readAll(std::move(files), std::move(options), maximumConcurrentReads);
}

// The task owns its presentation. A caller that still needs the object passes a copy, and one that
// is done with it can move it in.
Task<slides::WriteResult> SlideFacade::writeAsync(Presentation presentation, std::optional<PresentationFormat> format,
                                                  WriteOptions options) {
    return defaultCodecSet().writeAsync(std::move(presentation), format, options);
}

namespace {

// Takes the task by value so that it lives in this coroutine's frame until the write has finished.
// Awaiting it as an rvalue uses it up; the bytes are then moved out and the rest of the result is
// discarded.
Task<slides::SharedBytes> facadeWrittenBytes(Task<slides::WriteResult> write) {
    slides::WriteResult result = co_await std::move(write);
    co_return std::move(result.data);
}

}  // namespace

Task<slides::SharedBytes> SlideFacade::writeDataAsync(Presentation presentation,
                                                      std::optional<PresentationFormat> format, WriteOptions options) {
    // Not a coroutine itself: it moves its arguments into writeAsync and wraps the task that comes
    // back, so nothing refers to this function's locals once it returns.
    return facadeWrittenBytes(writeAsync(std::move(presentation), format, options));
}

Task<slides::WriteResult> SlideFacade::writeFileAsync(Presentation presentation, std::filesystem::path file,
                                                      std::optional<PresentationFormat> format, WriteOptions options) {
    return defaultCodecSet().writeFileAsync(std::move(file), std::move(presentation), format, options);
}

// Uses up the presentation it is given. Keep a copy for saveAsync or saveFileAsync, which ask for
// the presentation again next to the plan.
Task<slides::SavePlan> SlideFacade::planSaveAsync(Presentation presentation, std::optional<PresentationFormat> format,
                                                  WriteOptions options) {
    return defaultCodecSet().planSaveAsync(std::move(presentation), format, options);
}

Task<slides::WriteResult> SlideFacade::saveAsync(Presentation presentation, slides::SavePlan plan,
                                                 std::optional<WriteOptions> options) {
    return defaultCodecSet().saveAsync(std::move(presentation), std::move(plan), std::move(options));
}

// Presentation, plan and file all belong to the task. The file goes first in the codec set's
// order, as in saveFile.
Task<slides::WriteResult> SlideFacade::saveFileAsync(Presentation presentation, slides::SavePlan plan,
                                                     std::filesystem::path file, std::optional<WriteOptions> options) {
    return defaultCodecSet().saveFileAsync(std::move(file), std::move(presentation), std::move(plan),
                                           std::move(options));
}

}  // namespace quillary::layout
