/*
 * Builds the table of preset 8 × 8 patterns, looks them up by name, and works out how much
 * foreground a pattern holds and which single colour it averages to. Presets come from three
 * sources: a threshold matrix for the percentages, tests on the cell position for lines, grids and
 * checks, and drawn text for irregular figures. Upright and rising variants are derived from the
 * level and falling ones by transposing or mirroring. The table is built once, on the first
 * lookup, and callers receive copies of its rows.
 */
#include "presentation/presentation_model/layout_pattern.h"

#include <algorithm>
#include <bit>
#include <map>
#include <string>

namespace quillary::layout {

namespace {

// Cells drawn as text, "#" for the foreground.
using PatternArt = std::array<std::string_view, 8>;

// A row shorter than 8 characters leaves its remaining cells in the background, and any character
// other than "#" counts as background. The leftmost character lands in the top bit, so "#...#..."
// becomes 0x88.
LayoutPatternRows patternRowsOf(const PatternArt& art) {
    LayoutPatternRows rows{};
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8 && x < art[y].size(); ++x) {
            if (art[y][x] == '#') rows[y] |= static_cast<std::uint8_t>(0x80u >> x);
        }
    }
    return rows;
}

// Calls `test` with the column first and the row second, both from 0 at the top-left cell, and
// sets the cells for which it holds.
template <class Test>
LayoutPatternRows patternRowsWhere(Test&& test) {
    LayoutPatternRows rows{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (test(x, y)) rows[static_cast<std::size_t>(y)] |= static_cast<std::uint8_t>(0x80u >> x);
        }
    }
    return rows;
}

// Moves column x to column 7 - x by reading bits from the top and writing them from the bottom, so
// a row of 0x80 becomes 0x01.
LayoutPatternRows mirroredAcross(const LayoutPatternRows& rows) {
    LayoutPatternRows mirrored{};
    for (std::size_t y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (rows[y] & (0x80u >> x)) mirrored[y] |= static_cast<std::uint8_t>(0x01u << x);
        }
    }
    return mirrored;
}

// Swaps columns and rows: the cell at (x, y) is read from row x, column y, so a line along the top
// row becomes one down the left column.
LayoutPatternRows transposed(const LayoutPatternRows& rows) {
    return patternRowsWhere([&](int x, int y) { return (rows[static_cast<std::size_t>(x)] & (0x80u >> y)) != 0; });
}

// The remainder in C++ takes the sign of the dividend, so x - y left of the diagonal would give
// negative values. For -3 and 8 this gives 5 instead of -3. The modulus must be positive.
int patternModulo(int value, int modulus) { return ((value % modulus) + modulus) % modulus; }

