#include "presentation/presentation_layout/layout_builder.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/presentation_layout/drawing_path_projector.h"
#include "presentation/presentation_model/notice_number.h"

namespace quillary::layout {

using slides::Element;
using slides::ElementKind;

namespace {

// In points; bounds the offsets in either direction and the sizes. A value equal to the bound
// passes.
constexpr double largestFrameValue = 1'000'000;
// Far above the frame bound because nested group scales multiply: a 1,000 pt group over a child
// space 1 pt wide already scales by 1,000.
constexpr double largestTransformEntry = 1'000'000'000;
constexpr double largestTableSum = 1'000'000;
constexpr double largestTextScale = 1'000'000;
// Keeps a collapsed axis out of textScale: a group of width 0 scales its members by 0, which
// appendNode then reports instead of storing.
constexpr double smallestTextScale = 1e-6;

// The finite test cannot be dropped in favour of the bound: a NaN compares false with any limit
// and would pass.
bool isUsableTransform(const LayoutTransform& m) {
    for (double entry : {m.a, m.b, m.c, m.d, m.tx, m.ty}) {
        if (!std::isfinite(entry) || std::abs(entry) > largestTransformEntry) return false;
    }
    return true;
}

// Within 1e-6 of the sum, and never finer than 0.01 pt.
bool tableSideMatches(double frameSide, double sum) {
    // For a 500 pt table the relative part is 0.0005, so 0.01 applies; above 10,000 pt the
    // relative part takes over, as with 0.02 at 20,000 pt.
    double tolerance = std::max(sum * 1e-6, 0.01);
    return std::abs(frameSide - sum) <= tolerance;
}

std::string joinedDiagramTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined.append("・");
        joined.append(texts[i]);
    }
    return joined;
}

}  // namespace

// Must name the same presets as nativeShape: presetContent calls that function after this test,
// and a name known only here would throw std::invalid_argument.
bool isNativeShapePreset(std::string_view name) {
    return name == "rect" || name == "ellipse" || name == "line" || name == "straightConnector1";
}

LayoutShape nativeShape(std::string_view name) {
    if (name == "rect") return LayoutShape::rectangle;
    if (name == "ellipse") return LayoutShape::ellipse;
    if (name == "line" || name == "straightConnector1") return LayoutShape::line;
    throw std::invalid_argument("not a natively drawn preset: " + std::string(name));
}

// Checks the grid and returns the sums of its columns and rows. Any irregularity throws, so a
// caller that gets an extent may index cells by row and column without further checks.
TableExtent Builder::tableExtent(const std::vector<double>& columnWidths, const std::vector<double>& rowHeights,
                                 const std::vector<std::vector<slides::TableCell>>& rows,
                                 const std::string& elementID) {
    if (columnWidths.empty() || rowHeights.empty() || rowHeights.size() != rows.size()) {
        throw LayoutError::invalidGeometry("表 " + elementID);
    }
    TableExtent extent;
    for (double width : columnWidths) {
        // A column of width 0 is refused, unlike a row of height 0 below.
        if (!std::isfinite(width) || width <= 0) throw LayoutError::invalidGeometry("表 " + elementID);
        extent.width += width;
    }
    // A row height is the least the row takes (rows grow to fit their text), so 0 is a usual value.
    for (double height : rowHeights) {
        if (!std::isfinite(height) || height < 0) throw LayoutError::invalidGeometry("表 " + elementID);
        extent.height += height;
    }
    for (const auto& row : rows) {
        if (row.size() != columnWidths.size()) throw LayoutError::invalidGeometry("表 " + elementID);
    }
    // Finite entries can still add up to infinity: two widths of 1e308 each pass the loop, but
    // their sum overflows.
    if (!std::isfinite(extent.width) || !std::isfinite(extent.height) || extent.width > largestTableSum ||
        extent.height > largestTableSum) {
        throw LayoutError::invalidGeometry("表の寸法 " + elementID);
    }
    return extent;
}

