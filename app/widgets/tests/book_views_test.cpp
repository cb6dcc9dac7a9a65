/*
 * Tests book cards and their covers in real GTK windows. A fixture supplies a temporary library
 * folder, an executor and a cover source that makes nothing, so a cover can appear only from a
 * file the test has written or from the cache. Loading is asynchronous: tests present a window,
 * run the main loop until a condition holds, and then check widgets, geometry or the cache. The
 * last two tests go below the widgets, one reading drawn pixels and the other walking the tree of
 * render nodes.
 */
#include <gtest/gtest.h>

#include <adwaita.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widgetpaintable.h>
#include <gtkmm/window.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/document_import/previews/cover_images.h"
#include "app/widgets/book_card.h"
#include "app/widgets/book_cover_content.h"
#include "app/widgets/book_title.h"
#include "app/widgets/cover_finished_mark.h"
#include "app/widgets/cover_flag.h"
#include "app/widgets/cover_texture.h"
#include "app/widgets/model/bookshelf.h"
#include "app/widgets/model/cover_drawing.h"
#include "app/widgets/model/cover_loading.h"
#include "app/widgets/model/finished_mark_placement.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/image/image_encoder.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {
namespace {

namespace fs = std::filesystem;
using document_import::CoverImages;

// Counts how often a cover is asked for and always answers that there is none. A count of 0
// therefore shows that the stored file was enough, and a raised count shows that the lookup went
// past the stored covers.
class StillCoverSource final : public CoverSource {
public:
    explicit StillCoverSource(fs::path root) : root_(std::move(root)) {}
    fs::path root() const override { return root_; }
    Task<std::optional<Bytes>> makeCover(catalog::Book) override {
        ++calls;
        co_return std::nullopt;
    }
    int calls = 0;

private:
    fs::path root_;
};

catalog::Book viewsBook(int n, std::string title, std::int64_t pages) {
    // Room for the 36 characters of a UUID and the closing null. The number is padded to the last
    // twelve digits, so n = 5 ends in 000000000005, and the same n always gives the same id.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    // The fixed clock gives each book the same date, so nothing here depends on when the test
    // runs. Tests that need another format or no author change the returned book.
    return catalog::Book::create(*UUID::parse(text), std::move(title), "Ada Author", pages, {},
                                 catalog::BookFormat::pdf, std::nullopt, FixedClock(Date(700'000'000.0)));
}

// A stored cover: a dark red cover with a pale title block and a gold band.
void writeViewsCover(const fs::path& root, const UUID& id) {
    const std::int64_t width = 576;
    const std::int64_t height = 800;
    // Three bytes per pixel, row after row without padding: 576 × 800 × 3 = 1,382,400 bytes. The
    // pixel at (x, y) starts at (y × 576 + x) × 3.
    Pixels pixels{{width, height}, 3, Bytes(static_cast<std::size_t>(width * height * 3))};
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels.data[static_cast<std::size_t>((y * width + x) * 3)];
            // The block covers rows 121 to 299 and columns 61 to 515, the band rows 621 to 659
            // across the full width. They never overlap, so the order of the choices below does
            // not matter.
            const bool block = y > 120 && y < 300 && x > 60 && x < width - 60;
            const bool band = y > 620 && y < 660;
            p[0] = block ? 240 : band ? 214 : 120;
            p[1] = block ? 232 : band ? 170 : 24;
            p[2] = block ? 210 : band ? 40 : 36;
        }
    auto data = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.85);
    // A failed assertion leaves this helper but not the test that called it; that test goes on
    // without a stored cover and fails where it waits for one.
    ASSERT_TRUE(data);
    // An output stream does not create missing folders, so this has to come before the file is
    // opened.
    fs::create_directories(root / "Covers");
    std::ofstream out(coverFile(root, id), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
}

