#pragma once

// The place of the finished mark on a cover's face.

#include <optional>

#include "app/widgets/model/tag_flow.h"

namespace quillary::library_views {

// Where a cover's finished mark goes: its centre `inset` points inside the face's bottom-right
// corner (2 for the small mark, 4 for the regular one); none without a published face or for a
// book that is not finished.
struct MarkPlacement {
    double centerX = 0;
    double centerY = 0;
    friend bool operator==(const MarkPlacement&, const MarkPlacement&) = default;
};
std::optional<MarkPlacement> finishedMarkPlacement(const std::optional<FlowFrame>& face, bool finished, bool small);

}  // namespace quillary::library_views
