// Slides and nodes: backgrounds, shapes, images, placeholders, text and context shadows.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/text_line.h"
#include "platform/image/image.h"
#include "platform/text/attributed_text.h"
#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/picture_surface.h"
#include "presentation/presentation_rendering/render_color.h"
#include "presentation/presentation_rendering/shadow_blur.h"
#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/text_building.h"
#include "presentation/presentation_rendering/text_fitting.h"
#include "presentation/presentation_rendering/text_frame.h"

namespace quillary::layout {

namespace {

constexpr const char* slideDrawingUndecodableImage = "画像形式を復号できません。PNG・JPEGなどで比較してください。";
constexpr const char* slideDrawingImageLabel = "画像を表示できません";
constexpr const char* slideDrawingInvalidCrop = "画像のトリミング範囲が不正なため、元画像を枠へ配置します。";
constexpr const char* slideDrawingInvalidTextScale = "文字のグループ倍率が不正なため、図形と同じ変換で代替します。";
constexpr const char* slideDrawingAnisotropicShadow =
    "縦横で異なる出力倍率の影のぼかしは、大きい倍率で近似します。";

// Bézier control distance of a quarter circle, as a fraction of its radius.
constexpr double slideDrawingKappa = 0.5522847498307936;
// Largest side of the bitmap a context shadow is measured in; larger clips cast no shadow.
constexpr double slideDrawingShadowBitmapEdge = 16384;

// Built on first use, so that no colour is converted during static initialisation.
const GraphicsColor& placeholderFillColor() {
    static const GraphicsColor color = srgbColor(LayoutColor::fromHex("F3F5F8", 1));
    return color;
}
const GraphicsColor& placeholderStrokeColor() {
    static const GraphicsColor color = srgbColor(LayoutColor::fromHex("9AA4B2", 1));
    return color;
}

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

// Paints `image` stretched over `rect` (no tiling) within the current clip.
void slideDrawingPaintImage(GraphicsContext& context, const ImageSurface& image, const GraphicsRect& rect) {
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !finitePositive(rect.width) ||
        !finitePositive(rect.height)) {
        return;
    }
    GraphicsStateSaver state(context);
    if (!context.translate(rect.x, rect.y)) return;
    // From here one unit is one image pixel: an image 200 pixels wide in a rectangle 50 wide is
    // scaled by 0.25. The source and the rectangle below can then both use the image's own size.
    if (!context.scale(rect.width / image.width(), rect.height / image.height())) return;
    cairo_t* cr = context.cairoContext();
    // Must follow the transforms above, because cairo ties a source to the user space in force
    // when it is set.
    cairo_set_source_surface(cr, image.cairoSurface(), 0, 0);
    // Pixels beyond the edges repeat the edge on bitmaps, so an enlarged picture keeps crisp borders;
    // vector output keeps the plain image.
    bool bitmap = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE;
    // The extend mode belongs to the pattern made by the call above, so it has to be set again for
    // each source.
    cairo_pattern_set_extend(cairo_get_source(cr), bitmap ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    // Drops a path left over on the context, which the fill would otherwise paint too.
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, image.width(), image.height());
    cairo_fill(cr);
}

RenderNotice slideDrawingNotice(const LayoutNode& node, std::string message) {
    return RenderNotice{node.sourceElementID, std::move(message)};
}

// Paints a fill: the picture, else the pattern, else the gradient, else the colour. A picture or
// pattern that cannot be drawn is painted in `standIn` (the layout's colour for it), else the
// picture's mean colour, else mid grey, and said so.
void slideDrawingPaint(const std::optional<LayoutPictureFill>& picture, const std::optional<LayoutPatternFill>& pattern,
                       const std::optional<LayoutGradient>& gradient, const std::optional<LayoutColor>& standIn,
                       std::span<const LayoutPathCommand> commands, GraphicsContext& context, const GraphicsRect& box,
                       const SlideAssets& assets, SlideImageCache& imageCache, const std::string& elementID,
                       std::vector<RenderNotice>& notices) {
    if (picture) {
        if (SlideRenderer::fillPicture(*picture, commands, context, box, assets, imageCache)) return;
        std::optional<LayoutColor> colour = standIn;
        // Asked for only when the layout gives no colour, as it may need the picture's pixels. If
        // this is empty as well, the notice and the fill below both turn to grey.
        if (!colour) colour = SlideRenderer::averageColor(picture->assetID, assets, imageCache);
        notices.push_back({elementID, colour ? "画像の塗りを描画できないため、平均色で代替します。"
                                             : "画像の塗りの画像を復号できないため、灰色で代替します。"});
        context.fill(graphicsPath(commands), srgbColor(colour.value_or(LayoutColor{0.5, 0.5, 0.5, 1})));
        return;
    }
    if (pattern) {
        if (SlideRenderer::fillPattern(*pattern, commands, context, box)) return;
        notices.push_back({elementID, "パターンの塗りを描画できないため、中間色で代替します。"});
        context.fill(graphicsPath(commands), srgbColor(standIn.value_or(LayoutColor{0.5, 0.5, 0.5, 1})));
        return;
    }
    if (gradient) {
        SlideRenderer::fillGradient(*gradient, commands, context, box);
    } else if (standIn) {
        context.fill(graphicsPath(commands), srgbColor(*standIn));
    }
}

void slideDrawingFill(const LayoutNode& node, std::span<const LayoutPathCommand> commands, GraphicsContext& context,
                      const SlideAssets& assets, SlideImageCache& imageCache, std::vector<RenderNotice>& notices) {
    // The box is the whole node and not the bounds of `commands`, so that the paths of one node
    // are all filled relative to the same rectangle.
    GraphicsRect box{0, 0, node.size.width, node.size.height};
    slideDrawingPaint(node.pictureFill, node.patternFill, node.gradient, node.fill, commands, context, box, assets,
                      imageCache, node.sourceElementID, notices);
}

void slideDrawingAppend(std::vector<RenderNotice>& notices, const std::vector<std::string>& messages,
                        const LayoutNode& node) {
    for (const auto& message : messages) notices.push_back(slideDrawingNotice(node, message));
}

// True when a run of the text shows anything but white space and line breaks.
bool slideDrawingHasVisibleText(const LayoutNode& node) {
    if (!node.text) return false;
    for (const auto& paragraph : node.text->paragraphs) {
        for (const auto& run : paragraph.runs) {
            if (containsScalarOutside(utf16FromUTF8(run.text), isWhitespaceOrNewlineScalar)) return true;
        }
    }
    return false;
}

// Mirrors the box onto itself as the flags say, so that mirrored content is drawn back upright.
void slideDrawingMirror(GraphicsContext& context, bool horizontal, bool vertical, const LayoutSize& size) {
    if (!horizontal && !vertical) return;
    // Flipped horizontally, x becomes width - x: in a box 100 wide, 10 goes to 90. Without the
    // shift by the size the content would land outside the box.
    context.concatenate(AffineTransform{horizontal ? -1.0 : 1.0, 0, 0, vertical ? -1.0 : 1.0,
                                        horizontal ? size.width : 0, vertical ? size.height : 0});
}

void slideDrawingImage(const LayoutNode& node, const LayoutContent::Image& image, const SlideAssets& assets,
                       GraphicsContext& context, SlideImageCache& imageCache, std::vector<RenderNotice>& notices) {
    double w = node.size.width;
    double h = node.size.height;
    GraphicsRect box{0, 0, w, h};
    auto surface = SlideRenderer::cachedImage(image.assetID, assets, imageCache);
    if (!surface) {
        // The placeholder fills the whole box and the crop is not looked at. The caller still
        // draws the node's stroke over it.
        SlideRenderer::drawPlaceholder(context, slideDrawingImageLabel, box);
        notices.push_back(slideDrawingNotice(node, slideDrawingUndecodableImage));
        return;
    }
    GraphicsRect drawing = box;
    if (node.imageCrop) {
        const auto& crop = *node.imageCrop;
        if (crop.isValid()) {
            // The crop is given in fractions of the picture, so the whole picture is larger than
            // the box and is placed to bring the wanted part into it. With w 300, left 0.25 and
            // right 0, it is 400 wide and starts at -100; the clip below cuts off the rest.
            double dw = w / (1 - crop.left - crop.right);
            double dh = h / (1 - crop.top - crop.bottom);
            drawing = {-crop.left * dw, -crop.top * dh, dw, dh};
        } else {
            // `drawing` is still the box here, so the whole picture is stretched over it.
            notices.push_back(slideDrawingNotice(node, slideDrawingInvalidCrop));
        }
    }
    GraphicsStateSaver state(context);
    context.clipRect(box);
    slideDrawingPaintImage(context, *surface, drawing);
}

void slideDrawingUnsupported(const LayoutNode& node, const LayoutContent::Unsupported& unsupported,
                             GraphicsContext& context, std::vector<RenderNotice>& notices) {
    GraphicsRect box{0, 0, node.size.width, node.size.height};
    // With visible text the label is left out, because drawNode writes the node's text over this
    // box afterwards and the two would overlap.
    if (slideDrawingHasVisibleText(node)) {
        context.fillRect(box, node.fill ? srgbColor(*node.fill) : placeholderFillColor());
        StrokeStyle style;
        style.width = node.stroke ? node.stroke->width : 1;
        style.dashes = {5, 4};
        GraphicsPath outline;
        outline.addRectangle(box);
        context.stroke(outline, style, node.stroke ? srgbColor(node.stroke->color) : placeholderStrokeColor());
    } else {
        GraphicsStateSaver state(context);
        if (node.textReflection) {
            slideDrawingMirror(context, node.textReflection->horizontal, node.textReflection->vertical, node.size);
        }
        SlideRenderer::drawPlaceholder(context, unsupported.label, box);
    }
    notices.push_back(slideDrawingNotice(node, "未対応の内容（" + unsupported.label + "）を矩形で代替表示します。"));
}

// Needs `node.text` to be set, which drawNode checks before it calls. The mirror comes before the
// scale, so it works with the node's size and not with the enlarged box.
void slideDrawingText(const LayoutNode& node, GraphicsContext& context, std::vector<RenderNotice>& notices) {
    GraphicsStateSaver state(context);
    // A text reflection replaces the flips of the text frame, even when both its flags are off.
    // Applying the two together could mirror the text back again.
    if (node.textReflection) {
        slideDrawingMirror(context, node.textReflection->horizontal, node.textReflection->vertical, node.size);
    } else if (node.textFrame) {
        slideDrawingMirror(context, node.textFrame->flipHorizontal, node.textFrame->flipVertical, node.size);
    }
    LayoutSize scale = node.textScale.value_or(LayoutSize{1, 1});
    // The range keeps both the scale and its reciprocal within 1e-6 to 1e6. Zero, negative and NaN
    // values fail and lead to the notice below.
    auto usable = [](double v) { return std::isfinite(v) && v >= 1e-6 && v <= 1e6; };
    LayoutSize box = node.size;
    if (usable(scale.width) && usable(scale.height)) {
        // Takes the group's scale off the letters but keeps the area they fill. With scale 2 and a
        // node 100 wide, the text is laid out 200 wide and drawn at half size, so it still covers
        // 100 units of the node. The box grows only once the context has taken the scale, so the
        // two stay in step.
        if (context.scale(1 / scale.width, 1 / scale.height)) {
            box = {scale.width * node.size.width, scale.height * node.size.height};
        }
    } else {
        notices.push_back(slideDrawingNotice(node, slideDrawingInvalidTextScale));
    }
    auto frameNotices = drawTextFrame(*node.text, context, node.sourceElementID, box);
    notices.insert(notices.end(), frameNotices.begin(), frameNotices.end());
}

// The context's transformation without its translation, or the given device transform.
LayoutTransform slideDrawingDeviceScale(GraphicsContext& context, const std::optional<LayoutTransform>& device) {
    if (device) return *device;
    LayoutTransform t = layoutTransform(context.transform());
    // Shadow offsets and blur are distances, not positions, so the translation must not add to
    // them.
    t.tx = 0;
    t.ty = 0;
    return t;
}

// Casts the node's shadow on the context: the node is drawn into an alpha bitmap in device pixels
// over the part of the clip its shadow can reach, the alpha is blurred, and the shadow colour is
// painted through it at the offset. The node itself is drawn afterwards by the caller.
void slideDrawingContextShadow(const LayoutNode& node, const SlideAssets& assets, GraphicsContext& context,
                               SlideImageCache& imageCache, double offsetX, double offsetY, double blur,
                               const LayoutColor& color) {
    cairo_t* cr = context.cairoContext();
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_save(cr);
    // Under the identity matrix the clip comes back in device units. Save and restore bring back
    // the drawing matrix, which is read again further down.
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_restore(cr);
    // Room for the blur to draw on parts of the node just outside the visible area. A blur of 10
    // gives 16. Without it the shadow would fade wrongly along the edges of the clip.
    double pad = blur > 0 ? std::ceil(1.5 * blur) + 1 : 0;
    // A shadow at x is cast by what lies at x - offsetX, so the clip is moved back by the offset
    // and then widened. A clip from 0 to 800 with offset 20 and pad 16 gives -36 to 796. Rounding
    // outwards keeps the bitmap on whole pixels.
    double left = std::floor(x1 - offsetX - pad);
    double top = std::floor(y1 - offsetY - pad);
    double right = std::ceil(x2 - offsetX + pad);
    double bottom = std::ceil(y2 - offsetY + pad);
    double width = right - left;
    double height = bottom - top;
    // Written as !(width >= 1) so that NaN is turned away too. The upper limit also keeps the int
    // conversions below in range and the bitmap, at one byte a pixel, within 256 MiB.
    if (!std::isfinite(left) || !std::isfinite(top) || !(width >= 1) || !(height >= 1) ||
        width > slideDrawingShadowBitmapEdge || height > slideDrawingShadowBitmapEdge) {
        return;
    }
    cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, int(width), int(height));
    // cairo reports a failed creation through the status of the surface it returns, never through
    // a null pointer, and that surface is still handed to destroy.
    if (cairo_surface_status(alpha) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(alpha);
        return;
    }
    {
        cairo_matrix_t ctm;
        cairo_get_matrix(cr, &ctm);
        cairo_t* shadowContext = cairo_create(alpha);
        // cairo applies the transform added last to the points first. Points thus go through the
        // context's matrix into device pixels and are then moved, which puts (left, top) at the
        // bitmap's origin. In the other order the shift would be scaled as well.
        cairo_translate(shadowContext, -left, -top);
        cairo_transform(shadowContext, &ctm);
        GraphicsContext nodeContext(shadowContext);
        // `nodeContext` is used after this, so it depends on holding a reference of its own to the
        // cairo context.
        cairo_destroy(shadowContext);
        // The node's transform is applied here because drawSlide casts the shadow before adding it
        // to the main context.
        if (nodeContext.concatenate(affineTransform(node.transform))) {
            // The notices are dropped on purpose of order: the caller draws the same node again
            // and collects them then.
            SlideRenderer::drawNode(node, assets, nodeContext, imageCache, std::nullopt);
        }
    }
    // cairo requires a flush before its pixels are touched directly and mark_dirty afterwards;
    // otherwise it may work from stale contents.
    cairo_surface_flush(alpha);
    blurAlphaPlane(cairo_image_surface_get_data(alpha), int(width), int(height), cairo_image_surface_get_stride(alpha),
                   blur);
    cairo_surface_mark_dirty(alpha);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    // The bitmap holds the node where it stands, so the offset comes in only here. The mask's
    // alpha multiplies the colour's: 0.5 under a half covered pixel gives 0.25. Resetting the
    // matrix leaves the clip alone, so the shadow stays within it.
    cairo_mask_surface(cr, alpha, left + offsetX, top + offsetY);
    cairo_restore(cr);
    cairo_surface_destroy(alpha);
}

