/*
 * Checks the outlines that DrawingPathProjector gives for named preset shapes: which names it
 * draws, their default adjustments, the points and curves, and the error text for refused input.
 * Tests of drawn shapes go through preset(), which turns an undrawn name into a test failure, and
 * then compare whole paths with Projector::polygon or single end points through endOf and
 * expectNear. Refusals go through errorOf, which turns a thrown GeometryProjectionError into its
 * text. Boxes are a width and a height with y growing downwards, so the tip of a downArrow lies at
 * the largest y.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "presentation/presentation_layout/drawing_path_projector.h"

namespace quillary::layout::preset_shapes_test {
namespace {

using slides::GeometryGuide;
using Projector = DrawingPathProjector;
using Kind = LayoutPathCommand::Kind;

// Serves both as a bad box size in the refusal tests and as the point of a command that has none.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Absence means that the call threw nothing, so comparing the result with an expected message
// fails in that case too. Other exception types are not caught here and end the test as a failure.
std::optional<std::string> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const GeometryProjectionError& error) {
        return error.description();
    }
    return std::nullopt;
}

// One wording covers both an unknown name and a repeated one, so the cases below differ only in
// the preset and the adjustment they name.
std::string adjustmentRefused(const std::string& preset, const std::string& name) {
    return "図形 " + preset + " の調整値 " + name + " は未対応または重複しています。";
}

// Each kind keeps its end under a different alternative of the variant, so the kind must be read
// before std::get; asking for the wrong alternative throws.
LayoutPoint endOf(const LayoutPathCommand& command) {
    switch (command.kind()) {
        case Kind::move: return std::get<LayoutPathCommand::Move>(command.value).point;
        case Kind::line: return std::get<LayoutPathCommand::Line>(command.value).point;
        case Kind::quadratic: return std::get<LayoutPathCommand::Quadratic>(command.value).end;
        case Kind::cubic: return std::get<LayoutPathCommand::Cubic>(command.value).end;
        case Kind::close: break;
    }
    // A close command has no point of its own. NaN is near nothing, so an expectNear on it by
    // mistake fails instead of passing by chance.
    return {nan, nan};
}

// Unwraps the optional that projectPreset returns, so that a test can work on the paths directly.
// Adjustments default to none, which leaves the shape on its default values.
std::vector<LayoutPath> preset(const std::string& name, double width, double height,
                               const std::vector<GeometryGuide>& adjustments = {}) {
    auto paths = Projector::projectPreset(name, adjustments, width, height);
    if (!paths) {
        // ADD_FAILURE marks the test as failed but does not stop it, hence the empty list for the
        // caller to go on with.
        ADD_FAILURE() << name << " is not drawn natively";
        return {};
    }
    return *paths;
}

// The tolerance is absolute, not a share of the box; callers with rounded inputs pass a wider one
// that grows with the shape.
void expectNear(const LayoutPoint& actual, const LayoutPoint& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(PresetShapesTest, TheNativeSetAndItsDefaults) {
    // A set compares by content, so the order of the names here is free, but one name too many or
    // too few on either side fails.
    const std::set<std::string, std::less<>> expected{
        "rect",          "ellipse",   "diamond",   "triangle",       "rtTriangle",  "roundRect",
        "chevron",       "rightArrow", "leftArrow", "upArrow",       "downArrow",   "leftRightArrow",
        "upDownArrow",   "parallelogram", "trapezoid", "hexagon",    "octagon",     "line",
        "straightConnector1", "bentConnector2", "bentConnector3"};
    EXPECT_EQ(Projector::nativePresets(), expected);

    // Reduces the adjustments to name and number pairs and keeps their order, so the hexagon check
    // also fixes that "adj" comes before "vf".
    auto defaults = [](std::string_view name) {
        std::vector<std::pair<std::string, double>> pairs;
        for (const auto& d : Projector::defaultAdjustments(name)) pairs.emplace_back(d.name, d.value);
        return pairs;
    };
    using Pairs = std::vector<std::pair<std::string, double>>;
    EXPECT_EQ(defaults("roundRect"), (Pairs{{"adj", 16'667}}));
    EXPECT_EQ(defaults("triangle"), (Pairs{{"adj", 50'000}}));
    EXPECT_EQ(defaults("chevron"), (Pairs{{"adj", 50'000}}));
    EXPECT_EQ(defaults("parallelogram"), (Pairs{{"adj", 25'000}}));
    EXPECT_EQ(defaults("trapezoid"), (Pairs{{"adj", 25'000}}));
    EXPECT_EQ(defaults("hexagon"), (Pairs{{"adj", 25'000}, {"vf", 115'470}}));
    EXPECT_EQ(defaults("octagon"), (Pairs{{"adj", 29'289}}));
    EXPECT_EQ(defaults("bentConnector3"), (Pairs{{"adj1", 50'000}}));
    for (const char* arrow : {"rightArrow", "leftArrow", "upArrow", "downArrow", "leftRightArrow", "upDownArrow"})
        EXPECT_EQ(defaults(arrow), (Pairs{{"adj1", 50'000}, {"adj2", 50'000}})) << arrow;
    // "cloud" is outside the native set, yet asking for its defaults gives an empty list and no
    // error, just as for a native shape without adjustments.
    for (const char* plain : {"rect", "ellipse", "diamond", "rtTriangle", "line", "straightConnector1",
                              "bentConnector2", "cloud"})
        EXPECT_TRUE(defaults(plain).empty()) << plain;
}

TEST(PresetShapesTest, TheNativeSetIsBuiltOnceAcrossThreads) {
    // Each thread writes its own slot and the vector never grows after this, so the writes need no
    // lock. The slots are read only after every join.
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Projector::nativePresets(); });
    for (auto& thread : threads) thread.join();
    // Equal addresses show that all threads got a reference to one object; comparing contents
    // would not tell it from equal copies.
    for (const void* address : seen) EXPECT_EQ(address, seen.front());
    EXPECT_EQ(Projector::nativePresets().size(), 21u);
}

// The polygon presets: their outline points on a few boxes.
TEST(PresetShapesTest, PolygonOutlines) {
    // One row is a preset, its box and guides, and the corners expected in drawing order, since
    // the comparison depends on the starting corner and the direction.
    struct Case {
        const char* name;
        double width;
        double height;
        std::vector<GeometryGuide> adjustments;
        std::vector<LayoutPoint> points;
        // Rows for lines and connectors set this to false; the others leave it out and get a
        // closed outline.
        bool closed = true;
    };
    const Case cases[] = {
        {"rect", 100, 80, {}, {{0, 0}, {100, 0}, {100, 80}, {0, 80}}},
        {"rect", 60, 120, {}, {{0, 0}, {60, 0}, {60, 120}, {0, 120}}},
        {"diamond", 100, 80, {}, {{50, 0}, {100, 40}, {50, 80}, {0, 40}}},
        {"diamond", 0, 30, {}, {{0, 0}, {0, 15}, {0, 30}, {0, 15}}},
        {"triangle", 100, 80, {}, {{0, 80}, {50, 0}, {100, 80}}},
        {"triangle", 60, 120, {}, {{0, 120}, {30, 0}, {60, 120}}},
        {"triangle", 100, 80, {{"adj", "val 150000"}}, {{0, 80}, {100, 0}, {100, 80}}},
        {"triangle", 100, 80, {{"adj", "val -5"}}, {{0, 80}, {0, 0}, {100, 80}}},
        {"triangle", 100, 80, {{"adj", "*/ adj 1 2"}}, {{0, 80}, {25, 0}, {100, 80}}},
        {"rtTriangle", 100, 80, {}, {{0, 80}, {0, 0}, {100, 80}}},
        {"line", 100, 80, {}, {{0, 0}, {100, 80}}, false},
        {"straightConnector1", 60, 0, {}, {{0, 0}, {60, 0}}, false},
        {"bentConnector2", 100, 80, {}, {{0, 0}, {100, 0}, {100, 80}}, false},
        {"bentConnector3", 100, 80, {}, {{0, 0}, {50, 0}, {50, 80}, {100, 80}}, false},
        {"bentConnector3", 100, 80, {{"adj1", "val -20000"}}, {{0, 0}, {-20, 0}, {-20, 80}, {100, 80}}, false},
        {"bentConnector3", 200, 100, {{"adj1", "val 500000000"}},
         {{0, 0}, {1'000'000, 0}, {1'000'000, 100}, {200, 100}}, false},
        {"chevron", 100, 80, {}, {{0, 0}, {60, 0}, {100, 40}, {60, 80}, {0, 80}, {40, 40}}},
        {"chevron", 100, 50, {{"adj", "val -10000"}}, {{0, 0}, {100, 0}, {100, 25}, {100, 50}, {0, 50}, {0, 25}}},
        {"chevron", 100, 50, {{"adj", "val 1000000"}}, {{0, 0}, {0, 0}, {100, 25}, {0, 50}, {0, 50}, {100, 25}}},
        {"parallelogram", 100, 80, {}, {{0, 80}, {20, 0}, {100, 0}, {80, 80}}},
        {"parallelogram", 40, 80, {{"adj", "val 400000"}}, {{0, 80}, {40, 0}, {40, 0}, {0, 80}}},
        {"trapezoid", 100, 80, {}, {{0, 80}, {20, 0}, {80, 0}, {100, 80}}},
        {"trapezoid", 100, 80, {{"adj", "val 200000"}}, {{0, 80}, {50, 0}, {50, 0}, {100, 80}}},
        {"octagon", 100, 40, {{"adj", "val 80000"}},
         {{0, 20}, {20, 0}, {80, 0}, {100, 20}, {100, 20}, {80, 40}, {20, 40}, {0, 20}}},
        {"octagon", 100, 40, {{"adj", "val -1"}},
         {{0, 0}, {0, 0}, {100, 0}, {100, 0}, {100, 40}, {100, 40}, {0, 40}, {0, 40}}},
        {"rightArrow", 100, 20, {}, {{0, 5}, {90, 5}, {90, 0}, {100, 10}, {90, 20}, {90, 15}, {0, 15}}},
        {"leftArrow", 100, 20, {}, {{100, 5}, {10, 5}, {10, 0}, {0, 10}, {10, 20}, {10, 15}, {100, 15}}},
        {"downArrow", 20, 100, {}, {{5, 0}, {5, 90}, {0, 90}, {10, 100}, {20, 90}, {15, 90}, {15, 0}}},
        {"upArrow", 20, 100, {}, {{5, 100}, {5, 10}, {0, 10}, {10, 0}, {20, 10}, {15, 10}, {15, 100}}},
        {"leftRightArrow", 100, 20, {},
         {{0, 10}, {10, 0}, {10, 5}, {90, 5}, {90, 0}, {100, 10}, {90, 20}, {90, 15}, {10, 15}, {10, 20}}},
        {"upDownArrow", 20, 100, {},
         {{10, 0}, {0, 10}, {5, 10}, {5, 90}, {0, 90}, {10, 100}, {20, 90}, {15, 90}, {15, 10}, {20, 10}}},
        // The head never outgrows the arrow (half of it when double-headed).
        {"rightArrow", 10, 40, {{"adj2", "val 300000"}}, {{0, 10}, {0, 10}, {0, 0}, {10, 20}, {0, 40}, {0, 30}, {0, 30}}},
        {"leftRightArrow", 10, 40, {{"adj2", "val 300000"}},
         {{0, 20}, {5, 0}, {5, 10}, {5, 10}, {5, 0}, {10, 20}, {5, 40}, {5, 30}, {5, 30}, {5, 40}}},
        // The shaft is clamped to the full thickness; a negative head has no length.
        {"rightArrow", 100, 20, {{"adj1", "val 150000"}, {"adj2", "val -1"}},
         {{0, 0}, {100, 0}, {100, 0}, {100, 10}, {100, 20}, {100, 20}, {0, 20}}},
    };
    for (const auto& c : cases) {
        // The trace holds only name and size, so rows that differ just in their guides print the
        // same label; the points in the failure tell them apart.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + " × " + std::to_string(c.height));
        auto paths = preset(c.name, c.width, c.height, c.adjustments);
        // The comparison takes no tolerance, so expected points must be exact doubles. The ASSERT
        // ends the whole test at the first row that differs.
        ASSERT_EQ(paths, Projector::polygon(c.points, c.closed));
    }
}

