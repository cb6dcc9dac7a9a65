/*
 * Checks the shelf board three ways: the numbers computed from a card width, the colours painted
 * at each band edge, and the behaviour of the live widget. The first two groups need no display:
 * they call the metrics and draw into a cairo image whose pixels are read back. The widget tests
 * go through a fixture that sets up the display before GTK or libadwaita objects are made. The
 * dark style test changes process-wide state and puts it back at its end.
 */
#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <cmath>

#include "app/widgets/bookshelf_board.h"
#include "app/widgets/model/bookshelf.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::library_views {
namespace {

TEST(BookshelfBoard, SizesFromTheCardWidth) {
    struct Case {
        double cardWidth, coverHeight, ledge, front, shade, height;
    };
    // At 160 the ledge is 0.035 × 160 = 5.6, the front 0.075 × 160 = 12 and the shade 0.9 × 12 =
    // 10.8, 28.4 together. At 85 the same factors would give 2.975 and 6.375, so this row pins the
    // minimums of 3 and 7; the shade follows the raised front, 0.9 × 7 = 6.3.
    for (const Case c : {Case{160, 160 / 0.72, 5.6, 12, 10.8, 28.4}, Case{85, 100, 3, 7, 6.3, 16.3},
                         Case{300, 400, 10.5, 22.5, 20.25, 53.25}}) {
        SCOPED_TRACE(c.cardWidth);
        const BoardMetrics board = Bookshelf{c.cardWidth}.board(c.coverHeight);
        EXPECT_NEAR(board.ledge, c.ledge, 1e-9);
        EXPECT_NEAR(board.front, c.front, 1e-9);
        EXPECT_NEAR(board.shade, c.shade, 1e-9);
        EXPECT_NEAR(board.height(), c.height, 1e-9);
        EXPECT_EQ(board.offsetX, -24);
        // The board's top lies one ledge above the cover's bottom, so the cover's foot overlaps
        // the ledge.
        EXPECT_NEAR(board.offsetY, c.coverHeight - c.ledge, 1e-9);
        EXPECT_EQ(BoardMetrics::width, 6000);
    }
    EXPECT_NEAR(Bookshelf{160}.board(160 / 0.72).offsetY, 216.62, 0.005);
}

struct BookshelfPixel {
    double red, green, blue;
};

// Flushing comes first because cairo may hold drawing back from the image's memory. Rows are
// stepped by the stride in bytes, then indexed as whole 32-bit pixels, which is how cairo stores
// RGB24: in native byte order, with the top byte unused. The caller keeps x and y inside the
// surface.
BookshelfPixel bookshelfPixelAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const std::uint32_t argb = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0};
}

// One 8-bit step of tolerance absorbs the rounding of a palette value to a byte.
void expectShelfColor(const BookshelfPixel& pixel, const ShelfColor& color, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(pixel.red, color.red, 1.0 / 255);
    EXPECT_NEAR(pixel.green, color.green, 1.0 / 255);
    EXPECT_NEAR(pixel.blue, color.blue, 1.0 / 255);
}

TEST(BookshelfBoard, BandEdgesInBothPalettes) {
    // 300 points wide cards, drawn at 4 pixels per point so each band edge has a pixel row of its own.
    const BoardMetrics board = Bookshelf{300}.board(400);
    const double scale = 4;
    // 53.25 points × 4 gives 213 rows. The 40 pixel columns are the 10 points passed to the
    // drawing as its width.
    const int height = static_cast<int>(std::ceil(board.height() * scale));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const BookshelfPalette& palette = BookshelfPalette::forStyle(dark);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, height);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        drawBoard(cr, 10, board, palette);
        cairo_destroy(cr);
        // With a ledge of 10.5 and a front of 22.5, the ledge ends before row 42 and the front
        // before row 132. Subtracting 1 therefore samples the last row of the band above an edge.
        const auto row = [&](double points) { return static_cast<int>(std::floor(points * scale)); };
        expectShelfColor(bookshelfPixelAt(surface, 5, 0), palette.ledgeBack, "top of the ledge");
        expectShelfColor(bookshelfPixelAt(surface, 5, row(board.ledge) - 1), palette.ledge, "bottom of the ledge");
        expectShelfColor(bookshelfPixelAt(surface, 5, row(board.ledge)), palette.highlight, "highlight line");
        // 0.75 points are three rows, 42 to 44, so this reads the last of them.
        expectShelfColor(bookshelfPixelAt(surface, 5, row(board.ledge) + 2), palette.highlight,
                         "highlight line, 0.75 high");
        expectShelfColor(bookshelfPixelAt(surface, 5, row(board.ledge + board.front) - 1), palette.frontBottom,
                         "bottom of the front");
        expectShelfColor(bookshelfPixelAt(surface, 5, row(board.ledge + board.front)), palette.shade,
                         "top of the shade");
        expectShelfColor(bookshelfPixelAt(surface, 5, height - 1), palette.wall, "bottom of the shade");
        cairo_surface_destroy(surface);
    }
    // Exact palette values.
    EXPECT_EQ(BookshelfPalette::light().wall, (ShelfColor{0.945, 0.91, 0.855}));
    EXPECT_EQ(BookshelfPalette::dark().shade, (ShelfColor{0.072, 0.058, 0.047}));
}

class BookshelfWidgets : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
};

TEST_F(BookshelfWidgets, AClickOnTheBoardReachesTheWidgetBeneath) {
    Gtk::Window window;
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* button = Gtk::make_managed<Gtk::Button>("Card");
    button->set_size_request(200, 200);
    overlay->set_child(*button);
    auto* board = Gtk::make_managed<BookshelfBoard>(Bookshelf{160}, 150);
    board->set_valign(Gtk::Align::START);
    board->set_halign(Gtk::Align::START);
    board->set_margin_top(static_cast<int>(board->metrics().offsetY));
    overlay->add_overlay(*board);
    overlay->set_clip_overlay(*board, true);
    window.set_child(*overlay);
    window.present();
    // Picking and coordinate translation need an allocated, mapped widget, which exists only after
    // the main loop has run for a while.
    ASSERT_TRUE(ui::testing::runUntil([&] { return board->get_mapped() && board->get_height() > 0; }));
    EXPECT_FALSE(board->get_can_target());
    EXPECT_TRUE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(board->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN));
    double x = 0, y = 0;
    ASSERT_TRUE(board->translate_coordinates(*overlay, 20, 5, x, y));
    Gtk::Widget* picked = overlay->pick(x, y);
    ASSERT_TRUE(picked);
    // The pick may land on the button's inner label, so a descendant counts as well as the button
    // itself.
    EXPECT_TRUE(picked == button || picked->is_ancestor(*button)) << picked->get_name();
    window.hide();
}

TEST_F(BookshelfWidgets, ThePaletteFollowsTheDarkStyle) {
    AdwStyleManager* manager = adw_style_manager_get_default();
    adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_DARK);
    EXPECT_TRUE(ui::prefersDarkStyle());
    adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_LIGHT);
    EXPECT_FALSE(ui::prefersDarkStyle());
    // The style manager is shared by the whole process; without this reset later tests would run
    // in the forced light scheme.
    adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_DEFAULT);
}

}  // namespace
}  // namespace quillary::library_views