// The points are relative to the corner of `r`. The first starts the outline, the others add
// lines, and the close draws the last side, so the first point need not be repeated.
std::vector<LayoutPathCommand> slideDrawingPolygon(const GraphicsRect& r, std::initializer_list<LayoutPoint> points) {
    std::vector<LayoutPathCommand> commands;
    bool first = true;
    for (auto p : points) {
        LayoutPoint q{r.x + p.x, r.y + p.y};
        commands.push_back(first ? LayoutPathCommand::move(q) : LayoutPathCommand::line(q));
        first = false;
    }
    commands.push_back(LayoutPathCommand::close());
    return commands;
}

// The node's transform without translation, when it scales or skews: a node inside a scaled
// group is laid out in the group's child space, whose scale its strokes must not take.
std::optional<LayoutTransform> slideDrawingNodeScale(const LayoutTransform& m) {
    const double tolerance = 1e-9;
    // True when both axes keep length 1 and stay at right angles, as under rotation and mirroring,
    // which leave line widths alone. A turn by 30 degrees gives 0.75 + 0.25 - 1 = 0; a scale of 2
    // gives 4 - 1 = 3 and is returned. The tolerance absorbs rounding in sines and cosines.
    const bool orthonormal = std::abs(m.a * m.a + m.b * m.b - 1) <= tolerance &&
                             std::abs(m.c * m.c + m.d * m.d - 1) <= tolerance &&
                             std::abs(m.a * m.c + m.b * m.d) <= tolerance;
    if (orthonormal) return std::nullopt;
    return LayoutTransform{m.a, m.b, m.c, m.d, 0, 0};
}

