#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>

#include "app/page_turn/page_curl_renderer.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "base/testing/address_space_budget.h"
#include "platform/graphics/image_surface.h"

#include <stdexcept>

namespace quillary::page_turn::page_curl_renderer_test {
namespace {

using catalog::ReadingDirection;
using testing::bookPage;
using testing::samePixels;
using testing::taggedImage;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

SharedPageImage creamPage(int width = 150, int height = 200) {
    return bookPage(width, height, {0.98, 0.96, 0.9, 1}, {0.75, 0.2, 0.15, 1});
}
SharedPageImage bluePage(int width = 150, int height = 200) {
    return bookPage(width, height, {0.85, 0.9, 1, 1}, {0.1, 0.35, 0.7, 1});
}

TEST(PageCurlRendererTest, TheEndsOfTheTurnAnswerTheImagesThemselves) {
    SharedPageImage from = creamPage();
    SharedPageImage to = bluePage();
    for (bool spread : {false, true}) {
        for (bool forward : {true, false}) {
            PageCurlRenderer renderer(from, to, ReadingDirection::leftToRight, forward, spread, std::nullopt);
            for (double p : {0.0, -0.5, -1e9, nan}) EXPECT_EQ(renderer.frame(p), from) << p;
            for (double p : {1.0, 1.0001, 7.0}) EXPECT_EQ(renderer.frame(p), to) << p;
            SharedPageImage middle = renderer.frame(0.5);
            ASSERT_NE(middle, nullptr);
            EXPECT_NE(middle, from);
            EXPECT_NE(middle, to);
            EXPECT_EQ(middle->width(), from->width());
        }
    }
}

TEST(PageCurlRendererTest, ABackwardTurnRunsTheFilterInReverse) {
    SharedPageImage from = creamPage();
    SharedPageImage to = bluePage();
    PageCurlRenderer backward(from, to, ReadingDirection::leftToRight, false, false, std::nullopt);
    PageCurlRenderer forward(from, to, ReadingDirection::leftToRight, true, false, std::nullopt);
    EXPECT_FLOAT_EQ(backward.filterTime(0.25), 0.745f);
    EXPECT_FLOAT_EQ(forward.filterTime(0.25), 0.315f);
    EXPECT_FLOAT_EQ(forward.filterTime(1.0 - 1e-12), 0.96f);
    EXPECT_FLOAT_EQ(forward.filterTime(-0.3), 0.1f);
    EXPECT_FLOAT_EQ(backward.filterTime(1.5), 0.1f);

    // Going back, the page turned to uncurls over the current one: the same pictures as the
    // forward turn the other way at the mirrored progress.
    PageCurlRenderer reverse(to, from, ReadingDirection::leftToRight, true, false, std::nullopt);
    EXPECT_TRUE(samePixels(*backward.frame(0.25), *reverse.frame(0.75)));
    EXPECT_FALSE(samePixels(*backward.frame(0.25), *forward.frame(0.25)));
}

TEST(PageCurlRendererTest, ThePaperExtentIsThePaperInTheFiltersCoordinates) {
    SharedPageImage from = creamPage();
    SharedPageImage to = bluePage();
    PageCurlRenderer whole(from, to, ReadingDirection::leftToRight, true, false, std::nullopt);
    EXPECT_EQ(whole.extent(), (GraphicsRect{0, 0, 150, 200}));
    EXPECT_EQ(whole.paperExtent(), whole.extent());

    PageCurlRenderer inside(from, to, ReadingDirection::leftToRight, true, false, GraphicsRect{10, 20, 100, 150});
    EXPECT_EQ(inside.paperExtent(), (GraphicsRect{10, 30, 100, 150}));
    // Beyond the image: cut to it.
    PageCurlRenderer beyond(from, to, ReadingDirection::leftToRight, true, false, GraphicsRect{-20, -10, 300, 100});
    EXPECT_EQ(beyond.paperExtent(), (GraphicsRect{0, 110, 150, 90}));

    // Outside the paper the frame is the page turned to.
    SharedPageImage frame = inside.frame(0.5);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{149, 199}, std::pair{120, 100}, std::pair{50, 10}})
        EXPECT_EQ(frame->pixel(x, y), to->pixel(x, y)) << x << "," << y;
    // A paper wholly off the image curls nothing.
    PageCurlRenderer off(from, to, ReadingDirection::leftToRight, true, false, GraphicsRect{400, 0, 50, 50});
    EXPECT_EQ(off.paperExtent(), GraphicsRect{});
    EXPECT_TRUE(samePixels(*off.frame(0.5), *to));
}

