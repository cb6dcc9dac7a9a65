// The collection editor and its condition rows under the virtual display: the sections that
// follow the filling, rows added and removed, the sheet's height, the heading wide and narrow,
// the preview's expander, and what confirming and cancelling hand on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/collection_details_view.h"
#include "app/library_views/condition_editor_view.h"
#include "core/catalog/catalog.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views::collection_views_window_test {
namespace {

namespace fs = std::filesystem;
using library_store::testing::bookUUID;
using library_store::testing::makeBook;
using Condition = catalog::CollectionCondition;

// Puts the real editor into a GTK window and checks that its widgets and its model stay in step. A
// test opens the editor through the fixture, finds parts by widget name, clicks or types, and then
// reads labels, visibility and the model's draft. Most effects arrive within the signal and are
// checked at once; mapping, layout and a row's own removal need the main loop to run first. The
// fixture owns the window and records what the editor saves and how often it is dismissed. If an
// environment variable names a folder, some tests also render the window to pictures there.
std::optional<fs::path> screenshotsFolder() {
    if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) return fs::path(folder);
    return std::nullopt;
}

// Odd numbers are Odes and even ones Letters, 17 of each. Pages run from 90 for book 1 to 420 for
// book 34 in steps of 10. The preview counts in the tests are worked out from these two patterns,
// so a change here changes them all.
catalog::Catalog collectionViewsLibrary() {
    catalog::Catalog library;
    for (int n = 1; n <= 34; ++n) {
        catalog::Book book = makeBook(n);
        book.title = (n % 2 ? "Odes " : "Letters ") + std::to_string(n);
        book.pageCount = 80 + n * 10;
        library.books.push_back(book);
    }
    // One tag is enough to make the first condition of a new rule a tag condition instead of a
    // title condition.
    library.tags = {catalog::BookTag::make(bookUUID(900), "Poetry", catalog::IconColor(0.8, 0.2, 0.1))};
    catalog::Shelf other;
    // The id differs from the 500 used for the edited collection, so the library holds another
    // collection that a condition could name.
    other.id = bookUUID(600);
    other.title = "Favourites";
    other.icon = catalog::CollectionIcon::heart;
    library.shelves = {other};
    return library;
}

// The model's callbacks write into this fixture. TearDown deletes the window, and the editor with
// it, while the members are still alive.
class CollectionViewsWindowTest : public ::testing::Test {
protected:
    // GTK needs a display before the first widget is made, so this comes ahead of everything a
    // test builds.
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        // A test that fails before it opens the editor leaves no window, hence the check.
        if (window_) {
            window_->hide();
            delete window_;
            window_ = nullptr;
        }
        // Work still queued in the main loop gets a short time to finish here, so it does not run
        // into the next test.
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    CollectionDetailsView& show(catalog::Shelf shelf, bool isNew = false) {
        auto model = std::make_shared<CollectionDetailsModel>(
            std::move(shelf), isNew, collectionViewsLibrary(), [this](const catalog::Shelf& s) { saved.push_back(s); },
            [this] { ++dismissed; }, clock_, *catalog::Calendar::inTimeZone("UTC"));
        // A managed widget belongs to its parent, so the window's deletion also ends the editor,
        // and the returned reference is good only as long as that window holds it.
        auto* view = Gtk::make_managed<CollectionDetailsView>(model);
        window_ = new Gtk::Window();
        window_->set_child(*view);
        window_->present();
        // Presenting only asks for the window; mapping and the first layout happen as the main
        // loop runs. Without this wait a test would read a width of 0.
        EXPECT_TRUE(ui::testing::runUntil([&] { return view->get_mapped() && view->get_width() > 0; }));
        return *view;
    }
    // Reads the size asked for and not the one allocated, so a new height can be checked right
    // after a click, before the window has been laid out again.
    int windowHeight() const {
        int width = 0, height = 0;
        window_->get_default_size(width, height);
        return height;
    }
    // A missing name and a widget of another type both end in the exception, which carries the
    // name. The test then fails with a readable message instead of following a null pointer.
    template <class W>
    W& part(Gtk::Widget& root, const char* name) {
        auto* found = dynamic_cast<W*>(ui::testing::findByName(root, name));
        if (!found) throw std::logic_error(std::string("no ") + name);
        return *found;
    }
    // The handlers run before this returns. Emitting the signal directly also skips the pointer
    // and the sensitivity check, so even a disabled button's handler is called.
    static void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