class BookViews : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        // The cache is shared by the whole process and some tests reuse the same book numbers.
        // Without clearing it, a cover loaded by one test could appear in another before its file
        // is read.
        CoverImages::cache().removeAllObjects();
    }
    void TearDown() override {
        // The cards' loads resume on main_ when their decodes end, even once the cards are gone.
        EXPECT_TRUE(ui::testing::runUntil([] { return coverLoadsRunning() == 0; }, std::chrono::seconds(30)));
        // Undoes the forced light or dark style of the screenshot test, so that later tests start
        // from the default.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
        CoverImages::cache().removeAllObjects();
    }

    test_support::TemporaryFolder folder_{"quillary-cards"};
    // Declared after folder_ and before source_, because members are initialised in this order:
    // the root needs the folder's path and the source needs the root.
    const fs::path root_ = folder_.path() / "Library";
    GLibMainExecutor main_;
    StillCoverSource source_{root_};
};

TEST_F(BookViews, ACardFindsItsCoverTitleAndRatingByName) {
    // The markup in the title is deliberate: the label must later return these exact characters,
    // with the tags unread. The length makes the title wrap in the 200-wide window.
    catalog::Book book = viewsBook(1, "A <b>Long</b> Title That Wraps Onto Two Lines At Least", 300);
    book.rating = 4;
    writeViewsCover(root_, book.id);
    const std::vector<catalog::BookTag> tags{
        catalog::BookTag::make(book.id, "Essays", catalog::IconColor(0.9, 0.3, 0.2)),
        catalog::BookTag::make(UUID::random(), "To Read")};
    auto* card = Gtk::make_managed<BookCard>(BookCardInput{book, 1, tags, true, 220, std::nullopt, std::nullopt},
                                             source_, main_);
    Gtk::Window window;
    window.set_default_size(200, 420);
    window.set_child(*card);
    window.present();
    for (const char* name :
         {"bookCover", "bookTitle", "ratingStars", "unreadMark", "bookAuthor", "bookPages", "tagLine"})
        EXPECT_TRUE(ui::testing::findByName(window, name)) << name;
    EXPECT_EQ(card->parts(), (std::vector<std::string>{"cover", "title", "author", "pages", "rating", "tags"}));
    EXPECT_FALSE(card->coverGeometry()) << "no namespace, no matched geometry";
    // The same book, now with a namespace, has to report a geometry match made of that namespace
    // and the book's id.
    auto* spaced = Gtk::make_managed<BookCard>(
        BookCardInput{book, 1, {}, false, 220, std::nullopt, std::string("flow")}, source_, main_);
    EXPECT_EQ(spaced->coverGeometry(), (CoverGeometryMatch{"flow", book.id}));
    // This card is never put in a container, so its floating reference has no owner. Sinking makes
    // the reference ours, and dropping it then destroys the card.
    g_object_ref_sink(spaced->gobj());
    g_object_unref(spaced->gobj());
    auto* title = dynamic_cast<BookTitle*>(ui::testing::findByName(window, "bookTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(std::string(title->label().get_text()), book.title) << "plain text, never markup";
    EXPECT_FALSE(title->label().get_use_markup());
    // GTK's check returns null when the property matches and otherwise a string with the actual
    // value, so comparing with nullptr both tests the label and prints the wrong one.
    EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(title->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                 ("Unread, " + book.title).c_str()),
              nullptr);
    auto* pages = dynamic_cast<Gtk::Label*>(ui::testing::findByName(window, "bookPages"));
    EXPECT_EQ(std::string(pages->get_text()), "300 pages");

    // The stored cover is loaded while the card is on screen, and cached.
    ASSERT_TRUE(ui::testing::runUntil([&] { return !card->cover().content().showsPlaceholder(); }));
    // The 1 is the second value of the card's input, which is part of the cache key along with the
    // book's id and the pixel size.
    EXPECT_TRUE(CoverImages::cache().object(CoverImages::cacheKey(book.id, 1, 720)));
    EXPECT_EQ(source_.calls, 0);
    // Thickness from 300 pages: 1; the face stands inside the cover's frame.
    ASSERT_TRUE(card->cover().model().thickness());
    EXPECT_DOUBLE_EQ(*card->cover().model().thickness(), 1);
    const auto face = card->coverFace();
    ASSERT_TRUE(face);
    const CoverRect frame = card->coverFrame();
    // Layout works in whole pixels, so the frame may differ from the requested 220 by half a
    // pixel. The same allowance applies to the face's bottom and left edges below.
    EXPECT_NEAR(frame.height, 220, 0.5);
    EXPECT_LE(face->y + face->height, frame.maxY() + 0.5);
    EXPECT_GE(face->x, frame.x - 0.5);
    window.hide();
}

TEST_F(BookViews, CardsLeaveOutWhatTheBookLacksAndAlignOnTheirCovers) {
    catalog::Book plain = viewsBook(2, "Short", 12);
    plain.author.clear();
    catalog::Book web = viewsBook(3, "An unmeasured web book with a title of some length", 1);
    // An EPUB with a page count of 1 stands for a book not yet measured: its card must leave the
    // pages line out, while the PDF with 12 pages keeps it.
    web.format = catalog::BookFormat::epub;
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 20);
    auto* first = Gtk::make_managed<BookCard>(BookCardInput{plain, 0, {}, false, 180, std::nullopt, std::nullopt},
                                              source_, main_);
    auto* second =
        Gtk::make_managed<BookCard>(BookCardInput{web, 0, {}, false, 180, std::nullopt, std::nullopt}, source_, main_);
    // Both cards ask for the same width, so the titles, one short and one long, take different
    // numbers of lines. The covers must still end at the same height.
    first->set_size_request(140, -1);
    second->set_size_request(140, -1);
    row->append(*first);
    row->append(*second);
    Gtk::Window window;
    window.set_child(*row);
    window.present();
    EXPECT_EQ(first->parts(), (std::vector<std::string>{"cover", "title", "pages"}));
    EXPECT_EQ(second->parts(), (std::vector<std::string>{"cover", "title", "author"})) << "no pages line unmeasured";
    // Two calls mean that each card has looked for its missing cover and asked the source. The
    // width must be known too, since the centre checked below is half of it.
    ASSERT_TRUE(ui::testing::runUntil([&] { return source_.calls == 2 && first->get_width() > 0; }));
    EXPECT_TRUE(first->cover().content().showsPlaceholder()) << "no cover anywhere: the placeholder stays";
    EXPECT_DOUBLE_EQ(first->coverBottom(), second->coverBottom());
    EXPECT_DOUBLE_EQ(first->coverCenter(), first->get_width() / 2.0);
    EXPECT_DOUBLE_EQ(coverBottom(*row), row->get_height()) << "other views align by their bottom edge";
    // The web book is drawn at thickness 0.
    EXPECT_DOUBLE_EQ(*second->cover().model().thickness(), 0);

    // On a shelf of card width 160 the cover is padded 18.48 points (18 whole pixels).
    auto* shelved = Gtk::make_managed<BookCard>(
        BookCardInput{plain, 0, {}, false, 180, library_views::Bookshelf{160}, std::nullopt}, source_, main_);
    EXPECT_EQ(shelved->cover().get_margin_bottom(), 18);
    EXPECT_TRUE(ui::testing::findByName(*shelved, "bookshelfBoard"));
    window.hide();
}

