#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Writes a PDF of 1,000 Letter pages of text and shapes below `folder` and registers the page
// previews of all its pages (LibraryFileWorker::pagePreview, one worker keeping the document open)
// beside `pdftoppm -scale-to 240 -png` on the same file; without pdftoppm (Debian poppler-utils)
// only ours runs.
void preparePagePreviews(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportPagePreviews();

}  // namespace quillary::document_import::benchmarks
