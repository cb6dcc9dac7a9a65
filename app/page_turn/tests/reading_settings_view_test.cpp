// The settings form's widget without a library, under the virtual display.

#include "app/page_turn/reading_settings_view.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::reading_settings_view_test {
namespace {

namespace fs = std::filesystem;

// Where screenshots go when asked for (QUILLARY_SCREENSHOTS); none otherwise.
std::optional<fs::path> settingsScreenshotsFolder() {
    if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) return fs::path(folder);
    return std::nullopt;
}

class ReadingSettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
        if (window_) {
            window_->hide();
            delete window_;
        }
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    // As the form's hosts do, the window takes the child's size request as its default size.
    Gtk::Window& show(Gtk::Widget& child) {
        window_ = new Gtk::Window();
        int width = 0;
        int height = 0;
        child.get_size_request(width, height);
        window_->set_default_size(width, height);
        window_->set_child(child);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return child.get_mapped() && child.get_width() > 0; }));
        return *window_;
    }

    template <class T>
    T& find(const char* name) {
        Gtk::Widget* found = ui::testing::findByName(*window_, name);
        EXPECT_TRUE(found) << name;
        auto* typed = dynamic_cast<T*>(found);
        if (!typed) throw std::runtime_error(std::string("no ") + name);
        return *typed;
    }

    test_support::TemporaryFolder folder_{"quillary-settings-view"};
    fs::path file_ = folder_.path() / "settings.json";
    UserDefaults defaults_{file_};
    GLibMainExecutor main_;
    Gtk::Window* window_ = nullptr;
};

TEST_F(ReadingSettingsViewTest, TheFormWithoutALibraryFollowsAndWritesItsSettings) {
    int dismissed = 0;
    Gtk::Widget* form = makeReadingSettingsView(defaults_, main_, [&] { ++dismissed; });
    ASSERT_TRUE(form);
    show(*form);
    // A window made for the form takes its size.
    EXPECT_TRUE(ui::testing::runUntil([&] { return window_->get_height() == 350; }));
    EXPECT_EQ(window_->get_width(), 480);
    EXPECT_EQ(find<Gtk::Widget>("readingSettings").get_height(), 350);
    EXPECT_EQ(std::string(find<Gtk::Label>("readingSettingsNote").get_text()), "Applies to all documents.");
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(file_));  // showing writes nothing

    auto* picker = ADW_COMBO_ROW(find<Gtk::Widget>("pageTurnEffectPicker").gobj());
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(picker)), "Page Turn Effect");
    GListModel* titles = adw_combo_row_get_model(picker);
    ASSERT_EQ(g_list_model_get_n_items(titles), 6u);
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(titles), 2), "Slide One Page");
    EXPECT_EQ(adw_combo_row_get_selected(picker), 5u);  // curl, the default
    adw_combo_row_set_selected(picker, 0);
    EXPECT_EQ(defaults_.string("pageTurnAnimation"), "instant");
    defaults_.set("pageTurnAnimation", "crossfade");
    EXPECT_TRUE(ui::testing::runUntil([&] { return adw_combo_row_get_selected(picker) == 4; }));

    auto& tags = find<Gtk::Switch>("libraryShowsTags");
    EXPECT_TRUE(tags.get_active());
    EXPECT_FALSE(find<Gtk::Switch>("libraryOpensBesideList2").get_active());
    tags.set_active(false);
    EXPECT_EQ(defaults_.boolean("libraryShowsTags"), false);
    defaults_.set("libraryShowsTags", true);
    EXPECT_TRUE(ui::testing::runUntil([&] { return tags.get_active(); }));

    g_signal_emit_by_name(find<Gtk::Button>("done").gobj(), "clicked");
    EXPECT_EQ(dismissed, 1);
}

TEST_F(ReadingSettingsViewTest, ScreenshotsLightAndDark) {
    const std::optional<fs::path> folder = settingsScreenshotsFolder();
    if (!folder) GTEST_SKIP() << "QUILLARY_SCREENSHOTS names no folder";
    fs::create_directories(*folder);
    Gtk::Window& window = show(*makeReadingSettingsView(defaults_, main_, [] {}));
    EXPECT_TRUE(ui::testing::renderToPNG(window, *folder / "settings-without-library-light.png"));
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_FORCE_DARK);
    ui::testing::runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(ui::testing::renderToPNG(window, *folder / "settings-without-library-dark.png"));
}

}  // namespace
}  // namespace quillary::page_turn::reading_settings_view_test
