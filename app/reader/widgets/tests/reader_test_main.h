#pragma once

// The one GLib main executor of the reader widget tests: the controller input is shared by the
// process and bound to the first executor that asks for it.

#include "base/async/glib_main_executor.h"

namespace quillary::reader::testing {

inline GLibMainExecutor& readerTestMain() {
    static GLibMainExecutor* main = new GLibMainExecutor();
    return *main;
}

}  // namespace quillary::reader::testing
