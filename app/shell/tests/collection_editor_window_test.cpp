// The collection editor in the shell, its slot filled as the application entry fills it: what
// it saves reaches the real store through LibraryView::saveCollection, and in the running
// application "New Collection" and "Edit Collection" open it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/library_views/collection_details_view.h"
#include "app/library_views/model/collection_details_model.h"
#include "app/shell/library_view.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/widgets/collection_label.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::collection_editor_window_test {
namespace {

namespace fs = std::filesystem;
using testing::shellTestBook;
using testing::shellTestID;
using testing::shellTestShelf;

class CollectionEditorShellTest : public testing::ShellStoreFixture {};

// Only-matching → add-matching through the editor and the shell: the books it matched become
// stored members, and stay when they stop matching.
TEST_F(CollectionEditorShellTest, OnlyMatchingTurnedAddMatchingKeepsTheBooksItMatched) {
    catalog::Catalog library;
    library.books = {shellTestBook(1, "Odes"), shellTestBook(2, "Odes Again"), shellTestBook(3, "Letters")};
    catalog::Shelf odes = shellTestShelf(1, "Odes");
    odes.rule =
        catalog::CollectionRule{catalog::CollectionRuleMode::onlyMatching,
                                catalog::CollectionRuleMatch::all,
                                {catalog::CollectionCondition::make(
                                    catalog::CollectionCondition::Field::title,
                                    {.op = catalog::CollectionCondition::Operator::beginsWith, .text = "odes"})}};
    library.shelves = {odes};
    auto& store = loadedStore(library);
    LibraryDefaults settings{defaults_};
    LibraryView view(store, settings, main_);
    view.editCollection(store.catalog().shelves[0]);
    ASSERT_TRUE(view.collectionEdit.get());
    const CollectionEdit edit = *view.collectionEdit.get();
    int dismissed = 0;
    library_views::CollectionDetailsModel editor(
        edit.shelf, edit.isNew, store.catalog(),
        [&](const catalog::Shelf& edited) { view.saveCollection(edited, edit); }, [&] { ++dismissed; }, clock_,
        *catalog::Calendar::inTimeZone("UTC"));
    EXPECT_EQ(editor.matchPreview().count, 2);
    editor.setFilling(library_views::CollectionFilling::addMatching);
    editor.confirm();
    EXPECT_EQ(dismissed, 1);
    main_.runReady();
    const catalog::Catalog stored = store.catalog();
    ASSERT_EQ(stored.shelves.size(), 1u);
    EXPECT_TRUE(stored.shelves[0].addsMatching());
    const UUID id = stored.shelves[0].id;
    std::set<UUID> members;
    for (const catalog::Book& book : stored.books)
        if (book.shelfIDs.count(id)) members.insert(book.id);
    EXPECT_EQ(members, (std::set<UUID>{shellTestID(1), shellTestID(2)}));
    EXPECT_EQ(loadLibrary().shelves[0].rule->mode, catalog::CollectionRuleMode::addMatching) << "saved to the file";
}

Gtk::Window* shownSheet() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (window->get_name() == "sheet" && window->get_visible()) return window;
    return nullptr;
}

void clickNamed(Gtk::Widget& root, const char* name) {
    auto* button = dynamic_cast<Gtk::Button*>(ui::testing::findByName(root, name));
    EXPECT_TRUE(button) << name;
    if (button) g_signal_emit_by_name(button->gobj(), "clicked");
}

bool containsCollectionLabel(Gtk::Widget& root) {
    if (dynamic_cast<library_views::CollectionLabel*>(&root)) return true;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (containsCollectionLabel(*child)) return true;
    return false;
}

// Selects the sidebar's first collection row; false while there is none.
bool selectCollectionRow(Gtk::Window& window) {
    auto* list = dynamic_cast<Gtk::ListBox*>(ui::testing::findByName(window, "sidebar-list"));
    if (!list) return false;
    for (Gtk::Widget* child = list->get_first_child(); child; child = child->get_next_sibling()) {
        auto* row = dynamic_cast<Gtk::ListBoxRow*>(child);
        if (row && row->get_selectable() && containsCollectionLabel(*row)) {
            list->select_row(*row);
            return true;
        }
    }
    return false;
}

