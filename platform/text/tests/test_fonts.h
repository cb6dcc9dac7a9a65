#pragma once

// Test programs that set text include this header: before anything asks fontconfig, it points
// FONTCONFIG_FILE at the configuration the build wrote, which lists only the fonts the tests rely
// on, so results do not depend on the machine's fonts, and FC_LANG at English, so that a request
// without a language does not depend on the machine's locale.

#include <cstdlib>

namespace quillary::testing {

inline const bool testFontsConfigured = [] {
    setenv("FONTCONFIG_FILE", QUILLARY_TEST_FONTCONFIG_FILE, 1);
    setenv("FC_LANG", "en", 1);
    return true;
}();

}  // namespace quillary::testing
