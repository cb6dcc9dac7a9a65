#pragma once

// The field value encoding of sync documents and the generic typed reads and writes of fields.
// Includes the full JSON header: include it only from .cpp files that read or write field
// values of types the module does not instantiate itself.

#include <optional>
#include <type_traits>

#include "base/json.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/sync_records.h"

namespace quillary::catalog {

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
Json fieldJSON(const T& value) {
    if constexpr (IsOptional<T>::value) {
        return value ? fieldJSON(*value) : Json(nullptr);
    } else {
        return json::encode<T>(value);
    }
}

template <class T>
T fieldValueFromJSON(const Json& value) {
    if constexpr (IsOptional<T>::value) {
        if (value.is_null()) return T();
        return T(fieldValueFromJSON<typename T::value_type>(value));
    } else {
        return json::decode<T>(value);
    }
}

}  // namespace detail

// The bytes of a field value: compact JSON with sorted object keys and deterministic numbers,
// a top-level scalar written bare and an absent optional as null. Throws json::Error for values
// JSON cannot hold (numbers that are not finite, text that is not UTF-8).
template <class T>
Bytes encodeFieldValue(const T& value) {
    return toBytes(json::writeCanonical(detail::fieldJSON(value)));
}

// The shared field decoding: the bytes as one JSON value (top-level scalars allowed) decoded
// as T with the default strategies (dates as seconds since 2001, bytes from Base64). None when
// the bytes are not JSON or do not decode as T; a null reads as none unless T is optional.
template <class T>
std::optional<T> decodeFieldValue(ByteView data) {
    auto parsed = json::tryParse(asText(data));
    if (!parsed) return std::nullopt;
    try {
        return detail::fieldValueFromJSON<T>(*parsed);
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

template <class T>
std::optional<T> SyncDocument::decodedField(const std::string& field) const {
    const SyncValue* stored = value(field);
    if (!stored) return std::nullopt;
    return decodeFieldValue<T>(stored->data);
}

template <class T>
void LibrarySyncState::setEncodedField(const T& value, const std::string& field, const std::string& documentID) {
    // Encoded before anything changes, so a failure writes nothing.
    Bytes data = encodeFieldValue(value);
    setFieldData(data, field, documentID);
}

}  // namespace quillary::catalog
