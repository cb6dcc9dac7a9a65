#include "presentation/slide_core/package_limits.h"

#include "base/json.h"

namespace quillary::json {

slides::WriteOptions Codec<slides::WriteOptions, void>::decode(const Json& value) {
    requireObject(value);
    slides::WriteOptions options;
    options.strict = required<bool>(value, "strict");
    options.compress = required<bool>(value, "compress");
    return options;
}

Json Codec<slides::WriteOptions, void>::encode(const slides::WriteOptions& value) {
    Json object = Json::object();
    object["strict"] = value.strict;
    object["compress"] = value.compress;
    return object;
}

}  // namespace quillary::json
