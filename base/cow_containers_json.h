#pragma once

// The JSON forms of the copy-on-write containers that base/json.h does not know: a ChunkedCowMap
// or CowFlatMap keyed by text is the object of the map it holds, a CowSet the array of its set.
// Include where a record holding one is encoded or decoded.

#include <map>
#include <set>
#include <string>

#include "base/chunked_cow_map.h"
#include "base/cow_flat_map.h"
#include "base/cow_set.h"
#include "base/json.h"

namespace quillary::json {

template <class T>
struct Codec<ChunkedCowMap<std::string, T>> {
    static ChunkedCowMap<std::string, T> decode(const Json& value) { return Codec<std::map<std::string, T>>::decode(value); }
    static Json encode(const ChunkedCowMap<std::string, T>& values) {
        Json object = Json::object();
        for (const auto& [key, element] : values) object[key] = Codec<T>::encode(element);
        return object;
    }
};

template <class T>
struct Codec<CowFlatMap<std::string, T>> {
    static CowFlatMap<std::string, T> decode(const Json& value) { return Codec<std::map<std::string, T>>::decode(value); }
    static Json encode(const CowFlatMap<std::string, T>& values) {
        Json object = Json::object();
        for (const auto& [key, element] : values) object[key] = Codec<T>::encode(element);
        return object;
    }
};

template <class T, class Compare>
struct Codec<CowSet<T, Compare>> {
    static CowSet<T, Compare> decode(const Json& value) { return Codec<std::set<T, Compare>>::decode(value); }
    static Json encode(const CowSet<T, Compare>& values) { return Codec<std::set<T, Compare>>::encode(values.get()); }
};

}  // namespace quillary::json
