/*
 * Works out where the parts of a cover go and paints them with cairo. CoverLayout::make turns a
 * box, an optional image size and an optional thickness into rectangles; drawCover then paints
 * from back to front: page edges, face, and the overlay of spine shading and hairline. A rectangle
 * left empty in the layout makes its drawing step drop out, which is how the flat style works. The
 * drop shadow is separate: it needs just the face rectangle and goes through a blurred alpha mask
 * of its own.
 */
#include "app/widgets/model/cover_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quillary::shell {

double coverThickness(std::optional<std::int64_t> knownPageCount) {
    const std::int64_t pages = knownPageCount.value_or(1);
    // Zero and negative counts end up as 1 page, so the result stays within 0 to 1. For example
    // 150 pages give 149 / 299, about 0.5.
    const std::int64_t clamped = pages < 2 ? 1 : std::min<std::int64_t>(pages, 300);
    return static_cast<double>(clamped - 1) / 299.0;
}

CoverMetrics CoverMetrics::forBox(double width, double thickness) {
    CoverMetrics metrics;
    // The 0.008 keeps a little depth even at thickness 0. A box 200 wide at thickness 0.5 gets
    // depth 11.6, rise 4.06, radius 5 (7 capped) and band 7.
    metrics.depth = (0.1 * thickness + 0.008) * width;
    metrics.rise = 0.35 * metrics.depth;
    metrics.radius = std::min(0.035 * width, 5.0);
    metrics.band = std::max(0.035 * width, 3.0);
    return metrics;
}

std::vector<double> pageLineOffsets(double depth) {
    std::vector<double> offsets;
    // Written as a negated comparison so that a NaN depth also returns no lines.
    if (!(depth >= 3)) return offsets;
    // Counted in steps rather than summed, so that no rounding adds or drops a line.
    for (int step = 1;; ++step) {
        const double offset = 1.5 * step;
        // Keeps the last line more than 0.75 short of the outer edge. A depth of 3 gives the
        // single offset 1.5; a depth of 11.6 gives seven, ending at 10.5.
        if (!(offset < depth - 0.75)) break;
        offsets.push_back(offset);
    }
    return offsets;
}

CoverRect fitCoverBox(double width, double height) {
    width = std::max(width, 0.0);
    height = std::max(height, 0.0);
    double boxWidth = width;
    // Full width is tried first, and height decides when that is too tall. In 100 × 100 the height
    // would be 138.9, so the box becomes 72 × 100 at x = 14.
    double boxHeight = width / coverAspect;
    if (boxHeight > height) {
        boxHeight = height;
        boxWidth = height * coverAspect;
    }
    return CoverRect{(width - boxWidth) / 2, (height - boxHeight) / 2, boxWidth, boxHeight};
}

CoverRect fitInside(double imageWidth, double imageHeight, const CoverRect& space) {
    // An empty or NaN size would divide by zero below; it gives an empty rectangle at the centre
    // of the space instead.
    if (!(imageWidth > 0) || !(imageHeight > 0) || !(space.width > 0) || !(space.height > 0))
        return CoverRect{space.x + space.width / 2, space.y + space.height / 2, 0, 0};
    // The smaller ratio makes both sides fit. It is not capped at 1, so small images are enlarged.
    // A 600 × 900 image in 144 × 200 scales by 0.222 to 133.3 × 200, with 5.33 free on the left
    // and right.
    const double scale = std::min(space.width / imageWidth, space.height / imageHeight);
    const double width = imageWidth * scale;
    const double height = imageHeight * scale;
    return CoverRect{space.x + (space.width - width) / 2, space.y + (space.height - height) / 2, width, height};
}

