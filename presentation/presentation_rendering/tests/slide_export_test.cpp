#include <gtest/gtest.h>

#include "base/async/cancellation.h"
#include "platform/image/image.h"
#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_rendering/render_error.h"
#include "presentation/presentation_rendering/slide_export.h"
#include "presentation/presentation_rendering/tests/slide_fixtures.h"

namespace quillary::layout::slide_export_test {
namespace {

using namespace quillary::layout::testing;

const LayoutColor red{1, 0, 0, 1};

// A slide whose one node is unsupported content, so that it has a notice of its own.
LayoutSlide noticedSlide(std::string id, bool hidden = false, LayoutSize size = {960, 540}) {
    LayoutNode node = contentNode(id + "-diagram", LayoutContent::unsupported("SmartArt"), {200, 100},
                                  LayoutTransform::translation(50, 50));
    node.text = plainText("Slide " + id);
    return slideOf(std::move(id), size, {node}, hidden);
}

LayoutDocument documentOf(std::vector<LayoutSlide> slides, std::string title = "Deck") {
    LayoutDocument document;
    document.title = std::move(title);
    document.slides = std::move(slides);
    return document;
}

RenderError::Kind errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RenderError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no RenderError";
    return RenderError::Kind::outputUnavailable;
}

std::string unsupportedNotice() { return "未対応の内容（SmartArt）を矩形で代替表示します。"; }

TEST(SlideExportTest, HiddenSlidesAreLeftOutAndNoticesKeepTheirSlideIndex) {
    auto document = documentOf({noticedSlide("one"), noticedSlide("two", true), noticedSlide("three")});
    PDFRenderResult result = renderPDF(document, false, {});
    EXPECT_EQ(result.pageCount, 2);
    EXPECT_EQ(result.notices, (std::vector<PDFRenderNotice>{{"one", 0, {"one-diagram", unsupportedNotice()}},
                                                            {"three", 2, {"three-diagram", unsupportedNotice()}}}));
    PopplerPDF pdf(result.data);
    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_NE(pdf.pageText(0).find("Slide one"), std::string::npos);
    EXPECT_NE(pdf.pageText(1).find("Slide three"), std::string::npos);
    EXPECT_EQ(pdf.title(), "Deck");
    EXPECT_EQ(pdf.creator(), "Tarnlight");

    auto hidden = documentOf({noticedSlide("a", true), noticedSlide("b", true)});
    EXPECT_EQ(errorOf([&] { renderPDF(hidden, false, {}); }), RenderError::Kind::emptyDocument);
    EXPECT_EQ(errorOf([&] { renderPDF(documentOf({}), true, {}); }), RenderError::Kind::emptyDocument);
    PDFRenderResult all = renderPDF(hidden, true, {});
    EXPECT_EQ(all.pageCount, 2);
    EXPECT_EQ(PopplerPDF(all.data).pageCount(), 2);
}

TEST(SlideExportTest, PageSizesAreCheckedBeforeAnyPageAndKeptPerPage) {
    int pagesStarted = 0;
    auto count = [&](std::int64_t) { ++pagesStarted; };
    auto wide = documentOf({noticedSlide("a", false, {100'000, 540})});
    PDFRenderResult result = detail::renderPDF(wide, false, {}, count);
    EXPECT_EQ(PopplerPDF(result.data).pageSize(0).width, 100'000);
    EXPECT_EQ(pagesStarted, 1);

    double nan = std::numeric_limits<double>::quiet_NaN();
    for (LayoutSize bad : {LayoutSize{100'001, 540}, LayoutSize{960, 0}, LayoutSize{nan, 540}, LayoutSize{960, -5}}) {
        pagesStarted = 0;
        auto document = documentOf({noticedSlide("a"), noticedSlide("b", false, bad)});
        EXPECT_EQ(errorOf([&] { detail::renderPDF(document, false, {}, count); }), RenderError::Kind::invalidSize);
        EXPECT_EQ(pagesStarted, 0);
    }
    // A hidden slide left out is not checked.
    EXPECT_NO_THROW(renderPDF(documentOf({noticedSlide("a"), noticedSlide("b", true, {0, 0})}), false, {}));

    auto mixed = documentOf({noticedSlide("a", false, {960, 540}), noticedSlide("b", false, {540, 720}),
                             noticedSlide("c", false, {100.5, 200.25})});
    PopplerPDF pdf(renderPDF(mixed, false, {}).data);
    ASSERT_EQ(pdf.pageCount(), 3);
    EXPECT_EQ(pdf.pageSize(0), (LayoutSize{960, 540}));
    EXPECT_EQ(pdf.pageSize(1), (LayoutSize{540, 720}));
    EXPECT_NEAR(pdf.pageSize(2).width, 100.5, 0.01);
    EXPECT_NEAR(pdf.pageSize(2).height, 200.25, 0.01);
}

TEST(SlideExportTest, TextAndTitlesReadBackWithShadowsAsImages) {
    LayoutNode node = shapeNode("title", LayoutShape::rectangle, {600, 80}, LayoutTransform::translation(40, 40));
    node.text = plainText("日本語の見出し Heading");
    node.shadow = LayoutShadow{4, 4, 3, LayoutColor{0, 0, 0, 0.5}};
    auto document = documentOf({slideOf("s", {960, 540}, {node})}, "題名 Title");
    PDFRenderResult result = renderPDF(document, false, {});
    PopplerPDF pdf(result.data);
    EXPECT_EQ(pdf.title(), "題名 Title");
    EXPECT_NE(pdf.pageText(0).find("日本語の見出し Heading"), std::string::npos) << pdf.pageText(0);
    EXPECT_EQ(std::count_if(result.notices.begin(), result.notices.end(),
                            [](const PDFRenderNotice& n) {
                                return n.notice.message.find("約144dpi") != std::string::npos;
                            }),
              1);
    PopplerPage* page = poppler_document_get_page(pdf.document, 0);
    GList* images = poppler_page_get_image_mapping(page);
    EXPECT_EQ(g_list_length(images), 1u) << "the shadow";
    poppler_page_free_image_mapping(images);
    g_object_unref(page);
}

// A deck with absurd font sizes once put the font face in error for the whole process, so every
// later export with text in that face ended as outputUnavailable.
TEST(SlideExportTest, AbsurdFontSizesLeaveLaterExportsWhole) {
    for (double size : {1e9, 100000.0, 10000.0}) {
        LayoutNode huge = shapeNode("huge", LayoutShape::rectangle, {600, 80}, LayoutTransform::translation(40, 40));
        huge.text = plainText("Wg", size);
        auto document = documentOf({slideOf("s", {960, 540}, {huge})});
        EXPECT_NO_THROW(renderPDF(document, false, {})) << size;
        EXPECT_NO_THROW(renderPNG(document.slides[0], document.assets, {}, 8)) << size;
    }
    LayoutNode node = shapeNode("plain", LayoutShape::rectangle, {600, 80}, LayoutTransform::translation(40, 40));
    node.text = plainText("Plain text afterwards");
    PDFRenderResult result = renderPDF(documentOf({slideOf("s", {960, 540}, {node})}), false, {});
    EXPECT_NE(PopplerPDF(result.data).pageText(0).find("Plain text afterwards"), std::string::npos);
}

TEST(SlideExportTest, CancellingDuringAPageEndsTheExportWithoutData) {
    auto document = documentOf({noticedSlide("a"), noticedSlide("b"), noticedSlide("c")});
    CancellationSource source;
    CancellationScope scope(source.token());
    std::vector<std::int64_t> started;
    EXPECT_THROW(detail::renderPDF(document, false, {},
                                   [&](std::int64_t page) {
                                       started.push_back(page);
                                       if (page == 1) source.cancel();
                                   }),
                 Cancelled);
    EXPECT_EQ(started, (std::vector<std::int64_t>{0, 1}));
    // On the last page the check after closing the document catches it.
    CancellationSource last;
    CancellationScope lastScope(last.token());
    auto two = documentOf({noticedSlide("a"), noticedSlide("b")});
    EXPECT_THROW(detail::renderPDF(two, false, {}, [&](std::int64_t page) { if (page == 1) last.cancel(); }),
                 Cancelled);
    CancellationSource before;
    before.cancel();
    CancellationScope beforeScope(before.token());
    EXPECT_THROW(renderPDF(two, false, {}), Cancelled);
}

TEST(SlideExportTest, PNGSizesFollowTheScale) {
    LayoutNode box = shapeNode("box", LayoutShape::rectangle, {480, 270}, LayoutTransform::translation(480, 270));
    box.fill = red;
    LayoutSlide slide = slideOf("s", {960, 540}, {box});
    PNGRenderResult cover = renderPNG(slide, {}, {}, 1280.0 / 960);
    auto info = images::inspect(cover.data);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, ImageFileType::png);
    EXPECT_EQ(info->storedSize, (PixelSize{1280, 720}));
    Pixels pixels = images::decode(cover.data)->pixels();
    ASSERT_EQ(pixels.bands, 4);
    auto at = [&](int x, int y) {
        const std::uint8_t* p = pixels.data.data() + (std::size_t(y) * 1280 + std::size_t(x)) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(100, 100), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(1000, 500), (std::array<int, 4>{255, 0, 0, 255}));

    EXPECT_EQ(errorOf([&] { renderPNG(slide, {}, {}, 9); }), RenderError::Kind::invalidSize);
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(errorOf([&] { renderPNG(slide, {}, {}, scale); }), RenderError::Kind::invalidSize);
    }
    EXPECT_EQ(errorOf([&] { renderPNG(slideOf("e", {0, 540}, {}), {}, {}, 1); }), RenderError::Kind::invalidSize);
    EXPECT_EQ(images::inspect(renderPNG(slideOf("odd", {100.5, 50}, {}), {}, {}, 1).data)->storedSize,
              (PixelSize{101, 50}));
    EXPECT_EQ(images::inspect(renderPNG(slideOf("edge", {8192, 10}, {}), {}, {}, 1).data)->storedSize,
              (PixelSize{8192, 10}));

    LayoutSlide noticed = noticedSlide("n");
    EXPECT_EQ(renderPNG(noticed, {}, {}, 0.5).notices,
              (std::vector<RenderNotice>{{"n-diagram", unsupportedNotice()}}));
}

}  // namespace
}  // namespace quillary::layout::slide_export_test
