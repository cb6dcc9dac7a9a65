#pragma once

// The file worker's log domain, for the errors document import swallows (base/log.h).

#include "base/log.h"

namespace quillary::document_import {

inline constexpr log::Domain importLog("document_import");

}  // namespace quillary::document_import
