/*
 * Turns custom shape geometry, written as guide formulas and path commands in path units, into
 * layout paths in points. projectCustomGeometry starts from the built-in guides, evaluates
 * adjustments and then guides into the same scope, and runs a fresh PathWalker over each path. The
 * walker resolves operands through that scope, has arcCurves turn arcs into cubic curves, and maps
 * every point into the box. One step budget in the scope is spent by formulas, operands, commands
 * and arc segments alike. Whatever cannot be resolved throws GeometryProjectionError, so the
 * caller gets either all paths or none.
 */
#include "presentation/presentation_layout/drawing_path_projector.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <variant>

#include "base/utf8.h"

namespace quillary::layout {

namespace {

// 914,400 EMU to the inch over 72 points to the inch.
constexpr double emuPerPoint = 12'700;
constexpr double fullTurn = 21'600'000;  // 60,000ths of a degree
constexpr double pi = std::numbers::pi;
// One 60,000th of a degree in radians.
constexpr double radiansPerUnit = pi / 10'800'000;
// Checked by the walker after scaling into the box, on both axes and in both directions; exactly
// 1,000,000 still passes.
constexpr double coordinateLimit = 1'000'000;  // points

[[noreturn]] void fail(std::string description) { throw GeometryProjectionError(std::move(description)); }

// Tests before it subtracts, so a budget of n allows exactly n steps and the next one throws. This
// bounds the work a document can ask for.
void takeStep(GuideScope& scope) {
    if (scope.budget <= 0) fail("図形パス・guideの計算上限を超えました。");
    --scope.budget;
}

// Guide tokens are read the same way whatever the process locale says about decimal points.
locale_t cLocale() {
    // Created once on first use and kept for the life of the process, so tokens can be parsed
    // without building a locale each time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The whole token must be a number: "12pt" gives nothing. strtod also reads "inf" and "nan";
// resolveOperand turns those away with its finite check.
std::optional<double> parseLiteral(std::string_view token) {
    // With an empty string strtod stops where it began, which the end test below would take for a
    // complete parse of 0.
    if (token.empty()) return std::nullopt;
    std::string text(token);  // strtod needs the terminating NUL
    char* end = nullptr;
    double value = strtod_l(text.c_str(), &end, cLocale());
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// The code points Unicode counts as white space, so a no-break or ideographic space separates
// tokens as a plain space does.
bool isWhiteSpace(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The pieces are views into `text` and must not outlive it. Runs of white space, and white space
// at either end, yield no empty pieces.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Decoded scalar by scalar because some separators take several bytes. Bytes that do not
        // decode stay part of the piece around them.
        const utf8::Scalar scalar = utf8::decodeReplacing(text, at);
        if (scalar.valid && isWhiteSpace(scalar.value)) {
            if (at > start) pieces.push_back(text.substr(start, at - start));
            start = at + scalar.length;
        }
        at += scalar.length;
    }
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

// `arity` is the exact number of operands a formula must give; evaluateFormula passes 0 for the
// parameters beyond it.
struct Operator {
    std::string_view name;
    std::size_t arity;
    double (*apply)(double x, double y, double z);
};

// Angles go in and come out in 60,000ths of a degree: "at2 1 1" is 45 degrees, 2,700,000. "pin"
// takes low bound, value, high bound, so "pin 0 70 50" gives 50. "?:" picks its last operand for
// zero as well as for negatives. "mod" is a length in three dimensions: 3, 4, 12 give 13. Division
// by zero is left to the finite check in evaluateFormula.
const std::array<Operator, 17> operators{{
    {"*/", 3, [](double x, double y, double z) { return x * y / z; }},
    {"+-", 3, [](double x, double y, double z) { return x + y - z; }},
    {"+/", 3, [](double x, double y, double z) { return (x + y) / z; }},
    {"?:", 3, [](double x, double y, double z) { return x > 0 ? y : z; }},
    {"abs", 1, [](double x, double, double) { return std::fabs(x); }},
    {"at2", 2, [](double x, double y, double) { return std::atan2(y, x) / radiansPerUnit; }},
    {"cat2", 3, [](double x, double y, double z) { return x * std::cos(std::atan2(z, y)); }},
    {"cos", 2, [](double x, double y, double) { return x * std::cos(y * radiansPerUnit); }},
    {"max", 2, [](double x, double y, double) { return x > y ? x : y; }},
    {"min", 2, [](double x, double y, double) { return x < y ? x : y; }},
    {"mod", 3, [](double x, double y, double z) { return std::hypot(std::hypot(x, y), z); }},
    {"pin", 3, [](double x, double y, double z) { return y < x ? x : (y > z ? z : y); }},
    {"sat2", 3, [](double x, double y, double z) { return x * std::sin(std::atan2(z, y)); }},
    {"sin", 2, [](double x, double y, double) { return x * std::sin(y * radiansPerUnit); }},
    {"sqrt", 1, [](double x, double, double) { return std::sqrt(x); }},
    {"tan", 2, [](double x, double y, double) { return x * std::tan(y * radiansPerUnit); }},
    {"val", 1, [](double x, double, double) { return x; }},
}};

// An unsupported command is kept as its XML; the message names its element.
std::string unsupportedCommandName(std::string_view held) {
    // The first piece ("<a:arcTo"), cut at the end of the tag's name.
    const auto pieces = splitAtWhiteSpace(held);
    if (pieces.empty() || !pieces.front().starts_with('<')) return std::string(held);
    std::string_view name = pieces.front().substr(1);
    name = name.substr(0, name.find_first_of("/>"));
    if (std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    // A closing tag such as "</a:x>" is cut at its slash and leaves no name, so the whole text is
    // shown instead.
    return name.empty() ? std::string(held) : std::string(name);
}

// Walks one path's commands, mapping path units into the box.
class PathWalker {
public:
    // The path sizes are divisors in map() and must be above zero, which projectCustomGeometry
    // checks first. The box may be zero wide or high. The scope is held by reference, so steps
    // taken here count against the caller's budget.
    PathWalker(GuideScope& scope, double pathWidth, double pathHeight, double width, double height)
        : scope_(scope), pathWidth_(pathWidth), pathHeight_(pathHeight), width_(width), height_(height) {}

    // The command's content type selects the step() overload. Each command costs one step on top
    // of those its operands take.
    std::vector<LayoutPathCommand> walk(const std::vector<slides::PathCommand>& commands) {
        for (const auto& command : commands) {
            takeStep(scope_);
            std::visit([&](const auto& content) { step(content); }, command.content);
        }
        // Moves the member out, so a walker serves a single call.
        return std::move(output_);
    }

private:
    // A position in path units, kept apart from LayoutPoint, which is in points.
    struct Point {
        double x = 0;
        double y = 0;
    };

    Point resolve(const slides::GeometryPoint& point) {
        double x = DrawingPathProjector::resolveOperand(point.x, scope_);
        double y = DrawingPathProjector::resolveOperand(point.y, scope_);
        return {x, y};
    }

    // A path 200 units wide in a box 100 points wide puts x = 50 at 25 points. NaN would slip past
    // the limit comparisons, hence the separate finite test.
    LayoutPoint map(double x, double y) const {
        double mappedX = x / pathWidth_ * width_;
        double mappedY = y / pathHeight_ * height_;
        if (!std::isfinite(mappedX) || !std::isfinite(mappedY) || std::fabs(mappedX) > coordinateLimit ||
            std::fabs(mappedY) > coordinateLimit)
            fail("自由曲線の変換後座標が不正または上限外です。");
        return {mappedX, mappedY};
    }
    LayoutPoint map(Point point) const { return map(point.x, point.y); }

    void requireMove(const char* description) const {
        if (!moved_) fail(description);
    }

    void step(const slides::PathCommand::Move& move) {
        Point point = resolve(move.point);
        output_.push_back(LayoutPathCommand::move(map(point)));
        // Kept unmapped, because an arc's radii are in path units and its centre is worked out
        // from this point.
        current_ = point;
        subpathStart_ = point;
        moved_ = true;
    }

    void step(const slides::PathCommand::Line& line) {
        requireMove("自由曲線のmove前にlineがあります。");
        Point point = resolve(line.point);
        output_.push_back(LayoutPathCommand::line(map(point)));
        current_ = point;
    }

    void step(const slides::PathCommand::Quadratic& quadratic) {
        requireMove("自由曲線のmove前にcurveがあります。");
        Point control = resolve(quadratic.control);
        Point end = resolve(quadratic.end);
        LayoutPoint mappedControl = map(control);
        output_.push_back(LayoutPathCommand::quadratic(mappedControl, map(end)));
        current_ = end;
    }

    void step(const slides::PathCommand::Cubic& cubic) {
        requireMove("自由曲線のmove前にcurveがあります。");
        // Resolved one after another in the command's own order, so the error names the first
        // operand that fails.
        Point control1 = resolve(cubic.control1);
        Point control2 = resolve(cubic.control2);
        Point end = resolve(cubic.end);
        LayoutPoint mapped1 = map(control1);
        LayoutPoint mapped2 = map(control2);
        output_.push_back(LayoutPathCommand::cubic(mapped1, mapped2, map(end)));
        current_ = end;
    }

    // An arc command carries no start point or centre: it continues from current_. The curves are
    // computed in path units and then mapped, which stays exact for Béziers when the two axes
    // scale differently.
    void step(const slides::PathCommand::Arc& arc) {
        requireMove("自由曲線のmove前にarcがあります。");
        double widthRadius = DrawingPathProjector::resolveOperand(arc.widthRadius, scope_);
        double heightRadius = DrawingPathProjector::resolveOperand(arc.heightRadius, scope_);
        double startAngle = DrawingPathProjector::resolveOperand(arc.startAngle, scope_);
        double sweepAngle = DrawingPathProjector::resolveOperand(arc.sweepAngle, scope_);
        auto segments =
            DrawingPathProjector::arcCurves(current_.x, current_.y, widthRadius, heightRadius, startAngle, sweepAngle);
        for (const auto& segment : segments) {
            // Charged per curve, since one arc command can produce several.
            takeStep(scope_);
            LayoutPoint a = map(segment.a.x, segment.a.y);
            LayoutPoint b = map(segment.b.x, segment.b.y);
            output_.push_back(LayoutPathCommand::cubic(a, b, map(segment.end.x, segment.end.y)));
        }
        // An arc without sweep or without both radii yields no curves and leaves the pen where it
        // was.
        if (!segments.empty()) current_ = {segments.back().end.x, segments.back().end.y};
    }

    void step(const slides::PathCommand::Close&) {
        requireMove("自由曲線のmove前にcloseがあります。");
        output_.push_back(LayoutPathCommand::close());
        // A line or arc that follows a close without a new move starts from the subpath's first
        // point.
        current_ = subpathStart_;
    }

    // Ends the whole projection instead of skipping the command, as the commands after it depend
    // on where it would have left the pen.
    void step(const slides::PathCommand::Unsupported& unsupported) {
        fail("自由曲線の操作 " + unsupportedCommandName(unsupported.xml) + " は未対応です。");
    }

    GuideScope& scope_;
    double pathWidth_;
    double pathHeight_;
    double width_;
    double height_;
    Point current_;
    Point subpathStart_;
    // Set by the first move and not cleared by a close.
    bool moved_ = false;
    std::vector<LayoutPathCommand> output_;
};

}  // namespace

// ---- Guides ------------------------------------------------------------------------------------

GuideScope DrawingPathProjector::builtInGuides(std::int64_t budget, double width, double height) {
    // A zero width or height is accepted here; a zero budget is not.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0 || budget <= 0)
        fail("図形寸法または計算上限が不正です。");
    const double w = width * emuPerPoint;
    const double h = height * emuPerPoint;
    // A finite size can still overflow to infinity once multiplied by 12,700.
    if (!std::isfinite(w) || !std::isfinite(h)) fail("図形寸法が上限外です。");
    const double ss = w < h ? w : h;

    GuideScope scope;
    scope.budget = budget;
    auto& values = scope.values;
    // Room for the 47 names below and some of the shape's own.
    values.reserve(64);
    values.emplace("l", 0);
    values.emplace("t", 0);
    values.emplace("w", w);
    values.emplace("r", w);
    values.emplace("h", h);
    values.emplace("b", h);
    values.emplace("hc", w * 0.5);
    values.emplace("vc", h * 0.5);
    values.emplace("ss", ss);
    values.emplace("ls", w < h ? h : w);
    // Fractions of the width, height and shorter side: for a box 200 by 100 points, "wd2" is
    // 1,270,000 and "ssd2" is 635,000.
    for (int n : {2, 3, 4, 5, 6, 8, 10, 12, 16, 32}) {
        const std::string suffix = std::to_string(n);
        values.emplace("wd" + suffix, w / n);
        values.emplace("hd" + suffix, h / n);
        values.emplace("ssd" + suffix, ss / n);
    }
    // Fractions of a full circle in 60,000ths of a degree: "cd4" is 90 degrees, "3cd4" is 270.
    values.emplace("cd2", 10'800'000);
    values.emplace("cd4", 5'400'000);
    values.emplace("cd8", 2'700'000);
    values.emplace("3cd4", 16'200'000);
    values.emplace("3cd8", 8'100'000);
    values.emplace("5cd8", 13'500'000);
    values.emplace("7cd8", 18'900'000);
    return scope;
}

// Guides are looked up before literals, so a guide whose name reads as a number hides that number.
// A failed lookup has still cost its step.
double DrawingPathProjector::resolveOperand(std::string_view token, GuideScope& scope) {
    takeStep(scope);
    std::optional<double> value;
    if (auto found = scope.values.find(token); found != scope.values.end())
        value = found->second;
    else
        value = parseLiteral(token);
    if (!value || !std::isfinite(*value)) fail("図形guide " + std::string(token) + " を解決できません。");
    return *value;
}

double DrawingPathProjector::evaluateFormula(std::string_view formula, GuideScope& scope) {
    takeStep(scope);
    const auto pieces = splitAtWhiteSpace(formula);
    const Operator* op = nullptr;
    if (!pieces.empty()) {
        for (const auto& candidate : operators)
            if (candidate.name == pieces.front()) op = &candidate;
    }
    // The null test must come first: with no pieces, size() - 1 would wrap around.
    if (op == nullptr || pieces.size() - 1 != op->arity) fail("図形guide式の演算または引数数が未対応・不正です。");

    double arguments[3] = {0, 0, 0};
    for (std::size_t i = 0; i < op->arity; ++i) arguments[i] = resolveOperand(pieces[i + 1], scope);
    const double result = op->apply(arguments[0], arguments[1], arguments[2]);
    if (!std::isfinite(result)) fail("図形guide式の結果が非有限値です。");
    return result;
}

// A missing name, NaN or a negative value counts as 0, and anything larger than the bound becomes
// the bound: 60,000 against 50,000 gives 50,000. Takes no step from the budget.
double DrawingPathProjector::clampedAdjustment(std::string_view name, const GuideScope& scope, double upperBound) {
    auto found = scope.values.find(name);
    double value = found == scope.values.end() ? 0 : found->second;
    if (std::isnan(value) || value < 0) return 0;
    return value > upperBound ? upperBound : value;
}

// ---- Arcs ----------------------------------------------------------------------------------------

std::vector<DrawingPathProjector::ArcCurve> DrawingPathProjector::arcCurves(double x, double y, double widthRadius,
                                                                            double heightRadius, double startAngle,
                                                                            double sweepAngle) {
    const char* const badArc = "自由曲線の円弧半径または角度が不正・上限外です。";
    // Written so that NaN fails too.
    if (!(widthRadius >= 0) || !(heightRadius >= 0) || !(std::fabs(sweepAngle) <= fullTurn)) fail(badArc);
    // Must precede the next test, so that an arc with both radii zero is empty and not an error.
    if (sweepAngle == 0 || (widthRadius == 0 && heightRadius == 0)) return {};
    if (widthRadius == 0 || heightRadius == 0) fail("片側の半径が0の円弧は未対応です。");
    // Infinite radii or start angles would leave the segment count undefined.
    if (!std::isfinite(widthRadius) || !std::isfinite(heightRadius) || !std::isfinite(startAngle)) fail(badArc);

    // Visual angles on the ellipse become its parameter angles.
    const double start = std::fmod(startAngle, fullTurn) * radiansPerUnit;
    const double end = sweepAngle * radiansPerUnit + start;
    // With radii 2 and 1, a visual angle of 45 degrees has parameter angle atan2(2, 1), about 63.4
    // degrees. On a circle the two agree.
    const double a1 = std::atan2(std::sin(start) * widthRadius, std::cos(start) * heightRadius);
    double a2 = std::atan2(std::sin(end) * widthRadius, std::cos(end) * heightRadius);
    // Both lie within [−π, π], so these loops turn at most twice.
    if (sweepAngle > 0) {
        while (a1 >= a2) a2 += 2 * pi;
    } else {
        while (a2 >= a1) a2 -= 2 * pi;
    }
    double endAngle = a2;
    // A full turn starts and ends at the same angle, where rounding could leave a2 a hair past a1
    // and shrink the circle to almost nothing. Its end is therefore set outright.
    if (std::fabs(sweepAngle) == fullTurn) endAngle = sweepAngle > 0 ? a1 + 2 * pi : a1 - 2 * pi;
    const double delta = endAngle - a1;

    // One cubic per quarter turn or part of one: on a circle, 200 degrees takes three.
    const double quarters = std::ceil(std::fabs(delta) / (pi / 2));
    const int count = quarters < 1 ? 1 : static_cast<int>(quarters);
    const double step = delta / count;
    // Control arm length as a share of the radius, about 0.5523 for a quarter turn. It takes the
    // sign of `step`, so the formulas below serve both directions.
    const double kappa = 4.0 / 3.0 * std::tan(step / 4);
    // The given point lies on the ellipse at a1, so stepping back from it finds the centre.
    const double centreX = x - widthRadius * std::cos(a1);
    const double centreY = y - heightRadius * std::sin(a1);

    std::vector<ArcCurve> curves;
    curves.reserve(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        // Computed from a1 each time, so rounding does not build up from curve to curve.
        const double t0 = a1 + j * step;
        const double t1 = t0 + step;
        const double cos0 = std::cos(t0), sin0 = std::sin(t0);
        const double cos1 = std::cos(t1), sin1 = std::sin(t1);
        // The control points lie on the tangents at each end. For a unit circle about the origin,
        // 0 to 90 degrees gives (1, 0.5523), (0.5523, 1) and the end (0, 1).
        curves.push_back({
            {centreX + widthRadius * (cos0 - kappa * sin0), centreY + heightRadius * (sin0 + kappa * cos0)},
            {centreX + widthRadius * (cos1 + kappa * sin1), centreY + heightRadius * (sin1 - kappa * cos1)},
            {centreX + widthRadius * cos1, centreY + heightRadius * sin1},
        });
    }
    return curves;
}

// ---- Paths ---------------------------------------------------------------------------------------

std::vector<LayoutPath> DrawingPathProjector::polygon(const std::vector<LayoutPoint>& points, bool closed) {
    // The points are taken as already in layout space: they are neither scaled nor checked against
    // the coordinate limit.
    LayoutPath path;
    path.commands.reserve(points.size() + 1);
    for (std::size_t i = 0; i < points.size(); ++i)
        path.commands.push_back(i == 0 ? LayoutPathCommand::move(points[i]) : LayoutPathCommand::line(points[i]));
    if (closed) path.commands.push_back(LayoutPathCommand::close());
    // An open line is stroked but not filled.
    path.fill = closed;
    path.stroke = true;
    return {std::move(path)};
}

std::vector<LayoutPath> DrawingPathProjector::projectCustomGeometry(const std::vector<slides::GeometryPath>& paths,
                                                                    const std::vector<slides::GeometryGuide>& guides,
                                                                    const std::vector<slides::GeometryGuide>& adjustments,
                                                                    std::int64_t budget, double width, double height) {
    GuideScope scope = builtInGuides(budget, width, height);

    // Adjustments come first so that guides can use them. A formula sees only names defined before
    // it, so a forward reference fails.
    for (const auto* definitions : {&adjustments, &guides}) {
        for (const auto& definition : *definitions) {
            takeStep(scope);
            // Built-in names share this map, so a guide called "w" is refused like any repeated
            // name.
            if (definition.name.empty() || scope.values.contains(definition.name))
                fail("図形guide名が空または重複しています。");
            double value = evaluateFormula(definition.formula, scope);
            // Added only after evaluation, so a formula cannot refer to itself.
            scope.values.emplace(definition.name, value);
        }
    }

    if (paths.empty()) fail("自由曲線にパスがありません。");
    // Without a space of its own a path is in EMU over the box, as the "w" and "h" guides are.
    const double boxWidth = width * emuPerPoint;
    const double boxHeight = height * emuPerPoint;

    std::vector<LayoutPath> result;
    result.reserve(paths.size());
    for (const auto& path : paths) {
        takeStep(scope);
        // With the default size, mapping amounts to dividing by 12,700: x = 127,000 lands at 10
        // points. A box of zero width then fails the check below unless the path has a width of
        // its own.
        const double pathWidth = path.width.value_or(boxWidth);
        const double pathHeight = path.height.value_or(boxHeight);
        if (!std::isfinite(pathWidth) || !std::isfinite(pathHeight) || !(pathWidth > 0) || !(pathHeight > 0))
            fail("自由曲線の座標領域が不正です。");
        if (path.fillMode && *path.fillMode != "norm" && *path.fillMode != "none")
            fail("自由曲線のfillモード " + *path.fillMode + " は未対応です。");
        if (path.commands.empty()) fail("自由曲線にmoveがありません。");

        // A new walker for each path, so the pen position and the need for a first move do not
        // carry over, while the budget does.
        PathWalker walker(scope, pathWidth, pathHeight, width, height);
        LayoutPath projected;
        projected.commands = walker.walk(path.commands);
        // An absent mode compares unequal to "none", so such a path is filled.
        projected.fill = path.fillMode != "none";
        projected.stroke = path.stroke.value_or(true);
        result.push_back(std::move(projected));
    }
    return result;
}

}  // namespace quillary::layout