// A card given another book shows it as a card made for it would: its lines, texts, dot and
// cover, never the last book's; a card whose frame differs is refused and left as it was.
TEST_F(BookViews, ACardGivenAnotherBookShowsItAsACardMadeForItWould) {
    catalog::Book full = viewsBook(4, "Full Card", 300);
    full.rating = 3;
    writeViewsCover(root_, full.id);
    const std::vector<catalog::BookTag> tags{catalog::BookTag::make(UUID::random(), "Essays")};
    catalog::Book plain = viewsBook(5, "Plain", 12);
    plain.author.clear();
    auto* card = Gtk::make_managed<BookCard>(BookCardInput{full, 1, tags, true, 200, std::nullopt, std::nullopt},
                                             source_, main_);
    Gtk::Window window;
    window.set_default_size(200, 420);
    window.set_child(*card);
    window.present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !card->cover().content().showsPlaceholder(); }));
    // A line counts as shown if it exists and is visible. A card may thus either hide or remove a
    // line the new book lacks, and both pass.
    const auto shown = [&](const char* name) {
        Gtk::Widget* widget = ui::testing::findByName(*card, name);
        return widget && widget->get_visible();
    };

    // The height of 200 and the absent shelf match the first input, so the card accepts the book.
    // No main loop runs between this call and the checks, so the change has to be complete when
    // rebind returns.
    ASSERT_TRUE(card->rebind(BookCardInput{plain, 1, {}, false, 200, std::nullopt, std::nullopt}));
    EXPECT_EQ(card->parts(), (std::vector<std::string>{"cover", "title", "pages"}));
    EXPECT_TRUE(card->cover().content().showsPlaceholder()) << "never the last book's cover";
    EXPECT_EQ(card->cover().model().book().id, plain.id);
    EXPECT_EQ(std::string(card->title().label().get_text()), "Plain");
    EXPECT_FALSE(shown("unreadMark"));
    EXPECT_FALSE(shown("bookAuthor"));
    EXPECT_FALSE(ui::testing::findByName(*card, "ratingStars"));
    EXPECT_FALSE(ui::testing::findByName(*card, "tagLine"));
    EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(card->title().gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                 "Plain"),
              nullptr);
    // The pointer is used again after the card goes back to the first book, so the card has to
    // keep this very label and change its text.
    auto* pages = dynamic_cast<Gtk::Label*>(ui::testing::findByName(*card, "bookPages"));
    ASSERT_TRUE(pages);
    EXPECT_EQ(std::string(pages->get_text()), "12 pages");

    // A different frame is refused.
    EXPECT_FALSE(card->rebind(BookCardInput{full, 1, tags, true, 220, std::nullopt, std::nullopt}));
    EXPECT_FALSE(card->rebind(BookCardInput{full, 1, tags, true, 200, library_views::Bookshelf{160}, std::nullopt}));
    EXPECT_EQ(card->cover().model().book().id, plain.id);

    // And back: every line in its place, the cached cover at once.
    ASSERT_TRUE(card->rebind(BookCardInput{full, 1, tags, true, 200, std::nullopt, std::nullopt}));
    EXPECT_EQ(card->parts(), (std::vector<std::string>{"cover", "title", "author", "pages", "rating", "tags"}));
    std::vector<std::string> order;
    // Walks the card's direct children, because parts() alone would not reveal a line put back in
    // the wrong place. Hidden children are skipped, as they take no part in the visible order.
    for (Gtk::Widget* child = card->get_first_child(); child; child = child->get_next_sibling()) {
        if (child->get_visible()) order.push_back(child->get_name());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"bookCover", "bookTitle", "bookAuthor", "bookPages", "ratingStars",
                                               "tagLine"}));
    // Checked without running the main loop: a cover found in the cache has to be shown during
    // rebind itself, with no placeholder in between.
    EXPECT_FALSE(card->cover().content().showsPlaceholder());
    EXPECT_TRUE(shown("unreadMark"));
    EXPECT_EQ(std::string(pages->get_text()), "300 pages");
    window.hide();
}

