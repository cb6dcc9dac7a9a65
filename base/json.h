#pragma once

// JSON reading and writing shared by every stored and exchanged record.
//
// Reading tells a missing key, a null and a wrong type apart, keeps 64-bit integers apart
// from doubles, and reports failures as json::Error with the key path where it happened.
// Writing has two forms: writeCompact keeps the insertion order of object keys (database
// rows, cloud payloads); writeCanonical sorts keys so that equal values have equal bytes
// (values that are compared or hashed). Both write doubles in the shortest text that reads
// back to the same value, laid out as ECMAScript prints numbers ("0.1", "12", "800000000",
// "2.5e-8", "1e+300"), and refuse non-finite numbers.

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/cow_map.h"
#include "base/cow_vector.h"
#include "base/date.h"
#include "base/json_fwd.h"
#include "base/uuid.h"

namespace quillary::json {

enum class ErrorKind {
    keyNotFound,    // a required key is missing
    valueNotFound,  // a required value is null
    typeMismatch,   // a value has the wrong JSON type or is out of range
    dataCorrupted,  // the bytes are not JSON, or a value is not acceptable for its field
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, std::string message, std::string path = {});

    ErrorKind kind() const { return kind_; }
    // The key path of the failing value, such as "slides[0].nodes[2].fontSize"; empty at the root.
    const std::string& path() const { return path_; }
    // The description without the path.
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }

    // Decoders of containers call this on the way out so the path names the whole route.
    void prependKey(std::string_view key);
    void prependIndex(std::size_t index);

private:
    void refresh();

    ErrorKind kind_;
    std::string message_;
    std::string path_;
    std::string what_;
};

// ---- Parsing and writing --------------------------------------------------------------------

Json parse(std::string_view bytes);                   // throws Error(dataCorrupted)
std::optional<Json> tryParse(std::string_view bytes);  // nullopt when the bytes are not one JSON value

std::string writeCompact(const Json& value);    // insertion order; throws Error for NaN or infinity
std::string writeCanonical(const Json& value);  // sorted keys; throws Error for NaN or infinity

// Shortest text that reads back to the same double, in ECMAScript's layout: plain digits for
// 1e-7 <= |value| < 1e21, exponent form otherwise ("0.1", "12", "2.5e-8", "1e+300"). Negative
// zero is "-0.0" so that it reads back as a double. nullopt when not finite.
std::optional<std::string> formatNumber(double value);
// A whole string as a number in the C locale ("1.5", "-2", "1e3"); nullopt for anything else.
std::optional<double> parseNumber(std::string_view text);

// ---- Encoding and decoding of values -------------------------------------------------------
//
// Codec<T> says how one C++ type maps to JSON:
//     static T decode(const Json&);      throws Error
//     static Json encode(const T&);
// Records specialise it next to their definition; the helpers below then work for them,
// for std::vector / std::set / std::map of them and for std::optional fields.

template <class T, class Enable>
struct Codec;  // declared with its default in base/json_fwd.h

template <class T>
T decode(const Json& value) {
    return Codec<T>::decode(value);
}
template <class T>
Json encode(const T& value) {
    return Codec<T>::encode(value);
}

std::string typeName(const Json& value);
[[noreturn]] void throwTypeMismatch(std::string_view expected, const Json& found);

// Object access. `object` must be a JSON object, else typeMismatch.
enum class Presence { missing, null, present };
Presence presence(const Json& object, std::string_view key);
const Json* member(const Json& object, std::string_view key);  // nullptr when the key is missing
const Json& requireObject(const Json& value);                   // the value itself, or typeMismatch
const Json& requireArray(const Json& value);

// Runs `decodeValue` and adds `key` to the path of any Error it throws.
template <class F>
auto atKey(std::string_view key, F&& decodeValue) -> decltype(decodeValue()) {
    try {
        return decodeValue();
    } catch (Error& error) {
        error.prependKey(key);
        throw;
    }
}
template <class F>
auto atIndex(std::size_t index, F&& decodeValue) -> decltype(decodeValue()) {
    try {
        return decodeValue();
    } catch (Error& error) {
        error.prependIndex(index);
        throw;
    }
}

namespace support {
[[noreturn]] void throwMissingKey(std::string_view key);  // keyNotFound
[[noreturn]] void throwNullValue();                       // valueNotFound
}  // namespace support

// A required key read by `decodeValue(const Json&)`: missing → keyNotFound, null → valueNotFound,
// and whatever `decodeValue` throws gets `key` on its path.
template <class F>
auto requiredWith(const Json& object, std::string_view key, F&& decodeValue) {
    const Json* value = member(object, key);
    if (!value) support::throwMissingKey(key);
    return atKey(key, [&] {
        if (value->is_null()) support::throwNullValue();
        return decodeValue(*value);
    });
}

// Missing → keyNotFound, null → valueNotFound, wrong type → typeMismatch.
template <class T>
T required(const Json& object, std::string_view key) {
    return requiredWith(object, key, [](const Json& value) { return decode<T>(value); });
}

// Missing or null → nullopt; a present value of the wrong type still throws.
template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return atKey(key, [&] { return std::optional<T>(decode<T>(*value)); });
}

