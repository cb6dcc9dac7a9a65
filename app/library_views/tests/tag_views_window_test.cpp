// The tag manager, the tag editor and the book tags section under the virtual display, on the real
// store; and the colour button's colours as IconColors.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtkmm/button.h>
#include <gtkmm/colorbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/book_tags_section.h"
#include "app/library_views/icon_color.h"
#include "app/library_views/tag_edit_view.h"
#include "app/library_views/tag_manager_view.h"
#include "core/catalog/catalog.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views::tag_views_window_test {
namespace {

namespace fs = std::filesystem;
using library_store::testing::bookUUID;
using library_store::testing::makeBook;

// Puts the tag views into windows on the test display and drives them by emitting signals and
// setting widgets that are found by name. Each window test fills a store through threeTagStore,
// hands one managed view to show, and then waits with runUntil wherever a row, sheet or alert
// needs turns of the main loop to appear or go. Results are checked on both sides, in the widgets
// and in the store or model behind them. Pictures are written only when the environment names a
// folder. The colour conversion is tested on its own, without a window.
std::optional<fs::path> screenshotsFolder() {
    if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) return fs::path(folder);
    return std::nullopt;
}

TEST(IconColorFromColor, ClampsAndZeroesWhatIsNotFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        GdkRGBA picked;
        catalog::IconColor expected;
    };
    // Finite values are clamped, so -0.5 gives 0 and 1.5 gives 1. Positive infinity gives 0 and
    // not 1, so whether a value is finite has to be decided before clamping.
    const std::vector<Case> cases = {
        {{0.25f, 0.5f, 0.75f, 1}, catalog::IconColor(0.25, 0.5, 0.75)},
        {{0.25f, 0.5f, 0.75f, 0.1f}, catalog::IconColor(0.25, 0.5, 0.75)},  // alpha dropped
        {{-0.5f, 1.5f, 1, 1}, catalog::IconColor(0, 1, 1)},
        {{nan, inf, -inf, 1}, catalog::IconColor(0, 0, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(iconColorFromColor(c.picked), c.expected);
}

// The shown top-level window named `name`, or null.
using ui::testing::shownWindowNamed;

// Holds one window per test: show stores it in window_ and TearDown deletes it, so a test calls
// show once.
class TagViewsWindowTest : public library_store::testing::StoreFixture {
protected:
    // The display has to be ready before a test makes its first widget.
    void SetUp() override { ui::testing::useDisplay(); }
    // The order matters: the views were built on the store, so the window goes first and takes its
    // managed child with it. The loop then runs briefly to let pending window work finish, and
    // only after that does the base class tear down.
    void TearDown() override {
        if (window_) {
            window_->hide();
            delete window_;
            window_ = nullptr;
        }
        ui::testing::runFor(std::chrono::milliseconds(20));
        StoreFixture::TearDown();
    }

    // The stored order differs from the sorted one, which is Essays, Poetry, To Read; row
    // positions and switch numbers in the tests follow the sorted order. Poetry is on all three
    // books, the other two tags on one each. Without tags the three books remain.
    library_store::LibraryStore& threeTagStore(bool withTags = true) {
        catalog::Catalog library;
        library.books = {makeBook(1), makeBook(2), makeBook(3)};
        if (withTags) {
            library.tags = {catalog::BookTag::make(bookUUID(900), "Poetry", catalog::IconColor(0.85, 0.2, 0.15)),
                            catalog::BookTag::make(bookUUID(901), "Essays", catalog::IconColor(0.1, 0.45, 0.9)),
                            catalog::BookTag::make(bookUUID(902), "To Read")};
            library.books[0].tagIDs = {bookUUID(900), bookUUID(901)};
            library.books[1].tagIDs = {bookUUID(900)};
            library.books[2].tagIDs = {bookUUID(900), bookUUID(902)};
        }
        return readyStore(library);
    }

    // The child should be managed, so that deleting the window frees it. The wait ends once the
    // child is mapped and has a width, because sizes read before that would be zero. The check is
    // an EXPECT because the fatal ASSERT forms cannot be used in a function that returns a value.
    Gtk::Window& show(Gtk::Widget& child, int width, int height) {
        window_ = new Gtk::Window();
        window_->set_default_size(width, height);
        window_->set_child(child);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return child.get_mapped() && child.get_width() > 0; }));
        return *window_;
    }

    // Throws where a null would otherwise be dereferenced, and the test framework reports the
    // exception as a failure. Casting a null pointer gives null again, so the one check covers
    // both a missing widget and one of another type.
    template <class T>
    T& find(Gtk::Widget& root, const char* name) {
        Gtk::Widget* found = ui::testing::findByName(root, name);
        auto* typed = dynamic_cast<T*>(found);
        if (!typed) throw std::runtime_error(std::string("no ") + name);
        return *typed;
    }

    // Emits the signal directly, which does not ask whether the button is sensitive. A disabled
    // button would still run its handler, so tests check get_sensitive separately.
    void click(Gtk::Widget& root, const char* name) {
        g_signal_emit_by_name(find<Gtk::Button>(root, name).gobj(), "clicked");
    }

    // Null until show is called, and null again after TearDown.
    Gtk::Window* window_ = nullptr;
};

