// The click tracker driven by a real pointer (xdotool): presses in its window are reported and
// still reach the widget under them; another window's are not. Runs alone (the pointer is shared).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "app/web_reader/book_search_views.h"
#include "platform/ui/testing/pointer_parking.h"
#include "platform/ui/testing/ui_test_support.h"

#include <gdk/x11/gdkx.h>

namespace quillary::web_reader::click_place_tracker_test {
namespace {

using namespace std::chrono_literals;

class ClickPlaceTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "xdotool needs an X display";
        ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is missing (scripts/install-deps.sh)";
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
    static std::string xid(Gtk::Window& window) {
        return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window.gobj()))));
    }
    // A click at the middle of `widget`, through the X server.
    void clickAt(Gtk::Window& window, Gtk::Widget& widget) {
        double x = 0, y = 0, surfaceX = 0, surfaceY = 0;
        gtk_widget_translate_coordinates(widget.gobj(), GTK_WIDGET(window.gobj()), widget.get_width() / 2.0,
                                         widget.get_height() / 2.0, &x, &y);
        gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &surfaceX, &surfaceY);
        const std::string command = "xdotool windowraise " + xid(window) + " mousemove --sync --window " + xid(window) +
                                    " " + std::to_string(int(x + surfaceX)) + " " + std::to_string(int(y + surfaceY)) +
                                    " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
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
    Gtk::Window& main = window(*row, 300, 150);

    clickAt(main, *reader);
    ASSERT_TRUE(ui::testing::runUntil([&] { return readerClicks == 1; }));
    clickAt(main, *library);
    ASSERT_TRUE(ui::testing::runUntil([&] { return libraryClicks == 1; }));
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));

    // Another window's press is not reported.
    auto* other = Gtk::make_managed<Gtk::Button>("Other");
    other->set_size_request(300, 150);
    int otherClicks = 0;
    other->signal_clicked().connect([&] { ++otherClicks; });
    Gtk::Window& second = window(*other, 300, 150);
    clickAt(second, *other);
    ASSERT_TRUE(ui::testing::runUntil([&] { return otherClicks == 1; }));
    EXPECT_EQ(reports.size(), 2u);
}

}  // namespace
}  // namespace quillary::web_reader::click_place_tracker_test
