/*
 * Reduces a colour to plain red, green, blue and alpha by following scheme names through the
 * colour map, the theme and the placeholder colour. Resolver calls itself for each name it
 * follows, passing down a depth and the names already used, so reference loops end. Transforms are
 * applied on the way back, those of the innermost colour first. Failures travel as values, and the
 * public entry point turns one into a diagnostic in place of a colour.
 */
#include "presentation/slide_core/model/color_resolver.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <variant>

#include "base/json_fields.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::slides {

namespace {

// Carries the text that later becomes the diagnostic's message.
struct Failure {
    std::string message;
};

using Outcome = std::variant<ResolvedColor, Failure>;

// Holds references to the caller's maps and placeholder, so an instance must not outlive the call
// that supplied them.
class Resolver {
public:
    Resolver(const std::map<std::string, Color>& themeColors, const std::map<std::string, std::string>& colorMap,
             const std::optional<Color>& placeholderColor)
        : themeColors_(themeColors), colorMap_(colorMap), placeholderColor_(placeholderColor) {}

    // `visited` holds the scheme names of the chain that led here.
    Outcome resolve(const Color& color, int depth, const std::set<std::string>& visited) const {
        // Depth counts scheme names followed, since only resolveScheme raises it. A chain of
        // exactly maxDepth names is still accepted.
        if (depth > ColorResolver::maxDepth) return Failure{"色参照が深すぎます"};
        if (const auto* rgb = std::get_if<Color::RGB>(&color.content)) return parseHex(rgb->hex);
        if (const auto* theme = std::get_if<Color::Theme>(&color.content))
            return resolveScheme(theme->name, depth, visited);

        const ColorValue& value = std::get<ColorValue>(color.content);
        Outcome base;
        if (const auto* srgb = std::get_if<ColorBase::SRGB>(&value.base.content)) {
            base = parseHex(srgb->hex);
        } else if (const auto* scheme = std::get_if<ColorBase::Scheme>(&value.base.content)) {
            base = resolveScheme(scheme->name, depth, visited);
        } else if (std::holds_alternative<ColorBase::System>(value.base.content)) {
            return Failure{"システム色はOS側で解決が必要です。fallbackは原本値として保持します"};
        } else {
            return Failure{"この基本色の解決は未対応です"};
        }
        // A failed base is returned before its transforms are looked at, so the message tells of
        // the first cause.
        if (std::holds_alternative<Failure>(base)) return base;
        // Transforms add up across references: a theme colour with alpha 50%, used through a
        // scheme base with alphaMod 50%, ends at alpha 0.25.
        return applyTransforms(std::get<ResolvedColor>(base), value.transforms);
    }

private:
    static Outcome parseHex(std::string_view text) {
        // Exactly six digits are taken, without a leading "#", so the value fits in 24 bits and
        // cannot overflow.
        if (text.size() != 6) return Failure{"不正なsRGB色"};
        unsigned value = 0;
        for (char c : text) {
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return Failure{"不正なsRGB色"};
            }
            value = value * 16 + digit;
        }
        // "FF8000" gives red 1, green 128/255 (about 0.502) and blue 0, fully opaque.
        return ResolvedColor{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0, 1};
    }

    Outcome resolveScheme(const std::string& written, int depth, const std::set<std::string>& visited) const {
        std::string name = written;
        // The map is applied once per reference, and the result is not looked up in it again. A
        // name without an entry is used as written.
        if (auto mapped = colorMap_.find(name); mapped != colorMap_.end()) name = mapped->second;
        // The test follows the mapping, so two aliases of one theme colour count as the same name
        // and a loop through either is found.
        if (visited.count(name) > 0) return Failure{"循環したテーマ色参照"};
        const Color* target = nullptr;
        // This name is answered by the placeholder colour alone, even if the theme has an entry
        // for it. A placeholder colour that itself refers to "phClr" fails as a loop, because the
        // name is already in the chain.
        if (name == "phClr") {
            if (placeholderColor_) target = &*placeholderColor_;
        } else if (auto found = themeColors_.find(name); found != themeColors_.end()) {
            target = &found->second;
        }
        if (!target) return Failure{"未解決のテーマ色: " + name};
        std::set<std::string> chain = visited;
        chain.insert(name);
        return resolve(*target, depth + 1, chain);
    }