CoverLayout CoverLayout::make(double width, double height, std::optional<double> imageWidth,
                              std::optional<double> imageHeight, std::optional<double> thickness, bool rightToLeft) {
    CoverLayout layout;
    layout.rightToLeft = rightToLeft;
    // Both dimensions are needed; one alone counts as the placeholder.
    const bool hasImage = imageWidth && imageHeight;
    layout.strokeOpacity = hasImage ? 0.06 : 0.12;
    const CoverRect box{0, 0, width, height};
    // The flat style leaves the metrics at zero and the edges and spine unset. A placeholder fills
    // the whole box, while an image is centred in it.
    if (!thickness) {
        layout.face = hasImage ? fitInside(*imageWidth, *imageHeight, box) : box;
        return layout;
    }
    layout.thick = true;
    layout.metrics = CoverMetrics::forBox(width, *thickness);
    const double depth = layout.metrics.depth;
    const double rise = layout.metrics.rise;
    // The face gets what the padding leaves; the padded block stands bottom-centre in the box.
    const CoverRect space{0, 0, std::max(width - depth, 0.0), std::max(height - rise, 0.0)};
    // Only the fitted size is used below; its position is dropped because the block is placed as a
    // whole. For a placeholder in a 200 × 280 box at thickness 0.5, the space is 188.4 × 275.94
    // and the face 188.4 × 261.67.
    const CoverRect fitted =
        hasImage ? fitInside(*imageWidth, *imageHeight, space) : fitCoverBox(space.width, space.height);
    const double blockWidth = fitted.width + depth;
    const double blockX = (width - blockWidth) / 2;
    // The page block sticks out on the side opposite the spine, so for right to left the face
    // moves over by the depth to make room on its left.
    const double faceX = rightToLeft ? blockX + depth : blockX;
    layout.face = CoverRect{faceX, height - fitted.height, fitted.width, fitted.height};
    // The canvas spans the face as well as the block, starting at blockX for both directions. The
    // face is painted over it later, which leaves the strip above and the strip beside it in view.
    // In the example above the face starts at y = 18.33 and the canvas at 14.27.
    layout.edges = CoverRect{rightToLeft ? faceX - depth : faceX, layout.face.y - rise, fitted.width + depth,
                             fitted.height + rise};
    // The band has a minimum of 3, which could be wider than a very narrow face.
    const double band = std::min(layout.metrics.band, layout.face.width);
    layout.spine =
        CoverRect{rightToLeft ? layout.face.maxX() - band : layout.face.x, layout.face.y, band, layout.face.height};
    return layout;
}

namespace {
// Adds a closed polygon to the current path without clearing it, so the caller must have filled,
// stroked or reset what was there before.
void coverPathPolygon(cairo_t* cr, std::initializer_list<std::pair<double, double>> points) {
    bool first = true;
    for (const auto& [x, y] : points) {
        if (first) {
            cairo_move_to(cr, x, y);
        } else {
            cairo_line_to(cr, x, y);
        }
        first = false;
    }
    cairo_close_path(cr);
}

void coverRoundedRect(cairo_t* cr, const CoverRect& rect, double radius) {
    // At more than half the shorter side, opposite corner arcs would overlap.
    radius = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
    const double degrees = M_PI / 180.0;
    // Without a new sub-path cairo would draw a line from the current point to the first arc. The
    // arcs run clockwise from the top right corner, since y points down, and cairo joins them with
    // the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, rect.maxX() - radius, rect.y + radius, radius, -90 * degrees, 0);
    cairo_arc(cr, rect.maxX() - radius, rect.maxY() - radius, radius, 0, 90 * degrees);
    cairo_arc(cr, rect.x + radius, rect.maxY() - radius, radius, 90 * degrees, 180 * degrees);
    cairo_arc(cr, rect.x + radius, rect.y + radius, radius, 180 * degrees, 270 * degrees);
    cairo_close_path(cr);
}
}  // namespace

