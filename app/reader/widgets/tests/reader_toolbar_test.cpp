// The reader's header bar and its "Reading Options" menu on a real window under the virtual
// display. QUILLARY_SCREENSHOTS names a folder to keep the open menu's screenshot in.

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/reader/widgets/reader_toolbar.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader::reader_toolbar_test {
namespace {

using catalog::ReaderToolbarValues;
using catalog::ReadingDisplayMode;

// The labels of a menu model, sections and submenus flattened, in order.
void collectLabels(const Glib::RefPtr<Gio::MenuModel>& model, std::vector<std::string>& labels) {
    for (int i = 0; i < model->get_n_items(); ++i) {
        gchar* label = nullptr;
        if (g_menu_model_get_item_attribute(model->gobj(), i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
            if (*label) labels.push_back(label);
            g_free(label);
        }
        if (GMenuModel* section = g_menu_model_get_item_link(model->gobj(), i, G_MENU_LINK_SECTION)) {
            collectLabels(Glib::wrap(section), labels);
        }
    }
}

class ReaderToolbarTest : public ::testing::Test {
protected:
    ReaderToolbarTest() {
        ui::testing::useDisplay();
        values_.showsTextAppearance = true;
        values_.options.canPrint = true;
        values_.options.usesSpread = true;
        values_.options.hiddenCount = 1;
        values_.options.animation = "curl";
        actions_.back = [this] { calls_.push_back("back"); };
        actions_.toggleBookmark = [this] { calls_.push_back("bookmark"); };
        actions_.backButtonMoved = [this](double, double, double w, double h) {
            if (w <= 0 || h <= 0) calls_.push_back("empty frame");
            ++frames_;
        };
        actions_.options.setSpread = [this](bool on) { calls_.push_back(on ? "spread on" : "spread off"); };
        actions_.options.setAnimation = [this](std::string raw) { calls_.push_back("effect " + raw); };
        embeds_.switcher = [] {
            auto* button = Gtk::make_managed<Gtk::Button>();
            button->set_name("bookSwitcherButton");
            return button;
        };
        embeds_.share = [] {
            auto* button = Gtk::make_managed<Gtk::MenuButton>();
            button->set_name("shareBookButton");
            button->set_icon_name("send-to-symbolic");
            return button;
        };
        embeds_.flagTitle = [](bool flagged) {
            return flagged ? std::string("Remove Flag") : std::string("Flag Book");
        };
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(720, 500);
    }
    ~ReaderToolbarTest() override { window_->destroy(); }

    ReaderToolbarValues values_;
    ReaderToolbarActions actions_;
    ReaderToolbarEmbeds embeds_;
    std::vector<std::string> calls_;
    int frames_ = 0;
    std::unique_ptr<Gtk::Window> window_;
};

TEST_F(ReaderToolbarTest, TheBarAndItsMenuFollowTheValuesAndWriteThroughTheActions) {
    ReaderToolbar toolbar(values_, actions_, embeds_);
    window_->set_titlebar(toolbar.widget());
    window_->present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return frames_ > 0; }));

    for (const char* name : {"readerBackButton", "readerPagesButton", "bookSwitcherButton", "readerTypographyButton",
                             "readerBookmarkButton", "readingOptionsButton"}) {
        EXPECT_TRUE(ui::testing::findByName(toolbar.widget(), name)) << name;
    }
    auto* back = dynamic_cast<Gtk::Button*>(ui::testing::findByName(toolbar.widget(), "readerBackButton"));
    auto* bookmark = dynamic_cast<Gtk::Button*>(ui::testing::findByName(toolbar.widget(), "readerBookmarkButton"));
    ASSERT_TRUE(back && bookmark);
    g_signal_emit_by_name(back->gobj(), "clicked");
    g_signal_emit_by_name(bookmark->gobj(), "clicked");

    std::vector<std::string> labels;
    collectLabels(toolbar.menu(), labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"Book Details", "Flag Book", "Mark as Finished", "Print\u2026",
                                                "Show Hidden Pages", "Display Mode", "Two-Page Spread",
                                                "Single-Page Cover", "Load External Content", "Opening Direction",
                                                "Page Turn Effect", "Archive Book", "Delete Permanently"}));
    const auto group = toolbar.menuActions();
    EXPECT_TRUE(group->lookup_action("set-cover-single")->get_enabled());
    bool spread = false;
    group->get_action_state("set-spread", spread);
    EXPECT_TRUE(spread);
    // Choices reach the actions; the shown state stays the stored one until new values come.
    group->activate_action("set-spread");
    group->activate_action("set-animation", Glib::Variant<Glib::ustring>::create("slide"));
    group->get_action_state("set-spread", spread);
    EXPECT_TRUE(spread);
    EXPECT_EQ(calls_, (std::vector<std::string>{"back", "bookmark", "spread off", "effect slide"}));

    // Equal values with new actions: not rebuilt, the new actions used.
    int newBack = 0;
    ReaderToolbarActions replaced = actions_;
    replaced.back = [&] { ++newBack; };
    toolbar.update(values_, replaced);
    EXPECT_EQ(toolbar.rebuildCount(), 1);
    g_signal_emit_by_name(back->gobj(), "clicked");
    EXPECT_EQ(newBack, 1);

    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        std::filesystem::create_directories(kept);
        toolbar.menuPopover()->popup();
        ASSERT_TRUE(ui::testing::runUntil([&] { return toolbar.menuPopover()->get_mapped(); }));
        ui::testing::runFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, std::filesystem::path(kept) / "reader-toolbar.png"));
        EXPECT_TRUE(
            ui::testing::renderToPNG(*toolbar.menuPopover(), std::filesystem::path(kept) / "reading-options-menu.png"));
        toolbar.menuPopover()->popdown();
    }

    // Scroll and a PDF: spread and cover disabled, no external content, no typography item.
    ReaderToolbarValues scrolled = values_;
    scrolled.showsTextAppearance = false;
    scrolled.options.displayMode = ReadingDisplayMode::scroll;
    scrolled.options.isPDF = true;
    scrolled.options.canPrint = false;
    toolbar.update(scrolled, actions_);
    EXPECT_EQ(toolbar.rebuildCount(), 2);
    EXPECT_FALSE(ui::testing::findByName(toolbar.widget(), "readerTypographyButton"));
    EXPECT_FALSE(toolbar.menuActions()->lookup_action("set-spread")->get_enabled());
    EXPECT_FALSE(toolbar.menuActions()->lookup_action("set-cover-single")->get_enabled());
    EXPECT_FALSE(toolbar.menuActions()->lookup_action("set-external"));
    EXPECT_FALSE(toolbar.menuActions()->lookup_action("print"));
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "empty frame"), 0);
}

}  // namespace
}  // namespace quillary::reader::reader_toolbar_test
