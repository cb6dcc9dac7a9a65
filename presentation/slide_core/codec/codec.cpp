/*
 * Holds the shared groundwork under the codec protocols: it maps file extensions to formats,
 * derives values from result records, supplies the default capabilities and guards registration
 * against a null implementation. The tables at the end tie JSON names to record members by member
 * pointer, so a member added to either record stays out of the JSON until it is listed there.
 */
#include "presentation/slide_core/codec/codec.h"

#include <limits>
#include <stdexcept>

#include "base/json_fields.h"

namespace quillary::slides {

std::optional<PresentationFormat> presentationFormatForFileExtension(std::string_view extension) {
    // Folds only ASCII letters by hand, so the match does not depend on the locale: "PpTx" becomes
    // "pptx" and other bytes stay as they are.
    std::string lower(extension);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "pptx") return PresentationFormat::pptx;
    if (lower == "pptm") return PresentationFormat::pptm;
    if (lower == "odp") return PresentationFormat::odp;
    if (lower == "key") return PresentationFormat::keynote;
    return std::nullopt;
}

std::vector<SlideDiagnostic> WriteResult::diagnostics() const {
    return diagnosticsFromWarnings(warnings, DiagnosticStage::write);
}

std::int64_t PresentationSummary::totalExpandedSize() const {
    std::int64_t total = 0;
    for (const PackagePart& part : parts) {
        // Tests the remaining room before adding, because signed overflow is undefined. With total
        // at max - 5, a part of 5 still fits exactly, while a part of 6 returns max. The check for
        // a positive size keeps the subtraction itself from overflowing.
        if (part.expandedSize > 0 && total > std::numeric_limits<std::int64_t>::max() - part.expandedSize)
            return std::numeric_limits<std::int64_t>::max();
        total += part.expandedSize;
    }
    return total;
}

CodecCapabilities PresentationCodec::capabilities() const {
    CodecCapabilities capabilities;
    capabilities.format = format();
    return capabilities;
}

Codec::Codec(std::shared_ptr<const PresentationCodec> implementation)
    : implementation_(std::move(implementation)), identity_(UUID::random()) {
    // Tests the member, since the parameter has already been moved from. format() dereferences
    // implementation_ unchecked and relies on this.
    if (!implementation_) throw std::invalid_argument("a codec needs an implementation");
}

}  // namespace quillary::slides

namespace quillary::json {

using slides::PresentationSummary;
using slides::SlideDescriptor;

// The total expanded size is derived from parts on demand, so it has no entry here.
constexpr auto presentationSummaryFields = fields(
    field::required("format", &PresentationSummary::format), field::required("size", &PresentationSummary::size),
    field::required("slideCount", &PresentationSummary::slideCount),
    field::required("metadata", &PresentationSummary::metadata), field::required("parts", &PresentationSummary::parts));
QUILLARY_JSON_FIELD_CODEC(PresentationSummary, presentationSummaryFields)

constexpr auto slideDescriptorFields =
    fields(field::required("id", &SlideDescriptor::id), field::required("name", &SlideDescriptor::name),
           field::required("index", &SlideDescriptor::index));
QUILLARY_JSON_FIELD_CODEC(SlideDescriptor, slideDescriptorFields)

}  // namespace quillary::json
