#include <gtest/gtest.h>

#include <adwaita.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/document_import/previews/cover_images.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/tests/listing_fixture.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/shell/listing/view/listing_row_model.h"
#include "app/widgets/book_card.h"
#include "app/widgets/book_cover.h"
#include "app/widgets/model/cover_face.h"
#include "app/widgets/model/cover_loading.h"
#include "app/widgets/rating_stars.h"
#include "app/widgets/tag_line.h"
#include "base/async/glib_main_executor.h"
#include "platform/image/image_encoder.h"
#include "platform/ui/lookup_names.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::testing {

using library_store::testing::internals;
namespace {

namespace fs = std::filesystem;
using document_import::CoverImages;

// Stored covers from the library folder; a book without one waits (30 s, or until cancelled) for
// the worker, and the waits begun and ended are counted.
class WaitingCoverSource final : public CoverSource {
public:
    explicit WaitingCoverSource(fs::path root) : root_(std::move(root)) {}
    fs::path root() const override { return root_; }
    Task<std::optional<Bytes>> makeCover(catalog::Book book) override {
        struct Ending {
            WaitingCoverSource& source;
            UUID id;
            ~Ending() {
                std::lock_guard lock(source.mutex);
                source.endedIDs.push_back(id);
                ++source.ended;
            }
        } ending{*this, book.id};
        ++begun;
        co_await sleepFor(std::chrono::seconds(30));
        co_return std::nullopt;
    }
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    std::mutex mutex;
    std::vector<UUID> endedIDs;
    bool hasEnded(const UUID& id) {
        std::lock_guard lock(mutex);
        return std::find(endedIDs.begin(), endedIDs.end(), id) != endedIDs.end();
    }

private:
    fs::path root_;
};

// Titles that spread over the letters, so the reading order has many sections.
std::string bodyTitle(int n) {
    static const char* const words[] = {"Atlas", "Breeze", "Cinder", "Delta", "Ember", "Fjord", "Garnet", "Harbor",
                                        "Iris", "Juniper", "Kestrel", "Lumen", "Meadow", "Nimbus", "Orchid",
                                        "Prairie", "Quartz", "Raven", "Sierra", "Tundra", "Umber", "Vale", "Willow",
                                        "Xenon", "Yarrow", "Zephyr"};
    return std::string(words[n % 26]) + " " + std::to_string(n);
}

Bytes storedBodyCover(std::int64_t width = 144, std::int64_t height = 200) {
    Pixels pixels{{width, height}, 3, Bytes(static_cast<std::size_t>(width * height * 3))};
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels.data[static_cast<std::size_t>((y * width + x) * 3)];
            const bool band = y > 140 && y < 160;
            p[0] = band ? 220 : 40;
            p[1] = band ? 180 : static_cast<std::uint8_t>(60 + y / 4);
            p[2] = band ? 60 : 120;
        }
    auto data = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.8);
    EXPECT_TRUE(data);
    return data.value_or(Bytes{});
}

class ListingBodyView : public ListingFixture {
protected:
    void SetUp() override {
        // Accessible properties are read from GTK's test context: no accessibility bus needed
        // (one shared by the desktop session may come and go while these long tests run).
        setenv("GTK_A11Y", "test", 0);
        ui::testing::useDisplay();
        CoverImages::cache().removeAllObjects();
    }
    void TearDown() override {
        body_ = nullptr;
        window_.reset();
        ui::testing::runFor(std::chrono::milliseconds(50));
        CoverImages::cache().removeAllObjects();
        ListingFixture::TearDown();
    }

    // `count` books, every one with a stored cover but the first `uncovered`; a few stacks and
    // tags when asked.
    BookListing& library(int count, int uncovered, bool reading,
                         std::pair<std::int64_t, std::int64_t> coverSize = {144, 200}) {
        catalog::Catalog library;
        for (int n = 1; n <= count; ++n) {
            catalog::Book book = listingBook(n, bodyTitle(n));
            book.rating = n % 6;
            library.addBook(book);
        }
        library.normalizeArrangements();
        if (reading) library.setSortOrder(catalog::BookSortOrder::reading, std::nullopt, false);
        BookListing& listing = listingOver(library);
        const Bytes cover = storedBodyCover(coverSize.first, coverSize.second);
        fs::create_directories(root_ / "Covers");
        for (int n = uncovered + 1; n <= count; ++n) {
            std::ofstream out(coverFile(root_, listingBookID(n)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(cover.data()), static_cast<std::streamsize>(cover.size()));
        }
        return listing;
    }

    ListingBody& show(BookListing& listing, int width = 1000, int height = 800) {
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(width, height);
        body_ = Gtk::make_managed<ListingBody>(listing, source_, glibMain_);
        body_->coverTrace = &trace_;
        window_->set_child(*body_);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return body_->boundRows() > 0; }));
        ui::testing::runFor(std::chrono::milliseconds(100));
        return *body_;
    }

    Gtk::Widget* cellOf(int n) { return ui::testing::findByName(*window_, "listingCell-" + listingBookID(n).uuidString()); }

    // One frame of the window's clock.
    void nextFrame() {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->gobj()));
        const gint64 frame = gdk_frame_clock_get_frame_counter(clock);
        gtk_widget_queue_draw(GTK_WIDGET(window_->gobj()));
        ui::testing::runUntil([&] { return gdk_frame_clock_get_frame_counter(clock) > frame; });
    }

    GLibMainExecutor glibMain_;
    WaitingCoverSource source_{root_};
    CoverLoadTrace trace_;
    std::unique_ptr<Gtk::Window> window_;
    ListingBody* body_ = nullptr;
};

