/*
 * Resolves a colour as a presentation writes it, with theme references and transforms, to sRGB
 * channels and an alpha between 0 and 1. resolveLayoutColor builds a LayoutColorChain over the
 * caller's maps and calls resolve, which gets a starting colour from base and runs the transforms
 * on it in written order. A theme name goes through scheme and back into resolve one level deeper.
 * Failure travels up as an empty optional, with the reason in the shared message list, and the
 * substitute colour is left to the caller.
 */
#include "presentation/presentation_layout/color_resolution.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::layout {

using slides::Color;
using slides::ColorBase;
using slides::ColorTransform;
using slides::ColorValue;

namespace {

// Reference loops are stopped by the visited names; this bounds long chains of different names.
// Depth 31 still resolves, 32 doesn't.
constexpr int deepestColorReference = 31;

struct ResolvedWorkingColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

double clampedColorUnit(double value) {
    // std::clamp would hand a NaN back unchanged, so it is turned into 0 first.
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

// Expects six digits without a leading "#". Callers test this before LayoutColor::fromHex. The
// cast matters because isxdigit is undefined for negative char values.
bool isHexColorText(std::string_view text) {
    if (text.size() != 6) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// "50000" and "50%" are both 0.5.
std::optional<double> colorTransformFraction(const ColorTransform& transform) {
    // A transform of the same name from a foreign namespace gets no value here, so apply passes
    // over it with a message.
    if (transform.namespaceURI != slides::NS::drawingML && transform.namespaceURI != slides::NS::strictDrawingML) {
        return std::nullopt;
    }
    if (!transform.value) return std::nullopt;
    std::string_view text = *transform.value;
    // The emptiness test protects back(), which is undefined on an empty view.
    bool percent = !text.empty() && text.back() == '%';
    if (percent) text.remove_suffix(1);
    std::optional<double> number = slides::finiteDouble(text);
    if (!number) return std::nullopt;
    double value = percent ? *number / 100 : *number / 100'000;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// An angle in 60,000ths of a degree, in degrees; a percentage is no angle.
std::optional<double> colorTransformAngle(const ColorTransform& transform) {
    if (transform.namespaceURI != slides::NS::drawingML && transform.namespaceURI != slides::NS::strictDrawingML) {
        return std::nullopt;
    }
    if (!transform.value) return std::nullopt;
    std::optional<double> number = slides::finiteDouble(*transform.value);
    if (!number) return std::nullopt;
    // "5400000" gives 90 degrees.
    return *number / 60'000;
}

// Must stay in step with the branches of apply: a name listed here without a branch there would
// change nothing and leave no message.
bool isKnownColorTransform(std::string_view name) {
    static constexpr std::string_view known[] = {"alpha",  "alphaMod", "alphaOff", "tint",  "shade",
                                                 "hue",    "hueOff",   "hueMod",   "lum",   "lumMod",
                                                 "lumOff", "sat",      "satMod",   "satOff"};
    return std::find(std::begin(known), std::end(known), name) != std::end(known);
}

double srgbEncoded(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// 0.5 gives 127.5 and rounds to 128 / 255. The tiny addition lifts halves that floating-point
// error left just below .5.
double snappedColorChannel(double value) { return std::round(value * 255 + 0.000000001) / 255; }

// Holds references only, so it must not outlive the arguments of resolveLayoutColor.
struct LayoutColorChain {
    const std::map<std::string, std::string>& colorMap;
    const std::optional<Color>& placeholder;
    const std::map<std::string, Color>& themeColors;
    std::vector<std::string>& messages;

    std::optional<ResolvedWorkingColor> resolve(const Color& color, const std::set<std::string>& visited, int depth);
    std::optional<ResolvedWorkingColor> base(const ColorBase& base, const std::set<std::string>& visited, int depth);
    std::optional<ResolvedWorkingColor> scheme(const std::string& name, const std::set<std::string>& visited,
                                               int depth);
    // False (with a message) when the transform's value is out of range; `adjusted` is set by the
    // transforms whose result is snapped to whole 8-bit steps.
    bool apply(const ColorTransform& transform, ResolvedWorkingColor& color, bool& adjusted);
};

std::optional<ResolvedWorkingColor> LayoutColorChain::resolve(const Color& color, const std::set<std::string>& visited,
                                                              int depth) {
    if (depth > deepestColorReference) {
        messages.emplace_back("色参照が深すぎます。代替色を使います。");
        return std::nullopt;
    }
    if (const auto* rgb = std::get_if<Color::RGB>(&color.content))
        return base(ColorBase::sRGB(rgb->hex), visited, depth);
    if (const auto* theme = std::get_if<Color::Theme>(&color.content)) {
        return base(ColorBase::scheme(theme->name), visited, depth);
    }
    // The last alternative; std::get would throw if the variant held anything else.
    const auto& value = std::get<ColorValue>(color.content);
    std::optional<ResolvedWorkingColor> working = base(value.base, visited, depth);
    if (!working) return std::nullopt;
    bool adjusted = false;
    // Order matters. A lightness of 0.4 under lumMod 50% and then lumOff 50% goes to 0.2 and 0.7;
    // the other way round it goes to 0.9 and 0.45.
    for (const ColorTransform& transform : value.transforms) {
        if (!apply(transform, *working, adjusted)) return std::nullopt;
    }
    // Snapped once after the whole chain, so rounding doesn't build up between transforms. Alpha
    // is never snapped, and transforms of alpha alone leave the channels as they were.
    if (adjusted) {
        working->red = snappedColorChannel(working->red);
        working->green = snappedColorChannel(working->green);
        working->blue = snappedColorChannel(working->blue);
    }
    return working;
}

std::optional<ResolvedWorkingColor> LayoutColorChain::base(const ColorBase& base, const std::set<std::string>& visited,
                                                           int depth) {
    if (const auto* srgb = std::get_if<ColorBase::SRGB>(&base.content)) {
        if (!isHexColorText(srgb->hex)) {
            messages.emplace_back("不正な色指定に代替色を使います。");
            return std::nullopt;
        }
        LayoutColor color = LayoutColor::fromHex(srgb->hex, 1);
        return ResolvedWorkingColor{color.red, color.green, color.blue, 1};
    }
    // The local pointer hides the method of the same name, hence this->. Unlike the other bases, a
    // theme colour can bring an alpha below 1 with it.
    if (const auto* scheme = std::get_if<ColorBase::Scheme>(&base.content))
        return this->scheme(scheme->name, visited, depth);
    if (const auto* system = std::get_if<ColorBase::System>(&base.content)) {
        if (!system->fallback || !isHexColorText(*system->fallback)) {
            messages.emplace_back("システム色が未解決です。");
            return std::nullopt;
        }
        // Added although the colour resolves, so a message in the list doesn't by itself mean
        // failure.
        messages.emplace_back("システム色は保存済みfallbackで近似します。");
        LayoutColor color = LayoutColor::fromHex(*system->fallback, 1);
        return ResolvedWorkingColor{color.red, color.green, color.blue, 1};
    }
    if (const auto* sc = std::get_if<ColorBase::ScRGB>(&base.content)) {
        for (double component : {sc->red, sc->green, sc->blue}) {
            if (!std::isfinite(component) || component < 0 || component > 1) {
                messages.emplace_back("scRGB色が範囲外です。");
                return std::nullopt;
            }
        }
        // These components are linear light, so they are encoded before they join the other bases,
        // which are already sRGB.
        return ResolvedWorkingColor{srgbEncoded(sc->red), srgbEncoded(sc->green), srgbEncoded(sc->blue), 1};
    }
    if (const auto* hsl = std::get_if<ColorBase::HSL>(&base.content)) {
        // A hue of 360 is allowed: it becomes 6 sixths, which rgbFromHSL wraps to 0.
        bool usable = std::isfinite(hsl->hue) && std::isfinite(hsl->saturation) && std::isfinite(hsl->luminance) &&
                      hsl->hue >= 0 && hsl->hue <= 360 && hsl->saturation >= 0 && hsl->saturation <= 1 &&
                      hsl->luminance >= 0 && hsl->luminance <= 1;
        if (!usable) {
            messages.emplace_back("HSL色が範囲外です。");
            return std::nullopt;
        }
        RGBComponents rgb = rgbFromHSL(hsl->hue / 60, hsl->saturation, hsl->luminance);
        return ResolvedWorkingColor{rgb.red, rgb.green, rgb.blue, 1};
    }
    messages.emplace_back("この基本色の解決は未対応です。代替色を使います。");
    return std::nullopt;
}

std::optional<ResolvedWorkingColor> LayoutColorChain::scheme(const std::string& name,
                                                             const std::set<std::string>& visited, int depth) {
    auto mappedEntry = colorMap.find(name);
    // The map is applied once, and a name it lacks stands for itself. The visited set holds mapped
    // names, so two aliases of one theme colour count as the same.
    const std::string& mapped = mappedEntry != colorMap.end() ? mappedEntry->second : name;
    std::optional<ResolvedWorkingColor> result;
    // A theme colour that leads back to itself finds its name here on the second visit and stays
    // unresolved instead of recursing.
    if (visited.count(mapped) == 0) {
        const Color* target = nullptr;
        // This name stands for the colour handed in by the caller, not for a theme entry; without
        // one it is unresolved.
        if (mapped == "phClr") {
            if (placeholder) target = &*placeholder;
        } else if (auto entry = themeColors.find(mapped); entry != themeColors.end()) {
            target = &entry->second;
        }
        if (target) {
            // Copied so that the set holds only the names on the path down to this colour.
            std::set<std::string> deeper = visited;
            deeper.insert(mapped);
            result = resolve(*target, deeper, depth + 1);
        }
    }
    // Each level of a failed chain adds its own message, with the name as it was written rather
    // than as mapped.
    if (!result) messages.push_back("テーマ色 " + name + " は未解決です。代替色を使います。");
    return result;
}

// Two outcomes differ here: skip returns true and the colour goes on unchanged, while refuse
// returns false and resolve gives up the whole colour.
bool LayoutColorChain::apply(const ColorTransform& transform, ResolvedWorkingColor& color, bool& adjusted) {
    const std::string& name = transform.name;
    // What is not understood is passed over, and the colour stays what it was: a colour keeps
    // its base even under a transform of a later office version.
    auto skip = [&](std::string message) {
        messages.push_back(std::move(message));
        return true;
    };
    const bool angle = name == "hue" || name == "hueOff";
    if (!isKnownColorTransform(name)) return skip("色変換 " + name + " は未対応のため、変換前の色を使います。");
    // hueMod is a factor, so it is read as a fraction although it acts on the hue.
    std::optional<double> fraction = angle ? colorTransformAngle(transform) : colorTransformFraction(transform);
    if (!fraction) return skip("不正または未対応の色変換: " + name);
    const double v = *fraction;
    // Identities (a factor of 100 %, an offset of 0) change nothing, not even the 8-bit steps.
    if ((name.ends_with("Mod") && v == 1) || (name.ends_with("Off") && v == 0)) return true;
    auto refuse = [&](const char* message) {
        messages.emplace_back(message);
        return false;
    };
    // The HSL transforms change one component of the colour in HSL and convert back.
    auto inHSL = [&](auto change) {
        HSLComponents hsl = hslFromRGB(color.red, color.green, color.blue);
        change(hsl);
        // Brings the hue into 0 … 6 from either side; fmod keeps the sign, so -0.5 needs the added
        // 6 to become 5.5.
        hsl.hue = std::fmod(std::fmod(hsl.hue, 6) + 6, 6);
        hsl.saturation = clampedColorUnit(hsl.saturation);
        hsl.lightness = clampedColorUnit(hsl.lightness);
        RGBComponents rgb = rgbFromHSL(hsl.hue, hsl.saturation, hsl.lightness);
        color.red = rgb.red;
        color.green = rgb.green;
        color.blue = rgb.blue;
        adjusted = true;
    };
    if (name == "alpha") {
        if (v < 0 || v > 1) return refuse("透明度が範囲外です。");
        // alpha replaces, alphaMod multiplies and alphaOff adds: an alpha of 50% followed by an
        // alphaMod of 50% gives 0.25.
        color.alpha = v;
    } else if (name == "alphaMod") {
        if (v < 0) return refuse("透明度倍率が範囲外です。");
        color.alpha *= v;
    } else if (name == "alphaOff") {
        if (v < -1 || v > 1) return refuse("透明度加算が範囲外です。");
        color.alpha += v;
    } else if (name == "tint" || name == "shade") {
        if (v < 0 || v > 1) return refuse("色変換が範囲外です。");
        bool tint = name == "tint";
        // Works on the encoded channels directly. With v = 0.4 a channel of 0.2 becomes 0.68 as a
        // tint, moving towards white, and 0.08 as a shade.
        for (double* channel : {&color.red, &color.green, &color.blue}) {
            *channel = tint ? *channel * v + 1 - v : *channel * v;
        }
        adjusted = true;
    } else if (name == "hue") {
        // Degrees; the hue in sixths of a turn.
        if (v < 0 || v >= 360) return refuse("色相変換が範囲外です。");
        inHSL([&](HSLComponents& hsl) { hsl.hue = v / 60; });
    } else if (name == "hueOff") {
        inHSL([&](HSLComponents& hsl) { hsl.hue += v / 60; });
    } else if (name == "hueMod") {
        if (v < 0) return refuse("色相変換が範囲外です。");
        inHSL([&](HSLComponents& hsl) { hsl.hue *= v; });
    } else if (name == "lum") {
        if (v < 0 || v > 1) return refuse("明度・彩度変換が範囲外です。");
        inHSL([&](HSLComponents& hsl) { hsl.lightness = v; });
    } else if (name == "lumMod") {
        if (v < 0) return refuse("明度・彩度変換が範囲外です。");
        // Factors above 100% are accepted, and inHSL cuts the result at 1.
        inHSL([&](HSLComponents& hsl) { hsl.lightness *= v; });
    } else if (name == "lumOff") {
        inHSL([&](HSLComponents& hsl) { hsl.lightness += v; });
    } else if (name == "sat") {
        if (v < 0 || v > 1) return refuse("明度・彩度変換が範囲外です。");
        inHSL([&](HSLComponents& hsl) { hsl.saturation = v; });
    } else if (name == "satMod") {
        if (v < 0) return refuse("明度・彩度変換が範囲外です。");
        inHSL([&](HSLComponents& hsl) { hsl.saturation *= v; });
    } else if (name == "satOff") {
        inHSL([&](HSLComponents& hsl) { hsl.saturation += v; });
    }
    // Clamped after each transform, not at the end: an alpha of 0.8 plus 0.5 is cut to 1, so a
    // following alphaMod of 50% gives 0.5, not 0.65.
    color.red = clampedColorUnit(color.red);
    color.green = clampedColorUnit(color.green);
    color.blue = clampedColorUnit(color.blue);
    color.alpha = clampedColorUnit(color.alpha);
    return true;
}

}  // namespace

// Takes channels from 0 to 1 and gives the hue in sixths of a turn, from 0 to below 6.
HSLComponents hslFromRGB(double red, double green, double blue) {
    double maximum = std::max({red, green, blue});
    double minimum = std::min({red, green, blue});
    double lightness = (maximum + minimum) / 2;
    double d = maximum - minimum;
    // A grey has no hue, so 0 stands in. Leaving here also keeps the divisions by d, and the one
    // for the saturation, away from a zero divisor.
    if (!(d > 0)) return {0, 0, lightness};
    double hue;
    if (maximum == red) {
        hue = (green - blue) / d;
    } else if (maximum == green) {
        hue = (blue - red) / d + 2;
    } else {
        hue = (red - green) / d + 4;
    }
    // With red largest and blue above green the hue is negative: (1, 0, 0.5) gives -0.5, which
    // becomes 5.5.
    hue = std::fmod(hue + 6, 6);
    // For (1, 0.5, 0.5) the lightness is 0.75 and d is 0.5, so the saturation is 0.5 / 0.5 = 1.
    double saturation = d / (1 - std::abs(2 * lightness - 1));
    return {hue, saturation, lightness};
}

RGBComponents rgbFromHSL(double hue, double saturation, double lightness) {
    double h = std::fmod(hue + 6, 6);
    // Needed for a hue below -6, where fmod still leaves a negative remainder.
    if (h < 0) h += 6;
    // Chroma is the distance between the largest and smallest channel, x the middle channel above
    // the smallest, and m the smallest itself. Hue 2, saturation 1 and lightness 0.25 give 0.5, 0
    // and 0, which is the green (0, 0.5, 0).
    double chroma = (1 - std::abs(2 * lightness - 1)) * saturation;
    double x = chroma * (1 - std::abs(std::fmod(h, 2) - 1));
    double m = lightness - chroma / 2;
    RGBComponents rgb;
    if (h < 1) {
        rgb = {chroma, x, 0};
    } else if (h < 2) {
        rgb = {x, chroma, 0};
    } else if (h < 3) {
        rgb = {0, chroma, x};
    } else if (h < 4) {
        rgb = {0, x, chroma};
    } else if (h < 5) {
        rgb = {x, 0, chroma};
    } else {
        rgb = {chroma, 0, x};
    }
    return {rgb.red + m, rgb.green + m, rgb.blue + m};
}

// The caller supplies the visited names and the depth, so resolution can start partway down a
// chain. Messages are appended to the list, never cleared.
std::optional<LayoutColor> resolveLayoutColor(const Color& color, const std::set<std::string>& visited, int depth,
                                              std::vector<std::string>& messages,
                                              const std::map<std::string, std::string>& colorMap,
                                              const std::optional<Color>& placeholder,
                                              const std::map<std::string, Color>& themeColors) {
    // Aggregate initialisation goes by position, so these must follow the order of the fields in
    // LayoutColorChain.
    LayoutColorChain chain{colorMap, placeholder, themeColors, messages};
    std::optional<ResolvedWorkingColor> working = chain.resolve(color, visited, depth);
    if (!working) return std::nullopt;
    return LayoutColor{working->red, working->green, working->blue, working->alpha};
}

}  // namespace quillary::layout
