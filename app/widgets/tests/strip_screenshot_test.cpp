/*
 * Renders a row of the small views in the light and the dark style and checks the pictures.
 * makeStrip builds the row, the test shows it in a window, and for each style the window is
 * written to a PNG from which stripPixel reads one point back. The same shelf metrics place the
 * board and later locate that point, so the layout in makeStrip and the arithmetic in the test
 * have to change together.
 */
#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/fixed.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <cstdlib>

#include "app/widgets/bookshelf_board.h"
#include "app/widgets/bookshelf_wall.h"
#include "app/widgets/collection_label.h"
#include "app/widgets/cover_finished_mark.h"
#include "app/widgets/model/bookshelf.h"
#include "app/widgets/model/collection_label_model.h"
#include "app/widgets/model/finished_mark_placement.h"
#include "app/widgets/model/tag_flow.h"
#include "app/widgets/model/tag_line_model.h"
#include "app/widgets/tag_line.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::library_views {
namespace {

// Takes n from 0 to 89, since 10 + n must have two digits to fill the last group of twelve; the
// strip uses 1 to 5, giving 11 to 15.
UUID stripID(int n) { return *UUID::parse("00000000-0000-4000-8000-0000000000" + std::to_string(10 + n)); }

// A plain cover face: a blue-grey page with a darker spine edge.
Gtk::DrawingArea* stripCoverFace(int width, int height) {
    auto* face = Gtk::make_managed<Gtk::DrawingArea>();
    face->set_content_width(width);
    face->set_content_height(height);
    face->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
        cr->set_source_rgb(0.33, 0.45, 0.6);
        cr->rectangle(0, 0, w, h);
        cr->fill();
        cr->set_source_rgb(0.25, 0.35, 0.48);
        cr->rectangle(0, 0, 6, h);
        cr->fill();
    });
    return face;
}

// The strip: a tag line, the seal on a cover face, a flagged collection label, and a card's cover
// standing on its shelf board.
Gtk::Box* makeStrip() {
    auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 32);
    strip->set_margin(16);

    TagLineModel tags{{catalog::BookTag::make(stripID(1), "Essays", catalog::IconColor(0.9, 0.2, 0.2)),
                       catalog::BookTag::make(stripID(2), "To Read", catalog::IconColor(0.2, 0.5, 0.95)),
                       catalog::BookTag::make(stripID(3), "Poetry"),
                       catalog::BookTag::make(stripID(4), "Long <b>Winter</b> Nights %@")}};
    auto* line = Gtk::make_managed<TagLine>(tags);
    // At most 170 points wide, so the line wraps.
    GtkWidget* clamp = adw_clamp_new();
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 170);
    // With the threshold equal to the maximum, the child gets the whole width up to 170 and then
    // stops growing, with no gradual easing in between.
    adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 170);
    adw_clamp_set_child(ADW_CLAMP(clamp), line->gobj());
    Gtk::Widget* narrow = Glib::wrap(clamp);
    narrow->set_valign(Gtk::Align::CENTER);
    strip->append(*narrow);

    // The seal over the face's bottom-right corner, its centre 4 points inside.
    auto* cover = Gtk::make_managed<Gtk::Fixed>();
    const FlowFrame face{0, 0, 100, 140};
    cover->put(*stripCoverFace(100, 140), face.x, face.y);
    auto* mark = Gtk::make_managed<CoverFinishedMark>(false);
    int markWidth = 0, markHeight = 0, ignored = 0;
    // The natural size is kept and the other results are dropped. It is needed because Gtk::Fixed
    // places a child by its top-left corner, not its centre.
    mark->measure(Gtk::Orientation::HORIZONTAL, -1, ignored, markWidth, ignored, ignored);
    mark->measure(Gtk::Orientation::VERTICAL, -1, ignored, markHeight, ignored, ignored);
    const auto placement = finishedMarkPlacement(face, true, false);
    // Half the mark's size turns the centre into a corner: the centre is 96, 136, so a mark of 20
    // by 20 would be put at 86, 126.
    cover->put(*mark, placement->centerX - markWidth / 2.0, placement->centerY - markHeight / 2.0);
    cover->set_size_request(112, 152);
    cover->set_valign(Gtk::Align::CENTER);
    strip->append(*cover);

    catalog::Shelf shelf;
    shelf.id = stripID(5);
    shelf.title = "Favourites";
    shelf.icon = catalog::CollectionIcon::heart;
    shelf.iconColor = catalog::IconColor(0.85, 0.2, 0.45);
    shelf.isFlagged = true;
    auto* label = Gtk::make_managed<CollectionLabel>(CollectionLabelModel{shelf, true});
    label->set_valign(Gtk::Align::CENTER);
    strip->append(*label);

    // A 100-point card whose 140-point cover stands on the board: the board's top band lies behind
    // the cover's lowest points, and it reaches 24 points to the left of the card.
    const Bookshelf shelfLook{100};
    const BoardMetrics metrics = shelfLook.board(140);
    auto* card = Gtk::make_managed<Gtk::Overlay>();
    card->set_name("boardCard");
    auto* room = Gtk::make_managed<BookshelfWall>();
    // The wall is the overlay's main child and so sets the card's size: the board's reach to the
    // left, the 100-point cover and 60 points to its right. The height is rounded up so that a
    // last fraction of a point still fits.
    room->set_size_request(static_cast<int>(BoardMetrics::leadingShift) + 100 + 60,
                           static_cast<int>(std::ceil(metrics.offsetY + metrics.height())));
    card->set_child(*room);
    auto* board = Gtk::make_managed<BookshelfBoard>(shelfLook, 140);
    board->set_halign(Gtk::Align::START);
    board->set_valign(Gtk::Align::START);
    board->set_margin_top(static_cast<int>(std::lround(metrics.offsetY)));
    // Overlays are drawn in the order they are added, so the board has to come before the cover
    // that stands in front of it.
    card->add_overlay(*board);
    card->set_clip_overlay(*board, true);
    auto* standing = stripCoverFace(100, 140);
    standing->set_halign(Gtk::Align::START);
    standing->set_valign(Gtk::Align::START);
    // Moves the cover right by the board's reach, so the board can start at the card's left edge
    // and still extend beyond the cover.
    standing->set_margin_start(static_cast<int>(BoardMetrics::leadingShift));
    card->add_overlay(*standing);
    card->set_valign(Gtk::Align::CENTER);
    strip->append(*card);
    return strip;
}

