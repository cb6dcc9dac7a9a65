// The page indicator's widgets in a real window under the virtual display: the row's sizes, the
// round buttons with their chevrons, the clear targets of a hidden indicator (picked where the
// buttons would be, and clicking), the track's place. QUILLARY_SCREENSHOTS names a folder to keep
// page-indicator-shown.png and page-indicator-hidden.png in.

#include "app/page_turn/reader_page_indicator_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::reader_page_indicator_view_test {
namespace {

using catalog::ReadingDirection;

class ReaderPageIndicatorViewTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        if (window_) window_->close();
        window_.reset();
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    ReaderPageIndicator values(bool visible, ReadingDirection direction = ReadingDirection::leftToRight) {
        ReaderPageIndicator v;
        v.page = 3;
        v.count = 10;
        v.direction = direction;
        v.visible = visible;
        v.previousEnabled = true;
        v.nextEnabled = true;
        v.previous = [this] { ++previous_; };
        v.next = [this] { ++next_; };
        return v;
    }

    // The indicator at the bottom of a 600 × 300 layer over a page-coloured surface, as the
    // reader lays it.
    ReaderPageIndicatorView& shown(ReaderPageIndicator values) {
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(600, 300);
        auto* overlay = Gtk::make_managed<Gtk::Overlay>();
        auto* surface = Gtk::make_managed<Gtk::Box>();
        surface->set_size_request(600, 300);
        overlay->set_child(*surface);
        auto* indicator = Gtk::make_managed<ReaderPageIndicatorView>(std::move(values));
        overlay->add_overlay(*indicator);
        window_->set_child(*overlay);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return indicator->track().get_width() > 0; }));
        return *indicator;
    }

    std::optional<GraphicsRect> boundsInWindow(Gtk::Widget& widget) {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window_->gobj()), &bounds)) return std::nullopt;
        return GraphicsRect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
    }

    static Glib::ustring iconOf(Gtk::Button& button) {
        auto* image = dynamic_cast<Gtk::Image*>(button.get_child());
        return image ? image->get_icon_name() : Glib::ustring();
    }

    void keep(const char* name) {
        const char* folder = std::getenv("QUILLARY_SCREENSHOTS");
        if (!folder) return;
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, std::filesystem::path(folder) / name));
    }

    std::unique_ptr<Gtk::Window> window_;
    int previous_ = 0;
    int next_ = 0;
};

TEST_F(ReaderPageIndicatorViewTest, RoundButtonsAroundTheTrackAtTheBottom) {
    ReaderPageIndicatorView& indicator = shown(values(true));
    Gtk::Button& previous = indicator.previousButton().button();
    Gtk::Button& next = indicator.nextButton().button();
    EXPECT_EQ(previous.get_name(), "pageStepPrevious");
    EXPECT_EQ(next.get_name(), "pageStepNext");
    for (Gtk::Button* button : {&previous, &next}) {
        EXPECT_TRUE(button->has_css_class("osd"));
        EXPECT_TRUE(button->has_css_class("circular"));
    }
    EXPECT_EQ(iconOf(previous), "go-previous-symbolic");
    EXPECT_EQ(iconOf(next), "go-next-symbolic");

    // 300 − 6 − 44 = 250; 16 in from the sides; 14 between the items.
    EXPECT_EQ(boundsInWindow(indicator.previousButton()), (GraphicsRect{16, 250, 44, 44}));
    EXPECT_EQ(boundsInWindow(indicator.track()), (GraphicsRect{74, 250, 452, 44}));
    EXPECT_EQ(boundsInWindow(indicator.nextButton()), (GraphicsRect{540, 250, 44, 44}));
    // The shown button is the 32-point circle inside its frame.
    EXPECT_EQ(boundsInWindow(previous), (GraphicsRect{22, 256, 32, 32}));

    g_signal_emit_by_name(previous.gobj(), "clicked");
    g_signal_emit_by_name(next.gobj(), "clicked");
    EXPECT_EQ(previous_, 1);
    EXPECT_EQ(next_, 1);

    // Disabled: insensitive, and no action even when clicked.
    auto changed = values(true);
    changed.nextEnabled = false;
    indicator.update(changed);
    EXPECT_FALSE(next.get_sensitive());
    g_signal_emit_by_name(next.gobj(), "clicked");
    EXPECT_EQ(next_, 1);
    keep("page-indicator-shown.png");
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ReaderPageIndicatorViewTest, HiddenIndicatorKeepsClearTargetsThatStillTurn) {
    ReaderPageIndicatorView& indicator = shown(values(false));
    Gtk::Button& previous = indicator.previousButton().button();
    Gtk::Button& next = indicator.nextButton().button();
    for (Gtk::Button* button : {&previous, &next}) {
        EXPECT_TRUE(button->has_css_class("page-step-clear"));
        EXPECT_FALSE(button->has_css_class("osd"));
        EXPECT_EQ(button->get_child(), nullptr);
    }
    EXPECT_EQ(boundsInWindow(previous), (GraphicsRect{16, 250, 44, 44}));
    EXPECT_EQ(boundsInWindow(next), (GraphicsRect{540, 250, 44, 44}));
    // Where the round buttons would be, and out to the corners of their frames, the clear buttons
    // are what the pointer hits.
    for (const auto& [x, y] : {std::pair{38.0, 272.0}, std::pair{17.0, 251.0}, std::pair{59.0, 293.0}}) {
        GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(window_->gobj()), x, y, GTK_PICK_DEFAULT);
        EXPECT_TRUE(picked == GTK_WIDGET(previous.gobj()) ||
                    gtk_widget_is_ancestor(picked, GTK_WIDGET(previous.gobj())))
            << x << ", " << y;
    }
    g_signal_emit_by_name(previous.gobj(), "clicked");
    g_signal_emit_by_name(next.gobj(), "clicked");
    EXPECT_EQ(previous_, 1);
    EXPECT_EQ(next_, 1);

    // Shown again: the round buttons come back.
    indicator.update(values(true));
    EXPECT_TRUE(previous.has_css_class("osd"));
    EXPECT_EQ(iconOf(previous), "go-previous-symbolic");
    indicator.update(values(false));
    if (std::getenv("QUILLARY_SCREENSHOTS")) {
        // For the picture only: the clear targets outlined where they lie.
        auto outline = Gtk::CssProvider::create();
        outline->load_from_data(".page-step-clear { box-shadow: inset 0 0 0 1px alpha(red, 0.6); }");
        Gtk::StyleContext::add_provider_for_display(window_->get_display(), outline, GTK_STYLE_PROVIDER_PRIORITY_USER);
        keep("page-indicator-hidden.png");
        Gtk::StyleContext::remove_provider_for_display(window_->get_display(), outline);
    }
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ReaderPageIndicatorViewTest, RightToLeftBookPointsThePreviousPageRight) {
    ReaderPageIndicatorView& indicator = shown(values(true, ReadingDirection::rightToLeft));
    EXPECT_EQ(iconOf(indicator.previousButton().button()), "go-next-symbolic");
    EXPECT_EQ(iconOf(indicator.nextButton().button()), "go-previous-symbolic");
    // The same order of items: previous on the left.
    EXPECT_EQ(boundsInWindow(indicator.previousButton())->x, 16);
    indicator.update(values(true, ReadingDirection::vertical));
    EXPECT_EQ(iconOf(indicator.previousButton().button()), "go-up-symbolic");
    EXPECT_EQ(iconOf(indicator.nextButton().button()), "go-down-symbolic");
}

}  // namespace
}  // namespace quillary::page_turn::reader_page_indicator_view_test
