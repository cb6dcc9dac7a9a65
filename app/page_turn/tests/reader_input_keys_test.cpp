// Real key presses on a real window, sent by xdotool through the X test extension. They go to
// whichever window has the X keyboard focus, which any other program presenting a window on the
// same display takes, so this program runs with no other test beside it.

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/page_turn/reader_input.h"
#include "app/page_turn/tests/support/fake_controllers.h"
#include "base/async/glib_main_executor.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::page_turn::reader_input_keys_test {
namespace {

using catalog::ReadingDirection;
using testing::FakeControllerSource;

class ReaderInputTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        for (Gtk::Window* window : windows_) {
            window->close();
            delete window;
        }
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    ControllerActions turning(ReadingDirection direction = ReadingDirection::leftToRight) {
        ControllerActions actions;
        actions.turn = [this](int step) { turns_.push_back(step); };
        actions.direction = direction;
        return actions;
    }

    GLibMainExecutor main_;
    ControllerInput input_{main_, std::make_unique<FakeControllerSource>()};
    std::vector<int> turns_;
    std::vector<Gtk::Window*> windows_;
};

// Keys sent to the test's own display (DISPLAY) through the X test extension.
void sendKeys(const std::string& keys) { ui::testing::xdotool("key --delay 0 " + keys); }

TEST_F(ReaderInputTest, KeysPressedOnARealWindowTurnByTheTableAndNothingOnceUnmapped) {
    if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "real key presses need an X display";

    // A search field beside the content, a button inside it.
    auto* window = new Gtk::Window();
    windows_.push_back(window);
    window->set_default_size(400, 300);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    auto* search = Gtk::make_managed<Gtk::Entry>();
    auto* content = Gtk::make_managed<Gtk::Box>();
    auto* inside = Gtk::make_managed<Gtk::Button>("Inside");
    int clicks = 0;
    inside->signal_clicked().connect([&clicks] { ++clicks; });
    content->append(*inside);
    content->set_vexpand(true);
    column->append(*search);
    column->append(*content);
    window->set_child(*column);
    window->present();
    ASSERT_TRUE(ui::testing::runUntil([content] { return content->get_mapped(); }));

    // Keys nobody turns with mark how far the presses have come; seen first, taken by nobody.
    int marks = 0;
    auto marker = Gtk::EventControllerKey::create();
    marker->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    marker->signal_key_pressed().connect(
        [&marks](guint keyval, guint, Gdk::ModifierType) {
            if (keyval == GDK_KEY_a) ++marks;
            return false;
        },
        false);
    window->add_controller(marker);
    ReaderInput reader(*content, true, turning(), input_);

    ui::testing::xdotool("windowfocus --sync " + ui::testing::xWindowId(*window));
    ASSERT_TRUE(ui::testing::runUntil([window] { return window->is_active(); }, std::chrono::minutes(2)));
    const auto pressed = [&](const std::string& keys) {
        const int before = marks;
        sendKeys(keys + " a");
        // However long the X server takes: the mark comes after every key before it.
        return ui::testing::runUntil([&] { return marks == before + 1; }, std::chrono::minutes(2));
    };

    // Nothing focused.
    window->unset_focus();
    ASSERT_TRUE(pressed("Left Right Up Down space Return BackSpace"));
    EXPECT_EQ(turns_, (std::vector<int>{-1, +1, -1, +1, +1, +1, -1}));

    // A button inside the content has the focus: the keys still turn, Return does not click it.
    turns_.clear();
    inside->grab_focus();
    reader.update(true, turning(ReadingDirection::rightToLeft));
    ASSERT_TRUE(pressed("Left Right Return"));
    EXPECT_EQ(turns_, (std::vector<int>{+1, -1, +1}));
    EXPECT_EQ(clicks, 0);

    // The search field beside it keeps its keys.
    turns_.clear();
    search->grab_focus();
    ASSERT_TRUE(pressed("Left Right space BackSpace"));
    EXPECT_TRUE(turns_.empty());

    // Unmapped: nothing.
    window->unset_focus();
    content->set_visible(false);
    ASSERT_TRUE(pressed("Left Right space Return BackSpace"));
    EXPECT_TRUE(turns_.empty());
}

}  // namespace
}  // namespace quillary::page_turn::reader_input_keys_test