TEST(PageCurlRendererTest, TheFilterNumbersForEachDirection) {
    SharedPageImage from = creamPage();
    SharedPageImage to = bluePage();
    struct Case {
        ReadingDirection direction;
        float angle;
    };
    for (const Case& c :
         {Case{ReadingDirection::leftToRight, -0.44879892f}, Case{ReadingDirection::rightToLeft, 3.5903914f},
          Case{ReadingDirection::vertical, -1.8849555f}}) {
        PageCurlRenderer renderer(from, to, c.direction, true, false, GraphicsRect{10, 20, 100, 150});
        ASSERT_TRUE(renderer.filter());
        const PageCurlSettings& settings = renderer.filter()->settings();
        EXPECT_FLOAT_EQ(settings.angle, c.angle);
        EXPECT_EQ(settings.extent, (CurlRect{10, 30, 100, 150}));
        EXPECT_EQ(settings.shadowExtent, settings.extent);
        EXPECT_FLOAT_EQ(settings.radius, 18);
        EXPECT_FLOAT_EQ(settings.shadowSize, 4.5f);
        EXPECT_FLOAT_EQ(settings.shadowAmount, 0.32f);
    }
    // Forward, the page on screen curls; back, the page turned to.
    PageCurlRenderer forward(from, to, ReadingDirection::leftToRight, true, false, std::nullopt);
    PageCurlRenderer backward(from, to, ReadingDirection::leftToRight, false, false, std::nullopt);
    EXPECT_EQ(forward.filter()->input(), from);
    EXPECT_EQ(forward.filter()->target(), to);
    EXPECT_EQ(backward.filter()->input(), to);
    EXPECT_EQ(backward.filter()->target(), from);
}

TEST(PageCurlRendererTest, TheBackIsAWhiteSheetWithThePageShowingThroughMirrored) {
    // A black page with a white left half: seen from the back, its left half is on the right.
    SharedPageImage page = PageImage::drawn(100, 60, [](GraphicsContext& context) {
        context.fillRect({0, 0, 100, 60}, {0, 0, 0, 1});
        context.fillRect({0, 0, 50, 60}, {1, 1, 1, 1});
    });
    for (auto [direction, mirrored] :
         {std::pair{ReadingDirection::leftToRight, true}, std::pair{ReadingDirection::vertical, false}}) {
        PageCurlRenderer renderer(page, bluePage(100, 60), direction, true, false, std::nullopt);
        const PageImage& back = *renderer.filter()->backside();
        // 84 % white and 16 % of the page.
        const int dark = 214;
        EXPECT_NEAR(back.pixel(10, 30).red, mirrored ? dark : 255, 1);
        EXPECT_NEAR(back.pixel(90, 30).red, mirrored ? 255 : dark, 1);
        EXPECT_EQ(back.pixel(10, 30).alpha, 255);
    }
    // A spread never curls through the filter and makes no back sheet.
    PageCurlRenderer spread(page, bluePage(100, 60), ReadingDirection::leftToRight, true, true, std::nullopt);
    EXPECT_EQ(spread.filter()->backside(), page);
    ASSERT_TRUE(spread.spreadRenderer());
    EXPECT_EQ(spread.spreadRenderer()->rect(), (GraphicsRect{0, 0, 100, 60}));
}

