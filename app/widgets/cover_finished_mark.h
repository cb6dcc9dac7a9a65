#pragma once

// The finished seal on a cover.

#include "app/widgets/finished_seal.h"

namespace quillary::library_views {

// The seal on a cover: small (11-point semibold) or regular (title-3 semibold), with a soft shadow
// (black at 0.25, radius 1, 0.5 points down); it takes no clicks and reads out as "Finished".
class CoverFinishedMark : public FinishedSeal {
public:
    explicit CoverFinishedMark(bool small);
    static constexpr double smallPointSize = 11;
    static constexpr double regularPointSize = 15;  // Adwaita's title-3
};

}  // namespace quillary::library_views
