#pragma once

// Drawing laid-out slides on a graphics context. Lengths are points of the layout model; the
// context maps the slide with its origin at the top-left corner and y growing downwards, and a
// node's content is drawn in node space, (0, 0) to (width, height) being its box.
//
// Nothing here throws for bad input or leaves the context in error: what cannot be drawn is left
// out or drawn in a fallback form, and reported as notice text where that is asked for.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "platform/graphics/graphics_context.h"
#include "platform/graphics/graphics_types.h"
#include "platform/graphics/image_surface.h"
#include "platform/text/font.h"
#include "presentation/presentation_model/layout_chart.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_model/layout_gradient.h"
#include "presentation/presentation_model/layout_path.h"
#include "presentation/presentation_model/layout_stroke.h"
#include "presentation/presentation_model/layout_values.h"
#include "presentation/presentation_rendering/render_notice.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::layout {

// A document's image bytes by asset id.
using SlideAssets = std::map<std::string, Bytes>;

// The images decoded so far, by asset id: ready to paint, at most 4,096 pixels on the longer
// side. Shared by a slide's nodes and their shadows (and by the slides of one document when the
// caller keeps it), so that a picture is decoded once however often it is drawn. Only
// successful decodes are kept. A JPEG file kept whole carries its data to PDF output.
using SlideImageCache = std::map<std::string, std::shared_ptr<const ImageSurface>>;

// The blurred shadow masks of a document's pages, kept by the alpha they are cast from (its pixels
// compared exactly) and the blur: a shadow met again (the same shape, size, turn and blur, on this
// slide or another, whatever its colour and place) is blurred once and, in a PDF, embedded once.
// Kept within 64 MiB, starting afresh when full.
class RasterShadowCache {
public:
    RasterShadowCache();
    ~RasterShadowCache();
    RasterShadowCache(const RasterShadowCache&) = delete;
    RasterShadowCache& operator=(const RasterShadowCache&) = delete;

    // Masks blurred so far, and shadows that took one blurred before.
    std::size_t blurredCount() const;
    std::size_t reusedCount() const;

private:
    friend class SlideRenderer;
    struct State;
    std::unique_ptr<State> state_;
};

class SlideRenderer {
public:
    SlideRenderer() = delete;

    // ---- Slides and nodes ----

    // Draws the slide on a context that maps slide points with the origin at the top-left: the
    // background and its gradient, then the nodes (after the text layout policy) in order, each
    // with its shadow, its content and its text, and with `showBounds` its box outlined. Shadows
    // are cast on the context from the node's blurred alpha in device pixels, or, with
    // `rasterShadows`, drawn as images by drawRasterShadow. `deviceTransform` maps slide points to
    // output pixels (absent: the context's transformation without its translation); it scales the
    // shadows only. A node whose transform is not finite or cannot be inverted is left out.
    // Images come from `imageCache` and are kept in it when one is given (the same `assets` on
    // every call), else from a cache of this slide alone.
    // Returns the notices, de-duplicated; drawing stops early only when the context is in error.
    // Raster shadows take their masks from `shadowCache` when one is given (kept by the caller for
    // the pages of one document).
    static std::vector<RenderNotice> drawSlide(const LayoutSlide& slide, const SlideAssets& assets,
                                               GraphicsContext& context, bool showBounds, TextLayoutPolicy policy,
                                               const std::optional<LayoutTransform>& deviceTransform,
                                               bool rasterShadows = false, SlideImageCache* imageCache = nullptr,
                                               RasterShadowCache* shadowCache = nullptr);

    // Draws one node in node space (the context already holds its transform): its content by kind
    // (shape, image, unsupported content as a placeholder, paths, chart) and then its text.
    // Images are taken from `imageCache` or decoded into it. `deviceTransform` is passed on to
    // the strokes.
    static std::vector<RenderNotice> drawNode(const LayoutNode& node, const SlideAssets& assets,
                                              GraphicsContext& context, SlideImageCache& imageCache,
                                              const std::optional<LayoutTransform>& deviceTransform);

