#pragma once

// The frames of a two-page spread turning: the outer half-page swings over the spine as a white
// sheet of 48 vertical strips, its front narrowing to the spine by the middle of the turn and
// its back opening over the other half, bulging and darkened towards the spine.

#include <array>
#include <vector>

#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"

namespace quillary::page_turn {

class SpreadTurnRenderer {
public:
    static constexpr int segments = 48;

    // `rect` is the paper, both pages, in pixels of `from` with y from the top. The strips are
    // cut here, once. Throws std::invalid_argument for a missing image.
    SpreadTurnRenderer(SharedPageImage from, SharedPageImage to, bool rightToLeft, bool forward,
                       const GraphicsRect& rect);

    // `from` itself at a progress of 0 or below (or not a number), `to` itself at 1 or above;
    // between them a new image of `from`'s size, or none when that bitmap cannot be made.
    SharedPageImage frame(double progress) const;

    // Where the turning page stands at a progress strictly between 0 and 1, in pixels of the
    // frame with y from the top.
    struct Strip {
        int index = 0;        // into the strips shown
        GraphicsRect rect;    // where it is drawn, stretched
        double darkness = 0;  // opacity of the black laid over it
    };
    struct Layout {
        double q = 0;            // the part of the turn done, from the moving spread's side
        bool backShows = false;  // past the middle: the back strips
        GraphicsRect revealed;   // the outer half, where the other spread shows
        GraphicsRect sheet;      // the white page
        GraphicsPoint shadowOffset;
        double shadowBlur = 0;
        std::array<Strip, segments> strips;
    };
    Layout layout(double progress) const;

    const SharedPageImage& from() const { return from_; }
    const SharedPageImage& to() const { return to_; }
    const std::vector<SharedPageImage>& front() const { return front_; }
    const std::vector<SharedPageImage>& back() const { return back_; }
    bool rightToLeft() const { return rightToLeft_; }
    bool forward() const { return forward_; }
    const GraphicsRect& rect() const { return rect_; }

private:
    SharedPageImage from_;
    SharedPageImage to_;
    std::vector<SharedPageImage> front_;
    std::vector<SharedPageImage> back_;
    bool rightToLeft_;
    bool forward_;
    GraphicsRect rect_;
};

// The 48 overlapping strips of one half-page: strip i is the crop (w × i / 48, 0, ceil(w / 48) + 1,
// h), or the whole half where that crop fails.
std::vector<SharedPageImage> cutSpreadStrips(const SharedPageImage& half);

}  // namespace quillary::page_turn
