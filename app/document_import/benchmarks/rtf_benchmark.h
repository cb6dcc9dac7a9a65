#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Writes a 10 MiB RTF document of 50,000 paragraphs, some of them headings by outline level,
// below `folder` and registers its conversion into a chapter beside `unrtf --html` on the same file.
void prepareRTF(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportRTF();

}  // namespace quillary::document_import::benchmarks
