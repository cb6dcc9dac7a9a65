#pragma once

// Plain values of the drawing layer. Lengths are user-space units; y grows downwards, as on a
// cairo surface and on a slide.

namespace quillary {

struct GraphicsPoint {
    double x = 0;
    double y = 0;

    bool operator==(const GraphicsPoint&) const = default;
};

struct GraphicsSize {
    double width = 0;
    double height = 0;

    bool operator==(const GraphicsSize&) const = default;
};

struct GraphicsRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    GraphicsPoint center() const { return {x + width / 2, y + height / 2}; }

    bool operator==(const GraphicsRect&) const = default;
};

// A device colour: non-premultiplied sRGB components and opacity, nominally 0…1. Values are kept
// as given; cairo clamps them when it draws.
struct GraphicsColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const GraphicsColor&) const = default;
};

// Maps (x, y) to (a·x + c·y + tx, b·x + d·y + ty). Default construction gives the identity.
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    GraphicsPoint apply(GraphicsPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

    bool operator==(const AffineTransform&) const = default;
};

}  // namespace quillary
