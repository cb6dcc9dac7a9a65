#pragma once

// Light header for declaring JSON encoders and decoders; include "base/json.h" to use them.
#include <nlohmann/json_fwd.hpp>

namespace quillary {

// The one JSON value type of the project. Objects keep insertion order, which is the
// order encoders write their keys in; writeCanonical sorts keys when bytes must compare.
using Json = nlohmann::ordered_json;

}  // namespace quillary
