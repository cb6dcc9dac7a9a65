#pragma once

// One drawable item of a laid-out slide: a box of a given size placed on the page by an affine
// transform, what is drawn in it, how it is painted, and optional text. The small records here
// carry image crops, table geometry and how a text box's placement is rebuilt for another size.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "presentation/presentation_model/layout_chart.h"
#include "presentation/presentation_model/layout_coded_value.h"
#include "presentation/presentation_model/layout_gradient.h"
#include "presentation/presentation_model/layout_path.h"
#include "presentation/presentation_model/layout_stroke.h"
#include "presentation/presentation_model/layout_text.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

// The simple shapes drawn to fill a node's box.
enum class LayoutShape { rectangle, roundedRectangle, ellipse, triangle, diamond, chevron, rightArrow, line };

template <>
struct CodedValues<LayoutShape> {
    static constexpr std::array<std::string_view, 8> values{
        "rectangle", "roundedRectangle", "ellipse", "triangle", "diamond", "chevron", "rightArrow", "line"};
};

// What a node draws: shape, image, unsupported, paths or chart, in this case order.
struct LayoutContent {
    enum class Kind { shape, image, unsupported, paths, chart };

    // A picture whose bytes are the document's asset under `assetID`.
    struct Image {
        std::string assetID;
        std::string alternativeText;
        bool operator==(const Image&) const = default;
    };
    // Content that cannot be drawn: a short label shown on a neutral placeholder.
    struct Unsupported {
        std::string label;
        bool operator==(const Unsupported&) const = default;
    };

    // Alternatives in the order of Kind.
    std::variant<LayoutShape, Image, Unsupported, std::vector<LayoutPath>, LayoutChart> value;

    static LayoutContent shape(LayoutShape shape) { return {shape}; }
    static LayoutContent image(std::string assetID, std::string alternativeText) {
        return {Image{std::move(assetID), std::move(alternativeText)}};
    }
    static LayoutContent unsupported(std::string label) { return {Unsupported{std::move(label)}}; }
    static LayoutContent paths(std::vector<LayoutPath> paths) { return {std::move(paths)}; }
    static LayoutContent chart(LayoutChart chart) { return {std::move(chart)}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }

    // The payload of the case, or nullptr for another case.
    const LayoutShape* asShape() const { return std::get_if<LayoutShape>(&value); }
    const Image* asImage() const { return std::get_if<Image>(&value); }
    const Unsupported* asUnsupported() const { return std::get_if<Unsupported>(&value); }
    const std::vector<LayoutPath>* asPaths() const { return std::get_if<std::vector<LayoutPath>>(&value); }
    const LayoutChart* asChart() const { return std::get_if<LayoutChart>(&value); }

    bool operator==(const LayoutContent&) const = default;
};

// Fractions of the image cut away at each edge; a negative value adds an empty margin there.
struct LayoutImageCrop {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    // Every edge finite with magnitude at most 100, and more than 1e-6 of the image left in
    // each direction.
    bool isValid() const;

    bool operator==(const LayoutImageCrop&) const = default;
};

// How a tiled picture repeats: every other tile mirrored across, down, both ways or none.
enum class LayoutTileFlip { none, x, y, xy };

template <>
struct CodedValues<LayoutTileFlip> {
    static constexpr std::array<std::string_view, 4> values{"none", "x", "y", "xy"};
};

// Where in the box the first tile is anchored before its offset: a corner, the middle of an edge,
// or the centre.
enum class LayoutTileAlignment { topLeft, top, topRight, left, center, right, bottomLeft, bottom, bottomRight };

template <>
struct CodedValues<LayoutTileAlignment> {
    static constexpr std::array<std::string_view, 9> values{"tl", "t", "tr", "l", "ctr", "r", "bl", "b", "br"};
};

struct LayoutPictureTile {
    double offsetX = 0;  // points, from the anchored place
    double offsetY = 0;
    double scaleX = 1;  // of the picture's own size: its pixels at the resolution it states, else 96 an inch
    double scaleY = 1;
    LayoutTileFlip flip = LayoutTileFlip::none;
    LayoutTileAlignment alignment = LayoutTileAlignment::topLeft;

    bool operator==(const LayoutPictureTile&) const = default;
};

// A picture painted into the outline it fills: stretched over `stretch` (against the box; absent:
// the box itself) or, with `tile`, repeated at its own size from an anchor. The crop is cut from
// the picture first; `alpha` scales its opacity.
struct LayoutPictureFill {
    std::string assetID;
    std::optional<LayoutImageCrop> crop = std::nullopt;
    std::optional<LayoutRelativeRect> stretch = std::nullopt;
    std::optional<LayoutPictureTile> tile = std::nullopt;
    double alpha = 1;

