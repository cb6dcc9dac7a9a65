#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "presentation/presentation_layout/layout_builder.h"

namespace quillary::layout {

namespace {

bool isUsableDiagramFrame(const std::optional<slides::Rect>& rect) {
    return rect && std::isfinite(rect->x) && std::isfinite(rect->y) && std::isfinite(rect->width) &&
           std::isfinite(rect->height) && rect->width > 0 && rect->height > 0;
}

}  // namespace

bool Builder::layoutDiagram(const slides::Element& element, const LayoutTransform& transform, InheritedFlips flips,
                            double width, double height) {
    const slides::Diagram& diagram = *element.diagram;
    // SmartArt is drawn only from the drawing its author's application saved beside the data.
    if (!diagram.drawing || !diagram.drawing->path || diagram.elements.empty()) {
        addNotice("layout.diagram", "SmartArtの保存済み描画がありません。データの文字を説明枠に残します。", element.id);
        return false;
    }
    // Office saves the drawing with an empty group transform: its shapes are then placed in the
    // element's own space, as the element's frame measures it.
    std::optional<slides::Rect> frameRect = diagram.drawingFrame;
    std::optional<slides::Rect> childRect = diagram.drawingChildFrame;
    if (!frameRect && !childRect && width > 0 && height > 0) {
        frameRect = slides::Rect{0, 0, width, height};
        childRect = frameRect;
    }
    if (!isUsableDiagramFrame(frameRect) || !isUsableDiagramFrame(childRect)) {
        addNotice("layout.diagram", "SmartArtの保存済み座標領域を解決できません。", element.id);
        return false;
    }
    const slides::Rect& frame = *frameRect;
    const slides::Rect& child = *childRect;
    LayoutTransform drawing =
        transform.concatenating(LayoutTransform::scaling(width / frame.width, height / frame.height))
            .concatenating(LayoutTransform::translation(frame.x, frame.y))
            .concatenating(LayoutTransform::scaling(frame.width / child.width, frame.height / child.height))
            .concatenating(LayoutTransform::translation(-child.x, -child.y));
    for (const slides::Element& saved : diagram.elements) {
        layoutElement(diagramElementIDs(saved, element.id), drawing, flips);
    }
    if (element.effects) {
        addNotice("layout.effects", "SmartArt全体の効果は未対応です。保存済み個別要素の効果を使用します。", element.id);
    }
    return true;
}

slides::Element Builder::diagramElementIDs(const slides::Element& element, const std::string& stem) {
    slides::Element renamed = element;
    // Children take the SmartArt element's ID as their stem too, not their parent's new ID.
    auto rename = [&stem](slides::Element& target, auto& self) -> void {
        target.id = stem + "/diagram/" + target.id;
        for (slides::Element& member : target.children) self(member, self);
    };
    rename(renamed, rename);
    return renamed;
}

}  // namespace quillary::layout
