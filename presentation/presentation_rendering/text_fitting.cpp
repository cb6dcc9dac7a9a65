/*
 * Makes slide text and its boxes fit each other before drawing. prepareText starts from the nodes
 * growTableRows returns and, policy permitting, passes each text node either to shrinkText, which
 * searches for a smaller font scale, or to grownTextFrame, which enlarges the frame. Both rest on
 * suggestedTextSize, so a decision here uses the same text building as drawing does. Measuring
 * happens in node size times text scale, and a grown size is divided by that scale before it goes
 * back into the node. Changed nodes are copies made by resizedNode that replace entries of the
 * prepared list; the slide is only read.
 */
#include "presentation/presentation_rendering/text_fitting.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "presentation/presentation_model/notice_number.h"
#include "presentation/presentation_rendering/text_building.h"
#include "presentation/presentation_rendering/text_frame.h"

namespace quillary::layout {

namespace {

const char* const shrinkFloorNotice = "文字が縮小率1%でも領域に収まらないため、原本の文字サイズでクリップします。";
const char* const frameLimitNotice = "文字に必要な領域が上限を超えるため、元の寸法で描画します。";
const char* const frameTransformNotice = "文字領域の拡張後の座標が不正なため、元の寸法で描画します。";
const char* const frameOffSlideNotice =
    "拡張後の文字領域がスライドの外にはみ出します。スライドの境界でクリップします。";

// Also the lower end of the bisection, so shrinkText must see this factor fit before it searches
// above it.
constexpr double smallestShrinkFactor = 0.01;
constexpr int shrinkBisections = 12;
// Compared with sizes in the node's own units, after the text scale has been divided out.
constexpr double largestGrownSize = 1'000'000;
constexpr double largestGrownTransformValue = 1e9;

bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

// The node's text scale when it can be drawn with: both factors finite within 1e-6 … 1,000,000.
std::optional<LayoutSize> usableTextScale(const LayoutNode& node) {
    // A node without a scale counts as 1 by 1. The lower bound keeps the later division by the
    // scale from blowing up.
    LayoutSize scale = node.textScale.value_or(LayoutSize{1, 1});
    auto usable = [](double factor) { return std::isfinite(factor) && factor >= 1e-6 && factor <= 1'000'000; };
    if (!usable(scale.width) || !usable(scale.height)) return std::nullopt;
    return scale;
}

bool isUsableGrownTransform(const LayoutTransform& t) {
    for (double value : {t.a, t.b, t.c, t.d, t.tx, t.ty}) {
        if (!std::isfinite(value) || std::abs(value) > largestGrownTransformValue) return false;
    }
    return true;
}

// An affine transform maps the box to a parallelogram, so testing its four corners is enough even
// for rotated or flipped boxes. A corner exactly on the slide's edge is still inside.
bool leavesSlide(const LayoutTransform& transform, double width, double height, const LayoutSize& slide) {
    for (auto [x, y] : {std::pair{0.0, 0.0}, {width, 0.0}, {0.0, height}, {width, height}}) {
        auto p = transform.apply(x, y);
        if (p.x < 0 || p.y < 0 || p.x > slide.width || p.y > slide.height) return true;
    }
    return false;
}

double scaledPoints(double value, double factor) { return value * factor; }

// Percentages are left alone because they are taken of font sizes that are scaled already; scaling
// them too would shrink the spacing twice.
void scaleSpacing(std::optional<LayoutSpacing>& spacing, double factor) {
    if (spacing && spacing->kind == LayoutSpacing::Kind::points) spacing->value = scaledPoints(spacing->value, factor);
}

LayoutPoint scaledPathPoint(const LayoutPoint& point, double sx, double sy) { return {point.x * sx, point.y * sy}; }

// The frame of one text box grown until its text fits; the node as it was when it cannot or need
// not grow.
LayoutNode grownTextFrame(const LayoutNode& node, const LayoutSize& scale, const LayoutSize& slideSize,
                          std::vector<RenderNotice>& notices, const FontCatalog& catalog) {
    const LayoutText& text = *node.text;
    const double boxWidth = node.size.width * scale.width;
    const double availableWidth = boxWidth - text.left - text.right;
    if (!isPositiveFinite(availableWidth)) return node;
    auto suggested = suggestedTextSize(text, boxWidth, catalog);
    if (!suggested) return node;

    const double oldWidth = node.size.width, oldHeight = node.size.height;
    double width = oldWidth;
    // Wrapped text widens the box only when a line still overshoots by more than 1 point;
    // unwrapped text always asks for its full width. With scale 2, a node width of 100, insets of
    // 7 each and a suggested width of 200.3, the candidate is (201 + 1 + 14) / 2 = 108.
    if (!text.wrap || suggested->width > availableWidth + 1) {
        const double candidate = (std::ceil(suggested->width) + 1 + text.left + text.right) / scale.width;
        width = std::max(oldWidth, candidate);
    }
    // Uses the height measured at the old width; the text is not laid out again after widening.
    const double height =
        std::max(oldHeight, (text.top + text.bottom + std::ceil(suggested->height) + 1) / scale.height);
    auto notice = [&](std::string message) { notices.push_back({node.sourceElementID, std::move(message)}); };
    if (!std::isfinite(width) || !std::isfinite(height) || width > largestGrownSize || height > largestGrownSize) {
        notice(frameLimitNotice);
        return node;
    }
    // Exact comparison is sound here, since std::max hands back the old value itself when nothing
    // larger is needed.
    if (width == oldWidth && height == oldHeight) return node;

    // A text frame derives its placement from its size, so it is asked again for the grown one;
    // without it the node's transform stays.
    const LayoutTransform transform = node.textFrame ? node.textFrame->transform(width, height) : node.transform;
    if (!isUsableGrownTransform(transform)) {
        notice(frameTransformNotice);
        return node;
    }
    LayoutNode grown = resizedNode(node, {width, height}, transform, node.text);
    notice("文字サイズを維持し、領域を" + noticeNumber(oldWidth) + " × " + noticeNumber(oldHeight) + " → " +
           noticeNumber(width) + " × " + noticeNumber(height) + " ptへ拡張しました。周囲の要素は移動しません。");
    if (leavesSlide(transform, width, height, slideSize)) notice(frameOffSlideNotice);
    return grown;
}

}  // namespace

// Notices met while building are dropped here; drawTextFrame builds the text again and returns
// them, so repeated measuring does not multiply them.
std::optional<TextLayoutSize> suggestedTextSize(const LayoutText& text, double boxWidth, const FontCatalog& catalog) {
    BuiltAttributedText built = buildAttributedText(text, "", boxWidth, catalog);
    if (!built.layout || built.text.empty()) return std::nullopt;
    return built.layout->suggestedSize();
}

// The box must already be in the text's own axes (see textFrameBox), as the insets are subtracted
// unswapped. A suggested height of 30.2 needs 32 points between top and bottom insets.
bool textFitsBox(const LayoutText& text, const LayoutSize& box, const FontCatalog& catalog) {
    auto suggested = suggestedTextSize(text, box.width, catalog);
    if (!suggested) return true;
    const double availableWidth = box.width - text.left - text.right;
    const double availableHeight = box.height - text.top - text.bottom;
    return availableHeight >= std::ceil(suggested->height) + 1 && suggested->width <= availableWidth;
}

LayoutText scaledText(const LayoutText& text, double factor) {
    LayoutText scaled = text;
    for (auto& paragraph : scaled.paragraphs) {
        for (auto& run : paragraph.runs) run.fontSize = scaledPoints(run.fontSize, factor);
        if (paragraph.endRun) paragraph.endRun->fontSize = scaledPoints(paragraph.endRun->fontSize, factor);
        paragraph.spaceBefore = scaledPoints(paragraph.spaceBefore, factor);
        paragraph.spaceAfter = scaledPoints(paragraph.spaceAfter, factor);
        scaleSpacing(paragraph.lineSpacingValue, factor);
        scaleSpacing(paragraph.spaceBeforeValue, factor);
        scaleSpacing(paragraph.spaceAfterValue, factor);
    }
    return scaled;
}

ShrunkText shrinkText(const LayoutText& text, std::string_view elementID, const LayoutSize& box,
                      const FontCatalog& catalog) {
    const double availableWidth = box.width - text.left - text.right;
    const double availableHeight = box.height - text.top - text.bottom;
    // No factor could make text fit such a box, so it is returned without a notice; drawTextFrame
    // handles insets larger than the box.
    if (!isPositiveFinite(availableWidth) || !isPositiveFinite(availableHeight)) return {text, {}};
    if (textFitsBox(text, box, catalog)) return {text, {}};
    if (!textFitsBox(scaledText(text, smallestShrinkFactor), box, catalog)) {
        return {text, {{std::string(elementID), shrinkFloorNotice}}};
    }
    // Throughout the loop, low is a factor measured to fit and high one measured not to. The first
    // middle is 0.505; if it fits, the next is 0.7525, otherwise 0.2575. Twelve halvings leave a
    // gap of about 0.00024, and each step costs a full layout of the text.
    double low = smallestShrinkFactor, high = 1.0;
    for (int step = 0; step < shrinkBisections; ++step) {
        const double middle = (low + high) * 0.5;
        if (textFitsBox(scaledText(text, middle), box, catalog)) {
            low = middle;
        } else {
            high = middle;
        }
    }
    // Uses low, not the last middle, because only low is known to fit. Truncating reports 0.7525
    // as 75%.
    const auto percentage = static_cast<long long>(std::trunc(low * 100));
    return {scaledText(text, low),
            {{std::string(elementID),
              "レイアウトと余白を維持し、文字を" + std::to_string(percentage) + "%へ縮小しました。"}}};
}

LayoutNode resizedNode(const LayoutNode& node, const LayoutSize& size, const LayoutTransform& transform,
                       std::optional<LayoutText> text) {
    LayoutNode resized = node;
    resized.size = size;
    resized.transform = transform;
    resized.text = std::move(text);
    // Points into the copy, so scaling the paths leaves the given node untouched.
    auto* paths = std::get_if<std::vector<LayoutPath>>(&resized.content.value);
    const LayoutSize old = node.size;
    // The negated comparisons also catch NaN, and a zero extent would otherwise be divided by
    // below.
    if (!paths || size == old || !(old.width > 0) || !(old.height > 0)) return resized;
    const double sx = size.width / old.width, sy = size.height / old.height;
    for (auto& path : *paths) {
        for (auto& command : path.commands) {
            // Going from 100 to 150 wide gives sx = 1.5, so x = 40 moves to 60. Control points
            // scale along with end points to keep curves in shape; commands of other kinds pass
            // unchanged.
            std::visit(
                [&](auto& step) {
                    using Step = std::decay_t<decltype(step)>;
                    if constexpr (std::is_same_v<Step, LayoutPathCommand::Move> ||
                                  std::is_same_v<Step, LayoutPathCommand::Line>) {
                        step.point = scaledPathPoint(step.point, sx, sy);
                    } else if constexpr (std::is_same_v<Step, LayoutPathCommand::Quadratic>) {
                        step.control = scaledPathPoint(step.control, sx, sy);
                        step.end = scaledPathPoint(step.end, sx, sy);
                    } else if constexpr (std::is_same_v<Step, LayoutPathCommand::Cubic>) {
                        step.control1 = scaledPathPoint(step.control1, sx, sy);
                        step.control2 = scaledPathPoint(step.control2, sx, sy);
                        step.end = scaledPathPoint(step.end, sx, sy);
                    }
                },
                command.value);
        }
    }
    return resized;
}

PreparedNodes prepareText(const LayoutSlide& slide, TextLayoutPolicy policy, const FontCatalog& catalog) {
    // A table row's stored height is the least it takes: rows grow to their cells' text under
    // every policy, before the policy treats the text boxes.
    PreparedNodes prepared = growTableRows(slide, catalog);
    // Table growth has already happened at this point, so its nodes and notices are returned even
    // under this policy.
    if (policy == TextLayoutPolicy::preserveLayout) return prepared;
    for (auto& node : prepared.nodes) {
        if (!node.text) continue;
        auto scale = usableTextScale(node);
        // A node whose scale is unusable keeps its text and size, without a notice.
        if (!scale) continue;
        if (policy == TextLayoutPolicy::fitTextToLayout) {
            // The scale applies to the node's own width and height first; only then does
            // textFrameBox swap them for turned text. Reversing this would pair each factor with
            // the wrong side.
            const LayoutSize box =
                textFrameBox(*node.text, LayoutSize{node.size.width * scale->width, node.size.height * scale->height});
            ShrunkText shrunk = shrinkText(*node.text, node.sourceElementID, box, catalog);
            prepared.notices.insert(prepared.notices.end(), shrunk.notices.begin(), shrunk.notices.end());
            // Passing the node's own size and transform means only the text changes and paths are
            // not rescaled.
            node = resizedNode(node, node.size, node.transform, std::move(shrunk.text));
        } else if (!node.tableCell && !node.text->turn) {
            // Table cells are skipped because growTableRows has sized them, and growing one alone
            // would break its row. Turned text is skipped too: grownTextFrame measures along the
            // node's unswapped width.
            node = grownTextFrame(node, *scale, slide.size, prepared.notices, catalog);
        }
    }
    return prepared;
}

}  // namespace quillary::layout
