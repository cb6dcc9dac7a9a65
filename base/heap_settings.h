#pragma once

// The program's malloc settings: main calls applyHeapSettings first thing, before any thread
// starts.
//
// glibc gives a thread that finds every arena busy an arena of its own, up to eight per processor,
// and each arena keeps its free pages. An import starts dozens of threads that allocate (the HEVC
// encoder's pool, libvips' workers, ours), so a window that had imported a hundred books kept
// several GiB it no longer used. Eight arenas load a 50,000-book catalog from 15 threads as fast as
// 120 do; two are slower.
//
// Transparent huge pages for the heaps and a 64 MiB top pad (glibc tunables, which glibc reads only
// from the environment, so the program started itself a second time) are gone: on the catalog's
// load at 50,000 books they cost time instead of saving it, and every thread arena faulted in and
// kept 2 MiB pages.

#include <malloc.h>

namespace quillary {

inline constexpr int heapArenaLimit = 8;

inline void applyHeapSettings() { ::mallopt(M_ARENA_MAX, heapArenaLimit); }

// Hands the free pages of every arena back to the system, after a burst of work (an import) that
// left the heaps large with a few blocks still in use high up. Walks every heap: not for the main
// thread.
inline void returnFreeHeapMemory() { ::malloc_trim(0); }

}  // namespace quillary
