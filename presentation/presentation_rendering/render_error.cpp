/*
 * Maps each error kind to a fixed Japanese sentence, which the constructor stores as the
 * exception's what() text.
 */
#include "presentation/presentation_rendering/render_error.h"

namespace quillary::layout {

namespace {

const char* descriptionOf(RenderError::Kind kind) {
    switch (kind) {
        case RenderError::Kind::invalidSize: return "出力するスライドの寸法が不正、または上限を超えています。";
        case RenderError::Kind::bitmapUnavailable: return "描画用の画像を作成できません。";
        case RenderError::Kind::outputUnavailable: return "出力データを作成できません。";
        case RenderError::Kind::emptyDocument: return "出力対象のスライドがありません。";
    }
    // Only a value outside the enumerators gets here; std::runtime_error must not receive null.
    return "";
}

}  // namespace

// The base is built before kind_, so the lookup uses the parameter.
RenderError::RenderError(Kind kind) : std::runtime_error(descriptionOf(kind)), kind_(kind) {}

}  // namespace quillary::layout
