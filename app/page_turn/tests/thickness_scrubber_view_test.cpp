// The thickness scrubber's widget over a page image with its edges, under the virtual display:
// where its edge areas lie and that only they take the pointer, the page bubble with the real
// worker's preview of the page, the fine marker, and areas that come and go with the pages on
// their side. The model is driven directly; the pointer test drives the real pointer.
// QUILLARY_SCREENSHOTS names a folder to keep thickness-scrubber-bubble.png,
// thickness-scrubber-bubble-below.png and thickness-scrubber-fine-marker.png in.

#include "app/page_turn/thickness_scrubber_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "app/page_turn/tests/support/scrubbed_book.h"

namespace quillary::page_turn::thickness_scrubber_view_test {
namespace {

using Side = ThicknessScrubber::Side;
using testing::ScrubbedBook;

std::optional<GraphicsRect> boundsIn(Gtk::Widget& widget, Gtk::Widget& target) {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget.gobj(), target.gobj(), &bounds)) return std::nullopt;
    return GraphicsRect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
}

GraphicsPoint centreOf(const GraphicsRect& rect) { return rect.center(); }

TEST(ThicknessScrubberViewTest, OnlyTheEdgeAreasTakeThePointer) {
    ScrubbedBook book;
    ThicknessScrubberView& scrubber = book.show();
    Gtk::Widget& right = scrubber.edgeArea(Side::right);
    Gtk::Widget& left = scrubber.edgeArea(Side::left);
    EXPECT_EQ(right.get_name(), "thicknessScrubber.right");
    // 4 points over the paper, out to 12 past the block's outer edge; no block before a single page.
    EXPECT_EQ(boundsIn(right, scrubber), (GraphicsRect{496, 50, 36, 560}));
    EXPECT_TRUE(right.get_mapped());
    EXPECT_FALSE(left.get_mapped());
    EXPECT_FALSE(scrubber.bubble().get_mapped());
    EXPECT_FALSE(scrubber.marker().get_mapped());

    GtkWidget* window = GTK_WIDGET(book.window().gobj());
    EXPECT_EQ(gtk_widget_pick(window, 510, 300, GTK_PICK_DEFAULT), right.gobj());
    for (const auto& [x, y] :
         {std::pair{300.0, 300.0}, std::pair{50.0, 300.0}, std::pair{560.0, 300.0}, std::pair{510.0, 20.0}}) {
        GtkWidget* picked = gtk_widget_pick(window, x, y, GTK_PICK_DEFAULT);
        EXPECT_TRUE(picked && picked != right.gobj() && picked != scrubber.gobj()) << x << ", " << y;
    }

    // The last page shown: nothing after it, no area; the first again: back.
    auto last = book.values();
    last.visible = {99};
    scrubber.update(last);
    EXPECT_TRUE(ui::testing::runUntil([&] { return !right.get_mapped(); }));
    scrubber.update(book.values());
    EXPECT_TRUE(ui::testing::runUntil([&] { return right.get_mapped() && right.get_width() == 36; }));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST(ThicknessScrubberViewTest, TheBubbleShowsThePagesPreviewAboveThePointerOrBelowNearTheTop) {
    ScrubbedBook book;
    ThicknessScrubberView& scrubber = book.show();
    scrubber.model().hoverAt(Side::right, {510, 300});
    ASSERT_TRUE(scrubber.model().scrub());
    EXPECT_EQ(scrubber.model().scrub()->page, 55);
    ASSERT_TRUE(book.bubbleShowsPreviewOf(55));
    EXPECT_EQ(scrubber.bubbleCaption().get_text(), "56 / 100");
    EXPECT_EQ(scrubber.bubblePreview().model().values().maxPixel, 320);
    EXPECT_EQ(boundsIn(scrubber.bubblePreview(), scrubber.bubblePreview())->width, 80);
    EXPECT_EQ(boundsIn(scrubber.bubblePreview(), scrubber.bubblePreview())->height, 111);
    EXPECT_FALSE(scrubber.marker().get_mapped());
    const auto bubble = boundsIn(scrubber.bubble(), scrubber);
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->width, 96);
    EXPECT_NEAR(centreOf(*bubble).x, 510, 1);
    EXPECT_NEAR(centreOf(*bubble).y, 189, 1);
    book.keep("thickness-scrubber-bubble.png");

    // Near the top: below the pointer; near the right side: 56 points in.
    scrubber.model().hoverAt(Side::right, {530, 60});
    ASSERT_TRUE(book.bubbleShowsPreviewOf(99));
    EXPECT_TRUE(ui::testing::runUntil([&] {
        const auto moved = boundsIn(scrubber.bubble(), scrubber);
        return moved && std::abs(centreOf(*moved).x - 530) <= 1 && std::abs(centreOf(*moved).y - 171) <= 1;
    }));
    book.keep("thickness-scrubber-bubble-below.png");

    scrubber.model().hoverEnded();
    EXPECT_TRUE(ui::testing::runUntil([&] { return !scrubber.bubble().get_mapped(); }));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST(ThicknessScrubberViewTest, AFineDragShowsTheMarkerOnTheBlock) {
    ScrubbedBook book;
    ThicknessScrubberView& scrubber = book.show();
    scrubber.model().dragChanged(Side::right, {510, 300}, {510, 300});
    scrubber.model().dragChanged(Side::right, {510, 300}, {320, 600});
    ASSERT_TRUE(scrubber.model().scrub());
    EXPECT_TRUE(scrubber.model().scrub()->fine);
    EXPECT_EQ(scrubber.model().scrub()->page, 50);
    ASSERT_TRUE(book.bubbleShowsPreviewOf(50));
    EXPECT_TRUE(ui::testing::runUntil([&] { return scrubber.marker().get_mapped(); }));
    const auto marker = boundsIn(scrubber.marker(), scrubber);
    ASSERT_TRUE(marker);
    // 40 of the 89 later pages out along the 20-point block, level with the drag's start.
    EXPECT_NEAR(centreOf(*marker).x, 500 + 20.0 * 40 / 89, 1);
    EXPECT_NEAR(centreOf(*marker).y, 300, 1);
    EXPECT_NEAR(marker->width, 4, 1);
    EXPECT_NEAR(marker->height, 26, 1);
    book.keep("thickness-scrubber-fine-marker.png");

    scrubber.model().dragEnded(Side::right, {10, 100}, {-500, -200}, {0, 0});
    EXPECT_EQ(book.selected(), (std::vector<std::int64_t>{50}));
    EXPECT_TRUE(
        ui::testing::runUntil([&] { return !scrubber.marker().get_mapped() && !scrubber.bubble().get_mapped(); }));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::page_turn::thickness_scrubber_view_test