class SmallViewsStrip : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        // The style manager is shared by the whole process, so a forced scheme would carry over
        // into later tests, also when an assertion ended this one early.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    }
};

struct StripPixel {
    double red, green, blue;
};

// Reads one pixel as components from 0 to 1; x and y must lie inside the picture. A file that does
// not load fails the test and yields black.
StripPixel stripPixel(const std::filesystem::path& png, int x, int y) {
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(png.c_str(), &error);
    EXPECT_TRUE(texture) << (error ? error->message : "");
    if (!texture) return {};
    const int width = gdk_texture_get_width(texture);
    std::vector<guchar> data(static_cast<std::size_t>(width) * gdk_texture_get_height(texture) * 4);
    gdk_texture_download(texture, data.data(), width * 4);
    g_object_unref(texture);
    // Rows follow each other without padding: in a picture 10 pixels wide, the point 2, 1 starts
    // at byte (1 * 10 + 2) * 4 = 48.
    const guchar* p = &data[(static_cast<std::size_t>(y) * width + x) * 4];  // B, G, R, A
    return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0};
}

TEST_F(SmallViewsStrip, RendersLightAndDarkToPNG) {
    test_support::TemporaryFolder scratch{"quillary-strip"};
    const char* screens = std::getenv("QUILLARY_SCREENS_DIR");
    // With the variable set, the pictures are written to that folder and can be looked at after
    // the run.
    const std::filesystem::path folder = screens ? std::filesystem::path(screens) : scratch.path();
    std::filesystem::create_directories(folder);

    Gtk::Window window;
    window.set_title("Small views");
    window.set_child(*makeStrip());
    window.present();
    for (const char* name : {"tagLine", "coverFinishedMark", "collectionLabel", "collectionFlag", "bookshelfBoard"})
        EXPECT_TRUE(ui::testing::findByName(window, name)) << name;
    auto* board = ui::testing::findByName(window, "bookshelfBoard");
    auto* card = ui::testing::findByName(window, "boardCard");
    ASSERT_TRUE(board && card);

    AdwStyleManager* manager = adw_style_manager_get_default();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        adw_style_manager_set_color_scheme(manager, dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
        // The expected palette is chosen by dark, so the forced scheme must be in effect before
        // colours are compared.
        ASSERT_EQ(ui::prefersDarkStyle(), dark);
        ASSERT_TRUE(ui::testing::runUntil([&] { return board->get_mapped() && window.get_width() > 0; }));
        ui::testing::runFor(std::chrono::milliseconds(300));  // a few frames in the new style
        const auto png = folder / (dark ? "small-views-dark.png" : "small-views-light.png");
        ASSERT_TRUE(ui::testing::renderToPNG(window, png));
        EXPECT_GT(std::filesystem::file_size(png), 1000u);
        // The board's front band, below the cover's left reach, in the style's palette.
        double x = 0, y = 0;
        // Six points from the card's left edge lies within the 24 that the cover leaves free, so
        // the cover cannot hide the board there.
        ASSERT_TRUE(card->translate_coordinates(window, 6, 0, x, y));
        const BoardMetrics metrics = Bookshelf{100}.board(140);
        // The row goes down to the board, past its ledge and then half the front band. The colour
        // expected there is the mean of the band's top and bottom, within 0.04, about 10 of 255
        // steps.
        const int frontRow = static_cast<int>(std::lround(y + metrics.offsetY + metrics.ledge + metrics.front / 2));
        const StripPixel front = stripPixel(png, static_cast<int>(x), frontRow);
        const ShelfColor top = BookshelfPalette::forStyle(dark).frontTop,
                         bottom = BookshelfPalette::forStyle(dark).frontBottom;
        EXPECT_NEAR(front.red, (top.red + bottom.red) / 2, 0.04);
        EXPECT_NEAR(front.green, (top.green + bottom.green) / 2, 0.04);
        EXPECT_NEAR(front.blue, (top.blue + bottom.blue) / 2, 0.04);
    }
    window.hide();
}

}  // namespace
}  // namespace quillary::library_views