TEST_F(TagViewsWindowTest, TheManagerListsItsRowsAndCreatesATagInItsEditor) {
    auto& store = threeTagStore();
    int dismissed = 0;
    auto* manager = Gtk::make_managed<TagManagerView>(store, [&] { ++dismissed; });
    Gtk::Window& window = show(*manager, 480, 480);
    EXPECT_GE(manager->get_width(), TagManagerView::minimumWidth);
    EXPECT_GE(manager->get_height(), TagManagerView::minimumHeight);
    // The list's model has its items at once, but the row widgets are built later by the list
    // view, hence the wait before the first row is looked up.
    ASSERT_EQ(g_list_model_get_n_items(G_LIST_MODEL(manager->list().get_model()->gobj())), 3u);
    ASSERT_TRUE(ui::testing::runUntil([&] { return ui::testing::findByName(window, "tagRow") != nullptr; }));
    // The first row is the first of sortedTags: Essays, on one book.
    Gtk::Widget& firstRow = *ui::testing::findByName(window, "tagRow");
    EXPECT_EQ(std::string(find<Gtk::Label>(firstRow, "tagCount").get_text()), "1 book");
    if (auto folder = screenshotsFolder()) {
        fs::create_directories(*folder);
        EXPECT_TRUE(ui::testing::renderToPNG(window, *folder / "tag-manager-three-tags.png"));
    }

    click(*manager, "newTag");
    ASSERT_TRUE(ui::testing::runUntil([] { return shownWindowNamed("sheet") != nullptr; }));
    // The sheet is a top-level window of its own, so its widgets are searched from here and not
    // from the manager's window.
    Gtk::Window& sheet = *shownWindowNamed("sheet");
    auto& editor = find<TagEditView>(sheet, "tagEditor");
    // The editor's size is compared exactly below, so it must have been allocated first.
    ASSERT_TRUE(ui::testing::runUntil([&] { return editor.get_mapped() && editor.get_width() > 0; }));
    EXPECT_EQ(editor.get_width(), TagEditView::width);
    EXPECT_EQ(editor.get_height(), TagEditView::height);
    auto& confirm = find<Gtk::Button>(sheet, "confirm");
    EXPECT_EQ(std::string(confirm.get_label()), "Create");
    EXPECT_FALSE(confirm.get_sensitive()) << "an empty name";
    EXPECT_FALSE(find<Gtk::Button>(sheet, "noColor").get_sensitive());
    EXPECT_FALSE(find<Gtk::ColorButton>(sheet, "tagColor").get_use_alpha());
    auto& name = find<Gtk::Entry>(sheet, "tagName");
    // Setting the text emits the entry's change signal, so the button and footer can be checked
    // without running the loop. The lower-case name still matches the stored Poetry.
    name.set_text("poetry");
    EXPECT_FALSE(confirm.get_sensitive()) << "Poetry exists";
    auto& footer = find<Gtk::Label>(sheet, "tagFooter");
    EXPECT_EQ(std::string(footer.get_text()), "Another tag already has this name.");
    EXPECT_TRUE(footer.has_css_class("error"));
    // The spaces at the ends are dropped on the way to the store, which is why "Novels" is looked
    // up without them later.
    name.set_text("  Novels ");
    EXPECT_TRUE(confirm.get_sensitive());
    EXPECT_FALSE(footer.has_css_class("error"));
    if (auto folder = screenshotsFolder()) {
        // Gives the sheet time to draw its new state before the picture is taken.
        ui::testing::runFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(ui::testing::renderToPNG(sheet, *folder / "tag-editor-new.png"));
    }
    // The sheet closes after this, so confirm, name, footer and sheet are not used again.
    g_signal_emit_by_name(confirm.gobj(), "clicked");
    EXPECT_TRUE(ui::testing::runUntil([] { return shownWindowNamed("sheet") == nullptr; })) << "closes after Create";
    ASSERT_TRUE(store.catalog().tagNamed("Novels"));
    EXPECT_EQ(g_list_model_get_n_items(G_LIST_MODEL(manager->list().get_model()->gobj())), 4u);
    // Closing must also empty the model's editing value, not just hide the window.
    EXPECT_FALSE(manager->model()->editing.get());

    click(*manager, "done");
    EXPECT_EQ(dismissed, 1);
    // Read last, so that problems logged while the sheet closes count too.
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(TagViewsWindowTest, ARowOpensTheEditorAndItsMenuAsksBeforeDeleting) {
    auto& store = threeTagStore();
    auto* manager = Gtk::make_managed<TagManagerView>(store, [] {});
    Gtk::Window& window = show(*manager, 480, 480);
    ASSERT_TRUE(ui::testing::runUntil([&] { return ui::testing::findByName(window, "tagRow") != nullptr; }));

    // Pressing a row (the list's activation) edits it.
    g_signal_emit_by_name(manager->list().gobj(), "activate", 1u);  // Poetry
    // Position 1 in the sorted rows Essays, Poetry, To Read is Poetry, whose id is 900.
    ASSERT_TRUE(manager->model()->editing.get());
    EXPECT_EQ(manager->model()->editing.get()->tag.id, bookUUID(900));
    ASSERT_TRUE(ui::testing::runUntil([] { return shownWindowNamed("sheet") != nullptr; }));
    Gtk::Window& sheet = *shownWindowNamed("sheet");
    EXPECT_EQ(std::string(find<Gtk::Button>(sheet, "confirm").get_label()), "Save");
    EXPECT_TRUE(find<Gtk::Button>(sheet, "noColor").get_sensitive());
    if (auto folder = screenshotsFolder()) {
        fs::create_directories(*folder);
        ui::testing::runFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(ui::testing::renderToPNG(sheet, *folder / "tag-editor-edit.png"));
    }
    // This clears the colour of the draft alone; the stored tag loses it when "Save" is pressed.
    click(sheet, "noColor");
    click(sheet, "confirm");
    EXPECT_TRUE(ui::testing::runUntil([] { return shownWindowNamed("sheet") == nullptr; }));
    EXPECT_FALSE(store.catalog().tagNamed("Poetry")->color);

    // The row's "Delete Tag" asks first; the alert's answer deletes.
    Gtk::Widget& row = *ui::testing::findByName(window, "tagRow");  // Essays
    // The action is looked up from the given widget upwards, so it is activated on the row itself.
    // A changed colour does not affect the sorting, so the first row is still Essays.
    gtk_widget_activate_action(row.gobj(), "row.delete", nullptr);
    ASSERT_TRUE(manager->model()->removing.get());
    ASSERT_TRUE(ui::testing::runUntil([] { return shownWindowNamed("alert") != nullptr; }));
    auto* alert = ADW_MESSAGE_DIALOG(shownWindowNamed("alert")->gobj());
    EXPECT_STREQ(adw_message_dialog_get_heading(alert), "Delete Tag?");
    // Answers the dialog by response id, without a pointer. This id is the deleting one: Essays is
    // gone afterwards while the three books remain.
    adw_message_dialog_response(alert, "response0");
    EXPECT_TRUE(ui::testing::runUntil([] { return shownWindowNamed("alert") == nullptr; }));
    EXPECT_FALSE(store.catalog().tagNamed("Essays"));
    EXPECT_EQ(store.catalog().books.size(), 3u);
    // Three rows less Essays leaves two; the wait allows the list to catch up with the store.
    EXPECT_TRUE(ui::testing::runUntil(
        [&] { return g_list_model_get_n_items(G_LIST_MODEL(manager->list().get_model()->gobj())) == 2u; }));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(TagViewsWindowTest, NoTagsGivesWayToTheList) {
    auto& store = threeTagStore(false);
    auto* manager = Gtk::make_managed<TagManagerView>(store, [] {});
    Gtk::Window& window = show(*manager, 480, 480);
    // The pointer is read again after the first tag exists, so the test relies on the page staying
    // alive in the view while it is hidden.
    Gtk::Widget* empty = ui::testing::findByName(window, "noTags");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->get_mapped());
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(empty->gobj())), "No Tags");
    if (auto folder = screenshotsFolder()) {
        fs::create_directories(*folder);
        EXPECT_TRUE(ui::testing::renderToPNG(window, *folder / "tag-manager-no-tags.png"));
    }
    onMain([&] { (void)store.addTag("First"); });
    EXPECT_TRUE(ui::testing::runUntil([&] { return !empty->get_mapped() && manager->list().get_mapped(); }));
}

