// The in-book search views under the virtual display: the results list's three states and the
// field found by name and rendered to PNG, and the find-in-book publication. Fails on any warning or critical. QUILLARY_SCREENSHOT_DIR
// names a folder to keep the pictures in.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "app/web_reader/book_search_views.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::web_reader::book_search_views_test {
namespace {

using catalog::TextSearchHit;
using namespace std::chrono_literals;

// Page texts that are answered only once the test lets them go, so "Searching…" holds.
struct HeldPages {
    bool released = false;
    std::vector<std::string> pages{"The first page mentions the lighthouse keeper once.",
                                   "A page without a number: lighthouse.",
                                   "Far out at sea the lighthouse turned its beam across the water all night."};

    static Task<std::optional<std::vector<std::string>>> answer(HeldPages* held) {
        while (!held->released) co_await sleepFor(10ms);
        co_return held->pages;
    }
};

class BookSearchViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
        if (const char* kept = std::getenv("QUILLARY_SCREENSHOT_DIR")) {
            pictures_ = kept;
            std::filesystem::create_directories(pictures_);
        } else {
            pictures_ = temporary_.path();
        }
    }
    void TearDown() override {
        for (Gtk::Window* window : windows_) {
            window->hide();
            delete window;
        }
        ui::testing::runFor(20ms);
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    Gtk::Window& window(Gtk::Widget& child, int width, int height) {
        auto* window = new Gtk::Window();
        window->set_default_size(width, height);
        window->set_child(child);
        window->present();
        windows_.push_back(window);
        EXPECT_TRUE(ui::testing::runUntil([&] { return child.get_mapped() && child.get_width() > 0; }));
        return *window;
    }
    template <class T>
    T& find(Gtk::Widget& root, const char* name) {
        Gtk::Widget* found = ui::testing::findByName(root, name);
        if (!found) throw std::runtime_error(std::string("no ") + name);
        auto* typed = dynamic_cast<T*>(found);
        if (!typed) throw std::runtime_error(std::string("not the type of ") + name);
        return *typed;
    }
    std::shared_ptr<BookSearch> pdfSearch() {
        BookSearchServices services;
        services.mainExecutor = main_.get();
        services.pdfPageTexts = [this](catalog::Book) { return HeldPages::answer(&held_); };
        catalog::Book book;
        book.id = UUID::random();
        book.format = catalog::BookFormat::pdf;
        return std::make_shared<BookSearch>(book, services);
    }

    std::unique_ptr<GLibMainExecutor> main_;
    test_support::TemporaryFolder temporary_;
    std::filesystem::path pictures_;
    std::vector<Gtk::Window*> windows_;
    HeldPages held_;
};

