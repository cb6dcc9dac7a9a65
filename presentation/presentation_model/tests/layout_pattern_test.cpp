/*
 * Checks the eight-by-eight bit patterns looked up by preset name, along with the coverage and
 * mean colour computed from them. Each test fetches rows by name, then compares them bit by bit,
 * through their coverage or through the colour they give when mixed. The tests share only a
 * constant name list and a bit reader, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_model/layout_pattern.h"

namespace quillary::layout::layout_pattern_test {
namespace {

const std::vector<std::string> allPresets = {
    "pct5",     "pct10",    "pct20",    "pct25",      "pct30",      "pct40",      "pct50",     "pct60",     "pct70",
    "pct75",    "pct80",    "pct90",    "horz",       "vert",       "ltHorz",     "ltVert",    "dkHorz",    "dkVert",
    "narHorz",  "narVert",  "dashHorz", "dashVert",   "cross",      "dnDiag",     "upDiag",    "ltDnDiag",  "ltUpDiag",
    "dkDnDiag", "dkUpDiag", "wdDnDiag", "wdUpDiag",   "dashDnDiag", "dashUpDiag", "diagCross", "smCheck",   "lgCheck",
    "smGrid",   "lgGrid",   "dotGrid",  "smConfetti", "lgConfetti", "horzBrick",  "diagBrick", "solidDmnd", "openDmnd",
    "dotDmnd",  "plaid",    "sphere",   "weave",      "divot",      "shingle",    "wave",      "trellis",   "zigZag"};

// Column 0 is the high bit of a row, so x = 2 tests 0x20. Both x and y must stay within 0 to 7, as
// neither is checked.
bool cell(const LayoutPatternRows& rows, int x, int y) { return (rows[std::size_t(y)] & (0x80u >> x)) != 0; }

TEST(PresetPatternTest, TheFiftyFourPresetsAndNothingElse) {
    ASSERT_EQ(allPresets.size(), 54u);
    for (const std::string& name : allPresets) {
        auto rows = presetPatternRows(name);
        // The assertion leaves the test when a lookup is empty, so the dereference below never
        // runs on a missing pattern.
        ASSERT_TRUE(rows) << name;
        // Every preset shows both colours.
        const double coverage = patternCoverage(*rows);
        EXPECT_GT(coverage, 0) << name;
        EXPECT_LT(coverage, 1) << name;
    }
    // Names must match exactly: a change of case, an unlisted percentage or a trailing space finds
    // nothing.
    for (const char* other : {"", "PCT50", "dkhorz", "pct55", "solid", "dnDiag "}) {
        EXPECT_FALSE(presetPatternRows(other)) << other;
    }
}

TEST(PresetPatternTest, PercentagesCoverTheirShareAndContainTheLighterOnes) {
    const std::vector<std::pair<std::string, double>> percentages = {
        {"pct5", 0.05}, {"pct10", 0.1}, {"pct20", 0.2}, {"pct25", 0.25}, {"pct30", 0.3}, {"pct40", 0.4},
        {"pct50", 0.5}, {"pct60", 0.6}, {"pct70", 0.7}, {"pct75", 0.75}, {"pct80", 0.8}, {"pct90", 0.9}};
    LayoutPatternRows previous{};
    for (const auto& [name, share] : percentages) {
        auto rows = *presetPatternRows(name);
        // The tolerance is one cell of 64. For pct5 the ideal is 3.2 cells, so 3 or 4 pass.
        EXPECT_NEAR(patternCoverage(rows), share, 1.0 / 64) << name;
        // Every bit set in the lighter pattern must survive the mask, which relies on the list
        // ascending. The first pass compares against zeroed rows and always holds.
        for (std::size_t y = 0; y < 8; ++y) EXPECT_EQ(rows[y] & previous[y], previous[y]) << name << " row " << y;
        previous = rows;
    }
    // Half is a checkerboard.
    auto half = *presetPatternRows("pct50");
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(cell(half, x, y), (x + y) % 2 == 0) << x << "," << y;
    }
}

TEST(PresetPatternTest, LinesRunTheirWay) {
    EXPECT_EQ(*presetPatternRows("dkHorz"), (LayoutPatternRows{0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0}));
    // 0x88 is 10001000, which sets columns 0 and 4 in every row.
    EXPECT_EQ(*presetPatternRows("ltVert"), (LayoutPatternRows{0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}));
    // Down diagonals fall to the right, up diagonals rise to the right.
    auto down = *presetPatternRows("dnDiag");
    auto up = *presetPatternRows("upDiag");
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(cell(down, i, i));
        EXPECT_TRUE(cell(up, 7 - i, i));
    }
    // The opposite corners must be clear, otherwise a solid block would pass the loop above.
    EXPECT_FALSE(cell(down, 7, 0));
    EXPECT_FALSE(cell(up, 0, 0));
    EXPECT_EQ(patternCoverage(*presetPatternRows("ltDnDiag")), 0.25);
    EXPECT_EQ(patternCoverage(*presetPatternRows("dkUpDiag")), 0.5);
}

TEST(PresetPatternTest, MeanColourMixesByCoverage) {
    const LayoutColor black{0, 0, 0, 1};
    const LayoutColor white{1, 1, 1, 1};
    // A quarter black and three quarters white gives 0.25 * 0 + 0.75 * 1 = 0.75 per channel.
    EXPECT_EQ(patternMeanColor(*presetPatternRows("pct25"), black, white), (LayoutColor{0.75, 0.75, 0.75, 1}));
    // A transparent background lends no colour: the foreground shows at the coverage's opacity.
    EXPECT_EQ(patternMeanColor(*presetPatternRows("pct50"), LayoutColor{1, 0, 0, 1}, LayoutColor{0, 0, 1, 0}),
              (LayoutColor{1, 0, 0, 0.5}));
    // With both colours transparent there is no opacity to weight by, and the result is all zeros,
    // without the foreground's red.
    EXPECT_EQ(patternMeanColor(*presetPatternRows("pct50"), LayoutColor{1, 0, 0, 0}, LayoutColor{0, 0, 1, 0}),
              (LayoutColor{0, 0, 0, 0}));
}

}  // namespace
}  // namespace quillary::layout::layout_pattern_test
