#pragma once

// The vocabulary every part of the presentation engine speaks when it names a document format
// or reports a problem: formats, the failures that stop an operation (described in Japanese),
// the non-fatal warnings that readers and writers collect, and the diagnostics shown to users.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_fwd.h"

namespace quillary::slides {

// ---- Feature codes -------------------------------------------------------------------------

// A capability feature code such as "TXT-001" or "SEC-006". Stored as its bare text.
struct FeatureID {
    std::string rawValue;

    FeatureID() = default;
    FeatureID(std::string raw) : rawValue(std::move(raw)) {}  // NOLINT: built from literals on purpose
    FeatureID(const char* raw) : rawValue(raw) {}              // NOLINT

    friend bool operator==(const FeatureID&, const FeatureID&) = default;
    friend auto operator<=>(const FeatureID&, const FeatureID&) = default;
};

// ---- Formats -------------------------------------------------------------------------------

enum class PresentationFormat { pptx, pptm, odp, keynote };

std::string_view rawValue(PresentationFormat format);
// Exactly "pptx", "pptm", "odp" or "keynote" (case-sensitive); anything else is nullopt.
std::optional<PresentationFormat> presentationFormatFromRawValue(std::string_view raw);
// The only place where keynote ("key") differs from its raw value.
std::string_view fileExtension(PresentationFormat format);

// ---- Errors --------------------------------------------------------------------------------

// A failure that stops an operation. what() and description() give the Japanese sentence.
class SlideError : public std::exception {
public:
    // Declaration order of the cases.
    enum class Kind {
        noCodec,
        unsupportedContainer,
        corruptedPackage,
        invalidXML,
        missingPart,
        invalidRelationship,
        limitExceeded,
        invalidModel,
        slideNotFound,
        elementNotFound,
        outputFormatMismatch,
        unsafeEdit,
        unknownFormat,
        stalePlan,
    };

    static SlideError noCodec(PresentationFormat format);
    static SlideError unsupportedContainer(std::string reason);
    static SlideError corruptedPackage(std::string reason);
    static SlideError invalidXML(std::string part, std::string detail);
    static SlideError missingPart(std::string part);
    static SlideError invalidRelationship(std::string part, std::string detail);
    static SlideError limitExceeded(std::string budget);
    static SlideError invalidModel(std::string reason);
    static SlideError slideNotFound(std::string id);
    static SlideError elementNotFound(std::string id);
    static SlideError outputFormatMismatch(PresentationFormat format, std::string fileExtension);
    static SlideError unsafeEdit(std::string reason);
    static SlideError unknownFormat();
    static SlideError stalePlan();

    Kind kind() const { return kind_; }
    // The text payload: the reason, budget, part or id; the part for invalidXML and
    // invalidRelationship; the file extension for outputFormatMismatch; empty otherwise.
    const std::string& payload() const { return text_; }
    // The detail of invalidXML and invalidRelationship; empty otherwise.
    const std::string& detail() const { return detail_; }
    // The format of noCodec and outputFormatMismatch.
    std::optional<PresentationFormat> format() const { return format_; }

    // The Japanese description.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // Same case with equal payloads.
    friend bool operator==(const SlideError& a, const SlideError& b) {
        return a.kind_ == b.kind_ && a.format_ == b.format_ && a.text_ == b.text_ && a.detail_ == b.detail_;
    }

private:
    SlideError(Kind kind, std::optional<PresentationFormat> format, std::string text, std::string detail);

    Kind kind_;
    std::optional<PresentationFormat> format_;
    std::string text_;
    std::string detail_;
    std::string description_;
};

// ---- Warnings ------------------------------------------------------------------------------

struct SlideWarning {
    // Stored and hashed as the case name.
    enum class Code {
        unsupportedContent,
        uninterpretedFormatting,
        unsupportedPart,
        notesOmitted,
        macrosPreserved,
        rewrittenContent,
        orphanedParts,
    };

    Code code = Code::unsupportedContent;
    std::string part;     // the package part concerned
    std::string element;  // what inside the part: an element's local name, or "signature", "VBA", "notes", "part"
    std::string message;  // Japanese, for people
    std::int64_t count = 1;
    std::optional<FeatureID> feature;
    std::optional<std::string> slideID;
    std::optional<std::string> elementID;

    friend bool operator==(const SlideWarning&, const SlideWarning&) = default;
};

std::string_view rawValue(SlideWarning::Code code);
std::optional<SlideWarning::Code> warningCodeFromRawValue(std::string_view raw);

// Collects the warnings of one read or write run. Findings that agree in everything but their
// message are merged into one warning with a count; the first message recorded is kept, and the
// warnings keep the order in which each distinct finding was first recorded. One collector
// belongs to one run and is shared by reference among its sub-readers; it takes no lock.
class WarningCollector {
public:
    WarningCollector() = default;
    WarningCollector(const WarningCollector&) = delete;
    WarningCollector& operator=(const WarningCollector&) = delete;
    WarningCollector(WarningCollector&&) = default;
    WarningCollector& operator=(WarningCollector&&) = default;

    void record(SlideWarning::Code code, std::string part, std::string element, std::string message,
                std::optional<FeatureID> feature = std::nullopt, std::optional<std::string> slideID = std::nullopt,
                std::optional<std::string> elementID = std::nullopt);

