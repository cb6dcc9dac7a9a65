#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Writes a DOCX document of about 300 Letter pages (headings, styled runs, a list, a table) below
// `folder` and registers its rendering into PDF pages beside `soffice --headless --convert-to pdf`
// on the same file, and the same for the public corpus's DOCX files (one soffice run for all of
// them); without soffice (Debian libreoffice-writer-nogui) only ours runs, without the corpus
// (QUILLARY_CORPUS_DIR) only the generated document.
void prepareWordPages(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportWordPages();

}  // namespace quillary::document_import::benchmarks
