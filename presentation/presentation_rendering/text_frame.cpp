#include "presentation/presentation_rendering/text_frame.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <cairo.h>

#include "presentation/presentation_rendering/text_building.h"

namespace quillary::layout {

namespace {

const char* const frameMarginNotice = "文字領域の余白が枠を超えています。余白を枠に合わせて縮めて描画します。";
const char* const frameEmptyNotice = "文字領域の余白が枠を超えています。文字を描画できません。";
const char* const frameEllipsisNotice = "縦方向の省略記号（ellipsis）は未対応です。枠でクリップして表示します。";
const char* const frameClipNotice =
    "文字が枠からはみ出すためクリップしました。フォント・継承書式・余白を確認してください。";

double frameInsetOrZero(double value) { return std::isnan(value) ? 0 : value; }
double frameExtentOrZero(double value) { return std::isnan(value) ? 0 : std::max(0.0, value); }

// How far an unwrapped line of this alignment moves left when the frame is wider than the area.
double frameAlignmentFactor(const AttributedText& text, std::size_t index) {
    if (index >= text.length()) return 0;
    const auto& style = text.attributesAt(index).paragraphStyle;
    if (!style) return 0;
    switch (style->alignment) {
        case TextAlignment::centre: return 0.5;
        case TextAlignment::right: return 1;
        default: return 0;
    }
}

// In a direction where the two insets leave the text no room, both shrink in proportion until
// they take half of the box, as office programs still show the text of a box smaller than its
// margins. False when nothing had to shrink.
bool fitFrameInsets(double extent, double& first, double& second) {
    const double total = frameInsetOrZero(first) + frameInsetOrZero(second);
    if (!(extent > 0) || !(total >= extent) || !std::isfinite(total)) return false;
    const double factor = extent / 2 / total;
    first = frameInsetOrZero(first) * factor;
    second = frameInsetOrZero(second) * factor;
    return true;
}

}  // namespace

LayoutSize textFrameBox(const LayoutText& text, const LayoutSize& box) {
    return text.turn ? LayoutSize{box.height, box.width} : box;
}

std::vector<RenderNotice> drawTextFrame(const LayoutText& laidOut, GraphicsContext& context, std::string_view elementID,
                                        const LayoutSize& outer, const FontCatalog& catalog) {
    // Turned text: its frame's top runs down the box's right side (clockwise) or up its left side.
    std::optional<GraphicsStateSaver> turned;
    if (laidOut.turn) {
        turned.emplace(context);
        const bool clockwise = *laidOut.turn == LayoutTextTurn::clockwise;
        const AffineTransform quarter =
            clockwise ? AffineTransform{0, 1, -1, 0, outer.width, 0} : AffineTransform{0, -1, 1, 0, 0, outer.height};
        if (!context.concatenate(quarter)) return {};
    }
    const LayoutSize box = textFrameBox(laidOut, outer);
    // Only a box smaller than its insets needs a copy with the insets it is drawn with.
    std::optional<LayoutText> fitted;
    {
        double left = laidOut.left, right = laidOut.right, top = laidOut.top, bottom = laidOut.bottom;
        const bool across = fitFrameInsets(box.width, left, right);
        const bool down = fitFrameInsets(box.height, top, bottom);
        if (across || down) {
            fitted = laidOut;
            fitted->left = left;
            fitted->right = right;
            fitted->top = top;
            fitted->bottom = bottom;
        }
    }
    const LayoutText& text = fitted ? *fitted : laidOut;
    BuiltAttributedText built = buildAttributedText(text, elementID, box.width, catalog);
    std::vector<RenderNotice> notices = std::move(built.notices);
    if (!built.layout || built.text.empty()) return notices;
    const TextLayout& layout = *built.layout;
    auto notice = [&](const char* message) { notices.push_back({std::string(elementID), message}); };

    const double innerLeft = frameInsetOrZero(text.left);
    const double innerTop = frameInsetOrZero(text.top);
    const double innerWidth = frameExtentOrZero(box.width - innerLeft - frameInsetOrZero(text.right));
    const double innerHeight = frameExtentOrZero(box.height - innerTop - frameInsetOrZero(text.bottom));
    if (!(innerWidth > 0) || !(innerHeight > 0)) {
        notice(frameEmptyNotice);  // a box without area
        return notices;
    }
    if (fitted) notice(frameMarginNotice);

    const TextLayoutSize suggested = layout.suggestedSize();
    const double blockHeight = std::ceil(suggested.height) + 1;
    double offset = 0;
    if (text.verticalAlignment == "ctr") {
        offset = (innerHeight - blockHeight) * 0.5;
    } else if (text.verticalAlignment == "b") {
        offset = innerHeight - blockHeight;
    }

    const auto& overflow = text.overflow;
    if (!overflow) {
        offset = std::max(0.0, offset);
    } else if (overflow->vertical == LayoutVerticalTextOverflow::ellipsis) {
        notice(frameEllipsisNotice);
    }
    const bool clipVertically = !overflow || overflow->vertical != LayoutVerticalTextOverflow::overflow;
    const bool clipHorizontally = !overflow || overflow->horizontal == LayoutHorizontalTextOverflow::clip;
    if ((clipVertically && suggested.height > innerHeight + 1) ||
        (clipHorizontally && suggested.width > innerWidth + 1)) {
        notice(frameClipNotice);
    }

    GraphicsStateSaver saved(context);
    cairo_t* cairo = context.cairoContext();
    if (clipVertically || clipHorizontally) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        cairo_clip_extents(cairo, &x0, &y0, &x1, &y1);
        // An inner area without an end (an infinite box) leaves that direction to the clip box.
        if (clipHorizontally && std::isfinite(innerLeft + innerWidth)) x0 = innerLeft, x1 = innerLeft + innerWidth;
        if (clipVertically && std::isfinite(innerTop + innerHeight)) y0 = innerTop, y1 = innerTop + innerHeight;
        context.clipRect({x0, y0, x1 - x0, y1 - y0});
    }
    // Runs without a colour of their own are black.
    cairo_set_source_rgb(cairo, 0, 0, 0);

    // y-down: the block's top lies at the inner top plus the offset, and each line is drawn at its
    // baseline below that.
    const double top = innerTop + offset;
    if (text.wrap) {
        layout.draw(cairo, innerLeft, top);
        return notices;
    }
    // Unwrapped lines were aligned within the layout's own (very wide) frame; place them within
    // the inner area instead, so a line wider than the area keeps its right or centre there.
    const double layoutWidth = textLayoutWidth(text, box.width);
    const auto& lines = layout.lines();
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const TextLayoutLine& line = lines[index];
        const double shift = frameAlignmentFactor(built.text, line.start) * (layoutWidth - innerWidth);
        layout.drawLine(cairo, index, innerLeft + line.x - shift, top + line.baseline);
    }
    return notices;
}

}  // namespace quillary::layout
