#pragma once

// The numbers and the drawing of a book's cover, without GTK: the thickness a page count gives,
// the depth, rise, corner and spine band of the page block, the 0.72 box, where the face and the
// page edges go in the flat and the thickness styles, the page edges drawn with cairo, and a whole
// cover drawn with cairo (used for reference images and the drawing benchmark; the widget draws
// the same layout through GTK's snapshot).

#include <cstdint>
#include <optional>
#include <vector>

#include <cairo.h>

namespace quillary::shell {

enum class ColorScheme { light, dark };

// Width : height of every cover box.
inline constexpr double coverAspect = 0.72;

struct CoverRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    friend bool operator==(const CoverRect&, const CoverRect&) = default;
};

// The thickness of a book with this known page count (absent counts as 1): 0 below 2 pages, 1 from
// 300 on, (pages − 1) / 299 between.
double coverThickness(std::optional<std::int64_t> knownPageCount);

// The page block of a cover box W wide at thickness t.
struct CoverMetrics {
    double depth = 0;   // (0.1 t + 0.008) W: the block beside the face
    double rise = 0;    // 0.35 depth: the block above the face
    double radius = 0;  // min(0.035 W, 5): the face's corners
    double band = 0;    // max(0.035 W, 3): the spine shading
    static CoverMetrics forBox(double width, double thickness);
};

// The page lines' offsets J = 1.5, 3, 4.5, … while J < depth − 0.75; none below a depth of 3.
std::vector<double> pageLineOffsets(double depth);

// The largest box of width : height 0.72 inside width × height, centred.
CoverRect fitCoverBox(double width, double height);
// `size` (an image's pixel size) scaled to fit inside the rectangle, keeping its aspect, centred.
CoverRect fitInside(double imageWidth, double imageHeight, const CoverRect& space);

// Where the parts of a cover go inside its W × H box.
struct CoverLayout {
    bool thick = false;
    bool rightToLeft = false;
    CoverMetrics metrics;
    CoverRect face;                  // the image or placeholder
    std::optional<CoverRect> edges;  // the page-edge canvas (thickness style only), before mirroring
    std::optional<CoverRect> spine;  // the shading band (thickness style only)
    double strokeOpacity = 0;        // the face's hairline: 0.06 over an image, 0.12 over the placeholder

    // imageWidth/imageHeight: the cover image's pixel size, none for the placeholder; thickness:
    // none for the flat style.
    static CoverLayout make(double width, double height, std::optional<double> imageWidth,
                            std::optional<double> imageHeight, std::optional<double> thickness, bool rightToLeft);
};

// Draws the page edges into a w × h canvas at the origin: side fill, side shade, top fill, page
// lines, outline, with the scheme's paper colour and opacities; non-zero fills, antialiased.
void drawPageEdges(cairo_t* cr, double width, double height, double depth, double rise, ColorScheme scheme);

// The grey of a placeholder face without an image (it stands on the window's background).
double coverPlaceholderGray(ColorScheme scheme);

// What lies over the face: the spine shading (inside the face's rounded corners) and the hairline.
void drawCoverOverlay(cairo_t* cr, const CoverLayout& layout);

// A whole cover in its box at the origin: the page edges (mirrored for right to left) behind the
// face, the image fitted (or the placeholder's background), the spine shading, the rounded clip
// and the hairline. `image` may be null (the placeholder).
void drawCover(cairo_t* cr, const CoverLayout& layout, cairo_surface_t* image, ColorScheme scheme);

// A card's drop shadow under its cover's face: black at `opacity`, blurred by `blur` (a blur
// radius as GTK's box shadows take it: about a Gaussian of standard deviation blur / 2, reaching
// `blur` past the face), offset by (dx, dy).
struct CoverShadow {
    double dx = 2;
    double dy = 5;
    double blur = 8;
    double opacity = 0.12;
};
// The rectangle the shadow of this face covers.
CoverRect coverShadowBounds(const CoverRect& face, const CoverShadow& shadow);
// Draws the shadow of the face with these rounded corners, at the resolution of the context's
// target.
void drawCoverShadow(cairo_t* cr, const CoverRect& face, double radius, const CoverShadow& shadow);

// The card's padding under its cover on a shelf of this card width: A + 0.6 × 0.9 A with
// A = max(0.075 × cardWidth, 7); 0 without a shelf.
double shelfCoverPadding(std::optional<double> shelfCardWidth);

}  // namespace quillary::shell
