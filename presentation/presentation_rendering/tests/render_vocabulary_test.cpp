/*
 * Pins down the small values that rendering passes around: errors with their Japanese texts,
 * notices and their deduplication, option defaults, and colours. Most checks compare plain values;
 * the last one also paints a canvas, to show where out-of-range colour components are finally
 * clamped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "presentation/presentation_rendering/render_color.h"
#include "presentation/presentation_rendering/render_error.h"
#include "presentation/presentation_rendering/render_notice.h"
#include "presentation/presentation_rendering/render_options.h"
#include "presentation/presentation_rendering/tests/canvas.h"

namespace quillary::layout::render_vocabulary_test {
namespace {

TEST(RenderErrorTest, DescribesItselfInJapanese) {
    const std::pair<RenderError, const char*> cases[] = {
        {RenderError::invalidSize(), "出力するスライドの寸法が不正、または上限を超えています。"},
        {RenderError::bitmapUnavailable(), "描画用の画像を作成できません。"},
        {RenderError::outputUnavailable(), "出力データを作成できません。"},
        {RenderError::emptyDocument(), "出力対象のスライドがありません。"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_STREQ(error.description(), text);
        EXPECT_STREQ(error.what(), text);
        // An error rebuilt from its kind alone equals the original.
        EXPECT_EQ(error, RenderError(error.kind()));
    }
    EXPECT_FALSE(RenderError::invalidSize() == RenderError::emptyDocument());
    // Callers may catch it as a std::exception and still get the Japanese text.
    try {
        throw RenderError::emptyDocument();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "出力対象のスライドがありません。");
    }
}

TEST(RenderNoticeTest, DeduplicationKeepsFirstPlacesPerElementAndMessage) {
    const RenderNotice a1{"a", "one"};
    const RenderNotice a2{"a", "two"};
    const RenderNotice b1{"b", "one"};
    const RenderNotice empty{"", ""};
    struct Case {
        std::vector<RenderNotice> input;
        std::vector<RenderNotice> expected;
    };
    // The expected lists keep the order of first appearance; nothing is sorted.
    const Case cases[] = {
        {{}, {}},
        {{a1, a1}, {a1}},
        {{a1, b1}, {a1, b1}},  // one message about two elements stays twice
        {{a2, a1, b1, a1, a2, b1, a2}, {a2, a1, b1}},
        {{empty, a1, empty}, {empty, a1}},
        // Element and message are not run together: "a" + "bc" differs from "ab" + "c".
        {{{"a", "bc"}, {"ab", "c"}}, {{"a", "bc"}, {"ab", "c"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(deduplicatedNotices(c.input), c.expected) << c.input.size();

    std::vector<RenderNotice> many;
    // 100 and 7 share no factor, so the pairs repeat only every 700 steps: i = 0 and i = 700 both
    // give e0 and m0, which leaves 700 distinct notices.
    for (int i = 0; i < 20000; ++i) many.push_back({"e" + std::to_string(i % 100), "m" + std::to_string(i % 7)});
    auto kept = deduplicatedNotices(many);
    ASSERT_EQ(kept.size(), 700u);
    EXPECT_EQ(kept.front(), many.front());
}

TEST(RenderOptionsTest, DefaultsAndEquality) {
    EXPECT_EQ(RenderOptions{}.textLayoutPolicy, TextLayoutPolicy::preserveLayout);
    EXPECT_FALSE(RenderOptions{} == RenderOptions{TextLayoutPolicy::fitLayoutToText});
    PDFRenderNotice notice{"slide-1", 3, {"e", "m"}};
    EXPECT_EQ(notice, (PDFRenderNotice{"slide-1", 3, {"e", "m"}}));
    // Only the number differs, so equality has to look past the slide and the inner notice.
    EXPECT_FALSE(notice == (PDFRenderNotice{"slide-1", 2, {"e", "m"}}));
}

TEST(SRGBColorTest, PassesValuesUnchangedAndCairoClampsWhenDrawing) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(srgbColor(1.5, -0.25, 0.5, 2), (GraphicsColor{1.5, -0.25, 0.5, 2}));
    EXPECT_EQ(srgbColor(LayoutColor{1.5, 0, 1, 0.5}), (GraphicsColor{1.5, 0, 1, 0.5}));
    // NaN never equals itself, so this value needs isnan rather than a comparison.
    EXPECT_TRUE(std::isnan(srgbColor(nan, 0, 0, 1).red));

    testing::Canvas canvas(4, 4);
    canvas.context.fillRect({0, 0, 4, 4}, srgbColor(1.5, -0.25, 0.5, 2));
    // Drawing clamps 1.5 to 255 and −0.25 to 0, rounds 0.5 to 128, and treats alpha 2 as opaque.
    EXPECT_PIXEL(canvas, 1, 1, (testing::Pixel{255, 0, 128, 255}));
}

}  // namespace
}  // namespace quillary::layout::render_vocabulary_test
