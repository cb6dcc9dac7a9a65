#include "presentation/slide_core/codec/codec.h"

#include <limits>
#include <stdexcept>

#include "base/json.h"

namespace quillary::slides {

std::optional<PresentationFormat> presentationFormatForFileExtension(std::string_view extension) {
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
    if (!implementation_) throw std::invalid_argument("a codec needs an implementation");
}

}  // namespace quillary::slides

namespace quillary::json {

using slides::PresentationSummary;
using slides::SlideDescriptor;

PresentationSummary Codec<PresentationSummary>::decode(const Json& value) {
    requireObject(value);
    PresentationSummary summary;
    summary.format = required<slides::PresentationFormat>(value, "format");
    summary.size = required<slides::Size>(value, "size");
    summary.slideCount = required<std::int64_t>(value, "slideCount");
    summary.metadata = required<slides::Metadata>(value, "metadata");
    summary.parts = required<std::vector<slides::PackagePart>>(value, "parts");
    return summary;
}

Json Codec<PresentationSummary>::encode(const PresentationSummary& value) {
    Json object = Json::object();
    object["format"] = json::encode(value.format);
    object["size"] = json::encode(value.size);
    object["slideCount"] = value.slideCount;
    object["metadata"] = json::encode(value.metadata);
    object["parts"] = json::encode(value.parts);
    return object;
}

SlideDescriptor Codec<SlideDescriptor>::decode(const Json& value) {
    requireObject(value);
    return SlideDescriptor{required<std::string>(value, "id"), required<std::string>(value, "name"),
                           required<std::int64_t>(value, "index")};
}

Json Codec<SlideDescriptor>::encode(const SlideDescriptor& value) {
    Json object = Json::object();
    object["id"] = value.id;
    object["name"] = value.name;
    object["index"] = value.index;
    return object;
}

}  // namespace quillary::json
