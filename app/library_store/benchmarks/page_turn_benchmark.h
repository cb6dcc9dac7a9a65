#pragma once

// Shared between the benchmark sources: the page turn's main-thread time per library, in
// milliseconds per turn, keyed "books/rule collections".

#include <map>
#include <string>

namespace quillary::library_store {

std::map<std::string, double>& pageTurnMainThreadMilliseconds();

}  // namespace quillary::library_store