TEST_F(BookViews, InAScrolledViewACoverLoadsOnceItStaysInViewAndNeverWhenScrolledPast) {
    // Three cards with stored covers: one in view, one far below, one scrolled past in a frame.
    std::vector<catalog::Book> books{viewsBook(11, "In View", 100), viewsBook(12, "Far Below", 100),
                                     viewsBook(13, "Scrolled Past", 100)};
    // The spacing of 3000 against a window 500 high keeps the cards far apart, so no two of them
    // can be in view together.
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3000);
    std::vector<BookCard*> cards;
    for (const catalog::Book& book : books) {
        writeViewsCover(root_, book.id);
        auto* card = Gtk::make_managed<BookCard>(BookCardInput{book, 0, {}, false, 200, std::nullopt, std::nullopt},
                                                 source_, main_);
        card->set_size_request(150, -1);
        column->append(*card);
        cards.push_back(card);
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_child(*column);
    Gtk::Window window;
    window.set_default_size(300, 500);
    window.set_child(*scroller);
    window.present();
    // Needs both the picture on the card and the entry in the cache under the card's key.
    auto loaded = [&](std::size_t card) {
        return !cards[card]->cover().content().showsPlaceholder() &&
               CoverImages::cache().object(CoverImages::cacheKey(books[card].id, 0, BookCard::maxPixel));
    };
    // The stronger opposite of loaded: the placeholder is showing, no load is under way and
    // nothing was cached. Checking the placeholder alone would miss a load that had begun but not
    // finished.
    auto untouched = [&](std::size_t card) {
        return cards[card]->cover().content().showsPlaceholder() && !cards[card]->cover().model().runningKey() &&
               !CoverImages::cache().object(CoverImages::cacheKey(books[card].id, 0, BookCard::maxPixel));
    };
    ASSERT_TRUE(ui::testing::runUntil([&] { return loaded(0); }));
    // There is no event to wait for when nothing should happen, so the loop runs for a while to
    // give an unwanted load the time to show itself.
    ui::testing::runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(untouched(1)) << "mapped, but never in view: not read";
    EXPECT_TRUE(untouched(2));

    // The third card is in view for one frame only.
    Glib::RefPtr<Gtk::Adjustment> adjustment = scroller->get_vadjustment();
    int frames = 0;
    // The first tick scrolls to the end, where the third card is, and the second tick scrolls
    // back. The callback returns true after the first (1 < 2) and false after the second, which
    // removes it. It captures locals by reference, so the wait below must see both ticks before
    // the test moves on.
    window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        if (frames == 0) adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        if (frames == 1) adjustment->set_value(0);
        return ++frames < 2;
    });
    ASSERT_TRUE(ui::testing::runUntil([&] { return frames == 2; }));
    ui::testing::runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(untouched(2)) << "scrolled past within a frame: never read";

    // Scrolled to and left in view, the second card loads.
    graphene_point_t top{0, 0}, at;
    // Converts the second card's top left corner to the column's coordinates. The column is what
    // scrolls, so that y is also the scroll value that brings the card to the top of the view.
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(cards[1]->gobj()), GTK_WIDGET(column->gobj()), &top, &at));
    adjustment->set_value(at.y);
    ASSERT_TRUE(ui::testing::runUntil([&] { return loaded(1); }));
    EXPECT_TRUE(untouched(2));
    EXPECT_EQ(source_.calls, 0) << "stored covers only";
    window.hide();
}

