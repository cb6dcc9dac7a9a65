#pragma once

// The flag pinned to a flagged book's cover.

#include "app/widgets/flag_mark.h"

namespace quillary::shell {

// The flag on a flagged book's cover: 10-point semibold when small, subheadline otherwise, with a
// soft shadow; it takes no clicks and reads out as "Flagged".
class CoverFlag : public FlagMark {
public:
    explicit CoverFlag(bool small);
    static constexpr int smallPointSize = 10;
    static constexpr int regularPointSize = 13;  // the subheadline
};

}  // namespace quillary::shell
