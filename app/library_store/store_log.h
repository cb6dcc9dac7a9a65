#pragma once

// The library store's log domain, for the errors its operations swallow (base/log.h).

#include "base/log.h"

namespace quillary::library_store {

inline constexpr log::Domain storeLog("library_store");

}  // namespace quillary::library_store
