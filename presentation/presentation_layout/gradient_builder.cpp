#include "presentation/presentation_layout/layout_builder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "presentation/presentation_layout/inheritance_xml.h"
#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::layout {

namespace {

constexpr std::size_t largestGradientXML = 1'048'576;
constexpr std::size_t mostGradientStops = 256;

constexpr const char* unreadableTileMessage = "グラデーションのtileRect情報を解析できません。";
constexpr const char* movedTileMessage = "グラデーションのtileRectによる配置調整は未対応です。";
constexpr const char* unsupportedGradientMessage =
    "経路・反復・図形と独立した回転のグラデーションは未対応です。背景は白、要素は透明で代替します。";
constexpr const char* badGradientMessage = "グラデーションの角度・色位置・色数が不正または上限外です。";

enum class GradientTileCheck { usable, unreadable, moved };

// A tile rectangle that moves the gradient cannot be drawn; absent or zero offsets can.
GradientTileCheck checkGradientTile(const std::string& rawXML) {
    if (rawXML.find("tileRect") == std::string::npos) return GradientTileCheck::usable;
    if (rawXML.size() > largestGradientXML) return GradientTileCheck::unreadable;
    std::shared_ptr<const InheritanceXML> root;
    try {
        root = InheritanceXML::parse(asBytes(rawXML), "gradient");
    } catch (const slides::SlideError&) {
        return GradientTileCheck::unreadable;
    } catch (const LayoutError&) {
        // Nested too deeply: unreadable like any other bad XML; the slide goes on.
        return GradientTileCheck::unreadable;
    }
    if (!root->inDrawingML()) return GradientTileCheck::unreadable;
    const InheritanceXML* tile = root->child("tileRect");
    if (!tile) return GradientTileCheck::usable;
    for (const char* side : {"l", "t", "r", "b"}) {
        std::optional<std::string_view> value = tile->attribute(side);
        if (!value) continue;
        std::string_view text = *value;
        if (!text.empty() && text.back() == '%') text.remove_suffix(1);
        std::optional<double> number = inheritanceNumber(text);
        if (!number || !std::isfinite(*number) || *number != 0) return GradientTileCheck::moved;
    }
    return GradientTileCheck::usable;
}

}  // namespace

std::optional<LayoutGradient> Builder::layoutGradient(const std::optional<slides::Fill>& fill,
                                                      const std::optional<std::string>& elementID,
                                                      const LayoutTransform* placement) {
    if (!fill) return std::nullopt;
    const auto* gradient = std::get_if<slides::GradientFill>(&fill->content);
    if (!gradient) return std::nullopt;

    switch (checkGradientTile(gradient->rawXML)) {
        case GradientTileCheck::usable: break;
        case GradientTileCheck::unreadable:
            addNotice("layout.fill", unreadableTileMessage, elementID);
            return std::nullopt;
        case GradientTileCheck::moved: addNotice("layout.fill", movedTileMessage, elementID); return std::nullopt;
    }
    // A box that is neither turned nor mirrored on the page fills alike whether the gradient turns
    // with its shape or not (saved SmartArt shapes write rotWithShape 0 throughout).
    const bool upright = placement && placement->b == 0 && placement->c == 0 && placement->a > 0 && placement->d > 0;
    if (gradient->path || (gradient->flip && *gradient->flip != "none") ||
        (gradient->rotateWithShape == false && !upright)) {
        addNotice("layout.fill", unsupportedGradientMessage, elementID);
        return std::nullopt;
    }
    double angle = gradient->angle.value_or(0);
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
    result.scaled = gradient->scaled.value_or(false);
    return result;
}

}  // namespace quillary::layout
