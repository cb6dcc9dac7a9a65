#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Imports 300 mixed books (mixed_books.h) into a new library, one file after another as the store
// does (each book's files, then the catalog row written), beside `calibredb add --duplicates
// --library-path NEW` adding the same files (Debian's calibre; skipped with a message when it is
// not installed). Each format is imported as one batch in both; the ratios per format and overall.
void prepareMixedImport(const std::filesystem::path& folder);
void reportMixedImport();

}  // namespace quillary::document_import::benchmarks
