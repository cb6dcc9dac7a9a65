// The preset shapes drawn natively. Each is one outline in the box, honouring its adjustment
// values; everything else about presets (the shape's own text area, handles, connection sites)
// is not drawn.

#include <algorithm>
#include <cmath>
#include <string>

#include "base/json.h"
#include "presentation/presentation_layout/drawing_path_projector.h"

namespace quillary::layout {

namespace {

using AdjustmentDefault = DrawingPathProjector::AdjustmentDefault;

// An inch is 914,400 EMU or 72 points, hence 12,700 EMU to a point.
constexpr double presetEMUPerPoint = 12'700;
// Bounds the coordinates computed from adjustments that are not clamped: the bend of
// bentConnector3 and the vertical reach of the hexagon.
constexpr double presetCoordinateLimit = 1'000'000;  // points
constexpr double sine60 = 0.8660254037844386;

// Adjustment values count in 1/100,000, so 16,667 is about a sixth and 50,000 a half. What they
// are a share of, the width or the short side, depends on the shape that reads them.
constexpr AdjustmentDefault roundRectDefaults[] = {{"adj", 16'667}};
constexpr AdjustmentDefault halfDefaults[] = {{"adj", 50'000}};
constexpr AdjustmentDefault quarterDefaults[] = {{"adj", 25'000}};
constexpr AdjustmentDefault hexagonDefaults[] = {{"adj", 25'000}, {"vf", 115'470}};
// About 1 - 1/√2, the corner cut that gives a square box eight equal sides.
constexpr AdjustmentDefault octagonDefaults[] = {{"adj", 29'289}};
constexpr AdjustmentDefault connectorDefaults[] = {{"adj1", 50'000}};
constexpr AdjustmentDefault arrowDefaults[] = {{"adj1", 50'000}, {"adj2", 50'000}};

bool isArrow(std::string_view name) {
    return name == "rightArrow" || name == "leftArrow" || name == "upArrow" || name == "downArrow" ||
           name == "leftRightArrow" || name == "upDownArrow";
}

[[noreturn]] void failPreset(std::string description) { throw GeometryProjectionError(std::move(description)); }

// A length in points as EMU operand text that reads back to exactly the same double.
std::string emuText(double points) {
    auto text = json::formatNumber(points * presetEMUPerPoint);
    // A length that has no number text ends the projection here, before an empty operand can reach
    // the path.
    if (!text) failPreset("図形寸法が上限外です。");
    return *text;
}

slides::GeometryPoint emuPoint(double x, double y) { return {emuText(x), emuText(y)}; }

// Only the radii are converted from points. The angles are passed through as text in 60,000ths of
// a degree, so "5400000" is 90 degrees.
slides::PathCommand emuArc(double widthRadius, double heightRadius, const char* startAngle, const char* sweepAngle) {
    return slides::PathCommand::arc(emuText(widthRadius), emuText(heightRadius), startAngle, sweepAngle);
}

// Curved presets are written as custom geometry commands, so their arcs take the same route as
// those of custom shapes. The commands are in EMU, while `width` and `height` are in points.
std::vector<LayoutPath> projectEmuPath(std::vector<slides::PathCommand> commands, double width, double height) {
    slides::GeometryPath path;
    path.commands = std::move(commands);
    return DrawingPathProjector::projectCustomGeometry({std::move(path)}, {}, {},
                                                       DrawingPathProjector::customGeometryBudget, width, height);
}

// Turns a preset name and its evaluated adjustments into an outline in points, with y growing
// downwards. It holds a view of the name and a reference to the scope, so it must not outlive
// either; projectPreset uses it as a temporary within one expression.
class PresetOutline {
public:
    PresetOutline(std::string_view name, const GuideScope& scope, double width, double height)
        : name_(name), scope_(scope), w_(width), h_(height), s_(std::min(width, height)) {}

    // Picks the outline by name, and whatever no branch claims is drawn by arrow(). The caller
    // must therefore have checked the name against nativePresets: a name added there without a
    // branch here would come out as a right arrow.
    std::vector<LayoutPath> project() const {
        const double w = w_, h = h_;
        if (name_ == "rect") return closed({{0, 0}, {w, 0}, {w, h}, {0, h}});
        if (name_ == "diamond") return closed({{w / 2, 0}, {w, h / 2}, {w / 2, h}, {0, h / 2}});
        if (name_ == "triangle") {
            // The apex position as a share of the width: 50,000 puts it above the middle, and the
            // upper bound of 100,000 puts it at the right edge.
            const double a = clamped("adj", 100'000);
            return closed({{0, h}, {a * w / 100'000, 0}, {w, h}});
        }
        if (name_ == "rtTriangle") return closed({{0, h}, {0, 0}, {w, h}});
        if (name_ == "line" || name_ == "straightConnector1") return open({{0, 0}, {w, h}});
        if (name_ == "bentConnector2") return open({{0, 0}, {w, 0}, {w, h}});
        if (name_ == "bentConnector3") {
            // Not clamped, because the bend may lie outside the box: with a width of 100, an adj1
            // of -50,000 gives x = -50. The check below stops only non-finite and enormous
            // positions.
            const double x = value("adj1") * w / 100'000;
            if (!std::isfinite(x) || std::fabs(x) > presetCoordinateLimit) failPreset("コネクタの折れ点が上限外です。");
            return open({{0, 0}, {x, 0}, {x, h}, {w, h}});
        }
        if (name_ == "chevron") {
            // The inset is a share of the short side, not of the width, and is capped at the width
            // so that w - x stays at or above 0. In a 200 by 100 box the default gives x = 50: the
            // point starts at 150 and the notch reaches 50.
            const double x = std::min(w, s_ * fraction());
            return closed({{0, 0}, {w - x, 0}, {w, h / 2}, {w - x, h}, {0, h}, {x, h / 2}});
        }
        if (name_ == "parallelogram") {
            const double x = std::min(w, s_ * fraction());
            return closed({{0, h}, {x, 0}, {w, 0}, {w - x, h}});
        }
        if (name_ == "trapezoid") {
            // Capped at half the width, where the two upper corners meet in one point; beyond that
            // they would cross.
            const double x = std::min(w / 2, s_ * fraction());
            return closed({{0, h}, {x, 0}, {w - x, 0}, {w, h}});
        }
        if (name_ == "hexagon") {
            const double x = std::min(w / 2, s_ * fraction());
            const double m = h * 0.5;
            // The default vf of 115,470 nearly cancels sine60 (1.1547 × 0.8660 ≈ 1), so y is about
            // m and the flat sides lie on the top and bottom of the box. vf is not clamped, hence
            // the limit check.
            const double y = value("vf") * m / 100'000 * sine60;
            if (!std::isfinite(y) || std::fabs(y) > presetCoordinateLimit) failPreset("六角形の調整値が上限外です。");
            return closed({{0, m}, {x, m - y}, {w - x, m - y}, {w, m}, {w - x, m + y}, {x, m + y}});
        }
        if (name_ == "octagon") {
            const double a = clamped("adj", 50'000) / 100'000;
            // The same cut is used on both axes, so the corners are at 45 degrees in a box of any
            // proportions. In a 100 by 100 box the default gives x = 29.289, leaving straight
            // sides of 41.42, the same length as the cut corners.
            const double x = std::min(s_ / 2, s_ * a);
            return closed({{0, x}, {x, 0}, {w - x, 0}, {w, x}, {w, h - x}, {w - x, h}, {x, h}, {0, h - x}});
        }
        if (name_ == "roundRect") return roundRect();
        if (name_ == "ellipse") return ellipse();
        return arrow();
    }

private:
    static std::vector<LayoutPath> closed(const std::vector<LayoutPoint>& points) {
        return DrawingPathProjector::polygon(points, true);
    }
    static std::vector<LayoutPath> open(const std::vector<LayoutPoint>& points) {
        return DrawingPathProjector::polygon(points, false);
    }

    // Every preset puts its defaults into the scope, so a lookup always finds a value.
    double value(std::string_view name) const {
        auto found = scope_.values.find(name);
        return found == scope_.values.end() ? 0 : found->second;
    }
    // Has no upper bound, so callers cap the result themselves. A NaN passes through, since
    // comparing it with 0 is false.
    double notBelowZero(std::string_view name) const {
        const double v = value(name);
        return v < 0 ? 0 : v;
    }
    double clamped(std::string_view name, double upperBound) const {
        return DrawingPathProjector::clampedAdjustment(name, scope_, upperBound);
    }
    // The inset of chevrons, parallelograms, trapezoids and hexagons as a share of the short side.
    double fraction() const { return notBelowZero("adj") / 100'000; }

    std::vector<LayoutPath> roundRect() const {
        const double w = w_, h = h_;
        // The bound of 50,000 limits the radius to half the short side, at which the two arcs on a
        // short side meet. In a 120 by 60 box the default gives a radius of about 10.
        const double r = s_ * clamped("adj", 50'000) / 100'000;
        // A zero radius leaves nothing for the arcs to turn around, so the plain rectangle is
        // drawn.
        if (r == 0) return closed({{0, 0}, {w, 0}, {w, h}, {0, h}});
        // Runs clockwise from the left edge just below the top left corner. An arc begins at the
        // current point, and its start angle says where on the circle that point lies: 180 degrees
        // at (0, r), ending at (r, 0) after a quarter turn. Each line must end exactly where the
        // next arc starts, or the corners shift.
        return projectEmuPath(
            {
                slides::PathCommand::move(emuPoint(0, r)),
                emuArc(r, r, "10800000", "5400000"),
                slides::PathCommand::line(emuPoint(w - r, 0)),
                emuArc(r, r, "16200000", "5400000"),
                slides::PathCommand::line(emuPoint(w, h - r)),
                emuArc(r, r, "0", "5400000"),
                slides::PathCommand::line(emuPoint(r, h)),
                emuArc(r, r, "5400000", "5400000"),
                slides::PathCommand::close(),
            },
            w, h);
    }

    std::vector<LayoutPath> ellipse() const {
        const double w = w_, h = h_;
        // A flat ellipse has no interior to fill; it draws as its diameter.
        if (w == 0 || h == 0) return open({{0, 0}, {w, h}});
        // Starts at the middle of the left edge, which is 180 degrees on the ellipse, and sweeps a
        // full 360 degrees back to it.
        return projectEmuPath(
            {
                slides::PathCommand::move(emuPoint(0, h / 2)),
                emuArc(w / 2, h / 2, "10800000", "21600000"),
                slides::PathCommand::close(),
            },
            w, h);
    }

    // Builds all six arrows in one orientation, with x along the arrow and y across it, and only
    // then turns the points into the box. A rightArrow of 200 by 100 with default values gets head
    // = 50, neck = 150 and a shaft from y1 = 25 to y2 = 75.
    std::vector<LayoutPath> arrow() const {
        const bool vertical = name_ == "upArrow" || name_ == "downArrow" || name_ == "upDownArrow";
        const bool doubleHeaded = name_ == "leftRightArrow" || name_ == "upDownArrow";
        const bool mirrored = name_ == "leftArrow" || name_ == "upArrow";
        const double length = vertical ? h_ : w_;
        const double thickness = vertical ? w_ : h_;

        double rawHead = s_ * notBelowZero("adj2") / 100'000;
        // Zero times an infinite adjustment is NaN, and std::min would return it unchanged when it
        // is the first argument.
        if (std::isnan(rawHead)) rawHead = 0;
        // A single head may take the full length. Two heads get at most half each, so they meet in
        // the middle instead of overlapping.
        const double head = std::min(rawHead, doubleHeaded ? length / 2 : length);
        // The divisor is 200,000 because adj1 is the full shaft thickness and only half of it lies
        // on each side of the middle line.
        const double halfShaft = clamped("adj1", 100'000) * thickness / 200'000;
        const double m = thickness / 2;
        const double y1 = m - halfShaft;
        const double y2 = m + halfShaft;
        const double neck = length - head;

        // (along, across), pointing towards +along.
        std::vector<LayoutPoint> points;
        // Here `head` is where the near head ends and `neck` where the far one begins, with the
        // shaft between them.
        if (doubleHeaded) {
            points = {{0, m},        {head, 0},    {head, y1}, {neck, y1}, {neck, 0},
                      {length, m},   {neck, thickness}, {neck, y2}, {head, y2}, {head, thickness}};
        } else {
            points = {{0, y1}, {neck, y1}, {neck, 0}, {length, m}, {neck, thickness}, {neck, y2}, {0, y2}};
        }
        for (auto& point : points) {
            // Mirroring has to come before the swap, because `length` is measured along the arrow,
            // which is still x at this point. For an upArrow 60 wide and 200 high, the tip (200,
            // 30) becomes (0, 30) and then (30, 0), the middle of the top edge.
            if (mirrored) point.x = length - point.x;
            if (vertical) std::swap(point.x, point.y);
        }
        return closed(points);
    }

    std::string_view name_;
    const GuideScope& scope_;
    double w_;
    double h_;
    double s_;
};

}  // namespace

// projectPreset draws only names in this set, so a new preset needs an entry here, a branch in
// PresetOutline::project and, if it is adjustable, its defaults. The transparent comparator allows
// lookup by string_view without building a string.
const std::set<std::string, std::less<>>& DrawingPathProjector::nativePresets() {
    // Initialised once, even when first asked for from several threads at the same time.
    static const std::set<std::string, std::less<>> names{
        "rect",           "ellipse",       "diamond",   "triangle",        "rtTriangle",
        "roundRect",      "chevron",       "rightArrow", "leftArrow",      "upArrow",
        "downArrow",      "leftRightArrow", "upDownArrow", "parallelogram", "trapezoid",
        "hexagon",        "octagon",       "line",      "straightConnector1", "bentConnector2",
        "bentConnector3",
    };
    return names;
}

// Besides supplying values, the list fixes which adjustment names projectPreset accepts for the
// preset. The returned span refers to constants with static lifetime, so callers may keep it.
std::span<const DrawingPathProjector::AdjustmentDefault> DrawingPathProjector::defaultAdjustments(
    std::string_view preset) {
    if (preset == "roundRect") return roundRectDefaults;
    if (preset == "triangle" || preset == "chevron") return halfDefaults;
    if (preset == "parallelogram" || preset == "trapezoid") return quarterDefaults;
    if (preset == "hexagon") return hexagonDefaults;
    if (preset == "octagon") return octagonDefaults;
    if (preset == "bentConnector3") return connectorDefaults;
    if (isArrow(preset)) return arrowDefaults;
    // Presets without adjustments, such as "rect" or "line", get an empty list, so giving them any
    // adjustment fails in projectPreset.
    return {};
}

// An unsupported name returns nullopt, whereas an unusable adjustment of a supported preset
// throws, so callers must handle the two outcomes separately.
std::optional<std::vector<LayoutPath>> DrawingPathProjector::projectPreset(
    std::string_view name, const std::vector<slides::GeometryGuide>& adjustments, double width, double height) {
    if (!nativePresets().contains(name)) return std::nullopt;

    GuideScope scope = builtInGuides(presetAdjustmentBudget, width, height);
    const auto defaults = defaultAdjustments(name);
    // The defaults go in before any given adjustment is evaluated, so an adjustment the file
    // leaves out still has its value when the outline looks it up.
    for (const auto& adjustment : defaults) scope.values.insert_or_assign(std::string(adjustment.name), adjustment.value);

    std::vector<std::string_view> given;
    for (const auto& adjustment : adjustments) {
        const bool known = std::any_of(defaults.begin(), defaults.end(),
                                       [&](const AdjustmentDefault& d) { return d.name == adjustment.name; });
        const bool repeated = std::find(given.begin(), given.end(), adjustment.name) != given.end();
        if (!known || repeated)
            failPreset("図形 " + std::string(name) + " の調整値 " + adjustment.name + " は未対応または重複しています。");
        given.push_back(adjustment.name);
        // Evaluated in the order given against the scope as it stands, so a formula sees the
        // results of earlier adjustments and the defaults of later ones. Reordering the list could
        // change the shape.
        const double value = evaluateFormula(adjustment.formula, scope);
        scope.values.insert_or_assign(adjustment.name, value);
    }

    return PresetOutline(name, scope, width, height).project();
}

}  // namespace quillary::layout
