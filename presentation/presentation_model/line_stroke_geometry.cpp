/*
 * Turns a list of path commands into subpaths ready to stroke. A single Splitter walks the
 * commands, collecting the current subpath both as commands and as segments with explicit start
 * points. A move or the end of input finishes an open subpath, which may be trimmed under its line
 * ends; a close finishes a closed one, whose dash start may be moved. The trim lengths come from
 * the set-back functions, which combine decoration, stroke width and cap. Budgets and the current
 * point carry over from one subpath to the next, so the commands must be handled in order.
 */
#include "presentation/presentation_model/line_stroke_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <variant>

namespace quillary::layout {

// ---- Stroke operations ---------------------------------------------------------------------------

std::vector<double> LayoutStroke::capAdjustedDash() const {
    // Flat or unset caps add nothing to a dash, so the pattern is returned untouched, even one
    // with an odd number of entries.
    if (!cap || *cap == LayoutLineCap::flat) return dash;
    std::vector<double> pattern(dash);
    // An odd pattern swaps dashes and gaps on each repeat, so it is doubled to give every entry a
    // fixed role. With width 1, {3, 1, 2} becomes {3, 1, 2, 3, 1, 2} and then {2, 2, 1, 4, 0, 3}.
    if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), dash.begin(), dash.end());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i % 2 == 0) {
            // Written out rather than std::max so that NaN stays NaN and is refused downstream.
            double shortened = pattern[i] - width;
            pattern[i] = shortened < 0 ? 0 : shortened;
        } else {
            // The gap takes back the width removed from the dash before it, so the period stays
            // the same unless that dash was clamped to 0.
            pattern[i] += width;
        }
    }
    return pattern;
}

namespace {

// An explicit decoration wins even when its kind is `none`, so it can switch off an end whose
// arrow flag is set. The flag only chooses between a default triangle and nothing.
LayoutLineEnd effectiveDecoration(const std::optional<LayoutLineEnd>& decoration, bool arrow) {
    if (decoration) return *decoration;
    return {arrow ? LayoutLineEndKind::triangle : LayoutLineEndKind::none, 3, 3};
}

}  // namespace

LayoutLineEnd LayoutStroke::effectiveStartDecoration() const {
    return effectiveDecoration(startDecoration, startArrow);
}
LayoutLineEnd LayoutStroke::effectiveEndDecoration() const { return effectiveDecoration(endDecoration, endArrow); }

// ---- Line ends -----------------------------------------------------------------------------------

LineStrokeGeometry::ArrowheadMetrics LineStrokeGeometry::arrowheadMetrics(double widthFactor, double lengthFactor,
                                                                          double strokeWidth) {
    double headLength = lengthFactor * strokeWidth * 0.9;
    double halfWidth = widthFactor * strokeWidth * 0.5;
    // This is the reach of a mitred tip: half the stroke width divided by the sine of the half
    // angle, which is halfWidth over the hypotenuse. Factors 3 and 3 at width 2 give a head length
    // of 5.4, a half width of 3 and a set-back of about 2.06. A zero half width would divide by
    // zero, so it gives 0.
    double setBack = halfWidth > 0 ? std::hypot(headLength, halfWidth) * (strokeWidth * 0.5) / halfWidth : 0;
    return {headLength, setBack};
}

LineStrokeGeometry::ArrowheadMetrics LineStrokeGeometry::arrowheadMetrics(LayoutLineEndKind, double widthFactor,
                                                                          double lengthFactor, double strokeWidth) {
    return arrowheadMetrics(widthFactor, lengthFactor, strokeWidth);
}

