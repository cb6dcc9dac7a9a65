#pragma once

// A thin owner of a cairo context. Every drawing call names its colour or pattern, so nothing
// leaks from one call to the next but the transformation and the clip, which saveState and
// restoreState (or a GraphicsStateSaver) bound.
//
// Bad values draw nothing and never leave the context in error: a path or pattern with a
// coordinate that is not finite, a colour with a NaN component, a stroke width that is negative or
// not finite, a transformation that cannot be inverted. A dash pattern with a negative or
// non-finite length, or whose lengths add up to nothing, strokes a solid line. Misuse of the
// state stack (restoring what was not saved, ending a group inside a saved state) is a caller's
// mistake and throws std::logic_error.

#include <vector>

#include "platform/graphics/graphics_path.h"
#include "platform/graphics/graphics_types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace quillary {

class ImageSurface;
class PageImage;

enum class LineCap { butt, round, square };
// How a fill's colour meets what lies under it: painted over it, or multiplied into it (the PDF
// blend mode: a white backdrop takes the colour, a black one stays black).
enum class BlendMode { normal, multiply };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
    double width = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    double miterLimit = 10;
    // Dash and gap lengths, alternating, starting with a dash; empty for a solid line.
    std::vector<double> dashes;
    // How far into the pattern the stroke starts; a negative phase counts from the pattern's end
    // (it is taken modulo the pattern's length), which cairo would not do by itself.
    double dashPhase = 0;
};

// A shadow cast by what is drawn: `color` offset by `offset` and blurred (a Gaussian of standard
// deviation blur / 2), in user space.
struct GraphicsShadow {
    GraphicsPoint offset;
    double blur = 0;
    GraphicsColor color{0, 0, 0, 1.0 / 3};
};

// A linear colour gradient from `start` to `end`, extended with its end colours beyond both ends.
// cairo blends straight (non-premultiplied) colours between neighbouring stops.
class LinearGradient {
public:
    LinearGradient(GraphicsPoint start, GraphicsPoint end);  // throws std::bad_alloc
    ~LinearGradient();
    LinearGradient(const LinearGradient&) = delete;
    LinearGradient& operator=(const LinearGradient&) = delete;

    // Stops must come in ascending offset (0…1); equal offsets make a hard edge where the later
    // stop wins. A stop with a value that is not finite makes the whole gradient paint nothing.
    void addStop(double offset, const GraphicsColor& color);

    // Finite ends and stops, at least one stop.
    bool isDrawable() const { return valid_ && stopCount_ > 0; }
    cairo_pattern_t* cairoPattern() const { return pattern_; }

private:
    cairo_pattern_t* pattern_ = nullptr;
    bool valid_ = true;
    int stopCount_ = 0;
};

class GraphicsContext {
public:
    // A context drawing on `surface`, which must outlive it. Fails with GraphicsError or
    // std::bad_alloc when cairo cannot make one.
    explicit GraphicsContext(ImageSurface& surface);
    // Takes its own reference to a context made elsewhere (a window's or a PDF surface's).
    explicit GraphicsContext(cairo_t* context);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    void saveState();
    void restoreState();  // std::logic_error without a matching saveState

    // Each returns false and changes nothing when the result could not be inverted or is not finite.
    bool concatenate(const AffineTransform& transform);  // applied before the current one
    bool translate(double x, double y);
    bool scale(double sx, double sy);
    // The current transformation from user space to the surface's pixels.
    AffineTransform transform() const;

    // Fills by the non-zero winding rule.
    void fill(const GraphicsPath& path, const GraphicsColor& color);
    void fill(const GraphicsPath& path, const LinearGradient& gradient);
    void fillRect(const GraphicsRect& rect, const GraphicsColor& color);
    void fillRect(const GraphicsRect& rect, const GraphicsColor& color, BlendMode blend);
    // Fills the rectangle over the shadow it casts. A shadow with a value that is not finite or a
    // negative blur is left out; the fill still happens.
    void fillRect(const GraphicsRect& rect, const GraphicsColor& color, const GraphicsShadow& shadow);
    void stroke(const GraphicsPath& path, const StrokeStyle& style, const GraphicsColor& color);
    // Draws the image stretched over `rect` (bilinear, its edge pixels extended to the rectangle's
    // edges) at the opacity `alpha`.
    void drawImage(const PageImage& image, const GraphicsRect& rect, double alpha = 1);

    // Narrows the clip to the path (non-zero winding); a path that is not finite clips everything.
    void clip(const GraphicsPath& path);
    void clipRect(const GraphicsRect& rect);

    // What is drawn between beginGroup and endGroup lands on a transparent layer of its own, which
    // is then painted once at `alpha` (a NaN alpha paints nothing). Groups nest with saved states.
    void beginGroup();
    void endGroup(double alpha);

    // Throws GraphicsError::drawingFailed (std::bad_alloc for want of memory) when cairo has put the
    // context or its surface in error.
    void checkStatus() const;

    // For the text layer, which draws with pangocairo on the same context.
    cairo_t* cairoContext() const { return context_; }

private:
    enum class Frame { state, group };

    void setSource(const GraphicsColor& color);
    void drawRectShadow(const GraphicsRect& rect, const GraphicsShadow& shadow, bool coveredByFill);
    void appendPath(const GraphicsPath& path);
    void pop(Frame frame);

    cairo_t* context_ = nullptr;
    std::vector<Frame> frames_;
};

// Saves the context's state for its own lifetime.
class GraphicsStateSaver {
public:
    explicit GraphicsStateSaver(GraphicsContext& context) : context_(context) { context_.saveState(); }
    ~GraphicsStateSaver() { context_.restoreState(); }
    GraphicsStateSaver(const GraphicsStateSaver&) = delete;
    GraphicsStateSaver& operator=(const GraphicsStateSaver&) = delete;

private:
    GraphicsContext& context_;
};

}  // namespace quillary
