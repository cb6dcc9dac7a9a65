// The click tracker driven by a real pointer (xdotool): presses in its window are reported and
// still reach the widget under them; another window's are not. Runs alone (the pointer is shared).

#include <gtest/gtest.h>

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "app/web_reader/book_search_views.h"
#include "platform/ui/testing/pointer_parking.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::web_reader::click_place_tracker_test {
namespace {

using namespace std::chrono_literals;

class ClickPlaceTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "xdotool needs an X display";
        passage_ = std::make_unique<ui::testing::PointerPassage>();
    }
    void TearDown() override {
        passage_.reset();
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
    // A click at the middle of `widget`, through the X server.
    static void clickAt(Gtk::Widget& widget) {
        const ui::testing::XdotoolPointer pointer(widget);
        pointer.moveTo(widget.get_width() / 2.0, widget.get_height() / 2.0);
        pointer.click();
    }
    std::unique_ptr<ui::testing::PointerPassage> passage_;
    std::vector<Gtk::Window*> windows_;
};

TEST_F(ClickPlaceTrackerTest, PressesInItsWindowAreReportedAndStillReachTheWidget) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    auto* library = Gtk::make_managed<Gtk::Button>("Library");
    library->set_size_request(150, 150);
    auto* reader = Gtk::make_managed<Gtk::Button>("Reader");
    reader->set_size_request(150, 150);
    row->append(*library);
    row->append(*reader);
    int readerClicks = 0;
    int libraryClicks = 0;
    reader->signal_clicked().connect([&] { ++readerClicks; });
    library->signal_clicked().connect([&] { ++libraryClicks; });
    std::vector<bool> reports;
    ClickPlaceTracker tracker(*reader, [&](bool inside) { reports.push_back(inside); });
    window(*row, 300, 150);

    clickAt(*reader);
    ASSERT_TRUE(ui::testing::runUntil([&] { return readerClicks == 1; }));
    clickAt(*library);
    ASSERT_TRUE(ui::testing::runUntil([&] { return libraryClicks == 1; }));
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));

    // Another window's press is not reported.
    auto* other = Gtk::make_managed<Gtk::Button>("Other");
    other->set_size_request(300, 150);
    int otherClicks = 0;
    other->signal_clicked().connect([&] { ++otherClicks; });
    window(*other, 300, 150);
    clickAt(*other);
    ASSERT_TRUE(ui::testing::runUntil([&] { return otherClicks == 1; }));
    EXPECT_EQ(reports.size(), 2u);
}

}  // namespace
}  // namespace quillary::web_reader::click_place_tracker_test
