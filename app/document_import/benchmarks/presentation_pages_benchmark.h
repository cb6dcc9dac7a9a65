#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Writes a 100-slide PPTX deck (titles, text, photographs, tables and charts) below `folder` and
// registers its rendering into outlined PDF pages beside `soffice --headless --convert-to pdf` on
// the same file; without soffice (Debian libreoffice-impress-nogui) only ours runs.
void preparePresentationPages(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportPresentationPages();

}  // namespace quillary::document_import::benchmarks