// Ordered dithering: the percentage presets set the cells whose threshold lies below their share,
// so every density spreads evenly and each contains the lighter ones.
constexpr int patternThresholds[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                         {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                         {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                         {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The matrix holds each value from 0 to 63 once, so exactly `cells` cells are set for any count
// from 0 to 64.
LayoutPatternRows percentageRows(int cells) {
    return patternRowsWhere([&](int x, int y) { return patternThresholds[y][x] < cells; });
}

std::map<std::string, LayoutPatternRows, std::less<>> makePresetPatterns() {
    std::map<std::string, LayoutPatternRows, std::less<>> presets;
    for (auto [name, percent] : {std::pair{"pct5", 5},
                                 {"pct10", 10},
                                 {"pct20", 20},
                                 {"pct25", 25},
                                 {"pct30", 30},
                                 {"pct40", 40},
                                 {"pct50", 50},
                                 {"pct60", 60},
                                 {"pct70", 70},
                                 {"pct75", 75},
                                 {"pct80", 80},
                                 {"pct90", 90}}) {
        // Adding 50 before the division rounds to the nearest whole cell: 5 % of 64 is 3.2 and
        // gives 3 cells, 20 % is 12.8 and gives 13.
        presets[name] = percentageRows((percent * 64 + 50) / 100);
    }

    // Lines across: every 8 cells, every 4, every 2, two cells every 4, and dashes.
    const auto horizontal = patternRowsWhere([](int, int y) { return y == 0; });
    const auto light = patternRowsWhere([](int, int y) { return y % 4 == 0; });
    const auto narrow = patternRowsWhere([](int, int y) { return y % 2 == 0; });
    const auto dark = patternRowsWhere([](int, int y) { return y % 4 < 2; });
    // The two half-width dashes lie four rows apart and in opposite halves, so they are staggered
    // when the tile repeats.
    const auto dashed = patternRowsWhere([](int x, int y) { return (y == 0 && x < 4) || (y == 4 && x >= 4); });
    presets["horz"] = horizontal;
    presets["ltHorz"] = light;
    presets["narHorz"] = narrow;
    presets["dkHorz"] = dark;
    presets["dashHorz"] = dashed;
    presets["vert"] = transposed(horizontal);
    presets["ltVert"] = transposed(light);
    presets["narVert"] = transposed(narrow);
    presets["dkVert"] = transposed(dark);
    presets["dashVert"] = transposed(dashed);
    presets["cross"] = patternRowsWhere([](int x, int y) { return x == 0 || y == 0; });

    // Diagonals falling to the right ("down") and their mirror images rising to the right ("up").
    const auto down = patternRowsWhere([](int x, int y) { return patternModulo(x - y, 8) == 0; });
    // Diagonal periods must divide 8, or the lines would break where one tile meets the next. A
    // period of 4 puts two diagonals in each tile.
    const auto lightDown = patternRowsWhere([](int x, int y) { return patternModulo(x - y, 4) == 0; });
    const auto darkDown = patternRowsWhere([](int x, int y) { return patternModulo(x - y, 4) < 2; });
    // Three neighbouring cells of every eight in a row are set, 24 of 64 in all.
    const auto wideDown = patternRowsWhere([](int x, int y) { return patternModulo(x - y, 8) < 3; });
    // Keeping only the top four rows cuts the light diagonals into short strokes with four empty
    // rows between them.
    const auto dashedDown = patternRowsWhere([](int x, int y) { return patternModulo(x - y, 4) == 0 && y < 4; });
    presets["dnDiag"] = down;
    presets["ltDnDiag"] = lightDown;
    presets["dkDnDiag"] = darkDown;
    presets["wdDnDiag"] = wideDown;
    presets["dashDnDiag"] = dashedDown;
    presets["upDiag"] = mirroredAcross(down);
    presets["ltUpDiag"] = mirroredAcross(lightDown);
    presets["dkUpDiag"] = mirroredAcross(darkDown);
    presets["wdUpDiag"] = mirroredAcross(wideDown);
    presets["dashUpDiag"] = mirroredAcross(dashedDown);
    // The two diagonals never share a cell, since x = y and x + y = 7 would need x to be 3.5; 16
    // cells are set.
    presets["diagCross"] = patternRowsWhere([](int x, int y) { return x == y || x + y == 7; });

    // Integer division groups the cells into 2 × 2 squares, and the parity of the square's
    // position alternates them.
    presets["smCheck"] = patternRowsWhere([](int x, int y) { return (x / 2 + y / 2) % 2 == 0; });
    presets["lgCheck"] = patternRowsWhere([](int x, int y) { return (x / 4 + y / 4) % 2 == 0; });
    presets["smGrid"] = patternRowsWhere([](int x, int y) { return x % 4 == 0 || y % 4 == 0; });
    presets["lgGrid"] = patternRowsWhere([](int x, int y) { return x == 0 || y == 0; });
    presets["dotGrid"] =
        patternRowsWhere([](int x, int y) { return (x == 0 && y % 2 == 0) || (y == 0 && x % 2 == 0); });
    // Taking x + y modulo 8 rather than testing for 7 makes the rising line meet the falling one
    // exactly in cells (0, 0) and (4, 4).
    presets["openDmnd"] =
        patternRowsWhere([](int x, int y) { return patternModulo(x - y, 8) == 0 || patternModulo(x + y, 8) == 0; });
    presets["dotDmnd"] = patternRowsWhere(
        [](int x, int y) { return x % 2 == 0 && (patternModulo(x - y, 8) == 0 || patternModulo(x + y, 8) == 0); });
    presets["trellis"] =
        patternRowsWhere([](int x, int y) { return patternModulo(x + y, 4) == 0 || patternModulo(x - y, 4) == 0; });

    // One cell is set in each row and each column, which scatters the dots without forming lines.
    presets["smConfetti"] =
        patternRowsOf({"#.......", "....#...", ".#......", "......#.", "...#....", ".......#", "..#.....", ".....#.."});
    presets["lgConfetti"] =
        patternRowsOf({"##......", "##...##.", ".....##.", "........", "..##....", "..##..##", "......##", "........"});
    // The upright joints shift by four cells between the two courses, so each joint falls in the
    // middle of the brick above.
    presets["horzBrick"] =
        patternRowsOf({"########", "#.......", "#.......", "#.......", "########", "....#...", "....#...", "....#..."});
    presets["diagBrick"] =
        patternRowsOf({".......#", "......#.", ".....#..", "....#...", "...##...", "..#..#..", ".#....#.", "#......#"});
    // The last row and last column stay empty so that neighbouring diamonds do not touch.
    presets["solidDmnd"] =
        patternRowsOf({"...#....", "..###...", ".#####..", "#######.", ".#####..", "..###...", "...#....", "........"});
    presets["plaid"] =
        patternRowsOf({"#.#.#.#.", ".#.#.#.#", "#.#.#.#.", ".#.#.#.#", "####....", "####....", "####....", "####...."});
    presets["sphere"] =
        patternRowsOf({"..###...", ".#...##.", "#.....##", "#.....##", "#....###", ".#..###.", "..###...", "........"});
    presets["weave"] =
        patternRowsOf({"#...#...", ".#.#....", "..#.....", ".#.#...#", "#...#.#.", ".....#..", "....#.#.", "...#...#"});
    presets["divot"] =
        patternRowsOf({"........", "...#....", "....#...", "...#....", "........", "#.......", ".......#", "#......."});
    presets["shingle"] =
        patternRowsOf({"......##", "#....#..", ".#..#...", "..##....", "....##..", "......#.", ".......#", ".......#"});
    presets["wave"] =
        patternRowsOf({"...##...", "..#..#.#", "##....#.", "........", "...##...", "..#..#.#", "##....#.", "........"});
    presets["zigZag"] =
        patternRowsOf({"#......#", ".#....#.", "..#..#..", "...##...", "#......#", ".#....#.", "..#..#..", "...##..."});
    return presets;
}

}  // namespace

std::optional<LayoutPatternRows> presetPatternRows(std::string_view preset) {
    // Initialisation of a function-local static happens once even with concurrent first calls, and
    // the table is only read afterwards.
    static const auto presets = makePresetPatterns();
    // The transparent comparator std::less<> lets the map be searched with a string_view without
    // building a string.
    auto found = presets.find(preset);
    if (found == presets.end()) return std::nullopt;
    return found->second;
}

// Counts the set bits of all eight rows over the 64 cells; the three cells of "pct5" give
// 0.046875.
double patternCoverage(const LayoutPatternRows& rows) {
    int cells = 0;
    for (std::uint8_t row : rows) cells += std::popcount(row);
    return cells / 64.0;
}

LayoutColor patternMeanColor(const LayoutPatternRows& rows, const LayoutColor& foreground,
                             const LayoutColor& background) {
    // Mixed in premultiplied alpha, as the cells blend when seen from afar.
    const double share = patternCoverage(rows);
    const double alpha = foreground.alpha * share + background.alpha * (1 - share);
    // A fully transparent mix has no colour to recover and would divide by zero below. The negated
    // test also catches a NaN alpha.
    if (!(alpha > 0)) return LayoutColor{0, 0, 0, 0};
    auto channel = [&](double front, double back) {
        // Each colour is weighted by its alpha and share, then divided by the mixed alpha to
        // return to straight channels. Opaque red over a fully transparent background at half
        // coverage gives red 1 and alpha 0.5, so the hidden background colour does not tint the
        // result. The clamp keeps rounding from leaving the range 0 to 1.
        return std::clamp((front * foreground.alpha * share + back * background.alpha * (1 - share)) / alpha, 0.0, 1.0);
    };
    return LayoutColor{channel(foreground.red, background.red), channel(foreground.green, background.green),
                       channel(foreground.blue, background.blue), std::clamp(alpha, 0.0, 1.0)};
}

}  // namespace quillary::layout
