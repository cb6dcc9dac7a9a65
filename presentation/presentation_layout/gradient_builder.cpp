#include "presentation/presentation_layout/layout_builder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "presentation/presentation_layout/inheritance_xml.h"
#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::layout {

namespace {

constexpr std::size_t largestGradientXML = 1'048'576;
constexpr std::size_t mostGradientStops = 256;

constexpr const char* unreadableGradientMessage =
    "グラデーションのtileRect・fillToRect情報を解析できません。平均色で代替します。";
constexpr const char* badTileMessage = "グラデーションのtileRect・fillToRectが不正です。平均色で代替します。";
constexpr const char* repeatedTileMessage = "グラデーションのtileRectによる繰り返しは未対応です。平均色で代替します。";
constexpr const char* unknownPathMessage = "グラデーションの経路の種類が未対応です。平均色で代替します。";
constexpr const char* turnedGradientMessage =
    "図形と独立した回転のグラデーションは、傾いた・縦横比の異なる枠では未対応です。平均色で代替します。";
constexpr const char* badGradientMessage = "グラデーションの角度・色位置・色数が不正または上限外です。";

// What the gradient's XML says about where it lies; only read when the XML names a rectangle.
struct GradientPlacement {
    std::optional<LayoutRelativeRect> tile;
    std::optional<LayoutRelativeRect> focus;
    const char* refusal = nullptr;  // the notice when it cannot be drawn
};

// A rectangle's l, t, r, b attributes (absent ones 0) as fractions; nothing when one is unreadable.
std::optional<LayoutRelativeRect> gradientRectangle(const InheritanceXML& element) {
    LayoutRelativeRect rect;
    for (auto [side, value] : {std::pair{"l", &rect.left}, {"t", &rect.top}, {"r", &rect.right}, {"b", &rect.bottom}}) {
        std::optional<std::string_view> written = element.attribute(side);
        if (!written) continue;
        std::optional<double> fraction = inheritanceFraction(*written);
        if (!fraction) return std::nullopt;
        *value = *fraction;
    }
    if (!rect.isValid()) return std::nullopt;
    return rect;
}

GradientPlacement gradientPlacement(const std::string& rawXML) {
    GradientPlacement placement;
    const bool namesTile = rawXML.find("tileRect") != std::string::npos;
    const bool namesFocus = rawXML.find("fillToRect") != std::string::npos;
    if (!namesTile && !namesFocus) return placement;
    if (rawXML.size() > largestGradientXML) {
        placement.refusal = unreadableGradientMessage;
        return placement;
    }
    std::shared_ptr<const InheritanceXML> root;
    try {
        root = InheritanceXML::parse(asBytes(rawXML), "gradient");
    } catch (const slides::SlideError&) {
        placement.refusal = unreadableGradientMessage;
        return placement;
    } catch (const LayoutError&) {
        // Nested too deeply: unreadable like any other bad XML; the slide goes on.
        placement.refusal = unreadableGradientMessage;
        return placement;
    }
    if (!root->inDrawingML()) {
        placement.refusal = unreadableGradientMessage;
        return placement;
    }
    if (const InheritanceXML* tile = root->child("tileRect")) {
        std::optional<LayoutRelativeRect> rect = gradientRectangle(*tile);
        if (!rect || !rect->hasArea()) {
            placement.refusal = badTileMessage;
            return placement;
        }
        // A tile inside the box repeats; one that covers it shows once.
        if (rect->left > 0 || rect->top > 0 || rect->right > 0 || rect->bottom > 0) {
            placement.refusal = repeatedTileMessage;
            return placement;
        }
        if (*rect != LayoutRelativeRect{}) placement.tile = rect;
    }
    const InheritanceXML* path = root->child("path");
    if (const InheritanceXML* focus = path ? path->child("fillToRect") : nullptr) {
        std::optional<LayoutRelativeRect> rect = gradientRectangle(*focus);
        if (!rect) {
            placement.refusal = badTileMessage;
            return placement;
        }
        placement.focus = rect;
    }
    return placement;
}

// The direction of a gradient fixed on the page, in the space of a box placed by `m`; nothing
// unless `m` keeps angles (turns, mirrors and one scale for both axes).
std::optional<double> pageFixedAngle(double angle, const LayoutTransform& m) {
    const double across = m.a * m.a + m.b * m.b;
    const double down = m.c * m.c + m.d * m.d;
    const double tolerance = 1e-9 * std::max(across, down);
    if (!(across > 0) || std::abs(across - down) > tolerance || std::abs(m.a * m.c + m.b * m.d) > tolerance) {
        return std::nullopt;
    }
    const double theta = angle * std::numbers::pi / 180;
    const double determinant = m.a * m.d - m.b * m.c;
    const double dx = std::cos(theta);
    const double dy = std::sin(theta);
    // The inverse of the linear part, up to the positive factor 1 / determinant.
    const double nx = (m.d * dx - m.c * dy) / determinant;
    const double ny = (-m.b * dx + m.a * dy) / determinant;
    if (!std::isfinite(nx) || !std::isfinite(ny)) return std::nullopt;
    return std::atan2(ny, nx) * 180 / std::numbers::pi;
}

std::optional<LayoutGradientPath> gradientPathKind(std::string_view name) {
    if (name == "circle") return LayoutGradientPath::circle;
    if (name == "rect") return LayoutGradientPath::rect;
    if (name == "shape") return LayoutGradientPath::shape;
    return std::nullopt;
}

}  // namespace

