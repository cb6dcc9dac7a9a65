/*
 * Keeps a chosen font size inside the permitted range, and gives the typography value its hash and
 * its JSON fields.
 */
#include "core/catalog/reading_typography.h"

#include <algorithm>
#include <cmath>

#include "base/json_fields.h"

namespace quillary::catalog {

ReadingTypography::ReadingTypography(std::optional<std::string> family, std::optional<double> size)
    : fontFamily(std::move(family)) {
    if (size) fontSize = clampedSize(*size);
}

double ReadingTypography::clampedSize(double size) {
    // This test has to come first: NaN compares false with everything, so std::min and std::max
    // would hand it on unchanged, and an infinity would end up as 96 or 8.
    if (!std::isfinite(size)) return defaultSize;
    return std::max(std::min(size, largestSize), smallestSize);
}

double ReadingTypography::effectiveSize() const { return clampedSize(fontSize.value_or(defaultSize)); }

}  // namespace quillary::catalog

std::size_t std::hash<quillary::catalog::ReadingTypography>::operator()(
    const quillary::catalog::ReadingTypography& value) const noexcept {
    // An absent field contributes a fixed constant. The stored size is hashed, not the effective
    // one, because equality also tells an absent size from an explicit 18.
    std::size_t seed = value.fontFamily ? std::hash<std::string>()(*value.fontFamily) : 0x51ED270B;
    std::size_t size = value.fontSize ? std::hash<double>()(*value.fontSize) : 0x2545F491;
    return seed ^ (size + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

namespace quillary::json {

constexpr auto readingTypographyFields = fields(field::optional("fontFamily", &catalog::ReadingTypography::fontFamily),
                                                field::optional("fontSize", &catalog::ReadingTypography::fontSize));
QUILLARY_JSON_FIELD_CODEC(catalog::ReadingTypography, readingTypographyFields)

}  // namespace quillary::json