// Draws three cards in both styles: one with every mark, one read from right to left, and one
// without a cover. The images are for looking at; the test itself checks that they can be drawn
// and are not nearly empty.
TEST_F(BookViews, ScreenshotsOfACardLightAndDark) {
    test_support::TemporaryFolder scratch{"quillary-card-screens"};
    // When the variable is set, the images are written to that folder and stay there; otherwise
    // they go to the scratch folder made for this test.
    const char* screens = std::getenv("QUILLARY_SCREENS_DIR");
    const fs::path folder = screens ? fs::path(screens) : scratch.path();
    fs::create_directories(folder);

    catalog::Book book = viewsBook(4, "The Collected Essays of an Unread Reader", 420);
    book.rating = 3;
    book.isFlagged = true;
    book.isFinished = true;
    writeViewsCover(root_, book.id);
    catalog::Book mirrored = viewsBook(5, "右から左へ読む本", 80);
    mirrored.readingDirection = catalog::ReadingDirection::rightToLeft;
    writeViewsCover(root_, mirrored.id);
    catalog::Book missing = viewsBook(6, "A Book Without a Cover", 2);
    const std::vector<catalog::BookTag> tags{
        catalog::BookTag::make(UUID::random(), "Essays", catalog::IconColor(0.2, 0.5, 0.9)),
        catalog::BookTag::make(UUID::random(), "Favourites", catalog::IconColor(0.9, 0.6, 0.1))};

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 28);
    row->set_margin(24);
    // The first card as the listing embeds it: the flag and the finished mark on the cover's face.
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* card = Gtk::make_managed<BookCard>(BookCardInput{book, 0, tags, true, 220, std::nullopt, std::nullopt},
                                             source_, main_);
    card->set_size_request(160, -1);
    overlay->set_child(*card);
    auto* flag = Gtk::make_managed<CoverFlag>(false);
    auto* seal = Gtk::make_managed<library_views::CoverFinishedMark>(false);
    // With start alignment in both directions the margins act as x and y offsets from the
    // overlay's corner, which is how the marks are placed further down. The casts give the list a
    // single element type.
    for (Gtk::Widget* mark : {static_cast<Gtk::Widget*>(flag), static_cast<Gtk::Widget*>(seal)}) {
        mark->set_halign(Gtk::Align::START);
        mark->set_valign(Gtk::Align::START);
        overlay->add_overlay(*mark);
    }
    row->append(*overlay);
    auto* second = Gtk::make_managed<BookCard>(BookCardInput{mirrored, 0, {}, false, 220, std::nullopt, std::nullopt},
                                               source_, main_);
    second->set_size_request(160, -1);
    row->append(*second);
    auto* third = Gtk::make_managed<BookCard>(BookCardInput{missing, 0, {}, true, 220, std::nullopt, std::nullopt},
                                              source_, main_);
    third->set_size_request(160, -1);
    row->append(*third);

    Gtk::Window window;
    window.set_title("Book cards");
    window.set_child(*row);
    window.present();
    // Waits for the two stored covers and for the source's single call, which comes from the third
    // book. Drawing earlier could catch a placeholder where a cover belongs.
    ASSERT_TRUE(ui::testing::runUntil([&] {
        return !card->cover().content().showsPlaceholder() && !second->cover().content().showsPlaceholder() &&
               source_.calls == 1;
    }));
    // Pin the marks to the published face: the flag at its top-trailing corner, the seal where
    // finishedMarkPlacement puts it.
    ASSERT_TRUE(ui::testing::runUntil([&] { return card->coverFace().has_value(); }));
    const auto face = *card->coverFace();
    // Starts the flag 20 left of the face's right edge and 6 below its top: a face at x = 10 with
    // a width of 150 puts it at 140.
    flag->set_margin_start(static_cast<int>(face.x + face.width - 20));
    flag->set_margin_top(static_cast<int>(face.y + 6));
    const auto placement = library_views::finishedMarkPlacement(face, true, false);
    ASSERT_TRUE(placement);
    // The placement gives a centre while a margin sets an edge, so half the seal's size is taken
    // off: a centre of 100 and a size of 30 give 85.
    seal->set_margin_start(static_cast<int>(placement->centerX - seal->sealSize() / 2));
    seal->set_margin_top(static_cast<int>(placement->centerY - seal->sealSize() / 2));

    AdwStyleManager* manager = adw_style_manager_get_default();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        adw_style_manager_set_color_scheme(manager, dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
        // Stops before an image is written under the wrong name if the forced scheme has not taken
        // effect. The pause that follows lets the widgets redraw in the new style.
        ASSERT_EQ(ui::prefersDarkStyle(), dark);
        ui::testing::runFor(std::chrono::milliseconds(300));
        const fs::path png = folder / (dark ? "book-card-dark.png" : "book-card-light.png");
        ASSERT_TRUE(ui::testing::renderToPNG(window, png));
        EXPECT_GT(fs::file_size(png), 5000u);
    }
    window.hide();
}

}  // namespace
}  // namespace quillary::shell