TEST(PresetShapesTest, OctagonAndHexagonInsets) {
    auto octagon = preset("octagon", 100, 40);
    // The inset is a share of the shorter side, here the height: 40 * 0.29289 = 11.7156. The
    // division comes first on purpose of the exact comparison below, as another grouping may
    // change the last bit.
    const double x = 40 * (29'289.0 / 100'000);
    EXPECT_NEAR(x, 11.7156, 1e-12);
    // The walk starts on the left edge below the top left corner and goes clockwise, two points to
    // each cut corner.
    EXPECT_EQ(octagon, Projector::polygon({{0, x}, {x, 0}, {100 - x, 0}, {100, x}, {100, 40 - x}, {100 - x, 40},
                                           {x, 40}, {0, 40 - x}},
                                          true));

    // The default "vf" makes the slanted sides meet the top and bottom edges.
    for (auto [width, height] : {std::pair{100.0, 80.0}, {30.0, 200.0}, {1.0, 1.0}, {500.0, 3.0}}) {
        // The boxes cover a wide, a tall, a tiny and a very flat shape, to show that the result
        // does not hang on one proportion.
        auto hexagon = preset("hexagon", width, height);
        ASSERT_EQ(hexagon.size(), 1u);
        const auto& commands = hexagon[0].commands;
        // Six corners and the close. It must be an ASSERT, because the checks below index up to 6.
        ASSERT_EQ(commands.size(), 7u);
        // A quarter of the shorter side, at most half the width. For the four boxes this gives 20,
        // 7.5, 0.25 and 0.75.
        const double inset = std::min(width / 2, std::min(width, height) * 0.25);
        expectNear(endOf(commands[0]), {0, height / 2});
        // The heights of the four slanted corners come out of "vf", a rounded number, so they may
        // miss the edge slightly. The tolerance grows with the height: 0.0008 for 80, 0.002 for
        // 200. The two middle corners keep the strict default.
        expectNear(endOf(commands[1]), {inset, 0}, height * 1e-5);
        expectNear(endOf(commands[2]), {width - inset, 0}, height * 1e-5);
        expectNear(endOf(commands[3]), {width, height / 2});
        expectNear(endOf(commands[4]), {width - inset, height}, height * 1e-5);
        expectNear(endOf(commands[5]), {inset, height}, height * 1e-5);
        EXPECT_EQ(commands[6].kind(), Kind::close);
    }
    // A flatter "vf" pulls the slanted corners towards the middle line.
    auto flat = preset("hexagon", 100, 80, {{"vf", "val 0"}});
    // With "vf" at 0 the corner drops from the top edge to y = 40, half the height. Its x stays at
    // 80 * 0.25 = 20, so "vf" moves corners only vertically.
    expectNear(endOf(flat[0].commands[1]), {20, 40});
}

