#pragma once

// What every fuzz target shares. A target is one file `<module>/fuzz/<name>_fuzz.cpp` defining
// LLVMFuzzerTestOneInput (and, when it needs a set-up, LLVMFuzzerInitialize); beside it the
// folder `<name>_seeds/` holds small inputs. The normal build links the target with a replay
// driver that runs it over its seeds as a ctest test; scripts/fuzz.sh builds it with libFuzzer
// and the sanitizers and lets it search.
//
// A target rejects nothing by crashing: inputs the parser refuses end quietly. It crashes only
// on what must never happen — a round trip that does not come back equal, an invariant broken —
// through QUILLARY_FUZZ_CHECK, which names the check and aborts in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quillary::fuzzing {

[[noreturn]] inline void checkFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

}  // namespace quillary::fuzzing

#define QUILLARY_FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::quillary::fuzzing::checkFailed(#condition, __FILE__, __LINE__))