    // Mode and match are fixed to add matching and all: a book must meet every condition given,
    // and the exclusions can show, since they need this filling.
    static catalog::Shelf ruleShelf(std::vector<Condition> conditions) {
        catalog::Shelf shelf;
        shelf.id = bookUUID(500);
        shelf.title = "Long Poems";
        shelf.icon = catalog::CollectionIcon::books;
        shelf.iconColor = catalog::IconColor(0.2, 0.4, 0.8);
        shelf.rule = catalog::CollectionRule{catalog::CollectionRuleMode::addMatching,
                                             catalog::CollectionRuleMatch::all, std::move(conditions)};
        return shelf;
    }

    FixedClock clock_{Date(800'000'000.0)};
    // Held as a plain pointer because one test exchanges the window; whichever is stored here at
    // the end is the one TearDown deletes.
    Gtk::Window* window_ = nullptr;
    std::vector<catalog::Shelf> saved;
    int dismissed = 0;
};

TEST_F(CollectionViewsWindowTest, TheFormFollowsTheFillingAndTheRows) {
    catalog::Shelf hand;
    hand.id = bookUUID(500);
    hand.title = "Summer Reading";
    CollectionDetailsView& view = show(hand);
    EXPECT_EQ(windowHeight(), 520);
    EXPECT_FALSE(part<Gtk::Widget>(view, "conditions").get_visible());
    if (const auto folder = screenshotsFolder()) {
        fs::create_directories(*folder);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, *folder / "collection-editor-by-hand.png"));
    }
    auto& addMatching = part<Gtk::CheckButton>(view, "fillingAddMatching");
    // Activating the button runs its handler at once, so the height and the sections below are
    // checked without running the main loop.
    addMatching.set_active(true);
    EXPECT_EQ(windowHeight(), 720);
    EXPECT_TRUE(part<Gtk::Widget>(view, "conditions").get_visible());
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.rows()[0]->model()->condition().field, Condition::Field::tag) << "the library has a tag";
    // The picker's parent is what gets shown or hidden, so visibility is read there; the picker's
    // own flag would not tell.
    EXPECT_FALSE(part<Gtk::Widget>(view, "match").get_parent()->get_visible());
    click(part<Gtk::Button>(view, "addCondition"));
    ASSERT_EQ(view.rows().size(), 2u);
    EXPECT_TRUE(part<Gtk::Widget>(view, "match").get_parent()->get_visible());
    // Removing a row waits for its handler to end; then the rows are made again.
    click(part<Gtk::Button>(*view.rows()[0], "removeCondition"));
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.rows().size() == 1; }));
    // The row is looked up again because the first one went away when the rows were made anew.
    click(part<Gtk::Button>(*view.rows()[0], "removeCondition"));
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.rows().empty(); }));
    auto& footer = part<Gtk::Label>(view, "conditionsFooter");
    EXPECT_TRUE(footer.get_visible());
    EXPECT_EQ(footer.get_text(), "Add a condition to choose books.");
    // Back to filling by hand with an empty rule in the draft: the section goes and the window
    // returns to 520.
    part<Gtk::CheckButton>(view, "fillingByHand").set_active(true);
    EXPECT_EQ(windowHeight(), 520);
    EXPECT_FALSE(part<Gtk::Widget>(view, "conditions").get_visible());
    // Blanks keep the button disabled; a saved name is trimmed.
    auto& name = part<Gtk::Entry>(view, "collectionName");
    auto& confirm = part<Gtk::Button>(view, "confirm");
    name.set_text("  \n ");
    EXPECT_FALSE(confirm.get_sensitive());
    name.set_text("  Odes ");
    EXPECT_TRUE(confirm.get_sensitive());
    click(confirm);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].title, "Odes");
    // The rule set aside by the last change of filling stays in the editor and is not saved with
    // the collection.
    EXPECT_FALSE(saved[0].rule);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(CollectionViewsWindowTest, ConditionRowsWriteThroughAndThePreviewFollows) {
    catalog::Shelf shelf = ruleShelf({Condition::make(Condition::Field::title, {.text = "odes"}, clock_)});
    CollectionDetailsView& view = show(shelf);
    auto& preview = part<Gtk::Expander>(view, "matchPreview");
    // The 17 odd-numbered books have "Odes" in the title; the condition's lower-case text finds
    // them all the same.
    EXPECT_EQ(preview.get_label(), "17 books match now");
    // A rule of two conditions, the preview opened: the screenshot of the rule editor.
    click(part<Gtk::Button>(view, "addCondition"));
    ASSERT_EQ(view.rows().size(), 2u);
    // These writes go to the row's model, behind the widgets' back, so the refresh that follows is
    // needed to bring the row's own editor in line.
    view.rows()[1]->model()->chooseField(Condition::Field::pages);
    view.rows()[1]->model()->setPages(150);
    view.rows()[1]->refresh();
    preview.set_expanded(true);
    // Book n has 80 + 10n pages, so 150 is reached from n = 7, and the odd numbers from 7 to 33
    // are 14.
    EXPECT_EQ(preview.get_label(), "14 books match now");  // odes with 150 pages or more: 7, 9, … 33
    if (const auto folder = screenshotsFolder()) {
        fs::create_directories(*folder);
        ui::testing::runFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, *folder / "collection-editor-two-conditions.png"));
    }
    // Removing through the model updates the rows before the call returns, while a row's own
    // button has to wait until its handler has ended. No main loop is run here for that reason.
    view.model()->removeCondition(view.rows()[1]->model()->condition().id);
    ASSERT_EQ(view.rows().size(), 1u);
    ASSERT_EQ(view.rows().size(), 1u);
    // Looked up only after the removal, since an entry found earlier could belong to a row that
    // has been replaced.
    auto& text = part<Gtk::Entry>(*view.rows()[0], "conditionText");
    text.set_text("letters");
    EXPECT_EQ(preview.get_label(), "17 books match now");
    text.set_text("letters 2");
    EXPECT_EQ(preview.get_label(), "6 books match now");  // 2, 20, 22, 24, 26, 28
    text.set_text("nothing like it");
    EXPECT_EQ(preview.get_label(), "0 books match now");
    // With no match there is nothing to unfold, so the expander is disabled although it was opened
    // earlier.
    EXPECT_FALSE(preview.get_sensitive());
    // The field picker: pages, its editor and a clamped write.
    view.rows()[0]->model()->chooseField(Condition::Field::pages);
    view.rows()[0]->refresh();
    // This entry exists for a pages condition, so it is looked up after the field has changed and
    // the row has been refreshed.
    auto& pages = part<Gtk::Entry>(*view.rows()[0], "conditionPages");
    pages.set_text("-5");
    // The entry holds -5 but the rule gets 0, the lowest page count allowed. At least 0 pages is
    // true of every book, hence the 34 below.
    EXPECT_EQ(view.model()->shelf().rule->conditions[0].number, 0);
    EXPECT_EQ(preview.get_label(), "34 books match now");
    click(part<Gtk::Button>(view, "cancel"));
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(CollectionViewsWindowTest, TheProgressStepperAndTheExclusions) {
    catalog::Shelf shelf = ruleShelf({Condition::make(Condition::Field::progress, {.number = 40}, clock_)});
    shelf.excludedBookIDs = {bookUUID(1), bookUUID(3)};
    CollectionDetailsView& view = show(shelf);
    ASSERT_EQ(view.rows().size(), 1u);
    // This reference and the button's are used across all the clicks, so a change of the number
    // must update the row in place and not make the rows again.
    ConditionEditorView& row = *view.rows()[0];
    EXPECT_EQ(part<Gtk::Label>(row, "progressLabel").get_text(), "40%");
    auto& more = part<Gtk::Button>(row, "progressMore");
    // From 40 to 100 is 60 points, which 14 clicks cover only if each adds 5 or more. Clicks
    // beyond the top must leave the number at 100, and they do reach the handler even once the
    // button is disabled.
    for (int i = 0; i < 14; ++i) click(more);
    EXPECT_EQ(view.model()->shelf().rule->conditions[0].number, 100);
    EXPECT_FALSE(more.get_sensitive());
    EXPECT_EQ(part<Gtk::Label>(row, "progressLabel").get_text(), "100%");
    EXPECT_TRUE(part<Gtk::Widget>(view, "exclusions").get_visible());
    EXPECT_EQ(part<Gtk::Label>(view, "exclusionsFooter").get_text(),
              "2 books you removed from this collection are not added again, even when they match.");
    // Clearing the exclusions hides the whole section, as it shows only while there are removed
    // books to speak of.
    click(part<Gtk::Button>(view, "allowRemovedBooks"));
    EXPECT_FALSE(part<Gtk::Widget>(view, "exclusions").get_visible());
    click(part<Gtk::Button>(view, "cancel"));
    EXPECT_TRUE(saved.empty());
}

