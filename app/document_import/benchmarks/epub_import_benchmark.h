#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Makes the EPUB below `folder` and registers its import and the unzip peer.
void prepareEPUBImport(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportEPUBImport();

}  // namespace quillary::document_import::benchmarks
