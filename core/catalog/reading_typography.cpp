#include "core/catalog/reading_typography.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace quillary::catalog {

ReadingTypography::ReadingTypography(std::optional<std::string> family, std::optional<double> size)
    : fontFamily(std::move(family)) {
    if (size) fontSize = clampedSize(*size);
}

double ReadingTypography::clampedSize(double size) {
    if (!std::isfinite(size)) return defaultSize;
    return std::max(std::min(size, largestSize), smallestSize);
}

double ReadingTypography::effectiveSize() const { return clampedSize(fontSize.value_or(defaultSize)); }

}  // namespace quillary::catalog

std::size_t std::hash<quillary::catalog::ReadingTypography>::operator()(
    const quillary::catalog::ReadingTypography& value) const noexcept {
    std::size_t seed = value.fontFamily ? std::hash<std::string>()(*value.fontFamily) : 0x51ED270B;
    std::size_t size = value.fontSize ? std::hash<double>()(*value.fontSize) : 0x2545F491;
    return seed ^ (size + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

namespace quillary::json {

catalog::ReadingTypography Codec<catalog::ReadingTypography, void>::decode(const Json& value) {
    requireObject(value);
    catalog::ReadingTypography typography;
    typography.fontFamily = optional<std::string>(value, "fontFamily");
    typography.fontSize = optional<double>(value, "fontSize");
    return typography;
}

Json Codec<catalog::ReadingTypography, void>::encode(const catalog::ReadingTypography& value) {
    Json object = Json::object();
    putOptional(object, "fontFamily", value.fontFamily);
    putOptional(object, "fontSize", value.fontSize);
    return object;
}

}  // namespace quillary::json
