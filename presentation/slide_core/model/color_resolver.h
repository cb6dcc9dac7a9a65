#pragma once

// Turns a colour as the package wrote it into red, green, blue and alpha, given the theme's
// scheme colours, the colour map in force and the colour that "phClr" stands for. Narrow on
// purpose: scheme references (through the colour map, with cycle and depth guards), hexadecimal
// sRGB and the three alpha transforms; anything else leaves the colour unresolved with one
// diagnostic saying why, and the caller decides what to draw.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/slide_diagnostic.h"

namespace quillary::slides {

// Each component in 0…1.
struct ResolvedColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const ResolvedColor&, const ResolvedColor&) = default;
};

// Either a colour and no diagnostics, or no colour and exactly one diagnostic.
struct ColorResolution {
    std::optional<ResolvedColor> color;
    std::vector<SlideDiagnostic> diagnostics;

    friend bool operator==(const ColorResolution&, const ColorResolution&) = default;
};

struct ColorResolver {
    ColorResolver() = delete;

    // The deepest scheme hop that still resolves: 31 hops reach a colour, 32 do not.
    static constexpr int maxDepth = 31;

    // Never throws a failure of the colour itself: an unresolvable colour gives a diagnostic
    // with code "colorUnresolved" and feature "PNT-002".
    static ColorResolution resolve(const Color& color, const std::map<std::string, Color>& themeColors,
                                   const std::map<std::string, std::string>& colorMap,
                                   const std::optional<Color>& placeholderColor = std::nullopt);
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(ResolvedColor)
QUILLARY_SLIDES_CODEC(ColorResolution)
}  // namespace quillary::json
