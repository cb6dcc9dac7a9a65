#pragma once

// Font family and size chosen for a web-rendered book.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/json_fwd.h"

namespace quillary::catalog {

struct ReadingTypography {
    static constexpr double defaultSize = 18;
    static constexpr double smallestSize = 8;
    static constexpr double largestSize = 96;

    std::optional<std::string> fontFamily;  // absent: the publication's own font
    std::optional<double> fontSize;         // CSS pixels; absent: the default size

    // The untouched typography of a new book.
    ReadingTypography() = default;
    // Keeps the family as given and limits a given size to the range.
    ReadingTypography(std::optional<std::string> family, std::optional<double> size);

    // Any double to the range; a size that is not finite becomes the default, not an end of the range.
    static double clampedSize(double size);
    // The size to lay the book out with. A decoded size may lie outside the range; it is limited here.
    double effectiveSize() const;

    friend bool operator==(const ReadingTypography&, const ReadingTypography&) = default;
};

}  // namespace quillary::catalog

template <>
struct std::hash<quillary::catalog::ReadingTypography> {
    std::size_t operator()(const quillary::catalog::ReadingTypography& value) const noexcept;
};

namespace quillary::json {
// {"fontFamily"?, "fontSize"?}: stored numbers are kept as they are, out of range or not.
template <>
struct Codec<catalog::ReadingTypography, void> {
    static catalog::ReadingTypography decode(const Json& value);
    static Json encode(const catalog::ReadingTypography& value);
};
}  // namespace quillary::json