    // The outline of a simple shape in `rect`: closed polygons and curves, the line open.
    static GraphicsPath shapePath(LayoutShape shape, const GraphicsRect& rect);
    // The same outline as layout commands, the form fills and strokes take.
    static std::vector<LayoutPathCommand> shapeCommands(LayoutShape shape, const GraphicsRect& rect);

    // The grey box standing in for what cannot be drawn: filled F3F5F8, outlined 9AA4B2 dashed,
    // the label in 12 pt Japanese user-interface text at (6, min(20, height − 4)) from its corner,
    // cut by the box and never wrapped.
    static void drawPlaceholder(GraphicsContext& context, std::string_view label, const GraphicsRect& rect);

    // Longest side an image is decoded at.
    static constexpr std::int64_t imageDecodeEdge = 4096;

    // The image of an asset for drawing, from the cache or decoded into it (shrunk on load to at
    // most 4,096 pixels on the longer side). Null when the asset is missing, is no image, or
    // claims more pixels than a bounded decode takes.
    static std::shared_ptr<const ImageSurface> cachedImage(const std::string& assetID, const SlideAssets& assets,
                                                           SlideImageCache& imageCache);
    // The image of an asset decoded as cachedImage decodes it, without a cache. Safe to call from
    // several threads at once.
    static std::shared_ptr<const ImageSurface> decodedImage(const std::string& assetID, const SlideAssets& assets);

    // ---- Shadows for PDF ----

    // Draws the node's outer shadow alone as a bitmap under where the node will be drawn: the node
    // is drawn into an alpha bitmap covering what can cast shadow onto `slideRect` (at most 2
    // pixels a point and 4,096 pixels a side), the used part is cut out with room for the blur,
    // blurred, and the shadow's colour is painted through it at the offset, within `slideRect`:
    // the only bitmap the output holds is that one mask, as large as the shadow. Masks come from
    // and go to `shadowCache` when one is given. The context maps slide points without the node's
    // transform. Returns the information notice on success, or one notice saying why only the node
    // is drawn; nothing for a node without shadow.
    static std::vector<RenderNotice> drawRasterShadow(const LayoutNode& node, const SlideAssets& assets,
                                                      GraphicsContext& context, SlideImageCache& imageCache,
                                                      const GraphicsRect& slideRect,
                                                      RasterShadowCache* shadowCache = nullptr);

    // ---- Gradients ----

    // The axis a gradient is painted along over `reference`: through its centre, in the direction
    // of the angle (clockwise on the page from +x; for a `scaled` gradient the direction is divided
    // by the box's width and height first), long enough to span the box along that direction. None
    // for an empty or non-finite box or a direction without length.
    struct GradientAxis {
        LayoutPoint start;  // where the first stop lies
        LayoutPoint end;    // where the last stop lies

        bool operator==(const GradientAxis&) const = default;
    };
    static std::optional<GradientAxis> gradientAxis(const LayoutGradient& gradient, const GraphicsRect& reference);

    // Fills `path` with the gradient laid over `box` (the slide for a background, the node's box
    // for a node), or over its tile rectangle placed against the box, its end colours extended
    // beyond. A linear gradient runs along gradientAxis; one with a path spreads from its focus
    // (placed against the box): circles from inside the focus out to the tile's farthest corner
    // (circle), ellipses of the tile's proportions out to its edges (shape), or rectangles from the
    // focus to the tile (rect). One stop fills with its colour; nothing is drawn without stops, for an empty box or
    // rectangle, or when the stops fail GradientRamp::create.
    static void fillGradient(const LayoutGradient& gradient, std::span<const LayoutPathCommand> path,
                             GraphicsContext& context, const GraphicsRect& box);

    // ---- Pictures and patterns ----

