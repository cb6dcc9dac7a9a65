/*
 * Records an outline as a list of moves, lines, cubics and closes for a context to replay later.
 * The shape builders go through moveTo, lineTo, cubicTo and close, which keep the current point
 * and the finite flag in step with the list.
 */
#include "platform/graphics/graphics_path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillary {

namespace {

// Control distance of a cubic quarter circle of radius 1.
constexpr double kappa = 0.5522847498307936;

}  // namespace

// The flag is never set back, so one bad coordinate spoils the path for good.
void GraphicsPath::note(GraphicsPoint point) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) finite_ = false;
}

void GraphicsPath::moveTo(GraphicsPoint point) {
    note(point);
    elements_.push_back(Move{point});
    current_ = point;
    subpathStart_ = point;
}

void GraphicsPath::lineTo(GraphicsPoint point) {
    if (!current_) {
        moveTo(point);
        return;
    }
    note(point);
    elements_.push_back(Line{point});
    current_ = point;
}

void GraphicsPath::quadraticTo(GraphicsPoint control, GraphicsPoint end) {
    if (!current_) moveTo(control);
    GraphicsPoint start = *current_;
    // Each control point lies two thirds of the way from its end to the quadratic's control. Along
    // one axis, start 0, control 3 and end 6 give controls at 2 and 4.
    cubicTo({start.x + 2 * (control.x - start.x) / 3, start.y + 2 * (control.y - start.y) / 3},
            {end.x + 2 * (control.x - end.x) / 3, end.y + 2 * (control.y - end.y) / 3}, end);
}

void GraphicsPath::cubicTo(GraphicsPoint control1, GraphicsPoint control2, GraphicsPoint end) {
    if (!current_) moveTo(control1);
    note(control1);
    note(control2);
    note(end);
    elements_.push_back(Cubic{control1, control2, end});
    current_ = end;
}

void GraphicsPath::close() {
    if (!current_) return;
    elements_.push_back(Close{});
    current_ = subpathStart_;
}

void GraphicsPath::addRectangle(const GraphicsRect& rect) {
    moveTo({rect.x, rect.y});
    lineTo({rect.maxX(), rect.y});
    lineTo({rect.maxX(), rect.maxY()});
    lineTo({rect.x, rect.maxY()});
    close();
}

// With positive sizes this runs clockwise like addRectangle, so one shape inside the other stays
// filled under the winding rule.
void GraphicsPath::addEllipse(const GraphicsRect& rect) {
    double rx = rect.width / 2;
    double ry = rect.height / 2;
    double cx = rect.x + rx;
    double cy = rect.y + ry;
    double ox = kappa * rx;
    double oy = kappa * ry;
    moveTo({cx - rx, cy});
    cubicTo({cx - rx, cy - oy}, {cx - ox, cy - ry}, {cx, cy - ry});
    cubicTo({cx + ox, cy - ry}, {cx + rx, cy - oy}, {cx + rx, cy});
    cubicTo({cx + rx, cy + oy}, {cx + ox, cy + ry}, {cx, cy + ry});
    cubicTo({cx - ox, cy + ry}, {cx - rx, cy + oy}, {cx - rx, cy});
    close();
}

void GraphicsPath::addArc(GraphicsPoint center, double radius, double startAngle, double endAngle) {
    double sweep = endAngle - startAngle;
    // The negated comparison also rejects a NaN sweep.
    if (!(sweep > 0) || !std::isfinite(sweep) || !std::isfinite(radius)) return;
    sweep = std::min(sweep, 2 * std::numbers::pi);
    auto at = [&](double angle) {
        return GraphicsPoint{center.x + radius * std::cos(angle), center.y + radius * std::sin(angle)};
    };
    lineTo(at(startAngle));
    // Pieces of at most a quarter turn keep the cubic within a tiny fraction of the radius.
    int pieces = static_cast<int>(std::ceil(sweep / (std::numbers::pi / 2) - 1e-12));
    pieces = std::max(pieces, 1);
    double step = sweep / pieces;
    // For a quarter turn this is about 0.5523 times the radius, in line with kappa.
    double handle = 4.0 / 3.0 * std::tan(step / 4) * radius;
    for (int i = 0; i < pieces; ++i) {
        double a0 = startAngle + step * i;
        // The last piece ends on the full sweep rather than on a sum of steps, so rounding does
        // not shift the arc's end.
        double a1 = (i + 1 == pieces) ? startAngle + sweep : a0 + step;
        GraphicsPoint p0 = at(a0);
        GraphicsPoint p1 = at(a1);
        cubicTo({p0.x - handle * std::sin(a0), p0.y + handle * std::cos(a0)},
                {p1.x + handle * std::sin(a1), p1.y - handle * std::cos(a1)}, p1);
    }
}

}  // namespace quillary
