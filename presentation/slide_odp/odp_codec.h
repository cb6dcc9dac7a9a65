#pragma once

// The read-only codec of OpenDocument presentations and its process-wide registration. Reading
// keeps the package it read; writing is refused.

#include <memory>
#include <vector>

#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_odp/odp_document.h"
#include "presentation/slide_odp/odp_styles.h"

namespace quillary::slides {

class ODPCodec final : public SlideReadingCodec {
public:
    explicit ODPCodec(PresentationFormat format = PresentationFormat::odp) : format_(format) {}

    PresentationFormat format() const override { return format_; }
    CodecCapabilities capabilities() const override;
    // The whole presentation with the caller's options.
    ReadResult read(const SharedBytes& data, const ReadOptions& options) const override;
    // The summary of the document opened with the caller's limits and without notes.
    PresentationSummary summary(const SharedBytes& data, const ReadOptions& options) const override;
    // Always fails with unsafeEdit: ODP is read, never written.
    WriteResult write(const Presentation& presentation, const WriteOptions& options) const override;
    // The opened document itself.
    std::shared_ptr<const PresentationSlideSource> openSlideSource(const SharedBytes& data,
                                                                   const ReadOptions& options) const override;

    // The style index of the document, opened with the caller's limits and with notes, for
    // callers that want the resolved formatting the model leaves out.
    ODPStyleIndex readStyleIndex(const SharedBytes& data, const ReadOptions& options) const;

private:
    PresentationFormat format_;
};

// The feature rows of the capability statement; empty for any format but odp.
std::vector<FeatureCapability> odpFeatureCapabilities(PresentationFormat format);

// The evidence records E24, E25, E26 and E43, made once.
const std::vector<CapabilityEvidence>& odpCapabilityEvidence();

// The process-wide registration of the ODP codec: made on first use with a random identity;
// every call returns a copy of that one registration.
Codec odpCodec();

}  // namespace quillary::slides