// Inverts the linear part only and leaves the translation at zero, which fits the input from
// slideDrawingNodeScale.
std::optional<LayoutTransform> slideDrawingInverse(const LayoutTransform& m) {
    const double determinant = m.a * m.d - m.b * m.c;
    // A zero determinant means the node is flattened to a line or a point, which nothing can undo.
    if (!std::isfinite(determinant) || determinant == 0) return std::nullopt;
    LayoutTransform inverse{m.d / determinant, -m.b / determinant, -m.c / determinant, m.a / determinant, 0, 0};
    for (double value : {inverse.a, inverse.b, inverse.c, inverse.d}) {
        // A tiny determinant can pass the test above and still make a division overflow to
        // infinity.
        if (!std::isfinite(value)) return std::nullopt;
    }
    return inverse;
}

std::vector<LayoutPathCommand> slideDrawingMapped(std::span<const LayoutPathCommand> commands,
                                                  const LayoutTransform& m) {
    auto map = [&](const LayoutPoint& p) {
        auto q = m.apply(p.x, p.y);
        return LayoutPoint{q.x, q.y};
    };
    // Works on a copy, since the caller's commands may be the node's own and are only viewed.
    std::vector<LayoutPathCommand> mapped(commands.begin(), commands.end());
    for (auto& command : mapped) {
        std::visit(
            [&](auto& step) {
                using Step = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<Step, LayoutPathCommand::Move> ||
                              std::is_same_v<Step, LayoutPathCommand::Line>) {
                    step.point = map(step.point);
                } else if constexpr (std::is_same_v<Step, LayoutPathCommand::Quadratic>) {
                    // An affine map carries a Bézier curve exactly when its end and control points
                    // are mapped, so no curve has to be split. Steps that match no branch, such as
                    // close, stay as they are.
                    step.control = map(step.control);
                    step.end = map(step.end);
                } else if constexpr (std::is_same_v<Step, LayoutPathCommand::Cubic>) {
                    step.control1 = map(step.control1);
                    step.control2 = map(step.control2);
                    step.end = map(step.end);
                }
            },
            command.value);
    }
    return mapped;
}

