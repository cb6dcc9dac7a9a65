#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Writes a DOCX document of about 300 Letter pages (headings, styled runs, a list, a table) below
// `folder` and registers its rendering into PDF pages beside `soffice --headless --convert-to pdf`
// on the same file; without soffice (Debian libreoffice-writer-nogui) only ours runs.
void prepareWordPages(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportWordPages();

}  // namespace quillary::document_import::benchmarks
