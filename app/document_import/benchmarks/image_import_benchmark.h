#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Makes 100 JPEG photos and a 1,000-page TIFF below `folder` and registers their imports beside
// img2pdf and tiff2pdf.
void prepareImageImport(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportImageImport();

}  // namespace quillary::document_import::benchmarks
