#include "base/testing/source_paths.h"

namespace quillary::test_support {

std::filesystem::path sourceDirectory() { return QUILLARY_SOURCE_DIR; }

std::filesystem::path configuredCorpusDirectory() { return QUILLARY_CORPUS_DIR; }

}  // namespace quillary::test_support
