/*
 * Describes what a read or write reported as plain values that can be compared, hashed by code and
 * exchanged as JSON. A SlideWarning and the stage it arose in go into fromWarning, which yields
 * one SlideDiagnostic; diagnosticsFromWarnings does this for a list. The stage comes from the
 * caller and the action depends on the warning's code. No state is shared, so a diagnostic can be
 * copied or kept freely.
 */
#pragma once

// The diagnostics shown to users about a read or a write, made from the collected warnings.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "presentation/slide_core/feature_id.h"
#include "presentation/slide_core/slide_warning.h"

namespace quillary::slides {

// Stored as its bare text.
struct DiagnosticCode {
    std::string rawValue;

    DiagnosticCode() = default;
    DiagnosticCode(std::string raw) : rawValue(std::move(raw)) {}  // NOLINT
    // Needed beside the string constructor: C++ applies only one user-defined conversion
    // implicitly, so a literal could not go through std::string to a code by itself. The pointer
    // must not be null.
    DiagnosticCode(const char* raw) : rawValue(raw) {}             // NOLINT

    friend bool operator==(const DiagnosticCode&, const DiagnosticCode&) = default;
    // Orders by the text's bytes, not by language rules: "B" (0x42) sorts before "a" (0x61).
    friend auto operator<=>(const DiagnosticCode&, const DiagnosticCode&) = default;
};

enum class DiagnosticStage { read, write };
// Listed from mildest to gravest, so the built-in < ranks them; a reordering would change such
// comparisons.
enum class DiagnosticSeverity { information, warning, error };
enum class DiagnosticAction { preserved, unresolved, omitted, rewritten, retainedUnreferenced, unverified };

std::string_view rawValue(DiagnosticStage stage);
std::string_view rawValue(DiagnosticSeverity severity);
std::string_view rawValue(DiagnosticAction action);
// The optional leaves room for text that names no stage, so test the result before using it.
std::optional<DiagnosticStage> diagnosticStageFromRawValue(std::string_view raw);
std::optional<DiagnosticSeverity> diagnosticSeverityFromRawValue(std::string_view raw);
std::optional<DiagnosticAction> diagnosticActionFromRawValue(std::string_view raw);

struct DiagnosticLocation {
    std::string part;
    std::string sourceElement;
    // Absent differs from empty: under the defaulted ==, nullopt and "" are unequal.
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

    // Compares the count and message too, so diagnostics that differ only in wording are unequal.
    friend bool operator==(const SlideDiagnostic&, const SlideDiagnostic&) = default;
};

// fromWarning applied to each warning, in list order.
std::vector<SlideDiagnostic> diagnosticsFromWarnings(const std::vector<SlideWarning>& warnings, DiagnosticStage stage);

}  // namespace quillary::slides

template <>
struct std::hash<quillary::slides::DiagnosticCode> {
    // Hashes exactly the text that == compares, so equal codes hash alike, as unordered containers
    // require. A field added to the code's equality may stay out of the hash, but nothing that ==
    // ignores may enter it.
    std::size_t operator()(const quillary::slides::DiagnosticCode& code) const noexcept {
        return std::hash<std::string>()(code.rawValue);
    }
};

// JSON forms (include "base/json.h" to use them).
namespace quillary::json {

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
