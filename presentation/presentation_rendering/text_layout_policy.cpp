#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::layout {

std::string_view rawValue(TextLayoutPolicy policy) { return codedValue(policy); }

std::optional<TextLayoutPolicy> textLayoutPolicyFromRawValue(std::string_view text) {
    return fromCodedValue<TextLayoutPolicy>(text);
}

}  // namespace quillary::layout
