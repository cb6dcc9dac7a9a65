#pragma once

// How slide text is fitted when slides are drawn. Chosen per presentation book by the reader and
// stored by its raw text, which also names the rendered file of each choice.

#include <array>
#include <optional>
#include <string_view>

#include "base/json_fwd.h"
#include "presentation/presentation_model/layout_coded_value.h"

namespace quillary::layout {

enum class TextLayoutPolicy {
    preserveLayout,   // "preserve": text drawn in its boxes as laid out
    fitTextToLayout,  // "shrink": text that does not fit its box is made smaller
    fitLayoutToText,  // "expand": boxes whose text does not fit grow; the text keeps its size
};

template <>
struct CodedValues<TextLayoutPolicy> {
    static constexpr std::array<std::string_view, 3> values = {"preserve", "shrink", "expand"};
};

// Every policy, in declaration order.
inline constexpr std::array<TextLayoutPolicy, 3> allTextLayoutPolicies = {
    TextLayoutPolicy::preserveLayout, TextLayoutPolicy::fitTextToLayout, TextLayoutPolicy::fitLayoutToText};

std::string_view rawValue(TextLayoutPolicy policy);
// Exactly "preserve", "shrink" or "expand" (case-sensitive); nullopt for any other text.
std::optional<TextLayoutPolicy> textLayoutPolicyFromRawValue(std::string_view text);

}  // namespace quillary::layout

namespace quillary::json {

// Coded as its raw text; any other text fails with json::Error(dataCorrupted).
template <>
struct Codec<layout::TextLayoutPolicy> {
    static layout::TextLayoutPolicy decode(const Json& value);
    static Json encode(layout::TextLayoutPolicy value);
};

}  // namespace quillary::json