std::optional<LayoutGradient> Builder::layoutGradient(const std::optional<slides::Fill>& fill,
                                                      const std::optional<std::string>& elementID,
                                                      const LayoutTransform* placement) {
    if (!fill) return std::nullopt;
    const auto* gradient = std::get_if<slides::GradientFill>(&fill->content);
    if (!gradient) return std::nullopt;

    const GradientPlacement where = gradientPlacement(gradient->rawXML);
    if (where.refusal) {
        addNotice("layout.fill", where.refusal, elementID);
        return std::nullopt;
    }
    std::optional<LayoutGradientPath> path;
    if (gradient->path) {
        path = gradientPathKind(*gradient->path);
        if (!path) {
            addNotice("layout.fill", unknownPathMessage, elementID);
            return std::nullopt;
        }
    }
    double angle = gradient->angle.value_or(0);
    const bool scaled = gradient->scaled.value_or(false);
    // A box that is neither turned nor mirrored on the page fills alike whether the gradient turns
    // with its shape or not (saved SmartArt shapes write rotWithShape 0 throughout); in a turned
    // box a linear gradient keeps its direction on the page. A path gradient spreads from its
    // focus either way. The flip only mirrors repeated tiles, and a tile here never repeats.
    const bool upright = placement && placement->b == 0 && placement->c == 0 && placement->a > 0 && placement->d > 0;
    if (gradient->rotateWithShape == false && !path && !upright) {
        std::optional<double> fixed = placement && !scaled ? pageFixedAngle(angle, *placement) : std::nullopt;
        if (!fixed) {
            addNotice("layout.fill", turnedGradientMessage, elementID);
            return std::nullopt;
        }
        angle = *fixed;
    }
    const auto& stops = gradient->stops;
    bool usable = std::isfinite(angle) && !stops.empty() && stops.size() <= mostGradientStops &&
                  std::all_of(stops.begin(), stops.end(), [](const slides::GradientStop& stop) {
                      return std::isfinite(stop.position) && stop.position >= 0 && stop.position <= 1;
                  });
    if (!usable) {
        addNotice("layout.fill", badGradientMessage, elementID);
        return std::nullopt;
    }

    // By position; equal positions keep their stored order.
    std::vector<std::size_t> order(stops.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return stops[a].position < stops[b].position; });
    LayoutGradient result;
    result.stops.reserve(stops.size());
    for (std::size_t index : order) {
        const slides::GradientStop& stop = stops[index];
        result.stops.push_back({stop.position, resolveColor(stop.color, elementID, LayoutColor::black())});
    }
    result.angle = std::fmod(angle, 360.0);
    result.scaled = scaled;
    result.path = path;
    if (path) result.focus = where.focus.value_or(LayoutRelativeRect{0.5, 0.5, 0.5, 0.5});
    result.tile = where.tile;
    return result;
}

std::optional<LayoutColor> Builder::gradientStandIn(const slides::GradientFill& gradient,
                                                    const std::optional<std::string>& elementID) {
    // The ramp's mean over its length, in premultiplied alpha; stops that cannot be placed count
    // alike.
    struct Placed {
        double position;
        LayoutColor color;
    };
    std::vector<Placed> placed;
    bool positioned = true;
    for (const slides::GradientStop& stop : gradient.stops) {
        if (placed.size() == mostGradientStops) break;
        positioned = positioned && std::isfinite(stop.position);
        placed.push_back({std::clamp(std::isfinite(stop.position) ? stop.position : 0.0, 0.0, 1.0),
                          resolveColor(stop.color, elementID, LayoutColor::black())});
    }
    if (placed.empty()) return std::nullopt;
    std::vector<double> weights(placed.size(), 1.0 / double(placed.size()));
    if (positioned && placed.size() > 1) {
        std::stable_sort(placed.begin(), placed.end(),
                         [](const Placed& a, const Placed& b) { return a.position < b.position; });
        // Before the first stop and after the last their colours hold; between two, the mean of both.
        weights.assign(placed.size(), 0);
        weights.front() += placed.front().position;
        weights.back() += 1 - placed.back().position;
        for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
            const double span = placed[i + 1].position - placed[i].position;
            weights[i] += span / 2;
            weights[i + 1] += span / 2;
        }
    }
    double red = 0, green = 0, blue = 0, alpha = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const LayoutColor& c = placed[i].color;
        alpha += weights[i] * c.alpha;
        red += weights[i] * c.alpha * c.red;
        green += weights[i] * c.alpha * c.green;
        blue += weights[i] * c.alpha * c.blue;
    }
    if (!(alpha > 0)) return LayoutColor{0, 0, 0, 0};
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return LayoutColor{unit(red / alpha), unit(green / alpha), unit(blue / alpha), unit(alpha)};
}

}  // namespace quillary::layout