    // Fills `path` with the picture as the fill places it against `box`: its crop cut first, then
    // stretched over the stretch rectangle (the box when absent; nothing is drawn outside it), or
    // repeated from the tile's anchor at the picture's own size (its pixels at the resolution it
    // states, else 96 an inch) times the tile's scale, every other tile mirrored as its flip says; painted at the fill's alpha. False,
    // drawing nothing, when the picture does not decode or its tile or rectangle has no size.
    static bool fillPicture(const LayoutPictureFill& fill, std::span<const LayoutPathCommand> path,
                            GraphicsContext& context, const GraphicsRect& box, const SlideAssets& assets,
                            SlideImageCache& imageCache);
    // The colour an asset's picture averages to (premultiplied); none when it does not decode.
    static std::optional<LayoutColor> averageColor(const std::string& assetID, const SlideAssets& assets,
                                                   SlideImageCache& imageCache);
    // Fills `path` with the preset's cells repeated from the box's corner, each cell 0.75 points
    // (a pixel at 96 per inch), set cells in the foreground colour. False, drawing nothing, for a
    // preset that is none of the 54.
    static bool fillPattern(const LayoutPatternFill& fill, std::span<const LayoutPathCommand> path,
                            GraphicsContext& context, const GraphicsRect& box);
    // The side of a pattern cell in points.
    static constexpr double patternCellSize = 0.75;

    // ---- Strokes ----

    // Strokes `path` with `stroke`: dashes adjusted for the cap, the shaft shortened under line
    // ends and the heads drawn (only where `openLine` allows line ends). A translucent stroke with
    // heads is drawn opaque into one group painted once at its alpha, so shaft and heads do not
    // darken where they overlap. `deviceTransform` maps the path's space to output pixels (for
    // flattening curves); absent, the context's transformation without its translation is used.
    // Returns the notice texts, each once, in ascending order. A width that is not a positive
    // finite number draws nothing and reports nothing.
    static std::vector<std::string> strokePath(const LayoutStroke& stroke, std::span<const LayoutPathCommand> path,
                                               GraphicsContext& context, bool openLine,
                                               const std::optional<LayoutTransform>& deviceTransform = std::nullopt);

    // ---- Charts ----

    // Draws the chart into the node's box (0, 0, width, height): a pie for "pieChart", bars for
    // "barChart", lines with markers for any other kind, with title, axes, labels and legend.
    // A range without width, no categories, a pie whose sum is not positive and values that are not
    // finite leave out the marks they concern; the rest is drawn.
    static void drawChart(const LayoutChart& chart, GraphicsContext& context, const LayoutSize& box);

    // ---- Office line metrics ----

    // The vertical metrics office software spaces lines by, in points at the font's size: ascent
    // above and descent below the baseline (both positive), and the extra gap between lines.
    struct OfficeLineMetrics {
        double ascent = 0;
        double descent = 0;
        double leading = 0;

        bool operator==(const OfficeLineMetrics&) const = default;
    };

    // Known metrics, or the complete notice text saying why there are none.
    class OfficeFontMetrics {
    public:
        static OfficeFontMetrics known(OfficeLineMetrics metrics) { return OfficeFontMetrics(metrics); }
        static OfficeFontMetrics unavailable(std::string notice) { return OfficeFontMetrics(std::move(notice)); }

        bool isKnown() const { return std::holds_alternative<OfficeLineMetrics>(value_); }
        // Null when unavailable.
        const OfficeLineMetrics* metrics() const { return std::get_if<OfficeLineMetrics>(&value_); }
        // Null when known.
        const std::string* notice() const { return std::get_if<std::string>(&value_); }

        bool operator==(const OfficeFontMetrics&) const = default;

    private:
        explicit OfficeFontMetrics(std::variant<OfficeLineMetrics, std::string> value) : value_(std::move(value)) {}
        std::variant<OfficeLineMetrics, std::string> value_;
    };

    // The font's OS/2 line metrics: the typographic set when the table is version 4 or later and
    // asks for it (USE_TYPO_METRICS), the Windows set otherwise. Unavailable for a variable font
    // (even with a complete OS/2 table), for an OS/2 table missing or shorter than 78 bytes, and for
    // metrics that are not valid (no units per em, a size that is not positive, an ascent that is
    // not positive, a negative descent or gap).
    static OfficeFontMetrics officeFontMetrics(const Font& font);
    // The same from the font's parts: whether it has an `fvar` table, its OS/2 table, units per em,
    // size and PostScript name.
    static OfficeFontMetrics officeFontMetrics(bool hasVariations, const std::optional<ByteView>& os2Table,
                                               unsigned unitsPerEm, double size, std::string_view postScriptName);
};

}  // namespace quillary::layout
