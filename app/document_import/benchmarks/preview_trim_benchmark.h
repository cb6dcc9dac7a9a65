#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Registers the page-preview trim over a Previews tree of 100,000 files (about 300 MiB) in 500
// book folders: once at the limit (only the walk counts) and once a quarter over it (the walk,
// the sort and the deletions down to three quarters of the limit), each beside
// `find Previews -type f -printf '%T@ %b\n' > /dev/null` on the same tree in the same run. The
// tree is made below `folder` when the first of them runs.
void preparePreviewTrim(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportPreviewTrim();

}  // namespace quillary::document_import::benchmarks