namespace quillary::shell {
namespace {

// The face of an image cover is drawn in three runs of the image's rows (the corner rows through
// the rounded clip, the rows between without it): every run stands where its rows belong.
TEST_F(BookViews, AnImageFaceShowsItsRowsInOrderInsideItsRoundedCorners) {
    // Rows 0–9 red, 10–89 green, 90–99 blue.
    const std::int64_t width = 72;
    const std::int64_t height = 100;
    Pixels pixels{{width, height}, 3, Bytes(static_cast<std::size_t>(width * height * 3))};
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // Each row has a single colour, so the colour read back from the drawing tells which
            // band of the image landed there.
            std::uint8_t* p = &pixels.data[static_cast<std::size_t>((y * width + x) * 3)];
            p[0] = y < 10 ? 255 : 0;
            p[1] = y >= 10 && y < 90 ? 255 : 0;
            p[2] = y >= 90 ? 255 : 0;
        }
    GdkTexture* texture = makeCoverTexture(Image::fromPixels(pixels));
    Gtk::Window window;
    window.set_default_size(171, 222);
    auto* content = Gtk::make_managed<BookCoverContent>();
    content->set(texture, "Rows", 0.4, false);
    // The test gives up its own reference straight after set(), so the content must hold one
    // itself for as long as it draws the texture.
    g_object_unref(texture);
    window.set_child(*content);
    window.present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return content->get_width() > 0; }));
    ui::testing::runFor(std::chrono::milliseconds(100));

    const CoverRect face = content->layout().face;
    GdkTexture* drawn = nullptr;
    ASSERT_TRUE(ui::testing::runUntil([&] {
        auto paintable = Gtk::WidgetPaintable::create(*content);
        auto snapshot = Gtk::Snapshot::create();
        paintable->snapshot(snapshot, content->get_width(), content->get_height());
        GskRenderNode* node = gtk_snapshot_to_node(snapshot->gobj());
        // A snapshot with nothing drawn yields no node. Returning false runs the main loop further
        // and tries again with a new snapshot.
        if (!node) return false;
        const graphene_rect_t bounds{
            {0, 0}, {static_cast<float>(content->get_width()), static_cast<float>(content->get_height())}};
        // Uses the window's own renderer, so the pixels come from the drawing path that the window
        // uses. The bounds start at the content's origin, which makes texture coordinates equal to
        // the layout's.
        drawn = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window.gobj())), node, &bounds);
        gsk_render_node_unref(node);
        return drawn != nullptr;
    }));
    const int drawnWidth = gdk_texture_get_width(drawn);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(drawnWidth * gdk_texture_get_height(drawn) * 4));
    gdk_texture_download(drawn, bgra.data(), static_cast<gsize>(drawnWidth) * 4);
    g_object_unref(drawn);
    // The colour of the image's row at the face's centre.
    const auto at = [&](double row) {
        const int x = static_cast<int>(face.x + face.width / 2);
        // Adding 0.5 aims at the middle of the image row, and the division scales it to the face.
        // With a face 200 high, row 50 lies at 50.5 × 200 / 100 = 101 below its top.
        const int y = static_cast<int>(face.y + (row + 0.5) * face.height / height);
        const std::uint8_t* p = &bgra[static_cast<std::size_t>((y * drawnWidth + x) * 4)];
        // The download stores each pixel as blue, green, red, alpha on little-endian machines, so
        // the bytes are swapped here to compare as red, green, blue.
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    // The sampled rows keep clear of the borders at 10 and 90, where scaling may blend two
    // colours. They still lie on both sides of each border, so a run drawn out of place would
    // show.
    for (const double row : {1.0, 3.0, 6.0, 8.0}) EXPECT_EQ(at(row), (std::array<int, 3>{255, 0, 0})) << row;
    for (const double row : {11.0, 50.0, 88.0}) EXPECT_EQ(at(row), (std::array<int, 3>{0, 255, 0})) << row;
    for (const double row : {91.0, 95.0, 98.0}) EXPECT_EQ(at(row), (std::array<int, 3>{0, 0, 255})) << row;
    // The corner stays rounded: the face's very corner pixel is not the image's red.
    const std::uint8_t* corner = &bgra[static_cast<std::size_t>(
        (static_cast<int>(face.y) * drawnWidth + static_cast<int>(face.x)) * 4)];
    // An uncut corner would show the first row's full red of 255; a value below 200 means that the
    // rounding has removed most of that pixel.
    EXPECT_LT(corner[2], 200);
    window.close();
}

}  // namespace
}  // namespace quillary::shell

