/*
 * Draws a chart into a node's box. drawChart clips to the box, gets the plot rectangle and label
 * positions from chartFrame, and paints title, axes, marks and legend in that order, so later
 * parts lie over earlier ones. Pies take a shorter path without axes. Bars and lines are cut to
 * just beyond the plot before they reach cairo, which keeps values far off the axis from producing
 * huge coordinates.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/text_line.h"
#include "presentation/presentation_model/notice_number.h"
#include "presentation/presentation_rendering/chart_frame.h"
#include "presentation/presentation_rendering/render_color.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

namespace {

// The measurer in drawChart and drawLabel must share this size and language, or labels would be
// placed for widths they do not have.
constexpr double textSize = 10;
constexpr const char* textLanguage = "ja";
constexpr double axisWidth = 0.7;
constexpr double seriesLineWidth = 2;
constexpr double markerDiameter = 4;
// Where a wedge's label sits, as a share of the radius from the centre.
constexpr double pieLabelDistance = 0.68;
constexpr double barGroupShare = 0.75;
constexpr double barGroupInset = 0.125;
constexpr double legendItemMinimumWidth = 75;

const std::array<LayoutColor, 6>& piePalette() {
    static const std::array<LayoutColor, 6> palette{
        LayoutColor::fromHex("2364AA", 1), LayoutColor::fromHex("24A19C", 1), LayoutColor::fromHex("E8AA42", 1),
        LayoutColor::fromHex("7952B3", 1), LayoutColor::fromHex("D65A5A", 1), LayoutColor::fromHex("748DA6", 1),
    };
    return palette;
}

// The palette entry of a point index; negative indices wrap the same way.
const LayoutColor& pieColor(std::int64_t index) {
    // The C++ remainder keeps the sign of the dividend: -1 % 6 is -1, and adding 6 before the
    // second remainder gives the valid index 5.
    return piePalette()[static_cast<std::size_t>(((index % 6) + 6) % 6)];
}

void drawLabel(GraphicsContext& context, const ChartLabel& label) {
    TextLine line(label.text, {textSize, textLanguage});
    double x = label.centred ? label.anchor.x - line.width() / 2 : label.anchor.x;
    line.draw(context, {x, label.anchor.y}, srgbColor(LayoutColor::black()));
}

GraphicsRect outset(const GraphicsRect& rect, double by) {
    return {rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by};
}

// Marks far outside the plot are cut to a little beyond it before cairo sees them: the clip hides
// them anyway, and cairo's fixed-point coordinates would wrap around far away.
std::optional<GraphicsRect> intersection(double x0, double y0, double x1, double y1, const GraphicsRect& bounds) {
    // The corners may come in either order, since a bar can run left or down from its baseline.
    double left = std::max(std::min(x0, x1), bounds.x);
    double right = std::min(std::max(x0, x1), bounds.maxX());
    double top = std::max(std::min(y0, y1), bounds.y);
    double bottom = std::min(std::max(y0, y1), bounds.maxY());
    // A bar without extent, such as the value 0 on a zero baseline, also ends here and is not
    // filled.
    if (!(right > left) || !(bottom > top)) return std::nullopt;
    return GraphicsRect{left, top, right - left, bottom - top};
}

// The part of the segment inside `bounds` (Liang–Barsky), its ends exactly a and b where they lie inside.
std::optional<std::pair<GraphicsPoint, GraphicsPoint>> clippedSegment(GraphicsPoint a, GraphicsPoint b,
                                                                      const GraphicsRect& bounds) {
    // The visible piece as shares of the way from a to b; each edge can only narrow it.
    double t0 = 0;
    double t1 = 1;
    double dx = b.x - a.x;
    double dy = b.y - a.y;
    // p tells whether the segment enters (negative) or leaves (positive) across an edge, and q how
    // far a lies inside it. From x = 0 to 10 with the left edge at 4, p = -10 and q = -4, so t0
    // becomes 0.4.
    auto edge = [&](double p, double q) {
        // Parallel to this edge: the segment stays only if a lies on it or inside.
        if (p == 0) return q >= 0;
        double r = q / p;
        if (p < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    if (!edge(-dx, a.x - bounds.x) || !edge(dx, bounds.maxX() - a.x) || !edge(-dy, a.y - bounds.y) ||
        !edge(dy, bounds.maxY() - a.y)) {
        return std::nullopt;
    }
    // Uncut ends are passed on rather than recomputed, because drawSeries compares the end of one
    // segment with the start of the next exactly.
    GraphicsPoint from = t0 == 0 ? a : GraphicsPoint{a.x + t0 * dx, a.y + t0 * dy};
    GraphicsPoint to = t1 == 1 ? b : GraphicsPoint{a.x + t1 * dx, a.y + t1 * dy};
    return std::pair{from, to};
}

bool contains(const GraphicsRect& rect, GraphicsPoint p) {
    return p.x >= rect.x && p.x <= rect.maxX() && p.y >= rect.y && p.y <= rect.maxY();
}

void drawPie(const LayoutChart& chart, const ChartFrame& frame, GraphicsContext& context) {
    // Needs at least one series, which frame.isPie guarantees; further series are not drawn.
    const LayoutChartSeries& series = chart.series.front();
    double sum = 0;
    for (const auto& point : series.points) sum += point.value;
    // The total is a divisor below, so it must be positive and finite; a single NaN or infinite
    // value leaves the whole pie undrawn.
    if (!(sum > 0) || !std::isfinite(sum)) return;
    const GraphicsPoint centre = frame.plot.center();
    const double radius = std::min(frame.plot.width, frame.plot.height) / 2;
    double start = -std::numbers::pi / 2;  // twelve o'clock on the downward-growing page
    for (const auto& point : series.points) {
        // Each wedge begins where the last one ended. With the values 1 and 3, the first spans a
        // quarter turn from -π/2 to 0, that is from twelve to three o'clock.
        double end = start + point.value / sum * 2 * std::numbers::pi;
        GraphicsPath wedge;
        wedge.moveTo(centre);
        wedge.addArc(centre, radius, start, end);
        wedge.close();
        GraphicsColor colour = srgbColor(pieColor(point.index));
        colour.alpha = series.color.alpha;
        context.fill(wedge, colour);

        // The label goes on the wedge's bisector. Its anchor is a baseline, so the 3 added below
        // brings the text roughly level with that point.
        double middle = (start + end) / 2;
        std::string text = point.label ? *point.label : noticeNumber(point.value);
        drawLabel(context, {std::move(text),
                            {centre.x + pieLabelDistance * radius * std::cos(middle),
                             centre.y + pieLabelDistance * radius * std::sin(middle) + 3},
                            true});
        start = end;
    }
}

void drawSeries(const LayoutChart& chart, const ChartFrame& frame, GraphicsContext& context) {
    const double range = chart.maximum - chart.minimum;
    // Both the range and the category count are divisors below.
    if (!std::isfinite(range) || range == 0 || chart.categoryCount <= 0 || chart.series.empty()) return;
    const GraphicsRect& plot = frame.plot;
    const double count = static_cast<double>(chart.categoryCount);
    // Position on the value axis as a share of the plot: on an axis from -10 to 30, 0 gives 0.25
    // and 30 gives 1. Values off the axis fall below 0 or above 1.
    auto f = [&](double v) { return (v - chart.minimum) / range; };
    // The baseline of the bars. On an axis without zero it lies outside the plot, and the bars are
    // cut at the edge.
    const double z = f(0);
    // One unit more than the clip, so that the edge of a cut bar stays out of sight.
    const GraphicsRect bounds = outset(plot, 1);

    GraphicsStateSaver saver(context);
    context.clipRect(plot);
    const bool bars = chart.kind == "barChart";
    const double seriesCount = static_cast<double>(chart.series.size());
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
        const LayoutChartSeries& series = chart.series[s];
        const GraphicsColor colour = srgbColor(series.color);
        if (bars) {
            // For 4 categories and 2 series on a width of 400, the band is 100 and each bar 37.5
            // thick; the bars of category 0 start at 12.5 and 50.
            const double band = (chart.horizontal ? plot.height : plot.width) / count;
            const double thickness = band * barGroupShare / seriesCount;
            const double offset = barGroupInset * band + static_cast<double>(s) * thickness;
            for (const auto& point : series.points) {
                if (!std::isfinite(point.value)) continue;
                const double lead = static_cast<double>(point.index) * band + offset;
                std::optional<GraphicsRect> bar;
                if (chart.horizontal) {
                    // Values run to the right here and categories from the top down.
                    double x0 = plot.x + z * plot.width;
                    double end = plot.x + f(point.value) * plot.width;
                    double y = plot.y + lead;
                    bar = intersection(x0, y, end, y + thickness, bounds);
                } else {
                    // The page grows downwards, so heights are taken off the plot's bottom edge.
                    double y0 = plot.maxY() - z * plot.height;
                    double top = plot.maxY() - f(point.value) * plot.height;
                    double x = plot.x + lead;
                    bar = intersection(x, y0, x + thickness, top, bounds);
                }
                if (bar) context.fillRect(*bar, colour);
            }
            continue;
        }

        // Lines: neighbouring categories are joined; a gap starts a new piece.
        std::vector<GraphicsPoint> points;
        GraphicsPath path;
        std::optional<std::int64_t> previousIndex;
        std::optional<GraphicsPoint> previous;
        // Where the path last ended, to continue it without a new move.
        bool drawing = false;
        GraphicsPoint lastDrawn;
        // A line has width and corners, so its cut ends need more margin than a bar's edge: 10
        // units.
        const GraphicsRect lineBounds = outset(plot, seriesLineWidth * 5);
        for (const auto& point : series.points) {
            // Forgetting the index turns this value into a gap, as the next point then has nothing
            // to join.
            if (!std::isfinite(point.value)) {
                previousIndex.reset();
                continue;
            }
            // Points stand in the middle of their band: index 0 of 4 on a width of 400 lies 50
            // from the left.
            GraphicsPoint p{plot.x + (static_cast<double>(point.index) + 0.5) / count * plot.width,
                            plot.maxY() - f(point.value) * plot.height};
            // Kept for the markers, which also show a point that has no neighbour to be joined to.
            points.push_back(p);
            // Only the directly following index is joined; a repeated, lower or skipped one breaks
            // the line.
            bool joined = previousIndex && point.index > *previousIndex && point.index - *previousIndex == 1;
            if (joined) {
                // previous is set whenever previousIndex is, so it can be read here.
                if (auto segment = clippedSegment(*previous, p, lineBounds)) {
                    // Moving only after an interruption keeps touching segments in one subpath, so
                    // that they are joined at the corners.
                    if (!drawing || lastDrawn != segment->first) path.moveTo(segment->first);
                    path.lineTo(segment->second);
                    lastDrawn = segment->second;
                    drawing = true;
                } else {
                    drawing = false;
                }
            } else {
                drawing = false;
            }
            previousIndex = point.index;
            previous = p;
        }
        StrokeStyle style;
        style.width = seriesLineWidth;
        // One stroke for the whole series: with a translucent colour, separate strokes would
        // darken where segments overlap.
        context.stroke(path, style, colour);
        const GraphicsRect markerBounds = outset(plot, markerDiameter);
        for (const auto& p : points) {
            // Beyond a full diameter from the plot, no part of a marker reaches into the clip.
            if (!contains(markerBounds, p)) continue;
            GraphicsPath marker;
            marker.addEllipse({p.x - markerDiameter / 2, p.y - markerDiameter / 2, markerDiameter, markerDiameter});
            context.fill(marker, colour);
        }
    }
}

// The legend names the series, or for a pie the categories of its wedges in their colours.
void drawLegend(const LayoutChart& chart, const LayoutSize& box, GraphicsContext& context) {
    if (!chart.showLegend || chart.series.empty()) return;
    std::vector<std::pair<std::string, GraphicsColor>> items;
    if (chart.kind == "pieChart") {
        const LayoutChartSeries& series = chart.series.front();
        for (const auto& point : series.points) {
            // The same palette entry and opacity as the wedge gets in drawPie, so that the two
            // match.
            GraphicsColor colour = srgbColor(pieColor(point.index));
            colour.alpha = series.color.alpha;
            items.emplace_back(point.label ? *point.label : std::to_string(point.index + 1), colour);
        }
    } else {
        for (const auto& series : chart.series) items.emplace_back(series.name, srgbColor(series.color));
    }
    if (items.empty()) return;
    // Items share the width but get at least 75 each: 5 items in a box 300 wide would have 60, so
    // they take 75 and the fifth, starting at 300, is left out.
    const double itemWidth = std::max(box.width / static_cast<double>(items.size()), legendItemMinimumWidth);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const double left = itemWidth * static_cast<double>(i);
        if (left >= box.width) break;  // the box's clip would cut the rest
        // The swatch ends 8 above the box's bottom and the text's baseline lies 9 above it, so
        // both stand on nearly the same line.
        context.fillRect({left + 8, box.height - 18, 10, 10}, items[i].second);
        drawLabel(context, {items[i].first, {left + 23, box.height - 9}, false});
    }
}

}  // namespace

void SlideRenderer::drawChart(const LayoutChart& chart, GraphicsContext& context, const LayoutSize& box) {
    // The negated comparisons catch NaN; infinite sizes need the tests of their own.
    if (!(box.width > 0) || !(box.height > 0) || !std::isfinite(box.width) || !std::isfinite(box.height)) return;
    GraphicsStateSaver saver(context);
    context.clipRect({0, 0, box.width, box.height});
    const ChartFrame frame = chartFrame(chart, box, [](const std::string& text) {
        return TextLine(text, {textSize, textLanguage}).width();
    });
    if (frame.title) drawLabel(context, *frame.title);

    if (frame.isPie) {
        // drawPie may draw nothing when the values have no usable total; the legend follows all
        // the same.
        drawPie(chart, frame, context);
        drawLegend(chart, box, context);
        return;
    }

    const GraphicsRect& plot = frame.plot;
    const GraphicsColor axisColour = srgbColor(LayoutColor::fromHex("64748B", 1));
    StrokeStyle axisStyle;
    axisStyle.width = axisWidth;
    if (chart.showValueAxis) {
        GraphicsPath axis;
        axis.moveTo({plot.x, plot.y});
        axis.lineTo({plot.x, plot.maxY()});
        context.stroke(axis, axisStyle, axisColour);
        for (const auto& label : frame.valueLabels) drawLabel(context, label);
    }
    if (chart.showCategoryAxis) {
        GraphicsPath axis;
        axis.moveTo({plot.x, plot.maxY()});
        axis.lineTo({plot.maxX(), plot.maxY()});
        context.stroke(axis, axisStyle, axisColour);
        for (const auto& label : frame.categoryLabels) drawLabel(context, label);
    }
    drawSeries(chart, frame, context);
    drawLegend(chart, box, context);
}

}  // namespace quillary::layout