// Lays out one element and, for a group, its members. A missing frame costs a notice and skips the
// element with everything inside it; a frame that is present but unusable throws.
void Builder::layoutElement(const Element& element, const LayoutTransform& parent, InheritedFlips flips) {
    // Asked once per element, so that a slide with many or deeply grouped elements can be stopped
    // part way.
    checkCancellation();
    if (!element.frame) {
        const std::string& label = element.name.empty() ? element.id : element.name;
        addNotice("layout.missingFrame", label + " の位置は未解決です。抽出テキストで内容を確認できます。", element.id);
        return;
    }
    const slides::Rect& frame = *element.frame;
    // Width and height may be 0: a horizontal line has a frame without height.
    bool usable = std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
                  std::isfinite(frame.height) && std::isfinite(element.rotation) && frame.width >= 0 &&
                  frame.height >= 0 && std::abs(frame.x) <= largestFrameValue &&
                  std::abs(frame.y) <= largestFrameValue && frame.width <= largestFrameValue &&
                  frame.height <= largestFrameValue;
    if (!usable) throw LayoutError::invalidGeometry(element.id);
    if (element.media && !element.media->empty()) {
        addNotice("layout.media", "音声・動画は再生せず、保存されたプレビューがある場合だけ表示します。", element.id);
    }
    if (element.nativeFeatures && !element.nativeFeatures->empty()) {
        addNotice("layout.nativeFeature", "要素の追加機能には未対応の内容があります。", element.id);
    }

    double width = frame.width;
    double height = frame.height;
    if (element.kind == ElementKind::table && element.table) {
        const slides::Table& table = *element.table;
        TableExtent extent = tableExtent(table.columnWidths, table.rowHeights, table.rows, element.id);
        // Both sides are compared before the sums replace them, since the notice quotes the
        // frame's own numbers too.
        if (!tableSideMatches(width, extent.width) || !tableSideMatches(height, extent.height)) {
            addNotice("layout.tableExtent",
                      "表の外枠 " + noticeNumber(width) + " × " + noticeNumber(height) + " pt と列幅・行高の合計 " +
                          noticeNumber(extent.width) + " × " + noticeNumber(extent.height) +
                          " pt が一致しません。原本の列幅・行高を使用します。",
                      element.id);
        }
        // Replaced before the transform is built, because the centre of rotation depends on the
        // size: a frame 400 pt wide whose columns add up to 420 turns about x + 210, not x + 200.
        width = extent.width;
        height = extent.height;
    }

    // About the box's centre: flips, then the rotation; then onto the frame and into the parent.
    LayoutTransform transform = parent.concatenating(
        LayoutTransform::translation(frame.x + width / 2, frame.y + height / 2)
            .concatenating(LayoutTransform::rotation(element.rotation))
            .concatenating(LayoutTransform::scaling(element.flipHorizontal ? -1 : 1, element.flipVertical ? -1 : 1))
            .concatenating(LayoutTransform::translation(-width / 2, -height / 2)));
    // Checked on the composed result, as a frame within its bounds can still leave the range once
    // the parent's scale is applied.
    if (!isUsableTransform(transform)) throw LayoutError::invalidGeometry("変換後の座標 " + element.id);

    // Two flips on the same axis cancel: a mirrored shape in a mirrored group gives true != true,
    // hence false.
    InheritedFlips accumulated{flips.horizontal != element.flipHorizontal, flips.vertical != element.flipVertical};
    if (element.kind == ElementKind::group) {
        layoutGroup(element, transform, accumulated, width, height);
        return;
    }
    // A table element without table data is not caught here and goes on to layoutDrawable.
    if (element.kind == ElementKind::table && element.table) {
        layoutTable(element, parent, transform, accumulated, width);
        return;
    }
    layoutDrawable(element, parent, transform, accumulated, width, height);
}