double LineStrokeGeometry::setBack(const LayoutLineEnd& decoration, const LayoutStroke& stroke) {
    double w = stroke.width;
    // Round and square caps paint half a width beyond the shaft's end, so the shaft must stop that
    // much earlier to keep the cap from showing past the intended end.
    bool capReaches = stroke.cap && (*stroke.cap == LayoutLineCap::round || *stroke.cap == LayoutLineCap::square);
    double capExtra = capReaches ? w / 2 : 0;
    switch (decoration.kind) {
        case LayoutLineEndKind::none:
        case LayoutLineEndKind::diamond:
        // These kinds ignore the cap as well: the shaft runs to the end point itself.
        case LayoutLineEndKind::oval: return 0;
        // With width 2 and length 3 this gives 5 for a flat cap and 6 for a round one. The clamp
        // keeps a length below 0.5 from lengthening the shaft.
        case LayoutLineEndKind::triangle: return capExtra + std::max(w * (decoration.length - 0.5), 0.0);
        case LayoutLineEndKind::stealth: return capExtra + decoration.length * w * 0.6;
        case LayoutLineEndKind::arrow:
            return capExtra + arrowheadMetrics(decoration.width, decoration.length, w).setBack;
    }
    return 0;
}

// The views point at string literals, so they stay valid for the whole run. The budget message
// spells out 50,000 and 16, so it has to be edited together with the budget and depth constants
// below.
std::optional<std::string_view> LineStrokeGeometry::notice(ClosedDashStatus status) {
    // clang-format off
    switch (status) {
        case ClosedDashStatus::none:
        case ClosedDashStatus::adjusted: return std::nullopt;
        case ClosedDashStatus::approximatedCurve:
            return "閉じた曲線の破線位置は出力用の輪郭で近似します。PowerPointの曲線細分化・出力倍率・画面描画による位置差は近似として残ります。";
        case ClosedDashStatus::unresolved:
            return "閉じた輪郭の破線位相はPowerPointの配置規約と一致しない場合があります。";
        case ClosedDashStatus::budgetExceeded:
            return "閉じた輪郭の細分または破線展開が50,000区間の累積上限、または細分深度16を超えるため、標準の破線描画で代替します。";
    }
    // clang-format on
    return std::nullopt;
}

// ---- Subpaths ------------------------------------------------------------------------------------

namespace {

using Subpath = LineStrokeGeometry::Subpath;
using Endpoint = LineStrokeGeometry::Endpoint;
using Status = LineStrokeGeometry::ClosedDashStatus;

// Used both for finding a direction and for deciding that two points coincide, in the outline's
// own units.
constexpr double directionTolerance = 1e-6;
constexpr int curveSamples = 33;  // 32 chords
constexpr double dashIntervalBudget = 50'000;
constexpr int flatteningPointBudget = 50'000;
constexpr int maxFlatteningDepth = 16;
// Limits each coordinate of a cubic's second differences in output units. A curve that passes
// strays from its chord by at most 6/8 of this, 0.045, in each coordinate.
constexpr double flatnessTolerance = 0.06;

// One drawn piece: its control points, starting with the piece's start point.
struct Segment {
    std::array<LayoutPoint, 4> points{};
    int count = 0;  // 2 line, 3 quadratic, 4 cubic

