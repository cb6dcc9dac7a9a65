#pragma once

// The engine's own colour resolution, for what the shared ColorResolver leaves unresolved: tints,
// shades, luminance and saturation transforms, system, scRGB and HSL colours. Every reason for
// giving up is a Japanese message appended to the caller's list.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "presentation/presentation_model/layout_values.h"
#include "presentation/slide_core/model/model_fill.h"

namespace quillary::layout {

struct HSLComponents {
    double hue = 0;  // sixths of a turn, 0 ≤ hue < 6
    double saturation = 0;
    double lightness = 0;

    bool operator==(const HSLComponents&) const = default;
};

struct RGBComponents {
    double red = 0;
    double green = 0;
    double blue = 0;

    bool operator==(const RGBComponents&) const = default;
};

HSLComponents hslFromRGB(double red, double green, double blue);
// The hue in sixths of a turn (taken modulo 6).
RGBComponents rgbFromHSL(double hue, double saturation, double lightness);

// The colour, or nothing with the reasons in `messages`. `visited` holds the theme colour names
// already followed on this chain; `depth` counts the scheme references followed (above 31: too
// deep). "phClr" stands for `placeholder`. Transforms apply in order: alpha, tint and shade, and
// hue, saturation and luminance (set, factor, offset) in HSL; identities change nothing, and a
// transform not understood (an unknown name, a value that cannot be read) is passed over with a
// message, keeping the colour. Only a value out of its transform's range gives no colour. Never
// throws for anything in the colour.
std::optional<LayoutColor> resolveLayoutColor(const slides::Color& color, const std::set<std::string>& visited,
                                              int depth, std::vector<std::string>& messages,
                                              const std::map<std::string, std::string>& colorMap,
                                              const std::optional<slides::Color>& placeholder,
                                              const std::map<std::string, slides::Color>& themeColors);

}  // namespace quillary::layout
