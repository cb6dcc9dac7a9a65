#pragma once

// What every presentation codec offers and hands back: the result records of reading, writing
// and summarising, the slide-by-slide source, the five codec protocols, and the registration
// record `Codec` through which a codec set holds one implementation. Codecs are immutable and
// may be called from any number of tasks at once; every operation is synchronous.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/uuid.h"
#include "presentation/slide_core/model/capabilities.h"
#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/model/slide_clone.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/presentation_format.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_diagnostic.h"

namespace quillary::slides {

// "pptx", "pptm", "odp" and "key" in any letter case; anything else, the empty text included,
// names no format.
std::optional<PresentationFormat> presentationFormatForFileExtension(std::string_view extension);

// ---- Results -------------------------------------------------------------------------------

struct ReadResult {
    Presentation presentation;

    const std::vector<SlideWarning>& warnings() const { return presentation.readWarnings; }
    std::vector<SlideDiagnostic> diagnostics() const { return presentation.readDiagnostics(); }
    PreservationSummary preservationSummary() const { return presentation.preservationSummary(); }
};

struct WriteResult {
    SharedBytes data;  // the bytes of the written file
    std::vector<SlideWarning> warnings;

    // The warnings as diagnostics of stage write, in order.
    std::vector<SlideDiagnostic> diagnostics() const;

    friend bool operator==(const WriteResult&, const WriteResult&) = default;
};

// What a codec reports about a file without reading its slides.
struct PresentationSummary {
    PresentationFormat format = PresentationFormat::pptx;
    Size size;
    std::int64_t slideCount = 0;
    Metadata metadata;
    std::vector<PackagePart> parts;

    // The sum of the parts' expanded sizes (saturating).
    std::int64_t totalExpandedSize() const;

    friend bool operator==(const PresentationSummary&, const PresentationSummary&) = default;
};

// One slide as a slide source lists it.
struct SlideDescriptor {
    std::string id;
    std::string name;         // may be empty
    std::int64_t index = 0;   // position in the presentation as the source reports it

    friend bool operator==(const SlideDescriptor&, const SlideDescriptor&) = default;
};

struct SlideReadResult {
    Slide slide;
    std::vector<SlideWarning> warnings;  // met while reading this slide

    std::vector<SlideDiagnostic> diagnostics() const { return diagnosticsFromWarnings(warnings, DiagnosticStage::read); }

    friend bool operator==(const SlideReadResult&, const SlideReadResult&) = default;
};

// ---- Protocols -----------------------------------------------------------------------------

// A document opened for reading one slide at a time. Implementations keep the file's bytes and
// may be used from several tasks at once.
class PresentationSlideSource {
public:
    virtual ~PresentationSlideSource() = default;

    virtual PresentationSummary summary() const = 0;
    // In presentation order.
    virtual std::vector<SlideDescriptor> descriptors() const = 0;
    // The slide at a position of descriptors().
    virtual SlideReadResult slide(std::int64_t index) const = 0;
    virtual Bytes partData(std::string_view path) const = 0;
};

class PresentationCodec {
public:
    virtual ~PresentationCodec() = default;

    virtual PresentationFormat format() const = 0;
    // Defaults to the format with no operations, notes or features stated.
    virtual CodecCapabilities capabilities() const;
    virtual ReadResult read(const SharedBytes& data, const ReadOptions& options) const = 0;
    virtual PresentationSummary summary(const SharedBytes& data, const ReadOptions& options) const = 0;
    virtual WriteResult write(const Presentation& presentation, const WriteOptions& options) const = 0;
};

// The refinements derive virtually so that one codec can offer several of them.
class SlideReadingCodec : public virtual PresentationCodec {
public:
    virtual std::shared_ptr<const PresentationSlideSource> openSlideSource(const SharedBytes& data,
                                                                           const ReadOptions& options) const = 0;
};

class SlideImportingCodec : public virtual PresentationCodec {
public:
    // The new slide's id. On failure the presentation is left as it was.
    virtual std::string duplicateSlide(const std::string& slideID, Presentation& presentation,
                                       std::optional<std::int64_t> position) const = 0;
    virtual std::string importSlide(const std::string& slideID, const Presentation& source, Presentation& target,
                                    std::optional<std::int64_t> position, const SlideImportOptions& options) const = 0;
};

class PreservationInspectingCodec : public virtual PresentationCodec {
public:
    virtual PackageGraph referenceInventory(const Presentation& presentation) const = 0;
};

// ---- Registration --------------------------------------------------------------------------

// One codec as a codec set holds it. Every Codec made gets a fresh random identity, so a codec
// registered anew never equals an earlier registration, even with the same implementation.
class Codec {
public:
    // Fails with std::invalid_argument for a null implementation.
    explicit Codec(std::shared_ptr<const PresentationCodec> implementation);

    const std::shared_ptr<const PresentationCodec>& implementation() const { return implementation_; }
    const UUID& identity() const { return identity_; }
    PresentationFormat format() const { return implementation_->format(); }

private:
    std::shared_ptr<const PresentationCodec> implementation_;
    UUID identity_;
};

// Makes an implementation of type C and registers it.
template <class C, class... Arguments>
Codec makeCodec(Arguments&&... arguments) {
    return Codec(std::make_shared<const C>(std::forward<Arguments>(arguments)...));
}

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(PresentationSummary)
QUILLARY_SLIDES_CODEC(SlideDescriptor)
}  // namespace quillary::json