TEST(PresetShapesTest, RoundedRectangle) {
    // adj 0 is the plain rectangle.
    EXPECT_EQ(preset("roundRect", 120, 60, {{"adj", "val 0"}}),
              Projector::polygon({{0, 0}, {120, 0}, {120, 60}, {0, 60}}, true));
    // The shorter side is 0, so the radius is 0 as well and the shape falls back to four plain
    // corners, two pairs of which coincide.
    EXPECT_EQ(preset("roundRect", 0, 60), Projector::polygon({{0, 0}, {0, 0}, {0, 60}, {0, 60}}, true));

    // The radius is the expected result in the units of the box, after any clamping, not the
    // adjustment value.
    struct Case {
        double width;
        double height;
        std::vector<GeometryGuide> adjustments;
        double radius;
    };
    // The default 16667 on a shorter side of 60 gives 60 * 0.16667 = 10.0002. The value 80000 is
    // clamped to 50000, so the radius is 30, half the height. The third box has fractional sides
    // to bring out rounding.
    const Case cases[] = {
        {120, 60, {}, 10.0002},
        {120, 60, {{"adj", "val 80000"}}, 30},
        {33.3, 77.7, {}, 33.3 * 16'667 / 100'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " × " + std::to_string(c.height));
        auto paths = preset("roundRect", c.width, c.height, c.adjustments);
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_TRUE(paths[0].fill);
        EXPECT_TRUE(paths[0].stroke);
        const auto& commands = paths[0].commands;
        // Each cubic is a corner and each line a side, starting on the left edge at (0, r). Only
        // three lines are needed, because the close draws the left side.
        const std::vector<Kind> kinds{Kind::move, Kind::cubic, Kind::line, Kind::cubic, Kind::line,
                                      Kind::cubic, Kind::line, Kind::cubic, Kind::close};
        ASSERT_EQ(commands.size(), kinds.size());
        for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(commands[i].kind(), kinds[i]) << i;

        const double w = c.width, h = c.height, r = c.radius;
        EXPECT_NEAR(r, c.radius, 1e-12);
        // The corner radius travels as EMU text; the text reads back as the very same double.
        const double rEmu = r * 12'700;
        // These two checks are exact and repeat the scaling step by step: to EMU, divided by the
        // side in EMU, times the side. Simplifying the expression to r could differ in the last
        // bit and fail.
        EXPECT_EQ(endOf(commands[0]).y, rEmu / (h * 12'700) * h);
        EXPECT_EQ(endOf(commands[2]).x, (w - r) * 12'700 / (w * 12'700) * w);
        expectNear(endOf(commands[0]), {0, r});
        expectNear(endOf(commands[1]), {r, 0});
        expectNear(endOf(commands[2]), {w - r, 0});
        expectNear(endOf(commands[3]), {w, r});
        expectNear(endOf(commands[4]), {w, h - r});
        expectNear(endOf(commands[5]), {w - r, h});
        expectNear(endOf(commands[6]), {r, h});
        expectNear(endOf(commands[7]), {0, h - r});
    }
    // The radius is a share of the shorter side.
    auto tall = preset("roundRect", 60, 120);
    // The box is now taller than wide, and the radius is still 60 * 0.16667, so it follows the
    // width here.
    expectNear(endOf(tall[0].commands[0]), {0, 10.0002});
}

TEST(PresetShapesTest, Ellipse) {
    auto paths = preset("ellipse", 200, 100);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].fill);
    EXPECT_TRUE(paths[0].stroke);
    const auto& commands = paths[0].commands;
    // A quarter arc per cubic, starting at the leftmost point and going over the top. The fourth
    // one returns to the start before the close, so the close adds no visible edge.
    const std::vector<Kind> kinds{Kind::move, Kind::cubic, Kind::cubic, Kind::cubic, Kind::cubic, Kind::close};
    ASSERT_EQ(commands.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(commands[i].kind(), kinds[i]) << i;
    expectNear(endOf(commands[0]), {0, 50});
    expectNear(endOf(commands[1]), {100, 0});
    expectNear(endOf(commands[2]), {200, 50});
    expectNear(endOf(commands[3]), {100, 100});
    expectNear(endOf(commands[4]), {0, 50});

    // A flat ellipse is its diameter, open and not filled.
    EXPECT_EQ(preset("ellipse", 0, 50), Projector::polygon({{0, 0}, {0, 50}}, false));
    EXPECT_EQ(preset("ellipse", 80, 0), Projector::polygon({{0, 0}, {80, 0}}, false));
    EXPECT_FALSE(preset("ellipse", 0, 50)[0].fill);
}

