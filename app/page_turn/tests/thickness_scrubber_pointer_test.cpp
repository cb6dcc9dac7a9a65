// The thickness scrubber under the real pointer (xdotool): hovering over the right block of edges
// shows the bubble with the worker's preview of the page under the pointer, and a drag along the
// block selects the page under its last position. Runs serially in the pointer program.
// QUILLARY_SCREENSHOTS names a folder to keep thickness-scrubber-pointer-hover.png in.

#include <gtest/gtest.h>

#include <cmath>

#include "app/page_turn/tests/support/scrubbed_book.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::page_turn::thickness_scrubber_pointer_test {
namespace {

using Side = ThicknessScrubber::Side;
using testing::ScrubbedBook;

TEST(ThicknessScrubberPointerTest, HoverPreviewsAndADragSelectsThePageUnderThePointer) {
    ScrubbedBook book;  // opens the display
    if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "no X display to drive";
    ThicknessScrubberView& scrubber = book.show();
    {
        ui::testing::XdotoolPointer pointer(scrubber);
        // A quarter of the way out along the 20-point block: 10 + ceil(0.25 × 89) = 33.
        pointer.moveTo(505, 300);
        ASSERT_TRUE(ui::testing::runUntil([&] { return scrubber.model().scrub().has_value(); }));
        EXPECT_TRUE(scrubber.model().scrub()->hovering);
        EXPECT_EQ(scrubber.model().scrub()->page, 33);
        EXPECT_TRUE(book.bubbleShowsPreviewOf(33));
        book.keep("thickness-scrubber-pointer-hover.png");

        // Pressed there and dragged out to 0.9 of the block: 10 + ceil(0.9 × 89) = 91.
        pointer.press({{512, 310}, {518, 320}});
        ASSERT_TRUE(ui::testing::runUntil([&] {
            const auto& scrub = scrubber.model().scrub();
            return scrub && !scrub->hovering && std::abs(scrub->location.x - 518) < 0.01 &&
                   std::abs(scrub->location.y - 320) < 0.01;
        })) << (scrubber.model().scrub() ? scrubber.model().scrub()->location.x : -1)
            << ", " << (scrubber.model().scrub() ? scrubber.model().scrub()->location.y : -1) << " hovering "
            << (scrubber.model().scrub() && scrubber.model().scrub()->hovering);
        EXPECT_EQ(scrubber.model().scrub()->page, 91);
        pointer.release();
        ASSERT_TRUE(ui::testing::runUntil([&] { return !book.selected().empty(); }));
    }
    EXPECT_EQ(book.selected(), (std::vector<std::int64_t>{91}));
    EXPECT_TRUE(book.turned().empty());
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::page_turn::thickness_scrubber_pointer_test
