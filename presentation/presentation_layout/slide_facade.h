#pragma once

// The engine's reading and writing interface: every operation of the codec set, run on one
// process-wide set of the PPTX, PPTM and ODP codecs. The set is made on first use (thread-safe)
// and never changes, so the codecs keep their identities for the life of the process and a save
// plan made here stays valid until it ends. Results and errors are those of CodecSet, unchanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "presentation/slide_core/codec/codec_set.h"

namespace quillary::layout {

class SlideFacade {
public:
    SlideFacade() = delete;

    using Presentation = slides::Presentation;
    using PresentationFormat = slides::PresentationFormat;
    using ReadOptions = slides::ReadOptions;
    using WriteOptions = slides::WriteOptions;
    using SharedBytes = slides::SharedBytes;

    // pptx, pptm and odp, in this order; keynote has no codec (noCodec).
    static const slides::CodecSet& defaultCodecSet();

    static slides::ReadResult read(const SharedBytes& data, std::optional<PresentationFormat> format = std::nullopt,
                                   const ReadOptions& options = {});
    static slides::ReadResult readFile(const std::filesystem::path& file, const ReadOptions& options = {});
    static slides::PresentationSummary inspect(const SharedBytes& data,
                                               std::optional<PresentationFormat> format = std::nullopt,
                                               const ReadOptions& options = {});
    static slides::PresentationSummary inspectFile(const std::filesystem::path& file, const ReadOptions& options = {});

    static slides::WriteResult write(const Presentation& presentation,
                                     std::optional<PresentationFormat> format = std::nullopt,
                                     const WriteOptions& options = {});
    // The written bytes alone; the write's warnings are dropped.
    static SharedBytes writeData(const Presentation& presentation,
                                 std::optional<PresentationFormat> format = std::nullopt,
                                 const WriteOptions& options = {});
    static slides::WriteResult writeFile(const Presentation& presentation, const std::filesystem::path& file,
                                         std::optional<PresentationFormat> format = std::nullopt,
                                         const WriteOptions& options = {});

    static slides::WriteResult edit(Presentation& presentation, const WriteOptions& options,
                                    const std::function<void(Presentation&)>& change);
    static slides::PackageGraph referenceInventory(const Presentation& presentation);

    static slides::SavePlan planSave(const Presentation& presentation,
                                     std::optional<PresentationFormat> format = std::nullopt,
                                     const WriteOptions& options = {});
    static slides::WriteResult save(const Presentation& presentation, const slides::SavePlan& plan,
                                    std::optional<WriteOptions> options = std::nullopt);
    static slides::WriteResult saveFile(const Presentation& presentation, const slides::SavePlan& plan,
                                        const std::filesystem::path& file,
                                        std::optional<WriteOptions> options = std::nullopt);

    static std::string duplicateSlides(Presentation& presentation, const std::string& slideID,
                                       std::optional<std::int64_t> position = std::nullopt);
    static std::string importSlides(Presentation& target, const std::string& slideID, const Presentation& source,
                                    std::optional<std::int64_t> position = std::nullopt,
                                    const slides::SlideImportOptions& options = {});

    // A reader over the bytes whose selection has been checked (SlideReader::slides): an id the
    // document lacks or the selection repeats fails with invalidModel before the reader is handed
    // out.
    static slides::SlideReader slideReader(const SharedBytes& data, std::optional<PresentationFormat> format,
                                           const ReadOptions& options, const slides::SlideSelection& selection);
    static slides::SlideReader slideReaderFile(const std::filesystem::path& file, const ReadOptions& options,
                                               const slides::SlideSelection& selection);

    // ---- Asynchronous forms (on the runtime's shared pool, like the codec set's) ---------------

    static Task<slides::ReadResult> readAsync(SharedBytes data, std::optional<PresentationFormat> format = std::nullopt,
                                              ReadOptions options = {});
    static Task<slides::ReadResult> readFileAsync(std::filesystem::path file, ReadOptions options = {});
    static Task<slides::PresentationSummary> inspectAsync(SharedBytes data,
                                                          std::optional<PresentationFormat> format = std::nullopt,
                                                          ReadOptions options = {});
    static Task<slides::PresentationSummary> inspectFileAsync(std::filesystem::path file, ReadOptions options = {});
    static Task<std::vector<slides::ReadResult>> readAll(std::vector<std::filesystem::path> files, ReadOptions options,
                                                         std::int64_t maximumConcurrentReads);
    static Task<slides::WriteResult> writeAsync(Presentation presentation,
                                                std::optional<PresentationFormat> format = std::nullopt,
                                                WriteOptions options = {});
    static Task<SharedBytes> writeDataAsync(Presentation presentation,
                                            std::optional<PresentationFormat> format = std::nullopt,
                                            WriteOptions options = {});
    static Task<slides::WriteResult> writeFileAsync(Presentation presentation, std::filesystem::path file,
                                                    std::optional<PresentationFormat> format = std::nullopt,
                                                    WriteOptions options = {});
    static Task<slides::SavePlan> planSaveAsync(Presentation presentation,
                                                std::optional<PresentationFormat> format = std::nullopt,
                                                WriteOptions options = {});
    static Task<slides::WriteResult> saveAsync(Presentation presentation, slides::SavePlan plan,
                                               std::optional<WriteOptions> options = std::nullopt);
    static Task<slides::WriteResult> saveFileAsync(Presentation presentation, slides::SavePlan plan,
                                                   std::filesystem::path file,
                                                   std::optional<WriteOptions> options = std::nullopt);
};

}  // namespace quillary::layout
