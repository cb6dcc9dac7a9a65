#pragma once

// Pieces the reader's source files share and nobody else needs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"

namespace quillary::slides {

// What the copies of one reader share besides warnings and the table budget.
struct PPTXReader::SharedParts {
    std::int64_t parses = 0;
    // Expanded bytes of chart and diagram parts, once per use by a graphic frame.
    std::int64_t usedBytes = 0;
    // Chart and diagram data parts by path, parsed once per read.
    std::unordered_map<std::string, MarkupNodePtr> roots;
    // Saved diagram drawings by path: their spTree, already converted to PresentationML.
    std::unordered_map<std::string, MarkupNodePtr> drawings;
};

// One diagram whose saved drawing is being read; `outer` is the diagram whose drawing holds it.
struct PPTXReader::DiagramLevel {
    std::shared_ptr<const DiagramLevel> outer;
    std::string data;
    std::string drawing;
    int depth = 1;
};

}  // namespace quillary::slides

namespace quillary::slides::pptx {

inline constexpr std::string_view kKeptElementMessage = "未対応の要素を原本に保持します";

// The inner margins named by four EMU attributes of `node` ("lIns"… or "marL"…): absent unless
// at least one is present; a missing or unusable side takes its default (7.2 points left and
// right, 3.6 points top and bottom).
std::optional<Insets> readInsets(const MarkupNode& node, std::string_view left, std::string_view top,
                                 std::string_view right, std::string_view bottom);

}  // namespace quillary::slides::pptx
