#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Writes 1 MiB and 10 MiB Markdown books below `folder` and registers renderMarkdown on each
// beside node running the same marked and renderer script on the same file.
void prepareMarkdown(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportMarkdown();

}  // namespace quillary::document_import::benchmarks
