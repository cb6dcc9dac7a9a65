/*
 * Checks how ascent, descent and leading in points are derived from the bytes of a font's OS/2
 * table, and which Japanese notice comes back when they cannot be. Each case describes a table as
 * an OS2 value, which turns itself into bytes; metricsOf hands these to
 * SlideRenderer::officeFontMetrics, and the result is compared whole with a known or an
 * unavailable one. The last test takes real fonts from FontCatalog instead, so it depends on
 * DejaVu Sans and Inter being installed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/text/font_catalog.h"
#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout::office_line_metrics_test {
namespace {

using Metrics = SlideRenderer::OfficeFontMetrics;

// An OS/2 table of `size` bytes with the fields the metrics read.
struct OS2 {
    // Version 4 is the lowest for which the cases expect the typo flag to be honoured; at version
    // 3 the same flag is ignored.
    std::uint16_t version = 4;
    bool useTypoMetrics = false;
    // The typo and win defaults differ in each value, so a result shows which set was chosen.
    std::int16_t typoAscender = 1600;
    std::int16_t typoDescender = -400;
    std::int16_t typoLineGap = 100;
    std::uint16_t winAscent = 1900;
    std::uint16_t winDescent = 500;
    // The last field read ends at byte 77, so 96 holds them all; a smaller size cuts the table
    // short.
    std::size_t size = 96;

    Bytes bytes() const {
        Bytes table(size, 0);
        auto put = [&](std::size_t offset, std::uint16_t value) {
            // A field that does not fit whole is dropped: with 77 bytes, offset 76 fails because
            // 76 + 1 >= 77.
            if (offset + 1 >= table.size()) return;
            // OpenType tables are big-endian, so the high byte goes first.
            table[offset] = static_cast<std::uint8_t>(value >> 8);
            table[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
        };
        put(0, version);
        put(62, useTypoMetrics ? 0x0080 : 0x0040);  // bit 6 (REGULAR) must not count
        // The cast keeps the two's complement bits: −400 is stored as 0xFE70.
        put(68, static_cast<std::uint16_t>(typoAscender));
        put(70, static_cast<std::uint16_t>(typoDescender));
        put(72, static_cast<std::uint16_t>(typoLineGap));
        put(74, winAscent);
        put(76, winDescent);
        return table;
    }
};

const std::string missingText =
    "フォント Test-Regular のOS/2行高指標を取得できないため、テキストエンジンの行送りで近似します。";
const std::string invalidText =
    "フォント Test-Regular のOS/2行高指標が不正なため、テキストエンジンの行送りで近似します。";
const std::string variableText =
    "可変フォント Test-Regular の行高指標は未対応のため、テキストエンジンの行送りで近似します。";

Metrics metricsOf(const OS2& table, double size = 18, unsigned unitsPerEm = 2048, bool variable = false) {
    // The table needs a named local, because the view below only points into it.
    Bytes bytes = table.bytes();
    return SlideRenderer::officeFontMetrics(variable, ByteView(bytes), unitsPerEm, size, "Test-Regular");
}

Metrics known(double ascent, double descent, double leading) { return Metrics::known({ascent, descent, leading}); }

TEST(OfficeLineMetricsTest, ChoosesTheMetricSetByVersionAndFlag) {
    // Points per font unit: 1900 × 18 / 2048 = 16.69921875 and 500 × 18 / 2048 = 4.39453125, the
    // figures of the first case.
    const double k = 18.0 / 2048;
    struct Case {
        const char* name;
        OS2 table;
        Metrics expected;
    };
    // Fields a case leaves out keep the OS2 defaults, so the typo cases without a version run as
    // version 4. 78 bytes is the shortest table that still holds the win descent; one byte less
    // counts as missing, not invalid.
    const Case cases[] = {
        {"windows, 18 pt", {}, known(16.69921875, 4.39453125, 0)},
        {"78 bytes, version 0", {.version = 0, .size = 78}, known(16.69921875, 4.39453125, 0)},
        {"77 bytes", {.version = 0, .size = 77}, Metrics::unavailable(missingText)},
        {"empty", {.size = 0}, Metrics::unavailable(missingText)},
        {"version 3 asking for typo", {.version = 3, .useTypoMetrics = true}, known(1900 * k, 500 * k, 0)},
        {"version 4 asking for typo", {.version = 4, .useTypoMetrics = true}, known(1600 * k, 400 * k, 100 * k)},
        {"version 5 asking for typo", {.version = 5, .useTypoMetrics = true}, known(1600 * k, 400 * k, 100 * k)},
        {"win descent 0", {.winDescent = 0}, known(1900 * k, 0, 0)},
        {"typo descent 0", {.useTypoMetrics = true, .typoDescender = 0}, known(1600 * k, 0, 100 * k)},
        {"positive typo descender", {.useTypoMetrics = true, .typoDescender = 200}, Metrics::unavailable(invalidText)},
        {"negative line gap", {.useTypoMetrics = true, .typoLineGap = -1}, Metrics::unavailable(invalidText)},
        {"typo ascent 0", {.useTypoMetrics = true, .typoAscender = 0}, Metrics::unavailable(invalidText)},
        {"negative typo ascent", {.useTypoMetrics = true, .typoAscender = -5}, Metrics::unavailable(invalidText)},
        {"win ascent 0", {.winAscent = 0}, Metrics::unavailable(invalidText)},
        // The Windows set is unsigned: 0xFFFF is a large ascent, not −1.
        {"win ascent above 32767", {.winAscent = 0xFFFF}, known(0xFFFF * k, 500 * k, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(metricsOf(c.table), c.expected) << c.name;
}

TEST(OfficeLineMetricsTest, SizeUnitsAndVariationsDecideFirst) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and infinity are listed apart from zero and −1 because a plain size <= 0 test would let
    // both through.
    for (double size : {0.0, -1.0, nan, inf}) EXPECT_EQ(metricsOf({}, size), Metrics::unavailable(invalidText)) << size;
    EXPECT_EQ(metricsOf({}, 18, 0), Metrics::unavailable(invalidText));
    // 1900 × 10 / 1000 = 19 and 500 × 10 / 1000 = 5, so the scale follows the units per em passed
    // in.
    EXPECT_EQ(metricsOf({}, 10, 1000), known(19, 5, 0));

    // A variable font is refused before its complete OS/2 table is read.
    EXPECT_EQ(metricsOf({}, 18, 2048, true), Metrics::unavailable(variableText));
    // Table, units and size are all unusable here as well, yet the variable font notice wins.
    EXPECT_EQ(SlideRenderer::officeFontMetrics(true, std::nullopt, 0, 0, "Test-Regular"),
              Metrics::unavailable(variableText));
    EXPECT_EQ(SlideRenderer::officeFontMetrics(false, std::nullopt, 2048, 18, "Test-Regular"),
              Metrics::unavailable(missingText));

    // A result holds either metrics or a notice, and the accessor for the other one returns null.
    auto metrics = metricsOf({});
    ASSERT_TRUE(metrics.isKnown());
    EXPECT_EQ(metrics.notice(), nullptr);
    EXPECT_EQ(metrics.metrics()->ascent, 16.69921875);
    auto refused = metricsOf({.size = 10});
    EXPECT_FALSE(refused.isKnown());
    EXPECT_EQ(refused.metrics(), nullptr);
    EXPECT_EQ(*refused.notice(), missingText);
}

TEST(OfficeLineMetricsTest, InstalledFontsEndToEnd) {
    // DejaVu Sans: OS/2 version 1 without USE_TYPO_METRICS, Windows metrics 1901 and 483 on 2048
    // units per em.
    auto sans = FontCatalog::shared().named("DejaVu Sans", 20.48);
    ASSERT_TRUE(sans);
    auto metrics = SlideRenderer::officeFontMetrics(*sans);
    ASSERT_TRUE(metrics.isKnown()) << *metrics.notice();
    // 20.48 / 2048 is 0.01 points a unit, so 1901 gives 19.01 and 483 gives 4.83; the tolerance
    // absorbs rounding.
    EXPECT_NEAR(metrics.metrics()->ascent, 19.01, 1e-9);
    EXPECT_NEAR(metrics.metrics()->descent, 4.83, 1e-9);
    EXPECT_EQ(metrics.metrics()->leading, 0);

    // Inter is a variable font: its name is in the text, which names no other platform's engine.
    auto inter = FontCatalog::shared().named("Inter", 12);
    ASSERT_TRUE(inter);
    auto refused = SlideRenderer::officeFontMetrics(*inter);
    // Must stop the test on failure, as notice() is null for known metrics and is dereferenced
    // next.
    ASSERT_FALSE(refused.isKnown());
    EXPECT_EQ(*refused.notice(), "可変フォント " + inter->postScriptName() +
                                     " の行高指標は未対応のため、テキストエンジンの行送りで近似します。");
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(inter->postScriptName().rfind("Inter", 0), 0u) << inter->postScriptName();
}

}  // namespace
}  // namespace quillary::layout::office_line_metrics_test