// Line widths, dash lengths and line ends are measured in the slide's points whatever groups do
// to the node: under a scaling transform the path is taken into a space of the node's scale
// undone (same place on the page) and stroked there.
std::vector<std::string> slideDrawingStroke(const LayoutNode& node, std::span<const LayoutPathCommand> commands,
                                            GraphicsContext& context, bool openLine,
                                            const std::optional<LayoutTransform>& deviceTransform) {
    const std::optional<LayoutTransform> scale = slideDrawingNodeScale(node.transform);
    const std::optional<LayoutTransform> inverse = scale ? slideDrawingInverse(*scale) : std::nullopt;
    // Empty in two cases: the transform neither scales nor skews, or it cannot be undone. Either
    // way the stroke is drawn directly in the node's space.
    if (!inverse) return SlideRenderer::strokePath(*node.stroke, commands, context, openLine, deviceTransform);
    const std::vector<LayoutPathCommand> mapped = slideDrawingMapped(commands, *scale);
    GraphicsStateSaver state(context);
    if (!context.concatenate(affineTransform(*inverse))) return {};
    std::optional<LayoutTransform> device;
    // The stroke is now drawn in the mapped space, so a given device transform has to take in the
    // same inverse.
    if (deviceTransform) device = deviceTransform->concatenating(*inverse);
    return SlideRenderer::strokePath(*node.stroke, mapped, context, openLine, device);
}

}  // namespace

