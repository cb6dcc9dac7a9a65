#pragma once

// The twelve collection icons and the sRGB colour of collections and tags.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_fwd.h"
#include "core/formats/raw_values.h"

namespace quillary::catalog {

// Raw texts are the names of the symbol images that draw the icons.
enum class CollectionIcon : std::uint8_t { stack, books, folder, star, heart, bookmark, study, work, travel, music, art, science };

template <>
struct RawValues<CollectionIcon> {
    static constexpr std::array<std::string_view, 12> texts = {
        "square.stack.3d.up", "books.vertical", "folder",    "star",       "heart",        "bookmark",
        "graduationcap",      "briefcase",      "airplane",  "music.note", "paintpalette", "atom",
    };
};

// The icon of a stored collection: the case its text names, or `stack` when the text is missing or
// names no icon. Collection records read their icon this way instead of failing.
CollectionIcon storedCollectionIcon(std::optional<std::string_view> text);

// Components always lie in 0 … 1: every construction, decoding included, goes through clamp.
class IconColor {
public:
    IconColor() = default;  // black
    IconColor(double red, double green, double blue);

    double red() const { return red_; }
    double green() const { return green_; }
    double blue() const { return blue_; }

    // Not finite → 0; below 0 → 0; 1 or above → 1.
    static double clamp(double component);

    friend bool operator==(const IconColor&, const IconColor&) = default;

private:
    double red_ = 0;
    double green_ = 0;
    double blue_ = 0;
};

}  // namespace quillary::catalog

namespace quillary::json {
template <>
struct Codec<catalog::CollectionIcon, void> {
    static catalog::CollectionIcon decode(const Json& value);
    static Json encode(catalog::CollectionIcon value);
};
// {"red", "green", "blue"}: all three required numbers; out-of-range numbers are clamped, never refused.
template <>
struct Codec<catalog::IconColor, void> {
    static catalog::IconColor decode(const Json& value);
    static Json encode(const catalog::IconColor& value);
};
}  // namespace quillary::json
