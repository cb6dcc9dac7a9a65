#include "app/page_turn/reader_back_tap_target.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::reader_back_tap_target_test {
namespace {

TEST(ReaderBackTapGeometry, AroundTheReportedFrameElseAtTheSafeAreaPlace) {
    struct Row {
        std::optional<GraphicsRect> frame;
        GraphicsPoint origin;
        SafeAreaInsets insets;
        GraphicsRect expected;
    };
    const Row rows[] = {
        // 44 × 44 on the frame's centre, in the reader's own coordinates.
        {GraphicsRect{100, 20, 30, 30}, {0, 0}, {}, {93, 13, 44, 44}},
        {GraphicsRect{100, 20, 30, 30}, {40, 10}, {}, {53, 3, 44, 44}},
        {GraphicsRect{10, 8, 80, 12}, {0, 0}, {30, 60}, {28, -8, 44, 44}},
        {GraphicsRect{5, 5, 0, 0}, {0, 0}, {}, {-17, -17, 44, 44}},
        // No frame: 44 × 64 at max(leading − 22, 16), the top inset; the desktop has none.
        {std::nullopt, {0, 0}, {}, {16, 0, 44, 64}},
        {std::nullopt, {300, 200}, {}, {16, 0, 44, 64}},
        {std::nullopt, {0, 0}, {24, 60}, {38, 24, 44, 64}},
        {std::nullopt, {0, 0}, {0, 30}, {16, 0, 44, 64}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ReaderBackTapGeometry::targetRect(row.frame, row.origin, row.insets), row.expected)
            << (row.frame ? row.frame->x : -1) << " " << row.origin.x << " " << row.insets.leading;
    }
}

class ReaderBackTapTargetTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        if (window_) window_->close();
        window_.reset();
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    // A reader overlay placed away from the window's corner.
    Gtk::Overlay& shownReader() {
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(500, 400);
        auto* box = Gtk::make_managed<Gtk::Box>();
        auto* overlay = Gtk::make_managed<Gtk::Overlay>();
        overlay->set_margin_start(30);
        overlay->set_margin_top(20);
        overlay->set_hexpand(true);
        overlay->set_vexpand(true);
        auto* surface = Gtk::make_managed<Gtk::Box>();
        surface->set_size_request(400, 300);
        overlay->set_child(*surface);
        box->append(*overlay);
        window_->set_child(*box);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([overlay] { return overlay->get_mapped(); }));
        return *overlay;
    }
    static std::optional<GraphicsRect> boundsIn(Gtk::Widget& widget, Gtk::Widget& target) {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget.gobj(), target.gobj(), &bounds)) return std::nullopt;
        return GraphicsRect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
    }
    static bool laidOut(Gtk::Widget& widget, const GraphicsRect& rect, Gtk::Widget& in) {
        return ui::testing::runUntil([&] { return boundsIn(widget, in) == rect; }, std::chrono::minutes(1));
    }

    std::unique_ptr<Gtk::Window> window_;
};

TEST_F(ReaderBackTapTargetTest, AClearButtonWhereTheBackButtonSitsReturnsToTheLibrary) {
    Gtk::Overlay& reader = shownReader();
    int returned = 0;
    auto target = std::make_unique<ReaderBackTapTarget>(reader, [&] { ++returned; });
    Gtk::Button* button = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*window_, "Library"));
    ASSERT_EQ(button, &target->button());
    EXPECT_TRUE(button->has_css_class("flat"));
    EXPECT_FALSE(button->get_can_focus());

    // Unknown frame: at the safe-area place of the reader.
    EXPECT_TRUE(laidOut(*button, {16, 0, 44, 64}, reader)) << boundsIn(*button, reader)->x;
    EXPECT_EQ(target->targetRect(), (GraphicsRect{16, 0, 44, 64}));

    // A reported frame, in window coordinates: centred on it, whatever the reader's place.
    graphene_point_t zero{0.f, 0.f};
    graphene_point_t origin;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(reader.gobj()), GTK_WIDGET(window_->gobj()), &zero, &origin));
    const GraphicsRect frame{origin.x + 100, origin.y + 30, 28, 28};
    target->setBackButtonFrame(frame);
    EXPECT_TRUE(laidOut(*button, {origin.x + 114 - 22, origin.y + 44 - 22, 44, 44}, *window_));
    EXPECT_EQ(target->targetRect(), (GraphicsRect{92, 22, 44, 44}));

    g_signal_emit_by_name(button->gobj(), "clicked");
    EXPECT_EQ(returned, 1);

    target->setBackButtonFrame(std::nullopt);
    EXPECT_TRUE(laidOut(*button, {16, 0, 44, 64}, reader));

    target.reset();
    EXPECT_EQ(ui::testing::findByName(*window_, "Library"), nullptr);
}

}  // namespace
}  // namespace quillary::page_turn::reader_back_tap_target_test
