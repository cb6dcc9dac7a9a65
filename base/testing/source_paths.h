#pragma once

// Where the checkout and the public corpus beside it are, for tests that read fixtures. Only
// source_paths.cpp is compiled with the paths, so the test programs' own object files do not
// depend on where the checkout sits and a compiler cache can share them between checkouts.

#include <filesystem>

namespace quillary::test_support {

// The root of the checkout this test program was built from.
std::filesystem::path sourceDirectory();

// The corpus folder set at configure time (beside the checkout); the environment's
// QUILLARY_CORPUS_DIR is read by the callers that honour it.
std::filesystem::path configuredCorpusDirectory();

}  // namespace quillary::test_support
