/*
 * Checks the flow layout first as arithmetic and then in a real widget. The arithmetic tests feed
 * fake items through measuring callbacks and compare frames, total size and the widths the items
 * were asked with. The widget test shows a box of drawing areas and compares their allocations
 * with frames worked out by hand.
 */
#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <limits>

#include "app/widgets/model/tag_flow.h"
#include "app/widgets/tag_flow_box.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views {
namespace {

// An item of a fixed ideal size that records the widths it was proposed.
struct TagFlowFakeItem {
    FlowSize size;
    std::vector<std::optional<double>> proposals;
};

// Each callback keeps a reference to its item, so the vector must not grow or go away while the
// measures are in use.
std::vector<TagFlow::Measure> tagFlowMeasures(std::vector<TagFlowFakeItem>& items) {
    std::vector<TagFlow::Measure> measures;
    for (TagFlowFakeItem& item : items)
        measures.push_back([&item](std::optional<double> width) {
            item.proposals.push_back(width);
            return item.size;
        });
    return measures;
}

std::vector<TagFlowFakeItem> tagFlowItems(std::initializer_list<FlowSize> sizes) {
    std::vector<TagFlowFakeItem> items;
    for (FlowSize size : sizes) items.push_back({size, {}});
    return items;
}

TEST(TagFlow, FramesSizesAndPlacements) {
    // Leaves 10 points between items on a line and 2 between lines.
    const TagFlow flow{10, 2};
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<FlowSize> items;
        std::optional<double> width;
        std::vector<FlowFrame> frames;
        FlowSize size;
    };
    // In the wrapping case 40 + 10 + 60 = 110 is beyond 100, so the second item moves to y = 12 +
    // 2 = 14, while 40 + 10 + 50 = 100 still fits. In the mixed case the third item would end at
    // 110, and its line starts at 24 + 2 = 26, below the tallest item.
    const std::vector<Case> cases = {
        {"no items", {}, 100, {}, {0, 0}},
        {"no items, no width", {}, std::nullopt, {}, {0, 0}},
        {"no width: one line",
         {{40, 12}, {60, 14}, {30, 10}},
         std::nullopt,
         {{0, 0, 40, 12}, {50, 0, 60, 14}, {120, 0, 30, 10}},
         {150, 14}},
        {"wraps when the next would end beyond W",
         {{40, 12}, {60, 12}},
         100,
         {{0, 0, 40, 12}, {0, 14, 60, 12}},
         {60, 26}},
        {"an exact fit stays on the line", {{40, 12}, {50, 12}}, 100, {{0, 0, 40, 12}, {50, 0, 50, 12}}, {100, 12}},
        {"a first item too wide is narrowed",
         {{150, 12}, {20, 12}},
         100,
         {{0, 0, 100, 12}, {0, 14, 20, 12}},
         {100, 26}},
        {"a later item too wide moves to a line of its own",
         {{20, 12}, {150, 16}, {20, 12}},
         100,
         {{0, 0, 20, 12}, {0, 14, 100, 16}, {0, 32, 20, 12}},
         {100, 44}},
        {"mixed heights: the next line starts below the tallest",
         {{30, 10}, {30, 24}, {30, 8}, {30, 12}},
         100,
         {{0, 0, 30, 10}, {40, 0, 30, 24}, {0, 26, 30, 8}, {40, 26, 30, 12}},
         {70, 38}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh items for each case, filled before the measures refer to them, so the count of
        // proposals starts at zero.
        auto items = tagFlowItems({});
        for (FlowSize s : c.items) items.push_back({s, {}});
        const auto measures = tagFlowMeasures(items);
        // frames takes a plain number, so a missing width goes in as infinity, yet the items must
        // see it as no width.
        EXPECT_EQ(flow.frames(measures, c.width.value_or(infinity)), c.frames);
        EXPECT_EQ(flow.sizeThatFits(measures, c.width), c.size);
        // Every item was asked with the available width (none for an infinite one), once per pass.
        for (const TagFlowFakeItem& item : items) {
            ASSERT_EQ(item.proposals.size(), 2u);
            EXPECT_EQ(item.proposals[0], c.width);
        }
    }
}

TEST(TagFlow, PlacementsStartAtTheBoundsOrigin) {
    const TagFlow flow{10, 2};
    auto items = tagFlowItems({{40, 12}, {60, 12}});
    const auto placed = flow.placements(tagFlowMeasures(items), {5, 7, 100, 50});
    // The origin 5, 7 is added to each frame: the second line begins at 7 + 12 + 2 = 21.
    EXPECT_EQ(placed, (std::vector<FlowFrame>{{5, 7, 40, 12}, {5, 21, 60, 12}}));
}

class TagFlowBoxTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
};

TEST_F(TagFlowBoxTest, EachItemIsPlacedAtItsFrameWithItsFramesSize) {
    auto window = std::make_unique<Gtk::Window>();
    auto* box = Gtk::make_managed<TagFlowBox>(TagFlow{10, 2});
    const std::vector<FlowSize> sizes = {{40, 12}, {60, 20}, {30, 10}, {90, 14}};
    std::vector<Gtk::DrawingArea*> children;
    for (FlowSize size : sizes) {
        auto* child = Gtk::make_managed<Gtk::DrawingArea>();
        child->set_content_width(static_cast<int>(size.width));
        child->set_content_height(static_cast<int>(size.height));
        box->append(*child);
        children.push_back(child);
    }
    // The requested width and the start alignment keep the box from being stretched to the window,
    // so its height is its own.
    box->set_size_request(120, -1);
    box->set_halign(Gtk::Align::START);
    box->set_valign(Gtk::Align::START);
    window->set_child(*box);
    window->set_default_size(120, 100);
    window->present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return box->get_width() > 0 && children.back()->get_width() > 0; }));
    // 40 + 10 + 60 = 110 fits in 120. The third item would end at 150 and starts a line at 20 + 2
    // = 22; the fourth would end at 30 + 10 + 90 = 130 and starts one at 22 + 10 + 2 = 34, which
    // gives the box the height 34 + 14 = 48.
    const std::vector<FlowFrame> expected = {{0, 0, 40, 12}, {50, 0, 60, 20}, {0, 22, 30, 10}, {0, 34, 90, 14}};
    ASSERT_EQ(box->get_width(), 120);
    for (std::size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i);
        double x = 0, y = 0;
        ASSERT_TRUE(children[i]->translate_coordinates(*box, 0, 0, x, y));
        EXPECT_EQ((FlowFrame{x, y, static_cast<double>(children[i]->get_width()),
                             static_cast<double>(children[i]->get_height())}),
                  expected[i]);
    }
    EXPECT_EQ(box->get_height(), 48);
}

}  // namespace
}  // namespace quillary::library_views