// Maps the group's child space onto its box and lays the members out in it. Without a usable child
// space none of the members is drawn, as their frames have no meaning outside it.
void Builder::layoutGroup(const Element& element, const LayoutTransform& transform, InheritedFlips flips, double width,
                          double height) {
    if (element.effects) addNotice("layout.effects", "グループ全体の効果は未対応です。", element.id);
    const std::optional<slides::Rect>& child = element.childFrame;
    // The child size is a divisor below, so zero is refused along with negative and non-finite
    // values.
    if (!child || !std::isfinite(child->x) || !std::isfinite(child->y) || !std::isfinite(child->width) ||
        !std::isfinite(child->height) || !(child->width > 0) || !(child->height > 0)) {
        addNotice("layout.group", "グループ内の座標領域が未解決のため描画できません。", element.id);
        return;
    }
    // First moves the child origin to 0, then scales. With a 200 pt wide group over a child space
    // starting at x = 50 and 100 wide, a member at x = 80 lands at (80 - 50) * 2 = 60 in the
    // group's box.
    LayoutTransform childParent =
        transform.concatenating(LayoutTransform::scaling(width / child->width, height / child->height)
                                    .concatenating(LayoutTransform::translation(-child->x, -child->y)));
    for (const Element& member : element.children) layoutElement(member, childParent, flips);
}

// Needs both element.table and element.frame, which layoutElement has checked. The width passed in
// is the sum of the columns, not the frame's width.
void Builder::layoutTable(const Element& element, const LayoutTransform& parent, const LayoutTransform& transform,
                          InheritedFlips flips, double width) {
    if (element.effects) addNotice("layout.effects", "表全体の効果は未対応です。", element.id);
    const slides::Table& table = *element.table;
    const slides::Rect& frame = *element.frame;
    LayoutTable geometry;
    geometry.id = element.id;
    geometry.width = width;
    geometry.rowHeights = table.rowHeights;
    // The corner before rotation and flips, which are recorded separately: they act about the
    // table's centre, and that point moves if the rows grow.
    geometry.originTransform = parent.concatenating(LayoutTransform::translation(frame.x, frame.y));
    geometry.rotation = element.rotation;
    geometry.flipHorizontal = element.flipHorizontal;
    geometry.flipVertical = element.flipVertical;
    tables.push_back(std::move(geometry));
    layoutTableCells(table, element, transform, flips);
}

