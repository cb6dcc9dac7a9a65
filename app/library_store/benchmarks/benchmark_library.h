#pragma once

// The library the store's benchmarks run on, and the guarded main loop they wait in.

#include <glib.h>

#include <random>

#include "base/uuid.h"
#include "core/catalog/catalog.h"

namespace quillary::library_store {

// A random version-4 id drawn from `random`, so that a seed gives the same library every run.
UUID benchmarkID(std::mt19937_64& random);

// A library as a synced run leaves it: 200 collections (the first `ruleCount` of them adding the
// books whose titles hold "Series <n>"), 500 tags, books in the other collections with tags,
// ratings and reading state, an opened set, and a sync state (not enabled) with every record
// projected, so that a load writes nothing.
catalog::Catalog makeBenchmarkLibrary(int bookCount, int ruleCount = 0);

// Runs `loop` until it quits, or for at most ten minutes, saying that `what` gave up waiting.
void runLoopWithGuard(GMainContext* context, GMainLoop* loop, const char* what);

}  // namespace quillary::library_store
