// Small decks written with the test-side PPTX builder, read, laid out and drawn end to end: each
// shows one way a real deck's page once came out plainly wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout::deck_fidelity_test {
namespace {

using slides::testing::PPTXBuilder;
using testing::Canvas;
using testing::Pixel;

constexpr std::int64_t emu = 12'700;  // per point

std::string points(double value) { return std::to_string(static_cast<std::int64_t>(value * emu)); }

LayoutDocument laidOut(const PPTXBuilder& deck) {
    slides::Presentation presentation = SlideFacade::read(slides::SharedBytes(deck.build())).presentation;
    return LayoutEngine::layout(presentation, "deck",
                                LayoutOptions(64 << 20, 100'000, 128 << 20, Date(0), "ja_JP", "Asia/Tokyo"));
}

// The first slide drawn at one pixel per point on a white canvas of the slide's size.
struct DrawnDeck {
    LayoutDocument document;
    Canvas canvas;
    std::vector<RenderNotice> notices;

    explicit DrawnDeck(const PPTXBuilder& deck, TextLayoutPolicy policy = TextLayoutPolicy::preserveLayout)
        : document(laidOut(deck)), canvas(960, 540) {
        notices = SlideRenderer::drawSlide(document.slides.at(0), document.assets, canvas.context, false, policy,
                                           std::nullopt);
    }

    bool noticed(const std::string& message) const {
        for (const RenderNotice& notice : notices) {
            if (notice.message == message) return true;
        }
        return false;
    }
    // Pixels of the rectangle darker than mid-grey in every channel.
    int dark(int x0, int y0, int x1, int y1) const {
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const Pixel p = canvas.at(x, y);
                count += p.red < 128 && p.green < 128 && p.blue < 128;
            }
        }
        return count;
    }
};

std::string frame(double x, double y, double width, double height) {
    return "<a:off x=\"" + points(x) + "\" y=\"" + points(y) + "\"/><a:ext cx=\"" + points(width) + "\" cy=\"" +
           points(height) + "\"/>";
}

// ---- Text in boxes smaller than their insets ------------------------------------------------

// A label 30 × 6 pt with the default insets (7.2 pt left and right, 3.6 pt top and bottom): the
// insets shrink to half the box, the text is drawn, and the notice stays.
TEST(DeckFidelityTest, TextIsDrawnWhenTheInsetsExceedTheBox) {
    PPTXBuilder deck;
    deck.addSlide(
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Label\"/><p:cNvSpPr "
        "txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>" +
        frame(100, 100, 30, 6) +
        "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap=\"none\"/>"
        "<a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\" sz=\"600\"><a:latin typeface=\"DejaVu Sans\"/></a:rPr>"
        "<a:t>\u2588\u2588\u2588</a:t></a:r></a:p></p:txBody></p:sp>");
    DrawnDeck drawn(deck);
    EXPECT_TRUE(drawn.noticed("文字領域の余白が枠を超えています。余白を枠に合わせて縮めて描画します。"));
    EXPECT_FALSE(drawn.noticed("文字領域の余白が枠を超えています。文字を描画できません。"));
    EXPECT_GT(drawn.dark(95, 95, 140, 115), 20);
}

}  // namespace
}  // namespace quillary::layout::deck_fidelity_test
