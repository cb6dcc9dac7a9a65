#pragma once

// The web reading surfaces' log domain, for the errors they swallow (base/log.h).

#include "base/log.h"

namespace quillary::web_reader {

inline constexpr log::Domain webReaderLog("web_reader");

}  // namespace quillary::web_reader
