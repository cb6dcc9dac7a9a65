/*
 * Turns a slide's stroke into the stroke the layout draws. Width, dash, colour and arrowhead kinds
 * come from the stroke itself, while arrowhead sizes, cap and join are looked up in lineFormatting
 * by element id. The width is settled first because the dash lengths are scaled by it. A replaced
 * width and the presence of arrowheads are reported as notices, and the stroke is still returned.
 */
#include "presentation/presentation_layout/layout_builder.h"

#include <algorithm>
#include <cmath>

namespace quillary::layout {

using slides::Arrowhead;
using slides::StrokeDash;

namespace {

constexpr double widestStroke = 100'000;

// The preset dash patterns of DrawingML, in multiples of the line width.
std::vector<double> presetDashPattern(StrokeDash dash) {
    // Entries alternate between a drawn length and a gap, beginning with a drawn one. The empty
    // list for solid means an unbroken line.
    switch (dash) {
        case StrokeDash::solid: return {};
        case StrokeDash::dot: return {1, 3};
        case StrokeDash::dash: return {4, 3};
        case StrokeDash::lgDash: return {8, 3};
        case StrokeDash::dashDot: return {4, 3, 1, 3};
        case StrokeDash::lgDashDot: return {8, 3, 1, 3};
        case StrokeDash::lgDashDotDot: return {8, 3, 1, 3, 1, 3};
        case StrokeDash::sysDash: return {3, 1};
        case StrokeDash::sysDot: return {1, 1};
        case StrokeDash::sysDashDot: return {3, 1, 1, 1};
        case StrokeDash::sysDashDotDot: return {3, 1, 1, 1, 1, 1};
    }
    return {};
}

// A missing size compares unequal to both literals, so it gets the middle factor 3, as does an
// unknown token.
double lineEndSizeFactor(const std::optional<std::string>& size) {
    if (size == "sm") return 2;
    if (size == "lg") return 5;
    return 3;
}

LayoutLineEndKind lineEndKind(Arrowhead arrowhead) {
    switch (arrowhead) {
        case Arrowhead::none: return LayoutLineEndKind::none;
        case Arrowhead::triangle: return LayoutLineEndKind::triangle;
        case Arrowhead::stealth: return LayoutLineEndKind::stealth;
        case Arrowhead::diamond: return LayoutLineEndKind::diamond;
        case Arrowhead::oval: return LayoutLineEndKind::oval;
        case Arrowhead::arrow: return LayoutLineEndKind::arrow;
    }
    return LayoutLineEndKind::none;
}

// An empty result keeps "not stated or not recognised" apart from an explicit flat cap.
std::optional<LayoutLineCap> lineCap(const std::optional<std::string>& token) {
    if (token == "flat") return LayoutLineCap::flat;
    if (token == "rnd") return LayoutLineCap::round;
    if (token == "sq") return LayoutLineCap::square;
    return std::nullopt;
}

std::optional<LayoutLineJoin> lineJoin(const std::optional<std::string>& token) {
    if (token == "round") return LayoutLineJoin::round;
    if (token == "bevel") return LayoutLineJoin::bevel;
    if (token == "miter") return LayoutLineJoin::miter;
    return std::nullopt;
}

}  // namespace

LayoutLineEnd Builder::layoutLineEnd(Arrowhead arrowhead, const std::optional<std::string>& width,
                                     const std::optional<std::string>& length) {
    return LayoutLineEnd{lineEndKind(arrowhead), lineEndSizeFactor(width), lineEndSizeFactor(length)};
}

std::optional<LayoutStroke> Builder::layoutStroke(const std::optional<slides::Stroke>& stroke,
                                                  const std::string& elementID) {
    if (!stroke) return std::nullopt;
    double width = stroke->width;
    // The finite check is needed because NaN compares false with both bounds and would slip
    // through them. A width of 0 is accepted as it is.
    if (!std::isfinite(width) || width < 0 || width > widestStroke) {
        addNotice("layout.stroke", "線幅が不正または上限外のため1 ptを使います。", elementID);
        width = 1;
    }
    std::vector<double> dash = presetDashPattern(stroke->dash);
    // The floor keeps dash lengths above zero for a hairline: dot {1, 3} becomes {2, 6} at width 2
    // and {0.01, 0.03} at width 0. The stroke's own width is not raised.
    const double unit = std::max(width, 0.01);
    for (double& entry : dash) entry *= unit;

    auto entry = lineFormatting.find(elementID);
    const InheritedLineFormatting* formatting = entry != lineFormatting.end() ? &entry->second : nullptr;
    // One notice covers both ends, whichever of them carries an arrowhead.
    if (stroke->startArrow != Arrowhead::none || stroke->endArrow != Arrowhead::none) {
        addNotice("layout.arrow", "線端の形状を保持し、矢印の寸法と軸線の接合は線幅に基づいて近似します。", elementID);
    }
    LayoutColor color = resolveColor(stroke->color, elementID, LayoutColor::black());

    // Stands in for an element without an entry, so the lines below can read the fields without a
    // null check. It is static and const, so all calls share it.
    static const InheritedLineFormatting noFormatting;
    const InheritedLineFormatting& raw = formatting ? *formatting : noFormatting;
    // The two flags say only whether an end has an arrowhead; its kind and its size factors follow
    // in the decorations.
    LayoutStroke result(color, width, std::move(dash), stroke->startArrow != Arrowhead::none,
                        stroke->endArrow != Arrowhead::none);
    result.startDecoration = layoutLineEnd(stroke->startArrow, raw.startWidth, raw.startLength);
    result.endDecoration = layoutLineEnd(stroke->endArrow, raw.endWidth, raw.endLength);
    result.cap = lineCap(raw.cap);
    result.join = lineJoin(raw.join);
    return result;
}

}  // namespace quillary::layout
