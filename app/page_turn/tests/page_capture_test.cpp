/*
 * Checks the step between GTK and page images in both directions: images become textures and come
 * back, the widest of several textures is chosen, a corner pixel gives a colour, and a widget is
 * captured as an image. Expected values come from pictures whose pixels encode their own position
 * or from fixed colours, so a wrong row, column or channel shows up as a wrong number. The texture
 * and widget fixtures open the display before they create any GTK object. The snapshot tests also
 * need the window presented and laid out, because a widget without a size gives no image.
 */
#include <cairo.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/page_turn/page_capture.h"
#include "app/page_turn/page_textures.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::page_capture_test {
namespace {

using test_support::TemporaryFolder;
using testing::samePixels;
using testing::taggedImage;

// ---- Textures --------------------------------------------------------------------------------

// A texture of GDK's own, as a web view's snapshot comes: straight (not premultiplied) RGBA bytes.
Glib::RefPtr<Gdk::Texture> foreignTexture(int width, int height, std::uint8_t red, std::uint8_t alpha) {
    // The cast comes first so that the whole product is computed as size_t and not as int.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = red;
        // Green holds the pixel's column, wrapped at 256. In a texture 30 wide, pixel (17, 3) is
        // number 107, and 107 % 30 is 17.
        bytes[i + 1] = static_cast<std::uint8_t>((i / 4) % static_cast<std::size_t>(width) % 256);
        bytes[i + 2] = 30;
        bytes[i + 3] = alpha;
    }
    // g_bytes_new copies the vector, which ends with this function. The texture takes its own
    // reference to the copy, so the one held here is dropped below.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GdkTexture* texture =
        gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, data, static_cast<gsize>(width) * 4);
    g_bytes_unref(data);
    // wrap takes over the reference that the constructor returned, so no unref follows.
    return Glib::wrap(texture);
}

// Textures are gtkmm objects: GTK and its C++ wrappers are started first.
class PageTexturesTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
};
using LargestBitmapTest = PageTexturesTest;

TEST_F(PageTexturesTest, APageImageBecomesATextureOverItsOwnPixelsAndBack) {
    SharedPageImage image = taggedImage(64, 40, 77);
    Glib::RefPtr<Gdk::Texture> texture = textureOf(image);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->get_width(), 64);
    EXPECT_EQ(texture->get_height(), 40);
    std::vector<std::uint8_t> downloaded(64 * 40 * 4);
    gdk_texture_download(texture->gobj(), downloaded.data(), 64 * 4);
    // Compares one whole pixel, column 3 of row 7. The download has rows of 64 * 4 = 256 bytes,
    // while the image's rows are as long as its stride, so each side needs its own offset.
    EXPECT_EQ(std::memcmp(downloaded.data() + 7 * 256 + 12, image->data() + 7 * image->stride() + 12, 4), 0);
    EXPECT_EQ(pageImageOf(texture), image) << "the way back answers the same image";

    // A crop keeps its parent's row length; the texture still shows only the crop.
    SharedPageImage crop = image->cropped({10, 5, 20, 30});
    // The buffer still has its full size, but the crop is written with rows of 20 pixels. The last
    // pixel is therefore at 29 * 20 + 19, and its green is the parent's row, 5 + 29 = 34.
    Glib::RefPtr<Gdk::Texture> cropTexture = textureOf(crop);
    gdk_texture_download(cropTexture->gobj(), downloaded.data(), 20 * 4);
    EXPECT_EQ(downloaded[0 + 2], 10) << "red of the crop's first pixel";
    EXPECT_EQ(downloaded[(29 * 20 + 19) * 4 + 1], 34) << "green of its last";

    // The texture keeps the pixels alive after everyone else let go.
    Glib::RefPtr<Gdk::Texture> last = textureOf(taggedImage(8, 8, 5));
    gdk_texture_download(last->gobj(), downloaded.data(), 8 * 4);
    // GDK downloads in cairo's byte order, where blue comes first on a little-endian machine; blue
    // carries the tag given to taggedImage.
    EXPECT_EQ(downloaded[0], 5);
    EXPECT_FALSE(textureOf(nullptr));
}