TEST_F(TagViewsWindowTest, TheSectionSwitchesTheCopyAddsTagsAndOpensTheManager) {
    auto& store = threeTagStore();
    // The section edits this copy and not the store, so a switch must change the copy's tagIDs and
    // leave the stored book as it was.
    Property<catalog::Book> copy(store.catalog().books[1]);  // Poetry only
    auto model = std::make_shared<BookTagsSectionModel>(store, copy);
    auto* section = Gtk::make_managed<BookTagsSection>(model);
    Gtk::Window& window = show(*section, 420, 360);
    // sortedTags: Essays, Poetry, To Read.
    EXPECT_FALSE(find<Gtk::Switch>(window, "tagSwitch0").get_active());
    EXPECT_TRUE(find<Gtk::Switch>(window, "tagSwitch1").get_active());
    // Switch 0 is Essays, id 901. Setting it from code notifies its handlers as a press would.
    find<Gtk::Switch>(window, "tagSwitch0").set_active(true);
    EXPECT_TRUE(copy.get().tagIDs.contains(bookUUID(901)));
    EXPECT_FALSE(store.catalog().books[1].tagIDs.contains(bookUUID(901)));

    auto& field = find<Gtk::Entry>(window, "newTag");
    // Differs from the stored "To Read" only in case, so entering it must add the existing id 902
    // to the copy and turn on switch 2, with no fourth tag.
    field.set_text("to read");
    g_signal_emit_by_name(field.gobj(), "activate");
    EXPECT_EQ(std::string(field.get_text()), "");
    EXPECT_EQ(store.catalog().tags.size(), 3u) << "matched, not created";
    EXPECT_TRUE(copy.get().tagIDs.contains(bookUUID(902)));
    EXPECT_TRUE(find<Gtk::Switch>(window, "tagSwitch2").get_active());
    if (auto folder = screenshotsFolder()) {
        fs::create_directories(*folder);
        EXPECT_TRUE(ui::testing::renderToPNG(window, *folder / "book-tags-section.png"));
    }

    // The manager opens in a sheet of its own here, and its "done" has to close that sheet and
    // empty the section model's managing value.
    click(window, "manageTags");
    ASSERT_TRUE(ui::testing::runUntil([] { return shownWindowNamed("sheet") != nullptr; }));
    Gtk::Window& sheet = *shownWindowNamed("sheet");
    EXPECT_TRUE(ui::testing::findByName(sheet, "tagManager"));
    click(sheet, "done");
    EXPECT_TRUE(ui::testing::runUntil([] { return shownWindowNamed("sheet") == nullptr; }));
    EXPECT_FALSE(model->managing.get());
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::library_views::tag_views_window_test