    bool isCurve() const { return count > 2; }
    const LayoutPoint& front() const { return points[0]; }
    const LayoutPoint& back() const { return points[static_cast<std::size_t>(count - 1)]; }
};

double distance(const LayoutPoint& a, const LayoutPoint& b) { return std::hypot(b.x - a.x, b.y - a.y); }

bool isFinite(const LayoutPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Exact at both ends: t = 0 gives a, t = 1 gives b.
LayoutPoint mix(const LayoutPoint& a, const LayoutPoint& b, double t) {
    return {a.x * (1 - t) + b.x * t, a.y * (1 - t) + b.y * t};
}

LayoutPoint pointAt(const Segment& segment, double t) {
    std::array<LayoutPoint, 4> p = segment.points;
    // Each round blends neighbours and leaves one point fewer. Working upwards in place is fine
    // because p[i + 1] still holds the previous round's value when p[i] is written.
    for (int n = segment.count - 1; n > 0; --n)
        for (int i = 0; i < n; ++i) p[i] = mix(p[i], p[i + 1], t);
    return p[0];
}

// de Casteljau split at t into the piece before and the piece after.
std::pair<Segment, Segment> split(const Segment& segment, double t) {
    std::array<LayoutPoint, 4> p = segment.points;
    int n = segment.count;
    Segment first, second;
    first.count = second.count = n;
    for (int level = 0; level < n; ++level) {
        // The left edge of the de Casteljau triangle gives the first piece and the right edge the
        // second. Both are stored before the round overwrites them, and the last round gives both
        // pieces the same p[0], so they join without a gap.
        first.points[static_cast<std::size_t>(level)] = p[0];
        second.points[static_cast<std::size_t>(n - 1 - level)] = p[static_cast<std::size_t>(n - 1 - level)];
        for (int i = 0; i < n - 1 - level; ++i) p[i] = mix(p[i], p[i + 1], t);
    }
    return {first, second};
}

// A line by its length, a curve by the polyline through 33 samples.
double measuredLength(const Segment& segment) {
    if (!segment.isCurve()) return distance(segment.points[0], segment.points[1]);
    double total = 0;
    LayoutPoint previous = segment.front();
    for (int i = 1; i < curveSamples; ++i) {
        LayoutPoint next = pointAt(segment, static_cast<double>(i) / (curveSamples - 1));
        total += distance(previous, next);
        previous = next;
    }
    return total;
}

// The parameter at length x along the segment's sample polyline of length `length`; 1 at or
// past its end (so that a piece kept to its end keeps the end point exactly).
double parameterAt(const Segment& segment, double x, double length) {
    if (x >= length) return 1;
    if (!segment.isCurve()) {
        double b = distance(segment.points[0], segment.points[1]);
        // The guard covers a zero-length line, which would otherwise divide by zero.
        return b > 0 && x <= b ? x / b : 1;
    }
    double a = 0;
    LayoutPoint previous = segment.front();
    for (int i = 0; i < curveSamples - 1; ++i) {
        // These must be the same sample points that measuredLength uses, or the lengths passed in
        // would not match the chords walked here.
        LayoutPoint next = pointAt(segment, static_cast<double>(i + 1) / (curveSamples - 1));
        double b = distance(previous, next);
        // Interpolates within chord i. If the third chord (i = 2) starts at length 10 and is 4
        // long, x = 11 gives (0.25 + 2) / 32, about 0.07. Chords of zero length are passed over.
        if (b > 0 && x <= a + b) return ((x - a) / b + i) / (curveSamples - 1);
        a += b;
        previous = next;
    }
    return 1;
}

void appendPiece(std::vector<LayoutPathCommand>& shaft, const Segment& piece) {
    // Only the first piece brings its own move. Later pieces are taken to start where the previous
    // one ended, so callers must append them in outline order without gaps.
    if (shaft.empty()) shaft.push_back(LayoutPathCommand::move(piece.points[0]));
    switch (piece.count) {
        case 2: shaft.push_back(LayoutPathCommand::line(piece.points[1])); break;
        case 3: shaft.push_back(LayoutPathCommand::quadratic(piece.points[1], piece.points[2])); break;
        default: shaft.push_back(LayoutPathCommand::cubic(piece.points[1], piece.points[2], piece.points[3])); break;
    }
}

// Holds the state of one pass over a command list. `commands_` is either empty or starts with a
// move, and `segments_` holds the drawn pieces of that same subpath. It is meant for a single run,
// because the result is moved out and the budgets are not refilled. The stroke and transform are
// kept by reference and must outlive it.
class Splitter {
public:
    Splitter(const LayoutStroke& stroke, bool allowsLineEnds, const std::optional<LayoutTransform>& outputTransform)
        : stroke_(stroke), allowsLineEnds_(allowsLineEnds), outputTransform_(outputTransform) {}

    std::vector<Subpath> run(std::span<const LayoutPathCommand> commands) {
        for (const LayoutPathCommand& command : commands) {
            switch (command.kind()) {
                case LayoutPathCommand::Kind::move: {
                    // Must come before `current_` changes, because the open subpath still reads it
                    // as its end point. A move followed directly by another move yields a subpath
                    // holding just that move.
                    finishOpen();
                    LayoutPoint p = std::get<LayoutPathCommand::Move>(command.value).point;
                    commands_.push_back(command);
                    current_ = p;
                    start_ = p;
                    break;
                }
                case LayoutPathCommand::Kind::line:
                case LayoutPathCommand::Kind::quadratic:
                case LayoutPathCommand::Kind::cubic: {
                    // Drawing before the first move has no start point and is dropped.
                    if (!current_) break;
                    beginImplicitly();
                    Segment segment;
                    segment.points[0] = *current_;
                    if (const auto* line = std::get_if<LayoutPathCommand::Line>(&command.value)) {
                        segment.points[1] = line->point;
                        segment.count = 2;
                    } else if (const auto* quadratic = std::get_if<LayoutPathCommand::Quadratic>(&command.value)) {
                        segment.points[1] = quadratic->control;
                        segment.points[2] = quadratic->end;
                        segment.count = 3;
                    } else {
                        const auto& cubic = std::get<LayoutPathCommand::Cubic>(command.value);
                        segment.points[1] = cubic.control1;
                        segment.points[2] = cubic.control2;
                        segment.points[3] = cubic.end;
                        segment.count = 4;
                    }
                    commands_.push_back(command);
                    segments_.push_back(segment);
                    current_ = segment.back();
                    break;
                }
                case LayoutPathCommand::Kind::close: {
                    // A close with nothing before it is ignored. A second close in a row is not:
                    // it yields a subpath of a move and a close at the same point.
                    if (commands_.empty() && !current_) break;
                    beginImplicitly();
                    commands_.push_back(command);
                    // Copied first because finishClosed clears `start_`, and drawing after the
                    // close resumes from this point.
                    std::optional<LayoutPoint> start = start_;
                    finishClosed();
                    current_ = start;
                    break;
                }
            }
        }
        finishOpen();
        return std::move(result_);
    }

private:
    // After a close, drawing goes on from the point the close returned to, as if moved there.
    void beginImplicitly() {
        if (!commands_.empty()) return;
        commands_.push_back(LayoutPathCommand::move(*current_));
        start_ = current_;
    }

    // Leaves `current_` alone, since drawing may go on from it after a close. It also brings
    // `commands_` back to a known empty state after it has been moved from.
    void reset() {
        commands_.clear();
        segments_.clear();
        start_.reset();
    }

    void finishOpen() {
        if (commands_.empty()) return reset();
        Subpath subpath;
        subpath.original = std::move(commands_);
        if (allowsLineEnds_) {
            subpath.start = startEndpoint();
            subpath.end = endEndpoint();
        }
        // An end without a direction gets no trim, so a decoration that cannot be oriented does
        // not shorten the line either.
        double startTrim = subpath.start ? LineStrokeGeometry::setBack(stroke_.effectiveStartDecoration(), stroke_) : 0;
        double endTrim = subpath.end ? LineStrokeGeometry::setBack(stroke_.effectiveEndDecoration(), stroke_) : 0;
        if (startTrim == 0 && endTrim == 0) {
            subpath.shaft = subpath.original;
        } else {
            // Set whenever a trimmed subpath has a curve anywhere, even if the cuts fall on
            // straight pieces, because the total length is then measured on chords.
            subpath.approximatedCurveTrim =
                std::any_of(segments_.begin(), segments_.end(), [](const Segment& s) { return s.isCurve(); });
            subpath.shaft = trimmedShaft(startTrim, endTrim);
        }
        result_.push_back(std::move(subpath));
        reset();
    }

    // Takes the first segment that has a point far enough from that segment's own start. A cubic
    // whose first control point sits on its start is therefore aimed by its second one, and pieces
    // collapsed to a point are skipped.
    std::optional<Endpoint> startEndpoint() const {
        if (!start_) return std::nullopt;
        for (const Segment& segment : segments_) {
            for (int i = 1; i < segment.count; ++i) {
                if (distance(segment.front(), segment.points[static_cast<std::size_t>(i)]) > directionTolerance)
                    return Endpoint{*start_, segment.points[static_cast<std::size_t>(i)]};
            }
        }
        return std::nullopt;
    }

    // Mirrors startEndpoint from the other side: last segment first, and within it from the point
    // next to the end back to the start.
    std::optional<Endpoint> endEndpoint() const {
        if (!current_) return std::nullopt;
        for (auto segment = segments_.rbegin(); segment != segments_.rend(); ++segment) {
            for (int i = segment->count - 2; i >= 0; --i) {
                if (distance(segment->back(), segment->points[static_cast<std::size_t>(i)]) > directionTolerance)
                    return Endpoint{*current_, segment->points[static_cast<std::size_t>(i)]};
            }
        }
        return std::nullopt;
    }

    // The stretch from startTrim to total − endTrim along the outline; empty when they overlap.
    std::vector<LayoutPathCommand> trimmedShaft(double startTrim, double endTrim) {
        lengths_.clear();
        double total = 0;
        for (const Segment& segment : segments_) {
            lengths_.push_back(measuredLength(segment));
            total += lengths_.back();
        }
        std::vector<LayoutPathCommand> shaft;
        // Written as a negated test so that a NaN length or trim also gives an empty shaft.
        if (!(std::isfinite(total) && total > startTrim + endTrim)) return shaft;
        double before = 0;
        for (std::size_t k = 0; k < segments_.size(); ++k) {
            double length = lengths_[k];
            if (length > 0) {
                // `lo` and `hi` are the kept stretch measured from this segment's start. For two
                // lines of length 10 with trims 3 and 4, the first keeps 3 to 10 and the second 0
                // to 6.
                double lo = std::max(startTrim - before, 0.0);
                double hi = std::min(total - endTrim - before, length);
                if (hi > lo) {
                    double t0 = parameterAt(segments_[k], lo, length);
                    double t1 = parameterAt(segments_[k], hi, length);
                    Segment piece = split(segments_[k], t1).first;
                    // The end was cut first, so the start parameter has to be rescaled to the
                    // shorter piece. On a line of length 10 kept from 2 to 8, 0.2 / 0.8 = 0.25 of
                    // the remaining 8 is again 2.
                    if (t0 > 0 && t1 > 0) piece = split(piece, t0 / t1).second;
                    appendPiece(shaft, piece);
                }
            }
            before += length;
        }
        return shaft;
    }

    void finishClosed() {
        Subpath subpath;
        subpath.original = std::move(commands_);
        // closedDash reads the commands from `subpath.original`, so they must be moved there
        // first.
        subpath.closedDashStatus = stroke_.dash.empty() ? Status::none : closedDash(subpath);
        // Covers both undashed outlines and ones whose dash start could not be moved. A closed
        // outline therefore always has something to stroke, unlike an overtrimmed open one.
        if (subpath.shaft.empty()) subpath.shaft = subpath.original;
        result_.push_back(std::move(subpath));
        reset();
    }

    bool hasValidOutputTransform() const {
        if (!outputTransform_) return false;
        const LayoutTransform& t = *outputTransform_;
        // A zero determinant squashes some direction to nothing, and a curve bending that way
        // would pass as flat. The translation is not checked because flattening does not use it.
        double determinant = t.a * t.d - t.b * t.c;
        return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
               std::isfinite(determinant) && determinant != 0;
    }

    // Moves the dash start of a square-capped dashed closed outline onto its start corner: the
    // outline is restarted with its closing edge and dashed from minus half the width. Fills
    // `shaft` and `dashPhase` only on success.
    Status closedDash(Subpath& subpath) {
        double w = stroke_.width;
        // An unset cap compares unequal too, so it ends here like flat and round ones.
        if (stroke_.cap != LayoutLineCap::square) return Status::unresolved;
        if (!(std::isfinite(w) && w > 0) || !start_ || segments_.empty()) return Status::unresolved;

        LayoutPoint s = *start_;
        LayoutPoint e = segments_.back().back();
        double closing = distance(e, s);
        bool curved = std::any_of(segments_.begin(), segments_.end(), [](const Segment& x) { return x.isCurve(); });
        // A dot is a two-entry pattern whose dash equals the stroke width within a relative 1e-9.
        // Cap adjustment shrinks that dash to about 0, leaving the square cap to paint it: {2, 2}
        // at width 2 becomes {0, 4}. Only curved outlines with a usable transform take this route.
        bool dot = stroke_.dash.size() == 2 && std::abs(stroke_.dash[0] - w) <= std::max(1e-12, 1e-9 * w) && curved &&
                   hasValidOutputTransform();
        // Without a closing edge of real length there is nothing to restart the outline with,
        // except for dots, which can use the last flattened edge instead.
        if (closing <= directionTolerance && !dot) return Status::unresolved;

        std::vector<double> pattern = stroke_.capAdjustedDash();
        double period = 0;
        for (double element : pattern) {
            if (!std::isfinite(element) || element < 0) return Status::budgetExceeded;
            period += element;
        }
        // A pattern that sums to zero would make the division below meaningless.
        if (!(std::isfinite(period) && period > 0)) return Status::budgetExceeded;
        // Curves are counted by their control polygon, which is never shorter than the curve, so
        // the dash count errs on the high side.
        double perimeter = closing;
        for (const Segment& segment : segments_)
            for (int i = 1; i < segment.count; ++i)
                perimeter += distance(segment.points[static_cast<std::size_t>(i - 1)],
                                      segment.points[static_cast<std::size_t>(i)]);
        // Dashes per period times the periods needed, plus one for the shifted start. A perimeter
        // of 40 with {0, 4} gives 1 * (10 + 1) = 11.
        double estimate = static_cast<double>(pattern.size() / 2) * (std::ceil(perimeter / period) + 1);
        if (!std::isfinite(perimeter) || !std::isfinite(estimate) || estimate > dashBudget_)
            return Status::budgetExceeded;

        std::vector<LayoutPathCommand> shaft;
        if (!dot) {
            shaft.reserve(subpath.original.size() + 1);
            shaft.push_back(LayoutPathCommand::move(e));
            shaft.push_back(LayoutPathCommand::line(s));
            // Drops the leading move and the trailing close, which are replaced by the new ones.
            // An outline A, B, C, close becomes C, A, B, C, close.
            shaft.insert(shaft.end(), subpath.original.begin() + 1, subpath.original.end() - 1);
            shaft.push_back(LayoutPathCommand::close());
        } else {
            // The list starts with the start point because flattening appends only the end of each
            // piece. Trailing points that coincide with the start are then dropped, so the last
            // one left begins an edge of real length. Points s, p, q are drawn as q, s, p, q,
            // close.
            flattened_.clear();
            flattened_.push_back(s);
            if (!flattenOutline()) return Status::budgetExceeded;
            while (flattened_.size() > 1 && distance(flattened_.back(), s) <= directionTolerance) flattened_.pop_back();
            if (flattened_.size() < 2) return Status::unresolved;
            shaft.reserve(flattened_.size() + 2);
            shaft.push_back(LayoutPathCommand::move(flattened_.back()));
            for (const LayoutPoint& p : flattened_) shaft.push_back(LayoutPathCommand::line(p));
            shaft.push_back(LayoutPathCommand::close());
        }
        // Charged only on success, so a refused outline leaves the dash budget for later subpaths.
        // Flattening points already taken are not given back.
        dashBudget_ -= estimate;
        subpath.shaft = std::move(shaft);
        subpath.dashPhase = -w / 2;
        return curved ? Status::approximatedCurve : Status::adjusted;
    }

    // ---- Output-space flattening: each piece's end points appended to `flattened_` ----

    bool takeFlatteningPoint() {
        if (flatteningBudget_ <= 0) return false;
        --flatteningBudget_;
        return true;
    }

    // Tests the second differences of the control points, which are zero for evenly spaced points
    // on a line. A translation cancels out of them, so only the linear part of the transform is
    // applied.
    bool isFlat(const std::array<LayoutPoint, 4>& c) const {
        const LayoutTransform& t = *outputTransform_;
        double d1x = c[0].x - 2 * c[1].x + c[2].x, d1y = c[0].y - 2 * c[1].y + c[2].y;
        double d2x = c[1].x - 2 * c[2].x + c[3].x, d2y = c[1].y - 2 * c[2].y + c[3].y;
        // Each mapped coordinate within the tolerance; a NaN fails the comparison.
        for (double v : {t.a * d1x + t.c * d1y, t.b * d1x + t.d * d1y, t.a * d2x + t.c * d2y, t.b * d2x + t.d * d2y})
            if (!(std::abs(v) <= flatnessTolerance)) return false;
        return true;
    }

    bool flattenCubic(const Segment& cubic, int depth) {
        // Tested before the depth limit, so a piece that is flat at depth 16 is still accepted.
        if (isFlat(cubic.points)) {
            if (!takeFlatteningPoint()) return false;
            flattened_.push_back(cubic.back());
            return true;
        }
        if (depth >= maxFlatteningDepth || flatteningBudget_ <= 0) return false;
        auto [first, second] = split(cubic, 0.5);
        // The first half goes first, which keeps the points in outline order, and a failure there
        // skips the second half. Halving cuts the second differences to at most a quarter: a
        // mapped 6 falls to 1.5, 0.375, 0.094 and 0.023, so it passes after four halvings.
        return flattenCubic(first, depth + 1) && flattenCubic(second, depth + 1);
    }

    // On failure `flattened_` may hold part of the outline, so the caller must discard it.
    // Straight pieces use up the point budget as well.
    bool flattenOutline() {
        for (const Segment& segment : segments_) {
            for (int i = 0; i < segment.count; ++i)
                if (!isFinite(segment.points[static_cast<std::size_t>(i)])) return false;
            if (segment.count == 2) {
                if (!takeFlatteningPoint()) return false;
                flattened_.push_back(segment.back());
                continue;
            }
            Segment cubic = segment;
            if (segment.count == 3) {
                const auto& p = segment.points;
                cubic.count = 4;
                // Raises the quadratic to an identical cubic by placing each inner control point
                // two thirds of the way from an end to the old control point. Coordinates 0, 3, 6
                // become 0, 2, 4, 6.
                cubic.points = {
                    p[0], LayoutPoint{p[0].x + 2 * (p[1].x - p[0].x) / 3, p[0].y + 2 * (p[1].y - p[0].y) / 3},
                    LayoutPoint{p[2].x + 2 * (p[1].x - p[2].x) / 3, p[2].y + 2 * (p[1].y - p[2].y) / 3}, p[2]};
            }
            if (!flattenCubic(cubic, 0)) return false;
        }
        return true;
    }

    const LayoutStroke& stroke_;
    bool allowsLineEnds_;
    const std::optional<LayoutTransform>& outputTransform_;

    std::vector<LayoutPathCommand> commands_;
    std::vector<Segment> segments_;
    // Empty until the first move. From then on it holds the end of the last drawn piece or the
    // point a close returned to.
    std::optional<LayoutPoint> current_;
    std::optional<LayoutPoint> start_;

    // A double because it is compared with and reduced by the dash estimate, which can be too
    // large for an integer.
    double dashBudget_ = dashIntervalBudget;
    int flatteningBudget_ = flatteningPointBudget;

    std::vector<double> lengths_;         // scratch of one trim
    std::vector<LayoutPoint> flattened_;  // scratch of one flattening
    std::vector<Subpath> result_;
};

}  // namespace

std::vector<LineStrokeGeometry::Subpath> LineStrokeGeometry::subpaths(
    std::span<const LayoutPathCommand> commands, const LayoutStroke& stroke, bool allowsLineEnds,
    const std::optional<LayoutTransform>& outputTransform) {
    // The temporary Splitter ends with this statement, so its references to the arguments do not
    // outlive the call, and every call starts with full budgets.
    return Splitter(stroke, allowsLineEnds, outputTransform).run(commands);
}

}  // namespace quillary::layout