TEST(CollectionEditorWindowTest, NewAndEditCollectionOpenTheEditor) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-collection-editor-window");
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    const fs::path root = folder.path() / "data" / "Quillary";
    {
        catalog::Catalog library;
        library.books = {shellTestBook(1, "Odes"), shellTestBook(2, "Letters")};
        catalog::Shelf poems = shellTestShelf(1, "Poems");
        library.shelves = {poems};
        library.books[0].shelfIDs.insert(poems.id);
        library.normalizeArrangements();
        catalog::CatalogDatabase(root).save(library);
    }
    ShellSlots& slots = shellSlots();
    // As app/shell/main.cpp fills it.
    slots.collectionDetailsView.fill([](CollectionEditorInput input, Dismiss dismiss) {
        return library_views::makeCollectionDetailsView(std::move(input.shelf), input.isNew, std::move(input.catalog),
                                                        std::move(input.save), std::move(dismiss));
    });
    installStandIns(slots);

    auto app = QuillaryApp::create();
    // Not the session's one instance (other application tests run beside this one).
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    enum class Step { loading, newShown, newClosed, editShown, done };
    Step step = Step::loading;
    std::string newTitle, editName;
    bool timedOut = false;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            switch (step) {
                case Step::loading: {
                    if (!app->scenes() || app->get_windows().empty()) return true;
                    if (!app->scenes()->library().isReady().get()) return true;
                    Gtk::Widget* button = ui::testing::findByName(*app->get_windows().front(), "new-collection");
                    if (!button || !button->get_mapped()) return true;
                    clickNamed(*button->get_parent(), "new-collection");
                    step = Step::newShown;
                    return true;
                }
                case Step::newShown: {
                    Gtk::Window* sheet = shownSheet();
                    if (!sheet) return true;
                    auto* editor = dynamic_cast<library_views::CollectionDetailsView*>(
                        ui::testing::findByName(*sheet, "collectionEditor"));
                    if (!editor || !editor->get_mapped()) return true;
                    newTitle = editor->model()->title();
                    clickNamed(*sheet, "cancel");
                    step = Step::newClosed;
                    return true;
                }
                case Step::newClosed: {
                    if (shownSheet()) return true;
                    // Select the collection, then "Edit Collection" from the toolbar's menu.
                    Gtk::Window* window = app->get_windows().front();
                    if (!selectCollectionRow(*window)) return true;
                    gtk_widget_activate_action(GTK_WIDGET(ui::testing::findByName(*window, "sidebar-list")->gobj()),
                                               "toolbar.edit-collection", nullptr);
                    step = Step::editShown;
                    return true;
                }
                case Step::editShown: {
                    Gtk::Window* sheet = shownSheet();
                    if (!sheet) return true;
                    auto* editor = dynamic_cast<library_views::CollectionDetailsView*>(
                        ui::testing::findByName(*sheet, "collectionEditor"));
                    if (!editor || !editor->get_mapped()) return true;
                    editName = editor->model()->shelf().title + "|" + editor->model()->title();
                    if (const char* screenshots = std::getenv("QUILLARY_SCREENSHOTS")) {
                        fs::create_directories(screenshots);
                        ui::testing::renderToPNG(*sheet, fs::path(screenshots) / "collection-editor-from-sidebar.png");
                    }
                    clickNamed(*sheet, "cancel");
                    step = Step::done;
                    return true;
                }
                case Step::done:
                    if (shownSheet()) return true;
                    app->activate_action("quit");
                    return false;
            }
            return false;
        },
        50);
    sigc::connection guard = Glib::signal_timeout().connect(
        [&] {
            timedOut = true;
            app->quit();
            return false;
        },
        90'000);
    const int status = app->run(0, nullptr);
    poll.disconnect();
    guard.disconnect();
    // The slot is the process's: the other tests of this program find it as they left it.
    slots.collectionDetailsView.fill(nullptr);

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut) << "stopped at step " << static_cast<int>(step);
    EXPECT_EQ(newTitle, "New Collection");
    EXPECT_EQ(editName, "Poems|Edit Collection");
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillary::shell::collection_editor_window_test