// Missing, null or undecodable → nullopt; never throws for the value itself.
template <class T>
std::optional<T> lenient(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    try {
        return decode<T>(*value);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Missing or null → fallback; a present value of the wrong type throws.
template <class T>
T valueOr(const Json& object, std::string_view key, T fallback) {
    auto value = optional<T>(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

// Writes `key` only when the optional holds a value (absent optionals are omitted, never null).
template <class T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = encode<T>(*value);
}

// ---- Enumerations with payloads: {"caseName":{"_0":payload}}, payload-less {"caseName":{}} ----

Json encodeCase(std::string_view caseName);                      // {"caseName":{}}
Json encodeCase(std::string_view caseName, Json payloadObject);   // {"caseName":payloadObject}
Json encodeCaseValue(std::string_view caseName, Json unlabelled);  // {"caseName":{"_0":unlabelled}}

// The one decoder of these objects. Refers into the decoded value, which must outlive the view.
struct CaseView {
    std::size_t index;      // of the case in the names given
    std::string_view name;
    const Json& payload;    // the object under the case key
};
// Of the object's keys exactly one must be among `caseNames`; other keys are ignored. Fails with
// typeMismatch: for no or several case keys ("Invalid number of keys found, expected one."), and
// for a payload that is not an object (at the case key); a value that is no object fails as a
// record does.
CaseView decodeCase(const Json& value, std::span<const std::string_view> caseNames);
// The unlabelled payload "_0" of a case, as a required key.
const Json& unlabelledPayload(const CaseView& view);

// ---- Built-in codecs ------------------------------------------------------------------------

template <>
struct Codec<Json> {
    static Json decode(const Json& value) { return value; }
    static Json encode(const Json& value) { return value; }
};

template <>
struct Codec<bool> {
    static bool decode(const Json& value);
    static Json encode(bool value) { return Json(value); }
};

std::int64_t decodeInt64(const Json& value);
std::uint64_t decodeUInt64(const Json& value);

// Integers: JSON integers, and doubles with an integral value, within the type's range.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T decode(const Json& value) {
        if constexpr (std::is_signed_v<T>) {
            std::int64_t n = decodeInt64(value);
            if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
                throw Error(ErrorKind::typeMismatch, "Number " + std::to_string(n) + " does not fit.");
            return static_cast<T>(n);
        } else {
            std::uint64_t n = decodeUInt64(value);
            if (n > std::numeric_limits<T>::max())
                throw Error(ErrorKind::typeMismatch, "Number " + std::to_string(n) + " does not fit.");
            return static_cast<T>(n);
        }
    }
    static Json encode(T value) { return Json(value); }
};

template <>
struct Codec<double> {
    static double decode(const Json& value);
    static Json encode(double value) { return Json(value); }
};

template <>
struct Codec<std::string> {
    static std::string decode(const Json& value);
    static Json encode(const std::string& value) { return Json(value); }
};

// Dates are seconds since 2001-01-01 00:00:00 UTC.
template <>
struct Codec<Date> {
    static Date decode(const Json& value) { return Date(Codec<double>::decode(value)); }
    static Json encode(Date value) { return Json(value.secondsSinceReferenceDate); }
};

// UUIDs are their canonical upper-case text; either case reads.
template <>
struct Codec<UUID> {
    static UUID decode(const Json& value);
    static Json encode(const UUID& value) { return Json(value.uuidString()); }
};

// Bytes are Base64 text.
template <>
struct Codec<Bytes> {
    static Bytes decode(const Json& value);
    static Json encode(const Bytes& value);
};

template <class T>
struct Codec<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static std::vector<T> decode(const Json& value) {
        const Json& array = requireArray(value);
        std::vector<T> result;
        result.reserve(array.size());
        std::size_t index = 0;
        for (const Json& element : array) {
            result.push_back(atIndex(index++, [&] { return Codec<T>::decode(element); }));
        }
        return result;
    }
    static Json encode(const std::vector<T>& values) {
        Json array = Json::array();
        for (const T& element : values) array.push_back(Codec<T>::encode(element));
        return array;
    }
};

// Sets are arrays.
template <class T, class Compare>
struct Codec<std::set<T, Compare>> {
    static std::set<T, Compare> decode(const Json& value) {
        const Json& array = requireArray(value);
        std::set<T, Compare> result;
        std::size_t index = 0;
        for (const Json& element : array) {
            result.insert(atIndex(index++, [&] { return Codec<T>::decode(element); }));
        }
        return result;
    }
    static Json encode(const std::set<T, Compare>& values) {
        Json array = Json::array();
        for (const T& element : values) array.push_back(Codec<T>::encode(element));
        return array;
    }
};

// Maps keyed by text are objects.
template <class T>
struct Codec<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const Json& value) {
        const Json& object = requireObject(value);
        std::map<std::string, T> result;
        for (auto it = object.begin(); it != object.end(); ++it) {
            result.emplace(it.key(), atKey(it.key(), [&] { return Codec<T>::decode(it.value()); }));
        }
        return result;
    }
    static Json encode(const std::map<std::string, T>& values) {
        Json object = Json::object();
        for (const auto& [key, element] : values) object[key] = Codec<T>::encode(element);
        return object;
    }
};

// Copy-on-write containers have the JSON form of the container they hold.
template <class T>
struct Codec<CowVector<T>> {
    static CowVector<T> decode(const Json& value) { return Codec<std::vector<T>>::decode(value); }
    static Json encode(const CowVector<T>& values) { return Codec<std::vector<T>>::encode(values.get()); }
};
template <class T>
struct Codec<CowMap<std::string, T>> {
    static CowMap<std::string, T> decode(const Json& value) { return Codec<std::map<std::string, T>>::decode(value); }
    static Json encode(const CowMap<std::string, T>& values) { return Codec<std::map<std::string, T>>::encode(values.get()); }
};

}  // namespace quillary::json