// The editor with three conditions, wide and then narrow: the heading moves the operator under
// the field when the line does not fit.
TEST_F(CollectionViewsWindowTest, ThreeConditionsWideAndNarrow) {
    catalog::Shelf shelf = ruleShelf({
        Condition::make(Condition::Field::title, {.op = Condition::Operator::doesNotContain, .text = "letters"},
                        clock_),
        Condition::make(Condition::Field::lastOpened, {.op = Condition::Operator::notInLast, .number = 30}, clock_),
        Condition::make(Condition::Field::progress, {.number = 40}, clock_),
    });
    CollectionDetailsView& view = show(shelf);
    // Set to the model's own width so that the wide layout is tested at the size the sheet is
    // designed for.
    window_->set_default_size(CollectionDetailsModel::width, CollectionDetailsModel::heightWithRule);
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.get_width() >= CollectionDetailsModel::width; }));
    // Reaching the width is not the end of the layout, so the headings get a little more time to
    // settle before they are read.
    ui::testing::runFor(std::chrono::milliseconds(50));
    ASSERT_EQ(view.rows().size(), 3u);
    for (ConditionEditorView* row : view.rows()) EXPECT_TRUE(row->heading().isWide());
    EXPECT_TRUE(part<Gtk::Widget>(view, "match").get_parent()->get_visible());
    if (const auto folder = screenshotsFolder()) {
        fs::create_directories(*folder);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, *folder / "collection-editor-three-conditions-wide.png"));
    }
    // Narrow: the same editor in a window narrower than the rows' heading lines.
    view.set_size_request(-1, -1);
    // The window holds the managed editor's reference, and taking the editor out would destroy it.
    // This extra one keeps it alive between the two windows.
    view.reference();
    window_->hide();
    window_->unset_child();
    delete window_;
    // Stored in the same member, so TearDown deletes this window and not the one already gone.
    window_ = new Gtk::Window();
    window_->set_default_size(300, CollectionDetailsModel::heightWithRule);
    window_->set_child(view);
    // Given back only now that the new window holds a reference of its own; any earlier and the
    // editor would be lost.
    view.unreference();
    window_->present();
    ASSERT_TRUE(ui::testing::runUntil([&] {
        // The window asks for 300 but may be given more if its content needs it, so the wait
        // allows anything under 400 and also requires the first heading to have folded.
        return view.get_mapped() && view.get_width() < 400 && !view.rows()[0]->heading().isWide();
    })) << "width "
        << view.get_width();
    for (ConditionEditorView* row : view.rows()) EXPECT_FALSE(row->heading().isWide());
    if (const auto folder = screenshotsFolder()) {
        // The folder was made for the wide picture above, under the same condition, so it is not
        // created again.
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, *folder / "collection-editor-three-conditions-narrow.png"));
    }
    // Checked last, so it also covers moving the editor from one window to the other.
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::library_views::collection_views_window_test
