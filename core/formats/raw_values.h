#pragma once

// Enumerations stored by their raw text. Each one specialises RawValues with the texts of its
// cases in declaration order; rawValue, fromRawValue and allCases then work for it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillary::catalog {

// Specialise with `static constexpr std::array<std::string_view, N> texts` (case order), and
// optionally `static constexpr std::size_t listedCount` when the last cases are left out of allCases.
template <class E>
struct RawValues;

template <class E>
constexpr std::size_t listedCaseCount() {
    if constexpr (requires { RawValues<E>::listedCount; })
        return RawValues<E>::listedCount;
    else
        return RawValues<E>::texts.size();
}

template <class E>
constexpr std::string_view rawValue(E value) {
    return RawValues<E>::texts[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of one raw text.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    const auto& texts = RawValues<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <class E>
constexpr std::array<E, listedCaseCount<E>()> allCases() {
    std::array<E, listedCaseCount<E>()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}

}  // namespace quillary::catalog
