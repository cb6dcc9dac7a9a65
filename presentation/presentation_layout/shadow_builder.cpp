/*
 * Reduces an element's effects to at most one drawable outer shadow. A direct effect list is used
 * as it stands; otherwise a reference is looked up in the active theme's effect styles and may
 * bring a placeholder colour. The effects are then walked in order, and the first shadow that
 * passes the range checks is resolved to a colour and an offset. What is skipped or approximated
 * is reported through addNotice, so layout goes on without the shadow instead of failing.
 */
#include "presentation/presentation_layout/layout_builder.h"

#include <cmath>
#include <numbers>

#include "presentation/presentation_layout/color_resolution.h"
#include "presentation/slide_core/model/color_resolver.h"

namespace quillary::layout {

using slides::VisualEffect;

namespace {

// These limits are inclusive: a distance of exactly 100,000 passes.
constexpr double farthestShadow = 100'000;
constexpr double widestShadowBlur = 1'000;
constexpr double largestShadowOffset = 1'000'000;

constexpr const char* unresolvedEffectReference = "テーマ効果の参照が未解決です。";

}  // namespace

std::optional<LayoutShadow> Builder::layoutShadow(const std::optional<slides::ElementEffects>& effects,
                                                  const LayoutTransform& transform, const std::string& elementID) {
    if (!effects) return std::nullopt;
    std::vector<VisualEffect> list;
    std::optional<slides::Color> placeholder;
    if (effects->direct) {
        // Even an empty direct list hides the reference, which is how an element switches off its
        // theme effect.
        list = *effects->direct;
    } else if (effects->reference) {
        const slides::StyleReference& reference = *effects->reference;
        placeholder = reference.color;
        if (!reference.index) {
            addNotice("layout.effects", unresolvedEffectReference, elementID);
        } else if (*reference.index != 0) {
            // Indexes count from 1 and 0 means no effect, without a notice. With three styles, 3
            // picks entry [2] and 4 is reported as unresolved.
            const std::int64_t index = *reference.index;
            const auto* styles = activeTheme && activeTheme->effectStyles ? &*activeTheme->effectStyles : nullptr;
            if (index >= 1 && styles && static_cast<std::uint64_t>(index) <= styles->size()) {
                const slides::ElementEffects& style = (*styles)[static_cast<std::size_t>(index - 1)];
                // A style without a direct list yields no shadow and no notice; a reference inside
                // it is not followed.
                if (style.direct) list = *style.direct;
            } else {
                addNotice("layout.effects", unresolvedEffectReference, elementID);
            }
        }
    }

    std::optional<LayoutShadow> taken;
    for (const VisualEffect& effect : list) {
        if (std::holds_alternative<VisualEffect::Unsupported>(effect.content)) {
            addNotice("layout.effects", "外側の影以外の効果は未対応です。", elementID);
            continue;
        }
        // Set only at the end of a full pass, so a rejected shadow does not block a later valid
        // one.
        if (taken) {
            addNotice("layout.effects", "複数の影は最初の外側の影で近似します。", elementID);
            continue;
        }
        const slides::OuterShadow& shadow = std::get<slides::OuterShadow>(effect.content);
        const double distance = shadow.distance.value_or(0);
        const double blur = shadow.blurRadius.value_or(0);
        const double direction = shadow.direction.value_or(0);
        // NaN would slip through the comparisons, hence the isfinite tests. Direction needs no
        // range because sine and cosine repeat.
        if (!std::isfinite(distance) || !std::isfinite(blur) || !std::isfinite(direction) || distance < 0 ||
            distance > farthestShadow || blur < 0 || blur > widestShadowBlur) {
            addNotice("layout.effects", "影の距離・方向・ぼかしが不正です。", elementID);
            continue;
        }
        if ((shadow.scaleX && *shadow.scaleX != 1) || (shadow.scaleY && *shadow.scaleY != 1) ||
            (shadow.skewX && *shadow.skewX != 0) || (shadow.skewY && *shadow.skewY != 0)) {
            addNotice("layout.shadowApproximation", "影の拡大・傾斜は未対応です。通常の外側の影で近似します。",
                      elementID);
        }

        slides::Color written = shadow.color ? *shadow.color : slides::Color::rgb("000000");
        std::map<std::string, slides::Color> theme = themeColors();
        LayoutColor color = LayoutColor::black();
        // The shared resolver goes first; the layout's own is asked only when that gives no
        // colour, and black remains if both fail.
        slides::ColorResolution shared = slides::ColorResolver::resolve(written, theme, colorMap, placeholder);
        if (shared.color) {
            color = LayoutColor{shared.color->red, shared.color->green, shared.color->blue, shared.color->alpha};
        } else {
            std::vector<std::string> messages;
            std::optional<LayoutColor> own = resolveLayoutColor(written, {}, 0, messages, colorMap, placeholder, theme);
            for (std::string& message : messages) addNotice("layout.effects", std::move(message), elementID);
            if (own) color = *own;
        }

        const double theta = direction * std::numbers::pi / 180;
        double x = distance * std::cos(theta);
        double y = distance * std::sin(theta);
        // Anything but an explicit false turns the offset with the shape. For distance 10 and
        // direction 90 the offset is about (0, 10); a quarter turn with a=0, b=1, c=-1, d=0 makes
        // it (-10, 0).
        if (shadow.rotateWithShape != false) {
            const double turnedX = x * transform.a + y * transform.c;
            const double turnedY = x * transform.b + y * transform.d;
            x = turnedX;
            y = turnedY;
        }
        // Checked again because the transform can enlarge the offset: 100,000 scaled by 20 exceeds
        // the limit.
        if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > largestShadowOffset ||
            std::abs(y) > largestShadowOffset) {
            addNotice("layout.effects", "変換後の影の距離が不正または上限外です。", elementID);
            continue;
        }
        // The renderer blurs with cairo, which approximates the office blur.
        addNotice("layout.shadowApproximation", "外側の影のぼかしはcairoで近似します。", elementID);
        taken = LayoutShadow{x, y, blur, color};
    }
    return taken;
}

}  // namespace quillary::layout