TEST_F(PageTexturesTest, AForeignTextureBecomesAPremultipliedPageImage) {
    SharedPageImage image = pageImageOf(foreignTexture(30, 10, 200, 128));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 30);
    const auto pixel = image->pixel(17, 3);
    // pixel() answers straight values again. Red 200 at alpha 128 is stored as about 100 and comes
    // back as about 199, hence the tolerance of 1.
    EXPECT_NEAR(pixel.red, 200, 1);
    EXPECT_NEAR(pixel.green, 17, 1);
    EXPECT_EQ(pixel.alpha, 128);
    // Premultiplied as cairo keeps it.
    std::uint32_t stored;
    std::memcpy(&stored, image->data() + 3 * image->stride() + 17 * 4, 4);
    // Cairo keeps a pixel as one native 32-bit number with red in bits 16 to 23: 200 * 128 / 255
    // is about 100.
    EXPECT_NEAR(int((stored >> 16) & 0xFF), 100, 1);

    // Too wide for a bitmap: no image, no crash.
    EXPECT_EQ(pageImageOf(foreignTexture(40'000, 1, 1, 255)), nullptr);
    EXPECT_EQ(pageImageOf({}), nullptr);
}

TEST_F(LargestBitmapTest, TheWidestTextureFirstAmongEquals) {
    auto a = foreignTexture(1'000, 4, 10, 255);
    auto b = foreignTexture(2'000, 3, 20, 255);
    auto c = foreignTexture(2'000, 5, 30, 255);
    // b and c are equally wide. Only the width counts and the first one stays, so b wins although
    // c is taller; red 20 and height 3 identify it.
    SharedPageImage widest = largestBitmapCGImage({a, b, c});
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(widest->width(), 2'000);
    EXPECT_EQ(widest->height(), 3);
    EXPECT_EQ(widest->pixel(0, 0).red, 20);
    EXPECT_EQ(largestBitmapCGImage({b, a})->pixel(0, 0).red, 20);

    // A single texture gives itself; one of ours, its very image.
    EXPECT_EQ(largestBitmapCGImage({a})->pixel(5, 1).red, 10);
    SharedPageImage ours = taggedImage(12, 12, 1);
    // Compares pointers: a texture made from a page image gives back that image and not a copy.
    EXPECT_EQ(largestBitmapCGImage({textureOf(ours)}), ours);
    EXPECT_EQ(largestBitmapCGImage({}), nullptr);
    // A list that holds nothing but an empty pointer counts as an empty list.
    EXPECT_EQ(largestBitmapCGImage({Glib::RefPtr<Gdk::Texture>{}}), nullptr);
}

TEST(CornerPixelColorTest, TheTopLeftPixelOverBlackAlwaysOpaque) {
    struct Case {
        GraphicsColor drawn;
        GraphicsColor expected;
    };
    // Half-transparent white over black gives 128 / 255 and clear gives black. The result's alpha
    // is 1 in each case, whatever was drawn.
    for (const Case& c :
         {Case{{0, 0, 0, 0}, {0, 0, 0, 1}}, Case{{1, 1, 1, 0.5}, {128.0 / 255, 128.0 / 255, 128.0 / 255, 1}},
          Case{{0.2, 0.4, 0.6, 1}, {51.0 / 255, 102.0 / 255, 153.0 / 255, 1}}}) {
        SharedPageImage image = PageImage::drawn(5, 5, [&](GraphicsContext& context) {
            context.fillRect({0, 0, 1, 1}, c.drawn);
            // Red fills the columns beside the corner, so reading a neighbour to the right or
            // averaging over the image would give a different colour.
            context.fillRect({1, 0, 4, 5}, {1, 0, 0, 1});
        });
        const std::optional<GraphicsColor> color = cornerPixelColor(image);
        ASSERT_TRUE(color);
        EXPECT_NEAR(color->red, c.expected.red, 1.0 / 255) << c.drawn.alpha;
        EXPECT_NEAR(color->green, c.expected.green, 1.0 / 255);
        EXPECT_NEAR(color->blue, c.expected.blue, 1.0 / 255);
        EXPECT_EQ(color->alpha, 1);
    }
    // A crop's corner is its own top-left pixel.
    SharedPageImage tagged = taggedImage(40, 40, 0);
    // The tagged image's red is its column, so a crop that starts at column 12 must answer 12 /
    // 255 and not the parent's 0.
    EXPECT_NEAR(cornerPixelColor(tagged->cropped({12, 3, 5, 5}))->red, 12.0 / 255, 1e-9);
    EXPECT_FALSE(cornerPixelColor(nullptr));
}

// ---- Snapshots of widgets ------------------------------------------------------------------

// A window without decorations whose only child draws a fixed picture.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        window_ = std::make_unique<Gtk::Window>();
        // Without decorations the area fills the whole window, so the capture of the area and the
        // rendering of the window can be compared pixel for pixel.
        window_->set_decorated(false);
        window_->set_default_size(160, 120);
        area_ = Gtk::make_managed<Gtk::DrawingArea>();
        area_->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
            cr->set_source_rgb(0.9, 0.85, 0.7);
            cr->paint();
            cr->set_source_rgb(0.1, 0.3, 0.8);
            // At 160 by 120 this rectangle covers 80 by 40 pixels from (10, 10), and the circle
            // below is centred on (112, 84). Pixel (20, 20) is therefore blue and (150, 5) plain
            // ground.
            cr->rectangle(10, 10, width / 2.0, height / 3.0);
            cr->fill();
            cr->set_source_rgb(0.8, 0.1, 0.1);
            cr->arc(width * 0.7, height * 0.7, 20, 0, 2 * M_PI);
            cr->fill();
        });
        window_->set_child(*area_);
    }
    void TearDown() override {
        if (window_) window_->close();
        window_.reset();
        // Lets the main loop finish closing the window before the next test opens its own.
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    void show() {
        window_->present();
        // The tests use fixed pixel positions, so the exact size is awaited first; the extra time
        // afterwards lets the window draw its frames.
        ASSERT_TRUE(ui::testing::runUntil([&] { return area_->get_width() == 160 && area_->get_height() == 120; }));
        ui::testing::runFor(std::chrono::milliseconds(100));
    }

    std::unique_ptr<Gtk::Window> window_;
    Gtk::DrawingArea* area_ = nullptr;
};

TEST_F(SnapshotTest, AWidgetWithoutSizeGivesNoSnapshotAndKeepsItsOpacity) {
    // Never shown: no size.
    area_->set_opacity(0.5);
    // Read back instead of compared with 0.5, because GTK rounds the opacity it stores.
    const double before = area_->get_opacity();
    EXPECT_EQ(snapshotImage(*area_), nullptr);
    EXPECT_EQ(area_->get_opacity(), before);

    // Shown, but squeezed to no width.
    auto* box = Gtk::make_managed<Gtk::Box>();
    auto* empty = Gtk::make_managed<Gtk::DrawingArea>();
    // The window lets go of area_ here; from now on the test uses only the box and its child.
    window_->unset_child();
    box->append(*empty);
    window_->set_child(*box);
    empty->set_opacity(0.25);
    window_->present();
    ui::testing::runFor(std::chrono::milliseconds(100));
    // An empty drawing area asks for no width and a horizontal box gives it none, even in a
    // visible window. The assertion makes sure that this case is really reached.
    ASSERT_EQ(empty->get_width(), 0);
    const double emptyBefore = empty->get_opacity();
    EXPECT_EQ(snapshotImage(*empty), nullptr);
    EXPECT_EQ(empty->get_opacity(), emptyBefore);
}

TEST_F(SnapshotTest, AFadedWidgetIsCapturedOpaqueAndLeftFaded) {
    for (double opacity : {0.3, 0.0}) {
        area_->set_opacity(opacity);
        show();
        const double before = area_->get_opacity();
        SharedPageImage image = snapshotImage(*area_);
        ASSERT_NE(image, nullptr) << opacity;
        EXPECT_EQ(image->width(), 160);
        EXPECT_EQ(image->height(), 120);
        // The ground is drawn with red 0.9, which is 229.5 of 255. Had the opacity of 0.3 leaked
        // into the capture, alpha would be about 77 instead of 255.
        const auto ground = image->pixel(150, 5);
        EXPECT_EQ(ground.alpha, 255) << opacity;
        EXPECT_NEAR(ground.red, 230, 1) << opacity;
        EXPECT_NEAR(image->pixel(20, 20).blue, 204, 1) << opacity;
        // The comparison counts as 1 or 0, so 0.3 is expected in the first round and 0 in the
        // second. This shows that the widget really was faded; the next check shows that the
        // capture put back exactly the same value.
        EXPECT_NEAR(area_->get_opacity(), 0.3 * (opacity > 0), 1.0 / 255) << opacity;
        EXPECT_EQ(area_->get_opacity(), before) << opacity;
    }
}

TEST_F(SnapshotTest, ASnapshotOfADrawnWidgetIsWhatTheWindowRenders) {
    show();
    TemporaryFolder folder;
    const std::filesystem::path png = folder.path() / "window.png";
    ASSERT_TRUE(ui::testing::renderToPNG(*window_, png));
    SharedPageImage image = snapshotImage(*area_);
    ASSERT_NE(image, nullptr);

    cairo_surface_t* rendered = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(rendered), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(rendered), image->width());
    ASSERT_EQ(cairo_image_surface_get_height(rendered), image->height());
    long differing = 0;
    for (int y = 0; y < image->height(); ++y) {
        const std::uint8_t* a = image->data() + static_cast<std::ptrdiff_t>(y) * image->stride();
        const std::uint8_t* b = cairo_image_surface_get_data(rendered) + y * cairo_image_surface_get_stride(rendered);
        // Only the width's bytes of each row are compared: the two strides may differ, and the
        // padding behind a row has no defined content.
        if (std::memcmp(a, b, static_cast<std::size_t>(image->width()) * 4) != 0) ++differing;
    }
    cairo_surface_destroy(rendered);
    EXPECT_EQ(differing, 0) << "rows that differ";
}

TEST_F(SnapshotTest, AWidgetBeyondTheLargestBitmapGivesNoSnapshot) {
    // Allocated 40,000 pixels wide inside a small scrolled window. (Nothing that draws: GTK 4.8
    // cannot draw a picture that wide into its window either.)
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto* wide = Gtk::make_managed<Gtk::Box>();
    // The request is a minimum, so the scrolled window has to allocate the full width and scroll
    // it instead of squeezing the box.
    wide->set_size_request(40'000, 50);
    scroller->set_child(*wide);
    window_->unset_child();
    window_->set_child(*scroller);
    window_->present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return wide->get_width() == 40'000; }));
    wide->set_opacity(0.6);
    const double before = wide->get_opacity();
    // Cairo's image surfaces end at 32,767 pixels a side, so 40,000 can't be captured. Giving up
    // must still leave the widget's opacity as it was.
    EXPECT_EQ(snapshotImage(*wide), nullptr);
    EXPECT_EQ(wide->get_opacity(), before);
}

}  // namespace
}  // namespace quillary::page_turn::page_capture_test
