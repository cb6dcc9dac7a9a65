#pragma once

// Pieces the reader's source files share and nobody else needs.

#include <optional>
#include <string_view>

#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides::pptx {

inline constexpr std::string_view kKeptElementMessage = "未対応の要素を原本に保持します";

// The inner margins named by four EMU attributes of `node` ("lIns"… or "marL"…): absent unless
// at least one is present; a missing or unusable side takes its default (7.2 points left and
// right, 3.6 points top and bottom).
std::optional<Insets> readInsets(const MarkupNode& node, std::string_view left, std::string_view top,
                                 std::string_view right, std::string_view bottom);

}  // namespace quillary::slides::pptx