    static Outcome applyTransforms(ResolvedColor color, const std::vector<ColorTransform>& transforms) {
        for (const ColorTransform& transform : transforms) {
            const bool drawingML =
                transform.namespaceURI == NS::drawingML || transform.namespaceURI == NS::strictDrawingML;
            const bool known =
                transform.name == "alpha" || transform.name == "alphaMod" || transform.name == "alphaOff";
            // One transform outside the alpha family, or one without a value, fails the whole
            // colour; the transforms before it are not kept as a partial result.
            if (!drawingML || !transform.value || !known) return Failure{"未対応または不正な色変換: " + transform.name};

            std::string_view text = *transform.value;
            const bool percent = !text.empty() && text.back() == '%';
            if (percent) text.remove_suffix(1);
            std::optional<double> number = json::parseNumber(text);
            if (!number) return Failure{"色変換が範囲外です"};
            // Both notations give the same fraction: "50%" and "50000" each become 0.5.
            const double x = *number / (percent ? 100.0 : 100'000.0);
            if (!std::isfinite(x)) return Failure{"色変換が範囲外です"};

            double alpha = color.alpha;
            if (transform.name == "alpha") {
                if (x < 0 || x > 1) return Failure{"色変換が範囲外です"};
                alpha = x;
            } else if (transform.name == "alphaMod") {
                if (x < 0) return Failure{"色変換が範囲外です"};
                alpha = alpha * x;
            } else {
                if (x < -1 || x > 1) return Failure{"色変換が範囲外です"};
                alpha = alpha + x;
            }
            // Clamping after each step makes the order matter. From alpha 0.5, alphaOff 100% gives
            // 1.5, held to 1, and a following alphaMod 50% gives 0.5 where an unclamped sum would
            // give 0.75. It also allows alphaMod to have no upper limit.
            color.alpha = std::clamp(alpha, 0.0, 1.0);
        }
        return color;
    }

    const std::map<std::string, Color>& themeColors_;
    const std::map<std::string, std::string>& colorMap_;
    const std::optional<Color>& placeholderColor_;
};

// The resolver is not told where the colour was used, so the location can only say that it
// concerns a colour.
SlideDiagnostic unresolved(std::string message) {
    SlideDiagnostic diagnostic;
    diagnostic.code = DiagnosticCode("colorUnresolved");
    diagnostic.feature = FeatureID("PNT-002");
    diagnostic.severity = DiagnosticSeverity::warning;
    diagnostic.stage = DiagnosticStage::read;
    diagnostic.action = DiagnosticAction::unresolved;
    diagnostic.location = DiagnosticLocation{"", "color", std::nullopt, std::nullopt};
    diagnostic.count = 1;
    diagnostic.message = std::move(message);
    return diagnostic;
}

}  // namespace

ColorResolution ColorResolver::resolve(const Color& color, const std::map<std::string, Color>& themeColors,
                                       const std::map<std::string, std::string>& colorMap,
                                       const std::optional<Color>& placeholderColor) {
    // The colour itself stands at depth 0 with no names used yet. The result then holds either a
    // colour or one diagnostic, never both.
    Outcome outcome = Resolver(themeColors, colorMap, placeholderColor).resolve(color, 0, {});
    ColorResolution resolution;
    if (auto* failure = std::get_if<Failure>(&outcome)) {
        resolution.diagnostics.push_back(unresolved(std::move(failure->message)));
    } else {
        resolution.color = std::get<ResolvedColor>(outcome);
    }
    return resolution;
}

}  // namespace quillary::slides

namespace quillary::json {

using slides::ColorResolution;
using slides::ResolvedColor;

constexpr auto resolvedColorFields =
    fields(field::required("red", &ResolvedColor::red), field::required("green", &ResolvedColor::green),
           field::required("blue", &ResolvedColor::blue), field::required("alpha", &ResolvedColor::alpha));
QUILLARY_JSON_FIELD_CODEC(ResolvedColor, resolvedColorFields)

constexpr auto colorResolutionFields = fields(field::optional("color", &ColorResolution::color),
                                              field::required("diagnostics", &ColorResolution::diagnostics));
// A missing "color" key stands for an unresolved colour, while the diagnostics list is required
// even when empty.
QUILLARY_JSON_FIELD_CODEC(ColorResolution, colorResolutionFields)

}  // namespace quillary::json
