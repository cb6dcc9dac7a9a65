/*
 * Exports small decks to PDF and single slides to PNG, then reads the files back with poppler or
 * the image decoder, so the checks rest on what a reader of the file would see. Page sizes, text,
 * pictures, notices and errors are covered. detail::renderPDF takes a callback that receives each
 * page's index as the page starts; tests use it to count pages or to cancel in the middle. The
 * picture tests also search the raw PDF bytes to learn how a JPEG was stored.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>

#include "base/async/cancellation.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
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
    // The id goes into the node's id and its text as well, so a notice or a page's text can be
    // traced to its slide.
    LayoutNode node = contentNode(id + "-diagram", LayoutContent::unsupported("SmartArt"), {200, 100},
                                  LayoutTransform::translation(50, 50));
    node.text = plainText("Slide " + id);
    // The id is moved only here, after the node and its text have used it.
    return slideOf(std::move(id), size, {node}, hidden);
}

LayoutDocument documentOf(std::vector<LayoutSlide> slides, std::string title = "Deck") {
    LayoutDocument document;
    document.title = std::move(title);
    document.slides = std::move(slides);
    return document;
}

// Another type of exception passes through and fails the test by itself. When nothing is thrown
// the failure is recorded here; the kind returned then only completes the function, and no test in
// this file expects it.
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
    // The index counts the slides of the document, not the pages: "three" is the second page but
    // keeps index 2, because the hidden slide before it still counts.
    EXPECT_EQ(result.notices, (std::vector<PDFRenderNotice>{{"one", 0, {"one-diagram", unsupportedNotice()}},
                                                            {"three", 2, {"three-diagram", unsupportedNotice()}}}));
    PopplerPDF pdf(result.data);
    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_NE(pdf.pageText(0).find("Slide one"), std::string::npos);
    EXPECT_NE(pdf.pageText(1).find("Slide three"), std::string::npos);
    EXPECT_EQ(pdf.title(), "Deck");
    EXPECT_EQ(pdf.creator(), "Tarnlight");

    // The same hidden slides are an empty document or two pages, depending on the flag. A deck
    // without slides is an error even when hidden slides are included.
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
    // 100,000 is accepted and 100,001 below is not, which pins the limit from both sides.
    auto wide = documentOf({noticedSlide("a", false, {100'000, 540})});
    PDFRenderResult result = detail::renderPDF(wide, false, {}, count);
    EXPECT_EQ(PopplerPDF(result.data).pageSize(0).width, 100'000);
    EXPECT_EQ(pagesStarted, 1);

    // NaN compares false with every number, so a check that only asks whether a size is too large
    // or too small would let it through.
    double nan = std::numeric_limits<double>::quiet_NaN();
    for (LayoutSize bad : {LayoutSize{100'001, 540}, LayoutSize{960, 0}, LayoutSize{nan, 540}, LayoutSize{960, -5}}) {
        pagesStarted = 0;
        // The bad slide comes second on purpose: sizes checked page by page would have started the
        // first page, and the count would be 1 instead of 0.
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
    // Sizes with fractions pass through the PDF as decimal text, so they are compared with a
    // tolerance.
    EXPECT_NEAR(pdf.pageSize(2).width, 100.5, 0.01);
    EXPECT_NEAR(pdf.pageSize(2).height, 200.25, 0.01);
}

TEST(SlideExportTest, TextAndTitlesReadBackWithShadowsAsImages) {
    LayoutNode node = shapeNode("title", LayoutShape::rectangle, {600, 80}, LayoutTransform::translation(40, 40));
    node.text = plainText("日本語の見出し Heading");
    // The blurred shadow is what has to become a bitmap. The heading must still be found as text
    // and the page must hold exactly one image, so the rest of the node was not turned into pixels
    // with it.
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
    // The page and the list of images belong to the caller. The list has its own release function,
    // and the page is a GObject given back by unref.
    PopplerPage* page = poppler_document_get_page(pdf.document, 0);
    GList* images = poppler_page_get_image_mapping(page);
    EXPECT_EQ(g_list_length(images), 1u) << "the shadow";
    poppler_page_free_image_mapping(images);
    g_object_unref(page);
}

// A deck with absurd font sizes once put the font face in error for the whole process, so every
// later export with text in that face ended as outputUnavailable.
TEST(SlideExportTest, AbsurdFontSizesLeaveLaterExportsWhole) {
    // The PNG is drawn at scale 8, which enlarges these sizes further while the 7680 × 4320 bitmap
    // stays within the accepted size.
    for (double size : {1e9, 100000.0, 10000.0}) {
        LayoutNode huge = shapeNode("huge", LayoutShape::rectangle, {600, 80}, LayoutTransform::translation(40, 40));
        huge.text = plainText("Wg", size);
        auto document = documentOf({slideOf("s", {960, 540}, {huge})});
        EXPECT_NO_THROW(renderPDF(document, false, {})) << size;
        EXPECT_NO_THROW(renderPNG(document.slides[0], document.assets, {}, 8)) << size;
    }
    // This has to run after the huge sizes and in the same process, since it looks for state they
    // might have left behind.
    LayoutNode node = shapeNode("plain", LayoutShape::rectangle, {600, 80}, LayoutTransform::translation(40, 40));
    node.text = plainText("Plain text afterwards");
    PDFRenderResult result = renderPDF(documentOf({slideOf("s", {960, 540}, {node})}), false, {});
    EXPECT_NE(PopplerPDF(result.data).pageText(0).find("Plain text afterwards"), std::string::npos);
}

TEST(SlideExportTest, CancellingDuringAPageEndsTheExportWithoutData) {
    auto document = documentOf({noticedSlide("a"), noticedSlide("b"), noticedSlide("c")});
    CancellationSource source;
    // renderPDF is given no token; it finds the one that the scope has put in place.
    CancellationScope scope(source.token());
    std::vector<std::int64_t> started;
    EXPECT_THROW(detail::renderPDF(document, false, {},
                                   [&](std::int64_t page) {
                                       started.push_back(page);
                                       if (page == 1) source.cancel();
                                   }),
                 Cancelled);
    // Page 1 was started and page 2 was not, so the cancellation took effect between the two.
    EXPECT_EQ(started, (std::vector<std::int64_t>{0, 1}));
    // On the last page the check after closing the document catches it.
    CancellationSource last;
    CancellationScope lastScope(last.token());
    auto two = documentOf({noticedSlide("a"), noticedSlide("b")});
    EXPECT_THROW(detail::renderPDF(two, false, {}, [&](std::int64_t page) { if (page == 1) last.cancel(); }),
                 Cancelled);
    // A token cancelled before the call ends the export as well, and without any callback.
    CancellationSource before;
    before.cancel();
    CancellationScope beforeScope(before.token());
    EXPECT_THROW(renderPDF(two, false, {}), Cancelled);
}

TEST(SlideExportTest, PNGSizesFollowTheScale) {
    LayoutNode box = shapeNode("box", LayoutShape::rectangle, {480, 270}, LayoutTransform::translation(480, 270));
    box.fill = red;
    LayoutSlide slide = slideOf("s", {960, 540}, {box});
    // The scale is 4/3, so 960 × 540 becomes 1280 × 720 and the box begins at (640, 360). The
    // sample at (1000, 500) lies in it and (100, 100) lies on the background.
    PNGRenderResult cover = renderPNG(slide, {}, {}, 1280.0 / 960);
    auto info = images::inspect(cover.data);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, ImageFileType::png);
    EXPECT_EQ(info->storedSize, (PixelSize{1280, 720}));
    Pixels pixels = images::decode(cover.data)->pixels();
    ASSERT_EQ(pixels.bands, 4);
    auto at = [&](int x, int y) {
        // Each pixel has four bytes, which the assertion on the bands guarantees, and 1280 is the
        // row width checked above.
        const std::uint8_t* p = pixels.data.data() + (std::size_t(y) * 1280 + std::size_t(x)) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(100, 100), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(1000, 500), (std::array<int, 4>{255, 0, 0, 255}));

    // 9 × 960 is 8640 pixels, which is refused, while the slide of 8192 below is still accepted.
    EXPECT_EQ(errorOf([&] { renderPNG(slide, {}, {}, 9); }), RenderError::Kind::invalidSize);
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(errorOf([&] { renderPNG(slide, {}, {}, scale); }), RenderError::Kind::invalidSize);
    }
    EXPECT_EQ(errorOf([&] { renderPNG(slideOf("e", {0, 540}, {}), {}, {}, 1); }), RenderError::Kind::invalidSize);
    // Half a point still gets a whole pixel: 100.5 becomes 101.
    EXPECT_EQ(images::inspect(renderPNG(slideOf("odd", {100.5, 50}, {}), {}, {}, 1).data)->storedSize,
              (PixelSize{101, 50}));
    EXPECT_EQ(images::inspect(renderPNG(slideOf("edge", {8192, 10}, {}), {}, {}, 1).data)->storedSize,
              (PixelSize{8192, 10}));

    LayoutSlide noticed = noticedSlide("n");
    EXPECT_EQ(renderPNG(noticed, {}, {}, 0.5).notices,
              (std::vector<RenderNotice>{{"n-diagram", unsupportedNotice()}}));
}

// A 64 × 32 JPEG: red on the left half, blue on the right.
Bytes halvesJPEG() {
    // The colours meet at x = 32, a border between JPEG blocks, so neither half's compression
    // spills into the other.
    Pixels pixels;
    pixels.size = {64, 32};
    pixels.bands = 3;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            pixels.data.insert(pixels.data.end(), {std::uint8_t(x < 32 ? 255 : 0), 0, std::uint8_t(x < 32 ? 0 : 255)});
        }
    }
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.9).value();
}

// The same JPEG with an APP2 colour profile segment after its start marker.
Bytes withColourProfile(const Bytes& jpeg) {
    // The length is given because the literal holds a zero byte, where a plain C string would end:
    // 11 + 1 + 2 + 18 = 32 bytes.
    std::string segment("ICC_PROFILE\0\x01\x01not a real profile", 32);
    Bytes marked(jpeg.begin(), jpeg.begin() + 2);
    // The length field counts its own two bytes but not the marker: 32 + 2 = 34, written 00 22.
    // The segment goes right after the two bytes of the start marker, ahead of everything else in
    // the file.
    const std::size_t length = segment.size() + 2;
    marked.insert(marked.end(), {0xFF, 0xE2, std::uint8_t(length >> 8), std::uint8_t(length)});
    marked.insert(marked.end(), segment.begin(), segment.end());
    marked.insert(marked.end(), jpeg.begin() + 2, jpeg.end());
    return marked;
}

std::size_t occurrences(const Bytes& haystack, ByteView needle) {
    std::size_t count = 0;
    // The search resumes one byte after the last match, so overlapping matches count too. The
    // needle must not be empty, or it would match at each position.
    for (auto at = haystack.begin(); (at = std::search(at, haystack.end(), needle.begin(), needle.end())) != haystack.end();
         ++at) {
        ++count;
    }
    return count;
}

// The colour poppler draws at (x, y) of a page (the first by default), at one pixel a point.
std::array<int, 3> popplerColourAt(const Bytes& pdf, int x, int y, int pageIndex = 0) {
    PopplerPDF document(pdf);
    PopplerPage* page = poppler_document_get_page(document.document, pageIndex);
    // The surface has the size of the picture slides, 200 × 100, and x and y must lie within it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 100);
    cairo_t* cr = cairo_create(surface);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    // Drawing still pending has to reach the memory before it is read directly.
    cairo_surface_flush(surface);
    // The stride is in bytes, so it is added before the cast to 32-bit pixels. RGB24 keeps red in
    // bits 16 to 23, green in 8 to 15 and blue in the lowest eight, whatever the byte order of the
    // machine.
    const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                             std::ptrdiff_t(y) * cairo_image_surface_get_stride(surface));
    std::uint32_t pixel = row[x];
    cairo_surface_destroy(surface);
    g_object_unref(page);
    return {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
}

bool near(std::array<int, 3> colour, std::array<int, 3> expected) {
    // Each channel may be off by up to 24, which leaves room for JPEG loss and the rounding of
    // blends.
    for (int i = 0; i < 3; ++i) {
        if (std::abs(colour[i] - expected[i]) > 24) return false;
    }
    return true;
}

TEST(SlideExportTest, JPEGPicturesTravelAsTheirFilesOncePerDocumentWhenTheyShowTheSame) {
    const Bytes photo = halvesJPEG();
    const Bytes profiled = withColourProfile(photo);
    // The plain photo must carry no profile itself, or the two assets would not differ in the way
    // the test needs.
    ASSERT_EQ(occurrences(photo, asBytes(std::string_view("ICC_PROFILE"))), 0u);
    auto pictureSlide = [](std::string id, std::string asset) {
        return slideOf(id, {200, 100}, {contentNode(id + "-picture", LayoutContent::image(asset, ""), {200, 100})});
    };
    LayoutDocument document = documentOf({pictureSlide("a", "photo"), pictureSlide("b", "photo"),
                                          pictureSlide("c", "photo"), pictureSlide("d", "profiled")});
    document.assets = {{"photo", photo}, {"profiled", profiled}};
    PDFRenderResult result = renderPDF(document, false, {});
    ASSERT_EQ(PopplerPDF(result.data).pageCount(), 4);
    // Three slides show the file, embedded whole and once; the one with a profile goes as pixels.
    EXPECT_EQ(occurrences(result.data, photo), 1u);
    // A single DCT filter for four slides means that the profiled picture was not compressed as a
    // JPEG again.
    EXPECT_EQ(occurrences(result.data, asBytes(std::string_view("/DCTDecode"))), 1u);
    // The first 40 bytes are the start marker, the whole profile segment with its marker and
    // length (2 + 4 + 32 = 38) and two bytes more, enough to find the profiled file if it had been
    // embedded.
    EXPECT_EQ(occurrences(result.data, Bytes(profiled.begin(), profiled.begin() + 40)), 0u);
    EXPECT_TRUE(near(popplerColourAt(result.data, 50, 50), {255, 0, 0}));
    EXPECT_TRUE(near(popplerColourAt(result.data, 150, 50), {0, 0, 255}));

    // Bitmaps keep drawing the decoded pixels: the JPEG gives the slide the PNG of its pixels gives.
    const Bytes lossless =
        ImageEncoder::standard().encode(Image::fromPixels(images::decode(photo)->pixels()), EncodedImageType::png, 1).value();
    // The files are compared byte for byte, so a difference in even one decoded pixel would show.
    EXPECT_EQ(renderPNG(document.slides[0], {{"photo", photo}}, {}, 1.5).data,
              renderPNG(document.slides[0], {{"photo", lossless}}, {}, 1.5).data);
}

// An 8 × 4 picture of one colour, as PNG (with an alpha band when `alpha` is given) or JPEG.
Bytes solidPicture(std::array<std::uint8_t, 3> colour, EncodedImageType type, std::optional<std::uint8_t> alpha = {}) {
    Pixels pixels;
    pixels.size = {8, 4};
    pixels.bands = alpha ? 4 : 3;
    // 8 × 4 gives 32 pixels, each followed by its alpha byte if there is one, to match the number
    // of bands.
    for (int i = 0; i < 32; ++i) {
        pixels.data.insert(pixels.data.end(), colour.begin(), colour.end());
        if (alpha) pixels.data.push_back(*alpha);
    }
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), type, 1).value();
}

// The pictures of a document are decoded ahead of its pages, several at once; each page must still
// show its own document's picture under an asset id another document uses for another picture,
// and a picture that does not decode is reported on its slide as when it is drawn alone.
TEST(SlideExportTest, PicturesDecodedAheadShowTheirOwnDocumentsPicturesOnEveryPage) {
    auto pictureSlide = [](std::string id, std::string asset) {
        return slideOf(id, {200, 100}, {contentNode(id + "-picture", LayoutContent::image(asset, ""), {200, 100})});
    };
    // The bytes begin like a PNG signature and then break off, so they can look like a picture at
    // first glance but cannot be decoded.
    const std::string_view junk("\x89PNG not a picture");
    const Bytes brokenPicture(junk.begin(), junk.end());
    // Slides a and d share one picture, c has the broken bytes, e names an asset that is not in
    // the document, and f is half transparent. The usable pictures thus lie on both sides of the
    // failing ones.
    auto deck = [&](Bytes first, Bytes second) {
        LayoutDocument document =
            documentOf({pictureSlide("a", "first"), pictureSlide("b", "second"), pictureSlide("c", "broken"),
                        pictureSlide("d", "first"), pictureSlide("e", "missing"), pictureSlide("f", "half")});
        document.assets = {{"first", std::move(first)},
                           {"second", std::move(second)},
                           {"broken", brokenPicture},
                           {"half", solidPicture({0, 255, 0}, EncodedImageType::png, 128)}};
        return document;
    };
    const Bytes redPNG = solidPicture({255, 0, 0}, EncodedImageType::png);
    const Bytes bluePNG = solidPicture({0, 0, 255}, EncodedImageType::png);
    const Bytes redJPEG = solidPicture({255, 0, 0}, EncodedImageType::jpeg);
    const Bytes blueJPEG = solidPicture({0, 0, 255}, EncodedImageType::jpeg);

    struct Case {
        Bytes first;
        Bytes second;
        std::array<int, 3> firstColour;
        std::array<int, 3> secondColour;
    };
    // Two documents after each other in one process, with the same asset ids for other pictures.
    for (const Case& c : {Case{redPNG, blueJPEG, {255, 0, 0}, {0, 0, 255}},
                          Case{bluePNG, redJPEG, {0, 0, 255}, {255, 0, 0}}}) {
        const LayoutDocument document = deck(c.first, c.second);
        const PDFRenderResult result = renderPDF(document, false, {});
        ASSERT_EQ(PopplerPDF(result.data).pageCount(), 6);
        EXPECT_TRUE(near(popplerColourAt(result.data, 100, 50, 0), c.firstColour));
        EXPECT_TRUE(near(popplerColourAt(result.data, 100, 50, 1), c.secondColour));
        EXPECT_TRUE(near(popplerColourAt(result.data, 100, 50, 3), c.firstColour));
        // Half-transparent green over the white page.
        EXPECT_TRUE(near(popplerColourAt(result.data, 100, 50, 5), {127, 255, 127}));

        // Each slide's notices are those it has drawn alone.
        std::vector<PDFRenderNotice> alone;
        for (std::size_t i = 0; i < document.slides.size(); ++i) {
            // The loop runs over a member of a temporary result, which lives until the loop ends.
            // Each notice is taken by value so that it can be moved into the list.
            for (RenderNotice notice : renderPNG(document.slides[i], document.assets, {}, 1).notices)
                alone.push_back({document.slides[i].id, std::int64_t(i), std::move(notice)});
        }
        EXPECT_EQ(result.notices, alone);
        // Two empty lists would be equal as well, so the broken and the missing picture must each
        // be shown to have left a notice.
        EXPECT_TRUE(std::any_of(alone.begin(), alone.end(), [](const PDFRenderNotice& n) { return n.slideID == "c"; }));
        EXPECT_TRUE(std::any_of(alone.begin(), alone.end(), [](const PDFRenderNotice& n) { return n.slideID == "e"; }));
    }
}

}  // namespace
}  // namespace quillary::layout::slide_export_test
