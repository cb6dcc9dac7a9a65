/*
 * Strokes a layout path, with its dashes, caps, joins and line-end decorations, into a graphics
 * context and returns the notices about approximations it made. The path is first split into
 * subpaths, each with a shaft already prepared for stroking and an optional start and end point
 * for a head. An opaque stroke paints these one after another; a translucent one with heads
 * collects them and paints them opaque inside one group that gets the alpha at the end. The heads
 * are sized from the stroke width, so they scale with the line.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "presentation/presentation_model/line_stroke_geometry.h"
#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/render_color.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

namespace {

// Reported when a translucent stroke with heads also has a dashed subpath whose closedDashStatus
// is not none, because that subpath is painted apart from the group and can overlap it.
constexpr const char* compoundDashNotice =
    "透明な線と線端を含む複合パスの未確定な閉じた破線は別々に描画するため、重なりの透明度に差が出る場合があります。";
constexpr const char* curveTrimNotice = "曲線の線端に接する軸線の短縮は、32区間の弦長とBezier分割で近似します。";
constexpr const char* openArrowNotice =
    "開いた矢印の先端と丸い翼端を描きます。翼の長さはPowerPoint比較に基づく近似です。";

// An absent cap equals neither value in the comparisons, so it falls through to butt, as does any
// other cap.
LineCap lineCap(const std::optional<LayoutLineCap>& cap) {
    if (cap == LayoutLineCap::round) return LineCap::round;
    if (cap == LayoutLineCap::square) return LineCap::square;
    return LineCap::butt;
}

// Absent joins end up as miter, in the same way that absent caps end up as butt.
LineJoin lineJoin(const std::optional<LayoutLineJoin>& join) {
    if (join == LayoutLineJoin::round) return LineJoin::round;
    if (join == LayoutLineJoin::bevel) return LineJoin::bevel;
    return LineJoin::miter;
}

// The head of one line end, built along +x with its tip at the origin, then turned to point from
// `toward` to the end point and moved there.
void drawHead(GraphicsContext& context, const LayoutLineEnd& decoration, const LineStrokeGeometry::Endpoint& end,
              double strokeWidth, const GraphicsColor& color) {
    if (decoration.kind == LayoutLineEndKind::none) return;
    // If `toward` coincides with the end point, both differences are 0 and atan2 gives 0, so the
    // head points along +x instead of failing.
    double angle = std::atan2(end.point.y - end.toward.y, end.point.x - end.toward.x);
    double cosine = std::cos(angle);
    double sine = std::sin(angle);
    // The saver undoes the concatenated transform on each way out, including the early returns
    // below, so the next head starts from the caller's coordinates.
    GraphicsStateSaver saver(context);
    // For an end at (10, 20) reached from (10, 0) the angle is 90°, and the local point (-L, 0)
    // lands on (10, 20 - L), back along the line. A transform the context refuses means no head is
    // drawn.
    if (!context.concatenate({cosine, sine, -sine, cosine, end.point.x, end.point.y})) return;

    // decoration.length and width are multiples of the stroke width, and H is half the head's
    // breadth: a stroke 2 wide with both factors 3 gives L = 6 and H = 3.
    double L = strokeWidth * decoration.length;
    double H = strokeWidth * decoration.width / 2;
    GraphicsPath head;
    switch (decoration.kind) {
        case LayoutLineEndKind::none: return;
        case LayoutLineEndKind::triangle:
            head.moveTo({0, 0});
            head.lineTo({-L, -H});
            head.lineTo({-L, H});
            head.close();
            break;
        case LayoutLineEndKind::stealth:
            head.moveTo({0, 0});
            head.lineTo({-L, -H});
            // The back edge is notched forward to 0.6 of the length, which sets this shape apart
            // from the triangle.
            head.lineTo({-0.6 * L, 0});
            head.lineTo({-L, H});
            head.close();
            break;
        // Diamond and oval are centred on the end point, so half of their length reaches past it,
        // while the triangle's tip stops exactly there.
        case LayoutLineEndKind::diamond:
            head.moveTo({L / 2, 0});
            head.lineTo({0, -H});
            head.lineTo({-L / 2, 0});
            head.lineTo({0, H});
            head.close();
            break;
        case LayoutLineEndKind::oval: head.addEllipse({-L / 2, -H, L, 2 * H}); break;
        // The open arrow is stroked, not filled, so it returns before the fill below. Its vertex
        // sits setBack behind the end point and the wings run headLength further back, since a
        // mitred stroke reaches beyond its own vertex.
        case LayoutLineEndKind::arrow: {
            auto metrics =
                LineStrokeGeometry::arrowheadMetrics(decoration.kind, decoration.width, decoration.length, strokeWidth);
            double k = metrics.headLength;
            double b = metrics.setBack;
            GraphicsPath wings;
            wings.moveTo({-(b + k), -H});
            wings.lineTo({-b, 0});
            wings.lineTo({-(b + k), H});
            StrokeStyle style;
            style.width = strokeWidth;
            style.cap = LineCap::round;
            style.join = LineJoin::miter;
            style.miterLimit = 10;
            context.stroke(wings, style, color);
            return;
        }
    }
    context.fill(head, color);
}

}  // namespace

std::vector<std::string> SlideRenderer::strokePath(const LayoutStroke& stroke, std::span<const LayoutPathCommand> path,
                                                   GraphicsContext& context, bool openLine,
                                                   const std::optional<LayoutTransform>& deviceTransform) {
    const double width = stroke.width;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // widths; infinity needs the second test.
    if (!(width > 0) || !std::isfinite(width)) return {};
    GraphicsStateSaver saver(context);

    const GraphicsColor color = srgbColor(stroke.color);
    StrokeStyle style;
    style.width = width;
    style.cap = lineCap(stroke.cap);
    style.join = lineJoin(stroke.join);
    style.miterLimit = 10;
    style.dashes = stroke.capAdjustedDash();

    LayoutTransform output;
    if (deviceTransform) {
        output = *deviceTransform;
    } else {
        // Without a given device transform the context's current one is used. Its translation is
        // dropped, leaving scale, rotation and skew.
        output = layoutTransform(context.transform());
        output.tx = 0;
        output.ty = 0;
    }
    const auto subpaths = LineStrokeGeometry::subpaths(path, stroke, openLine, output);
    const LayoutLineEnd startDecoration = stroke.effectiveStartDecoration();
    const LayoutLineEnd endDecoration = stroke.effectiveEndDecoration();

    // A translucent stroke with heads: shafts and heads go opaque into one group painted once at
    // the stroke's alpha, so every covered point is covered once, as by the union of outlines.
    const bool compound =
        color.alpha < 1 && std::any_of(subpaths.begin(), subpaths.end(), [&](const LineStrokeGeometry::Subpath& s) {
            return (s.start && startDecoration.kind != LayoutLineEndKind::none) ||
                   (s.end && endDecoration.kind != LayoutLineEndKind::none);
        });
    GraphicsColor opaque = color;
    opaque.alpha = 1;

    // Several subpaths can raise the same notice; the set keeps one of each, and the result comes
    // back in string order, not drawing order.
    std::set<std::string> notices;
    std::vector<const LineStrokeGeometry::Subpath*> grouped;
    // The dash phase differs between subpaths, so each piece strokes with its own copy of the
    // style. Heads follow the shaft and cover its end.
    auto drawPiece = [&](const LineStrokeGeometry::Subpath& subpath, const GraphicsColor& pieceColor) {
        StrokeStyle pieceStyle = style;
        pieceStyle.dashPhase = subpath.dashPhase;
        context.stroke(graphicsPath(subpath.shaft), pieceStyle, pieceColor);
        if (subpath.start) drawHead(context, startDecoration, *subpath.start, width, pieceColor);
        if (subpath.end) drawHead(context, endDecoration, *subpath.end, width, pieceColor);
    };

    for (const auto& subpath : subpaths) {
        if (auto text = LineStrokeGeometry::notice(subpath.closedDashStatus)) notices.emplace(*text);
        if (!compound) {
            drawPiece(subpath, color);
        } else if (subpath.dashPhase == 0 && !stroke.dash.empty() && !subpath.start && !subpath.end) {
            // Stays outside the group, drawn at the stroke's own alpha.
            context.stroke(graphicsPath(subpath.shaft), style, color);
            if (subpath.closedDashStatus != LineStrokeGeometry::ClosedDashStatus::none) {
                notices.emplace(compoundDashNotice);
            }
        } else {
            grouped.push_back(&subpath);
        }
        if (subpath.approximatedCurveTrim) notices.emplace(curveTrimNotice);
    }
    if (!grouped.empty()) {
        // At alpha 0.5, a shaft and head painted separately would reach 0.75 where they overlap.
        // Painted opaque here and faded once by endGroup, the overlap stays at 0.5.
        context.beginGroup();
        for (const auto* subpath : grouped) drawPiece(*subpath, opaque);
        context.endGroup(color.alpha);
    }
    // Depends on the decorations alone, so it is added after the loop and not per subpath.
    if (openLine &&
        (startDecoration.kind == LayoutLineEndKind::arrow || endDecoration.kind == LayoutLineEndKind::arrow)) {
        notices.emplace(openArrowNotice);
    }
    return {notices.begin(), notices.end()};
}

}  // namespace quillary::layout