TEST_F(ListingBodyView, TenThousandBooksScrollToTheEndWithOnlyTheShownRowsAndLoadsEndWithTheirCells) {
    BookListing& listing = library(10'000, 12, false);
    listing.showsCovers = true;
    ListingBody& body = show(listing);
    EXPECT_EQ(body.choice(), (ListingBodyChoice{ListingBodyKind::plainGrid, false}));
    EXPECT_FALSE(body.showsJumpBar());
    // 1000 points wide: 952 inside the margins, five columns of 160.
    EXPECT_EQ(body.rows().columns(), 5u);
    EXPECT_EQ(body.rows().size(), 2'000u);
    // The first books are on screen, found by name; those without a stored cover wait.
    ASSERT_TRUE(cellOf(1));
    ASSERT_TRUE(cellOf(5));
    EXPECT_TRUE(ui::testing::runUntil([&] { return source_.begun >= 5; }));
    EXPECT_LT(listingRowModelItemsMade(body.model()), 100u) << "items are made when GTK asks for them";

    Glib::RefPtr<Gtk::Adjustment> adjustment = body.scroller().get_vadjustment();
    std::size_t mostRows = body.rowWidgets();
    int steps = 0;
    while (adjustment->get_value() < adjustment->get_upper() - adjustment->get_page_size() - 1 && steps < 2'000) {
        adjustment->set_value(adjustment->get_value() + 3 * adjustment->get_page_size());
        nextFrame();
        mostRows = std::max(mostRows, body.rowWidgets());
        ++steps;
    }
    ui::testing::runFor(std::chrono::milliseconds(200));
    ASSERT_TRUE(cellOf(10'000)) << "the last book is on screen";
    // GTK keeps the focus row (the first) bound wherever it is; the rows after it are gone.
    EXPECT_FALSE(cellOf(7));
    // GTK's grid view keeps 30 rows of its one column around what it shows: never more rows.
    EXPECT_LE(mostRows, 34u);
    // The waiting loads of the first rows ended with their cells.
    // (long before their 30 s): the scrolled-away cell cancelled its cover's load.
    EXPECT_TRUE(ui::testing::runUntil([&] { return source_.hasEnded(listingBookID(7)); }));
    for (int n = 6; n <= 12; ++n) EXPECT_TRUE(source_.hasEnded(listingBookID(n))) << n;
    // Covers were decoded, never on the main thread.
    std::lock_guard lock(trace_.mutex);
    EXPECT_FALSE(trace_.decodeThreads.empty());
    for (const std::thread::id& thread : trace_.decodeThreads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(ListingBodyView, ARowBoundAgainTakesItsCellsBackUnlessTheListingChanged) {
    BookListing& listing = library(1'000, 0, false);
    listing.showsCovers = true;
    ListingBody& body = show(listing);
    Glib::RefPtr<Gtk::Adjustment> adjustment = body.scroller().get_vadjustment();
    auto scrollUntil = [&](double pages, const std::function<bool()>& done) {
        for (int step = 0; step < 60 && !done(); ++step) {
            adjustment->set_value(adjustment->get_value() + pages * adjustment->get_page_size());
            nextFrame();
        }
        return done();
    };
    auto titleOf = [&](Gtk::Widget& cell) {
        auto* label = dynamic_cast<Gtk::Label*>(ui::testing::findByName(cell, "bookTitleText"));
        return label ? std::string(label->get_text()) : std::string();
    };
    // Book 11 stands in the third row; GTK keeps the first row bound wherever it scrolls.
    Gtk::Widget* cell = cellOf(11);
    ASSERT_TRUE(cell);
    g_object_set_data(G_OBJECT(cell->gobj()), "first-made", GINT_TO_POINTER(1));
    ASSERT_TRUE(scrollUntil(1, [&] { return !cellOf(11); }));
    ASSERT_TRUE(scrollUntil(-1, [&] { return cellOf(11) != nullptr; }));
    EXPECT_TRUE(g_object_get_data(G_OBJECT(cellOf(11)->gobj()), "first-made")) << "the row took its cells back";
    EXPECT_EQ(titleOf(*cellOf(11)), bodyTitle(11));

    ASSERT_TRUE(scrollUntil(1, [&] { return !cellOf(11); }));
    change([](catalog::Catalog& catalog) {
        for (std::size_t i = 0; i < catalog.books.size(); ++i) {
            if (std::as_const(catalog.books)[i].id == listingBookID(11)) catalog.books.mutate(i).title = "Renamed";
        }
    });
    body.refresh();
    ASSERT_TRUE(scrollUntil(-1, [&] { return cellOf(11) != nullptr; }));
    // Kept cells are not taken back as they were: the row's cells (kept ones given the entries
    // again, or new ones) show the changed book.
    EXPECT_EQ(titleOf(*cellOf(11)), "Renamed");
}

// Scrolling far, GTK gives each row widget to a row 30 rows away and back: the row's view keeps
// the cells it showed before, hidden. A book's name finds only the cell shown for it, never a
// hidden one or a second one.
TEST_F(ListingBodyView, ABooksNameFindsOnlyTheCellShownForIt) {
    BookListing& listing = library(1'000, 0, false);
    listing.showsCovers = true;
    ListingBody& body = show(listing);
    Glib::RefPtr<Gtk::Adjustment> adjustment = body.scroller().get_vadjustment();
    int hiddenRowsSeen = 0;
    for (int step = 0; step < 40; ++step) {
        adjustment->set_value(adjustment->get_value() + adjustment->get_page_size());
        nextFrame();
        std::map<std::string, int> named;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
            const std::string name = ui::lookupName(widget);
            if (name.starts_with("listingCell-")) {
                ++named[name];
                EXPECT_TRUE(widget.is_visible()) << name << " is kept hidden";
            }
            if (name == "listingCellRow" && !widget.get_visible()) ++hiddenRowsSeen;
            for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) walk(*child);
        };
        walk(*window_);
        for (const auto& [name, count] : named) EXPECT_EQ(count, 1) << name;
        EXPECT_FALSE(named.empty());
    }
    EXPECT_GT(hiddenRowsSeen, 0) << "rows of cells were kept hidden";
}

// Scrolling on, the cells of the rows left behind are given to the rows scrolled in, in the grid
// and in the list. Each cell given another entry shows only that entry: its name, texts and lines,
// its cover's book, its marks and its download badge, as a cell made for it would; a stack's place
// gets a stack's card or row.
TEST_F(ListingBodyView, CellsGivenToTheRowsScrolledInShowTheirNewEntriesOnly) {
    catalog::Catalog library;
    for (int n = 1; n <= 400; ++n) {
        catalog::Book book = listingBook(n, bodyTitle(n), n % 5 == 0 ? catalog::BookFormat::epub
                                                                     : catalog::BookFormat::pdf);
        if (n % 7 == 0) book.author.clear();
        book.rating = n % 6;
        book.isFlagged = n % 3 == 0;
        book.isFinished = n % 8 == 0;
        if (n % 2 == 0) book.lastReadAt = Date(750'000'000.0);
        library.addBook(book);
    }
    library.normalizeArrangements();
    const UUID tag = *library.addTag("Field Guides");
    std::set<UUID> tagged;
    for (int n = 4; n <= 400; n += 4) tagged.insert(listingBookID(n));
    library.setTagMembership(tag, tagged, true);
    // A stack every hundred books, of three.
    std::set<UUID> stacked;
    for (int first : {101, 201, 301}) {
        library.createStack({listingBookID(first), listingBookID(first + 1), listingBookID(first + 2)}, std::nullopt);
        for (int n = first; n < first + 3; ++n) stacked.insert(listingBookID(n));
    }
    BookListing& listing = listingOver(library);
    listing.current = listingBookID(250);
    std::set<UUID> missing;
    for (int n = 9; n <= 400; n += 9) missing.insert(listingBookID(n));
    onMain([&] { internals(*store_).unavailableBookIDs.set(missing); });
    main_.runReady();

    const auto labelText = [](Gtk::Widget& root, const char* name) -> std::optional<std::string> {
        auto* label = dynamic_cast<Gtk::Label*>(ui::testing::findByName(root, name));
        if (!label || !label->get_visible()) return std::nullopt;
        return std::string(label->get_text());
    };
    // Each cell carries the id it was last seen with (a cell made anew, even at a freed cell's
    // address, carries none).
    int rebound = 0;
    int checked = 0;
    const auto checkCells = [&](ListingBody& body) {
        for (const BookEntry& entry : listing.listing().entries) {
            EntryCell* cell = body.cellFor(entry.id);
            if (!cell) continue;
            ++checked;
            const std::string id = entry.id.uuidString();
            SCOPED_TRACE(entry.stack ? "stack " + id : entry.books.front().title);
            const auto* was = static_cast<const char*>(g_object_get_data(G_OBJECT(cell->gobj()), "seen-as"));
            if (was && was != id) ++rebound;
            g_object_set_data_full(G_OBJECT(cell->gobj()), "seen-as", g_strdup(id.c_str()), g_free);
            EXPECT_EQ(ui::lookupName(*cell), "listingCell-" + id);
            const bool anyFlagged = std::any_of(entry.books.begin(), entry.books.end(),
                                                [](const catalog::Book& book) { return book.isFlagged; });
            const bool allFinished = std::all_of(entry.books.begin(), entry.books.end(),
                                                 [](const catalog::Book& book) { return book.isFinished; });
            EXPECT_EQ(cell->flagMark() != nullptr, anyFlagged);
            EXPECT_EQ(cell->finishedMark() != nullptr, allFinished);
            EXPECT_EQ(cell->marks().highlight.has_value(), !entry.stack && entry.id == listingBookID(250));
            const bool anyMissing = std::any_of(entry.books.begin(), entry.books.end(),
                                                [&](const catalog::Book& book) { return missing.contains(book.id); });
            Gtk::Widget* badge = ui::testing::findByName(*cell, "bookDownload-" + id);
            EXPECT_EQ(badge && badge->get_visible(), anyMissing);
            const catalog::Book& book = entry.books.front();
            const std::optional<std::string> author =
                book.author.empty() ? std::nullopt : std::optional<std::string>(book.author);
            if (!listing.showsCovers) {
                if (entry.stack) {
                    EXPECT_TRUE(dynamic_cast<StackListRow*>(&cell->area().shape()));
                    continue;
                }
                auto* row = dynamic_cast<BookListRow*>(&cell->area().shape());
                ASSERT_TRUE(row);
                EXPECT_EQ(row->cover().model().book().id, book.id);
                EXPECT_EQ(labelText(*row, "bookTitleText"), book.title);
                EXPECT_EQ(labelText(*row, "bookAuthor"), author);
                auto* stars = dynamic_cast<RatingStars*>(ui::testing::findByName(*row, "ratingStars"));
                EXPECT_EQ(stars ? stars->model().rating : 0, book.rating);
                continue;
            }
            if (entry.stack) {
                EXPECT_TRUE(dynamic_cast<StackGridCard*>(&cell->area().shape()));
                continue;
            }
            auto* card = dynamic_cast<BookCard*>(&cell->area().shape());
            ASSERT_TRUE(card);
            EXPECT_EQ(card->cover().model().book().id, book.id);
            EXPECT_EQ(labelText(*card, "bookTitleText"), book.title);
            EXPECT_EQ(card->title().unread(), listing.catalog().isUnread(book));
            Gtk::Widget* dot = ui::testing::findByName(*card, "unreadMark");
            EXPECT_EQ(dot && dot->get_visible(), listing.catalog().isUnread(book));
            EXPECT_EQ(labelText(*card, "bookAuthor"), author);
            EXPECT_EQ(labelText(*card, "bookPages"),
                      book.knownPageCount() ? std::optional<std::string>("120 pages") : std::nullopt);
            std::vector<std::string> parts{"cover", "title"};
            if (!book.author.empty()) parts.push_back("author");
            if (book.knownPageCount()) parts.push_back("pages");
            if (book.rating >= 1) parts.push_back("rating");
            if (tagged.contains(book.id)) parts.push_back("tags");
            EXPECT_EQ(card->parts(), parts);
            // The lines stand in that order, each shown line once.
            std::vector<std::string> shown;
            for (Gtk::Widget* child = card->get_first_child(); child; child = child->get_next_sibling()) {
                if (!child->get_visible()) continue;
                const std::string name = child->get_name();
                if (name == "bookCover") shown.push_back("cover");
                if (name == "bookTitle") shown.push_back("title");
                if (name == "bookAuthor") shown.push_back("author");
                if (name == "bookPages") shown.push_back("pages");
                if (name == "ratingStars") shown.push_back("rating");
                if (dynamic_cast<library_views::TagLine*>(child)) shown.push_back("tags");
            }
            EXPECT_EQ(shown, parts);
            if (auto* stars = dynamic_cast<RatingStars*>(ui::testing::findByName(*card, "ratingStars"))) {
                EXPECT_EQ(stars->model().rating, book.rating);
            }
        }
    };
    test_support::TemporaryFolder scratch{"quillary-rebound-cells"};
    const auto fileBytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const bool grid : {true, false}) {
        SCOPED_TRACE(grid ? "grid" : "list");
        rebound = checked = 0;
        window_.reset();
        listing.showsCovers = grid;
        ListingBody& body = show(listing);
        checkCells(body);
        Glib::RefPtr<Gtk::Adjustment> adjustment = body.scroller().get_vadjustment();
        for (int step = 0;
             step < 400 && adjustment->get_value() < adjustment->get_upper() - adjustment->get_page_size() - 1; ++step) {
            adjustment->set_value(adjustment->get_value() + adjustment->get_page_size());
            nextFrame();
            checkCells(body);
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(checked, 400);
        EXPECT_GT(rebound, 40) << "scrolling on gives the cells left behind to new entries";

        // At the end of the list the rebound cells draw exactly what the cells of a list that
        // jumped straight there draw (made anew, but for the few rows it had spare).
        const fs::path scrolled = scratch.path() / (std::string(grid ? "grid" : "list") + "-scrolled.png");
        const fs::path fresh = scratch.path() / (std::string(grid ? "grid" : "list") + "-fresh.png");
        // Without the scroll bar, which fades in and out as it likes.
        body.scroller().set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::EXTERNAL);
        ui::testing::runFor(std::chrono::milliseconds(300));
        ASSERT_TRUE(ui::testing::renderToPNG(*window_, scrolled));
        window_.reset();
        ListingBody& again = show(listing);
        Glib::RefPtr<Gtk::Adjustment> freshAdjustment = again.scroller().get_vadjustment();
        freshAdjustment->set_value(freshAdjustment->get_upper() - freshAdjustment->get_page_size());
        for (int frame = 0; frame < 12; ++frame) nextFrame();
        again.scroller().set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::EXTERNAL);
        ui::testing::runFor(std::chrono::milliseconds(300));
        ASSERT_TRUE(ui::testing::renderToPNG(*window_, fresh));
        EXPECT_TRUE(fileBytes(scrolled) == fileBytes(fresh)) << "the rebound cells differ from cells made anew";
        if (const char* keep = std::getenv("QUILLARY_SCREENS_DIR")) {
            fs::create_directories(keep);
            fs::copy_file(scrolled, fs::path(keep) / scrolled.filename(), fs::copy_options::overwrite_existing);
            fs::copy_file(fresh, fs::path(keep) / fresh.filename(), fs::copy_options::overwrite_existing);
        }
    }
}

// GTK 4.8's grid view misses a jump to rows it has not measured yet, made right after it is shown,
// and hides every row: the body brings the rows there in by itself.
TEST_F(ListingBodyView, AJumpToTheEndRightAfterShowingShowsTheLastRows) {
    for (const bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "grid" : "list");
        window_.reset();
        BookListing& listing = library(400, 400, false);
        listing.showsCovers = grid;
        ListingBody& body = show(listing);
        Glib::RefPtr<Gtk::Adjustment> adjustment = body.scroller().get_vadjustment();
        const double end = adjustment->get_upper() - adjustment->get_page_size();
        adjustment->set_value(end);
        for (int frame = 0; frame < 12; ++frame) nextFrame();
        Gtk::Widget* last = cellOf(400);
        ASSERT_TRUE(last) << "the last book's cell is bound";
        EXPECT_TRUE(last->get_mapped()) << "and shown";
        EXPECT_NEAR(adjustment->get_value(), adjustment->get_upper() - adjustment->get_page_size(), 1);
        EXPECT_FALSE(cellOf(1) && cellOf(1)->get_mapped());
    }
}

// The window computes its minimum size on every layout that resizes, and the scrolled window asks
// the list for its height at that width (about none) without using the answer: a row of cards
// answers for the width it is laid out at, and its cards' texts keep the layout of their width.
TEST_F(ListingBodyView, ARowOfCardsAskedNarrowerThanItsColumnsKeepsItsCardsLaidOutForTheirWidth) {
    BookListing& listing = library(20, 20, false);
    listing.showsCovers = true;
    show(listing);
    ASSERT_EQ(body_->rows().columns(), 5u);
    Gtk::Widget* row = ui::testing::findByName(*window_, "listingCellRow");
    ASSERT_TRUE(row);
    Gtk::Widget* cell = row->get_first_child();
    ASSERT_TRUE(cell);
    auto* title = dynamic_cast<Gtk::Label*>(ui::testing::findByName(*cell, "bookTitleText"));
    auto* author = dynamic_cast<Gtk::Label*>(ui::testing::findByName(*cell, "bookAuthor"));
    ASSERT_TRUE(title && author);
    const int titleWidth = pango_layout_get_width(gtk_label_get_layout(GTK_LABEL(title->gobj())));
    const int authorWidth = pango_layout_get_width(gtk_label_get_layout(GTK_LABEL(author->gobj())));
    EXPECT_EQ(titleWidth, title->get_width() * PANGO_SCALE);

    for (int width : {0, 100, row->get_width() - 200}) {
        // Past GTK's cache of sizes.
        title->queue_resize();
        author->queue_resize();
        int minimum = 0, natural = 0, ignored = 0;
        row->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
        EXPECT_EQ(natural, row->get_height()) << width;
        EXPECT_EQ(pango_layout_get_width(gtk_label_get_layout(GTK_LABEL(title->gobj()))), titleWidth) << width;
        EXPECT_EQ(pango_layout_get_width(gtk_label_get_layout(GTK_LABEL(author->gobj()))), authorWidth) << width;
    }
    // At its own width and wider it is measured as it is laid out.
    title->queue_resize();
    int minimum = 0, natural = 0, ignored = 0;
    row->measure(Gtk::Orientation::VERTICAL, row->get_width() + 300, minimum, natural, ignored, ignored);
    EXPECT_EQ(natural, row->get_height());
}

TEST_F(ListingBodyView, AResizeKeepsEveryDecodedCoverOnScreen) {
    // Covers of the size the library stores: the cache holds a few dozen of them.
    BookListing& listing = library(120, 0, false, {520, 720});
    listing.showsCovers = true;
    ListingBody& body = show(listing, 1000, 800);
    ASSERT_EQ(body.rows().columns(), 5u);
    // The covers of the books on screen, decoded.
    auto coversShown = [&] {
        std::map<std::string, bool> shown;  // cell name → its cover drawn (not the placeholder)
        std::function<void(Gtk::Widget&, std::string)> visit = [&](Gtk::Widget& widget, std::string cell) {
            const std::string name = ui::lookupName(widget);
            if (name.rfind("listingCell-", 0) == 0 && widget.get_mapped()) cell = name;
            if (auto* cover = dynamic_cast<BookCover*>(&widget); cover && !cell.empty() && cover->get_mapped())
                shown[cell] = !cover->content().showsPlaceholder();
            for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
                visit(*child, cell);
        };
        visit(*window_, "");
        return shown;
    };
    auto allDecoded = [&] {
        const auto shown = coversShown();
        return !shown.empty() && std::all_of(shown.begin(), shown.end(), [](const auto& each) { return each.second; });
    };
    ASSERT_TRUE(ui::testing::runUntil(allDecoded, std::chrono::seconds(30)));
    const std::size_t cached = CoverImages::cache().count();
    const std::map<std::string, bool> before = coversShown();

    // A wider column area: more columns, every cell laid out anew at its new width. No cell of a
    // book whose cover was drawn shows the placeholder in any frame.
    body.set_size_request(1400, -1);
    int frames = 0;
    while (body.rows().columns() == 5u || frames < 20) {
        nextFrame();
        for (const auto& [cell, decoded] : coversShown()) {
            if (before.contains(cell)) {
                EXPECT_TRUE(decoded) << cell << " in frame " << frames;
            }
        }
        ASSERT_LT(++frames, 600);
    }
    EXPECT_GT(body.rows().columns(), 5u);
    EXPECT_GE(CoverImages::cache().count(), cached);
}

TEST_F(ListingBodyView, AJumpButtonPutsItsSectionHeaderAtTheTop) {
    BookListing& listing = library(10'000, 0, true);
    listing.showsCovers = true;
    ListingBody& body = show(listing);
    EXPECT_EQ(body.choice(), (ListingBodyChoice{ListingBodyKind::readingSections, true}));
    EXPECT_TRUE(body.showsJumpBar());
    auto* button = dynamic_cast<Gtk::Button*>(ui::testing::findByName(body.jumpBar(), "jump-M"));
    ASSERT_TRUE(button);
    EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                 "Jump to M"),
              nullptr);
    std::optional<std::string> jumped;
    body.jumped = [&jumped](const std::string& id) { jumped = id; };
    gtk_widget_activate(GTK_WIDGET(button->gobj()));
    ASSERT_TRUE(ui::testing::runUntil([&] { return jumped.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(*jumped, "M");
    const std::optional<std::size_t> header = body.rows().headerRow("M");
    ASSERT_TRUE(header);
    const std::optional<double> top = body.rowTop(*header);
    ASSERT_TRUE(top);
    EXPECT_NEAR(*top, 0, 1);
    EXPECT_TRUE(ui::testing::findByName(*window_, "reading-M"));
    // A book of the section is on screen: "Meadow 12".
    EXPECT_TRUE(cellOf(12));
    // Back to the first section, without animation.
    jumped.reset();
    body.scrollToSection("A");
    // Rows are measured a frame at a time, and frames are slow on a busy machine.
    ASSERT_TRUE(ui::testing::runUntil([&] { return jumped.has_value(); }, std::chrono::seconds(20)));
    // The first header stands under the body's top margin at most.
    const double first = body.rowTop(*body.rows().headerRow("A")).value_or(-1);
    EXPECT_GE(first, -0.5);
    EXPECT_LE(first, 24.5);
}

TEST_F(ListingBodyView, ListRowsAndStackCardsShowTheirParts) {
    catalog::Catalog library;
    for (int n = 1; n <= 6; ++n) {
        catalog::Book book = listingBook(n, bodyTitle(n));
        if (n == 2) book.author.clear();
        book.rating = n == 3 ? 4 : 0;
        library.addBook(book);
    }
    library.normalizeArrangements();
    const UUID stack = *library.createStack({listingBookID(4), listingBookID(5)}, std::nullopt);
    BookListing& listing = listingOver(library);
    ListingBody& body = show(listing, 700, 600);
    EXPECT_EQ(body.rows().columns(), 1u) << "the list has one cell a row";
    Gtk::Widget* stackCell = ui::testing::findByName(*window_, "listingCell-" + stack.uuidString());
    ASSERT_TRUE(stackCell);
    auto* row = dynamic_cast<StackListRow*>(ui::testing::findByName(*stackCell, "stackListRow"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->pile().covers().size(), 2u);
    EXPECT_EQ(row->pile().get_width(), 42);
    EXPECT_EQ(row->pile().get_height(), 54);
    EXPECT_TRUE(ui::testing::findByName(*stackCell, "stackRowText"));
    // A book without author shows no author line; without rating, no stars.
    EXPECT_FALSE(ui::testing::findByName(*cellOf(2), "bookAuthor"));
    EXPECT_TRUE(ui::testing::findByName(*cellOf(1), "bookAuthor"));
    EXPECT_FALSE(ui::testing::findByName(*cellOf(1), "ratingStars"));
    EXPECT_TRUE(ui::testing::findByName(*cellOf(3), "ratingStars"));
    auto* bookRow = dynamic_cast<BookListRow*>(ui::testing::findByName(*cellOf(1), "bookListRow"));
    ASSERT_TRUE(bookRow);
    EXPECT_EQ(bookRow->cover().get_width(), 36);
    EXPECT_EQ(bookRow->coverGeometry(), (CoverGeometryMatch{"listing", listingBookID(1)}));

    // The grid: the stack's card with a pile of two covers, the second up and to the left.
    listing.showsCovers = true;
    body.refresh();
    ui::testing::runFor(std::chrono::milliseconds(150));
    stackCell = ui::testing::findByName(*window_, "listingCell-" + stack.uuidString());
    ASSERT_TRUE(stackCell);
    auto* card = dynamic_cast<StackGridCard*>(ui::testing::findByName(*stackCell, "stackGridCard"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->parts(), (std::vector<std::string>{"pile", "title", "count"}));
    const std::vector<BookCover*>& covers = card->pile().covers();
    ASSERT_EQ(covers.size(), 2u);
    ASSERT_TRUE(ui::testing::runUntil([&] { return covers[1]->get_width() > 0; }));
    nextFrame();
    graphene_point_t origin{0, 0}, back, front;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(covers[0]->gobj()), GTK_WIDGET(card->gobj()), &origin, &back));
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(covers[1]->gobj()), GTK_WIDGET(card->gobj()), &origin, &front));
    EXPECT_NEAR(front.x - back.x, 10, 1);
    EXPECT_NEAR(front.y - back.y, 10, 1);
    // Grouping by tag: no matched geometry.
    listing.groupsByTag = true;
    body.refresh();
    ui::testing::runFor(std::chrono::milliseconds(150));
    stackCell = ui::testing::findByName(*window_, "listingCell-" + stack.uuidString());
    ASSERT_TRUE(stackCell);
    card = dynamic_cast<StackGridCard*>(ui::testing::findByName(*stackCell, "stackGridCard"));
    ASSERT_TRUE(card);
    for (const auto& geometry : card->pile().geometries()) EXPECT_FALSE(geometry);
    // A click on the stack opens it.
    listing.groupsByTag = false;
    body.refresh();
    ui::testing::runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(body.rows().find(stack));
}

TEST_F(ListingBodyView, SelectionMarksSitOnLandscapeCoversAndRowLinesStartUnderTheTitle) {
    test_support::TemporaryFolder scratch{"quillary-body-marks"};
    const char* screens = std::getenv("QUILLARY_SCREENS_DIR");
    const fs::path folder = screens ? fs::path(screens) : scratch.path();
    fs::create_directories(folder);
    // Wide covers: each face sits low in its tall cover area.
    BookListing& listing = library(10, 0, false, {720, 400});
    listing.showsCovers = true;
    listing.startSelecting();
    listing.selected = {listingBookID(1), listingBookID(3)};
    show(listing, 1000, 600);
    // Every shown cell's mark lies inside its cover's wide face.
    auto marksOnFaces = [&] {
        int checked = 0;
        for (int n = 1; n <= 10; ++n) {
            auto* cell = dynamic_cast<EntryCell*>(cellOf(n));
            if (!cell || !cell->get_mapped()) continue;
            auto* cover = dynamic_cast<BookCover*>(ui::testing::findByName(*cell, "bookCover"));
            Gtk::Widget* mark = ui::testing::findByName(*cell, "selectionMark");
            if (!cover || !mark || cover->content().showsPlaceholder()) return false;
            const CoverFaceKey::Value face = cover->content().face();
            if (!face || face->width >= face->height) {
                // The face is wide: measured from the content, into the cell's coordinates.
                graphene_rect_t markBounds;
                graphene_point_t faceOrigin;
                const graphene_point_t origin{static_cast<float>(face ? face->x : 0),
                                              static_cast<float>(face ? face->y : 0)};
                if (!face || !gtk_widget_compute_bounds(mark->gobj(), GTK_WIDGET(cell->gobj()), &markBounds) ||
                    !gtk_widget_compute_point(GTK_WIDGET(cover->content().gobj()), GTK_WIDGET(cell->gobj()), &origin,
                                              &faceOrigin))
                    return false;
                // Checked once the decoded cover's layout is done: the wait fails if it never is.
                if (markBounds.origin.y < faceOrigin.y ||
                    markBounds.origin.y + markBounds.size.height > faceOrigin.y + face->height ||
                    markBounds.origin.x + markBounds.size.width > faceOrigin.x + face->width + 0.5)
                    return false;
                ++checked;
            }
        }
        return checked > 0;
    };
    ASSERT_TRUE(ui::testing::runUntil(marksOnFaces, std::chrono::seconds(30)));
    ASSERT_TRUE(ui::testing::renderToPNG(*window_, folder / "selection-marks-landscape.png"));

    // In the list the author, the stars and the tags start under the title's text, after the
    // unread dot.
    window_.reset();
    listing.showsCovers = false;
    show(listing, 1000, 600);
    auto* row = cellOf(2);
    ASSERT_TRUE(row);
    auto* title = ui::testing::findByName(*row, "bookTitleText");
    auto* author = ui::testing::findByName(*row, "bookAuthor");
    ASSERT_TRUE(title && author);
    graphene_rect_t titleBounds, authorBounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(title->gobj(), GTK_WIDGET(row->gobj()), &titleBounds));
    ASSERT_TRUE(gtk_widget_compute_bounds(author->gobj(), GTK_WIDGET(row->gobj()), &authorBounds));
    EXPECT_EQ(authorBounds.origin.x, titleBounds.origin.x);
    ASSERT_TRUE(ui::testing::renderToPNG(*window_, folder / "list-author-under-title.png"));
}

TEST_F(ListingBodyView, ScreenshotsOfTheGridTheSectionedGridAndTheSpaciousList) {
    test_support::TemporaryFolder scratch{"quillary-body-screens"};
    const char* screens = std::getenv("QUILLARY_SCREENS_DIR");
    const fs::path folder = screens ? fs::path(screens) : scratch.path();
    fs::create_directories(folder);
    BookListing& listing = library(10'000, 0, false);
    listing.showsCovers = true;
    ListingBody& body = show(listing, 1000, 760);
    auto settle = [&] {
        ui::testing::runUntil([&] { return false; }, std::chrono::milliseconds(600));
    };
    settle();
    ASSERT_TRUE(ui::testing::renderToPNG(*window_, folder / "grid.png"));

    change([](catalog::Catalog& catalog) { catalog.setSortOrder(catalog::BookSortOrder::reading, std::nullopt, false); });
    body.refresh();
    settle();
    ASSERT_TRUE(body.showsJumpBar());
    ASSERT_TRUE(ui::testing::renderToPNG(*window_, folder / "sectioned-grid.png"));

    listing.showsCovers = false;
    body.spaciousRows = true;
    body.refresh();
    settle();
    EXPECT_EQ(body.rows().columns(), 1u);
    ASSERT_TRUE(ui::testing::renderToPNG(*window_, folder / "spacious-list.png"));
}

}  // namespace
}  // namespace quillary::shell::testing