// Chooses the content by the first branch that matches, so a chart, diagram or custom path takes
// precedence over the element's kind. Each branch has to set content, because it is dereferenced
// without a test when the node is filled in.
void Builder::layoutDrawable(const Element& element, const LayoutTransform& parent, const LayoutTransform& transform,
                             InheritedFlips flips, double width, double height) {
    std::optional<LayoutContent> content;
    // True means the diagram has been dealt with, so no node is added here; otherwise the branches
    // below fall back to a described frame.
    if (element.diagram && layoutDiagram(element, transform, flips, width, height)) return;
    if (element.chart) {
        if (std::optional<LayoutChart> chart = layoutChart(*element.chart, element.id)) {
            content = LayoutContent::chart(std::move(*chart));
        } else {
            content = LayoutContent::unsupported(element.chart->title ? *element.chart->title : "未対応チャート");
        }
    } else if (element.diagram) {
        const auto& texts = element.diagram->dataTexts;
        content = LayoutContent::unsupported(texts.empty() ? "未対応SmartArt" : joinedDiagramTexts(texts));
    } else if (element.customGeometry) {
        const slides::CustomGeometry& geometry = *element.customGeometry;
        try {
            // A bad formula or path costs just this outline: the projection error becomes a notice
            // and a described frame, while other exceptions pass through.
            content = LayoutContent::paths(
                DrawingPathProjector::projectCustomGeometry(geometry.paths, geometry.guides, geometry.adjustments,
                                                            DrawingPathProjector::customGeometryBudget, width, height));
        } catch (const GeometryProjectionError& error) {
            addNotice("layout.customGeometry", error.description() + " 説明枠を表示します。", element.id);
            content = LayoutContent::unsupported("未対応の自由曲線");
        }
    } else if (auto raster = rasterPictures.find(element.id); raster != rasterPictures.end()) {
        // An embedded object shows its preview, a metafile picture the raster picture stored with it.
        addNotice("layout.rasterPicture",
                  element.kind == ElementKind::image
                      ? "EMF・WMFの画像の代わりに、一緒に保存されたPNG・JPEGなどの画像を表示します。"
                      : "埋め込みオブジェクトを、保存されたプレビュー画像で表示します。",
                  element.id);
        // The part path serves as asset ID as well, so elements showing the same stored picture
        // ask for the same asset.
        content = LayoutContent::image(storeImageAsset(std::nullopt, raster->second, raster->second),
                                       element.image ? element.image->alternativeText : std::string());
    } else if (element.kind == ElementKind::opaque || element.kind == ElementKind::table ||
               (element.kind == ElementKind::image && !element.image)) {
        std::string label = element.name.empty() ? std::string(slides::rawValue(element.kind)) : element.name;
        addNotice("layout.unsupported", label + " は説明枠で表示します。", element.id);
        content = LayoutContent::unsupported(element.name.empty() ? "未対応要素" : element.name);
    } else if (element.kind == ElementKind::image) {
        // The branch before has already taken images without picture data, so imageContent may
        // dereference element.image.
        content = imageContent(element);
    } else {
        content = presetContent(element, width, height);
    }

    const slides::Rect& frame = *element.frame;
    LayoutNode node;
    node.id = element.id;
    node.sourceElementID = element.id;
    node.name = element.name;
    node.size = LayoutSize{width, height};
    node.transform = transform;
    node.content = std::move(*content);
    LayoutPaint paint = layoutPaint(element.fill, element.id, &transform, LayoutColor::white());
    node.fill = paint.color;
    node.gradient = std::move(paint.gradient);
    node.pictureFill = std::move(paint.picture);
    node.patternFill = std::move(paint.pattern);
    if (element.kind == ElementKind::shape && !element.isTextBox && !element.fill && !element.stroke) {
        addNotice("layout.appearance", "図形の塗りと線が未指定です。継承外観は未解決のため透明で表示します。",
                  element.id);
    }
    node.stroke = layoutStroke(element.stroke, element.id);
    if (element.text) node.text = layoutText(*element.text, element.id);
    // Comes after node.text is set. An element with no geometry counts as a plain rectangle here
    // and gets no notice.
    if (node.text && (element.customGeometry || (element.geometry && element.geometry->preset != "rect"))) {
        addNotice("layout.shapeTextRegion", "図形固有の内側文字領域は未対応です。外枠と文字余白に基づいて配置します。",
                  element.id);
    }
    node.shadow = layoutShadow(element.effects, transform, element.id);
    if (element.image && element.image->crop) {
        const slides::ImageCrop& crop = *element.image->crop;
        // A side the file leaves out is cropped by 0. An invalid crop is dropped as a whole, not
        // clamped side by side.
        LayoutImageCrop layoutCrop{crop.top.value_or(0), crop.left.value_or(0), crop.bottom.value_or(0),
                                   crop.right.value_or(0)};
        if (layoutCrop.isValid()) {
            node.imageCrop = layoutCrop;
        } else {
            addNotice("layout.imageCrop", "画像のトリミング範囲が不正または上限外のため、元画像を枠へ配置します。",
                      element.id);
        }
    }
    // As with a table's origin, the text gets the unturned corner and the element's own rotation
    // and flips as separate values.
    if (node.text) {
        node.textFrame = LayoutTextFrame{parent.concatenating(LayoutTransform::translation(frame.x, frame.y)),
                                         element.rotation, element.flipHorizontal, element.flipVertical};
    }
    // These flags include the element's own flips, combined with those of the groups around it.
    node.textReflection = LayoutTextReflection{flips.horizontal, flips.vertical};
    appendNode(std::move(node));
}

