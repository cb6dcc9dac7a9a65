#pragma once

// Light header for declaring JSON encoders and decoders; include "base/json.h" to use them.
#include <nlohmann/json_fwd.hpp>

namespace quillary {

// The one JSON value type of the project. Objects keep insertion order, which is the
// order encoders write their keys in; writeCanonical sorts keys when bytes must compare.
using Json = nlohmann::ordered_json;

namespace json {
// How one C++ type maps to JSON; records specialise it next to their definition
// (see base/json.h for the contract).
template <class T, class Enable = void>
struct Codec;
}  // namespace json

}  // namespace quillary