TEST(PageCurlFilterTest, BadNumbersDrawNothingOrLeaveTheShadowOut) {
    SharedPageImage page = taggedImage(60, 40, 10);
    SharedPageImage target = taggedImage(60, 40, 240);
    const PageCurlSettings good{{0, 0, 60, 40}, {0, 0, 60, 40}, -0.44879892f, 7.2f, 1.8f, 0.32f};
    EXPECT_THROW(PageCurlFilter(page, nullptr, page, good), std::invalid_argument);
    EXPECT_THROW(PageCurlFilter(page, taggedImage(61, 40, 1), page, good), std::invalid_argument);
    ImageSurface wrong(10, 10);
    EXPECT_THROW(PageCurlFilter(page, target, page, good).drawOver(wrong, 0.5f), std::invalid_argument);

    const float nanFloat = std::numeric_limits<float>::quiet_NaN();
    const float infFloat = std::numeric_limits<float>::infinity();
    auto drawn = [&](PageCurlSettings settings, float time) {
        ImageSurface canvas(60, 40);
        PageCurlFilter(page, target, page, settings).drawOver(canvas, time);
        return canvas;
    };
    PageCurlSettings noDirection = good;
    noDirection.angle = nanFloat;
    PageCurlSettings noExtent = good;
    noExtent.extent = {0, 0, nanFloat, 40};
    for (const PageCurlSettings& nothing : {noDirection, noExtent}) {
        ImageSurface canvas = drawn(nothing, 0.5f);
        EXPECT_EQ(canvas.pixel(30, 20).alpha, 0);
    }
    // Odd radii, shadows and times still curl, within the page, without a shadow where its
    // numbers are bad.
    PageCurlSettings odd = good;
    odd.radius = nanFloat;
    odd.shadowSize = infFloat;
    odd.shadowAmount = nanFloat;
    for (float time : {0.5f, nanFloat, -3.0f, 8.0f}) {
        ImageSurface canvas = drawn(odd, time);
        for (int y = 0; y < 40; y += 3)
            for (int x = 0; x < 60; x += 3) ASSERT_EQ(canvas.pixel(x, y).alpha, 255) << x << "," << y;
    }
    ImageSurface late = drawn(good, 1);
    EXPECT_EQ(late.pixel(30, 20).blue, 240) << "curled away";
    ImageSurface early = drawn(good, 0);
    EXPECT_EQ(early.pixel(30, 20).blue, 10) << "still flat";
}

// Where the curl has uncovered the page beneath and where the page still lies, for each reading
// direction: it starts at the far corner of the outer edge and rolls back over the page.
TEST(PageCurlRendererTest, TheCurlComesFromTheOuterEdge) {
    SharedPageImage from = taggedImage(150, 200, 10);
    SharedPageImage to = taggedImage(150, 200, 240);
    struct Case {
        ReadingDirection direction;
        std::pair<int, int> uncovered;  // at a quarter of the turn
        std::pair<int, int> still;
    };
    for (const Case& c : {Case{ReadingDirection::leftToRight, {145, 195}, {5, 5}},
                          Case{ReadingDirection::rightToLeft, {4, 195}, {145, 5}},
                          Case{ReadingDirection::vertical, {60, 197}, {75, 4}}}) {
        PageCurlRenderer renderer(from, to, c.direction, true, false, std::nullopt);
        SharedPageImage quarter = renderer.frame(0.25);
        EXPECT_EQ(quarter->pixel(c.uncovered.first, c.uncovered.second).blue, 240) << int(c.direction);
        EXPECT_EQ(quarter->pixel(c.still.first, c.still.second), from->pixel(c.still.first, c.still.second))
            << int(c.direction);
        // Opaque pages make an opaque frame, edges of the curl too.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 150; ++x) ASSERT_EQ(quarter->pixel(x, y).alpha, 255) << x << "," << y;
        // Nearly at the end the page has gone from everywhere but the last corner.
        SharedPageImage late = renderer.frame(0.97);
        EXPECT_EQ(late->pixel(75, 100).blue, 240) << int(c.direction);
    }
}

// ---- Reference frames ----------------------------------------------------------------------

// Compares with the stored PNG: no channel of any pixel off by more than 24, and at most 0.5 % of
// the pixels off by more than 4. QUILLARY_UPDATE_GOLDENS=1 writes the stored images instead.
void expectLikeGolden(const PageImage& drawn, const std::string& name) {
    const std::filesystem::path file = std::filesystem::path(QUILLARY_PAGE_TURN_GOLDEN_DIR) / (name + ".png");
    if (std::getenv("QUILLARY_UPDATE_GOLDENS")) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_EQ(cairo_surface_write_to_png(drawn.cairoSurface(), file.c_str()), CAIRO_STATUS_SUCCESS);
        return;
    }
    cairo_surface_t* golden = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(golden), CAIRO_STATUS_SUCCESS) << file;
    const int width = drawn.width();
    const int height = drawn.height();
    EXPECT_EQ(cairo_image_surface_get_width(golden), width) << name;
    EXPECT_EQ(cairo_image_surface_get_height(golden), height) << name;
    if (cairo_image_surface_get_width(golden) == width && cairo_image_surface_get_height(golden) == height) {
        int largest = 0;
        long off = 0;
        for (int y = 0; y < height; ++y) {
            const auto* a = drawn.data() + static_cast<std::ptrdiff_t>(y) * drawn.stride();
            const auto* b = cairo_image_surface_get_data(golden) + y * cairo_image_surface_get_stride(golden);
            for (int x = 0; x < width; ++x) {
                int pixel = 0;
                for (int c = 0; c < 4; ++c) pixel = std::max(pixel, std::abs(int(a[4 * x + c]) - int(b[4 * x + c])));
                largest = std::max(largest, pixel);
                if (pixel > 4) ++off;
            }
        }
        EXPECT_LE(largest, 24) << name;
        EXPECT_LE(off, width * height / 200) << name;
    }
    cairo_surface_destroy(golden);
}

