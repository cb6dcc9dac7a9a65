#pragma once

// The non-fatal warnings that readers and writers collect while they run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_fwd.h"
#include "presentation/slide_core/feature_id.h"

namespace quillary::slides {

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

}  // namespace quillary::slides

// JSON forms (include "base/json.h" to use them).
namespace quillary::json {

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

}  // namespace quillary::json
