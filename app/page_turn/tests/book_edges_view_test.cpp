// The book edges drawn into a host's snapshot, and the page block's widget, under the virtual
// display.

#include <adwaita.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>

#include <gtkmm/snapshot.h>
#include <gtkmm/widgetpaintable.h>
#include <gtkmm/window.h>

#include "app/page_turn/book_edge_layers.h"
#include "app/page_turn/page_block.h"
#include "platform/graphics/image_surface.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::book_edges_view_test {
namespace {

class BookEdgesViewTest : public ::testing::Test {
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

    void show(Gtk::Widget& child) {
        window_ = new Gtk::Window();
        window_->set_child(child);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return child.get_mapped() && child.get_width() > 0; }));
    }

    Gtk::Window* window_ = nullptr;
};

TEST_F(BookEdgesViewTest, BookEdgesGoIntoTheHostsSnapshotAsOneCairoNode) {
    BookEdgeLayers edges;
    GtkSnapshot* hidden = gtk_snapshot_new();
    edges.appendTo(hidden, 60, 40);  // hidden before any layout
    EXPECT_EQ(gtk_snapshot_free_to_node(hidden), nullptr);

    edges.update(ReaderThickness::Layout{{0, 0, 60, 40}, {20, 5, 30, 30}, 10, 0, std::nullopt}, true);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    edges.appendTo(snapshot, 60, 40);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_TRUE(node);
    EXPECT_EQ(gsk_render_node_get_node_type(node), GSK_CAIRO_NODE);
    ImageSurface surface(60, 40);
    cairo_t* cairo = cairo_create(surface.cairoSurface());
    gsk_render_node_draw(node, cairo);
    cairo_destroy(cairo);
    gsk_render_node_unref(node);
    // Between the lines at 10.5 and 12 the dark block fill shows; beside the block, nothing.
    EXPECT_GT(surface.pixel(11, 20).alpha, 200);
    EXPECT_NEAR(surface.pixel(11, 20).green, 0.74 * 255, 40);
    EXPECT_EQ(surface.pixel(5, 20).alpha, 0);
}

TEST_F(BookEdgesViewTest, ThePageBlockWidgetDrawsInTheStyleManagersAppearance) {
    auto* block = Gtk::make_managed<PageBlockView>(HorizontalEdge::trailing);
    block->set_size_request(40, 40);
    EXPECT_FALSE(block->get_can_target());
    show(*block);
    // The widget's own drawing, as a snapshot of it holds it: the inner edge (its left, for a
    // trailing outer edge) shows the plain fill. A widget paintable draws nothing while its widget
    // waits for an allocation: none then.
    const auto innerEdge = [block]() -> std::optional<ImageSurface::Pixel> {
        auto paintable = Gtk::WidgetPaintable::create(*block);
        auto snapshot = Gtk::Snapshot::create();
        paintable->snapshot(snapshot, block->get_width(), block->get_height());
        GskRenderNode* node = gtk_snapshot_to_node(snapshot->gobj());
        if (!node) return std::nullopt;
        ImageSurface surface(block->get_width(), block->get_height());
        cairo_t* cairo = cairo_create(surface.cairoSurface());
        gsk_render_node_draw(node, cairo);
        cairo_destroy(cairo);
        gsk_render_node_unref(node);
        return surface.pixel(0, 20);
    };
    const auto innerBlueIs = [&](double expected) {
        return ui::testing::runUntil([&] {
            const auto pixel = innerEdge();
            return pixel && std::abs(pixel->blue - expected) < 2;
        });
    };
    EXPECT_TRUE(innerBlueIs(0.93 * 255));
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_FORCE_DARK);
    EXPECT_TRUE(innerBlueIs(0.74 * 255));
}

}  // namespace
}  // namespace quillary::page_turn::book_edges_view_test