TEST_F(BookSearchViewsTest, TheResultsListShowsItsThreeStatesAndRenders) {
    std::vector<TextSearchHit> chosen;
    auto results = std::make_shared<BookSearchResults>(
        pdfSearch(), *main_,
        [](const TextSearchHit& hit) -> std::optional<std::int64_t> {
            if (hit.section == 1) return std::nullopt;
            return hit.section + 1;
        },
        [&](const TextSearchHit& hit) { chosen.push_back(hit); });
    Gtk::Widget* view = makeBookSearchResultsView(results);
    Gtk::Window& shown = window(*view, 360, 420);
    auto& stack = dynamic_cast<Gtk::Stack&>(*view);

    results->setKey({"lighthouse", {}});
    ASSERT_TRUE(ui::testing::runUntil([&] { return stack.get_visible_child_name() == "searching"; }));
    EXPECT_TRUE(find<Gtk::Widget>(shown, "bookSearchSearching").get_mapped());
    ui::testing::runFor(100ms);
    EXPECT_TRUE(ui::testing::renderToPNG(shown, pictures_ / "book-search-searching.png"));

    held_.released = true;
    ASSERT_TRUE(ui::testing::runUntil([&] { return stack.get_visible_child_name() == "hits"; }));
    EXPECT_EQ(find<Gtk::Label>(shown, "bookSearchHeader").get_text(), "3 results (in page order)");
    ASSERT_TRUE(ui::testing::runUntil([&] { return ui::testing::findByName(shown, "bookSearchHit") != nullptr; }));
    // The rows in order: the second has no page number and cannot be chosen.
    std::vector<Gtk::Button*> rows;
    Gtk::Widget& list = find<Gtk::ListView>(shown, "bookSearchList");
    for (Gtk::Widget* child = list.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* button = dynamic_cast<Gtk::Button*>(child->get_first_child())) rows.push_back(button);
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0]->get_sensitive());
    EXPECT_FALSE(rows[1]->get_sensitive());
    auto* box = dynamic_cast<Gtk::Box*>(rows[0]->get_child());
    auto* page = dynamic_cast<Gtk::Label*>(box->get_first_child());
    auto* snippet = dynamic_cast<Gtk::Label*>(page->get_next_sibling());
    EXPECT_EQ(page->get_text(), "Page 1");
    // Twenty characters before the match, cut with "…".
    EXPECT_EQ(snippet->get_text(), "…t page mentions the lighthouse keeper once.");
    // The match carries the yellow background at 0.45 and the semibold weight, over its bytes.
    PangoAttrList* attributes = gtk_label_get_attributes(snippet->gobj());
    ASSERT_NE(attributes, nullptr);
    GSList* all = pango_attr_list_get_attributes(attributes);
    int matched = 0;
    for (GSList* item = all; item; item = item->next) {
        auto* attribute = static_cast<PangoAttribute*>(item->data);
        if (attribute->start_index == 0) {  // the whole text's regular weight
            EXPECT_EQ(reinterpret_cast<PangoAttrInt*>(attribute)->value, PANGO_WEIGHT_NORMAL);
            continue;
        }
        EXPECT_EQ(attribute->start_index, 23u);
        EXPECT_EQ(attribute->end_index, 33u);
        if (attribute->klass->type == PANGO_ATTR_BACKGROUND_ALPHA) {
            EXPECT_EQ(reinterpret_cast<PangoAttrInt*>(attribute)->value, 29'491);
        }
        if (attribute->klass->type == PANGO_ATTR_WEIGHT) {
            EXPECT_EQ(reinterpret_cast<PangoAttrInt*>(attribute)->value, PANGO_WEIGHT_SEMIBOLD);
        }
        ++matched;
    }
    g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    EXPECT_EQ(matched, 3);
    EXPECT_TRUE(ui::testing::renderToPNG(shown, pictures_ / "book-search-hits.png"));
    g_signal_emit_by_name(rows[2]->gobj(), "clicked");
    g_signal_emit_by_name(rows[1]->gobj(), "clicked");  // insensitive: the model refuses it too
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].section, 2);

    results->setKey({"submarine", {}});
    ASSERT_TRUE(ui::testing::runUntil([&] { return stack.get_visible_child_name() == "noResults"; }));
    GtkWidget* empty = find<Gtk::Widget>(shown, "bookSearchNoResults").gobj();
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(empty)), "No Results for “submarine”");
    EXPECT_TRUE(ui::testing::renderToPNG(shown, pictures_ / "book-search-no-results.png"));
}

