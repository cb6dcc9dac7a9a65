#pragma once

// The code of a capability feature, as capabilities and warnings name it.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>

#include "base/json_fwd.h"

namespace quillary::slides {

// A capability feature code such as "TXT-001" or "SEC-006". Stored as its bare text.
struct FeatureID {
    std::string rawValue;

    FeatureID() = default;
    FeatureID(std::string raw) : rawValue(std::move(raw)) {}  // NOLINT: built from literals on purpose
    FeatureID(const char* raw) : rawValue(raw) {}             // NOLINT

    friend bool operator==(const FeatureID&, const FeatureID&) = default;
    friend auto operator<=>(const FeatureID&, const FeatureID&) = default;
};

}  // namespace quillary::slides

template <>
struct std::hash<quillary::slides::FeatureID> {
    std::size_t operator()(const quillary::slides::FeatureID& id) const noexcept {
        return std::hash<std::string>()(id.rawValue);
    }
};

// JSON forms (include "base/json.h" to use them).
namespace quillary::json {

template <>
struct Codec<slides::FeatureID, void> {
    static slides::FeatureID decode(const Json& value);
    static Json encode(const slides::FeatureID& value);
};

}  // namespace quillary::json
