#pragma once

// The expat policy of package parts, which the tree reader and the event reader both name: names
// as namespace triplets, and any document type or entity declaration refused. Not for use
// outside slide_core's XML files.

#include "platform/xml/expat_setup.h"

namespace quillary::slides {

inline constexpr expat::ExpatPolicy packagePartPolicy{expat::ExpatPolicy::Declarations::refused,
                                                      expat::ExpatPolicy::Names::namespaceTriplets};

}  // namespace quillary::slides