// Returns a simple shape, a projected outline or a described frame, in that order of preference. A
// missing geometry is treated as "rect".
LayoutContent Builder::presetContent(const Element& element, double width, double height) {
    const std::string name = element.geometry ? element.geometry->preset : std::string("rect");
    auto adjustmentEntry = presetAdjustments.find(element.id);
    // An entry with an empty list counts as unadjusted, so a rectangle stored with no guides still
    // takes the simple shape below.
    bool adjusted = adjustmentEntry != presetAdjustments.end() && !adjustmentEntry->second.empty();
    if ((!element.geometry || isNativeShapePreset(name)) && !adjusted) {
        if (!element.geometry && !element.isTextBox) {
            addNotice("layout.geometry", "図形形状未指定のため矩形を使います。", element.id);
        }
        return LayoutContent::shape(nativeShape(name));
    }
    // Static so that the reference below can bind to an empty list without copying the stored
    // adjustments.
    static const std::vector<slides::GeometryGuide> noAdjustments;
    const std::vector<slides::GeometryGuide>& adjustments = adjusted ? adjustmentEntry->second : noAdjustments;
    try {
        if (auto paths = DrawingPathProjector::projectPreset(name, adjustments, width, height)) {
            return LayoutContent::paths(std::move(*paths));
        }
    } catch (const GeometryProjectionError& error) {
        // Control goes on to the general notice below, so a failed projection reports both its
        // cause and the unsupported shape.
        addNotice("layout.geometry", error.description() + " 説明枠を表示します。", element.id);
    }
    const std::string written = element.geometry ? element.geometry->preset : std::string();
    addNotice("layout.geometry", "図形 " + written + " は未対応です。", element.id);
    return LayoutContent::unsupported(element.geometry ? written : std::string("未対応図形"));
}

LayoutContent Builder::imageContent(const Element& element) {
    const slides::Image& image = *element.image;
    // A picture without a path gets an ID from slide and element: "s1" and "4" give "s1/4".
    std::string assetID = image.path ? *image.path : slideID + "/" + element.id;
    if (!image.data && !image.path) throw LayoutError::invalidGeometry("画像参照 " + element.id);
    return LayoutContent::image(storeImageAsset(image.data, image.path, assetID), image.alternativeText);
}

// Takes ownership of the node. The limit is tested before anything changes, so a throw leaves the
// list and the count as they were.
void Builder::appendNode(LayoutNode node) {
    if (nodeCount >= options.maxNodes) throw LayoutError::limitExceeded("描画ノード数");
    if (node.text) {
        const LayoutTransform& m = node.transform;
        // The length of each transformed axis is its scale, free of rotation: a turn by 30° with
        // scale 2 gives a = 1.732 and b = 1, and hypot returns 2.
        double sx = std::hypot(m.a, m.b);
        double sy = std::hypot(m.c, m.d);
        // The margin absorbs rounding from rotations, so unscaled text keeps textScale unset.
        if (std::abs(sx - 1) > 1e-6 || std::abs(sy - 1) > 1e-6) {
            bool usable = sx >= smallestTextScale && sx <= largestTextScale && sy >= smallestTextScale &&
                          sy <= largestTextScale && node.size.width * sx <= largestTextScale &&
                          node.size.height * sy <= largestTextScale;
            if (usable) {
                node.textScale = LayoutSize{sx, sy};
                // The dot product is 0 while the axes stay perpendicular. A box turned by 45°
                // inside a group scaled 2 × 1 has axes (1.414, 0.707) and (-1.414, 0.707), whose
                // product of -1.5 shows a skew.
                if (std::abs(m.a * m.c + m.b * m.d) > sx * sy * 1e-6) {
                    addNotice("layout.groupTextSkew",
                              "縦横倍率の異なる回転グループの文字は、文字サイズを維持し、軸間の傾きを近似します。",
                              node.sourceElementID);
                }
            } else {
                addNotice("layout.groupTextScale",
                          "文字のグループ倍率が退化または上限外のため、図形と同じ変換で代替します。",
                          node.sourceElementID);
            }
        }
    }
    ++nodeCount;
    nodes.push_back(std::move(node));
}

}  // namespace quillary::layout