TEST(PageCurlReferenceFrames, ACurlInEveryReadingDirection) {
    SharedPageImage from = creamPage(180, 240);
    SharedPageImage to = bluePage(180, 240);
    struct Case {
        ReadingDirection direction;
        const char* name;
    };
    for (const Case& c :
         {Case{ReadingDirection::leftToRight, "left_to_right"}, Case{ReadingDirection::rightToLeft, "right_to_left"},
          Case{ReadingDirection::vertical, "vertical"}}) {
        PageCurlRenderer renderer(from, to, c.direction, true, false, std::nullopt);
        for (auto [progress, suffix] : {std::pair{0.25, "025"}, std::pair{0.5, "050"}, std::pair{0.75, "075"}}) {
            SharedPageImage frame = renderer.frame(progress);
            ASSERT_NE(frame, nullptr);
            expectLikeGolden(*frame, std::string("curl_") + c.name + "_" + suffix);
        }
    }
}

TEST(PageCurlReferenceFrames, TheComparisonCatchesAWrongCurl) {
    // Curls from the other side differ from each other well beyond the tolerance.
    SharedPageImage from = creamPage(180, 240);
    SharedPageImage to = bluePage(180, 240);
    SharedPageImage left =
        PageCurlRenderer(from, to, ReadingDirection::leftToRight, true, false, std::nullopt).frame(0.5);
    SharedPageImage right =
        PageCurlRenderer(from, to, ReadingDirection::rightToLeft, true, false, std::nullopt).frame(0.5);
    long differing = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 180; ++x) {
            const auto a = left->pixel(x, y);
            const auto b = right->pixel(x, y);
            if (std::abs(a.red - b.red) > 24 || std::abs(a.blue - b.blue) > 24) ++differing;
        }
    EXPECT_GT(differing, 180 * 240 / 20);
}

// ---- Bitmaps that cannot be made --------------------------------------------------------------

TEST(PageCurlRendererTest, APaperFarBeyondTheLargestBitmapStillGivesFramesOfTheImage) {
    SharedPageImage from = creamPage();
    SharedPageImage to = bluePage();
    const GraphicsRect huge{-20'000, 0, 40'000, 200};
    for (bool spread : {false, true}) {
        PageCurlRenderer renderer(from, to, ReadingDirection::leftToRight, true, spread, huge);
        SharedPageImage frame = renderer.frame(0.4);
        ASSERT_NE(frame, nullptr) << spread;
        EXPECT_EQ(frame->width(), 150);
    }
}

TEST(PageCurlRendererTest, NoMemoryForTheFrameGivesNoFrame) {
    if (!test_support::addressSpaceBudgetsWork()) GTEST_SKIP() << "address-space budgets do not work here";
    // Pictures of 70 MB, more than one of malloc's thread heaps can hold (it reserves them ahead,
    // and would place a smaller frame in that reserve when mapping new memory fails); the child
    // may grow by 4 MiB only, too little for any frame.
    SharedPageImage from = taggedImage(4'200, 4'200, 10);
    SharedPageImage to = taggedImage(4'200, 4'200, 240);
    PageCurlRenderer curl(from, to, ReadingDirection::leftToRight, true, false, std::nullopt);
    PageCurlRenderer spread(from, to, ReadingDirection::rightToLeft, false, true, std::nullopt);
    ASSERT_NE(curl.frame(0.5), nullptr);
    ASSERT_NE(spread.frame(0.5), nullptr);
    const int code = test_support::runWithinAddressSpaceBudget(4u << 20, [&] {
        if (curl.frame(0.5)) return 1;
        if (spread.frame(0.3)) return 3;
        // The ends need no bitmap.
        return curl.frame(1) == to && spread.frame(0) == from ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quillary::page_turn::page_curl_renderer_test