std::vector<LayoutPathCommand> SlideRenderer::shapeCommands(LayoutShape shape, const GraphicsRect& rect) {
    double w = rect.width;
    double h = rect.height;
    auto at = [&](double x, double y) { return LayoutPoint{rect.x + x, rect.y + y}; };
    switch (shape) {
        case LayoutShape::rectangle:
            return slideDrawingPolygon(rect, {{0, 0}, {w, 0}, {w, h}, {0, h}});
        case LayoutShape::roundedRectangle: {
            // The corner radius is about a sixth of the shorter side: a box of 120 by 60 gets
            // about 10. The control points then lie r - k, about 4.48, from the corner.
            double r = std::min(w, h) * 0.16667;
            double k = slideDrawingKappa * r;
            return {LayoutPathCommand::move(at(0, r)),
                    LayoutPathCommand::cubic(at(0, r - k), at(r - k, 0), at(r, 0)),
                    LayoutPathCommand::line(at(w - r, 0)),
                    LayoutPathCommand::cubic(at(w - r + k, 0), at(w, r - k), at(w, r)),
                    LayoutPathCommand::line(at(w, h - r)),
                    LayoutPathCommand::cubic(at(w, h - r + k), at(w - r + k, h), at(w - r, h)),
                    LayoutPathCommand::line(at(r, h)),
                    LayoutPathCommand::cubic(at(r - k, h), at(0, h - r + k), at(0, h - r)),
                    LayoutPathCommand::close()};
        }
        case LayoutShape::ellipse: {
            // Each half axis has its own control distance, so that a box that is not square gives
            // a true ellipse of four quarter arcs rather than circular corners.
            double kx = slideDrawingKappa * w / 2;
            double ky = slideDrawingKappa * h / 2;
            return {LayoutPathCommand::move(at(0, h / 2)),
                    LayoutPathCommand::cubic(at(0, h / 2 - ky), at(w / 2 - kx, 0), at(w / 2, 0)),
                    LayoutPathCommand::cubic(at(w / 2 + kx, 0), at(w, h / 2 - ky), at(w, h / 2)),
                    LayoutPathCommand::cubic(at(w, h / 2 + ky), at(w / 2 + kx, h), at(w / 2, h)),
                    LayoutPathCommand::cubic(at(w / 2 - kx, h), at(0, h / 2 + ky), at(0, h / 2)),
                    LayoutPathCommand::close()};
        }
        case LayoutShape::triangle:
            return slideDrawingPolygon(rect, {{w / 2, 0}, {w, h}, {0, h}});
        case LayoutShape::diamond:
            return slideDrawingPolygon(rect, {{w / 2, 0}, {w, h / 2}, {w / 2, h}, {0, h / 2}});
        case LayoutShape::chevron: {
            // The tip and the notch are both half the shorter side deep: at 200 by 100 the tip
            // begins at 150 and the notch reaches 50. In a narrow box both come to w / 2, so the
            // edges do not cross.
            double m = std::min(w, h);
            return slideDrawingPolygon(rect,
                                       {{0, 0}, {w - m / 2, 0}, {w, h / 2}, {w - m / 2, h}, {0, h}, {m / 2, h / 2}});
        }
        case LayoutShape::rightArrow: {
            // The head is half the shorter side long and the shaft takes the middle half of the
            // height. At 200 by 100 the head runs from 150 to 200 and the shaft from 25 to 75.
            double a = std::min(w, h) / 2;
            return slideDrawingPolygon(
                rect, {{0, h / 4}, {w - a, h / 4}, {w - a, 0}, {w, h / 2}, {w - a, h}, {w - a, 3 * h / 4}, {0, 3 * h / 4}});
        }
        case LayoutShape::line:
            // The box's diagonal, left open without a close; drawNode strokes it as an open line
            // and does not fill it.
            return {LayoutPathCommand::move(at(0, 0)), LayoutPathCommand::line(at(w, h))};
    }
    // Reached when the value matches no case; the empty path draws nothing.
    return {};
}

