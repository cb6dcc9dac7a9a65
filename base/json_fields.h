#pragma once

// Records whose JSON form is an object of named fields declare those fields once; decoding and
// encoding both follow from the one list. Include this in the .cpp file that defines a codec.
//
//     constexpr auto stopFields = json::fields(
//         json::field::required("position", &Stop::position),
//         json::field::optional("label", &Stop::label),            // a std::optional member
//         json::field::optional("alpha", &Stop::alpha, 1.0),       // a plain member and its fallback
//         json::field::lenient("rule", &Stop::rule),
//         json::field::required<IntegerCodec>("index", &Stop::index));  // another codec for the value
//
//     Stop Codec<Stop>::decode(const Json& value) { return stopFields.decode(value); }
//     Json Codec<Stop>::encode(const Stop& stop) { return stopFields.encode(stop); }
//
// (QUILLARY_JSON_FIELD_CODEC(Stop, stopFields) writes those two definitions.)
//
// The rules, the same as json::required / optional / valueOr / lenient in "base/json.h":
//   required  missing → keyNotFound, null → valueNotFound, a bad value → its codec's error.
//   optional  missing or null → absent (nullopt, or the fallback); a bad value still throws.
//   lenient   missing, null or a value the codec refuses → absent (nullopt, or the fallback).
// A std::optional member without a fallback is written only when it holds a value (never as null);
// every other member is always written. Decoding checks that the value is an object, then reads the
// fields in list order and stops at the first error, whose path starts with the field's key; keys
// not in the list are ignored. Encoding writes the keys in list order.
//
// Lists are constexpr when their fallbacks are literal values; a list with another fallback (an
// empty std::set) is a plain const object, initialised before main.

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/json.h"

namespace quillary::json {

enum class FieldRule : unsigned char { required, optional, lenient };

namespace support {

struct TypeCodec {};   // the value's own Codec<V>
struct NoFallback {};  // absence is an empty std::optional

template <class T>
struct OptionalTraits {
    static constexpr bool isOptional = false;
    using Value = T;
};
template <class T>
struct OptionalTraits<std::optional<T>> {
    static constexpr bool isOptional = true;
    using Value = T;
};

}  // namespace support

// One field of a record: its key, its member, the rule for a missing value, the codec of the
// value and the fallback of a plain member. Made by json::field::required / optional / lenient.
template <FieldRule rule, class Record, class Member, class ValueCodecChoice, class Fallback>
struct Field {
    using RecordType = Record;
    // A std::optional member without fallback holds the value itself; any other member is the value.
    static constexpr bool storesOptional =
        support::OptionalTraits<Member>::isOptional && std::is_same_v<Fallback, support::NoFallback>;
    using Value = std::conditional_t<storesOptional, typename support::OptionalTraits<Member>::Value, Member>;
    using ValueCodec =
        std::conditional_t<std::is_same_v<ValueCodecChoice, support::TypeCodec>, Codec<Value>, ValueCodecChoice>;

    static_assert(rule == FieldRule::required ? !support::OptionalTraits<Member>::isOptional
                                              : (storesOptional || !std::is_same_v<Fallback, support::NoFallback>),
                  "required fields take a plain member; optional and lenient ones a std::optional member or a "
                  "fallback");

    std::string_view key;
    Member Record::*member;
    [[no_unique_address]] Fallback fallback;

    void decodeInto(const Json& object, Record& record) const {
        Member& target = record.*member;
        if constexpr (rule == FieldRule::required) {
            target = requiredWith(object, key, [](const Json& value) { return ValueCodec::decode(value); });
        } else {
            const Json* value = json::member(object, key);
            if (!value || value->is_null()) return setAbsent(target);
            if constexpr (rule == FieldRule::optional) {
                target = atKey(key, [&] { return ValueCodec::decode(*value); });
            } else {
                try {
                    target = ValueCodec::decode(*value);
                } catch (const Error&) {
                    setAbsent(target);
                }
            }
        }
    }