    const std::vector<SlideWarning>& warnings() const { return warnings_; }

private:
    struct Key {
        SlideWarning::Code code;
        std::string part;
        std::string element;
        std::optional<FeatureID> feature;
        std::optional<std::string> slideID;
        std::optional<std::string> elementID;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    std::vector<SlideWarning> warnings_;
    std::unordered_map<Key, std::size_t, KeyHash> indices_;
};

// ---- Diagnostics ---------------------------------------------------------------------------

// Stored as its bare text.
struct DiagnosticCode {
    std::string rawValue;

    DiagnosticCode() = default;
    DiagnosticCode(std::string raw) : rawValue(std::move(raw)) {}  // NOLINT
    DiagnosticCode(const char* raw) : rawValue(raw) {}              // NOLINT

    friend bool operator==(const DiagnosticCode&, const DiagnosticCode&) = default;
    friend auto operator<=>(const DiagnosticCode&, const DiagnosticCode&) = default;
};

enum class DiagnosticStage { read, write };
enum class DiagnosticSeverity { information, warning, error };
enum class DiagnosticAction { preserved, unresolved, omitted, rewritten, retainedUnreferenced, unverified };

std::string_view rawValue(DiagnosticStage stage);
std::string_view rawValue(DiagnosticSeverity severity);
std::string_view rawValue(DiagnosticAction action);
std::optional<DiagnosticStage> diagnosticStageFromRawValue(std::string_view raw);
std::optional<DiagnosticSeverity> diagnosticSeverityFromRawValue(std::string_view raw);
std::optional<DiagnosticAction> diagnosticActionFromRawValue(std::string_view raw);

struct DiagnosticLocation {
    std::string part;
    std::string sourceElement;
    std::optional<std::string> slideID;
    std::optional<std::string> elementID;

    friend bool operator==(const DiagnosticLocation&, const DiagnosticLocation&) = default;
};

struct SlideDiagnostic {
    DiagnosticCode code;
    std::optional<FeatureID> feature;
    DiagnosticSeverity severity = DiagnosticSeverity::warning;
    DiagnosticStage stage = DiagnosticStage::read;
    DiagnosticAction action = DiagnosticAction::preserved;
    DiagnosticLocation location;
    std::int64_t count = 1;
    std::string message;

    // The diagnostic shown for one warning: severity warning, the action chosen by the code.
    static SlideDiagnostic fromWarning(const SlideWarning& warning, DiagnosticStage stage);

    friend bool operator==(const SlideDiagnostic&, const SlideDiagnostic&) = default;
};

// fromWarning applied to each warning, in list order.
std::vector<SlideDiagnostic> diagnosticsFromWarnings(const std::vector<SlideWarning>& warnings, DiagnosticStage stage);

}  // namespace quillary::slides

template <>
struct std::hash<quillary::slides::FeatureID> {
    std::size_t operator()(const quillary::slides::FeatureID& id) const noexcept {
        return std::hash<std::string>()(id.rawValue);
    }
};

template <>
struct std::hash<quillary::slides::DiagnosticCode> {
    std::size_t operator()(const quillary::slides::DiagnosticCode& code) const noexcept {
        return std::hash<std::string>()(code.rawValue);
    }
};

// JSON forms (include "base/json.h" to use them).
namespace quillary::json {

template <class T, class Enable>
struct Codec;

template <>
struct Codec<slides::FeatureID, void> {
    static slides::FeatureID decode(const Json& value);
    static Json encode(const slides::FeatureID& value);
};
template <>
struct Codec<slides::PresentationFormat, void> {
    static slides::PresentationFormat decode(const Json& value);
    static Json encode(slides::PresentationFormat value);
};
template <>
struct Codec<slides::SlideWarning::Code, void> {
    static slides::SlideWarning::Code decode(const Json& value);
    static Json encode(slides::SlideWarning::Code value);
};
template <>
struct Codec<slides::SlideWarning, void> {
    static slides::SlideWarning decode(const Json& value);
    static Json encode(const slides::SlideWarning& value);
};
template <>
struct Codec<slides::DiagnosticCode, void> {
    static slides::DiagnosticCode decode(const Json& value);
    static Json encode(const slides::DiagnosticCode& value);
};
template <>
struct Codec<slides::DiagnosticStage, void> {
    static slides::DiagnosticStage decode(const Json& value);
    static Json encode(slides::DiagnosticStage value);
};
template <>
struct Codec<slides::DiagnosticSeverity, void> {
    static slides::DiagnosticSeverity decode(const Json& value);
    static Json encode(slides::DiagnosticSeverity value);
};
template <>
struct Codec<slides::DiagnosticAction, void> {
    static slides::DiagnosticAction decode(const Json& value);
    static Json encode(slides::DiagnosticAction value);
};
template <>
struct Codec<slides::DiagnosticLocation, void> {
    static slides::DiagnosticLocation decode(const Json& value);
    static Json encode(const slides::DiagnosticLocation& value);
};
template <>
struct Codec<slides::SlideDiagnostic, void> {
    static slides::SlideDiagnostic decode(const Json& value);
    static Json encode(const slides::SlideDiagnostic& value);
};

}  // namespace quillary::json