GraphicsPath SlideRenderer::shapePath(LayoutShape shape, const GraphicsRect& rect) {
    return graphicsPath(shapeCommands(shape, rect));
}

void SlideRenderer::drawPlaceholder(GraphicsContext& context, std::string_view label, const GraphicsRect& rect) {
    context.fillRect(rect, placeholderFillColor());
    GraphicsPath outline;
    outline.addRectangle(rect);
    StrokeStyle style;
    style.width = 1;
    style.dashes = {5, 4};
    context.stroke(outline, style, placeholderStrokeColor());
    // Clipped only after the outline is stroked, because half of its width lies outside the
    // rectangle and would be cut off. The clip is for long labels.
    GraphicsStateSaver state(context);
    context.clipRect(rect);
    TextLine line(label, TextLineStyle{12, "ja"});
    // The label sits 20 below the top, or 4 above the bottom in a low box: a height of 15 puts it
    // at 11.
    line.draw(context, {rect.x + 6, rect.y + std::min(20.0, rect.height - 4)},
              srgbColor(LayoutColor::fromHex("64748B", 1)));
}

std::shared_ptr<const ImageSurface> SlideRenderer::decodedImage(const std::string& assetID,
                                                                const SlideAssets& assets) {
    auto asset = assets.find(assetID);
    if (asset == assets.end()) return nullptr;
    // Shrunk while loading: a small file claiming a huge size is never decoded whole.
    auto image = images::thumbnail(ByteView(asset->second), imageDecodeEdge);
    if (!image) return nullptr;
    std::shared_ptr<const ImageSurface> surface;
    try {
        surface = pictureSurface(*image);
        if (surface && jpegKeepsItsPixels(ByteView(asset->second), {surface->width(), surface->height()}) &&
            !keepJPEGData(*surface, ByteView(asset->second))) {
            // After a failed attempt to attach the JPEG data the surface is built afresh, so the
            // one the attempt was made on is not used.
            surface = pictureSurface(*image);
        }
    } catch (const std::exception&) {
        // An exception counts as an image that cannot be decoded, so callers have just one failure
        // to handle, the null pointer.
        return nullptr;
    }
    return surface;
}