TEST(PresetShapesTest, RefusedAdjustmentsAndOutOfRangeResults) {
    struct Case {
        const char* name;
        double width;
        double height;
        std::vector<GeometryGuide> adjustments;
        std::string error;
    };
    // Rows go from names to guides to results. In the rightArrow row "adj2" is the repeated name,
    // so it is the one reported, although "adj1" stands between. The connector row with -500001000
    // gives -5000.01 * 200 = -1,000,002 and is refused, while PolygonOutlines accepts a bend at
    // 1,000,000; together they pin the limit closely.
    const Case cases[] = {
        {"rect", 100, 80, {{"adj", "val 1"}}, adjustmentRefused("rect", "adj")},
        {"ellipse", 100, 80, {{"adj", "val 1"}}, adjustmentRefused("ellipse", "adj")},
        {"triangle", 100, 80, {{"adj", "val 1"}, {"adj", "val 2"}}, adjustmentRefused("triangle", "adj")},
        {"triangle", 100, 80, {{"adj1", "val 1"}}, adjustmentRefused("triangle", "adj1")},
        {"rightArrow", 100, 80, {{"adj2", "val 1"}, {"adj1", "val 1"}, {"adj2", "val 1"}},
         adjustmentRefused("rightArrow", "adj2")},
        {"triangle", 100, 80, {{"adj", "val 12pt"}}, "図形guide 12pt を解決できません。"},
        {"triangle", 100, 80, {{"adj", "*/ 1 1 0"}}, "図形guide式の結果が非有限値です。"},
        {"triangle", 100, 80, {{"adj", "bogus 1"}}, "図形guide式の演算または引数数が未対応・不正です。"},
        {"bentConnector3", 200, 100, {{"adj1", "val 10000000000"}}, "コネクタの折れ点が上限外です。"},
        {"bentConnector3", 200, 100, {{"adj1", "val -500001000"}}, "コネクタの折れ点が上限外です。"},
        {"hexagon", 100, 80, {{"vf", "val 1e300"}}, "六角形の調整値が上限外です。"},
        {"hexagon", 100, 80, {{"vf", "val -1e308"}}, "六角形の調整値が上限外です。"},
        {"rect", -1, 80, {}, "図形寸法または計算上限が不正です。"},
        {"rect", nan, 80, {}, "図形寸法または計算上限が不正です。"},
        {"rect", 1e305, 80, {}, "図形寸法が上限外です。"},
        {"roundRect", 3e6, 3e6, {}, "自由曲線の変換後座標が不正または上限外です。"},
        {"ellipse", 3e6, 100, {}, "自由曲線の変換後座標が不正または上限外です。"},
    };
    // EXPECT keeps the loop going, so one run reports every row that has the wrong message or none
    // at all.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { Projector::projectPreset(c.name, c.adjustments, c.width, c.height); }), c.error)
            << c.name << " " << c.error;
}

TEST(PresetShapesTest, PresetsOutsideTheSetGiveNothing) {
    // Not even the box is looked at.
    for (const char* name : {"cloud", "star5", "", "Rect", "rect "}) {
        // Names match exactly: a capital letter, a trailing space or an empty string is already
        // outside the set.
        EXPECT_EQ(Projector::projectPreset(name, {}, 100, 80), std::nullopt) << name;
        // With "rect" this adjustment and this box would each raise an error, so an empty result
        // shows that the name is looked up before either is checked.
        EXPECT_EQ(Projector::projectPreset(name, {{"adj", "val 1"}}, nan, -1), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace quillary::layout::preset_shapes_test
