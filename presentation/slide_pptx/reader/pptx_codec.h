#pragma once

// The PPTX codec for the formats pptx and pptm, its two process-wide registrations, the slide
// source for reading one slide at a time, and layouts and masters read on demand from a read
// presentation.
//
// Reading is done here. Writing, slide duplication and import and the reference inventory belong
// to the PPTX writer, which builds on this reader; the codec reaches it through the
// PPTXWriterServices it is given, so that this module never calls up into the writer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/task.h"
#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/model/layout_records.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"

namespace quillary::slides {

// What the PPTX codec hands to the PPTX writer and slide import.
class PPTXWriterServices {
public:
    virtual ~PPTXWriterServices() = default;

    // The package of `presentation` in `format` (a fresh writer per call).
    virtual WriteResult writePackage(const Presentation& presentation, PresentationFormat format,
                                     const WriteOptions& options) const = 0;
    // Inserts a copy of the slide `slideID` of `source` into `target` at `position` (absent:
    // after the last slide) and answers the new slide's id. `slideLinks` maps slide ids of the
    // source to slide ids of the target; `sameDocument` is set for a duplication. On failure
    // `target` is unchanged.
    virtual std::string importSlides(const std::string& slideID, const Presentation& source, Presentation& target,
                                     std::optional<std::int64_t> position,
                                     const std::map<std::string, std::string>& slideLinks, bool sameDocument,
                                     PresentationFormat format) const = 0;
    // The references between the parts of the package `presentation` keeps.
    virtual PackageGraph inventoryReferences(const Presentation& presentation) const = 0;
};

// The services until the writer is wired in: every call fails with unsafeEdit.
std::shared_ptr<const PPTXWriterServices> unavailablePPTXWriterServices();

// The services the registrations use: those installed last, else the unavailable ones.
std::shared_ptr<const PPTXWriterServices> installedPPTXWriterServices();
// Installs the services every registration (and every codec made without services) calls from
// then on. Thread-safe. Fails with std::invalid_argument for null.
void installPPTXWriterServices(std::shared_ptr<const PPTXWriterServices> services);

class PPTXCodec final : public SlideReadingCodec, public SlideImportingCodec, public PreservationInspectingCodec {
public:
    // `format` is pptx or pptm (std::invalid_argument otherwise). Without services, each call
    // goes to the installed ones.
    explicit PPTXCodec(PresentationFormat format, std::shared_ptr<const PPTXWriterServices> services = nullptr);

    PresentationFormat format() const override { return format_; }
    CodecCapabilities capabilities() const override;
    ReadResult read(const SharedBytes& data, const ReadOptions& options) const override;
    PresentationSummary summary(const SharedBytes& data, const ReadOptions& options) const override;
    // A fresh writer over a copy of the presentation; the writer's errors pass through.
    WriteResult write(const Presentation& presentation, const WriteOptions& options) const override;
    WriteResult write(const Presentation& presentation, const WriteOptions& options, PresentationFormat format) const;
    std::shared_ptr<const PresentationSlideSource> openSlideSource(const SharedBytes& data,
                                                                   const ReadOptions& options) const override;
    std::string duplicateSlide(const std::string& slideID, Presentation& presentation,
                               std::optional<std::int64_t> position) const override;
    std::string duplicateSlide(const std::string& slideID, Presentation& presentation,
                               std::optional<std::int64_t> position, PresentationFormat format) const;
    std::string importSlide(const std::string& slideID, const Presentation& source, Presentation& target,
                            std::optional<std::int64_t> position, const SlideImportOptions& options) const override;
    std::string importSlide(const std::string& slideID, const Presentation& source, Presentation& target,
                            std::optional<std::int64_t> position, const SlideImportOptions& options,
                            PresentationFormat format) const;
    // An empty graph for a presentation without kept package; unknownFormat when its source
    // format is not this codec's.
    PackageGraph referenceInventory(const Presentation& presentation) const override;

    // The services this codec was made with, else the installed ones.
    std::shared_ptr<const PPTXWriterServices> services() const;

private:
    PresentationFormat format_;
    std::shared_ptr<const PPTXWriterServices> services_;
};

// The process-wide registrations, each made once (thread-safe) with a random identity; every
// call returns a copy of the same registration.
Codec pptxCodec();
Codec pptmCodec();

// ---- Slide source ------------------------------------------------------------------------------

// A document opened once for reading single slides. Opening checks the package, its format and
// the presentation part; each slide is read by a fresh reader with its own warnings and table
// budget, so requests may run at once and the table limit holds per slide.
class PPTXSlideSource final : public PresentationSlideSource {
public:
    // Fails with the package's errors, unknownFormat for another format, and the errors of
    // readPresentationPart and readCoreProperties. Opening's warnings are dropped.
    PPTXSlideSource(SharedBytes data, ReadOptions options, PresentationFormat format);

    PresentationSummary summary() const override { return summary_; }
    // Ids in sldIdLst order, empty names, positions from 0.
    std::vector<SlideDescriptor> descriptors() const override;
    // Fails with invalidModel("reader index範囲外") outside 0..<count, and with readSlide's errors.
    SlideReadResult slide(std::int64_t index) const override;
    // The verified bytes of a part of the archive; missingPart for another name.
    Bytes partData(std::string_view path) const override;

private:
    SharedBytes data_;
    OPCPackage package_;
    ReadOptions options_;
    PresentationSummary summary_;
    std::vector<std::pair<std::string, std::string>> list_;
};

// ---- Layouts and masters on demand -------------------------------------------------------------

// The layout or master at `path`, with the warnings of its read. Each call builds its own reader.
// Fails as PPTXReader::forSourcePackage and the part readers.
SlideLayoutReadResult readSlideLayout(const Presentation& presentation, std::string_view path);
SlideMasterReadResult readSlideMaster(const Presentation& presentation, std::string_view path);
SlideLayoutReadResult readSlideLayout(const Presentation& presentation, std::string_view path,
                                      const PPTXWriterServices& services);
SlideMasterReadResult readSlideMaster(const Presentation& presentation, std::string_view path,
                                      const PPTXWriterServices& services);
// The same on the caller's task.
Task<SlideLayoutReadResult> readSlideLayoutAsync(Presentation presentation, std::string path);
Task<SlideMasterReadResult> readSlideMasterAsync(Presentation presentation, std::string path);

// The read limits of a package written for on-demand reads.
PackageLimits writtenPackageReadLimits();

}  // namespace quillary::slides