std::shared_ptr<const ImageSurface> SlideRenderer::cachedImage(const std::string& assetID, const SlideAssets& assets,
                                                               SlideImageCache& imageCache) {
    // The key is the asset id alone, so one cache must not be used with different sets of assets:
    // the same id would bring back the earlier picture.
    if (auto cached = imageCache.find(assetID); cached != imageCache.end()) return cached->second;
    auto surface = decodedImage(assetID, assets);
    // Failures are not stored, so a picture that cannot be decoded is tried again at each use.
    if (surface) imageCache.emplace(assetID, surface);
    return surface;
}

// Expects the context to be in the node's space already, with its transform applied by the caller.
// Content comes first, then its stroke, then the text on top. The shadow is left to drawSlide:
// slideDrawingContextShadow calls this method for the node's outline and would otherwise call
// itself without end.
std::vector<RenderNotice> SlideRenderer::drawNode(const LayoutNode& node, const SlideAssets& assets,
                                                  GraphicsContext& context, SlideImageCache& imageCache,
                                                  const std::optional<LayoutTransform>& deviceTransform) {
    std::vector<RenderNotice> notices;
    GraphicsRect box{0, 0, node.size.width, node.size.height};
    if (const auto* shape = node.content.asShape()) {
        auto commands = shapeCommands(*shape, box);
        // A line encloses no area, so its fill is skipped along with the notices a fill could
        // raise.
        if (*shape != LayoutShape::line) slideDrawingFill(node, commands, context, assets, imageCache, notices);
        if (node.stroke) {
            slideDrawingAppend(
                notices, slideDrawingStroke(node, commands, context, *shape == LayoutShape::line, deviceTransform),
                node);
        }
    } else if (const auto* paths = node.content.asPaths()) {
        // Each path is filled and stroked before the next, so later paths cover the strokes of
        // earlier ones.
        for (const auto& path : *paths) {
            if (path.fill) slideDrawingFill(node, path.commands, context, assets, imageCache, notices);
            if (path.stroke && node.stroke) {
                slideDrawingAppend(notices, slideDrawingStroke(node, path.commands, context, true, deviceTransform),
                                   node);
            }
        }
    } else if (const auto* image = node.content.asImage()) {
        slideDrawingImage(node, *image, assets, context, imageCache, notices);
        // The stroke follows the node's box, not the cropped picture, and is drawn last so that
        // the picture does not cover its inner half.
        if (node.stroke) {
            slideDrawingAppend(
                notices,
                slideDrawingStroke(node, shapeCommands(LayoutShape::rectangle, box), context, false, deviceTransform),
                node);
        }
    } else if (const auto* unsupported = node.content.asUnsupported()) {
        slideDrawingUnsupported(node, *unsupported, context, notices);
    } else if (const auto* chart = node.content.asChart()) {
        drawChart(*chart, context, node.size);
    }
    // Stands outside the chain above, so that a node of whatever content can carry text, drawn
    // over it.
    if (node.text) slideDrawingText(node, context, notices);
    return notices;
}

