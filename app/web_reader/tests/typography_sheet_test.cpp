// The "Text Appearance" sheet under the virtual display: its controls found by name, driven as a
// person would, and rendered to PNG in light and dark. Fails on any warning or critical.

#include "app/web_reader/typography_sheet.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/window.h>

#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::web_reader::typography_sheet_test {
namespace {

namespace fs = std::filesystem;
using catalog::ReadingTypography;

// Builds the real sheet in a window and checks, after each click, entry or selection, both the
// stored value and what the controls show. The fixture plays the owner of the setting: the sheet
// reads stored_ through one closure, writes it through another, and hears of changes through
// changed_. A write therefore travels from a control to stored_, then through changed_ back to the
// controls. show() has to run before find() or click(), which search window_.
class TypographySheetTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        // The style manager is shared by the whole process, so a forced dark scheme would
        // otherwise carry over into the tests that follow.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
        if (window_) {
            window_->hide();
            // The window goes while the fixture's members still exist, because the sheet's
            // closures reach stored_, changed_ and dismissed_ through this. window_ stays null if
            // a test fails before show().
            delete window_;
        }
        // Gives the loop 20 ms to finish closing the window, so that warnings logged on the way
        // out are counted too.
        ui::testing::runFor(std::chrono::milliseconds(20));
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    // The default families are out of alphabetical order. The first test finds Cantarell at index
    // 1 and DejaVu Serif at index 3, so the order shown does not come from here.
    Gtk::Widget& show(std::vector<std::string> families = {"DejaVu Serif", "DejaVu Sans", "Cantarell"}) {
        auto controls = std::make_shared<TypographyControls>([this] { return stored_; },
                                                             [this](ReadingTypography value) {
                                                                 stored_ = std::move(value);
                                                                 changed_.set(changed_.get() + 1);
                                                             });
        Gtk::Widget* sheet = makeTypographySheet(
            controls, std::move(families), [this] { ++dismissed_; },
            [this](std::function<void()> changed) {
                // The sheet wants a callback without arguments, so the counter's value is dropped.
                // What observe() returns is handed to the sheet.
                return changed_.observe([changed = std::move(changed)](const int&) { changed(); });
            });
        window_ = new Gtk::Window();
        window_->set_default_size(TypographySheetSize::width, TypographySheetSize::height);
        window_->set_child(*sheet);
        window_->present();
        // The sheet gets its size only once the loop has mapped and laid out the window, and the
        // height and bounds checks need that size. It is an EXPECT because an ASSERT cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(ui::testing::runUntil([&] { return sheet->get_mapped() && sheet->get_width() > 0; }));
        return *sheet;
    }
    // Returns a reference, so a missing widget or a wrong type throws; the test framework reports
    // the exception as a failure of that test, with the name in its message.
    template <class T>
    T& find(const char* name) {
        Gtk::Widget* found = ui::testing::findByName(*window_, name);
        if (!found) throw std::runtime_error(std::string("no ") + name);
        auto* typed = dynamic_cast<T*>(found);
        if (!typed) throw std::runtime_error(std::string("not the type of ") + name);
        return *typed;
    }
    // Emits the signal directly, so the handlers have run when this returns and the next line can
    // check stored_. The emission does not look at whether the button is sensitive; tests check
    // that separately.
    void click(const char* name) { g_signal_emit_by_name(find<Gtk::Button>(name).gobj(), "clicked"); }
    // Tells the sheet of a change made elsewhere (the binding's outside writer).
    void storeElsewhere(ReadingTypography value) {
        // The value is stored before the counter moves, because observers read stored_ when they
        // are told of the change.
        stored_ = std::move(value);
        changed_.set(changed_.get() + 1);
    }

    ReadingTypography stored_;
    Property<int> changed_{0, Notify::always};
    int dismissed_ = 0;
    Gtk::Window* window_ = nullptr;
};

