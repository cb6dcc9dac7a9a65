/*
 * Reads and writes collection icons and colours as JSON and bounds the colour components. An icon
 * can be read in two ways: storedCollectionIcon falls back to the stack icon, while the codec
 * leaves the text to decodeRawValue. A decoded colour is built by the clamping constructor, so it
 * obeys the same range as one made in code.
 */
#include "core/catalog/collection_icon.h"

#include <cmath>

#include "core/formats/raw_value_json.h"

namespace quillary::catalog {

CollectionIcon storedCollectionIcon(std::optional<std::string_view> text) {
    if (!text) return CollectionIcon::stack;
    return fromRawValue<CollectionIcon>(*text).value_or(CollectionIcon::stack);
}

IconColor::IconColor(double red, double green, double blue) : red_(clamp(red)), green_(clamp(green)), blue_(clamp(blue)) {}

// The finite test comes first, so positive infinity becomes 0 and not 1. For example, -0.2 gives
// 0, 0.4 stays 0.4 and 1.7 gives 1.
double IconColor::clamp(double component) {
    // `!(component > 0)` also turns -0.0 into 0, so equal colours write equal bytes.
    if (!std::isfinite(component) || !(component > 0)) return 0;
    if (component >= 1) return 1;
    return component;
}

}  // namespace quillary::catalog

namespace quillary::json {

catalog::CollectionIcon Codec<catalog::CollectionIcon, void>::decode(const Json& value) {
    return catalog::detail::decodeRawValue<catalog::CollectionIcon>(value);
}

Json Codec<catalog::CollectionIcon, void>::encode(catalog::CollectionIcon value) {
    return catalog::detail::encodeRawValue(value);
}

catalog::IconColor Codec<catalog::IconColor, void>::decode(const Json& value) {
    requireObject(value);
    double red = required<double>(value, "red");
    double green = required<double>(value, "green");
    double blue = required<double>(value, "blue");
    return catalog::IconColor(red, green, blue);
}

Json Codec<catalog::IconColor, void>::encode(const catalog::IconColor& value) {
    Json object = Json::object();
    object["red"] = value.red();
    object["green"] = value.green();
    object["blue"] = value.blue();
    return object;
}

}  // namespace quillary::json
