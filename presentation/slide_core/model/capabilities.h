#pragma once

// What a codec states it can do with its format, operation by operation and feature by
// feature, backed by test evidence; and the short account of what a read presentation keeps
// of its source package. Nothing in the engine decides anything from these statements.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/presentation_format.h"
#include "presentation/slide_core/slide_warning.h"

namespace quillary::slides {

enum class CapabilityOperation { inspect, read, create, edit, preserve, convert, render, play };

// Every operation, in case order.
inline constexpr std::array<CapabilityOperation, 8> allCapabilityOperations{
    CapabilityOperation::inspect, CapabilityOperation::read,     CapabilityOperation::create,
    CapabilityOperation::edit,    CapabilityOperation::preserve, CapabilityOperation::convert,
    CapabilityOperation::render,  CapabilityOperation::play,
};

// `unverified` is also the answer when nothing is stated.
enum class CapabilityStatus { supported, partial, preserveOnly, unsupported, notApplicable, unverified };

std::string_view rawValue(CapabilityOperation operation);
std::optional<CapabilityOperation> capabilityOperationFromRawValue(std::string_view raw);
std::string_view rawValue(CapabilityStatus status);
std::optional<CapabilityStatus> capabilityStatusFromRawValue(std::string_view raw);

// A format profile, stored as its bare text.
struct CapabilityProfile {
    std::string rawValue;

    CapabilityProfile() = default;
    CapabilityProfile(std::string raw) : rawValue(std::move(raw)) {}  // NOLINT: built from literals on purpose
    CapabilityProfile(const char* raw) : rawValue(raw) {}              // NOLINT

    static const CapabilityProfile ooxmlTransitional;
    static const CapabilityProfile ooxmlStrict;
    static const CapabilityProfile odf12;
    static const CapabilityProfile odf13;
    static const CapabilityProfile odf14;

    friend bool operator==(const CapabilityProfile&, const CapabilityProfile&) = default;
    friend auto operator<=>(const CapabilityProfile&, const CapabilityProfile&) = default;
};

inline const CapabilityProfile CapabilityProfile::ooxmlTransitional{"ooxmlTransitional"};
inline const CapabilityProfile CapabilityProfile::ooxmlStrict{"ooxmlStrict"};
inline const CapabilityProfile CapabilityProfile::odf12{"odf12"};
inline const CapabilityProfile CapabilityProfile::odf13{"odf13"};
inline const CapabilityProfile CapabilityProfile::odf14{"odf14"};

struct CapabilityEvidence {
    std::string id;             // "E01"
    std::string fixture;        // file name of the test fixture
    std::string fixtureSHA256;  // lower-case hexadecimal
    std::string test;           // the check that uses the fixture
    std::string scope;          // what the check establishes and what not (Japanese)

    friend bool operator==(const CapabilityEvidence&, const CapabilityEvidence&) = default;
};

struct FeatureCapability {
    FeatureID feature;
    CapabilityProfile profile;
    CapabilityOperation operation = CapabilityOperation::read;
    CapabilityStatus status = CapabilityStatus::unverified;
    std::vector<CapabilityEvidence> evidence;
    std::string notes;  // the scope of the claim (Japanese)

    friend bool operator==(const FeatureCapability&, const FeatureCapability&) = default;
};

struct CodecCapabilities {
    PresentationFormat format = PresentationFormat::pptx;
    std::map<CapabilityOperation, CapabilityStatus> operations;  // JSON: flat [key, value, …] list
    std::string notes;
    std::vector<FeatureCapability> features;

    // The status stated for the operation; unverified when none is.
    CapabilityStatus status(CapabilityOperation operation) const;
    // The one row for the feature, operation and profile; when none or several match, an
    // unverified row without evidence or notes.
    FeatureCapability capability(const FeatureID& feature, CapabilityOperation operation,
                                 const CapabilityProfile& profile) const;

    friend bool operator==(const CodecCapabilities&, const CodecCapabilities&) = default;
};

// What a presentation keeps of its source package (Presentation::preservationSummary).
struct PreservationSummary {
    std::optional<PresentationFormat> sourceFormat;
    bool hasOriginal = false;
    std::int64_t originalBytes = 0;
    std::int64_t retainedPartCount = 0;
    std::int64_t opaqueElementCount = 0;                      // at any depth
    std::map<SlideWarning::Code, std::int64_t> warningCounts;  // summed counts; JSON: flat [key, value, …] list

    friend bool operator==(const PreservationSummary&, const PreservationSummary&) = default;
};

}  // namespace quillary::slides

template <>
struct std::hash<quillary::slides::CapabilityProfile> {
    std::size_t operator()(const quillary::slides::CapabilityProfile& profile) const noexcept {
        return std::hash<std::string>()(profile.rawValue);
    }
};

namespace quillary::json {
QUILLARY_SLIDES_CODEC(CapabilityOperation)
QUILLARY_SLIDES_CODEC(CapabilityStatus)
QUILLARY_SLIDES_CODEC(CapabilityProfile)
QUILLARY_SLIDES_CODEC(CapabilityEvidence)
QUILLARY_SLIDES_CODEC(FeatureCapability)
QUILLARY_SLIDES_CODEC(CodecCapabilities)
QUILLARY_SLIDES_CODEC(PreservationSummary)
}  // namespace quillary::json