namespace quillary::shell {
namespace {

// Lists a node before its children, depth first. The pointers are borrowed, so they are valid only
// while the caller holds the root. A kind of node not named in the switch is listed itself, but
// what lies inside it is not visited.
void collectNodes(GskRenderNode* node, std::vector<GskRenderNode*>& nodes) {
    if (!node) return;
    nodes.push_back(node);
    switch (gsk_render_node_get_node_type(node)) {
    case GSK_CONTAINER_NODE:
        for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
            collectNodes(gsk_container_node_get_child(node, i), nodes);
        break;
    case GSK_TRANSFORM_NODE: collectNodes(gsk_transform_node_get_child(node), nodes); break;
    case GSK_CLIP_NODE: collectNodes(gsk_clip_node_get_child(node), nodes); break;
    case GSK_ROUNDED_CLIP_NODE: collectNodes(gsk_rounded_clip_node_get_child(node), nodes); break;
    case GSK_COLOR_MATRIX_NODE: collectNodes(gsk_color_matrix_node_get_child(node), nodes); break;
    case GSK_OPACITY_NODE: collectNodes(gsk_opacity_node_get_child(node), nodes); break;
    case GSK_DEBUG_NODE: collectNodes(gsk_debug_node_get_child(node), nodes); break;
    default: break;
    }
}

// A placeholder's cover is drawn once per size: strips along the face's edges around a plain
// inside, its symbol and title over them; nothing is left for the renderer to clip per cover.
TEST_F(BookViews, APlaceholderCoverIsDrawnOncePerSizeUnderItsSymbolAndTitle) {
    Gtk::Window window;
    window.set_default_size(171, 222);
    auto* content = Gtk::make_managed<BookCoverContent>();
    // A null texture is what makes the content draw its placeholder.
    content->set(nullptr, "A Book Without a Cover", 0.4, false);
    content->setShadow(true);
    window.set_child(*content);
    window.present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return content->get_width() > 0; }));
    ui::testing::runFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(content->showsPlaceholder());

    const CoverRect face = content->layout().face;
    auto paintable = Gtk::WidgetPaintable::create(*content);
    auto snapshot = Gtk::Snapshot::create();
    paintable->snapshot(snapshot, content->get_width(), content->get_height());
    // The caller owns the returned node, and it keeps its children alive. It is released after the
    // loop, once the collected pointers are no longer needed.
    GskRenderNode* root = gtk_snapshot_to_node(snapshot->gobj());
    ASSERT_NE(root, nullptr);
    std::vector<GskRenderNode*> nodes;
    collectNodes(root, nodes);
    int insides = 0;
    int texts = 0;
    for (GskRenderNode* node : nodes) {
        const GskRenderNodeType type = gsk_render_node_get_node_type(node);
        EXPECT_NE(type, GSK_ROUNDED_CLIP_NODE);
        EXPECT_NE(type, GSK_OPACITY_NODE);
        graphene_rect_t bounds;
        gsk_render_node_get_bounds(node, &bounds);
        if (type == GSK_COLOR_NODE) {
            // The one plain fill must be the large inside of the face, not a strip or a patch: for
            // a face of 150 × 200 it has to cover more than 18,000 of the 30,000 square units.
            EXPECT_GT(bounds.size.width * bounds.size.height, 0.6 * face.width * face.height);
            ++insides;
        }
        if (type == GSK_TEXT_NODE) ++texts;
    }
    EXPECT_EQ(insides, 1);
    // A lower bound, because a title that wraps may be drawn as several text nodes.
    EXPECT_GE(texts, 1);
    gsk_render_node_unref(root);
    window.close();
}

}  // namespace
}  // namespace quillary::shell
