// The book details form under the virtual display, on the real store: a presentation with two
// collections and three tags holds its sections in order, follows the busy flag and renders
// without a GTK critical or warning.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/button.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/window.h>

#include "app/library_store/tests/pages_fixture.h"
#include "app/library_views/book_details_view.h"
#include "app/widgets/model/cover_loading.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views::book_details_window_test {
namespace {

namespace fs = std::filesystem;
using catalog::BookFormat;
using library_store::testing::bookUUID;
using library_store::testing::pagesLibrary;
using namespace std::chrono_literals;

// The names of the widgets in the tree under `root`, depth first, that appear in `wanted`.
void namesInOrder(Gtk::Widget& root, const std::vector<std::string>& wanted, std::vector<std::string>& found) {
    const std::string name = root.get_name();
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) found.push_back(name);
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        namesInOrder(*child, wanted, found);
}

class BookDetailsWindowTest : public library_store::testing::PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        ui::testing::useDisplay();
    }
    void TearDown() override {
        if (window_) {
            window_->hide();
            delete window_;
            window_ = nullptr;
        }
        // Cover loads resume on main_ when their decode ends; they end before it goes.
        EXPECT_TRUE(ui::testing::runUntil(
            [&] {
                main_.runReady();
                return shell::coverLoadsRunning() == 0;
            },
            30s));
        ui::testing::runFor(20ms);
        EXPECT_EQ(ui::testing::loggedProblems(), 0) << "no GTK critical or warning";
        PagesFixture::TearDown();
    }

    // Runs the GTK loop and the store's executor until `done`.
    bool runUntil(const std::function<bool()>& done) {
        return ui::testing::runUntil([&] {
            main_.runReady();
            return done();
        });
    }

    // A deck in two collections' library with three tags, flagged and finished.
    library_store::LibraryStore& deckStore() {
        catalog::Catalog library = pagesLibrary({{1, BookFormat::pptx}});
        library.books[0].title = "Quarterly Review";
        library.books[0].isFlagged = true;
        library.books[0].isFinished = true;
        library.tags = {catalog::BookTag::make(bookUUID(800), "Work"), catalog::BookTag::make(bookUUID(801), "Finance"),
                        catalog::BookTag::make(bookUUID(802), "Slides")};
        library.books[0].tagIDs = {bookUUID(800), bookUUID(802)};
        catalog::Shelf reading;
        reading.id = bookUUID(900);
        reading.title = "Reading";
        catalog::Shelf meetings;
        meetings.id = bookUUID(901);
        meetings.title = "Meetings";
        library.shelves = {reading, meetings};
        library.books[0].shelfIDs = {bookUUID(900)};
        return pagesStore(library);
    }

    BookDetailsView& show(library_store::LibraryStore& store) {
        auto* view = Gtk::make_managed<BookDetailsView>(
            std::make_shared<BookDetailsModel>(store, store.catalog().books[0], [this] { ++dismissed_; }), nullptr);
        window_ = new Gtk::Window();
        window_->set_default_size(BookDetailsView::width, BookDetailsView::height);
        window_->set_child(*view);
        window_->present();
        EXPECT_TRUE(runUntil([&] { return view->get_mapped() && view->get_width() > 0; }));
        return *view;
    }

    Gtk::Window* window_ = nullptr;
    int dismissed_ = 0;
};

TEST_F(BookDetailsWindowTest, ADeckHoldsItsSectionsInOrderAndRenders) {
    library_store::LibraryStore& store = deckStore();
    BookDetailsView& view = show(store);
    const std::vector<std::string> sections = {"coverGroup", "bookGroup",      "ratingGroup", "collectionsGroup",
                                               "tagsGroup",  "slideTextGroup", "rebuildGroup"};
    std::vector<std::string> found;
    namesInOrder(view, sections, found);
    EXPECT_EQ(found, sections);

    std::vector<std::string> rows;
    namesInOrder(view,
                 {"titleField", "titleReadingField", "fileNameField", "authorField", "formatRow", "pagesRow",
                  "fileSizeRow", "downloadBookButton", "ratingPicker", "reviewField", "collectionSwitch0",
                  "collectionSwitch1", "newCollection", "bookTags", "slideTextPicker", "rebuildMenu"},
                 rows);
    EXPECT_EQ(rows.size(), 16u);
    EXPECT_TRUE(ui::testing::findByName(view, "coverFlag")->get_visible());
    EXPECT_TRUE(ui::testing::findByName(view, "coverFinishedMark")->get_visible());
    EXPECT_FALSE(ui::testing::findByName(view, "collectionHint")->get_visible());

    // Once the cover has loaded, the render.
    runUntil([] { return shell::coverLoadsRunning() == 0; });
    ui::testing::runFor(100ms);
    if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) {
        fs::create_directories(folder);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(folder) / "book-details.png"));
        // Every section at once, in a window tall enough not to scroll.
        window_->set_default_size(BookDetailsView::width, 1800);
        ui::testing::runFor(200ms);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(folder) / "book-details-all.png"));
    } else {
        const fs::path png = folder_.path() / "book-details.png";
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, png));
        EXPECT_GT(fs::file_size(png), 0u);
    }
}

TEST_F(BookDetailsWindowTest, TheBusyFlagDisablesThePickerAndTheMenu) {
    library_store::LibraryStore& store = deckStore();
    BookDetailsView& view = show(store);
    Gtk::Widget* picker = ui::testing::findByName(view, "slideTextPicker");
    Gtk::Widget* menu = ui::testing::findByName(view, "rebuildMenu");
    Gtk::Widget* spinner = ui::testing::findByName(view, "rebuildSpinner");
    ASSERT_TRUE(picker && menu && spinner);
    EXPECT_TRUE(picker->get_sensitive());
    EXPECT_FALSE(spinner->get_visible());

    g_signal_emit_by_name(ui::testing::findByName(view, "rebuildCover")->gobj(), "clicked");
    EXPECT_TRUE(view.model()->rebuilding().get());
    EXPECT_FALSE(picker->get_sensitive());
    EXPECT_FALSE(menu->get_sensitive());
    EXPECT_TRUE(spinner->get_visible());
    EXPECT_TRUE(runUntil([&] { return !view.model()->rebuilding().get(); }));
    EXPECT_TRUE(picker->get_sensitive());
    EXPECT_TRUE(menu->get_sensitive());
    EXPECT_FALSE(spinner->get_visible());
}

TEST_F(BookDetailsWindowTest, SaveFollowsTheTitleAndCloses) {
    library_store::LibraryStore& store = deckStore();
    BookDetailsView& view = show(store);
    auto* save = dynamic_cast<Gtk::Button*>(ui::testing::findByName(view, "save"));
    Gtk::Widget* title = ui::testing::findByName(view, "titleField");
    ASSERT_TRUE(save && title);
    gtk_editable_set_text(GTK_EDITABLE(title->gobj()), "  \n");
    EXPECT_FALSE(save->get_sensitive());
    gtk_editable_set_text(GTK_EDITABLE(title->gobj()), " Annual Review ");
    EXPECT_TRUE(save->get_sensitive());
    g_signal_emit_by_name(save->gobj(), "clicked");
    EXPECT_TRUE(runUntil([&] { return dismissed_ == 1; }));
    EXPECT_EQ(store.catalog().books[0].title, "Annual Review");
}

}  // namespace
}  // namespace quillary::library_views::book_details_window_test
