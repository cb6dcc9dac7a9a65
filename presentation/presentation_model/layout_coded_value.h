#pragma once

// Enumerations of the layout model that are stored as a string ("coded value") rather than as
// their case name. Each enumeration lists its coded values, in case order, in a CodedValues
// specialisation next to its definition; the lookups below then work for all of them.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillary::layout {

template <class E>
struct CodedValues;  // static constexpr std::array<std::string_view, N> values;

template <class E>
constexpr std::string_view codedValue(E value) {
    return CodedValues<E>::values[static_cast<std::size_t>(value)];
}

// The case whose coded value is exactly `text` (letter case included); nullopt for any other text.
template <class E>
constexpr std::optional<E> fromCodedValue(std::string_view text) {
    const auto& values = CodedValues<E>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace quillary::layout