    void encodeInto(const Record& record, Json& object) const {
        const Member& source = record.*member;
        if constexpr (storesOptional) {
            if (source) object[std::string(key)] = ValueCodec::encode(*source);
        } else {
            object[std::string(key)] = ValueCodec::encode(source);
        }
    }

private:
    void setAbsent(Member& target) const {
        if constexpr (storesOptional) {
            target.reset();
        } else {
            target = fallback;
        }
    }
};

namespace field {

template <class ValueCodec = support::TypeCodec, class Record, class Member>
constexpr auto required(std::string_view key, Member Record::*member) {
    return Field<FieldRule::required, Record, Member, ValueCodec, support::NoFallback>{key, member, {}};
}

// On a std::optional member: missing or null reads as nullopt, and nullopt is not written.
template <class ValueCodec = support::TypeCodec, class Record, class Member>
constexpr auto optional(std::string_view key, Member Record::*member) {
    return Field<FieldRule::optional, Record, Member, ValueCodec, support::NoFallback>{key, member, {}};
}
// Missing or null reads as `fallback`; the member is always written.
template <class ValueCodec = support::TypeCodec, class Record, class Member>
constexpr auto optional(std::string_view key, Member Record::*member, std::type_identity_t<Member> fallback) {
    return Field<FieldRule::optional, Record, Member, ValueCodec, Member>{key, member, std::move(fallback)};
}

template <class ValueCodec = support::TypeCodec, class Record, class Member>
constexpr auto lenient(std::string_view key, Member Record::*member) {
    return Field<FieldRule::lenient, Record, Member, ValueCodec, support::NoFallback>{key, member, {}};
}
template <class ValueCodec = support::TypeCodec, class Record, class Member>
constexpr auto lenient(std::string_view key, Member Record::*member, std::type_identity_t<Member> fallback) {
    return Field<FieldRule::lenient, Record, Member, ValueCodec, Member>{key, member, std::move(fallback)};
}

}  // namespace field

// The fields of one record, in the order they are read and written.
template <class Record, class... Fields>
class FieldList {
public:
    using RecordType = Record;

    static_assert((std::is_same_v<typename Fields::RecordType, Record> && ...),
                  "every field of a list belongs to the same record");

    constexpr explicit FieldList(std::tuple<Fields...> fields) : fields_(std::move(fields)) {}

    Record decode(const Json& value) const {
        Record record;
        decodeInto(value, record);
        return record;
    }
    // Reads the listed members of an existing record; the others keep their values.
    void decodeInto(const Json& value, Record& record) const {
        requireObject(value);
        std::apply([&](const auto&... field) { (field.decodeInto(value, record), ...); }, fields_);
    }

    Json encode(const Record& record) const {
        Json object = Json::object();
        // Room for every key at once: growing the object would move the members it holds.
        object.get_ref<Json::object_t&>().reserve(sizeof...(Fields));
        encodeInto(record, object);
        return object;
    }
    // Adds the listed members to `object` after its present keys.
    void encodeInto(const Record& record, Json& object) const {
        std::apply([&](const auto&... field) { (field.encodeInto(record, object), ...); }, fields_);
    }

    constexpr const std::tuple<Fields...>& entries() const { return fields_; }

private:
    std::tuple<Fields...> fields_;
};

namespace support {

template <FieldRule rule, class Record, class Member, class ValueCodec, class Fallback>
constexpr auto asFieldTuple(Field<rule, Record, Member, ValueCodec, Fallback> field) {
    return std::tuple(std::move(field));
}
template <class Record, class... Fields>
constexpr auto asFieldTuple(const FieldList<Record, Fields...>& list) {
    return list.entries();
}

template <class Record, class Tuple>
struct ListOf;
template <class Record, class... Fields>
struct ListOf<Record, std::tuple<Fields...>> {
    using type = FieldList<Record, Fields...>;
};

template <class First, class... Rest>
struct FirstRecord {
    using type = typename std::decay_t<First>::RecordType;
};
template <class Record, class... Fields, class... Rest>
struct FirstRecord<FieldList<Record, Fields...>, Rest...> {
    using type = Record;
};

}  // namespace support

// A list of fields and of other lists (whose fields take their place, in order), all of one record.
template <class... Parts>
constexpr auto fields(Parts... parts) {
    using Record = typename support::FirstRecord<Parts...>::type;
    auto all = std::tuple_cat(support::asFieldTuple(parts)...);
    return typename support::ListOf<Record, decltype(all)>::type(std::move(all));
}

// The codec of a record given by a list with static storage, for codecs defined in one .cpp file:
//     template <> struct Codec<Stop> : FieldListCodec<stopFields> {};
template <const auto& list>
struct FieldListCodec {
    using Record = typename std::decay_t<decltype(list)>::RecordType;
    static Record decode(const Json& value) { return list.decode(value); }
    static Json encode(const Record& record) { return list.encode(record); }
};

}  // namespace quillary::json

// Defines Codec<Type>::decode and ::encode (declared beside the record) by a field list.
// Used inside namespace quillary::json.
#define QUILLARY_JSON_FIELD_CODEC(Type, list)                                    \
    Type Codec<Type>::decode(const Json& value) { return (list).decode(value); } \
    Json Codec<Type>::encode(const Type& value) { return (list).encode(value); }
