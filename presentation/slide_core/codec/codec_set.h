#pragma once

// The registry through which every caller reaches a codec. It picks the codec by format
// (detecting the format from the bytes when none is given), checks for cancellation around every
// codec call and drops a result made before a failed check, refuses to write a file whose
// extension names another format, replaces files atomically through FileTarget, reads many files
// at once within a caller's bound, and hosts editing, save planning and selective reading.
//
// A codec set is an immutable value: copies are cheap (they share the implementations) and may
// be used from any number of tasks. The asynchronous entry points copy the set into their task,
// move to the runtime's shared concurrent executor and run the synchronous operation there.
// Files are named by local paths; they are loaded with plain reads, never mapped (a mapped file
// that someone truncates kills the reading process).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/async/task_group.h"
#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/codec/save_plan.h"
#include "presentation/slide_core/codec/slide_reader.h"
#include "presentation/slide_core/model/capabilities.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/model/slide_clone.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

// Awaits transform(input) for every input, at most `maximum` at once, started in input order,
// and gives the results in input order; the first failure cancels the others and is the one
// rethrown. A maximum below 1 fails with invalidModel("同時読取数は正の整数が必要です") before
// anything else, also for an empty list.
template <class Input, class Transform>
Task<std::vector<::quillary::detail::MapResult<Transform, Input>>> mapWithinLimit(std::vector<Input> inputs,
                                                                                  std::int64_t maximum,
                                                                                  Transform transform) {
    if (maximum < 1) throw SlideError::invalidModel("同時読取数は正の整数が必要です");
    co_return co_await mapBounded(std::move(inputs), static_cast<std::size_t>(maximum), std::move(transform));
}

class CodecSet {
public:
    // Walks the codecs in order; a later codec of a format replaces the earlier one, and
    // formats() keeps each format once, in order of first registration.
    explicit CodecSet(const std::vector<Codec>& codecs = {});

    const std::map<PresentationFormat, Codec>& codecs() const { return codecs_; }
    const std::vector<PresentationFormat>& formats() const { return formats_; }

    bool contains(PresentationFormat format) const { return codecs_.count(format) > 0; }
    // These fail with noCodec(format) when none is registered.
    const Codec& codec(PresentationFormat format) const;
    const std::shared_ptr<const PresentationCodec>& implementation(PresentationFormat format) const;
    CodecCapabilities capabilities(PresentationFormat format) const;

    // ---- Reading and writing -------------------------------------------------------------

    // Without a format, detects it from the bytes (its errors pass through); a given format is
    // trusted. Fails with noCodec, the codec's errors, or Cancelled.
    ReadResult read(const SharedBytes& data, std::optional<PresentationFormat> format = std::nullopt,
                    const ReadOptions& options = {}) const;
    // Loads the whole file and reads it; the format always comes from the content. A file that
    // cannot be loaded fails with std::system_error.
    ReadResult readFile(const std::filesystem::path& file, const ReadOptions& options = {}) const;
    PresentationSummary inspect(const SharedBytes& data, std::optional<PresentationFormat> format = std::nullopt,
                                const ReadOptions& options = {}) const;
    PresentationSummary inspectFile(const std::filesystem::path& file, const ReadOptions& options = {}) const;

    // The format is the given one, else the presentation's source format, else pptx.
    WriteResult write(const Presentation& presentation, std::optional<PresentationFormat> format = std::nullopt,
                      const WriteOptions& options = {}) const;
    // Refuses an extension of another format with outputFormatMismatch (the resolved format and
    // the extension as written) before writing anything; an extension that names no format, or
    // none, is accepted. A cancelled write leaves the file untouched.
    WriteResult writeFile(const std::filesystem::path& file, const Presentation& presentation,
                          std::optional<PresentationFormat> format = std::nullopt,
                          const WriteOptions& options = {}) const;

    Task<ReadResult> readAsync(SharedBytes data, std::optional<PresentationFormat> format = std::nullopt,
                               ReadOptions options = {}) const;
    Task<ReadResult> readFileAsync(std::filesystem::path file, ReadOptions options = {}) const;
    Task<PresentationSummary> inspectAsync(SharedBytes data, std::optional<PresentationFormat> format = std::nullopt,
                                           ReadOptions options = {}) const;
    Task<PresentationSummary> inspectFileAsync(std::filesystem::path file, ReadOptions options = {}) const;
    Task<WriteResult> writeAsync(Presentation presentation, std::optional<PresentationFormat> format = std::nullopt,
                                 WriteOptions options = {}) const;
    Task<WriteResult> writeFileAsync(std::filesystem::path file, Presentation presentation,
                                     std::optional<PresentationFormat> format = std::nullopt,
                                     WriteOptions options = {}) const;

