#pragma once

// The preset patterns of pattern fills: 8 × 8 cells each, repeated over what they fill.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

// One row a byte, top row first; the most significant bit is the leftmost cell, a set bit a cell
// in the foreground colour.
using LayoutPatternRows = std::array<std::uint8_t, 8>;

// The cells of a preset by its name ("pct50", "dkHorz", "zigZag" …), for the 54 presets; nullopt for
// any other name (letter case included).
std::optional<LayoutPatternRows> presetPatternRows(std::string_view preset);

// The share of foreground cells, 0 to 1.
double patternCoverage(const LayoutPatternRows& rows);

// The colour a pattern averages to: the foreground and background mixed by the coverage (straight
// colour channels and alpha alike).
LayoutColor patternMeanColor(const LayoutPatternRows& rows, const LayoutColor& foreground,
                             const LayoutColor& background);

}  // namespace quillary::layout