    bool operator==(const LayoutPictureFill&) const = default;
};

// One of the 54 preset patterns, 8 × 8 cells repeated, its set cells in the foreground colour
// and the others in the background colour.
struct LayoutPatternFill {
    std::string preset;
    LayoutColor foreground;
    LayoutColor background;

    bool operator==(const LayoutPatternFill&) const = default;
};

// The shared geometry of a table on a slide; its cells are nodes that name it by `id`.
struct LayoutTable {
    std::string id;
    double width = 0;  // sum of the column widths
    std::vector<double> rowHeights;
    LayoutTransform originTransform;  // places the unrotated table's top-left corner
    double rotation = 0;              // degrees, about the centre of the table's box
    bool flipHorizontal = false;
    bool flipVertical = false;

    // The placement of a `width` × `height` box: flips, then rotation about the box centre, then
    // `originTransform`. Unchecked; callers check the result.
    LayoutTransform transform(double height) const;

    bool operator==(const LayoutTable&) const = default;
};

struct LayoutTableCell {
    std::string tableID;
    std::int64_t row = 0;  // top row, from 0
    std::int64_t rowSpan = 1;
    double columnOffset = 0;  // from the table's left edge to the cell's

    bool operator==(const LayoutTableCell&) const = default;
};

// A node's placement independent of its box size, so that a grown text box keeps its top-left
// corner and turns and flips about its new centre.
struct LayoutTextFrame {
    LayoutTransform originTransform;
    double rotation = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;

    LayoutTransform transform(double width, double height) const;

    bool operator==(const LayoutTextFrame&) const = default;
};

struct LayoutTextReflection {
    bool horizontal = false;
    bool vertical = false;

    // Maps the `width` × `height` box onto itself, mirrored as the flags say.
    LayoutTransform transform(double width, double height) const;

    bool operator==(const LayoutTextReflection&) const = default;
};

struct LayoutNode {
    std::string id;               // unique within its slide
    std::string sourceElementID;  // the element notices name
    std::string name;
    LayoutSize size;
    LayoutTransform transform;  // node coordinates to page coordinates
    LayoutContent content;
    std::optional<LayoutColor> fill;
    std::optional<LayoutStroke> stroke;
    std::optional<LayoutText> text;
    std::optional<LayoutShadow> shadow;
    std::optional<LayoutImageCrop> imageCrop;
    std::optional<LayoutTableCell> tableCell;
    std::optional<LayoutTextFrame> textFrame;
    std::optional<LayoutTextReflection> textReflection;
    std::optional<LayoutSize> textScale;      // scale factors of `transform` the text must not undergo
    std::optional<LayoutGradient> gradient;  // painted instead of `fill` when present
    // Painted instead of `fill` and `gradient` when present, the picture before the pattern;
    // `fill` then holds the colour that stands in when they cannot be drawn.
    std::optional<LayoutPictureFill> pictureFill;
    std::optional<LayoutPatternFill> patternFill;

    LayoutNode() = default;
    LayoutNode(std::string id, std::string sourceElementID, std::string name, LayoutSize size,
               LayoutTransform transform, LayoutContent content, std::optional<LayoutColor> fill = std::nullopt,
               std::optional<LayoutStroke> stroke = std::nullopt, std::optional<LayoutText> text = std::nullopt,
               std::optional<LayoutShadow> shadow = std::nullopt,
               std::optional<LayoutImageCrop> imageCrop = std::nullopt,
               std::optional<LayoutTableCell> tableCell = std::nullopt,
               std::optional<LayoutTextFrame> textFrame = std::nullopt,
               std::optional<LayoutTextReflection> textReflection = std::nullopt,
               std::optional<LayoutSize> textScale = std::nullopt,
               std::optional<LayoutGradient> gradient = std::nullopt,
               std::optional<LayoutPictureFill> pictureFill = std::nullopt,
               std::optional<LayoutPatternFill> patternFill = std::nullopt)
        : id(std::move(id)),
          sourceElementID(std::move(sourceElementID)),
          name(std::move(name)),
          size(size),
          transform(transform),
          content(std::move(content)),
          fill(fill),
          stroke(std::move(stroke)),
          text(std::move(text)),
          shadow(shadow),
          imageCrop(imageCrop),
          tableCell(std::move(tableCell)),
          textFrame(textFrame),
          textReflection(textReflection),
          textScale(textScale),
          gradient(std::move(gradient)),
          pictureFill(std::move(pictureFill)),
          patternFill(std::move(patternFill)) {}

    bool operator==(const LayoutNode&) const = default;
};

}  // namespace quillary::layout