std::vector<RenderNotice> SlideRenderer::drawSlide(const LayoutSlide& slide, const SlideAssets& assets,
                                                   GraphicsContext& context, bool showBounds, TextLayoutPolicy policy,
                                                   const std::optional<LayoutTransform>& deviceTransform,
                                                   bool rasterShadows, SlideImageCache* sharedImages,
                                                   RasterShadowCache* shadowCache) {
    cairo_t* cr = context.cairoContext();
    GraphicsStateSaver slideState(context);
    GraphicsRect slideRect{0, 0, slide.size.width, slide.size.height};
    context.fillRect(slideRect, srgbColor(slide.background));
    // Besides keeping nodes on the slide, this clip bounds the bitmap that
    // slideDrawingContextShadow allocates.
    context.clipRect(slideRect);
    PreparedNodes prepared = prepareText(slide, policy);
    // Only the notices are moved out; the prepared nodes are still needed by the loop.
    std::vector<RenderNotice> notices = std::move(prepared.notices);
    SlideImageCache slideImages;
    // A shared cache lets pictures decoded for one slide serve the next; the local one is dropped
    // when this call ends.
    SlideImageCache& imageCache = sharedImages ? *sharedImages : slideImages;
    // The background colour lies under its picture, pattern or gradient (notices name no element).
    slideDrawingPaint(slide.backgroundPicture, slide.backgroundPattern, slide.backgroundGradient, std::nullopt,
                      shapeCommands(LayoutShape::rectangle, slideRect), context, slideRect, assets, imageCache, "",
                      notices);
    for (const auto& node : prepared.nodes) {
        // A cairo context in error stays so and ignores further drawing, so the loop stops. The
        // notices gathered so far are still returned.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) break;
        // Undoes the node's transform at the end of each round, also on `continue`, so that the
        // next node starts from the slide's space.
        GraphicsStateSaver nodeState(context);
        // The shadow must lie under the node, so it is cast first, while the context is still in
        // the slide's space.
        if (node.shadow) {
            const LayoutShadow& shadow = *node.shadow;
            if (rasterShadows) {
                auto shadowNotices = drawRasterShadow(node, assets, context, imageCache, slideRect, shadowCache);
                notices.insert(notices.end(), shadowNotices.begin(), shadowNotices.end());
            } else if (std::isfinite(shadow.offsetX) && std::isfinite(shadow.offsetY) && std::isfinite(shadow.blur)) {
                // Reached only with finite offsets and blur. Otherwise the shadow is left out
                // without a notice and the node is drawn all the same.
                LayoutTransform t = slideDrawingDeviceScale(context, deviceTransform);
                // The lengths of the transformed unit axes, which give the scale under rotation
                // too: a quarter turn at scale 2 has a = 0 and b = 2, and hypot gives 2.
                double sx = std::hypot(t.a, t.b);
                double sy = std::hypot(t.c, t.d);
                double blur = std::max(shadow.blur, 0.0);
                // Without blur, unequal scales need no approximation, so there is nothing to
                // report.
                if (blur > 0 && std::abs(sx - sy) > 1e-5) {
                    notices.push_back(slideDrawingNotice(node, slideDrawingAnisotropicShadow));
                }
                // The offset goes through the whole matrix and turns with it, while the blur has a
                // single radius and takes the larger scale. Scales of 2 and 3 turn an offset of
                // (5, 0) into (10, 0) and a blur of 4 into 12.
                slideDrawingContextShadow(node, assets, context, imageCache, t.a * shadow.offsetX + t.c * shadow.offsetY,
                                          t.b * shadow.offsetX + t.d * shadow.offsetY, std::max(sx, sy) * blur,
                                          shadow.color);
            }
        }
        // A transform that is not finite or cannot be inverted leaves the node out.
        if (!context.concatenate(affineTransform(node.transform))) continue;
        auto nodeNotices = drawNode(node, assets, context, imageCache, std::nullopt);
        notices.insert(notices.end(), nodeNotices.begin(), nodeNotices.end());
        // Drawn while the node's transform is still in force, so the dashed box turns and scales
        // with the node and lies over its content.
        if (showBounds) {
            GraphicsPath outline;
            outline.addRectangle({0, 0, node.size.width, node.size.height});
            StrokeStyle style;
            style.width = 0.8;
            style.dashes = {3, 3};
            context.stroke(outline, style, srgbColor(LayoutColor::fromHex("DC6B28", 1)));
        }
    }
    // Repeats are expected: a node made of several paths raises the same fill notice for each, and
    // this leaves one.
    return deduplicatedNotices(std::move(notices));
}

}  // namespace quillary::layout
