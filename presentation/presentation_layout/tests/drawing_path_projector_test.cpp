/*
 * Exercises the projector that turns drawing geometry into layout paths measured in points. Guide
 * formulas are evaluated in a scope of named values with a step budget, custom paths are mapped
 * from their own coordinate space into a box, arcs become cubic curves, and point lists become
 * polygons. The helpers build geometry, fill in default arguments and turn a thrown
 * GeometryProjectionError into an optional text, so tables of cases can cover good and bad input
 * alike. Evaluation uses up the budget in a scope, so the formula tables make a new scope for each
 * case. The last test runs random geometry and checks what must hold for any input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "presentation/presentation_layout/drawing_path_projector.h"

namespace quillary::layout {
namespace {

using slides::GeometryGuide;
using slides::GeometryPath;
using slides::GeometryPoint;
using slides::PathCommand;
using Projector = DrawingPathProjector;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Serves as the default for project and projectionError, so a test passes a budget of its own just
// where running out is the point.
constexpr std::int64_t budget = Projector::customGeometryBudget;

// These texts are compared whole with the error's description, so a change of wording in the
// projector has to be repeated here. One text can cover several causes: badBox stands for a
// negative size, a non-finite size and a budget below 1.
const std::string budgetExhausted = "図形パス・guideの計算上限を超えました。";
const std::string badOperator = "図形guide式の演算または引数数が未対応・不正です。";
const std::string notFinite = "図形guide式の結果が非有限値です。";
const std::string badBox = "図形寸法または計算上限が不正です。";
const std::string duplicateName = "図形guide名が空または重複しています。";
const std::string badSpace = "自由曲線の座標領域が不正です。";
const std::string badMapping = "自由曲線の変換後座標が不正または上限外です。";
const std::string badArc = "自由曲線の円弧半径または角度が不正・上限外です。";
const std::string oneZeroRadius = "片側の半径が0の円弧は未対応です。";

// The text contains the token that failed, so a test also proves which operand stopped the
// projection.
std::string unresolved(const std::string& token) { return "図形guide " + token + " を解決できません。"; }

// The description of the GeometryProjectionError the call throws, or nullopt when it returns.
std::optional<std::string> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const GeometryProjectionError& error) {
        // Other exception types pass through and fail the test, so they can't be mistaken for a
        // refusal.
        return error.description();
    }
    return std::nullopt;
}

// Coordinates stay strings because each may be a number or the name of a guide; they are resolved
// during projection.
GeometryPoint pt(std::string x, std::string y) { return {std::move(x), std::move(y)}; }

// Without a width and height the path has no coordinate space of its own and is read in EMU over
// the box. Fill mode and stroke are left as GeometryPath sets them.
GeometryPath pathOf(std::vector<PathCommand> commands, std::optional<double> width = std::nullopt,
                    std::optional<double> height = std::nullopt) {
    GeometryPath path;
    path.width = width;
    path.height = height;
    path.commands = std::move(commands);
    return path;
}

// The box comes right after the paths here so that the rest can be left out, while
// projectCustomGeometry takes it last. Guides and adjustments have the same type, so swapping the
// two would still compile.
std::vector<LayoutPath> project(const std::vector<GeometryPath>& paths, double width, double height,
                                const std::vector<GeometryGuide>& guides = {},
                                const std::vector<GeometryGuide>& adjustments = {}, std::int64_t steps = budget) {
    return Projector::projectCustomGeometry(paths, guides, adjustments, steps, width, height);
}

// Returns nullopt when the geometry is accepted; the projected paths themselves are dropped.
std::optional<std::string> projectionError(const std::vector<GeometryPath>& paths, double width, double height,
                                           const std::vector<GeometryGuide>& guides = {},
                                           const std::vector<GeometryGuide>& adjustments = {},
                                           std::int64_t steps = budget) {
    return errorOf([&] { project(paths, width, height, guides, adjustments, steps); });
}

void expectNear(const LayoutPoint& actual, const LayoutPoint& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// Gives the point where the next command would begin and passes over control points. Callers have
// to leave out close, which records a failure and yields a default point.
LayoutPoint endOf(const LayoutPathCommand& command) {
    switch (command.kind()) {
        case LayoutPathCommand::Kind::move: return std::get<LayoutPathCommand::Move>(command.value).point;
        case LayoutPathCommand::Kind::line: return std::get<LayoutPathCommand::Line>(command.value).point;
        case LayoutPathCommand::Kind::quadratic: return std::get<LayoutPathCommand::Quadratic>(command.value).end;
        case LayoutPathCommand::Kind::cubic: return std::get<LayoutPathCommand::Cubic>(command.value).end;
        // There is no default label, so a compiler that warns about unhandled enumerators can
        // point here when a kind is added.
        case LayoutPathCommand::Kind::close: break;
    }
    ADD_FAILURE() << "close has no end point";
    return {};
}

// ---- Built-in guides -----------------------------------------------------------------------------

TEST(BuiltInGuidesTest, HoldsTheBoxInEmuItsDivisionsAndTheAngles) {
    GuideScope scope = Projector::builtInGuides(7, 100, 50);
    EXPECT_EQ(scope.budget, 7);
    // Ten names describe the box, each of the prefixes wd, hd and ssd comes with ten divisors, and
    // seven names are angles: 47 in all. A new built-in name fails here, and it would also become
    // a name that custom guides can't use.
    EXPECT_EQ(scope.values.size(), 10u + 30u + 7u);
    // Lengths are in EMU, so 100 points are 100 × 12,700 = 1,270,000. Angles are in 60,000ths of a
    // degree: cd4 is 5,400,000, a quarter turn, and 3cd4 is three of them, 16,200,000.
    const std::pair<const char*, double> expected[] = {
        {"l", 0},          {"t", 0},           {"w", 1'270'000},    {"r", 1'270'000},    {"h", 635'000},
        {"b", 635'000},    {"hc", 635'000},    {"vc", 317'500},     {"ss", 635'000},     {"ls", 1'270'000},
        {"wd2", 635'000},  {"hd3", 635'000.0 / 3}, {"ssd32", 635'000.0 / 32}, {"wd32", 1'270'000.0 / 32},
        {"hd12", 635'000.0 / 12}, {"ssd5", 127'000}, {"wd10", 127'000}, {"hd16", 635'000.0 / 16},
        {"cd2", 10'800'000}, {"cd4", 5'400'000}, {"cd8", 2'700'000}, {"3cd4", 16'200'000},
        {"3cd8", 8'100'000}, {"5cd8", 13'500'000}, {"7cd8", 18'900'000},
    };
    for (const auto& [name, value] : expected) {
        // This check is fatal because at() below would throw for a missing name.
        ASSERT_TRUE(scope.values.contains(name)) << name;
        // The comparison is exact, so thirds and the like are written above as divisions, not as
        // rounded decimals.
        EXPECT_EQ(scope.values.at(name), value) << name;
    }
    for (const char* prefix : {"wd", "hd", "ssd"})
        for (int n : {2, 3, 4, 5, 6, 8, 10, 12, 16, 32})
            EXPECT_TRUE(scope.values.contains(prefix + std::to_string(n))) << prefix << n;
    EXPECT_FALSE(scope.values.contains("wd7"));

    // A tall box swaps the short and long sides.
    GuideScope tall = Projector::builtInGuides(1, 10, 40);
    // ss takes the smaller side, here the width of 10 × 12,700, and ls the larger one, 40 ×
    // 12,700.
    EXPECT_EQ(tall.values.at("ss"), 127'000);
    EXPECT_EQ(tall.values.at("ls"), 508'000);
}

TEST(BuiltInGuidesTest, RefusesBadBoxesAndBudgets) {
    struct Case {
        std::int64_t steps;
        double width;
        double height;
        std::string error;
    };
    // 1e305 is a finite number, but 1e305 × 12,700 exceeds the largest double, about 1.8e308. Such
    // a size gets a text of its own, apart from sizes that are bad in themselves.
    const Case cases[] = {
        {1, nan, 10, badBox},   {1, 10, inf, badBox},  {1, -1, 10, badBox},
        {1, 10, -0.5, badBox},  {0, 10, 10, badBox},   {-5, 10, 10, badBox},
        {1, 1e305, 10, "図形寸法が上限外です。"},      {1, 10, 1e306, "図形寸法が上限外です。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { Projector::builtInGuides(c.steps, c.width, c.height); }), c.error)
            << c.steps << " " << c.width << " × " << c.height;
    // An empty box is accepted at this stage. It is refused later, when a path without a
    // coordinate space has to be scaled by it.
    EXPECT_EQ(errorOf([] { Projector::builtInGuides(1, 0, 0); }), std::nullopt);
}

// ---- Formulas and operands -----------------------------------------------------------------------

TEST(GuideFormulaTest, EvaluatesEveryOperatorOnA100By50Box) {
    struct Case {
        const char* formula;
        double expected;
        double tolerance = 0;  // for results that libm rounds in the last bit
    };
    // "+- 1 2 4" is 1 + 2 - 4 = -1 and "+/ 1 3 2" is (1 + 3) / 2 = 2. "?:" takes its second
    // argument when the first is above zero, so 0 and -1 both choose 7. "pin" holds the middle
    // argument between the outer two. "at2" takes x before y: "at2 0 1" points along y, a quarter
    // turn. "cat2 10 3 4" is 10 times the cosine of the angle of (3, 4), 10 × 3/5 = 6, and "sat2"
    // uses the sine, 8. "mod 3 4 12" is the root of 9 + 16 + 144 = 169, so 13.
    const Case cases[] = {
        {"*/ w 1 2", 635'000},
        {"at2 1 1", 2'700'000},
        {"pin 0 150000 100000", 100'000},
        {"pin 0 -5 10", 0},
        {"pin 0 7 10", 7},
        {"?: 0 5 7", 7},
        {"?: 1 5 7", 5},
        {"?: -1 5 7", 7},
        {"+- 1 2 4", -1},
        {"+/ 1 3 2", 2},
        {"abs -3.5", 3.5},
        {"at2 0 1", 5'400'000},
        {"at2 -1 0", 10'800'000},
        {"cat2 10 3 4", 6, 1e-14},
        {"sat2 10 3 4", 8, 1e-14},
        {"cos 10 cd2", -10},
        {"sin 10 cd4", 10},
        {"tan 10 cd8", 10, 1e-14},
        {"max 3 -4", 3},
        {"min 3 -4", -4},
        {"mod 3 4 12", 13},
        {"sqrt 16", 4},
        {"val -3.25", -3.25},
        {"val 1e5", 100'000},
        {"val h", 635'000},
        // Any white space separates, and runs of it count once.
        {"*/\tw  1\n2", 635'000},
        {"  val 7 ", 7},
        {"val\xE3\x80\x80" "9", 9},   // ideographic space
        {"val\xC2\xA0" "11", 11},     // no-break space
    };
    for (const auto& c : cases) {
        // A shared scope would carry the steps spent on one formula over to the next.
        GuideScope scope = Projector::builtInGuides(100, 100, 50);
        double value = Projector::evaluateFormula(c.formula, scope);
        EXPECT_NEAR(value, c.expected, c.tolerance) << c.formula;
    }
}

TEST(GuideFormulaTest, RefusesUnknownOperatorsWrongArityAndNonFiniteResults) {
    struct Case {
        const char* formula;
        std::string error;
    };
    // A wrong number of arguments gets the same text as an unknown operator, and operator names
    // are case-sensitive. Non-finite results come from division by zero, the root of a negative
    // number, or a product too large for a double, as 1e300 × 1e300 is. "val inf" and "val 1e400"
    // fail sooner, because neither token is accepted as an operand.
    const Case cases[] = {
        {"+- 1 2", badOperator},
        {"+- 1 2 3 4", badOperator},
        {"foo 1 2 3", badOperator},
        {"VAL 1", badOperator},
        {"", badOperator},
        {" \t ", badOperator},
        {"val", badOperator},
        {"*/ 1 1 0", notFinite},
        {"sqrt -1", notFinite},
        {"*/ 1e300 1e300 1", notFinite},
        {"+/ 0 0 0", notFinite},
        {"val 12pt", unresolved("12pt")},
        {"val inf", unresolved("inf")},
        {"val nan", unresolved("nan")},
        {"val 1e400", unresolved("1e400")},
        {"+- 1 later 0", unresolved("later")},
    };
    for (const auto& c : cases) {
        GuideScope scope = Projector::builtInGuides(100, 100, 50);
        EXPECT_EQ(errorOf([&] { Projector::evaluateFormula(c.formula, scope); }), c.error) << c.formula;
    }
}

TEST(GuideFormulaTest, SpendsOneStepForTheFormulaAndOneForEachArgument) {
    // The formula costs 1 and its three arguments 1 each, so 4 is just enough. Ending at 0 is
    // allowed; the error comes when another step is wanted, which with a budget of 3 happens at
    // the last argument.
    GuideScope scope = Projector::builtInGuides(4, 100, 50);
    EXPECT_EQ(Projector::evaluateFormula("*/ w 1 2", scope), 635'000);
    EXPECT_EQ(scope.budget, 0);

    GuideScope tooSmall = Projector::builtInGuides(3, 100, 50);
    EXPECT_EQ(errorOf([&] { Projector::evaluateFormula("*/ w 1 2", tooSmall); }), budgetExhausted);

    // The operator is checked before any argument is resolved.
    GuideScope one = Projector::builtInGuides(1, 100, 50);
    // The formula itself uses up the single step, so resolving "1" before looking at the operator
    // would report the budget instead.
    EXPECT_EQ(errorOf([&] { Projector::evaluateFormula("nope 1", one); }), badOperator);
}

TEST(GuideOperandTest, ReadsKnownNamesFirstThenWholeCLocaleNumbers) {
    struct Case {
        const char* token;
        std::optional<double> expected;  // nullopt: refused as unresolved
    };
    // The whole token has to be a finite number, so a unit, a decimal comma or a trailing blank
    // makes it unresolved. "+4" is accepted, although std::from_chars alone doesn't take a leading
    // plus.
    const Case cases[] = {
        {"1e5", 100'000}, {"-3.25", -3.25}, {"+4", 4},          {"0", 0},
        {"w", 1'270'000}, {"1E-3", 0.001},  {"12pt", std::nullopt}, {"inf", std::nullopt},
        {"-inf", std::nullopt}, {"nan", std::nullopt}, {"", std::nullopt}, {"1,5", std::nullopt},
        {"3 ", std::nullopt},   {"wd7", std::nullopt},
    };
    for (const auto& c : cases) {
        GuideScope scope = Projector::builtInGuides(10, 100, 50);
        if (c.expected) {
            EXPECT_EQ(Projector::resolveOperand(c.token, scope), *c.expected) << c.token;
            // Each operand costs one step, whether it is a number or a name.
            EXPECT_EQ(scope.budget, 9) << c.token;
        } else {
            EXPECT_EQ(errorOf([&] { Projector::resolveOperand(c.token, scope); }), unresolved(c.token)) << c.token;
        }
    }

    // A guide may shadow a number's spelling; the name wins.
    GuideScope scope = Projector::builtInGuides(10, 100, 50);
    scope.values["5"] = 42;
    EXPECT_EQ(Projector::resolveOperand("5", scope), 42);
    // A token cut short by a NUL byte is not the whole token.
    EXPECT_EQ(errorOf([&] { Projector::resolveOperand(std::string_view("1\0" "2", 3), scope); }),
              unresolved(std::string("1\0" "2", 3)));

    // builtInGuides refuses a budget of 0, so the scope starts with 1 and is emptied by hand.
    GuideScope spent = Projector::builtInGuides(1, 100, 50);
    spent.budget = 0;
    EXPECT_EQ(errorOf([&] { Projector::resolveOperand("w", spent); }), budgetExhausted);
}

// The value is held between 0 and the given maximum, and both NaN and a missing name give 0. The
// five calls share a scope with a budget of 1, so these lookups mustn't be charged as steps.
TEST(GuideScopeTest, ClampedAdjustmentFallsBackToZero) {
    GuideScope scope = Projector::builtInGuides(1, 10, 10);
    scope.values["inside"] = 30'000;
    scope.values["above"] = 70'000;
    scope.values["below"] = -1;
    scope.values["nan"] = nan;
    EXPECT_EQ(Projector::clampedAdjustment("inside", scope, 50'000), 30'000);
    EXPECT_EQ(Projector::clampedAdjustment("above", scope, 50'000), 50'000);
    EXPECT_EQ(Projector::clampedAdjustment("below", scope, 50'000), 0);
    EXPECT_EQ(Projector::clampedAdjustment("nan", scope, 50'000), 0);
    EXPECT_EQ(Projector::clampedAdjustment("absent", scope, 50'000), 0);
}

// ---- Definitions ---------------------------------------------------------------------------------

const std::vector<GeometryPath> unitSquare{pathOf({PathCommand::move(pt("0", "0")), PathCommand::line(pt("w", "h"))})};

TEST(CustomGeometryTest, GuidesSeeAdjustmentsAndEarlierGuidesOnly) {
    // adj is 25,000, so g1 is 1,270,000 × 25,000 / 100,000 = 317,500 EMU. g2 passes it on, and
    // 317,500 / 12,700 puts the move at x = 25 points.
    auto paths = project({pathOf({PathCommand::move(pt("g2", "0")), PathCommand::line(pt("w", "h"))})}, 100, 50,
                         {{"g1", "*/ w adj 100000"}, {"g2", "+- g1 0 0"}}, {{"adj", "val 25000"}});
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(endOf(paths[0].commands[0]), (LayoutPoint{25, 0}));

    // Guides are evaluated once, in list order, so g1 can't use g2 although g2 is defined after
    // it.
    EXPECT_EQ(projectionError(unitSquare, 100, 50, {{"g1", "+- g2 0 0"}, {"g2", "val 1"}}), unresolved("g2"));
}

TEST(CustomGeometryTest, RefusesEmptyAndDuplicateNames) {
    struct Case {
        const char* what;
        std::vector<GeometryGuide> guides;
        std::vector<GeometryGuide> adjustments;
    };
    // Built-in names, adjustments and guides share one set of names. Adjustments are entered
    // before guides, so where both define adj it is the guide that is refused.
    const Case cases[] = {
        {"built-in name", {{"w", "val 1"}}, {}},
        {"built-in angle", {}, {{"cd4", "val 1"}}},
        {"earlier adjustment", {{"adj", "val 2"}}, {{"adj", "val 1"}}},
        {"earlier guide", {{"g", "val 1"}, {"g", "val 2"}}, {}},
        {"empty name", {{"", "val 1"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(projectionError(unitSquare, 100, 50, c.guides, c.adjustments), duplicateName) << c.what;
}

TEST(CustomGeometryTest, ABudgetOfOneEndsAtTheFirstFormula) {
    // The definition takes the only step, and its formula then finds none left.
    EXPECT_EQ(projectionError(unitSquare, 100, 50, {{"g", "val 1"}}, {}, 1), budgetExhausted);
    EXPECT_EQ(projectionError(unitSquare, 100, 50, {}, {{"adj", "val 1"}}, 1), budgetExhausted);
    // A budget of 0 is refused together with the box, before any path is looked at.
    EXPECT_EQ(projectionError(unitSquare, 100, 50, {}, {}, 0), badBox);
}

TEST(CustomGeometryTest, SpendsOneStepPerDefinitionFormulaArgumentPathCommandOperandAndSegment) {
    // definition 1 + formula 1 + argument 1; path 1; move 1 + 2; line 1 + 2; close 1.
    const std::vector<GeometryPath> square{pathOf(
        {PathCommand::move(pt("0", "0")), PathCommand::line(pt("g", "h")), PathCommand::close()})};
    // The parts add up to 11, so 11 is the smallest budget that passes. Setting up the built-in
    // guides costs nothing.
    EXPECT_EQ(projectionError(square, 100, 50, {{"g", "val w"}}, {}, 11), std::nullopt);
    EXPECT_EQ(projectionError(square, 100, 50, {{"g", "val w"}}, {}, 10), budgetExhausted);

    // path 1; move 1 + 2; arc 1 + 4 + four segments.
    const std::vector<GeometryPath> circle{
        pathOf({PathCommand::move(pt("0", "0")), PathCommand::arc("10", "10", "0", "21600000")})};
    // This adds up to 13. Segments are charged as well, so what an arc costs grows with the curves
    // it produces.
    EXPECT_EQ(projectionError(circle, 100, 50, {}, {}, 13), std::nullopt);
    EXPECT_EQ(projectionError(circle, 100, 50, {}, {}, 12), budgetExhausted);
}

// ---- Paths ---------------------------------------------------------------------------------------

TEST(CustomGeometryTest, MapsPathUnitsIntoTheBox) {
    // The path's space of 21,600 × 10,800 is scaled to 200 × 100 points on each axis by itself: x
    // = 10,800 gives 10,800 × 200 / 21,600 = 100, and y = 2,700 gives 2,700 × 100 / 10,800 = 25.
    auto paths = project({pathOf({PathCommand::move(pt("10800", "5400")), PathCommand::line(pt("21600", "0")),
                                  PathCommand::quadratic(pt("0", "10800"), pt("2160", "1080")),
                                  PathCommand::cubic(pt("0", "0"), pt("21600", "10800"), pt("5400", "2700")),
                                  PathCommand::close()},
                                 21'600, 10'800)},
                         200, 100);
    ASSERT_EQ(paths.size(), 1u);
    const std::vector<LayoutPathCommand> expected{
        LayoutPathCommand::move({100, 50}),
        LayoutPathCommand::line({200, 0}),
        LayoutPathCommand::quadratic({0, 100}, {20, 10}),
        LayoutPathCommand::cubic({0, 0}, {200, 100}, {50, 25}),
        LayoutPathCommand::close(),
    };
    EXPECT_EQ(paths[0].commands, expected);
    // With neither fill mode nor stroke given, a path is both filled and stroked.
    EXPECT_TRUE(paths[0].fill);
    EXPECT_TRUE(paths[0].stroke);

    // Without a space of its own a path is in EMU over the box.
    auto emu = project({pathOf({PathCommand::move(pt("hc", "b")), PathCommand::line(pt("1270000", "12700"))})}, 200, 100);
    // The box is 2,540,000 × 1,270,000 EMU, so hc and b are both 1,270,000 and land at 100 points;
    // 12,700 EMU is 1 point.
    EXPECT_EQ(emu[0].commands,
              (std::vector{LayoutPathCommand::move({100, 100}), LayoutPathCommand::line({100, 1})}));
}

TEST(CustomGeometryTest, RefusesBadCoordinateSpaces) {
    const std::vector<PathCommand> commands{PathCommand::move(pt("0", "0"))};
    // Such a path takes the box as its coordinate space, and a side of 0 would be the divisor in
    // the scaling.
    EXPECT_EQ(projectionError({pathOf(commands)}, 0, 50), badSpace);
    EXPECT_EQ(projectionError({pathOf(commands)}, 50, 0), badSpace);
    for (double bad : {0.0, -10.0, nan, inf})
        EXPECT_EQ(projectionError({pathOf(commands, bad, 100)}, 100, 50), badSpace) << bad;
    // A path with its own space may sit in a flat box.
    auto flat = project({pathOf({PathCommand::move(pt("50", "50"))}, 100, 100)}, 0, 10);
    // Here the divisor is the path's own 100, so a zero width does no harm: x is 50 × 0 / 100 = 0
    // and y is 50 × 10 / 100 = 5.
    EXPECT_EQ(flat[0].commands, (std::vector{LayoutPathCommand::move({0, 5})}));
}

TEST(CustomGeometryTest, RefusesDrawingBeforeTheFirstMoveAndUnsupportedCommands) {
    struct Case {
        PathCommand first;
        std::string error;
    };
    // Each command has its own kind of text, with one shared by both curve types. An unsupported
    // command may be raw markup or a bare name, and the error shows just the element's local name:
    // "<a:bezTo></a:bezTo>" is reported as bezTo.
    const Case cases[] = {
        {PathCommand::line(pt("1", "1")), "自由曲線のmove前にlineがあります。"},
        {PathCommand::quadratic(pt("1", "1"), pt("2", "2")), "自由曲線のmove前にcurveがあります。"},
        {PathCommand::cubic(pt("1", "1"), pt("2", "2"), pt("3", "3")), "自由曲線のmove前にcurveがあります。"},
        {PathCommand::arc("1", "1", "0", "5400000"), "自由曲線のmove前にarcがあります。"},
        {PathCommand::close(), "自由曲線のmove前にcloseがあります。"},
        {PathCommand::unsupported("<a:arcTo wR=\"1\" hR=\"1\" stAng=\"0\"/>"), "自由曲線の操作 arcTo は未対応です。"},
        {PathCommand::unsupported("<a:bezTo></a:bezTo>"), "自由曲線の操作 bezTo は未対応です。"},
        {PathCommand::unsupported("spiralTo"), "自由曲線の操作 spiralTo は未対応です。"},
    };
    for (const auto& c : cases) {
        // The move comes second here, so having one somewhere in the path isn't enough; it has to
        // come first.
        EXPECT_EQ(projectionError({pathOf({c.first, PathCommand::move(pt("0", "0"))})}, 100, 50), c.error) << c.error;
        // A move in an earlier path does not count.
        EXPECT_EQ(projectionError({pathOf({PathCommand::move(pt("0", "0"))}), pathOf({c.first})}, 100, 50), c.error);
    }
    // An unsupported command fails wherever it stands, and nothing of the geometry is returned.
    EXPECT_EQ(projectionError({pathOf({PathCommand::move(pt("0", "0")), PathCommand::line(pt("1", "1")),
                                       PathCommand::unsupported("<a:foo/>")})},
                              100, 50),
              "自由曲線の操作 foo は未対応です。");
    // A path without commands and a list without paths are different errors.
    EXPECT_EQ(projectionError({pathOf({})}, 100, 50), "自由曲線にmoveがありません。");
    EXPECT_EQ(projectionError({}, 100, 50), "自由曲線にパスがありません。");
}

TEST(CustomGeometryTest, FillModesAndStroke) {
    auto withFill = [](std::optional<std::string> fillMode, std::optional<bool> stroke) {
        GeometryPath path = pathOf({PathCommand::move(pt("0", "0")), PathCommand::line(pt("w", "h"))});
        path.fillMode = std::move(fillMode);
        path.stroke = stroke;
        return path;
    };
    // An absent mode acts like "norm" and "none" turns the fill off.
    auto paths = project({withFill(std::nullopt, std::nullopt), withFill("norm", true), withFill("none", false)}, 10, 10);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_TRUE(paths[0].fill);
    EXPECT_TRUE(paths[0].stroke);
    EXPECT_TRUE(paths[1].fill);
    EXPECT_TRUE(paths[1].stroke);
    EXPECT_FALSE(paths[2].fill);
    EXPECT_FALSE(paths[2].stroke);

    // The shading modes are refused, not drawn as a plain fill. An empty mode isn't the same as an
    // absent one, and case counts.
    for (const char* mode : {"lighten", "lightenLess", "darken", "darkenLess", "", "NONE"})
        EXPECT_EQ(projectionError({withFill(mode, std::nullopt)}, 10, 10),
                  "自由曲線のfillモード " + std::string(mode) + " は未対応です。");
}

TEST(CustomGeometryTest, RefusesMappedPointsBeyondAMillionPoints) {
    // 1.27e10 EMU over a 100-point box is exactly 1,000,000 points.
    EXPECT_EQ(projectionError({pathOf({PathCommand::move(pt("12700000000", "-12700000000"))})}, 100, 100), std::nullopt);
    // The limit itself is still allowed; 12,700,000,013 EMU is about 1,000,000.001 points and is
    // not. The cubic begins and ends at the origin, so its second control point alone gets it
    // refused. The arc's radius of 1e12 EMU is nearly 79 million points.
    const std::vector<std::vector<PathCommand>> beyond{
        {PathCommand::move(pt("12700000013", "0"))},
        {PathCommand::move(pt("0", "-12700000013"))},
        {PathCommand::move(pt("0", "0")), PathCommand::line(pt("1e300", "0"))},
        {PathCommand::move(pt("0", "0")), PathCommand::cubic(pt("0", "0"), pt("0", "1e20"), pt("0", "0"))},
        {PathCommand::move(pt("0", "0")), PathCommand::arc("1e12", "1e12", "0", "5400000")},
    };
    for (const auto& commands : beyond) EXPECT_EQ(projectionError({pathOf(commands)}, 100, 100), badMapping);
    // Own coordinate spaces small enough to blow a point up are caught too.
    EXPECT_EQ(projectionError({pathOf({PathCommand::move(pt("1", "0"))}, 1e-300, 1)}, 100, 100), badMapping);
}

TEST(CustomGeometryTest, ArcsContinueFromTheCurrentPoint) {
    // Path units equal points here.
    auto projectOne = [](std::vector<PathCommand> commands) {
        // The lambda returns by value, so the commands are copied before the temporary list of
        // paths is destroyed.
        return project({pathOf(std::move(commands), 100, 100)}, 100, 100).at(0).commands;
    };

    // After close the arc starts at the subpath's start, not at the last drawn point.
    auto closed = projectOne({PathCommand::move(pt("0", "0")), PathCommand::line(pt("100", "0")), PathCommand::close(),
                              PathCommand::arc("10", "20", "0", "5400000")});
    ASSERT_EQ(closed.size(), 4u);
    ASSERT_EQ(closed[3].kind(), LayoutPathCommand::Kind::cubic);
    // A start angle of 0 puts the centre one radius to the left of the start: from (0, 0) it is
    // (-10, 0), and the quarter turn ends 20 below that. Starting from (100, 0) it would have
    // ended at (90, 20).
    expectNear(endOf(closed[3]), {-10, 20});

    // Sweep 0 and two zero radii add nothing and leave the current point where it was.
    auto nothing = projectOne({PathCommand::move(pt("50", "50")), PathCommand::arc("10", "10", "0", "0"),
                               PathCommand::arc("0", "0", "0", "5400000"), PathCommand::arc("10", "10", "0", "5400000")});
    // What remains is the move and the curve of the last arc. That arc still begins at (50, 50),
    // so its centre is (40, 50) and it ends at (40, 60).
    ASSERT_EQ(nothing.size(), 2u);
    expectNear(endOf(nothing[1]), {40, 60});

    // Arc operands may be guides.
    auto guided = projectOne({PathCommand::move(pt("50", "50")), PathCommand::arc("wd2", "hd2", "cd2", "cd4")});
    ASSERT_EQ(guided.size(), 2u);

    EXPECT_EQ(projectionError({pathOf({PathCommand::move(pt("0", "0")), PathCommand::arc("0", "10", "0", "cd4")})}, 10, 10),
              oneZeroRadius);
    EXPECT_EQ(projectionError({pathOf({PathCommand::move(pt("0", "0")), PathCommand::arc("-1", "10", "0", "cd4")})}, 10, 10),
              badArc);
    EXPECT_EQ(projectionError({pathOf({PathCommand::move(pt("0", "0")), PathCommand::arc("1", "1", "0", "21600001")})}, 10, 10),
              badArc);
    EXPECT_EQ(projectionError({pathOf({PathCommand::move(pt("0", "0")), PathCommand::arc("1", "1", "x", "cd4")})}, 10, 10),
              unresolved("x"));
}

// ---- Arcs ----------------------------------------------------------------------------------------

TEST(ArcCurvesTest, SegmentCountsFromAngleZero) {
    // The counts at a quarter turn and just beyond it hang on the last bits of glibc's results.
    struct Case {
        double sweep;
        std::size_t segments;
    };
    // Each started quarter turn takes one segment: 5,400,000 fits in one and 5,400,001 needs two.
    // The direction of the sweep doesn't change the count.
    const Case cases[] = {
        {5'400'000, 1}, {5'400'001, 2}, {10'800'000, 2}, {16'200'000, 3},
        {21'600'000, 4}, {-21'600'000, 4}, {-5'400'000, 1}, {1, 1},
    };
    // The second pair is a flat ellipse. There the visual angle and the ellipse's parameter agree
    // at the quarter turns but differ in between, and the counts have to come out the same.
    for (const auto& radii : {std::pair{100.0, 100.0}, std::pair{200.0, 50.0}}) {
        for (const auto& c : cases) {
            auto curves = Projector::arcCurves(300, 200, radii.first, radii.second, 0, c.sweep);
            EXPECT_EQ(curves.size(), c.segments) << c.sweep << " on " << radii.first << " × " << radii.second;
            // A full turn in either direction has to come back to the point it started from.
            if (std::fabs(c.sweep) == 21'600'000) expectNear(curves.back().end, {300, 200});
        }
    }
}

TEST(ArcCurvesTest, AQuarterTurnIsTheStandardBezierQuarter) {
    // Start angle 0 is the ellipse's rightmost point; positive sweeps turn clockwise on the page.
    auto curves = Projector::arcCurves(200, 100, 100, 50, 0, 5'400'000);
    ASSERT_EQ(curves.size(), 1u);
    // For an arc of angle t the handle length is 4/3 × tan(t / 4) of the radius, so a quarter turn
    // uses tan(22.5°) and kappa is about 0.5523. With the centre at (100, 100), the first control
    // point is about (200, 127.6) and the second about (155.2, 150).
    const double kappa = 4.0 / 3.0 * std::tan(std::numbers::pi / 8);
    expectNear(curves[0].a, {200, 100 + 50 * kappa});
    expectNear(curves[0].b, {100 + 100 * kappa, 150});
    expectNear(curves[0].end, {100, 150});

    auto back = Projector::arcCurves(200, 100, 100, 50, 0, -5'400'000);
    ASSERT_EQ(back.size(), 1u);
    // A negative sweep turns the other way and ends at the top of the ellipse, since y grows
    // downwards on the page.
    expectNear(back[0].end, {100, 50});
}

TEST(ArcCurvesTest, AnglesAreVisualNotParametric) {
    // 45° on a 2:1 ellipse ends on the 45° ray from the centre, not at parameter 45°.
    auto curves = Projector::arcCurves(200, 0, 200, 100, 0, 2'700'000);
    ASSERT_EQ(curves.size(), 1u);
    const LayoutPoint end = curves[0].end;
    // The centre is (200 - 200, 0), the origin, so a point on the 45° ray has equal x and y, here
    // about 89.4 each. Parameter 45° would give about (141.4, 70.7).
    EXPECT_NEAR(end.x - 0, end.y - 0, 1e-9);
    // And the start angle is reduced by whole turns keeping its sign.
    auto reduced = Projector::arcCurves(200, 0, 200, 100, 21'600'000 * 3.0, 2'700'000);
    // Three whole turns leave a remainder of 0, so the curve must match the one that starts at
    // angle 0.
    expectNear(reduced[0].end, end);
    // Minus 270° and plus 90° are the same direction. The remainder keeps its sign, so the first
    // isn't turned into the second, yet both arcs have to end at the same point.
    auto negative = Projector::arcCurves(0, 100, 200, 100, -16'200'000, 2'700'000);
    auto positive = Projector::arcCurves(0, 100, 200, 100, 5'400'000, 2'700'000);
    expectNear(negative[0].end, positive[0].end);
}

TEST(ArcCurvesTest, EmptyAndRefusedArcs) {
    // An arc that draws nothing is no error: either the sweep is 0, or both radii are and the
    // sweep doesn't matter. Negative zero compares equal to zero and counts as 0.
    EXPECT_TRUE(Projector::arcCurves(1, 2, 10, 10, 0, 0).empty());
    EXPECT_TRUE(Projector::arcCurves(1, 2, 0, 0, 0, 5'400'000).empty());
    EXPECT_TRUE(Projector::arcCurves(1, 2, 0, 0, 0, -0.0).empty());

    struct Case {
        double widthRadius;
        double heightRadius;
        double start;
        double sweep;
        std::string error;
    };
    // A zero radius beside a nonzero one has its own text, while the other refusals share badArc.
    // A sweep of a full turn, 21,600,000, is the largest allowed, and one unit more is refused,
    // not reduced. A start angle has no such limit and need only be finite.
    const Case cases[] = {
        {0, 10, 0, 5'400'000, oneZeroRadius},
        {10, 0, 0, -5'400'000, oneZeroRadius},
        {-1, 10, 0, 5'400'000, badArc},
        {10, -0.001, 0, 5'400'000, badArc},
        {nan, 10, 0, 5'400'000, badArc},
        {10, 10, 0, 21'600'001, badArc},
        {10, 10, 0, -21'600'001, badArc},
        {10, 10, 0, nan, badArc},
        {10, 10, 0, inf, badArc},
        // These would leave the segment count undefined.
        {inf, 10, 0, 5'400'000, badArc},
        {10, 10, nan, 5'400'000, badArc},
        {10, 10, -inf, 5'400'000, badArc},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { Projector::arcCurves(0, 0, c.widthRadius, c.heightRadius, c.start, c.sweep); }), c.error)
            << c.widthRadius << " " << c.heightRadius << " " << c.start << " " << c.sweep;
}

// ---- Polygons ------------------------------------------------------------------------------------

TEST(PolygonTest, ClosedPolygonsAreFilledOpenOnesOnlyStroked) {
    auto closed = Projector::polygon({{0, 0}, {1, 0}, {1, 1}}, true);
    ASSERT_EQ(closed.size(), 1u);
    // No line leads back to the first point; the close draws that side.
    EXPECT_EQ(closed[0].commands, (std::vector{LayoutPathCommand::move({0, 0}), LayoutPathCommand::line({1, 0}),
                                               LayoutPathCommand::line({1, 1}), LayoutPathCommand::close()}));
    EXPECT_TRUE(closed[0].fill);
    EXPECT_TRUE(closed[0].stroke);

    auto open = Projector::polygon({{0, 0}, {1, 1}}, false);
    EXPECT_EQ(open[0].commands, (std::vector{LayoutPathCommand::move({0, 0}), LayoutPathCommand::line({1, 1})}));
    EXPECT_FALSE(open[0].fill);
    EXPECT_TRUE(open[0].stroke);

    // With no points there is no move either: the closed form is a lone close and the open form
    // has no commands.
    EXPECT_EQ(Projector::polygon({}, true)[0].commands, std::vector{LayoutPathCommand::close()});
    EXPECT_TRUE(Projector::polygon({}, false)[0].commands.empty());
}

// ---- Hostile input -------------------------------------------------------------------------------

// Random geometry from a pool of good and bad tokens: every projection returns paths of finite,
// bounded points or throws GeometryProjectionError, and never runs past its budget.
TEST(CustomGeometryTest, RandomGeometryEndsInPathsOrAnError) {
    // Mostly tokens that resolve, now and then one that must not.
    const std::vector<std::string> goodTokens{"0",   "1",    "-1",    "w",        "h",    "hc",  "ss",
                                              "cd4", "1e5",  "-0",    "5400001",  "wd32", "3cd4", "7cd8",
                                              "g0",  "adj",  "1e-300", "21600000", "-21600000"};
    // Some of these fail only at times: g2 resolves in rounds that define three guides, and 1e300
    // reads as a number but maps to a point far beyond the limit.
    const std::vector<std::string> badTokens{"1e300", "-1e300", "inf", "nan", "", "g2", "12pt", "0x10", "2147483647", "1e20"};
    // The number is the count of arguments the operator takes. "bad" is no operator, so its
    // formulas must be refused.
    const std::vector<std::pair<std::string, int>> operators{
        {"*/", 3},  {"+-", 3},  {"+/", 3},  {"?:", 3},  {"abs", 1}, {"at2", 2},  {"cat2", 3}, {"cos", 2},  {"max", 2},
        {"min", 2}, {"mod", 3}, {"pin", 3}, {"sat2", 3}, {"sin", 2}, {"sqrt", 1}, {"tan", 2},  {"val", 1}, {"bad", 1}};
    // The fixed seed makes a failing round repeatable with the same build tools. Elsewhere the
    // rounds may differ, since the standard leaves open how uniform_int_distribution maps its
    // input and in which order call arguments such as those of pt(token(), token()) are evaluated.
    std::mt19937 random(20240611);
    // Returns a copy, because the list can be a temporary, as it is for the fill modes below.
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    // Both ends are included, so count(20) == 0 is true about once in 21 draws.
    auto count = [&](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
    auto token = [&] { return count(20) == 0 ? pick(badTokens) : pick(goodTokens); };

    int projected = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<GeometryGuide> adjustments;
        std::vector<GeometryGuide> guides;
        for (int i = count(1); i > 0; --i) adjustments.push_back({"adj", "val " + token()});
        // n is drawn once before the loop; a draw inside the condition would change the bound on
        // each pass.
        for (int i = 0, n = count(3); i < n; ++i) {
            const auto& [op, arity] = operators[std::uniform_int_distribution<std::size_t>(0, operators.size() - 1)(random)];
            std::string formula = op;
            // About one formula in 21 gets 0 to 4 arguments regardless of what its operator takes,
            // to reach the check on their number.
            for (int a = count(20) == 0 ? count(4) : arity; a > 0; --a) formula += " " + token();
            guides.push_back({"g" + std::to_string(i), formula});
        }
        std::vector<GeometryPath> paths;
        // Gives 0 to 3 paths. None at all needs both draws to be 0, about one round in 30, and
        // must end in the error for missing paths.
        for (int p = count(2) + (count(9) > 0); p > 0; --p) {
            GeometryPath path;
            // Width and height are drawn separately, so a path may have one without the other.
            // Among the widths, 0 and NaN can't form a coordinate space, and 1e-300 throws almost
            // any point far out.
            if (count(3) == 0) path.width = std::vector<double>{21600, 1, 21600, 0, 1e-300, nan}[count(5)];
            if (count(3) == 0) path.height = 21600;
            if (count(4) == 0) path.fillMode = pick({"norm", "none", "lighten", "norm"});
            // About one path in six goes without this move, so drawing before the first move is
            // tried as well.
            if (count(5) > 0) path.commands.push_back(PathCommand::move(pt(token(), token())));
            for (int c = count(8); c > 0; --c) {
                switch (count(6)) {
                    case 0: path.commands.push_back(PathCommand::move(pt(token(), token()))); break;
                    case 1: path.commands.push_back(PathCommand::line(pt(token(), token()))); break;
                    case 2:
                        path.commands.push_back(
                            PathCommand::quadratic(pt(token(), token()), pt(token(), token())));
                        break;
                    case 3:
                        path.commands.push_back(PathCommand::cubic(pt(token(), token()),
                                                                   pt(token(), token()),
                                                                   pt(token(), token())));
                        break;
                    case 4:
                        path.commands.push_back(
                            PathCommand::arc(token(), token(), token(), token()));
                        break;
                    case 5: path.commands.push_back(PathCommand::close()); break;
                    default: path.commands.push_back(PathCommand::move(pt("0", "0"))); break;
                }
            }
            paths.push_back(std::move(path));
        }
        const double width = std::vector<double>{0, 1, 100, 1e6, 3.5}[count(4)];
        const double height = std::vector<double>{0, 1, 50, 1e6, 7.25}[count(4)];
        // About one round in ten gets a budget of 1 to 31 steps, small enough to run out partway
        // through.
        const std::int64_t steps = count(9) == 0 ? count(30) + 1 : budget;
        try {
            auto result = Projector::projectCustomGeometry(paths, guides, adjustments, steps, width, height);
            ++projected;
            // Each input path must have its own result; none may be dropped or merged without an
            // error.
            ASSERT_EQ(result.size(), paths.size());
            std::size_t commands = 0;
            for (const auto& path : result) {
                commands += path.commands.size();
                for (const auto& command : path.commands) {
                    // A close has no point to check, and endOf would record a failure for it.
                    if (command.kind() == LayoutPathCommand::Kind::close) continue;
                    LayoutPoint end = endOf(command);
                    ASSERT_TRUE(std::isfinite(end.x) && std::fabs(end.x) <= 1e6);
                    ASSERT_TRUE(std::isfinite(end.y) && std::fabs(end.y) <= 1e6);
                }
            }
            // Every returned command must have cost at least one step, so output can't outgrow the
            // budget even when arcs are split into several curves.
            ASSERT_LE(static_cast<std::int64_t>(commands), steps);
        } catch (const GeometryProjectionError& error) {
            // An exception of another type, such as one from a container or a number parser, isn't
            // caught here and fails the test.
            ASSERT_FALSE(error.description().empty());
        }
    }
    // The pool is friendly enough that some geometry gets through.
    EXPECT_GT(projected, 100);
}

}  // namespace
}  // namespace quillary::layout