TEST_F(BookSearchViewsTest, TheFieldWritesTheQueryAndShowsClearOnlyWithText) {
    auto query = std::make_shared<Property<std::string>>();
    Gtk::Widget* field = makeBookSearchField(query);
    Gtk::Window& shown = window(*field, 320, 40);
    auto& entry = find<Gtk::Entry>(shown, "bookSearchEntry");
    auto& clear = find<Gtk::Button>(shown, "bookSearchClear");
    EXPECT_EQ(entry.get_placeholder_text(), "Search in Book");
    EXPECT_FALSE(clear.get_visible());
    EXPECT_TRUE(ui::testing::renderToPNG(shown, pictures_ / "book-search-field-empty.png"));
    entry.set_text("lighthouse");
    EXPECT_EQ(query->get(), "lighthouse");
    EXPECT_TRUE(clear.get_visible());
    ui::testing::runFor(50ms);
    EXPECT_TRUE(ui::testing::renderToPNG(shown, pictures_ / "book-search-field.png"));
    g_signal_emit_by_name(clear.gobj(), "clicked");
    EXPECT_EQ(query->get(), "");
    EXPECT_EQ(entry.get_text(), "");
    EXPECT_FALSE(clear.get_visible());
    query->set("from elsewhere");
    EXPECT_EQ(entry.get_text(), "from elsewhere");
}

TEST_F(BookSearchViewsTest, FindInBookIsWithdrawnWhenTheReaderLeavesItsWindowAndTheWindowMayGoFirst) {
    auto* content = Gtk::make_managed<Gtk::Box>();
    content->set_size_request(100, 100);
    automation::FindInBook value;
    value.open = [] {};
    auto* shown = new Gtk::Window();
    shown->set_child(*content);
    shown->present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return content->get_mapped(); }));
    ui::FocusedValues::shared().windowActivated(shown);
    auto menu = std::make_unique<FindInBookMenu>(*content, value, [](bool) {});
    EXPECT_TRUE(ui::FocusedValues::shared().has(automation::findInBookKey));
    // Taken out of the window: the value goes with it, and a new value is not published there.
    content->reference();
    shown->unset_child();
    EXPECT_FALSE(ui::FocusedValues::shared().has(automation::findInBookKey));
    menu->setValue(value);
    EXPECT_FALSE(ui::FocusedValues::shared().has(automation::findInBookKey));
    shown->set_child(*content);
    content->unreference();
    ASSERT_TRUE(ui::testing::runUntil([&] { return content->get_mapped(); }));
    EXPECT_TRUE(ui::FocusedValues::shared().has(automation::findInBookKey));
    // The window goes first and its owner lets the reader go from the window's weak-reference
    // notification, as the library window does when the application quits: no warning.
    struct Owner {
        std::unique_ptr<FindInBookMenu> menu;
        Gtk::Box* content;
    } owner{std::move(menu), content};
    content->reference();
    g_object_weak_ref(
        G_OBJECT(shown->gobj()),
        +[](gpointer data, GObject*) {
            auto* owner = static_cast<Owner*>(data);
            owner->menu.reset();
            owner->content->unreference();
        },
        &owner);
    delete shown;
    EXPECT_FALSE(owner.menu);
    EXPECT_FALSE(ui::FocusedValues::shared().has(automation::findInBookKey));
}

TEST_F(BookSearchViewsTest, FindInBookIsPublishedForTheReadersWindow) {
    auto* content = Gtk::make_managed<Gtk::Box>();
    content->set_size_request(100, 100);
    int opened = 0;
    automation::FindInBook value;
    value.open = [&] { ++opened; };
    Gtk::Window& shown = window(*content, 100, 100);
    {
        FindInBookMenu menu(*content, value, [](bool) {});
        ui::FocusedValues::shared().windowActivated(&shown);
        auto published = ui::FocusedValues::shared().value<automation::FindInBook>(automation::findInBookKey);
        ASSERT_TRUE(published && published->open);
        (*published->open)();
        EXPECT_EQ(opened, 1);
        EXPECT_FALSE(published->inFront);
        value.inFront = true;
        menu.setValue(value);
        EXPECT_TRUE(ui::FocusedValues::shared().value<automation::FindInBook>(automation::findInBookKey)->inFront);
    }
    EXPECT_FALSE(ui::FocusedValues::shared().has(automation::findInBookKey));
}

}  // namespace
}  // namespace quillary::web_reader::book_search_views_test
