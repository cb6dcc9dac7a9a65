/*
 * Builds the errors of the layout engine, keeping the bare detail apart from the Japanese text so
 * that equality does not depend on wording.
 */
#include "presentation/presentation_model/layout_document.h"

namespace quillary::layout {

LayoutError LayoutError::invalidGeometry(std::string detail) {
    // Built first, since the return line moves `detail` away.
    std::string description = "レイアウトの座標が不正です: " + detail;
    return LayoutError(Kind::invalidGeometry, std::move(detail), description);
}

LayoutError LayoutError::limitExceeded(std::string detail) {
    std::string description = "研究版の上限を超えました: " + detail;
    return LayoutError(Kind::limitExceeded, std::move(detail), description);
}

LayoutError LayoutError::unsupportedFormat() {
    return LayoutError(Kind::unsupportedFormat, {}, "この研究版ではPPTXとPPTMを開けます。");
}

}  // namespace quillary::layout
