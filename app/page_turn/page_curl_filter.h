#pragma once

// Our page-curl transition filter, a CPU warp on image pixels. The page rolls round a cylinder
// lying on it: the curl starts at the page's farthest corner in the direction of the angle, and
// with the filter's time the cylinder's axis moves back across the page against that direction,
// taking the page with it. What has rolled past the top of the cylinder lies flat on the page,
// face down. Where the page has gone the target shows, shadowed next to the curl; the rolled
// part shows the page's front on the inside of the cylinder and the back side image (seen as a
// picture printed on the back) on the outside.
//
// Every number of the filter is single precision, as the renderer sets them.
//
// A warp of our own rather than a GskGLShader: GSK's cairo renderer cannot run shaders (it paints
// their nodes pink), and under Mesa's software GL a shader frame read back into a page image took
// about ten times as long as this one.

#include <memory>

#include "platform/graphics/page_image.h"

namespace quillary {
class ImageSurface;
}

namespace quillary::page_turn {

// In the filter's coordinates: pixels, origin at the bottom-left corner of the canvas, y up.
struct CurlRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const CurlRect&) const = default;
};

struct PageCurlSettings {
    CurlRect extent;         // the page that curls; the filter's output is this rectangle
    CurlRect shadowExtent;   // where shadows may fall
    float angle = 0;         // radians, counter-clockwise from the x axis
    float radius = 0;        // of the cylinder
    float shadowSize = 0;    // how far beyond the curl its shadow reaches
    float shadowAmount = 0;  // the shadow's darkest opacity

    bool operator==(const PageCurlSettings&) const = default;
};

class PageCurlFilter {
public:
    // The three images cover the whole canvas, pixel for pixel; only their part inside the
    // extent is seen. `input` is the page that curls away, `target` what it uncovers, `backside`
    // what its back shows. Throws std::invalid_argument for a missing image or images of
    // different sizes.
    PageCurlFilter(SharedPageImage input, SharedPageImage target, SharedPageImage backside,
                   const PageCurlSettings& settings);

    const PageCurlSettings& settings() const { return settings_; }
    const SharedPageImage& input() const { return input_; }
    const SharedPageImage& target() const { return target_; }
    const SharedPageImage& backside() const { return backside_; }

    // Composites the picture at `time` (0 flat … 1 curled away; values outside are held to that
    // range) over what `canvas` holds, inside the extent only (edge pixels by the part of them the
    // extent covers); an empty extent or an angle that is not finite draws nothing. The canvas
    // must be the images' size (std::invalid_argument otherwise). The rows are shared out over
    // the process's thread pool.
    void drawOver(ImageSurface& canvas, float time) const;

private:
    SharedPageImage input_;
    SharedPageImage target_;
    SharedPageImage backside_;
    PageCurlSettings settings_;
};

}  // namespace quillary::page_turn
