// The spread container in a shown window under Xvfb: its page views placed by the spread rule for
// the container's own size, views at or beyond the count hidden, placed again when configured or
// resized. Fails on any warning or critical.

#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>

#include "app/web_reader/web_spread_container.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::web_reader::web_spread_container_view_test {
namespace {

using namespace std::chrono_literals;

struct Allocated {
    int x, y, width, height;
    bool operator==(const Allocated&) const = default;
};

Allocated allocation(const Gtk::Widget& widget) {
    const Gtk::Allocation box = widget.get_allocation();
    return {box.get_x(), box.get_y(), box.get_width(), box.get_height()};
}

TEST(WebSpreadContainerView, PlacesItsPagesByTheSpreadRuleForItsOwnSize) {
    ui::testing::useDisplay();
    {
        Gtk::DrawingArea left, right;
        WebSpreadContainer container({&left, &right});
        EXPECT_EQ(container.count(), 1);
        EXPECT_FALSE(container.spread());
        EXPECT_FALSE(container.singleOnTrailing());
        EXPECT_DOUBLE_EQ(container.aspect(), 600.0 / 830.0);
        EXPECT_TRUE(left.get_visible());
        EXPECT_FALSE(right.get_visible());
        EXPECT_EQ(left.get_parent(), &container);

        Gtk::Window window;
        window.set_default_size(1400, 830);
        window.set_child(container);
        window.present();
        container.configure(2, true, false, 600.0 / 830.0);
        ASSERT_TRUE(ui::testing::runUntil([&] { return container.get_width() == 1400 && right.get_width() > 0; }));
        EXPECT_TRUE(right.get_visible());
        EXPECT_EQ(allocation(left), (Allocated{100, 0, 600, 830}));
        EXPECT_EQ(allocation(right), (Allocated{700, 0, 600, 830}));

        // One page on the trailing side of a spread; the other view is hidden and keeps its frame.
        container.configure(1, true, true, 600.0 / 830.0);
        ui::testing::runFor(100ms);
        EXPECT_FALSE(right.get_visible());
        EXPECT_EQ(allocation(left), (Allocated{700, 0, 600, 830}));
        EXPECT_EQ(container.placedFrames()[1].x, 700);

        // Alone without a spread it is centred.
        container.configure(1, false, false, 600.0 / 830.0);
        ui::testing::runFor(100ms);
        EXPECT_EQ(allocation(left), (Allocated{400, 0, 600, 830}));
        window.unset_child();
    }
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::web_reader::web_spread_container_view_test