TEST_F(TypographySheetTest, TheControlsShowAndWriteTheTypography) {
    Gtk::Widget& sheet = show();
    EXPECT_EQ(sheet.get_height(), TypographySheetSize::height);
    auto& field = find<Gtk::Entry>("fontSizeField");
    auto& slider = find<Gtk::Scale>("fontSizeSlider");
    auto& decrease = find<Gtk::Button>("decreaseFontSize");
    auto& increase = find<Gtk::Button>("increaseFontSize");
    // Everything fits the sheet's 440 × 350, the last button too.
    graphene_rect_t restore;
    // The bounds are in the sheet's own coordinates, so origin.y plus the height is the button's
    // bottom edge, measured from the sheet's top.
    ASSERT_TRUE(gtk_widget_compute_bounds(find<Gtk::Widget>("restoreTypography").gobj(), sheet.gobj(), &restore));
    EXPECT_LE(restore.origin.y + restore.size.height, TypographySheetSize::height);
    GtkWidget* font = find<Gtk::Widget>("typographyFont").gobj();
    ASSERT_TRUE(ADW_IS_COMBO_ROW(font));
    // No size shows 18; the original font is chosen, and the families follow it in order.
    EXPECT_EQ(field.get_text(), "18");
    EXPECT_EQ(slider.get_value(), 18);
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(font)), 0u);
    GListModel* choices = adw_combo_row_get_model(ADW_COMBO_ROW(font));
    ASSERT_EQ(g_list_model_get_n_items(choices), 4u);
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(choices), 0), "Original Font");
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(choices), 1), "Cantarell");
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(choices), 3), "DejaVu Serif");
    EXPECT_TRUE(std::string(find<Gtk::Button>("decreaseFontSize").get_icon_name()) == "zoom-out-symbolic");

    click("increaseFontSize");
    // The step starts from the size shown, not from the missing one: 18 + 2 = 20 is stored, and
    // the family stays unset.
    EXPECT_EQ(stored_, ReadingTypography(std::nullopt, 20));
    EXPECT_EQ(field.get_text(), "20");
    EXPECT_EQ(slider.get_value(), 20);

    adw_combo_row_set_selected(ADW_COMBO_ROW(font), 3);
    EXPECT_EQ(stored_, ReadingTypography("DejaVu Serif", 20));

    field.set_text("200");
    // Pressing Enter in the field emits activate. 200 is above the range, so 96 is stored, and at
    // that end just the increase button turns insensitive.
    g_signal_emit_by_name(field.gobj(), "activate");
    EXPECT_EQ(stored_, ReadingTypography("DejaVu Serif", 96));
    EXPECT_FALSE(increase.get_sensitive());
    EXPECT_TRUE(decrease.get_sensitive());
    field.set_text("words");
    g_signal_emit_by_name(field.gobj(), "activate");
    EXPECT_EQ(stored_, ReadingTypography("DejaVu Serif", 96));
    EXPECT_EQ(field.get_text(), "96");  // shows the stored size again

    slider.set_value(8);
    EXPECT_EQ(stored_, ReadingTypography("DejaVu Serif", 8));
    EXPECT_FALSE(decrease.get_sensitive());
    EXPECT_EQ(field.get_text(), "8");

    // Row 0 stores no family at all, not the text "Original Font", and the size 8 stays.
    adw_combo_row_set_selected(ADW_COMBO_ROW(font), 0);
    EXPECT_EQ(stored_, ReadingTypography(std::nullopt, 8));

    click("restoreTypography");
    EXPECT_EQ(stored_, ReadingTypography());
    EXPECT_EQ(field.get_text(), "18");

    // A change made elsewhere shows at once; a family not installed here still shows as chosen.
    storeElsewhere(ReadingTypography("Synced Font", 31));
    EXPECT_EQ(field.get_text(), "31");
    EXPECT_EQ(slider.get_value(), 31);
    // choices was fetched at the start of the test, so this relies on the sheet adding the unknown
    // family to the same list rather than setting a new model.
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(choices), adw_combo_row_get_selected(ADW_COMBO_ROW(font))),
                 "Synced Font");
    EXPECT_EQ(stored_, ReadingTypography("Synced Font", 31));  // showing it wrote nothing

    click("done");
    EXPECT_EQ(dismissed_, 1);
}

TEST_F(TypographySheetTest, ThePickerListsTheInstalledFamilies) {
    const std::vector<std::string> families = installedFontFamilies();
    ASSERT_FALSE(families.empty());
    // Needs DejaVu Sans on the machine that runs the test.
    EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
    show(families);
    GListModel* choices = adw_combo_row_get_model(ADW_COMBO_ROW(find<Gtk::Widget>("typographyFont").gobj()));
    // Compared with fontChoices() and not with families.size() + 1, because fontChoices() also
    // drops empty names and duplicates.
    EXPECT_EQ(g_list_model_get_n_items(choices), TypographyControls::fontChoices(families).size());
}

TEST_F(TypographySheetTest, RendersLightAndDark) {
    test_support::TemporaryFolder folder{"quillary-typography-sheet"};
    const char* wanted = std::getenv("QUILLARY_SCREENSHOTS");
    // With the variable set, the pictures go to the folder it names; without it, to the temporary
    // one.
    const fs::path target = wanted ? fs::path(wanted) : folder.path();
    fs::create_directories(target);
    // Set before show(), so the sheet has this value from its first read and no change has to be
    // announced.
    stored_ = ReadingTypography("DejaVu Serif", 24);
    show(installedFontFamilies());
    for (const auto& [scheme, name] : {std::pair{ADW_COLOR_SCHEME_FORCE_LIGHT, "typography-sheet-light.png"},
                                       std::pair{ADW_COLOR_SCHEME_FORCE_DARK, "typography-sheet-dark.png"}}) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        // The new colours reach the widgets through the loop, so it runs for 100 ms before the
        // window is rendered.
        ui::testing::runFor(std::chrono::milliseconds(100));
        ASSERT_TRUE(ui::testing::renderToPNG(*window_, target / name)) << name;
        // Shows merely that a picture of some substance was written; its pixels are not compared.
        EXPECT_GT(fs::file_size(target / name), 1000u);
    }
}

}  // namespace
}  // namespace quillary::web_reader::typography_sheet_test