    // readFileAsync for every file, at most `maximumConcurrentReads` at once, results in the
    // order of the files; the first failure cancels the other reads and is the error returned.
    // A maximum below 1 fails with invalidModel("同時読取数は正の整数が必要です").
    Task<std::vector<ReadResult>> readAll(std::vector<std::filesystem::path> files, ReadOptions options,
                                          std::int64_t maximumConcurrentReads) const;

    // ---- Slides and references -----------------------------------------------------------

    // Through the codec of the presentation's source format (pptx when none), which must be a
    // SlideImportingCodec, else unsafeEdit. The new slide's id; on failure the presentation is
    // left as it was.
    std::string duplicateSlides(const std::string& slideID, Presentation& presentation,
                                std::optional<std::int64_t> position = std::nullopt) const;
    std::string importSlides(const std::string& slideID, const Presentation& source, Presentation& target,
                             std::optional<std::int64_t> position = std::nullopt,
                             const SlideImportOptions& options = {}) const;
    // Empty for a presentation without a source format, with no codec consulted; otherwise the
    // codec of that format, which must be a PreservationInspectingCodec, else unsafeEdit.
    PackageGraph referenceInventory(const Presentation& presentation) const;

    // ---- Editing -------------------------------------------------------------------------

    // Runs `change` on a copy, validates the copy's identifiers and writes it in the
    // presentation's source format as it was before the change (pptx when none). Only when all
    // of that succeeded (and the task was not cancelled) does the copy replace the presentation.
    // The written bytes are returned, not kept.
    WriteResult edit(Presentation& presentation, const WriteOptions& options,
                     const std::function<void(Presentation&)>& change) const;

    // ---- Save planning -------------------------------------------------------------------

    // Writes in memory and compares with the kept package part by part. A missing codec, an
    // invalid model or an unsafe edit do not fail planning: they become the plan's one error
    // diagnostic. Other failures and Cancelled do.
    SavePlan planSave(const Presentation& presentation, std::optional<PresentationFormat> format = std::nullopt,
                      const WriteOptions& options = {}) const;
    // The plan's bytes, once the codec registration, the kept package and clones, the model and
    // the options (the given ones, else the plan's) are proved unchanged: else stalePlan. A plan
    // that cannot be saved fails with unsafeEdit carrying its diagnostics' messages.
    WriteResult save(const Presentation& presentation, const SavePlan& plan,
                     std::optional<WriteOptions> options = std::nullopt) const;
    // Checks the file's extension first (outputFormatMismatch even for a stale plan), then
    // saves and replaces the file; a cancelled save writes nothing.
    WriteResult saveFile(const std::filesystem::path& file, const Presentation& presentation, const SavePlan& plan,
                         std::optional<WriteOptions> options = std::nullopt) const;

    Task<SavePlan> planSaveAsync(Presentation presentation, std::optional<PresentationFormat> format = std::nullopt,
                                 WriteOptions options = {}) const;
    Task<WriteResult> saveAsync(Presentation presentation, SavePlan plan,
                                std::optional<WriteOptions> options = std::nullopt) const;
    Task<WriteResult> saveFileAsync(std::filesystem::path file, Presentation presentation, SavePlan plan,
                                    std::optional<WriteOptions> options = std::nullopt) const;

    // ---- Selective reading ---------------------------------------------------------------

    // Opens the bytes through the format's SlideReadingCodec (else unsupportedContainer with the
    // format's raw name + "の選択readerは未提供です").
    SlideReader slideReader(const SharedBytes& data, std::optional<PresentationFormat> format = std::nullopt,
                            const ReadOptions& options = {}) const;
    SlideReader slideReaderFile(const std::filesystem::path& file, const ReadOptions& options = {}) const;
    Task<SlideReader> slideReaderAsync(SharedBytes data, std::optional<PresentationFormat> format = std::nullopt,
                                       ReadOptions options = {}) const;
    Task<SlideReader> slideReaderFileAsync(std::filesystem::path file, ReadOptions options = {}) const;

private:
    // The codec of a format, or noCodec.
    const Codec& lookUp(PresentationFormat format) const;
    // The given format, else the one detected from the bytes with the options' limits.
    PresentationFormat formatOf(const SharedBytes& data, std::optional<PresentationFormat> format,
                                const ReadOptions& options) const;

    std::map<PresentationFormat, Codec> codecs_;
    std::vector<PresentationFormat> formats_;
};

// The format a write resolves to: the given one, else the presentation's source format, else pptx.
PresentationFormat resolvedWriteFormat(const Presentation& presentation, std::optional<PresentationFormat> format);

// The path extension as written, without its dot; empty when the file name has none.
std::string writtenExtension(const std::filesystem::path& file);

}  // namespace quillary::slides
