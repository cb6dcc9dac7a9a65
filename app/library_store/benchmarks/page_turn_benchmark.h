#pragma once

// Shared between the benchmark sources: the page turn's main-thread time per library, in
// milliseconds per turn, keyed "books/rule collections".

#include <map>
#include <string>

namespace quillary::library_store {

std::map<std::string, double>& pageTurnMainThreadMilliseconds();
// The one-row change committed after each turn, in milliseconds per commit, keyed the same way.
std::map<std::string, double>& pageTurnInterleavedPeerMilliseconds();

}  // namespace quillary::library_store
