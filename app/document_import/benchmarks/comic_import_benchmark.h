#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Makes the pages and the archive below `folder` and registers the import and its peer.
void prepareComicImport(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportComicImport();

}  // namespace quillary::document_import::benchmarks
