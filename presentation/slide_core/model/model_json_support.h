#pragma once

// Helpers shared by the JSON codecs of the presentation model. Included by .cpp files only.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_fields.h"

namespace quillary::slides::detail {

// The raw texts of an enumeration without payloads, in case order.
template <class E, std::size_t N>
using RawNames = std::array<std::pair<E, std::string_view>, N>;

template <class E, std::size_t N>
std::string_view rawName(const RawNames<E, N>& names, E value) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return name;
    }
    return {};
}

template <class E, std::size_t N>
std::optional<E> fromRawName(const RawNames<E, N>& names, std::string_view raw) {
    for (const auto& [candidate, name] : names) {
        if (name == raw) return candidate;
    }
    return std::nullopt;
}

[[noreturn]] inline void throwInvalidRawValue(std::string_view typeName, std::string_view raw) {
    throw json::Error(json::ErrorKind::dataCorrupted,
                      "Cannot initialize " + std::string(typeName) + " from invalid String value " + std::string(raw));
}

template <class E, std::size_t N>
E decodeRawName(const RawNames<E, N>& names, const Json& value, std::string_view typeName) {
    std::string raw = json::decode<std::string>(value);
    if (auto decoded = fromRawName(names, raw)) return *decoded;
    throwInvalidRawValue(typeName, raw);
}

template <class E, std::size_t N>
Json encodeRawName(const RawNames<E, N>& names, E value) {
    return Json(std::string(rawName(names, value)));
}

// ---- Enumerations with payloads -------------------------------------------------------------

[[noreturn]] inline void throwUnknownCase(std::string_view typeName, std::string_view caseName) {
    throw json::Error(json::ErrorKind::dataCorrupted,
                      "Unknown case \"" + std::string(caseName) + "\" of " + std::string(typeName) + ".");
}

// The unlabelled payload "_0" of a case.
template <class T>
T unlabelled(const json::CaseView& view) {
    return json::atKey(view.name, [&] { return json::required<T>(view.payload, "_0"); });
}

// A payload of labelled values, read by the field list of the case's record.
template <class List>
typename List::RecordType labelled(const json::CaseView& view, const List& payloadFields) {
    return json::atKey(view.name, [&] { return payloadFields.decode(view.payload); });
}

// A case without payload holds an object (normally empty).
inline void payloadless(const json::CaseView& view) {
    json::atKey(view.name, [&]() -> const Json& { return json::requireObject(view.payload); });
}

}  // namespace quillary::slides::detail
