/*
 * Derives the mark's centre from the far corner of the cover's face.
 */
#include "app/widgets/model/finished_mark_placement.h"

namespace quillary::library_views {

std::optional<MarkPlacement> finishedMarkPlacement(const std::optional<FlowFrame>& face, bool finished, bool small) {
    if (!finished || !face) return std::nullopt;
    const double inset = small ? 2 : 4;
    // A face at (10, 20) of 100 × 150 puts the regular mark at (106, 166).
    return MarkPlacement{face->x + face->width - inset, face->y + face->height - inset};
}

}  // namespace quillary::library_views