void drawPageEdges(cairo_t* cr, double w, double h, double depth, double rise, ColorScheme scheme) {
    if (!(w > 0) || !(h > 0)) return;
    const bool dark = scheme == ColorScheme::dark;
    // The face's size. In this canvas the face takes the lower left corner, from (0, rise) to
    // (innerWidth, h); the block shows to its right and above it.
    const double innerWidth = w - depth;
    const double innerHeight = h - rise;
    cairo_save(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    const auto paper = [&] {
        if (dark) {
            cairo_set_source_rgba(cr, 0.74, 0.74, 0.74, 1);
        } else {
            cairo_set_source_rgba(cr, 0.97, 0.96, 0.93, 1);
        }
    };
    // Side face, then its shade.
    cairo_new_path(cr);
    coverPathPolygon(cr, {{innerWidth, rise}, {w, 0}, {w, innerHeight}, {innerWidth, h}});
    paper();
    // Keeps the path so that the shade below covers exactly the same side face.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.06);
    cairo_fill(cr);
    // Top face.
    coverPathPolygon(cr, {{0, rise}, {depth, 0}, {w, 0}, {innerWidth, rise}});
    paper();
    cairo_fill(cr);
    // Page lines, stroked together.
    const std::vector<double> offsets = pageLineOffsets(depth);
    if (!offsets.empty()) {
        for (double offset : offsets) {
            // The line's height on the slant: the full rise next to the face, 0 at the outer edge.
            // With depth 11.6 and rise 4.06, offset 3 gives about 3.01. The side line and the top
            // line share this height, so they meet on the block's upper right edge.
            const double k = (1 - offset / depth) * rise;
            cairo_move_to(cr, innerWidth + offset, k);
            cairo_line_to(cr, innerWidth + offset, innerHeight + k);
            cairo_move_to(cr, offset, k);
            cairo_line_to(cr, innerWidth + offset, k);
        }
        cairo_set_line_width(cr, 0.5);
        cairo_set_source_rgba(cr, 0, 0, 0, dark ? 0.28 : 0.2);
        // One stroke for all the lines keeps the translucent black from darkening where they meet.
        cairo_stroke(cr);
    }
    // Outline.
    cairo_move_to(cr, depth, 0);
    // An open path: the back edge, the outer side and the slanted bottom. The edges that touch the
    // face are left out.
    cairo_line_to(cr, w, 0);
    cairo_line_to(cr, w, innerHeight);
    cairo_line_to(cr, innerWidth, h);
    cairo_set_line_width(cr, 0.75);
    cairo_set_source_rgba(cr, 0, 0, 0, dark ? 0.45 : 0.22);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawCoverOverlay(cairo_t* cr, const CoverLayout& layout) {
    const CoverRect& face = layout.face;
    if (!(face.width > 0) || !(face.height > 0)) return;
    if (layout.spine) {
        cairo_save(cr);
        if (layout.thick) {
            coverRoundedRect(cr, face, layout.metrics.radius);
            cairo_clip(cr);
        }
        const CoverRect& spine = *layout.spine;
        // The gradient runs from the bound edge inwards: dark at the edge, a faint light halfway,
        // then nothing. Swapping the ends for right to left turns it round without changing the
        // stops.
        const double from = layout.rightToLeft ? spine.maxX() : spine.x;
        const double to = layout.rightToLeft ? spine.x : spine.maxX();
        cairo_pattern_t* shading = cairo_pattern_create_linear(from, 0, to, 0);
        cairo_pattern_add_color_stop_rgba(shading, 0, 0, 0, 0, 0.2);
        cairo_pattern_add_color_stop_rgba(shading, 0.5, 1, 1, 1, 0.12);
        cairo_pattern_add_color_stop_rgba(shading, 1, 1, 1, 1, 0);
        cairo_set_source(cr, shading);
        cairo_rectangle(cr, spine.x, spine.y, spine.width, spine.height);
        cairo_fill(cr);
        // The context holds its own reference to the pattern, so this gives up just the one from
        // its creation.
        cairo_pattern_destroy(shading);
        cairo_restore(cr);
    }
    if (layout.thick) {
        // The hairline inside the face's bounds.
        const double inset = 0.25;
        cairo_save(cr);
        // The path moves in by half the 0.5 line width, so the stroke's outer side falls on the
        // face's edge. The radius shrinks by the same amount to keep the corners parallel.
        coverRoundedRect(cr, CoverRect{face.x + inset, face.y + inset, face.width - 2 * inset, face.height - 2 * inset},
                         std::max(layout.metrics.radius - inset, 0.0));
        cairo_set_line_width(cr, 0.5);
        cairo_set_source_rgba(cr, 0, 0, 0, layout.strokeOpacity);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
}

double coverPlaceholderGray(ColorScheme scheme) { return (scheme == ColorScheme::dark ? 0x24 : 0xfa) / 255.0; }

void drawCover(cairo_t* cr, const CoverLayout& layout, cairo_surface_t* image, ColorScheme scheme) {
    cairo_save(cr);
    if (layout.edges) {
        const CoverRect& edges = *layout.edges;
        cairo_save(cr);
        cairo_translate(cr, edges.x, edges.y);
        if (layout.rightToLeft) {
            // Mirrored about the canvas's centre.
            cairo_translate(cr, edges.width, 0);
            // Together with the shift by the width, this maps x to width − x, so the side face
            // drawn on the right lands on the left. The shift must come first.
            cairo_scale(cr, -1, 1);
        }
        drawPageEdges(cr, edges.width, edges.height, layout.metrics.depth, layout.metrics.rise, scheme);
        cairo_restore(cr);
    }
    const CoverRect& face = layout.face;
    if (face.width > 0 && face.height > 0) {
        cairo_save(cr);
        if (layout.thick) {
            coverRoundedRect(cr, face, layout.metrics.radius);
            cairo_clip(cr);
        }
        if (image) {
            const double imageWidth = cairo_image_surface_get_width(image);
            const double imageHeight = cairo_image_surface_get_height(image);
            cairo_save(cr);
            cairo_translate(cr, face.x, face.y);
            // Stretches the image to the face exactly. Its proportions hold when the layout was
            // made with this image's size.
            cairo_scale(cr, face.width / imageWidth, face.height / imageHeight);
            cairo_set_source_surface(cr, image, 0, 0);
            // Filter and extend belong to the source pattern, so they must be set after the
            // surface becomes the source. Padding repeats the border pixels, which keeps the
            // scaled image's edges from blending into transparency.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_rectangle(cr, 0, 0, imageWidth, imageHeight);
            cairo_fill(cr);
            cairo_restore(cr);
        } else if (layout.thick) {
            // A flat cover without an image gets no fill at all; what lies behind it shows.
            const double gray = coverPlaceholderGray(scheme);
            cairo_set_source_rgb(cr, gray, gray, gray);
            cairo_rectangle(cr, face.x, face.y, face.width, face.height);
            cairo_fill(cr);
        }
        cairo_restore(cr);
        // Drawn after the face's clip is undone, because the overlay sets its own clip for the
        // spine and the hairline needs none.
        drawCoverOverlay(cr, layout);
    }
    cairo_restore(cr);
}

CoverRect coverShadowBounds(const CoverRect& face, const CoverShadow& shadow) {
    // The offset moves the rectangle and the blur widens it on all four sides. With the default
    // shadow, a 100 × 140 face at the origin gives 116 × 156 at (−6, −3).
    return CoverRect{face.x + shadow.dx - shadow.blur, face.y + shadow.dy - shadow.blur, face.width + 2 * shadow.blur,
                     face.height + 2 * shadow.blur};
}

namespace {
// One pass of a box blur `radius` wide on each side over `count` values `step` apart, outside
// counting as 0.
void boxBlurLine(std::uint8_t* values, int count, int step, int radius, std::vector<int>& line) {
    // The values are overwritten in place, so the window reads from this copy.
    line.assign(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = values[static_cast<std::ptrdiff_t>(i) * step];
    const int width = 2 * radius + 1;
    int sum = 0;
    // Starts the running sum with the values before index radius; each step then adds the one
    // entering on the right and drops the one leaving on the left. The cost per value does not
    // grow with the radius.
    for (int i = 0; i < std::min(radius, count); ++i) sum += line[static_cast<std::size_t>(i)];
    for (int i = 0; i < count; ++i) {
        if (i + radius < count) sum += line[static_cast<std::size_t>(i + radius)];
        if (i - radius - 1 >= 0) sum -= line[static_cast<std::size_t>(i - radius - 1)];
        // Rounds to nearest and divides by the full width even at the ends, which makes the edges
        // fade. With radius 1, the values 0, 255, 0 become 85, 85, 85.
        values[static_cast<std::ptrdiff_t>(i) * step] = static_cast<std::uint8_t>((sum + width / 2) / width);
    }
}

// Three box passes each way approximate a Gaussian of standard deviation sigma.
void blurAlpha(cairo_surface_t* surface, double sigmaX, double sigmaY) {
    // Cairo must finish its pending drawing before the bytes are touched, and be told of the
    // change afterwards.
    cairo_surface_flush(surface);
    std::uint8_t* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto boxRadius = [](double sigma) {
        // Three boxes of width n have a combined variance of (n² − 1) / 4; setting that to sigma²
        // gives n = √(4 sigma² + 1), and the radius is (n − 1) / 2. Sigma 4 gives 3.53, rounded to
        // 4.
        return std::max(0, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    };
    const int radiusX = boxRadius(sigmaX);
    const int radiusY = boxRadius(sigmaY);
    std::vector<int> line;
    for (int pass = 0; pass < 3; ++pass) {
        if (radiusX > 0)
            for (int y = 0; y < height; ++y) boxBlurLine(data + static_cast<std::ptrdiff_t>(y) * stride, width, 1, radiusX, line);
        if (radiusY > 0)
            for (int x = 0; x < width; ++x) boxBlurLine(data + x, height, stride, radiusY, line);
    }
    cairo_surface_mark_dirty(surface);
}
}  // namespace

void drawCoverShadow(cairo_t* cr, const CoverRect& face, double radius, const CoverShadow& shadow) {
    if (!(face.width > 0) || !(face.height > 0) || !(shadow.opacity > 0)) return;
    double scaleX = 1;
    double scaleY = 0;
    // The transformed length of a horizontal unit gives the pixels per unit, whatever the
    // rotation. It serves both axes, so the context is taken to scale evenly.
    cairo_user_to_device_distance(cr, &scaleX, &scaleY);
    scaleX = std::hypot(scaleX, scaleY);
    scaleY = scaleX;
    const CoverRect bounds = coverShadowBounds(face, shadow);
    const int width = static_cast<int>(std::ceil(bounds.width * scaleX));
    const int height = static_cast<int>(std::ceil(bounds.height * scaleY));
    if (width <= 0 || height <= 0) return;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    // Lets the shape be drawn, and the mask placed later, in the caller's units while the surface
    // holds device pixels: 116 × 156 at scale 2 is stored as 232 × 312.
    cairo_surface_set_device_scale(mask, scaleX, scaleY);
    cairo_t* shape = cairo_create(mask);
    // The face sits one blur in from the mask's corner. Its offset is already part of the bounds
    // at which the mask is placed.
    coverRoundedRect(shape, CoverRect{shadow.blur, shadow.blur, face.width, face.height}, radius);
    cairo_set_source_rgba(shape, 0, 0, 0, 1);
    cairo_fill(shape);
    cairo_destroy(shape);
    // A box shadow's blur radius is twice the Gaussian's standard deviation.
    blurAlpha(mask, shadow.blur / 2 * scaleX, shadow.blur / 2 * scaleY);
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, shadow.opacity);
    cairo_mask_surface(cr, mask, bounds.x, bounds.y);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

double shelfCoverPadding(std::optional<double> shelfCardWidth) {
    if (!shelfCardWidth) return 0;
    // This is the height of the shelf board's front, and 0.9 of it that of the board's shade. A
    // 100 point card gives 7.5 + 4.05 = 11.55; below about 93 points the minimum of 7 holds and
    // the padding stays at 10.78.
    const double a = std::max(0.075 * *shelfCardWidth, 7.0);
    return a + 0.6 * (0.9 * a);
}

}  // namespace quillary::shell
