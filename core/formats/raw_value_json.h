#pragma once

// JSON of raw-text enumerations, for the codec definitions in this module's .cpp files.
// Includes the full JSON header: keep it out of public headers.

#include <string>

#include "base/json.h"
#include "core/formats/raw_values.h"

namespace quillary::catalog::detail {

// A text that names no case fails like any enumeration decoded from a foreign raw value.
template <class E>
E decodeRawValue(const Json& value) {
    if (!value.is_string()) json::throwTypeMismatch("a text", value);
    const auto& text = value.get_ref<const std::string&>();
    auto result = fromRawValue<E>(text);
    if (!result) {
        throw json::Error(json::ErrorKind::dataCorrupted,
                          "Cannot initialize from invalid raw value \"" + text + "\".");
    }
    return *result;
}

template <class E>
Json encodeRawValue(E value) {
    return Json(std::string(rawValue(value)));
}

// Missing, null, not a text or naming no case: nullopt. For keys that fall back instead of failing.
template <class E>
std::optional<E> lenientRawValue(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return fromRawValue<E>(value->get_ref<const std::string&>());
}

}  // namespace quillary::catalog::detail
