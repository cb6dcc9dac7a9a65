/*
 * Turns the fitting policy into its stored text and back, and codes it for JSON through those same
 * two conversions, so both uses share one spelling.
 */
#include "presentation/presentation_rendering/text_layout_policy.h"

#include <string>

#include "base/json.h"

namespace quillary::layout {

std::string_view rawValue(TextLayoutPolicy policy) { return codedValue(policy); }

std::optional<TextLayoutPolicy> textLayoutPolicyFromRawValue(std::string_view text) {
    return fromCodedValue<TextLayoutPolicy>(text);
}

}  // namespace quillary::layout

namespace quillary::json {

layout::TextLayoutPolicy Codec<layout::TextLayoutPolicy>::decode(const Json& value) {
    // This test comes first so that a number fails as a type mismatch, while a wrong text such as
    // "Shrink" passes it and fails below as corrupted data.
    if (!value.is_string()) throwTypeMismatch("a text", value);
    const auto& text = value.get_ref<const std::string&>();
    auto policy = layout::textLayoutPolicyFromRawValue(text);
    if (!policy) {
        throw Error(ErrorKind::dataCorrupted,
                    "Cannot initialize TextLayoutPolicy from invalid value \"" + text + "\".");
    }
    return *policy;
}

Json Codec<layout::TextLayoutPolicy>::encode(layout::TextLayoutPolicy value) {
    return Json(std::string(layout::rawValue(value)));
}

}  // namespace quillary::json
